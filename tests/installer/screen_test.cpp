// The installer screen frame by frame, without a window: what it shows in
// each state, its buttons (INSTALL, EXIT, DESTINATION, the servers), the
// installing phase's slices, and the licence and preferences windows driven
// through the modal frame seam.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "draw/font_metrics.h"
#include "draw/ogl_text.h"
#include "engine/install_root.h"
#include "engine/next.h"
#include "installer/progress.h"
#include "engine/utils.h"
#include "foundation/http.h"
#include "foundation/xtim.h"
#include "installer/dest.h"
#include "installer/fetch.h"
#include "installer/sub_wins.h"
#include "installer/modal_frame.h"
#include "installer/sub_wins.h"
#include "installer/screen.h"
#include "installer_fixture.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "foundation/TovlSocket.h"
#include "support/design_screen.h"
#include "support/fault_server.h"
#include "support/log_capture.h"
#include "support/md5_of.h"
#include "support/patience.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

// What the next frame of a modal window does.
enum class modal_act { agree, disagree, return_key };
modal_act g_act = modal_act::agree;
int g_modal_frames = 0;

void press(float x, float y) {
  mnw.mouse_x = x;
  mnw.mouse_y = y;
  mnw.click_down = 1;
}

// Ends one frame of a modal window and prepares the next one's input
// (positions relative to the licence window).
void scripted_frame() {
  ++g_modal_frames;
  mnw.click_down = 0;
  switch (g_act) {
    case modal_act::agree:
      press(430, 21);
      break;
    case modal_act::disagree:
      press(342, 21);
      break;
    case modal_act::return_key:
      MACIBM_handleclick(1);
      break;
  }
}

int fetch_running(int, const std::string&, const std::string&, const std::string&, long long) {
  return 0;
}

int g_grab_calls = 0;
int g_grab_result = 0;
int scripted_grab() {
  ++g_grab_calls;
  if (g_grab_result) next.all_done = 1;
  return g_grab_result;
}

double g_clock = 0;
double stepping_clock() { return g_clock += 0.004; }

int g_chooser_calls = 0;
std::string g_chosen;
int scripted_chooser(int, const std::string&, const std::string&, int, const std::string&,
                     char* out) {
  ++g_chooser_calls;
  if (g_chosen.empty()) return 0;
  std::snprintf(out, 2048, "%s", g_chosen.c_str());
  return 1;
}

class ScreenTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    saved_mnw_ = design_screen_reset();
    MACIBM_startwind(0);
    screen_reset();
    licence_forget();
    next = next_class{};
    xtim.prd_UI = 0.02f;
    fetch_forget();
    temp_path = tmp.path();
    prev_fetch_ = set_net_fetch(fetch_running);
    prev_frame_ = set_modal_frame(scripted_frame);
    prev_grab_ = set_install_grab(scripted_grab);
    prev_clock_ = set_slice_clock(stepping_clock);
    prev_chooser_ = set_folder_chooser(scripted_chooser);
    g_act = modal_act::agree;
    g_modal_frames = g_grab_calls = g_grab_result = g_chooser_calls = 0;
    g_chosen.clear();
    dest_dir_path = home.path() + "/Velkaro/";
  }
  void TearDown() override {
    set_net_fetch(prev_fetch_);
    set_modal_frame(prev_frame_);
    set_install_grab(prev_grab_);
    set_slice_clock(prev_clock_);
    set_folder_chooser(prev_chooser_);
    next = next_class{};
    design_screen_restore(saved_mnw_);
    for (auto& d : server_desc) d.clear();
    InstallerTest::TearDown();
  }
  // One frame, with a press at (x, y) when x is not negative.
  void frame(float x = -1, float y = -1) {
    mnw.click_down = 0;
    if (x >= 0) press(x, y);
    APP_update();
    mnw.click_down = 0;
  }
  // A list read and compared with dest_dir_path, as dirlist_read_step
  // leaves it (the files are the test's to add).
  void list_read() {
    stg.num_servers = 1;
    server_desc[0] = "Mirror";
    install_name = "Rel 9";
    stg.dir_status = 3;
    compare_installation();
  }

  temp_dir tmp;  // the run's private temporary folder

  static constexpr float kInstall[2] = {491, 89};
  static constexpr float kExit[2] = {985, 89};
  static constexpr float kDestField[2] = {300, 89};

 private:
  mnw_struct saved_mnw_;
  net_fetch_fn prev_fetch_;
  modal_frame_fn prev_frame_;
  grab_fn prev_grab_;
  slice_clock_fn prev_clock_;
  folder_chooser_fn prev_chooser_;
};

}  // namespace

TEST_F(ScreenTest, BeforeTheServerListArrives) {
  frame();
  EXPECT_EQ(screen_last.release_title, "");
  EXPECT_EQ(screen_last.info, "Looking for servers... you need internet for this...");
  EXPECT_EQ(screen_last.status.line[0],
            "I am figuring out what the latest version of Velkaro is right now...");
  EXPECT_TRUE(screen_last.install_shown);
  EXPECT_FALSE(screen_last.install_live);
  EXPECT_EQ(screen_last.size_text, "0.0 Meg");
  EXPECT_EQ(screen_last.server_buttons, 0);
  // A press on the dead INSTALL does nothing.
  frame(kInstall[0], kInstall[1]);
  EXPECT_EQ(g_modal_frames, 0);
  EXPECT_EQ(stg.inst_phase, 0);
}

TEST_F(ScreenTest, InfoLineTakesTheFirstThatApplies) {
  int color = 0;
  stg.num_servers = 0;
  EXPECT_EQ(info_line(&color), "I could not find any servers to get Velkaro from!");
  EXPECT_EQ(color, 1);
  stg.num_servers = 2;
  stg.inst_phase = 1;
  next.all_done = 1;
  EXPECT_EQ(info_line(&color), "INSTALLATION COMPLETE!");
  EXPECT_EQ(color, 13);
  next.all_done = 0;
  EXPECT_EQ(info_line(&color), "OK I am installing this now...");
  EXPECT_EQ(color, 45);
  stg.inst_phase = 0;
  stg.found_install = 0;
  EXPECT_EQ(info_line(&color).rfind("To make the download a LOT faster", 0), 0u);
  stg.found_install = 1;
  EXPECT_EQ(info_line(&color),
            "You have selected an earlier version of Velkaro in the DESTINATION field below, so "
            "I will update that installation  by just grabbing new updated files!");
}

TEST_F(ScreenTest, ListReadMakesInstallLiveAndNamesTheRelease) {
  list_read();
  stg.disk_kb_req = 2540000;
  stg.down_kb_req = 1536;
  frame();
  EXPECT_TRUE(screen_last.install_live);
  EXPECT_EQ(screen_last.release_title, "NET: Rel 9");
  EXPECT_EQ(screen_last.size_text, "1.5 Meg");
  EXPECT_EQ(screen_last.status.line[0], "You are about to install 2.5 Gig of files to get Rel 9.");
  EXPECT_EQ(screen_last.server_buttons, 1);
  // Live also when nothing needs installing.
  stg.disk_kb_req = 0;
  frame();
  EXPECT_TRUE(screen_last.install_live);
  EXPECT_EQ(screen_last.status.line[0], "Your copy of Velkaro is already the latest version.");
}

TEST_F(ScreenTest, InstallAgreedRunsToCompletion) {
  list_read();
  stg.disk_kb_req = 100;
  frame();  // an idle frame takes the totals
  frame(kInstall[0], kInstall[1]);
  EXPECT_EQ(stg.inst_phase, 1);
  EXPECT_GE(g_modal_frames, 1);
  EXPECT_TRUE(fs::is_directory(dest_dir_path)) << dest_dir_path;  // folders made first
  EXPECT_EQ(mnw.cur_win, 0);

  // Installing: the slices run the engine, the bar fills, the destination
  // and INSTALL are gone, the globe turns.
  next.kb_done_disk = 100;
  xtim.on_timer[6] = 1;
  frame();
  EXPECT_GT(g_grab_calls, 0);
  EXPECT_FALSE(screen_last.install_shown);
  EXPECT_FALSE(screen_last.destination_shown);
  EXPECT_TRUE(screen_last.fill_shown);
  EXPECT_NEAR(progress.totl_inst_rat, 0.1f, 1e-5);
  EXPECT_EQ(screen_last.globe, 22);  // on from the idle frame
  EXPECT_EQ(screen_last.info, "OK I am installing this now...");
  EXPECT_NE(screen_last.status.line[1].find(
                "% done with the internet install, having installed 0.1 Meg of 0.1 Meg for the "
                "internet install."),
            std::string::npos)
      << screen_last.status.line[1];
  xtim.on_timer[6] = 0;

  // The frame in which the engine reports the end shows no fill.
  g_grab_result = 1;
  frame();
  EXPECT_EQ(stg.inst_phase, 2);
  EXPECT_FALSE(screen_last.fill_shown);
  frame();
  EXPECT_EQ(screen_last.status.line[0], "INSTALLATION COMPLETE!");
  EXPECT_EQ(screen_last.info, "INSTALLATION COMPLETE!");
  EXPECT_EQ(screen_last.globe, 21);
  EXPECT_TRUE(screen_last.destination_shown);

  // Agreed once: a later INSTALL shows no licence.
  const int frames = g_modal_frames;
  EXPECT_EQ(handle_EULA(), 1);
  EXPECT_EQ(g_modal_frames, frames);
}

int g_question_buttons = 0;
int question_button(float, float, float, const std::string&) {
  ++g_question_buttons;
  return 1;
}
void question_frame() {}
const question_seam_struct kQuestionSeam = {question_button, question_frame};

// Nothing changes before the terms are accepted: declined or closed, no
// folder is made, no question about a changed file is asked, nothing is
// fetched; accepted, the folders are made and the question comes.
TEST_F(ScreenTest, NothingChangesBeforeTheTermsAreAccepted) {
  list_read();
  // A file of the list changed on disk: deciding it means asking.
  file_version_struct v;
  v.sig_want = "0123456789abcdef0123456789abcdef";
  v.sig_have = "fedcba9876543210fedcba9876543210";
  v.path = "Top/Resources/changed.txt";
  release_files = {{v}};
  g_question_buttons = 0;
  set_question_seam(&kQuestionSeam);
  for (modal_act act : {modal_act::disagree, modal_act::return_key}) {
    g_act = act;
    const int before = g_modal_frames;
    frame(kInstall[0], kInstall[1]);
    EXPECT_EQ(stg.inst_phase, 0);
    EXPECT_GT(g_modal_frames, before);  // asked again every time
    EXPECT_EQ(mnw.cur_win, 0);
    EXPECT_FALSE(fs::exists(dest_dir_path));
    EXPECT_EQ(g_question_buttons, 0);
  }
  frame();
  EXPECT_EQ(g_grab_calls, 0);

  g_act = modal_act::agree;
  frame(kInstall[0], kInstall[1]);
  set_question_seam(nullptr);
  EXPECT_TRUE(fs::is_directory(dest_dir_path + "Resources"));
  EXPECT_GT(g_question_buttons, 0);
}

// A folder of the destination that cannot be made (a file stands where
// it goes): one alert naming it and why, nothing decided or fetched, and
// the screen says the installation did not start, until another
// destination is chosen.
TEST_F(ScreenTest, AFolderThatCannotBeMadeStopsTheInstallationBeforeItStarts) {
  list_read();
  stg.disk_kb_req = 100;
  file_version_struct v;  // changed on disk: deciding it would ask
  v.sig_want = "0123456789abcdef0123456789abcdef";
  v.sig_have = "fedcba9876543210fedcba9876543210";
  v.path = "Top/Resources/changed.txt";
  release_files = {{v}};
  write_file(home / "f", "an ordinary file");
  dest_dir_path = home / "f/Velkaro/";
  compare_installation();
  g_question_buttons = 0;
  set_question_seam(&kQuestionSeam);
  frame(kInstall[0], kInstall[1]);
  frame();
  frame();
  set_question_seam(nullptr);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].lines[1], "Error: Not a directory");
  EXPECT_EQ(alerts.alerts()[0].lines[3], "Install Path:" + home / "f/Velkaro");
  EXPECT_EQ(stg.inst_phase, 0);
  EXPECT_EQ(g_question_buttons, 0);
  EXPECT_EQ(g_grab_calls, 0);
  EXPECT_EQ(read_file(home / "f"), "an ordinary file");
  EXPECT_TRUE(screen_last.install_live);
  EXPECT_EQ(screen_last.status.line[0], "The installation did not start: the folder " +
                                            home / "f/Velkaro" +
                                            " could not be made (Not a directory).");
  EXPECT_EQ(screen_last.status.line[1].rfind("Nothing was downloaded. Choose another destination", 0),
            0u);
  EXPECT_EQ(screen_last.status.color[0], 68);

  // Another destination: what was said of the old one is gone.
  release_files.clear();
  write_file(tmp / "directory.txt", "I\n840\nINSTALLER\n");
  g_chosen = home / "Other/";
  frame(40, 89);  // the DESTINATION button
  EXPECT_EQ(screen_last.status.line[0], "Your copy of Velkaro is already the latest version.");
  EXPECT_EQ(alerts.alerts().size(), 1u);
}

// An INSTALL that failed where it opened the folder (a plain file stood
// at the destination's name) leaves no comparison behind: when a folder
// holding a file the user changed comes there, the next INSTALL compares
// the list with it again and asks about that file before anything is
// written.
TEST_F(ScreenTest, AnInstallAfterAFailedOneComparesAgainAndAsks) {
  stg.num_servers = 1;
  server_desc[0] = "Mirror";
  install_name = "Rel 9";
  const std::string folder = home / "Velkaro";
  write_file(folder, "a plain file");
  write_file(tmp / "directory.txt", "I\n840\nINSTALLER\nFILE 0 0 0 1 2 " + md5_of("the release's") +
                                        " Top/Resources/mine.txt\n");
  stg.dir_status = 1;
  frame();
  ASSERT_EQ(stg.dir_status, 3);
  g_question_buttons = 0;
  set_question_seam(&kQuestionSeam);
  frame(kInstall[0], kInstall[1]);
  EXPECT_EQ(stg.inst_phase, 0);
  EXPECT_EQ(alerts.alerts().size(), 1u);

  fs::remove(folder);
  write_file(folder + "/Resources/mine.txt", "the user's own");
  frame(kInstall[0], kInstall[1]);
  set_question_seam(nullptr);
  EXPECT_GT(g_question_buttons, 0);
  EXPECT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(read_file(folder + "/Resources/mine.txt"), "the user's own");
}

// The questions about changed files, each answered with the label in
// g_answer and counted.
int g_questions = 0;
std::string g_answer;
int answering_button(float x, float y, float, const std::string& label) {
  if (x == 96 && y == 53) ++g_questions;  // the first button of a question
  return label == g_answer ? 1 : 0;
}
const question_seam_struct kAnswering = {answering_button, question_frame};

// CANCEL at the question spends the comparison: a file the user edits
// afterwards (an untouched older copy when it was compared, so replaced
// unasked then) is asked about at the next INSTALL, as is the first one.
TEST_F(ScreenTest, AnInstallAfterACancelledOneComparesAgainAndAsks) {
  stg.num_servers = 1;
  server_desc[0] = "Mirror";
  install_name = "Rel 9";
  const std::string folder = home / "Velkaro";
  write_file(folder + "/Resources/readme.txt", "release one");
  write_file(folder + "/Resources/changed.txt", "the user's own");
  write_file(tmp / "directory.txt",
             "I\n840\nINSTALLER\n"
             "FILE 0 0 0 1 2 " + md5_of("release one") + " Top/Resources/readme.txt\n"
             "FILE 0 0 0 1 2 " + md5_of("release two") + " Top/Resources/readme.txt\n"
             "FILE 0 0 0 1 2 " + md5_of("the release's") + " Top/Resources/changed.txt\n");
  stg.dir_status = 1;
  frame();
  ASSERT_EQ(stg.dir_status, 3);
  set_question_seam(&kAnswering);
  g_questions = 0;
  g_answer = "CANCEL THE WHOLE INSTALLATION!";
  frame(kInstall[0], kInstall[1]);
  EXPECT_EQ(g_questions, 1);
  EXPECT_EQ(stg.inst_phase, 0);

  write_file(folder + "/Resources/readme.txt", "the user's edit");
  g_questions = 0;
  g_answer = "KEEP THE OLD FILE";
  frame(kInstall[0], kInstall[1]);
  set_question_seam(nullptr);
  EXPECT_EQ(g_questions, 2);
  EXPECT_EQ(stg.inst_phase, 1);
  EXPECT_EQ(release_files[0].back().to_download, 0);  // kept
  EXPECT_EQ(read_file(folder + "/Resources/readme.txt"), "the user's edit");
}

int failing_grab() {
  stg.inst_error = 1;
  return 1;
}

// After a new destination is chosen, and in a second installation in the
// run, an earlier installation's completion is not shown: not while it
// runs, nor after it failed.
TEST_F(ScreenTest, SecondInstallationStartsNotComplete) {
  list_read();
  next.all_done = 1;  // the first one completed
  stg.inst_phase = 2;
  frame();
  EXPECT_EQ(screen_last.info, "INSTALLATION COMPLETE!");
  write_file(tmp / "directory.txt", "I\n840\nINSTALLER\n");
  g_chosen = home / "Second/";
  frame(40, 89);  // the DESTINATION button
  ASSERT_EQ(stg.inst_phase, 0);
  ASSERT_EQ(stg.dir_status, 3);
  // The completion was of the other folder: from this very frame the
  // screen tells of the new one.
  EXPECT_EQ(next.all_done, 0);
  EXPECT_EQ(screen_last.info.rfind("To make the download a LOT faster", 0), 0u)
      << screen_last.info;
  EXPECT_EQ(screen_last.status.line[0], "Your copy of Velkaro is already the latest version.");
  frame(kInstall[0], kInstall[1]);
  ASSERT_EQ(stg.inst_phase, 1);
  frame();
  EXPECT_EQ(screen_last.info, "OK I am installing this now...");
  set_install_grab(failing_grab);
  frame();
  frame();
  EXPECT_EQ(stg.inst_phase, 2);
  EXPECT_NE(screen_last.info, "INSTALLATION COMPLETE!");
  EXPECT_EQ(screen_last.status.line[0],
            "The installation was not completed because an error occurred.");
}

// What keeps the list away is said on the screen, never "already the
// latest version".
TEST_F(ScreenTest, ScreenSaysWhatKeepsTheListAway) {
  stg.num_servers = 1;
  server_desc[0] = "Mirror";
  write_file(tmp / "directory.txt", "I\n840\nINSTALLER\nFILE 0 0 0 1 1 s Top//x\n");
  stg.dir_status = 1;
  frame();
  EXPECT_EQ(stg.dir_status, 0);
  EXPECT_FALSE(screen_last.install_live);
  EXPECT_EQ(screen_last.status.line[0],
            "The list of Velkaro files I got from the server could not be used.");
  EXPECT_EQ(alerts.alerts().size(), 1u);

  fetch_forget();
  alerts.clear();
  temp_path.clear();
  stg.num_servers = -1;
  frame();
  frame();
  EXPECT_EQ(screen_last.info.rfind("I could not make a private temporary folder in ", 0), 0u)
      << screen_last.info;
  EXPECT_EQ(screen_last.info_color, 1);
  EXPECT_EQ(alerts.alerts().size(), 1u);
}

TEST_F(ScreenTest, ErrorAndFailureLines) {
  list_read();
  stg.inst_phase = 2;
  stg.inst_error = 1;
  frame();
  EXPECT_EQ(screen_last.status.line[0],
            "The installation was not completed because an error occurred.");
  EXPECT_EQ(screen_last.status.color[0], 68);
  // A failed fetch shows over the installing lines, naming the file that
  // failed, not the one fetched last; once the run has ended, the phase's
  // own lines tell how it ended.
  stg.down_failed = 1;
  next.failed_file = "/m/Rel 9/Brennick/a.txt.zip";
  crnt_file_path = "/m/Rel 9/Brennick/b.txt.zip";
  for (int phase : {1, 2, 0}) {
    SCOPED_TRACE(phase);
    stg.inst_phase = phase;
    frame();
    if (phase == 1) {
      EXPECT_EQ(screen_last.status.line[0], "I can NOT download the file '/m/Rel 9/Brennick/a.txt.zip'!");
    } else {
      for (const std::string& line : screen_last.status.line)
        EXPECT_EQ(line.find("I can NOT download"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(screen_last.status.line[0], "Your copy of Velkaro is already the latest version.");
  crnt_file_path.clear();
}

// What the engine's fetches answer in the window tests: gone.txt is on no
// mirror; slow.bin comes, slowly.
double g_engine_now = 0;
double engine_clock() { return g_engine_now; }
int first_server() { return 0; }
int g_slow_steps = 0;
int window_mirror(int, const std::string&, const std::string& path, const std::string& dest,
                  long long) {
  if (path.find("gone.txt") != std::string::npos) return kNextFetchNotGiven;
  if (g_slow_steps-- > 0) return kNextFetchRunning;
  return build_zip(dest, {zip_file_entry("slow.bin", "slow but fine")}) ? kNextFetchDone
                                                                         : kNextFetchFailed;
}

// A file that no server gives, beside a healthy slow one: while it is
// tried again the failure lines name it, not the file the other stream
// fetches; once it is given up the panel shows how the installation ended,
// no longer that another server is tried, and one alert names the file.
TEST_F(ScreenTest, AFileNoServerGivesEndsTheInstallationAndTheScreenSaysSo) {
  list_read();
  server_name[0] = "mirror.example";
  server_path[0] = "/m/Rel 9/";
  temp_path = tmp.path() + "/";
  stg.stream_count = 2;
  stg.disk_kb_req = 4;
  for (const char* name : {"gone.txt", "slow.bin"}) {
    file_version_struct v;
    v.path = std::string("Top/Resources/") + name;
    v.sig_want = md5_of(name == std::string("slow.bin") ? "slow but fine" : "nowhere");
    v.sig_have = "NONE";
    v.zip_kb = 1;
    v.disk_kb = 2;
    release_files.push_back({v});
  }
  g_engine_now = 100;
  g_slow_steps = 30;
  seam_guard<grab_fn> grab(set_install_grab, nullptr);  // the engine's own
  seam_guard<next_fetch_fn> fetch(set_next_fetch, window_mirror);
  seam_guard<next_clock_fn> clock(set_next_clock, engine_clock);
  seam_guard<next_rand_fn> draw(set_next_rand, first_server);

  frame();
  frame(kInstall[0], kInstall[1]);
  ASSERT_EQ(stg.inst_phase, 1);
  EXPECT_EQ(crnt_file_path, "/m/Rel 9/Top/Resources/slow.bin.zip");
  EXPECT_EQ(screen_last.status.line[0],
            "I can NOT download the file '/m/Rel 9/Top/Resources/gone.txt.zip'!");

  for (int frames = 0; stg.inst_phase == 1 && frames < 2000; ++frames) {
    g_engine_now += 0.25;
    frame();
  }
  ASSERT_EQ(stg.inst_phase, 2);
  EXPECT_GE(g_engine_now, 100 + kGiveUpSeconds);
  EXPECT_EQ(read_file(dest_dir_path + "Resources/slow.bin"), "slow but fine");
  for (int i = 0; i < 3; ++i) {
    frame();
    EXPECT_EQ(screen_last.status.line[0],
              "The installation was not completed because an error occurred.");
    EXPECT_EQ(screen_last.status.line[2],
              "Please try a different server, hard drive, or directory, or contact Customer "
              "Support for help with this problem.");
    EXPECT_NE(screen_last.info, "INSTALLATION COMPLETE!");
  }
  ASSERT_EQ(alerts.alerts().size(), 1u);
  const alert_record& a = alerts.alerts()[0];
  EXPECT_EQ(a.kind, kAlertMessage);
  EXPECT_EQ(a.lines[0], "No server could give me the file '" + dest_dir_path + "Resources/gone.txt'.");
  EXPECT_EQ(a.lines[3], "Please try again later.");
  for (const std::string& line : a.lines) EXPECT_LE(alert_rows(line), kAlertRowsPerLine) << line;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Every glyph of the status lines of the last frame lies inside the
// status panel (x 135 to 1015, y 32 to 72); the lines' first rows, top
// down.
std::vector<float> status_rows_inside_panel() {
  std::vector<float> firsts;
  for (const status_row& r : screen_last.status_drawn) {
    firsts.push_back(r.y);
    for (const glyph_at& g : string_layout(144, r.y, r.text, r.wrap, 100)) {
      EXPECT_GE(g.x, 135) << r.text;
      EXPECT_LE(g.x + static_cast<float>(glyph_advance(g.code)), 1015) << r.text;
      EXPECT_GE(g.y, 32) << r.text;
      EXPECT_LE(g.y + kGlyphCellH, 72) << r.text;
    }
  }
  return firsts;
}

// The status lines stay inside their panel: lines that fit take one row
// each and are drawn as they are; a long line wraps onto the next rows
// and the next line moves down; a line too long for the rows left keeps
// its start and end around "...", and the lines after it keep theirs.
TEST_F(ScreenTest, StatusLinesStayInsideTheirPanel) {
  list_read();
  stg.disk_kb_req = 0;
  frame();
  EXPECT_EQ(status_rows_inside_panel(), (std::vector<float>{58, 48, 38}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(screen_last.status_drawn[i].text, screen_last.status.line[i]);
    EXPECT_EQ(screen_last.status_drawn[i].wrap, 9999);
  }

  // An INSTALL that did not start, for a folder of an ordinary length:
  // the reason takes two rows, whole.
  const std::string folder = "/home/someone/Programs/Velkaro Suite 8.50 Final Release/Output/" +
                             std::string(60, 'n');
  progress.not_started = "the folder " + folder + " could not be made (Not a directory)";
  frame();
  EXPECT_EQ(status_rows_inside_panel(), (std::vector<float>{58, 38}));
  EXPECT_EQ(screen_last.status_drawn[0].text,
            "The installation did not start: the folder " + folder +
                " could not be made (Not a directory).");
  EXPECT_EQ(screen_last.status_drawn[0].color, 68);
  EXPECT_EQ(screen_last.status_drawn[1].text.rfind("Nothing was downloaded.", 0), 0u);

  // A folder as long as a path may be: its middle gives way.
  const std::string deep = "/home/someone/" + std::string(480, 'd') + "/Velkaro";
  progress.not_started = "the folder " + deep + " could not be made (Not a directory)";
  frame();
  EXPECT_EQ(status_rows_inside_panel(), (std::vector<float>{58, 38}));
  const std::string& shown = screen_last.status_drawn[0].text;
  EXPECT_EQ(shown.rfind("The installation did not start: the folder /home/someone/ddd", 0), 0u)
      << shown;
  EXPECT_NE(shown.find("d...d"), std::string::npos) << shown;
  EXPECT_TRUE(ends_with(shown, "dd/Velkaro could not be made (Not a directory).")) << shown;
  progress.not_started.clear();

  // A failed fetch of a file with a long path: one row for it, the two
  // lines after it as they are.
  stg.inst_phase = 1;
  stg.down_failed = 1;
  next.failed_file = "/mirror/Rel 9/" + std::string(300, 'p') + "/a.txt";
  frame();
  stg.down_failed = 0;
  EXPECT_EQ(status_rows_inside_panel(), (std::vector<float>{58, 48, 38}));
  EXPECT_EQ(screen_last.status_drawn[0].text.rfind("I can NOT download the file '/mirror/", 0), 0u);
  EXPECT_TRUE(ends_with(screen_last.status_drawn[0].text, "pp/a.txt'!"));
  EXPECT_EQ(screen_last.status_drawn[2].text,
            failure_lines(next.failed_file, next_failed_retry()).line[2]);
}

TEST_F(ScreenTest, ExitEndsTheLoopInAnyPhase) {
  for (int phase : {0, 1}) {
    stg.inst_phase = phase;
    app_done = 0;
    frame(kExit[0], kExit[1]);
    EXPECT_EQ(app_done, 1);
    EXPECT_EQ(stg.inst_phase, 2);
  }
}

TEST_F(ScreenTest, DestinationOnlyWhileNothingInstalls) {
  list_read();
  stg.inst_phase = 1;
  frame(kDestField[0], kDestField[1]);
  EXPECT_EQ(g_chooser_calls, 0);

  // Finished: the field opens the chooser; a cancel changes nothing.
  stg.inst_phase = 2;
  stg.inst_error = 1;
  frame(kDestField[0], kDestField[1]);
  EXPECT_EQ(g_chooser_calls, 1);
  EXPECT_EQ(stg.inst_phase, 2);

  // A chosen folder: back to idle, and the list in hand is compared with it.
  temp_dir tmp;
  write_file(tmp / "directory.txt", "I\n840\nINSTALLER\n");
  temp_path = tmp.path() + "/";
  g_chosen = home.path() + "/Other/";  // the doubled separator is dropped
  fs::create_directory(home.path() + "/Other");
  log_capture log;
  frame(40, 89);  // the DESTINATION button
  EXPECT_EQ(g_chooser_calls, 2);
  EXPECT_EQ(stg.inst_phase, 0);
  EXPECT_EQ(stg.inst_error, 0);
  EXPECT_EQ(stg.dir_status, 3);
  EXPECT_NE(log.text().find("Directory list compared with " + home / "Other/Velkaro/"),
            std::string::npos)
      << log.text();
}

TEST_F(ScreenTest, ServerButtonsWorkInEveryPhase) {
  stg.num_servers = 10;
  for (int i = 0; i < 10; ++i) server_desc[i] = "Mirror " + std::to_string(i);
  stg.inst_phase = 1;
  frame(142, 578 - 20 * 3);
  EXPECT_EQ(screen_last.server_buttons, 10);
  EXPECT_EQ(stg.server_index, 3);
  frame(142, 398);
  EXPECT_EQ(stg.server_index, 9);
}

// ---- Failed fetches through the download client -------------------------

double g_net_now = 0;
double held_net_clock() { return g_net_now; }

// After a failed fetch of either list the screen names the host asked, the
// proxy and the cause, and says it keeps trying: here against the fault
// server (it answers 404 for what it does not have), a port where nothing
// listens and a name that does not exist.
TEST_F(ScreenTest, FailedListFetchesSayWhy) {
  set_net_fetch(nullptr);
  const net_clock_fn saved_clock = set_net_clock(held_net_clock);
  const std::string saved_host = serverlist_host;
  temp_dir site;
  fault_server srv(site.path());
  ASSERT_NE(srv.port(), 0);
  TovlSocket closed_port(0, false);  // bound, not listening: refuses
  ConnectionData cd{};
  closed_port.GetAddresses(&cd);
  const std::string port = std::to_string(srv.port());
  const std::string kKeepTrying = "). I keep trying... you need internet for this.";

  const struct {
    const char* name;
    const char* proxy;  // "" none, "refusing" the closed port, else through the fault server
    const char* list_host;
    bool silent;        // the server sends nothing: the idle time-out ends the fetch
    std::string info;
  } rows[] = {
      {"proxy refused", "refusing", "www.lists.example", false,
       "I could not get the list of servers (www.lists.example through the proxy 127.0.0.1:" +
           std::to_string(cd.local_port) + ": connection refused" + kKeepTrying},
      {"unknown host", "", "no-such-host.invalid", false,
       "I could not get the list of servers (no-such-host.invalid: no such host" + kKeepTrying},
      {"404", "fault", "www.lists.example", false,
       "I could not get the list of servers (www.lists.example through the proxy 127.0.0.1:" +
           port + ": HTTP status 404 Not Found" + kKeepTrying},
      {"timed out", "fault", "www.lists.example", true,
       "I could not get the list of servers (www.lists.example through the proxy 127.0.0.1:" +
           port + ": timed out" + kKeepTrying},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fetch_forget();
    screen_reset();
    stg.num_servers = -1;
    serverlist_host = r.list_host;
    const std::string proxy = r.proxy;
    http.proxy_host = proxy.empty() ? "" : "127.0.0.1";
    http.proxy_port_int = proxy == "refusing" ? cd.local_port : srv.port();
    srv.script(r.silent ? R"({"/serverlist.txt": {"stall_before": true}})" : "{}");
    int color = 0;
    EXPECT_EQ(info_line(&color), "Looking for servers... you need internet for this...");
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (screen_last.info_color != 1 && std::chrono::steady_clock::now() < end) {
      if (r.silent && srv.requests().size() > 0) g_net_now += kNetIdleSeconds + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      frame();
    }
    EXPECT_EQ(screen_last.info, r.info);
    EXPECT_EQ(screen_last.info_color, 1);
    http.end_transfer(0);
  }

  // The directory list from a mirror that does not have it.
  fetch_forget();
  stg.num_servers = 1;
  server_name[0] = "mirror.example";
  server_path[0] = "/updates/Rel1/";
  server_desc[0] = "Mirror";
  http.proxy_host = "127.0.0.1";
  http.proxy_port_int = srv.port();
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (current_fetch_trouble() != kListFetchFailed && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frame();
  }
  frame();
  EXPECT_EQ(screen_last.status.line[0],
            "I could not get the list of Velkaro files (mirror.example through the proxy "
            "127.0.0.1:" + port + ": HTTP status 404 Not Found).");
  EXPECT_EQ(screen_last.status.line[1],
            "I keep trying the servers, and will show what to install once I have the list...");
  EXPECT_FALSE(screen_last.install_live);
  http.end_transfer(1);
  server_name[0] = server_path[0] = "";
  serverlist_host = saved_host;
  set_net_clock(saved_clock);
  fetch_forget();
}

TEST(GlobeFrames, TurnOnlyWhileInstalling) {
  EXPECT_EQ(next_globe_frame(21, 1, 1), 22);
  EXPECT_EQ(next_globe_frame(23, 1, 1), 8);
  EXPECT_EQ(next_globe_frame(12, 1, 0), 12);
  EXPECT_EQ(next_globe_frame(12, 2, 1), 21);
  EXPECT_EQ(next_globe_frame(12, 0, 0), 21);
}

TEST(DestinationField, LongPathsShowTheirEnd) {
  EXPECT_EQ(dest_field_text("/home/a/Velkaro/", 286), "/home/a/Velkaro/");
  const std::string longer = "/home/" + std::string(120, 'x') + "/Velkaro/";
  const std::string shown = dest_field_text(longer, 286);
  EXPECT_EQ(shown.substr(0, 3), "...");
  EXPECT_LE(text_width(shown, 100), 286);
  EXPECT_EQ(longer.substr(longer.size() - (shown.size() - 3)), shown.substr(3));
}

// ---- Preferences window --------------------------------------------------

class PrefsWindowTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    MACIBM_startwind(2);
  }
  void prefs_frame(float x = -1, float y = -1) {
    mnw.click_down = 0;
    if (x >= 0) {
      press(x, y);
      mnw.text_focus = -1;  // as the frame loop does for a press
    }
    prefs_window_frame();
    mnw.click_down = 0;
  }
};

TEST_F(PrefsWindowTest, StreamCountFollowsTheBox) {
  stg.stream_count = 3;
  prefs_frame();
  EXPECT_EQ(stg.stream_count, 3);
  prefs_frame(30, 150);  // unticked
  EXPECT_EQ(stg.stream_count, 0);
  prefs_frame(30, 150);  // ticked: the field clamps to 1
  EXPECT_EQ(stg.stream_count, 1);
}

TEST_F(PrefsWindowTest, PortNumberFollowsTheText) {
  mnw.text_focus = 1;
  stl_input = "8080";
  prefs_frame();
  EXPECT_EQ(http.proxy_port, "8080");
  EXPECT_EQ(http.proxy_port_int, 8080);
  // A text that names no port the proxy can have means no proxy.
  for (const char* text : {"80a", "0", "65536", "-8080"}) {
    http.proxy_port_int = 8080;
    stl_input = text;
    prefs_frame();
    EXPECT_EQ(http.proxy_port_int, 0) << text;
  }
  stl_input = "65535";
  prefs_frame();
  EXPECT_EQ(http.proxy_port_int, 65535);
  stl_input = "3128";
  prefs_frame();
  // A press on the field empties it and keeps the last number.
  prefs_frame(90, 22);
  EXPECT_EQ(http.proxy_port, "");
  EXPECT_EQ(http.proxy_port_int, 3128);
  // The host field edits the host.
  mnw.text_focus = 0;
  stl_input = "proxy.lan";
  prefs_frame();
  EXPECT_EQ(http.proxy_host, "proxy.lan");
}

TEST_F(PrefsWindowTest, OperatingSystemItemAndCheckBoxes) {
  EXPECT_EQ(prefs_os_item(3), 2);
  EXPECT_EQ(prefs_os_item(5), 4);
  EXPECT_EQ(prefs_os_item(0), 2);
  EXPECT_EQ(prefs_os_item(9), 2);
  stg.download_os = 9;  // a hand-edited file: shown as the default, kept
  prefs_frame();
  EXPECT_EQ(stg.download_os, 9);
  stg.rename_folder = 1;
  prefs_frame(30, 230);
  EXPECT_EQ(stg.rename_folder, 0);
  prefs_frame(30, 110);
  EXPECT_EQ(stg.log_actions, 1);
}

TEST_F(PrefsWindowTest, ReturnClosesAndKeepsTheChanges) {
  g_act = modal_act::return_key;
  stg.use_max_cpu = 1;
  handle_prefs();
  EXPECT_EQ(mnw.cur_win, 0);
  EXPECT_EQ(g_modal_frames, 1);
  EXPECT_EQ(stg.use_max_cpu, 1);
}
