// Zip extraction and the one-file archive writer; io_zip.h says how an
// archive's entries are trusted.
#include "foundation/io_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/fd_owner.h"
#include "foundation/io_errors.h"
#include "foundation/io_temporaries.h"
#include "foundation/io_walk.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/log.h"

namespace {

constexpr size_t kNameBuf = 256;         // entry names of up to 255 bytes
constexpr size_t kChunk = 256 * 1024;    // inflate and write in pieces this big
constexpr uint64_t kMaxLinkTarget = 4095;
constexpr unsigned kTypeMask = 0xF000;
constexpr unsigned kTypeLink = 0xA000;

// ---- Small helpers ---------------------------------------------------------

bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int errno_or(int fallback) { return errno ? errno : fallback; }

// The process's umask, read once. umask() can only be read by setting it,
// which another thread creating a file at that moment would feel, so it is
// taken from /proc where the kernel shows it (Linux 4.7 on), and set and
// put back at once only where it does not.
mode_t process_umask() {
  static const mode_t mask = [] {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      bool found = false;
      while (!found && std::fgets(line, sizeof line, f))
        found = std::sscanf(line, "Umask: %o", &value) == 1;
      std::fclose(f);
      if (found) return static_cast<mode_t>(value & 0777);
    }
    const mode_t old = umask(022);
    umask(old);
    return old;
  }();
  return mask;
}

// ---- Where an entry goes ---------------------------------------------------

// The folder that receives an entry and the entry's last component, with
// the components from the containment folder down to that folder (the base
// for resolving a link's target).
struct entry_place {
  fd_owner dir;
  std::string leaf;
  std::vector<std::string> from_contain;
};

// ---- The archive walk ------------------------------------------------------

// A name that does not fit the buffer `name` (of kNameBuf bytes), or holds
// a NUL or a control character, is malformed: its entry fails instead of
// being guessed at.
bool malformed_name(const unz_file_info64& info, const char* name) {
  if (info.size_filename >= kNameBuf || info.size_filename == 0 ||
      std::strlen(name) != info.size_filename)
    return true;
  for (size_t i = 0; i < info.size_filename; ++i)
    if (is_control_char(static_cast<unsigned char>(name[i]))) return true;
  return false;
}

struct unzip_run {
  unzFile uf = nullptr;
  std::string zip;
  std::string out_dir;
  int out_fd_err = 0;  // why the output folder could not be opened
  fd_owner out_fd;
  std::vector<std::string> base_from_contain;  // out_dir below the containment folder
  std::unique_ptr<unsigned char[]> buf;
};

// Paths that hold an entry's name are logged as printable text, so no
// byte of an archive can start a log line of its own.
void log_entry_failure(const char* what, int code, const std::string& path) {
  xer << what << code << ". file = " << io_err_file() << " line = " << io_err_line()
      << ". inFile=" << printable_text(path) << ".\n";
}

void log_refusal(const std::string& why, const char* name, size_t len) {
  xer << "Zip entry refused (" << why << "): " << printable_text(name, len) << "\n";
}

// Closes the current entry after a failure, keeping the first failure.
void abandon_entry(unzFile uf) { unzCloseCurrentFile(uf); }

// Writes the current entry as the file `place.leaf`: inflated in chunks
// into a temporary file beside it, renamed over it only when complete. With
// `keep` the file stays under its temporary name, open and held, and goes
// to `keep`. More than `max_bytes` (when not negative) is refused with
// EFBIG, and nothing beyond it is written.
int unzip_file(unzip_run& run, entry_place& place, const unz_file_info64& info,
               const std::string& shown_path, unpacked_temporary* keep = nullptr,
               long long max_bytes = -1) {
  if (max_bytes >= 0 && info.uncompressed_size > static_cast<uint64_t>(max_bytes)) {
    IO_ERR_HERE();
    log_refusal("larger than it may be", shown_path.c_str(), shown_path.size());
    return EFBIG;
  }
  int err = unzOpenCurrentFile(run.uf);
  if (err != UNZ_OK) {
    IO_ERR_HERE();
    log_entry_failure("Zip to file failed with error ", err, shown_path);
    return err;
  }
  if (!run.buf) run.buf.reset(new (std::nothrow) unsigned char[kChunk]);
  if (!run.buf) {
    abandon_entry(run.uf);
    IO_ERR_HERE();
    log_entry_failure("Zip to file failed with error ", ENOMEM, shown_path);
    return ENOMEM;
  }

  std::string tmp;
  fd_owner made;
  err = make_temporary_file(place.dir.fd, &tmp, &made);
  if (err != 0) {
    abandon_entry(run.uf);
    IO_ERR_HERE();
    log_entry_failure("Zip to file failed with error ", err, shown_path);
    return err;
  }
  int fd = made.release();

  auto fail = [&](int code) {
    if (fd >= 0) close(fd);
    unlinkat(place.dir.fd, tmp.c_str(), 0);
    log_entry_failure("Zip to file failed with error ", code, shown_path);
    return code;
  };

  uint64_t total = 0;
  for (;;) {
    const int n = unzReadCurrentFile(run.uf, run.buf.get(), static_cast<unsigned>(kChunk));
    if (n == 0) break;
    if (n < 0) {
      abandon_entry(run.uf);
      IO_ERR_HERE();
      return fail(n);
    }
    if (max_bytes >= 0 && total + static_cast<uint64_t>(n) > static_cast<uint64_t>(max_bytes)) {
      abandon_entry(run.uf);
      IO_ERR_HERE();
      return fail(EFBIG);
    }
    errno = 0;
    if (!write_all(fd, run.buf.get(), static_cast<size_t>(n))) {
      const int werr = errno_or(EIO);
      abandon_entry(run.uf);
      IO_ERR_HERE();
      return fail(werr);
    }
    total += static_cast<uint64_t>(n);
  }
  if (total != info.uncompressed_size) {
    abandon_entry(run.uf);
    IO_ERR_HERE();
    return fail(kErrZipShort);
  }
  err = unzCloseCurrentFile(run.uf);  // reports a checksum mismatch
  if (err != UNZ_OK) {
    IO_ERR_HERE();
    return fail(err);
  }

  // The temporary was made for this user alone; now that it is whole it
  // gets its own mode. The stored time whenever the archive recorded
  // attributes; the stored permission bits only when they include a Unix
  // mode (archives made on DOS or Windows keep only low attribute bits,
  // which are no mode, so such a file gets the default 0666). As tar does
  // for a user, the umask takes away what the archive may not grant: a
  // mirror's 0777 is 0755 under the usual 022, and set-id bits never come
  // through.
  const unsigned mode = static_cast<unsigned>(info.external_fa >> 16) & 0xFFFFu;
  (void)fchmod(fd, (mode != 0 ? mode & 0777 : 0666) & ~process_umask());
  if (info.external_fa != 0) {
    struct tm tm {};
    tm.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
    tm.tm_min = static_cast<int>(info.tmu_date.tm_min);
    tm.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
    tm.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
    tm.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
    tm.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
    tm.tm_isdst = -1;
    const time_t when = mktime(&tm);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (futimens(fd, times) != 0) {
      const int terr = errno_or(EIO);
      IO_ERR_HERE();
      return fail(terr);
    }
  }

  if (keep) {
    keep->name = tmp;
    keep->file.reset(fd);
    keep->link = false;
    return 0;
  }
  errno = 0;
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) {
    const int cerr = errno_or(EIO);
    IO_ERR_HERE();
    return fail(cerr);
  }
  if (renameat(place.dir.fd, tmp.c_str(), place.dir.fd, place.leaf.c_str()) != 0) {
    const int rerr = errno_or(EIO);
    IO_ERR_HERE();
    return fail(rerr);
  }
  return 0;
}

// A link's target stays inside the containment folder when it is relative,
// and, resolved from the link's folder, never climbs above it. ".." is
// accepted only before the first name: after a name, ".." would be resolved
// by the system from wherever that name leads, which may itself be a link.
// Null when the target is accepted, else why it is not.
const char* link_target_refusal(const std::string& target, std::vector<std::string> folder) {
  if (target.empty()) return "it is empty";
  if (target[0] == '/') return "an absolute target";
  bool seen_name = false;
  for (const std::string& part : split_components(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (seen_name) return "'..' after a folder name, which a link there could lead anywhere";
      if (folder.empty()) return "it leads out of the installation folder";
      folder.pop_back();
    } else {
      seen_name = true;
      folder.push_back(part);
    }
  }
  return nullptr;
}

// Makes the current entry the link `place.leaf`, or with `keep` a link
// under a temporary name that goes to `keep` (a link cannot be locked; the
// clean-up of ended runs takes regular files only).
int unzip_symlink(unzip_run& run, entry_place& place, const unz_file_info64& info,
                  const std::string& shown_path, unpacked_temporary* keep = nullptr) {
  const char* kWhat = "Zip to symlink failed with error ";
  int err = unzOpenCurrentFile(run.uf);
  if (err != UNZ_OK) {
    IO_ERR_HERE();
    log_entry_failure(kWhat, err, shown_path);
    return err;
  }
  if (info.uncompressed_size > kMaxLinkTarget) {
    abandon_entry(run.uf);
    IO_ERR_HERE();
    xer << "Zip entry refused (link target too long)\n";
    log_entry_failure(kWhat, EINVAL, shown_path);
    return EINVAL;
  }
  char target[kMaxLinkTarget + 2];
  uint64_t total = 0;
  for (;;) {
    const int n = unzReadCurrentFile(run.uf, target + total,
                                     static_cast<unsigned>(sizeof target - total));
    if (n == 0) break;
    if (n < 0) {
      abandon_entry(run.uf);
      IO_ERR_HERE();
      log_entry_failure(kWhat, n, shown_path);
      return n;
    }
    total += static_cast<uint64_t>(n);
    if (total >= sizeof target - 1) break;
  }
  if (total != info.uncompressed_size) {
    abandon_entry(run.uf);
    IO_ERR_HERE();
    log_entry_failure(kWhat, kErrZipShort, shown_path);
    return kErrZipShort;
  }
  err = unzCloseCurrentFile(run.uf);
  if (err != UNZ_OK) {
    IO_ERR_HERE();
    log_entry_failure(kWhat, err, shown_path);
    return err;
  }
  target[total] = '\0';

  const char* refusal = std::strlen(target) != total ? "a target holding a zero byte"
                                                      : link_target_refusal(target, place.from_contain);
  if (refusal) {
    IO_ERR_HERE();
    log_refusal("link target leaves the folder", target, total);
    if (keep)
      keep->refusal = "the link " + shown_path + " in it points to '" +
                      printable_text(target, total) + "': " + refusal;
    log_entry_failure(kWhat, EINVAL, shown_path);
    return EINVAL;
  }

  std::string tmp;
  err = make_temporary_link(place.dir.fd, target, &tmp);
  if (err != 0) {
    IO_ERR_HERE();
    log_entry_failure(kWhat, err, shown_path);
    return err;
  }
  if (keep) {
    keep->name = tmp;
    keep->file.reset(-1);
    keep->link = true;
    return 0;
  }
  if (renameat(place.dir.fd, tmp.c_str(), place.dir.fd, place.leaf.c_str()) != 0) {
    err = errno_or(EIO);
    unlinkat(place.dir.fd, tmp.c_str(), 0);
    IO_ERR_HERE();
    log_entry_failure(kWhat, err, shown_path);
    return err;
  }
  return 0;
}

// Handles the current entry. `name` is its name as stored (checked for
// length, NUL and control characters by the caller); `out_name` the name it
// is written under.
int handle_entry(unzip_run& run, const unz_file_info64& info, const char* name,
                 const std::string& out_name) {
  // Separators of every notation become '/', and each component must name
  // something below the folder.
  std::string rel = out_name;
  for (char& c : rel)
    if (is_path_sep(c)) c = '/';
  const bool is_folder = !rel.empty() && rel.back() == '/';
  if (is_folder) rel.pop_back();
  if (!components_are_plain(split_components(rel))) {
    IO_ERR_HERE();
    log_refusal("name leaves the folder", name, std::strlen(name));
    return EINVAL;
  }
  std::string full = run.out_dir + rel;
  if (full.size() >= static_cast<size_t>(kPathBufSize)) {
    IO_ERR_HERE();
    log_refusal("path too long", name, std::strlen(name));
    return ENAMETOOLONG;
  }
  set_dir_chars(full);  // letter case as on disk
  if (full.compare(0, run.out_dir.size(), run.out_dir) != 0) {
    IO_ERR_HERE();
    log_refusal("name leaves the folder", name, std::strlen(name));
    return EINVAL;
  }
  rel = full.substr(run.out_dir.size());
  const std::vector<std::string> parts = split_components(rel);
  if (!components_are_plain(parts)) {
    IO_ERR_HERE();
    log_refusal("name leaves the folder", name, std::strlen(name));
    return EINVAL;
  }
  const std::string shown_path = run.out_dir + rel + (is_folder ? "/" : "");

  if (run.out_fd.fd < 0) {
    IO_ERR_HERE();
    return run.out_fd_err;
  }
  entry_place place;
  const int walk = open_folder_below(run.out_fd.fd, parts, parts.size() - 1, place.dir);
  if (walk != 0) {
    IO_ERR_HERE();
    // A link on the way is never gone through: the entry is refused, as an
    // entry that names a way out is.
    if (walk == kErrLinkRefused) {
      log_refusal("path passes through a link", name, std::strlen(name));
      return EINVAL;
    }
    return walk;
  }
  place.leaf = parts.back();

  if (is_folder) {
    if (mkdirat(place.dir.fd, place.leaf.c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      IO_ERR_HERE();
      return err;
    }
    return 0;
  }

  place.from_contain = run.base_from_contain;
  place.from_contain.insert(place.from_contain.end(), parts.begin(), parts.end() - 1);
  const unsigned mode = static_cast<unsigned>(info.external_fa >> 16) & 0xFFFFu;
  if ((mode & kTypeMask) == kTypeLink) return unzip_symlink(run, place, info, shown_path);
  return unzip_file(run, place, info, shown_path);
}

// Opens the output folder. With a containment folder the output folder
// must lie inside it (else 22): the way down from there is opened without
// following links, and is remembered as the base from which link targets
// are resolved. Without one the output folder is the caller's own choice
// and is opened as named.
void open_output(unzip_run& run, std::string contain) {
  if (!contain.empty()) {
    contain = app_path + contain;
    set_dir_chars(contain);
    if (contain.back() != '/') contain += '/';
  }
  std::string below;
  bool inside = !contain.empty() && run.out_dir.size() >= contain.size() &&
                run.out_dir.compare(0, contain.size(), contain) == 0;
  if (inside) {
    below = run.out_dir.substr(contain.size());
    if (!below.empty() && below.back() == '/') below.pop_back();
    if (!below.empty()) {
      run.base_from_contain = split_components(below);
      inside = components_are_plain(run.base_from_contain);
    }
  }
  if (!inside && !contain.empty()) {
    xer << "Zip output folder " << run.out_dir << " is not inside the containment folder "
        << contain << "\n";
    run.base_from_contain.clear();
    run.out_fd_err = EINVAL;
    return;
  }
  if (!inside) {
    // No containment folder: links may point only inside the output
    // folder itself.
    run.base_from_contain.clear();
    const int fd = open(run.out_dir.empty() ? "." : run.out_dir.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    run.out_fd_err = fd < 0 ? errno_or(ENOENT) : 0;
    run.out_fd.reset(fd);
    return;
  }
  fd_owner top(open(contain.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.fd < 0) {
    run.out_fd_err = errno_or(ENOENT);
    return;
  }
  const int err = open_folder_below(top.fd, run.base_from_contain, run.base_from_contain.size(),
                                    run.out_fd);
  // Nothing is unpacked through a link on the way to the output folder.
  run.out_fd_err = err == kErrLinkRefused ? EINVAL : err;
}

// ---- The archive file --------------------------------------------------
// The archive is opened once, without waiting, and must be a regular file:
// a named pipe, a device or a folder at its path is refused at once instead
// of holding the installer up. The zip layer then reads through that same
// descriptor, never by the name again. The zip layer reads an archive in
// many small seeks and reads; for the small archives an installation mostly
// consists of, one read into memory saves those system calls.
constexpr off_t kWholeArchiveMax = 1 << 20;

struct archive_source {
  std::vector<unsigned char> bytes;  // the whole archive, when small
  fd_owner fd;                       // the open archive, when large
  uint64_t size = 0;
  uint64_t pos = 0;
};

voidpf ZCALLBACK src_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK src_read(voidpf, voidpf stream, void* buf, uLong size) {
  archive_source* a = static_cast<archive_source*>(stream);
  const uint64_t left = a->pos < a->size ? a->size - a->pos : 0;
  const uLong want = static_cast<uLong>(left < size ? left : size);
  uLong got = 0;
  if (a->fd.fd < 0) {
    if (want) std::memcpy(buf, a->bytes.data() + a->pos, want);
    got = want;
  } else {
    while (got < want) {
      const ssize_t n = pread(a->fd.fd, static_cast<char*>(buf) + got, want - got,
                              static_cast<off_t>(a->pos + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<uLong>(n);
    }
  }
  a->pos += got;
  return got;
}

uLong ZCALLBACK src_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK src_tell(voidpf, voidpf stream) {
  return static_cast<archive_source*>(stream)->pos;
}

long ZCALLBACK src_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  archive_source* a = static_cast<archive_source*>(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    base = a->pos;
  else if (origin == ZLIB_FILEFUNC_SEEK_END)
    base = a->size;
  else if (origin != ZLIB_FILEFUNC_SEEK_SET)
    return -1;
  const uint64_t to = base + offset;
  if (to > a->size) return -1;
  a->pos = to;
  return 0;
}

int ZCALLBACK src_close(voidpf, voidpf) { return 0; }
int ZCALLBACK src_error(voidpf, voidpf) { return 0; }

// Opens `zip` for the zip layer through *a; null when it cannot be opened
// or is not a regular file.
unzFile open_archive(const std::string& zip, archive_source* a) {
  a->fd.reset(open(zip.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (a->fd.fd < 0) return nullptr;
  struct stat st;
  if (fstat(a->fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  a->size = static_cast<uint64_t>(st.st_size);
  if (st.st_size <= kWholeArchiveMax) {
    a->bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < a->bytes.size()) {
      const ssize_t n = read(a->fd.fd, a->bytes.data() + got, a->bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    a->fd.reset(-1);
    if (got != a->bytes.size()) return nullptr;
  }
  zlib_filefunc64_def io;
  io.zopen64_file = src_open;
  io.zread_file = src_read;
  io.zwrite_file = src_write;
  io.ztell64_file = src_tell;
  io.zseek64_file = src_seek;
  io.zclose_file = src_close;
  io.zerror_file = src_error;
  io.opaque = a;
  return unzOpen2_64(zip.c_str(), &io);
}

// Walks the table of entries of archive `zip` (taken after app_path)
// without unpacking anything, handing each entry's name and record to
// `take` until it answers false. 0 (also when `take` stopped the walk);
// 20001 when the archive cannot be opened; a zip layer code when the
// table is damaged.
template <typename Take>
int walk_entries(std::string zip, Take take) {
  zip = app_path + zip;
  set_dir_chars(zip);
  archive_source source;
  unzFile uf = open_archive(zip, &source);
  if (!uf) return kErrZipOpen;
  int err = unzGoToFirstFile(uf);
  while (err == UNZ_OK) {
    unz_file_info64 info;
    err = unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) break;
    std::string name(info.size_filename, '\0');
    err = unzGetCurrentFileInfo64(uf, &info, name.data(), static_cast<uLong>(name.size()), nullptr,
                                  0, nullptr, 0);
    if (err != UNZ_OK) break;
    if (!take(name, info)) {
      err = UNZ_END_OF_LIST_OF_FILE;
      break;
    }
    err = unzGoToNextFile(uf);
  }
  unzClose(uf);
  return err == UNZ_END_OF_LIST_OF_FILE ? 0 : err;
}

}  // namespace

bool zip_mac_tree_entry(const std::string& name) {
  static const std::string kTree = "__MACOSX";
  return name.compare(0, kTree.size(), kTree) == 0 &&
         (name.size() == kTree.size() || is_path_sep(name[kTree.size()]));
}

int zip_entry_names(std::string zip, std::vector<std::string>* names) {
  names->clear();
  return walk_entries(zip, [names](const std::string& name, const unz_file_info64&) {
    names->push_back(name);
    return true;
  });
}

int zip_unpacked_bytes(std::string zip, long long limit, long long* total) {
  // The unpacker writes no more than an entry's recorded size, so the
  // table tells what the archive can put on the disk.
  const unsigned long long most = limit < 0 ? 0 : static_cast<unsigned long long>(limit);
  unsigned long long sum = 0;
  const int err = walk_entries(zip, [&sum, most](const std::string&, const unz_file_info64& info) {
    if (info.uncompressed_size > most || sum + info.uncompressed_size > most) {
      sum = most + 1;
      return false;
    }
    sum += info.uncompressed_size;
    return true;
  });
  *total = static_cast<long long>(sum);
  return err;
}

int zip_first_entry_to_temporary(std::string zip, int dir_fd,
                                 const std::vector<std::string>& link_base, long long max_bytes,
                                 unpacked_temporary* out) {
  out->name.clear();
  out->file.reset(-1);
  out->link = false;
  out->refusal.clear();
  zip = app_path + zip;
  set_dir_chars(zip);
  unzip_run run;
  run.zip = zip;
  archive_source source;
  run.uf = open_archive(zip, &source);
  if (!run.uf) {
    IO_ERR_HERE();
    xer << "Zip to file failed: the archive " << zip << " cannot be opened.\n";
    return kErrZipOpen;
  }
  int err = unzGoToFirstFile(run.uf);
  for (; err == UNZ_OK; err = unzGoToNextFile(run.uf)) {
    unz_file_info64 info;
    char name[kNameBuf];
    std::memset(name, 0, sizeof name);
    err = unzGetCurrentFileInfo64(run.uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) break;
    const bool bad_name = malformed_name(info, name);
    if (!bad_name && zip_mac_tree_entry(name)) continue;
    const size_t shown = info.size_filename < kNameBuf ? info.size_filename : kNameBuf - 1;
    if (bad_name || is_path_sep(name[info.size_filename - 1])) {
      log_refusal(bad_name ? "malformed name" : "a folder where a file was expected", name, shown);
      out->refusal = std::string(bad_name ? "an entry with a malformed name: "
                                          : "a folder where a file was expected: ") +
                     printable_text(name, shown);
      IO_ERR_HERE();
      err = EINVAL;
      break;
    }
    entry_place place;
    place.dir.reset(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (place.dir.fd < 0) {
      err = errno_or(EBADF);
      IO_ERR_HERE();
      break;
    }
    place.from_contain = link_base;
    const std::string shown_name = printable_text(name, shown);
    const unsigned mode = static_cast<unsigned>(info.external_fa >> 16) & 0xFFFFu;
    err = (mode & kTypeMask) == kTypeLink
              ? unzip_symlink(run, place, info, shown_name, out)
              : unzip_file(run, place, info, shown_name, out, max_bytes);
    break;
  }
  if (err == UNZ_END_OF_LIST_OF_FILE) err = kErrZipShort;  // no entry to unpack
  unzClose(run.uf);
  if (err != 0) {
    xer << "Zip to file failed with error err = " << err << ". file = " << io_err_file()
        << " line = " << io_err_line() << ". zip_file=" << zip << ".\n";
  }
  return err;
}

int zip_to_file(std::string zip, std::string out_dir, std::string* first_name, int use_name,
                const std::string& contain_dir) {
  unzip_run run;
  zip = app_path + zip;
  out_dir = app_path + out_dir;
  set_dir_chars(zip);
  set_dir_chars(out_dir);
  // Entries go inside the folder even when the caller left off its
  // closing separator.
  if (!out_dir.empty() && out_dir.back() != '/') out_dir += '/';
  run.zip = zip;
  run.out_dir = out_dir;
  const std::string chosen_name = use_name && first_name ? *first_name : std::string();
  if (first_name) first_name->clear();
  bool first_set = false;
  int result = 0;

  archive_source source;
  run.uf = open_archive(zip, &source);
  if (!run.uf) {
    xer << "ok i am about to report that i could not open a zip file for extraction!\n";
    xer << "that incoming file is " << zip << "\n";
    xer << "in c-form, it is " << zip.c_str() << "\n";
    xer << "the size is " << zip.size() << "\n";
    IO_ERR_HERE();
    result = kErrZipOpen;
  } else {
    open_output(run, contain_dir);
    unzGoToFirstFile(run.uf);
    for (;;) {
      unz_file_info64 info;
      char name[kNameBuf];
      std::memset(name, 0, sizeof name);
      int err = unzGetCurrentFileInfo64(run.uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      if (err != UNZ_OK) {
        xer << "unzGetCurrentFileInfo err != UNZ_OK! err=" << err << "\n";
        if (err == UNZ_END_OF_LIST_OF_FILE) break;
        IO_ERR_HERE();
        result = err;
        break;
      }

      if (malformed_name(info, name)) {
        const size_t shown = info.size_filename < kNameBuf ? info.size_filename : kNameBuf - 1;
        log_refusal("malformed name", name, shown);
        IO_ERR_HERE();
        err = EINVAL;
      } else if (!zip_mac_tree_entry(name)) {
        // The chosen name goes to the first entry of the release's own: a
        // "__MACOSX" tree may come before it.
        const std::string out_name =
            use_name && first_name && !first_set ? chosen_name : std::string(name);
        err = handle_entry(run, info, name, out_name);
        // Only a name that was checked and written may be handed back.
        if (err == 0 && first_name && !first_set) {
          std::string n = name;
          set_dir_chars(n);
          *first_name = n;
          first_set = true;
        }
      }
      if (err != 0) {
        xer << "UNZIP zip_to_file failed with err=" << err << "\n";
        IO_ERR_HERE();
        result = err;
        break;
      }

      err = unzGoToNextFile(run.uf);
      if (err == UNZ_END_OF_LIST_OF_FILE) break;
      if (err != UNZ_OK) {
        IO_ERR_HERE();
        result = err;
        break;
      }
    }
    unzClose(run.uf);
  }

  if (result != 0) {
    xer << "Zip to file failed with error err = " << result << ". file = " << io_err_file()
        << " line = " << io_err_line() << ". zip_file=" << zip << ", out_directory=" << out_dir
        << ".\n";
  }
  return result;
}

int file_to_zip(std::string source, std::string zip) {
  source = app_path + source;
  zip = app_path + zip;
  const size_t slash = source.rfind('/');
  const std::string entry = slash == std::string::npos ? source : source.substr(slash + 1);

  int result = 0;
  fd_owner in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  zipFile zf = nullptr;
  if (in.fd < 0 || fstat(in.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    IO_ERR_HERE();
    result = kErrFileRead;
  } else if (!(zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE))) {
    IO_ERR_HERE();
    result = kErrZipCreate;
  } else {
    zip_fileinfo zi;
    std::memset(&zi, 0, sizeof zi);
    struct tm tm;
    if (localtime_r(&st.st_mtime, &tm)) {
      zi.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
      zi.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
      zi.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
      zi.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
      zi.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
      zi.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
    }
    zi.external_fa = static_cast<uLong>(st.st_mode & 0xFFFFu) << 16;
    const int zip64 = static_cast<uint64_t>(st.st_size) >= 0xFFFFFFFFull ? 1 : 0;
    // Made on Unix (high byte 3), so other tools read the mode back too.
    result = zipOpenNewFileInZip4_64(zf, entry.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                     DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                     (3 << 8) | 45, 0, zip64);
    if (result != ZIP_OK) IO_ERR_HERE();
    if (result == ZIP_OK) {
      std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kChunk]);
      if (!buf) {
        IO_ERR_HERE();
        result = ENOMEM;
      }
      while (result == ZIP_OK) {
        const ssize_t n = read(in.fd, buf.get(), kChunk);
        if (n == 0) break;
        if (n < 0) {
          if (errno == EINTR) continue;
          IO_ERR_HERE();
          result = kErrFileRead;
          break;
        }
        result = zipWriteInFileInZip(zf, buf.get(), static_cast<unsigned>(n));
        if (result != ZIP_OK) IO_ERR_HERE();
      }
      const int closed = zipCloseFileInZip(zf);
      if (result == ZIP_OK && closed != ZIP_OK) {
        IO_ERR_HERE();
        result = closed;
      }
    }
    const int closed = zipClose(zf, nullptr);
    if (result == ZIP_OK && closed != ZIP_OK) {
      IO_ERR_HERE();
      result = closed;
    }
    // An archive that could not be finished is of no use to anyone.
    if (result != ZIP_OK) unlink(zip.c_str());
  }

  if (result != 0) {
    xer << "file_to_zip failed with error " << result << ".\n"
        << "file = " << io_err_file() << " line = " << io_err_line() << "\n";
  }
  return result;
}
