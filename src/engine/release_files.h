// The directory list in memory: every listed file with its versions in list
// order; the last version is the file's current one.
//
// A list may name a million files, so the records are kept compact: all
// versions of all files sit one after another in a single store, a file is
// a range of it, and a signature takes 18 bytes instead of a string and a
// heap block.
#pragma once
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A signature of a file as the list or the disk gives it: an MD5 digest
// in 32 lower-case hexadecimal digits is held as its 16 bytes; any other
// text ("GONE", "NONE", "UNREADABLE", "", whatever a list holds) is held as
// it stands. Two signatures, or a signature and a text, are equal exactly
// when their texts are.
class file_signature {
 public:
  file_signature() = default;
  file_signature(const std::string& text) { assign(text.data(), text.size()); }
  file_signature(const char* text);
  file_signature(const file_signature& other) { copy_from(other); }
  file_signature(file_signature&& other) noexcept;
  file_signature& operator=(const file_signature& other);
  file_signature& operator=(file_signature&& other) noexcept;
  file_signature& operator=(const std::string& text);
  file_signature& operator=(const char* text);
  ~file_signature() { drop(); }

  // The text: the 32 digits of a digest, else the text as it was given.
  std::string str() const;
  operator std::string() const { return str(); }
  bool empty() const { return form_ == kShort && size_ == 0; }

  // True when the text equals the `n` bytes at `text`.
  bool equals(const char* text, size_t n) const;
  friend bool operator==(const file_signature& a, const file_signature& b);

 private:
  enum : uint8_t { kShort, kDigest, kLong };
  static constexpr size_t kInline = 16;
  void assign(const char* text, size_t n);
  void copy_from(const file_signature& other);
  void drop();
  const std::string& long_text() const;

  uint8_t form_ = kShort;
  uint8_t size_ = 0;          // kShort: the text's length
  char bytes_[kInline] = {};  // kShort: the text; kDigest: the digest;
                              // kLong: a std::string* owned by this object
};

bool operator==(const file_signature& a, const file_signature& b);
inline bool operator!=(const file_signature& a, const file_signature& b) { return !(a == b); }
inline bool operator==(const file_signature& a, const std::string& b) {
  return a.equals(b.data(), b.size());
}
inline bool operator==(const std::string& a, const file_signature& b) { return b == a; }
inline bool operator!=(const file_signature& a, const std::string& b) { return !(a == b); }
inline bool operator!=(const std::string& a, const file_signature& b) { return !(b == a); }
bool operator==(const file_signature& a, const char* b);
inline bool operator==(const char* a, const file_signature& b) { return b == a; }
inline bool operator!=(const file_signature& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const file_signature& b) { return !(b == a); }
std::ostream& operator<<(std::ostream& out, const file_signature& sig);

struct file_version_struct {
  int32_t kind_flag = 0;   // clamped to 0..1
  int32_t os_code = 0;     // operating-system code, clamped to 0..6
  int32_t aux_number = 0;  // stored as read; nothing reads it
  float zip_kb = 0;        // size of the file's archive on the server
  float disk_kb = 0;       // size of the installed file
  file_signature sig_want;  // MD5 hex of this version, or "GONE"
  file_signature sig_have;  // MD5 hex of the local file, or "NONE" (current version only)
  std::string path;        // relative path; its first component is the release's top folder
  int32_t up_to_date = 0;  // sig_have == sig_want
  int32_t to_download = 0;
  int32_t to_delete = 0;
};

// Operating-system codes of os_code and stg.download_os.
enum {
  kOsAll = 0,
  kOsMac = 1,
  kOsWindows = 2,
  kOsLinuxGeneric = 3,
  kOsLinuxP3 = 4,
  kOsLinuxAthlon = 5,
  kOsAnyLinux = 6
};

// The versions of one listed file, as a view into the list's store. It
// holds the store and the file's positions in it, not the store's
// iterators (which any addition makes invalid), so it stays valid while
// files and versions are added, until the list is cleared or assigned. A
// view of the last file does not see versions added to it afterwards. The
// iterators begin() and end() give are the store's own: they last only
// until the next addition, as any deque iterator does. `Record` is
// file_version_struct, or const file_version_struct for a view that
// cannot change them; `Store` is the store, const with it.
template <class Record, class Store>
class file_versions_view {
 public:
  using iterator = decltype(std::declval<Store&>().begin());
  file_versions_view() = default;
  file_versions_view(Store* store, size_t first, size_t last)
      : store_(store), first_(first), last_(last) {}
  size_t size() const { return last_ - first_; }
  bool empty() const { return first_ == last_; }
  Record& front() const { return (*store_)[first_]; }
  Record& back() const { return (*store_)[last_ - 1]; }
  Record& operator[](size_t i) const { return (*store_)[first_ + i]; }
  iterator begin() const { return store_->begin() + static_cast<std::ptrdiff_t>(first_); }
  iterator end() const { return store_->begin() + static_cast<std::ptrdiff_t>(last_); }

 private:
  Store* store_ = nullptr;
  size_t first_ = 0;
  size_t last_ = 0;
};

using file_versions = file_versions_view<file_version_struct, std::deque<file_version_struct>>;
using const_file_versions =
    file_versions_view<const file_version_struct, const std::deque<file_version_struct>>;

// The list: files addressed by their index, 0 to size() - 1, in list order.
// Adding files or versions never moves the records already held: a
// reference to one, and a view of a file, stay valid until the list is
// cleared or assigned.
class release_files_class {
 public:
  // Steps through the files; what it points at is a view it holds, so a
  // reference to it lives as long as the iterator.
  template <class List, class View>
  class basic_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using pointer = const View*;
    using reference = const View&;
    basic_iterator(List* list, size_t i) : list_(list), i_(i) {}
    const View& operator*() {
      view_ = (*list_)[i_];
      return view_;
    }
    const View* operator->() { return &**this; }
    basic_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const basic_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const basic_iterator& o) const { return i_ != o.i_; }

   private:
    List* list_;
    size_t i_;
    View view_;
  };
  using iterator = basic_iterator<release_files_class, file_versions>;
  using const_iterator = basic_iterator<const release_files_class, const_file_versions>;

  release_files_class() = default;
  release_files_class& operator=(std::initializer_list<std::vector<file_version_struct>> files);

  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  // Drops every file and gives the memory back.
  void clear();

  file_versions operator[](size_t i);
  const_file_versions operator[](size_t i) const;
  file_versions back() { return (*this)[size() - 1]; }
  const_file_versions back() const { return (*this)[size() - 1]; }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // Appends a file with these versions (none is allowed).
  void push_back(const std::vector<file_version_struct>& versions);
  // Appends a file without versions yet; add_version fills it.
  void add_file();
  // Appends a version to the last file; there must be one.
  void add_version(file_version_struct&& version);
  // Makes room for `files` files without growing again on the way.
  void reserve_files(size_t files) { starts_.reserve(files); }

 private:
  size_t end_of(size_t i) const { return i + 1 < starts_.size() ? starts_[i + 1] : store_.size(); }

  std::deque<file_version_struct> store_;  // every version of every file, in list order
  std::vector<uint32_t> starts_;           // index in store_ of each file's first version
};

extern release_files_class release_files;
// The folders that this run's removals may have emptied, by their paths
// below the installation folder ending in '/' (record_deleted_folders):
// removed at the end of the run when left empty, and forgotten then.
extern std::set<std::string> deleted_files;
// Set when a needed file is specific to one operating system; never cleared.
extern int this_install_has_exes;
