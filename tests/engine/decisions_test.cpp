// The decision for every file, the folder-wide answers, cancelling, and
// the modified-file question's texts and answers.
#include <algorithm>
#include <vector>

#include "engine_fixture.h"
#include "support/log_capture.h"
// After the test framework: the window record's header brings the X11
// macros along.
#include "shell/qz_mnw.h"

namespace {

const std::string kNew = "11111111111111111111111111111111";
const std::string kOld = "22222222222222222222222222222222";
const std::string kUser = "33333333333333333333333333333333";

// ---- The question, answered by a test -----------------------------------

struct button_seen {
  float x, y, w;
  std::string label;
};
std::vector<button_seen> g_buttons;  // buttons of the latest frame
std::string g_press;                 // label to press
int g_frames_before_press = 0;       // frames that pass without a press
int g_frames = 0;
bool g_alert_in_frame = false;       // a frame makes the main screen current
std::vector<std::string> g_answers;  // labels to press, one per question
std::vector<int> g_modes;            // mode of every question, from its first button

int seam_button(float x, float y, float w, const std::string& label) {
  g_buttons.push_back({x, y, w, label});
  return g_frames >= g_frames_before_press && label == g_press ? 1 : 0;
}
void seam_frame() {
  ++g_frames;
  g_buttons.clear();
  if (g_alert_in_frame) MACIBM_startwind(0);
}
const question_seam_struct kSeam = {seam_button, seam_frame};

class Question : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_buttons.clear();
    g_frames = 0;
    g_frames_before_press = 0;
    g_alert_in_frame = false;
    set_question_seam(&kSeam);
  }
  void TearDown() override {
    set_question_seam(nullptr);
    EngineTest::TearDown();
  }
};

TEST_F(Question, LabelsAndAnswersInBothModes) {
  struct row {
    int mode;
    std::vector<std::string> labels;  // in drawing order
    std::vector<int> answers;
  };
  const row rows[] = {
      {0,
       {"OVERWRITE THE OLD FILE", "KEEP THE OLD FILE", "OVERWRITE EVERY OLD FILE IN THIS DIRECTORY",
        "KEEP EVERY OLD FILE IN THIS DIRECTORY", "CANCEL THE WHOLE INSTALLATION!"},
       {1, 2, 4, 5, 3}},
      {1,
       {"KEEP THE OLD FILE", "DELETE THE OLD FILE", "KEEP EVERY OLD FILE IN THIS DIRECTORY",
        "DELETE EVERY OLD FILE IN THIS DIRECTORY", "CANCEL THE WHOLE INSTALLATION!"},
       {2, 1, 5, 4, 3}},
  };
  const float kPlace[5][3] = {{96, 53, 160}, {96, 28, 160}, {308, 53, 260}, {308, 28, 260},
                              {584, 28, 200}};
  for (const row& r : rows) {
    // No press: one frame shows all five buttons in order and place.
    g_press = "";
    g_frames = 0;
    g_alert_in_frame = true;
    EXPECT_EQ(select_alert("/x/a.txt", r.mode), 3);
    EXPECT_EQ(g_frames, 1);
    for (size_t b = 0; b < 5; ++b) {
      SCOPED_TRACE(r.labels[b]);
      g_buttons.clear();
      g_frames = 0;
      g_alert_in_frame = false;
      g_press = r.labels[b];
      g_frames_before_press = 2;  // the user takes two frames to decide
      EXPECT_EQ(select_alert("/x/a.txt", r.mode), r.answers[b]);
      EXPECT_EQ(g_frames, 2);
      EXPECT_EQ(mnw.cur_win, 0);  // back on the main screen
      ASSERT_EQ(g_buttons.size(), b + 1);
      EXPECT_EQ(g_buttons[b].label, r.labels[b]);
      EXPECT_EQ(g_buttons[b].x, kPlace[b][0]);
      EXPECT_EQ(g_buttons[b].y, kPlace[b][1]);
      EXPECT_EQ(g_buttons[b].w, kPlace[b][2]);
    }
  }
}

TEST_F(Question, WithoutWindowOrSeamTheInstallationIsCancelled) {
  set_question_seam(nullptr);
  EXPECT_EQ(select_alert("/x/a.txt", 0), 3);
}

// ---- Decisions ------------------------------------------------------------

int answering_button(float x, float y, float, const std::string& label);
// Answers come in the question's first frame; a frame that passes without
// one ends the question as an alert would, so a wrong question cannot hang.
void answering_frame() { MACIBM_startwind(0); }
const question_seam_struct kAnswering = {answering_button, answering_frame};
size_t g_next_answer = 0;
int answering_button(float x, float y, float, const std::string& label) {
  // The first button of a question tells its mode.
  if (x == 96 && y == 53) g_modes.push_back(label == "KEEP THE OLD FILE" ? 1 : 0);
  if (g_next_answer < g_answers.size() && label == g_answers[g_next_answer]) {
    ++g_next_answer;
    return 1;
  }
  return 0;
}

class Decisions : public Question {
 protected:
  void SetUp() override {
    Question::SetUp();
    set_question_seam(&kAnswering);
    g_answers.clear();
    g_modes.clear();
    g_next_answer = 0;
  }
  // Adds a file Top/<rel> with older versions `older`, current `want`,
  // local signature `have` and operating system `os`.
  void add(const std::string& rel, const std::string& want, const std::string& have, int os = 0,
           const std::vector<std::string>& older = {}) {
    std::vector<file_version_struct> versions;
    for (const std::string& o : older) {
      file_version_struct v;
      v.sig_want = o;
      v.path = "Top/" + rel;
      v.os_code = os;
      versions.push_back(v);
    }
    file_version_struct v;
    v.sig_want = want;
    v.sig_have = have;
    v.path = "Top/" + rel;
    v.os_code = os;
    versions.push_back(v);
    release_files.push_back(versions);
  }
  std::string marks() const {
    std::string s;
    for (const auto& f : release_files) {
      const file_version_struct& v = f.back();
      s += v.to_download ? (v.to_delete ? 'X' : 'D') : (v.to_delete ? 'R' : '-');
    }
    return s;
  }
};

TEST_F(Decisions, TableOfCases) {
  struct row {
    const char* what;
    std::string want, have;
    int os;
    std::vector<std::string> older;
    const char* answer;  // label pressed, "" when no question is expected
    char mark;           // D download, R delete, - nothing
    int mode;            // mode of the question asked
    bool copy;           // `have` is a copy of a listed version
  };
  const row rows[] = {
      {"absent", kNew, "NONE", 0, {}, "", 'D', 0, false},
      {"absent and gone", "GONE", "NONE", 0, {kOld}, "", '-', 0, false},
      {"up to date", kNew, kNew, 6, {}, "", '-', 0, true},
      {"older release", kNew, kOld, 0, {kOld}, "", 'D', 0, true},
      {"older release, gone", "GONE", kOld, 0, {kOld}, "", 'R', 0, true},
      {"changed, overwrite", kNew, kUser, 0, {kOld}, "OVERWRITE THE OLD FILE", 'D', 0, false},
      {"changed, keep", kNew, kUser, 0, {}, "KEEP THE OLD FILE", '-', 0, false},
      {"changed and gone, delete", "GONE", kUser, 0, {kOld}, "DELETE THE OLD FILE", 'R', 1, false},
      {"changed and gone, keep", "GONE", kUser, 0, {kOld}, "KEEP THE OLD FILE", '-', 1, false},
      {"other system, gone, changed copy", "GONE", kUser, 1, {kOld}, "", '-', 0, false},
      {"other system, absent", kNew, "NONE", 2, {}, "", '-', 0, false},
      {"unreadable", kNew, kSigUnreadable, 0, {kSigUnreadable}, "OVERWRITE THE OLD FILE", 'D', 0, false},
      {"changed, line break in the list", "x\r\nFORGED", kUser, 0, {}, "KEEP THE OLD FILE", '-', 0, false},
      // Nothing can stand behind a loop: no question, nothing to act on,
      // whatever signature a list gives its versions.
      {"behind a loop", kNew, kSigLoop, 0, {kSigLoop}, "", '-', 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    log_capture log;
    release_files.clear();
    add("d/f.txt", r.want, r.have, r.os, r.older);
    g_answers = {r.answer};
    g_modes.clear();
    g_next_answer = 0;
    EXPECT_EQ(holds_a_listed_version(release_files[0], r.have), r.copy);
    EXPECT_EQ(choose_files(), 1);
    EXPECT_EQ(marks(), std::string(1, r.mark));
    const bool asked = r.answer[0] != 0;
    EXPECT_EQ(g_next_answer, asked ? 1u : 0u);
    EXPECT_EQ(g_modes, asked ? std::vector<int>{r.mode} : std::vector<int>{});
    const std::string line = "File: " + dest.path() + "d/f.txt  sig_want=" + r.want +
                             "  sig_have=" + r.have + "\n";
    const std::string text = log.text();
    // One line per question, whatever the list holds.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), asked ? 1 : 0) << text;
    if (r.want.find('\n') == std::string::npos) {
      EXPECT_EQ(text, asked ? line : "");
    }
  }
}

TEST_F(Decisions, FolderWideAnswersSettleLaterFilesOfThatFolderOnly) {
  add("a/x.txt", kNew, kUser);          // asked: overwrite every file in a/
  add("a/y.txt", kNew, kUser);          // downloaded unasked
  add("a/z.txt", "GONE", kUser);        // deleted unasked
  add("a/sub/w.txt", kNew, kUser);      // another folder: asked, keep
  add("b/v.txt", "GONE", kUser);        // asked in mode 1: keep every file in b/
  add("b/u.txt", kNew, kUser);          // kept unasked, also in mode 0
  add("c/t.txt", kNew, kUser);          // asked: keep
  add("d/s.txt", kNew, kUser);          // a folder like c/: asked again
  g_answers = {"OVERWRITE EVERY OLD FILE IN THIS DIRECTORY", "KEEP THE OLD FILE",
               "KEEP EVERY OLD FILE IN THIS DIRECTORY", "KEEP THE OLD FILE",
               "OVERWRITE THE OLD FILE"};
  log_capture log;
  EXPECT_EQ(choose_files(), 1);
  EXPECT_EQ(g_next_answer, 5u);
  EXPECT_EQ(g_modes, (std::vector<int>{0, 0, 1, 0, 0}));
  EXPECT_EQ(marks(), "DDR----D");
  const std::string text = log.text();
  size_t questions = 0;
  for (size_t at = text.find("File: "); at != std::string::npos; at = text.find("File: ", at + 1))
    ++questions;
  EXPECT_EQ(questions, 5u);
}

TEST_F(Decisions, CancelStopsAtTheFileAsked) {
  for (int i = 0; i < 5; ++i) add("f" + std::to_string(i), kNew, kUser);
  // Marks of an earlier call must not survive a cancel.
  for (auto& f : release_files) f.back().to_delete = 1;
  g_answers = {"OVERWRITE THE OLD FILE", "KEEP THE OLD FILE", "CANCEL THE WHOLE INSTALLATION!"};
  EXPECT_EQ(choose_files(), 0);
  EXPECT_EQ(g_next_answer, 3u);
  EXPECT_EQ(marks(), "D----");
}

TEST_F(Decisions, AlertDuringTheQuestionCancels) {
  add("a.txt", kNew, kUser);
  add("b.txt", kNew, "NONE");
  set_question_seam(&kSeam);
  g_press = "";
  g_alert_in_frame = true;
  EXPECT_EQ(choose_files(), 0);
  EXPECT_EQ(marks(), "--");
}

TEST_F(Decisions, EmptyListIsDecided) { EXPECT_EQ(choose_files(), 1); }

}  // namespace
