// What the file dialogs list: the entries of the folder wrk_path, kept by a
// filter and sorted, in the listing tables g_file, g_path_rel and
// g_file_type (installer/qz_types.h).
#include "widgets/opensave_items.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/alert.h"

namespace {

constexpr int kListMax = 2999;

struct ext_type {
  const char ext[5];
  int type;
};
// Maps an upper-case four-character ending to a listing type. Both ".BMP" and ".PNG" give 2, and
// no ending gives 1 or 13, which are left to folders and the image filter. Only the last four
// characters are looked at, so ".JPEG" or ".C" never match.
const ext_type kExtTypes[] = {
    {".BMP", 2},  {".PNG", 2},  {".MDL", 3},  {".PFL", 4},  {".WPN", 5},  {".WAV", 6},
    {".OBJ", 7},  {".RCD", 8},  {".SIT", 9},  {".SMO", 10}, {".TXT", 11}, {".RTE", 12},
    {".TRA", 14}, {".CAR", 15}, {".SPA", 16}, {".REG", 17},
};

// ASCII-only case mapping that does not depend on the locale, so a name's extension matches the
// same way on every system.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares exactly n characters without regard to case and does not stop at a NUL, so both
// arguments must hold at least n characters.
bool equal_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

}  // namespace

// A folder whose name ends in a listed extension is retyped here from 1 to that extension's type,
// because opensave_getitems sets 1 before calling this.
int opensave_takeit(int index, int filter) {
  const std::string& name = g_file[index];
  const std::string& path = g_path_rel[index];

  if (name.size() >= 4) {
    char last4[5];
    // Upper-cases the last four characters so that "photo.png" yields ".PNG" and takes type 2.
    for (int i = 0; i < 4; ++i) last4[i] = upper_ascii(name[name.size() - 4 + static_cast<size_t>(i)]);
    last4[4] = '\0';
    for (const ext_type& e : kExtTypes)
      if (std::strcmp(last4, e.ext) == 0) g_file_type[index] = e.type;
  }

  if (filter == 13) {
    // Image listings leave out the interface panels and the numbered
    // variants of an image ("name-1.png" to "name-4.png").
    std::string panels = "Resources:bitmaps:console:-PANELS-:";
    for (char& c : panels)
      if (c == ':') c = '/';
    // Dropping the last three characters makes this match any path beginning with
    // "Resources/bitmaps/console/-PANEL" in any letter case.
    const size_t k = panels.size() - 3;
    if (path.size() >= k && equal_nocase(path.c_str(), panels.c_str(), k)) return 0;
    if (path.size() >= 6) {
      // The tail holds the last six characters, so only a three-letter extension lines up. For
      // example "logo-2.png" has the tail "-2.png", and its first three characters match "-2.".
      const char* tail = path.c_str() + path.size() - 6;
      for (const char* v : {"-1.", "-2.", "-3.", "-4."})
        if (equal_nocase(tail, v, 3)) return 0;
    }
  }

  // Empty and dot-leading names (including "." and "..") are dropped whatever the filter, but only
  // after the image checks above.
  if (name.empty() || name[0] == '.') return 0;
  const int type = g_file_type[index];
  // Folders are kept under every filter so the user can still move into them. Filter 13 also takes
  // type 2 through the next line.
  if (type == 1 || type == filter || filter == 0) return 1;
  return filter == 13 && type == 2 ? 1 : 0;
}

int opensave_getitems(int filter) {
  set_dir_chars(wrk_path);
  const std::string folder = app_path + wrk_path;
  // An empty folder string skips this check and opens app_path as it stands.
  if (!folder.empty() && !is_path_sep(folder.back())) {
    MACIBM_ALERT(0, "Working path does not appear to be a directory!",
                 "This is not consistent with my labelling practices!",
                 "I need to end all paths with the directory indicator!", folder, kAlertFatal);
    return 0;
  }

  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;

  int n = 0;
  // The count rises only for kept entries, so a skipped or refused name reuses the same slot on
  // the next read. The limit counts entries kept, not entries read.
  while (n < kListMax) {
    const struct dirent* ent = readdir(dir);
    if (!ent) break;
    g_file[n] = ent->d_name;
    g_path_rel[n] = wrk_path + ent->d_name;
    // A name that would make a path longer than the program's paths can be
    // is left out rather than allowed to stop the program.
    struct stat st;
    // The +1 leaves room for the terminating NUL of a path buffer. A name whose stat fails is
    // dropped like an over-long one.
    if (app_path.size() + g_path_rel[n].size() + 1 >= static_cast<size_t>(kPathBufSize) ||
        stat((app_path + g_path_rel[n]).c_str(), &st) != 0) {
      g_file[n].clear();
      continue;
    }
    g_file_type[n] = S_ISDIR(st.st_mode) ? 1 : 0;
    // A folder's path gets a trailing separator so that it can become wrk_path next, which must
    // end with one.
    if (S_ISDIR(st.st_mode)) g_path_rel[n] += '/';
    if (opensave_takeit(n, filter)) {
      ++n;
    } else {
      g_file[n].clear();
    }
  }
  closedir(dir);

  // Stable sort by name, bytes compared as unsigned values.
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // The listing is sorted through an index permutation, so the three parallel tables stay in step.
  std::stable_sort(order.begin(), order.end(),
                   [](int a, int b) { return g_file[a].compare(g_file[b]) < 0; });
  // The entries are moved out into temporaries first, because writing in place would overwrite
  // slots still to be read. For example, with order {2, 0, 1}, slot 0 would receive entry 2 before
  // entry 0 had been moved to slot 1.
  std::vector<std::string> files(static_cast<size_t>(n)), paths(static_cast<size_t>(n));
  std::vector<int> types(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    files[static_cast<size_t>(i)] = std::move(g_file[order[static_cast<size_t>(i)]]);
    paths[static_cast<size_t>(i)] = std::move(g_path_rel[order[static_cast<size_t>(i)]]);
    types[static_cast<size_t>(i)] = g_file_type[order[static_cast<size_t>(i)]];
  }
  for (int i = 0; i < n; ++i) {
    g_file[i] = std::move(files[static_cast<size_t>(i)]);
    g_path_rel[i] = std::move(paths[static_cast<size_t>(i)]);
    g_file_type[i] = types[static_cast<size_t>(i)];
  }
  return n;
}
