// The folder chooser, the path fields and the open and save dialog, frame
// by frame: each step sets this frame's input (pointer, press, Return) the
// way the shell's event pass would, then runs one pass of the dialog's loop
// and looks at what it did. Listings come from a private folder tree.
// Drawing goes nowhere: no context is current.
#include "widgets/file_dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/alert_capture.h"
#include "support/design_screen.h"
#include "support/temp_dir.h"
#include "widgets/butn_lists.h"

namespace fs = std::filesystem;

namespace {

// The screen current when a dialog opens; the dialogs must come back to it.
constexpr int kCallerWin = 2;

// Sets the input of the coming frame as the shell's event pass does: the
// pointer, a press (handed to the shell's press handling, which chooses
// popup items) and Return.
void input(float x, float y, bool press = false, bool ret = false) {
  mnw.mouse_x = x;
  mnw.mouse_y = y;
  mnw.click_down = 0;
  mnw.mouse_held = press ? 1 : 0;
  return_hit = ret ? 1 : 0;
  stls[1803].clear();
  if (press) {
    mnw.click_down = 1;
    MACIBM_handleclick(0);
  }
}

// Where the list shows entry e when `centre` is in its middle row.
float row_y(int e, int centre) { return 180.0f - 10.0f * static_cast<float>(e - centre); }

struct dialog_fixture : design_screen_test {
  void SetUp() override {
    MACIBM_startwind(kCallerWin);
    mnw.mouse_x = mnw.mouse_y = -500;
  }
  void make_dirs(const std::vector<std::string>& rel) {
    for (const auto& r : rel) fs::create_directories(td / r);
  }
  // Opens the popup list of the levels with one frame, then chooses item
  // k with a press on it in the next; returns what that frame returned.
  template <class Pass>
  int choose_level(int k, Pass pass) {
    input(170.5f, 440.0f, true);
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(mnw.open_menu, kPopupMenu);
    const item_struct& it = menu[kPopupMenu].items.at(static_cast<size_t>(k));
    input((it.x1 + it.x2) * 0.5f, (it.y1 + it.y2) * 0.5f, true);
    return pass();
  }

  temp_dir td;
};

// ---------------------------------------------------------------------------
// Levels
// ---------------------------------------------------------------------------

TEST(FolderLevels, ChooserStaircaseAndPopup) {
  struct Case {
    std::string path, items;
    std::vector<std::string> names, levels;
  } cases[] = {
      {"/home/my-files/", "/-home-my files", {"", "home", "my files"},
       {"/", "/home/", "/home/my-files/"}},
      {"/", "/", {""}, {"/"}},
      {"", "/", {}, {}},
      {"//home/", "/--home", {"", "", "home"}, {"/", "//", "//home/"}},
      // Names on disk with the list's own separators.
      {"/a|b/c-|d/", "/-a b-c  d", {"", "a b", "c  d"}, {"/", "/a|b/", "/a|b/c-|d/"}},
  };
  for (const auto& c : cases) {
    const folder_levels l = chooser_levels(c.path);
    EXPECT_EQ(l.items, c.items) << c.path;
    EXPECT_EQ(l.names, c.names) << c.path;
    EXPECT_EQ(l.levels, c.levels) << c.path;
    std::vector<std::string> items;
    EXPECT_EQ(textlist_items(l.items, &items), 0) << c.path;
  }
}

TEST(FolderLevels, OpenSaveLevelsStartWithTheBrennickFolder) {
  struct Case {
    std::string path, items;
    std::vector<std::string> levels;
  } cases[] = {
      {"Output/situations/", "Brennick folder-Output-situations",
       {"", "Output/", "Output/situations/"}},
      {"/home/x/", "Brennick folder--home-x", {"", "/", "/home/", "/home/x/"}},
      {"", "Brennick folder", {""}},
      {"Route-plans/", "Brennick folder-Route plans", {"", "Route-plans/"}},
  };
  for (const auto& c : cases) {
    const folder_levels l = opensave_levels(c.path);
    EXPECT_EQ(l.items, c.items) << c.path;
    EXPECT_EQ(l.levels, c.levels) << c.path;
  }
  const folder_levels l = opensave_levels("Output/");
  EXPECT_EQ(level_of(l, "Output/", 7), 1);
  EXPECT_EQ(level_of(l, "Elsewhere/", 7), 7);  // no match keeps the value
}

TEST(TypedNames, RefusedNames) {
  for (const char* ok : {"tmp", "my files", "a.b", "...", ".hidden", "x-y|z"})
    EXPECT_EQ(typed_name_problem(ok), "") << ok;
  for (const char* bad : {"a/b", "a:b", "a\\b", "/", ".", "..", "a\tb", "a\nb", "\x7f"})
    EXPECT_NE(typed_name_problem(bad), "") << bad;
}

// ---------------------------------------------------------------------------
// Folder chooser
// ---------------------------------------------------------------------------

struct chooser_fixture : dialog_fixture {
  void SetUp() override {
    dialog_fixture::SetUp();
    make_dirs({"alpha/inner", "beta", "my-files", "pipe|name"});
    write_file(td / "note.txt", "x");
    std::memset(out, 'Z', sizeof out);
  }
  void open(const char* start) { folder_chooser_open(start, &s); }
  int pass() { return folder_chooser_frame(&s, out); }
  folder_chooser_state s;
  char out[kPathBufSize];
};

TEST_F(chooser_fixture, OpensWithoutStartFolderOnTheRoot) {
  app_path = "somewhere/";
  open(nullptr);
  EXPECT_EQ(app_path, "");
  EXPECT_EQ(wrk_path, "/");
  EXPECT_EQ(mnw.cur_win, kChooserWin);
  EXPECT_EQ(s.return_win, kCallerWin);
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(folder_chooser_level(), 0);
  // The popup shows the single item "/".
  input(170.5f, 440.0f, true);
  EXPECT_EQ(pass(), -1);
  ASSERT_EQ(menu[kPopupMenu].items.size(), 1u);
  EXPECT_EQ(menu[kPopupMenu].items[0].text, "/");
}

TEST_F(chooser_fixture, ListsFoldersOnlyAndStartsInTheMiddle) {
  open(td.path().c_str());
  // alpha, beta, my-files, pipe|name; the file is not listed.
  EXPECT_EQ(s.centre, 2);
  EXPECT_EQ(s.hover, 2);
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(g_file[0], "alpha");
  EXPECT_EQ(g_file[3], "pipe|name");
}

TEST_F(chooser_fixture, CancelLeavesTheBufferAndRestoresTheScreen) {
  open(td.path().c_str());
  input(45, 28, true);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(out[0], 'Z');
  EXPECT_EQ(mnw.cur_win, kCallerWin);
  EXPECT_EQ(wrk_path, td.path());  // kept after the chooser
}

TEST_F(chooser_fixture, SelectDropsDoubledLeadingSlashes) {
  const std::string cases[][2] = {{"/" + td.path(), td.path()}, {"/", "/"}, {"//", "/"}};
  for (const auto& c : cases) {
    MACIBM_startwind(kCallerWin);
    open(c[0].c_str());
    input(115, 28, true);
    EXPECT_EQ(pass(), 1) << c[0];
    EXPECT_STREQ(out, c[1].c_str()) << c[0];
    EXPECT_EQ(mnw.cur_win, kCallerWin);
  }
}

TEST_F(chooser_fixture, TypedNameIsCutToThirty) {
  open(td.path().c_str());
  stl_input = std::string(40, 'k');
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(stl_input, std::string(30, 'k'));
}

TEST_F(chooser_fixture, ClickOnAFolderOpensIt) {
  open(td.path().c_str());
  input(100, row_y(1, s.centre), true);  // beta
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(wrk_path, td / "beta/");
  EXPECT_EQ(s.hover, 0);  // half of an empty listing
  // Return in the empty folder does nothing.
  input(-100, -100, false, true);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(wrk_path, td / "beta/");
}

TEST_F(chooser_fixture, ReturnOpensTheRememberedHoverEntry) {
  open(td.path().c_str());
  input(100, row_y(0, s.centre));  // rest on alpha
  EXPECT_EQ(pass(), -1);
  input(-100, -100, false, true);  // pointer away, Return
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(wrk_path, td / "alpha/");
  EXPECT_EQ(s.hover, 0);  // one entry: half of 1
}

// A folder whose name holds '|' is listed, opened and shown in the popup
// list without the list's fatal alert; its popup item brings the user back
// to the real folder.
TEST_F(chooser_fixture, BarInAFolderNameNeverEndsTheProgram) {
  alert_capture alerts;
  open(td.path().c_str());
  // A press below the last entry opens the last folder.
  input(100, 75, true);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(wrk_path, td / "pipe|name/");
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  EXPECT_TRUE(alerts.alerts().empty());

  const folder_levels l = chooser_levels(wrk_path);
  const int last = static_cast<int>(l.levels.size()) - 1;
  EXPECT_EQ(folder_chooser_level(), last);
  EXPECT_EQ(l.names.back(), "pipe name");

  // Up one level through the popup, and in again.
  EXPECT_EQ(choose_level(last - 1, [&] { return pass(); }), -1);
  EXPECT_EQ(wrk_path, td.path());
  input(100, 75, true);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(wrk_path, td / "pipe|name/");
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(chooser_fixture, HyphenShowsAsBlankAndItsItemMovesToTheRealFolder) {
  make_dirs({"my-files/deep"});
  open((td.path() + "my-files/deep/").c_str());
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  const int last = static_cast<int>(chooser_levels(wrk_path).levels.size()) - 1;
  EXPECT_EQ(folder_chooser_level(), last);
  EXPECT_EQ(choose_level(last - 1, [&] { return pass(); }), -1);
  EXPECT_EQ(menu[kPopupMenu].items.at(static_cast<size_t>(last - 1)).text, "my files");
  EXPECT_EQ(wrk_path, td / "my-files/");
  // The first item goes to the root; the list keeps its centre, clamped.
  EXPECT_EQ(choose_level(0, [&] { return pass(); }), -1);
  EXPECT_EQ(wrk_path, "/");
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(folder_chooser_level(), 0);
}

TEST_F(chooser_fixture, NewFolderIsMadeInTheListedFolderAndTheNameStays) {
  open(td.path().c_str());
  stl_input = "tmp";
  input(240, 28, true);
  // Mode 0777 before the file-creation mask.
  const mode_t mask = umask(002);
  EXPECT_EQ(pass(), -1);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((td / "tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  EXPECT_EQ(stl_input, "tmp");
  // Listed from the next frame on.
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  bool listed = false;
  for (int i = 0; i < 6; ++i) listed = listed || g_file[i] == "tmp";
  EXPECT_TRUE(listed);
  // Again: the folder is there; silently nothing.
  alert_capture alerts;
  input(240, 28, true);
  EXPECT_EQ(pass(), -1);
  EXPECT_TRUE(alerts.alerts().empty());
  // Nothing typed: nothing made, nothing said.
  stl_input.clear();
  input(240, 28, true);
  EXPECT_EQ(pass(), -1);
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(chooser_fixture, NewFolderRefusesNamesThatLeaveTheFolder) {
  open((td.path() + "beta/").c_str());
  alert_capture alerts;
  for (const std::string& bad : std::vector<std::string> {"../escape", "..", ".", "a:b", "x\\y", "c\x01"}) {
    alerts.clear();
    stl_input = bad;
    input(240, 28, true);
    EXPECT_EQ(pass(), -1) << bad;
    ASSERT_EQ(alerts.alerts().size(), 1u) << bad;
    EXPECT_EQ(alerts.alerts()[0].kind, kAlertMessage);
    EXPECT_EQ(alerts.alerts()[0].return_window, kChooserWin);
    EXPECT_NE(alerts.alerts()[0].lines[0], "");
    EXPECT_EQ(stl_input, bad);
    EXPECT_EQ(mnw.cur_win, kChooserWin);
  }
  EXPECT_FALSE(fs::exists(td / "escape"));
  EXPECT_FALSE(fs::exists(td / "a:b"));
  EXPECT_FALSE(fs::exists(td / "beta/a"));
  EXPECT_TRUE(fs::is_empty(td / "beta"));
}

TEST_F(chooser_fixture, AnotherScreenEndsTheChooserWithoutRestoring) {
  open(td.path().c_str());
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  MACIBM_startwind(0);  // as an alert returning to the main screen does
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(mnw.cur_win, 0);
  EXPECT_EQ(out[0], 'Z');
}

// The whole chooser with its own loop; the frame seam plays the user.
int g_frames = 0;
std::string g_target;

TEST_F(chooser_fixture, LoopRunsFramesUntilSelect) {
  g_frames = 0;
  g_target = td.path() + "beta/";
  set_dialog_frame_hook([] {
    ++g_frames;
    if (g_frames == 2) wrk_path = g_target;  // the user went there
    if (g_frames == 3) input(115, 28, true);
  });
  EXPECT_EQ(GetFilePathFromUser(0, "", "", 0, td.path().c_str(), out), 1);
  EXPECT_EQ(g_frames, 3);
  EXPECT_EQ(std::string(out), g_target);
  EXPECT_EQ(mnw.cur_win, kCallerWin);
}

// ---------------------------------------------------------------------------
// Path fields
// ---------------------------------------------------------------------------

struct path_field_fixture : dialog_fixture {
  void SetUp() override {
    dialog_fixture::SetUp();
    make_dirs({"user"});
    g_frames = 0;
    g_target = td.path() + "user/";
  }
  // The chooser's user: goes to the target folder, then presses Select or
  // Cancel.
  static void select_target() {
    ++g_frames;
    if (g_frames == 1) wrk_path = g_target;
    if (g_frames == 2) input(115, 28, true);
  }
  static void cancel() {
    ++g_frames;
    input(45, 28, true);
  }
};

TEST_F(path_field_fixture, ButtonOpensTheChooserAndSelectStoresTheFolder) {
  set_dialog_frame_hook(select_target);
  std::string path = "old/value";
  input(100 - 17, 203, true);
  EXPECT_EQ(BTN_select_file_stl(100, 200, 998, 0, 0, &path, "Where|side{Pick a folder"), 1);
  EXPECT_EQ(path, g_target);
  EXPECT_EQ(stl_global, "user/");  // the trailing separator stays shown
  EXPECT_EQ(mnw.cur_win, kCallerWin);

  // The same folder again still counts as a choice.
  g_frames = 0;
  input(100 - 17, 203, true);
  EXPECT_EQ(BTN_select_file_stl(100, 200, 998, 0, 0, &path, "Where"), 1);
  EXPECT_EQ(path, g_target);
}

TEST_F(path_field_fixture, CancelBesideAndHover) {
  set_dialog_frame_hook(cancel);
  std::string path = "/home/user/";
  input(100 - 17, 203, true);
  EXPECT_EQ(BTN_select_file_stl(100, 200, 999, 1, 17, &path, "Where"), 0);
  EXPECT_EQ(path, "/home/user/");
  EXPECT_EQ(g_frames, 1);

  // A press on the field beside the button opens nothing.
  g_frames = 0;
  input(100 + 50, 203, true);
  EXPECT_EQ(BTN_select_file_stl(100, 200, 998, 0, 0, &path, "Where{ help"), 0);
  EXPECT_EQ(g_frames, 0);
  EXPECT_EQ(stls[1803], "");
  // Resting on the button shows the help without a press; the bounds count.
  input(100 - 6, 200 + 12);
  EXPECT_EQ(BTN_select_file_stl(100, 200, 998, 0, 0, &path, "Where{ help"), 0);
  EXPECT_EQ(stls[1803], "help");
  EXPECT_EQ(g_frames, 0);

  const std::string shown[][2] = {{"noseparator", "noseparator"}, {"x", ""}, {"/a/b.txt", "b.txt"}};
  for (const auto& c : shown) {
    std::string p = c[0];
    input(-100, -100);
    BTN_select_file_stl(100, 200, 998, 0, 0, &p, "");
    EXPECT_EQ(stl_global, c[1]) << c[0];
  }
}

TEST_F(path_field_fixture, BufferFormCutsToItsSize) {
  set_dialog_frame_hook(select_target);
  char buf[8] = "abc";
  input(100 - 17, 203, true);
  EXPECT_EQ(BTN_select_file_chr(100, 200, 998, 0, 0, buf, 8, "Where"), 1);
  EXPECT_EQ(std::string(buf), g_target.substr(0, 7));

  // Nothing chosen: the text stays; an unterminated buffer is read only up
  // to its size and comes back terminated.
  char full[4] = {'a', 'b', 'c', 'd'};
  input(-100, -100);
  EXPECT_EQ(BTN_select_file_chr(100, 200, 998, 0, 0, full, 4, "Where"), 0);
  EXPECT_STREQ(full, "abc");
  // A stored path longer than the program's paths is kept, not fatal.
  std::vector<char> big(700, 'p');
  big.back() = '\0';
  alert_capture alerts;
  EXPECT_EQ(BTN_select_file_chr(100, 200, 998, 0, 0, big.data(), 700, "Where"), 0);
  EXPECT_EQ(std::string(big.data()), std::string(699, 'p'));
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(path_field_fixture, BadArgumentsAreFatal) {
  struct Case {
    int open_save, file_path, file_type;
    const char* what;
  } cases[] = {
      {997, 0, 0, "open_save"}, {998, 2, 0, "file_path"}, {999, -1, 0, "file_path"},
      {998, 0, 18, "file_type"}, {998, 0, -1, "file_type"},
  };
  alert_capture alerts;
  for (const auto& c : cases) {
    std::string path;
    char buf[8] = "";
    try {
      BTN_select_file_stl(0, 0, c.open_save, c.file_path, c.file_type, &path, "");
      ADD_FAILURE() << c.what;
    } catch (const fatal_alert& e) {
      EXPECT_EQ(e.record.lines[0], std::string("Bad ") + c.what + " arg to BTN_select_file_stl!");
      EXPECT_EQ(e.record.return_window, 0);
    }
    try {
      BTN_select_file_chr(0, 0, c.open_save, c.file_path, c.file_type, buf, 8, "");
      ADD_FAILURE() << c.what;
    } catch (const fatal_alert& e) {
      EXPECT_EQ(e.record.lines[0], std::string("Bad ") + c.what + " arg to BTN_select_file_chr!");
    }
  }
}

// ---------------------------------------------------------------------------
// Open and save dialog
// ---------------------------------------------------------------------------

TEST(OpenSaveNames, ExtensionRule) {
  struct Case {
    std::string typed;
    int type;
    std::string name;
  } cases[] = {
      {"part.txt", 3, "part.MDL"}, {"part", 3, "part.MDL"},     {".MDL", 3, ".MDL.MDL"},
      {"", 3, ".MDL"},             {"a.MDL", 3, "a.MDL"},       {"pic.png", 2, "pic.BMP"},
      {"any.thing", 0, "any.thing"}, {"notes.abcd", 11, "notes.abcd.TXT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(opensave_save_name(c.typed, c.type), c.name) << c.typed << " " << c.type;
  EXPECT_STREQ(opensave_start_folder(9), "Output:situations:");
  EXPECT_EQ(opensave_start_folder(3), nullptr);
  EXPECT_STREQ(opensave_extension(8), "");
}

struct opensave_fixture : dialog_fixture {
  void SetUp() override {
    dialog_fixture::SetUp();
    app_path = td.path();
    make_dirs({"Output/situations", "Models/sub", "Recs"});
    write_file(td / "Models/a.MDL", "m");
    write_file(td / "Models/b.txt", "t");
    write_file(td / "Output/situations/s1.SIT", "s");
  }
  int pass() { return opensave_frame(&s, &path); }
  opensave_state s;
  std::string path = "Models/model.MDL";
};

TEST_F(opensave_fixture, BadArgumentsAreFatal) {
  struct Case {
    int open_save, file_path, file_type;
    const char* line;
  } cases[] = {
      {1, 0, 0, "Bad open_save arg to BTN_opensave!"},
      {999, 3, 0, "Bad file_path arg to BTN_opensave!"},
      {998, 1, 18, "Bad file_type arg to BTN_opensave!"},
  };
  alert_capture alerts;
  for (const auto& c : cases) {
    try {
      BTN_opensave(c.open_save, c.file_path, c.file_type, &path);
      ADD_FAILURE() << c.line;
    } catch (const fatal_alert& e) {
      EXPECT_EQ(e.record.lines[0], c.line);
    }
  }
}

TEST_F(opensave_fixture, StartFolderByTypeOrPath) {
  opensave_open(998, 0, 9, path, &s);
  EXPECT_EQ(wrk_path, "Output/situations/");
  EXPECT_EQ(mnw.cur_win, 998);
  MACIBM_startwind(kCallerWin);
  opensave_open(999, 0, 3, "Models/model.MDL", &s);
  EXPECT_EQ(wrk_path, "Models/");
  EXPECT_EQ(mnw.cur_win, 999);
  MACIBM_startwind(kCallerWin);
  wrk_path = "Output/";
  opensave_open(998, 0, 3, "model.MDL", &s);
  EXPECT_EQ(wrk_path, "Output/");
  EXPECT_EQ(app_path, td.path());  // the dialog leaves app_path alone
}

TEST_F(opensave_fixture, OpeningReturnsTheNameOrThePath) {
  for (int form : {0, 1}) {
    MACIBM_startwind(kCallerWin);
    path = "Models/model.MDL";
    opensave_open(998, form, 3, path, &s);  // a.MDL, sub
    ASSERT_EQ(s.centre, 1);
    input(100, row_y(0, s.centre), true);
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(path, form == 0 ? "a.MDL" : "Models/a.MDL");
    EXPECT_EQ(mnw.cur_win, kCallerWin);
  }
}

TEST_F(opensave_fixture, FoldersOpenInBothModesFilesOnlyWhenOpening) {
  for (int mode : {998, 999}) {
    MACIBM_startwind(kCallerWin);
    opensave_open(mode, 0, 3, "Models/x", &s);
    const int centre = s.centre;
    if (mode == 999) {
      input(100, row_y(0, centre), true);  // a file while saving: nothing
      EXPECT_EQ(pass(), -1);
      EXPECT_EQ(wrk_path, "Models/");
    }
    input(100, row_y(1, s.centre), true);  // sub
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(wrk_path, "Models/sub/");
    EXPECT_EQ(mnw.cur_win, mode);
    if (mode == 998) {
      input(-100, -100, false, true);  // Return in the empty folder
      EXPECT_EQ(pass(), -1);
      EXPECT_EQ(wrk_path, "Models/sub/");
    }
  }
}

TEST_F(opensave_fixture, SavingAddsTheExtension) {
  opensave_open(999, 1, 3, path, &s);
  stl_input = "part.txt";
  input(-100, -100, false, true);
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(path, "Models/part.MDL");
  EXPECT_EQ(mnw.cur_win, kCallerWin);

  // The Save button acts as Return; form 0 gives the name alone.
  opensave_open(999, 0, 9, path, &s);
  stl_input = "run";
  input(282, 28, true);
  EXPECT_EQ(pass(), 1);
  EXPECT_EQ(path, "run.SIT");
}

TEST_F(opensave_fixture, SavingRefusesNamesOutsideTheFolder) {
  alert_capture alerts;
  const struct {
    int type;
    std::string typed;
  } cases[] = {{3, "../upper"}, {3, "a/b"}, {0, ".."}, {0, "."}, {0, ""}, {1, "x:y"}, {0, "t\x1b"}};
  for (const auto& c : cases) {
    MACIBM_startwind(kCallerWin);
    path = "Models/keep";
    opensave_open(999, 1, c.type, path, &s);
    alerts.clear();
    stl_input = c.typed;
    input(-100, -100, false, true);
    EXPECT_EQ(pass(), -1) << c.typed;
    EXPECT_EQ(path, "Models/keep");
    ASSERT_EQ(alerts.alerts().size(), 1u) << c.typed;
    EXPECT_EQ(alerts.alerts()[0].kind, kAlertMessage);
    EXPECT_EQ(alerts.alerts()[0].return_window, 999);
    EXPECT_EQ(stl_input, c.typed);
  }
}

TEST_F(opensave_fixture, FirstPopupItemMovesToTheBrennickFolder) {
  opensave_open(998, 0, 3, path, &s);
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(choose_level(0, [&] { return pass(); }), -1);
  EXPECT_EQ(wrk_path, "");
  input(-100, -100);
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(g_file[0], "Models");  // app_path's folder itself
}

TEST_F(opensave_fixture, CancelKeepsThePath) {
  opensave_open(998, 1, 3, path, &s);
  input(42, 28, true);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(path, "Models/model.MDL");
  EXPECT_EQ(mnw.cur_win, kCallerWin);

  opensave_open(998, 1, 3, path, &s);
  MACIBM_startwind(0);
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(mnw.cur_win, 0);
}

TEST_F(opensave_fixture, RecordCommentOfTheHoveredFile) {
  write_file(td / "Recs/a.RCD", "I\n1 version\nNAME,first\r\ncomm, the first record  \nCOMM,late\n");
  write_file(td / "Recs/b.RCD", "I\n2 version\nCOMM,wrong version\n");
  write_file(td / "Recs/c.RCD", "I\n1 version\nNAME,x\nCOMMENT,not it\nx,COMM,not first\n");
  write_file(td / "Recs/d.RCD", "I\n1 version\nCoMm\nnext line\n");
  ASSERT_EQ(mkfifo((td / "Recs/e.RCD").c_str(), 0600), 0);

  std::string comment;
  EXPECT_TRUE(read_rcd_comment("Recs/a.RCD", &comment));
  EXPECT_EQ(comment, "the first record  ");
  EXPECT_FALSE(read_rcd_comment("Recs/b.RCD", &comment));
  EXPECT_FALSE(read_rcd_comment("Recs/c.RCD", &comment));
  EXPECT_TRUE(read_rcd_comment("Recs/d.RCD", &comment));
  EXPECT_EQ(comment, "");
  EXPECT_FALSE(read_rcd_comment("Recs/e.RCD", &comment));  // a pipe is not waited on
  EXPECT_FALSE(read_rcd_comment("Recs/missing.RCD", &comment));

  // In the dialog the pointer picks the file whose comment is shown.
  wrk_path = "Recs/";
  opensave_open(998, 0, 8, "", &s);  // a b c d e
  ASSERT_EQ(s.centre, 2);
  input(100, row_y(0, s.centre));
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(opensave_rcd_path(), "Recs/a.RCD");
  EXPECT_EQ(opensave_comment(), "the first record  ");
  input(100, row_y(1, s.centre));
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(opensave_rcd_path(), "Recs/b.RCD");
  EXPECT_EQ(opensave_comment(), "");  // no comment: none shown
  input(100, row_y(4, s.centre));
  EXPECT_EQ(pass(), -1);
  EXPECT_EQ(opensave_rcd_path(), "Recs/e.RCD");
  // Only the Brennick folder in the popup: no staircase for records.
  input(170.5f, 440.0f, true);
  EXPECT_EQ(pass(), -1);
  ASSERT_EQ(menu[kPopupMenu].items.size(), 1u);
  EXPECT_EQ(menu[kPopupMenu].items[0].text, "Brennick folder");
}

}  // namespace
