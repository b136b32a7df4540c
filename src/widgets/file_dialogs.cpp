#include "widgets/file_dialogs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "draw/ogl_prims.h"
#include "draw/ogl_text.h"
#include "foundation/io_utils.h"
#include "foundation/qz_string.h"
#include "foundation/xmap.h"
#include "installer/qz_types.h"
#include "shell/alert.h"
#include "shell/qz_mnw.h"
#include "widgets/butn.h"
#include "widgets/butn_lists.h"
#include "widgets/opensave_items.h"

namespace {

dialog_frame_fn g_frame_hook = nullptr;

// The popup selections of the two dialogs; they outlive each opening.
int g_chooser_level = 0;
int g_opensave_level = 0;
// The ".RCD" file whose comment is shown, and that comment.
std::string g_rcd_path;
std::string g_comment;

// Both levels tables hold at most this many paths; a path of 499
// characters has far fewer components, and the popup list takes no more.
constexpr size_t kMaxLevels = 300;

void end_frame() {
  if (g_frame_hook)
    g_frame_hook();
  else
    MACIBM_event_proc();
}

// Calls `visit(start, length)` for every component of `path`: one starts
// at index 0 and right after every separator, as long as it starts before
// index `limit`, and runs up to the next '/' or the end.
template <class F>
void for_each_component(const std::string& path, size_t limit, F visit) {
  for (size_t start = 0; start < limit && start < path.size();) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    visit(start, end - start);
    size_t next = start;
    while (next < path.size() && !is_path_sep(path[next])) ++next;
    start = next + 1;
  }
}

void drop_final_dash(std::string* items) {
  if (!items->empty() && items->back() == '-') items->pop_back();
}

// The typed name below the list, with its cursor.
void draw_typed_name(float wrap) {
  if (stl_input.size() > kTypedNameMax) stl_input.resize(kTypedNameMax);
  const float w = stl_input.empty() ? 0.0f : static_cast<float>(text_width(stl_input, 100));
  OGL_line(44, mnw.blink, 26.0f + w, 48.0f, 26.0f + w, 55.0f);
  OGL_string(44, 25.0f, 49.0f, stl_input, wrap, 100);
}

void draw_staircase(const folder_levels& l) {
  for (size_t k = 0; k < l.names.size(); ++k) {
    const float fk = static_cast<float>(k);
    OGL_string(46, 30.0f + 10.0f * fk, 405.0f - 10.0f * fk, l.names[k], 9999.0f, 100);
  }
}

// Tells the user why a typed name was refused. The alert returns to the
// dialog's own screen, which forgets typed text on opening: the name is
// kept so the user can correct it.
void refuse_typed_name(int dialog_win, const std::string& problem) {
  const std::string typed = stl_input;
  MACIBM_ALERT(dialog_win, problem, "Please type another name.", "", "", kAlertMessage);
  stl_input = typed;
}

void chooser_new_folder() {
  const std::string name = stl_input;
  // Nothing typed: there is nothing to create, as before.
  if (name.empty()) return;
  const std::string problem = typed_name_problem(name);
  if (!problem.empty()) {
    refuse_typed_name(kChooserWin, problem);
    return;
  }
  // Made only inside the listed folder, open to all before the user's
  // file-creation mask as a folder the user makes by hand; a failure (the
  // folder is already there, no permission) shows in the listing of the
  // next frame.
  make_folder(wrk_path + name, 0777);
}

}  // namespace

dialog_frame_fn set_dialog_frame_hook(dialog_frame_fn hook) {
  return std::exchange(g_frame_hook, hook);
}

// ======================================================================
// Levels and names
// ======================================================================

std::string level_display_name(const std::string& component) {
  std::string out = component;
  for (char& c : out)
    if (c == '-' || c == '|') c = ' ';
  return out;
}

namespace {

// One level for each folder of `path` within its first `limit` characters
// (at most kMaxLevels in all), then the menu text without its final dash.
void add_component_levels(folder_levels* l, const std::string& path, size_t limit) {
  for_each_component(path, limit, [&](size_t start, size_t len) {
    if (l->levels.size() >= kMaxLevels) return;
    const std::string name = level_display_name(path.substr(start, len));
    l->names.push_back(name);
    l->items += name + "-";
    l->levels.push_back(path.substr(0, std::min(start + len + 1, path.size())));
  });
  drop_final_dash(&l->items);
}

}  // namespace

folder_levels chooser_levels(const std::string& path) {
  folder_levels l;
  l.items = "/";
  add_component_levels(&l, path, path.size());
  return l;
}

folder_levels opensave_levels(const std::string& path) {
  folder_levels l;
  l.items = "Brennick folder-";
  l.levels.push_back("");
  const size_t limit = path.empty() ? 0 : path.size() - 1;
  add_component_levels(&l, path, limit);
  return l;
}

int level_of(const folder_levels& l, const std::string& path, int current) {
  for (size_t k = l.levels.size(); k-- > 0;)
    if (l.levels[k] == path) return static_cast<int>(k);
  return current;
}

std::string typed_name_problem(const std::string& name) {
  if (name == "." || name == "..")
    return "A name cannot be \".\" or \"..\".";
  for (char c : name) {
    if (is_path_sep(c)) return "A name cannot hold '/', ':' or '\\'.";
    if (is_control_char(static_cast<unsigned char>(c)))
      return "A name cannot hold control characters.";
  }
  return "";
}

// ======================================================================
// Folder chooser
// ======================================================================

int folder_chooser_level() { return g_chooser_level; }

void folder_chooser_open(const char* start_folder, folder_chooser_state* s) {
  app_path.clear();
  wrk_path = start_folder ? start_folder : "/";
  s->return_win = mnw.cur_win;
  const int count = opensave_getitems(1);
  s->centre = s->hover = count / 2;
  MACIBM_startwind(kChooserWin);
}

int folder_chooser_frame(folder_chooser_state* s, char* out_path) {
  if (mnw.cur_win != kChooserWin) return 0;

  OGL_plot_back_col();
  BTN_fillwin(1, 21);
  const int count = opensave_getitems(1);
  const int clicked = BTN_big_name_list(kNameListFolders, 0, 20, 180, 0, 0, &s->centre,
                                        &s->hover, 0, count - 1, nullptr, nullptr);
  BTN_frame2(15, 20, 300, 280, 120, "");
  BTN_frame1(9, 160, 52, 280, 0);
  draw_typed_name(440.0f);

  if (BTN_action(240, 28, 0, 0, 1, "New Folder")) chooser_new_folder();

  const folder_levels l = chooser_levels(wrk_path);
  draw_staircase(l);
  g_chooser_level = level_of(l, wrk_path, g_chooser_level);
  const int chosen = BTN_textlist(mnw.win_dx * 0.5f, 438, &g_chooser_level, l.items, "");

  if (chosen) {
    if (g_chooser_level >= 0 && g_chooser_level < static_cast<int>(l.levels.size()))
      wrk_path = l.levels[static_cast<size_t>(g_chooser_level)];
  } else if ((clicked || return_hit) && count > 0 && s->hover >= 0 && s->hover < count &&
             g_file_type[s->hover] == 1) {
    // The listing left out every folder whose path would be too long, so
    // the new path stays within the program's path length.
    wrk_path += g_file[s->hover] + "/";
    s->hover = opensave_getitems(1) / 2;
  }

  if (BTN_action(45, 28, 0, 0, 1, "Cancel")) {
    MACIBM_startwind(s->return_win);
    return 0;
  }
  if (BTN_action(115, 28, 0, 0, 1, "Select")) {
    std::string chosen_path = wrk_path;
    while (chosen_path.size() >= 2 && chosen_path[0] == '/' && chosen_path[1] == '/')
      chosen_path.erase(0, 1);
    stl_to_chr(chosen_path, out_path);
    MACIBM_startwind(s->return_win);
    return 1;
  }
  return -1;
}

int GetFilePathFromUser(int /*type*/, const char* /*prompt*/, const char* /*action*/,
                        int /*id*/, const char* start_folder, char* out_path) {
  folder_chooser_state s;
  folder_chooser_open(start_folder, &s);
  for (;;) {
    const int r = folder_chooser_frame(&s, out_path);
    if (r >= 0) return r;
    end_frame();
  }
}

// ======================================================================
// Path fields
// ======================================================================

namespace {

bool path_field_args_ok(int open_save, int file_path, int file_type, const char* who) {
  const std::string w(who);
  if (open_save != 998 && open_save != 999) {
    MACIBM_ALERT(0, "Bad open_save arg to " + w + "!", "", "", "", kAlertFatal);
    return false;
  }
  if (file_path != 0 && file_path != 1) {
    MACIBM_ALERT(0, "Bad file_path arg to " + w + "!", "", "", "", kAlertFatal);
    return false;
  }
  if (file_type < 0 || file_type > 17) {
    MACIBM_ALERT(0, "Bad file_type arg to " + w + "!", "", "", "", kAlertFatal);
    return false;
  }
  return true;
}

}  // namespace

int BTN_select_file_stl(float x, float y, int open_save, int file_path, int file_type,
                        std::string* path, std::string label) {
  if (!path_field_args_ok(open_save, file_path, file_type, "BTN_select_file_stl")) return 0;
  std::string main, side, help;
  BTN_expand_label(label, &main, &side, &help);
  BTN_util_draw_label(x - 28.0f, y, 0, main, 0);
  // The folder button: the 26 by 26 cell at texels 208..234 by 133..159.
  BTN_util_element(x - 17.0f, y + 3.0f, 221.0f, 146.0f, 13.0f, 13.0f, 0);
  BTN_frame1(9, x + 242.0f, y + 3.0f, 500.0f, 0);

  int result = 0;
  if (mnw.mouse_x >= x - 28.0f && mnw.mouse_x <= x - 6.0f && mnw.mouse_y >= y - 8.0f &&
      mnw.mouse_y <= y + 12.0f) {
    stls[1803] = help;
    if (mnw.click_down) {
      char chosen[kPathBufSize] = {};
      if (GetFilePathFromUser(0, "", "", 0, nullptr, chosen) == 1) {
        *path = chosen;
        result = 1;
      }
    }
  }
  get_file_with_path(stl_global, *path);
  OGL_string(44, x, y, stl_global, 9999.0f, 100);
  BTN_util_draw_label(x + 500.0f, y, 1, side, 0);
  return result;
}

int BTN_select_file_chr(float x, float y, int open_save, int file_path, int file_type,
                        char* path, int size, std::string label) {
  if (!path_field_args_ok(open_save, file_path, file_type, "BTN_select_file_chr")) return 0;
  if (size < 1) return 0;
  // Read no further than the buffer, terminated or not.
  std::string s(path, strnlen(path, static_cast<size_t>(size)));
  const int result = BTN_select_file_stl(x, y, open_save, file_path, file_type, &s, label);
  // Written back cut to the caller's buffer, which is all it can hold: a
  // long stored path is kept rather than ending the program.
  const size_t n = std::min(s.size(), static_cast<size_t>(size) - 1);
  std::memcpy(path, s.data(), n);
  path[n] = '\0';
  return result;
}

// ======================================================================
// Open and save dialog
// ======================================================================

namespace {

struct type_row {
  const char* extension;  // added on saving; "" none
  const char* start;      // start folder; null: from the caller's path
};
const type_row kTypeRows[18] = {
    {"", nullptr},                                  // 0 all files
    {"", nullptr},                                  // 1 folders
    {".BMP", nullptr},                              // 2 images
    {".MDL", nullptr},                              // 3
    {".PFL", nullptr},                              // 4
    {".WPN", nullptr},                              // 5
    {".WAV", nullptr},                              // 6
    {".OBJ", nullptr},                              // 7
    {"", nullptr},                                  // 8 records, comment shown
    {".SIT", "Output:situations:"},                 // 9
    {".SMO", "Output:movies:"},                     // 10
    {".TXT", "Output:journals:"},                   // 11
    {".RTE", "Output:Route plans:"},                // 12
    {"", nullptr},                                  // 13 listed images
    {".TRA", "Rovendi Output:tracks:"},             // 14
    {".CAR", "Rovendi Output:cars:"},               // 15
    {".SPA", "Duskfall Resources:spaceships:"},     // 16
    {".REG", "Duskfall Resources:regions:"},        // 17
};
constexpr int kRecordType = 8;

bool equal_nocase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

void accept(opensave_state* s, std::string* path, const std::string& result) {
  *path = result;
  MACIBM_startwind(s->return_win);
}

}  // namespace

const char* opensave_extension(int file_type) {
  return file_type >= 0 && file_type <= 17 ? kTypeRows[file_type].extension : "";
}

const char* opensave_start_folder(int file_type) {
  return file_type >= 0 && file_type <= 17 ? kTypeRows[file_type].start : nullptr;
}

std::string opensave_save_name(const std::string& typed, int file_type) {
  std::string name = typed;
  if (name.size() > 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
  return name + opensave_extension(file_type);
}

bool read_rcd_comment(const std::string& rel_path, std::string* comment) {
  // Only a regular file is opened: a named pipe among the records would
  // otherwise hold the dialog until something writes to it.
  std::string full = app_path + rel_path;
  if (full.size() >= static_cast<size_t>(kPathBufSize)) return false;
  set_dir_chars(full);
  struct stat st;
  if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  xmap_class m(rel_path);
  static const int kVersions[] = {1, 0};
  if (!m.start || m.check_file(kFileText, kVersions, nullptr, nullptr) == 0) return false;
  while (m.cursor && m.cursor < m.end) {
    std::string field;
    m.TXT_str_scan_comma(&field);
    if (equal_nocase(field, "COMM")) {
      // "COMM" alone on its line has an empty comment; the next line is
      // not it.
      if (m.cursor[-1] == ',')
        m.TXT_str_scan_eoln(comment);
      else
        comment->clear();
      return true;
    }
    // A field ended by a comma leaves the rest of its line to skip; one
    // ended by a line end has already stepped onto the next line.
    if (m.cursor[-1] == ',') m.TXT_str_scan_eoln(nullptr);
  }
  return false;
}

const std::string& opensave_comment() { return g_comment; }
const std::string& opensave_rcd_path() { return g_rcd_path; }

void opensave_open(int open_save, int file_path, int file_type, const std::string& path,
                   opensave_state* s) {
  if (open_save != kOpenWin && open_save != kSaveWin) {
    MACIBM_ALERT(0, "Bad open_save arg to BTN_opensave!", "", "", "", kAlertFatal);
    return;
  }
  if (file_path != 0 && file_path != 1) {
    MACIBM_ALERT(0, "Bad file_path arg to BTN_opensave!", "", "", "", kAlertFatal);
    return;
  }
  if (file_type < 0 || file_type > 17) {
    MACIBM_ALERT(0, "Bad file_type arg to BTN_opensave!", "", "", "", kAlertFatal);
    return;
  }
  s->mode = open_save;
  s->form = file_path;
  s->type = file_type;
  s->return_win = mnw.cur_win;
  if (const char* start = opensave_start_folder(file_type))
    wrk_path = start;
  else if (path.find_first_of("/:\\") != std::string::npos)
    get_path_with_path(wrk_path, path);
  const int count = opensave_getitems(file_type);
  s->centre = s->hover = count / 2;
  MACIBM_startwind(open_save);
}

int opensave_frame(opensave_state* s, std::string* path) {
  if (mnw.cur_win != s->mode) return 0;
  const bool saving = s->mode == kSaveWin;

  OGL_plot_back_col();
  BTN_fillwin(1, 21);
  const int count = opensave_getitems(s->type);
  const int clicked = BTN_big_name_list(s->mode, 0, 20, 180, 0, 0, &s->centre, &s->hover, 0,
                                        count - 1, nullptr, nullptr);
  BTN_frame2(15, 20, 300, 280, 120, "");
  BTN_frame1(9, 160, 52, 280, 0);
  const bool hovered = count > 0 && s->hover >= 0 && s->hover < count;
  if (saving)
    draw_typed_name(510.0f);
  else if (hovered)
    OGL_string(44, 25, 49, g_file[s->hover], 510, 100);

  folder_levels l;
  if (s->type == kRecordType) {
    l.items = "Brennick folder";
    l.levels.push_back("");
    if (hovered && g_path_rel[s->hover] != g_rcd_path) {
      g_rcd_path = g_path_rel[s->hover];
      // The comment belongs to the hovered file: one without a comment
      // line shows none rather than the previous file's.
      std::string found;
      g_comment = read_rcd_comment(g_rcd_path, &found) ? found : std::string();
    }
    if (!g_comment.empty()) OGL_string(46, 30, 405, g_comment, 270, 100);
  } else {
    l = opensave_levels(wrk_path);
    draw_staircase(l);
  }
  g_opensave_level = level_of(l, wrk_path, g_opensave_level);

  if (saving && BTN_action(282, 28, 0, 0, 1, "Save")) return_hit = 1;

  const int chosen = BTN_textlist(mnw.win_dx * 0.5f, 438, &g_opensave_level, l.items, "");
  if (chosen) {
    if (g_opensave_level >= 0 && g_opensave_level < static_cast<int>(l.levels.size()))
      wrk_path = l.levels[static_cast<size_t>(g_opensave_level)];
  } else if (saving && return_hit) {
    const std::string name = opensave_save_name(stl_input, s->type);
    // The name must stay a name in the listed folder.
    const std::string problem =
        name.empty() ? std::string("Please type a name first.") : typed_name_problem(name);
    if (!problem.empty()) {
      refuse_typed_name(s->mode, problem);
    } else {
      accept(s, path, s->form == 0 ? name : wrk_path + name);
      return 1;
    }
  } else if ((clicked || return_hit) && hovered) {
    if (g_file_type[s->hover] == 1) {
      wrk_path += g_file[s->hover] + "/";
      s->hover = opensave_getitems(s->type) / 2;
    } else if (!saving) {
      accept(s, path, s->form == 0 ? g_file[s->hover] : g_path_rel[s->hover]);
      return 1;
    }
  }

  if (BTN_action(42, 28, 0, 0, 1, stls[607])) {
    MACIBM_startwind(s->return_win);
    return 0;
  }
  return -1;
}

int BTN_opensave(int open_save, int file_path, int file_type, std::string* path) {
  opensave_state s;
  opensave_open(open_save, file_path, file_type, *path, &s);
  for (;;) {
    const int r = opensave_frame(&s, path);
    if (r >= 0) return r;
    end_frame();
  }
}
