// A file is replaced or removed only while it still holds what the
// comparison saw: one the user changed in between is asked about, as any
// changed file is, and never overwritten unasked.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/install_root.h"
#include "engine/utils.h"
#include "install_fixture.h"

namespace {

// The questions asked, by the label of their first button (mode 0 starts
// with OVERWRITE, mode 1 with KEEP), and the labels to press, one per
// question; the last one stands for any further question.
std::vector<std::string> g_first_buttons;
std::vector<std::string> g_answers;
size_t g_asked = 0;

int answering_button(float x, float y, float, const std::string& label) {
  if (x == 96 && y == 53) {
    g_first_buttons.push_back(label);
    g_asked = g_first_buttons.size();
  }
  if (g_answers.empty()) return 0;
  const size_t i = g_asked - 1 < g_answers.size() ? g_asked - 1 : g_answers.size() - 1;
  return label == g_answers[i] ? 1 : 0;
}
void no_frame() {}
const question_seam_struct kAnswering = {answering_button, no_frame};

class changed_since : public install_test {
 protected:
  void SetUp() override {
    install_test::SetUp();
    g_first_buttons.clear();
    g_answers.clear();
    g_asked = 0;
  }
  void TearDown() override {
    set_question_seam(nullptr);
    install_test::TearDown();
  }

  // Lists "Top/<rel>" with an older version `older` before `bytes`: a copy
  // of the older one on disk is replaced without a question.
  void add_with_older(const std::string& rel, const std::string& older, const std::string& bytes) {
    add(rel, bytes);
    file_version_struct old = release_files.back().back();
    old.sig_want = md5_of(older);
    std::vector<file_version_struct> versions = {old, release_files.back().back()};
    std::vector<std::vector<file_version_struct>> files;
    for (size_t i = 0; i + 1 < release_files.size(); ++i)
      files.emplace_back(release_files[i].begin(), release_files[i].end());
    release_files.clear();
    for (const auto& f : files) release_files.push_back(f);
    release_files.push_back(versions);
  }

  // INSTALL after the comparison, as the screen runs it: the folders, the
  // decisions (nothing asked: the disk holds no file the user changed),
  // then the files with the question answered through the seam, or with
  // nobody to ask.
  void install(bool ask) {
    compare();
    next.reset_all_streams();
    ASSERT_EQ(make_dirs().err, 0);
    ASSERT_EQ(choose_files(), 1);
    ASSERT_TRUE(g_first_buttons.empty());
    set_question_seam(ask ? &kAnswering : nullptr);
    EXPECT_GT(run(), 0);
  }
};

// The user edits a file while its archive is on the way (it was an older
// copy at the comparison, or not there at all): the answer decides, and
// with nobody to ask it stays, and the run is not complete.
TEST_F(changed_since, AFileEditedBeforeItsReplacementIsAskedAbout) {
  const struct {
    const char* what;
    bool there_before;    // an older copy at the comparison, else nothing
    const char* answer;   // nullptr: nobody can be asked
    bool replaced;
    bool complete;
  } rows[] = {
      {"kept", true, "KEEP THE OLD FILE", false, true},
      {"overwritten", true, "OVERWRITE THE OLD FILE", true, true},
      {"kept, new since the comparison", false, "KEEP THE OLD FILE", false, true},
      {"cancelled", true, "CANCEL THE WHOLE INSTALLATION!", false, false},
      {"nobody to ask", true, nullptr, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    g_first_buttons.clear();
    g_answers.clear();
    const size_t logged = log.text().size();
    stg.stream_count = 1;
    add("Res/first.txt", "first");
    add_with_older("Res/edited.txt", "release one", "release two");
    add("Res/last.txt", "last");
    if (r.there_before) write_file(dest + "Res/edited.txt", "release one");
    if (r.answer) g_answers = {r.answer};
    engine_env::on_fetch = [&](size_t) {
      if (engine_env::calls.back().path.find("edited.txt") != std::string::npos)
        write_file(dest + "Res/edited.txt", "the user's edit");
    };
    install(r.answer != nullptr);
    const std::string since = log.text().substr(logged);

    EXPECT_EQ(read_file(dest + "Res/edited.txt"), r.replaced ? "release two" : "the user's edit");
    EXPECT_EQ(g_first_buttons, std::vector<std::string>(r.answer ? 1 : 0, "OVERWRITE THE OLD FILE"));
    EXPECT_EQ(next.all_done, r.complete ? 1 : 0);
    EXPECT_EQ(stg.inst_error, r.complete ? 0 : 1);
    EXPECT_EQ(read_file(dest + "Res/first.txt"), "first");
    // A cancel does no more; otherwise every other file comes in.
    EXPECT_EQ(std::filesystem::exists(dest + "Res/last.txt"), !next.cancelled) << since;
    EXPECT_EQ(next.cancelled, std::string(r.answer ? r.answer : "") == "CANCEL THE WHOLE INSTALLATION!");
    if (r.answer) {
      EXPECT_NE(since.find("Changed since the comparison: " + dest + "Res/edited.txt\n"),
                std::string::npos)
          << since;
    } else {
      EXPECT_NE(since.find("KEPT " + dest + "Res/edited.txt: it changed since I compared it, and "
                           "nobody could be asked whether to replace it.\n"),
                std::string::npos)
          << since;
      ASSERT_EQ(next.kept_unasked.size(), 1u);
    }
    // A cancelled choice spends the comparison: the next INSTALL compares.
    EXPECT_EQ(installation_compared(), !next.cancelled);
    EXPECT_TRUE(alerts.alerts().empty());
  }
}

// A file the release removes is removed only while it holds what the
// comparison saw: edited since, it is asked about in the removal's words,
// and kept when the answer says so; so is one in the way of a folder.
TEST_F(changed_since, ARemovalOfAFileThatChangedSinceIsNotMade) {
  const struct {
    const char* what;
    const char* gone;     // the file the list removes
    const char* comes;    // a file of the release below it, or nullptr
    const char* answer;
    bool removed;
  } rows[] = {
      {"kept", "Res/old.txt", nullptr, "KEEP THE OLD FILE", false},
      {"deleted", "Res/old.txt", nullptr, "DELETE THE OLD FILE", true},
      {"kept in the way of a folder", "Res/x", "Res/x/new.txt", "KEEP THE OLD FILE", false},
      {"deleted to make room", "Res/x", "Res/x/new.txt", "DELETE THE OLD FILE", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    restart();
    g_first_buttons.clear();
    stg.stream_count = 1;
    if (r.comes) add(r.comes, "new");
    add_with_older(r.gone, "release one", "");
    release_files.back().back().sig_want = "GONE";
    write_file(dest + r.gone, "release one");
    g_answers = {r.answer};
    compare();
    next.reset_all_streams();
    ASSERT_EQ(make_dirs().err, 0);
    ASSERT_EQ(choose_files(), 1);
    ASSERT_TRUE(g_first_buttons.empty());
    write_file(dest + r.gone, "the user's edit");
    set_question_seam(&kAnswering);
    EXPECT_GT(run(), 0);

    EXPECT_EQ(g_first_buttons, std::vector<std::string>{"KEEP THE OLD FILE"});  // mode 1
    EXPECT_EQ(std::filesystem::exists(dest + r.gone) &&
                  !std::filesystem::is_directory(dest + r.gone),
              !r.removed);
    if (!r.removed) {
      EXPECT_EQ(read_file(dest + r.gone), "the user's edit");
    }
    // What needed the room cannot come while the user's file stays.
    const bool complete = r.removed || !r.comes;
    EXPECT_EQ(next.all_done, complete ? 1 : 0);
    if (r.comes && r.removed) {
      EXPECT_EQ(read_file(dest + r.comes), "new");
    }
    EXPECT_EQ(next.files_deleted, r.removed ? 1 : 0);
  }
}

// What was compared is told by its inode, size and times; a file whose
// times changed but whose bytes did not is still the one compared, and
// is replaced without a question.
TEST_F(changed_since, AFileWhoseTimesAloneChangedIsReplacedUnasked) {
  stg.stream_count = 1;
  add_with_older("Res/touched.txt", "release one", "release two");
  add_with_older("Res/rewritten.txt", "release one", "release two");
  write_file(dest + "Res/touched.txt", "release one");
  write_file(dest + "Res/rewritten.txt", "release one");
  engine_env::on_fetch = [&](size_t) {
    const std::string& path = engine_env::calls.back().path;
    if (path.find("touched.txt") != std::string::npos) {
      ASSERT_EQ(utimensat(AT_FDCWD, (dest + "Res/touched.txt").c_str(), nullptr, 0), 0);
    } else {
      write_file(dest + "Res/rewritten.txt", "release one");  // the same bytes again
    }
  };
  g_answers = {"KEEP THE OLD FILE"};
  install(true);
  EXPECT_TRUE(g_first_buttons.empty());
  EXPECT_EQ(next.all_done, 1);
  EXPECT_EQ(read_file(dest + "Res/touched.txt"), "release two");
  EXPECT_EQ(read_file(dest + "Res/rewritten.txt"), "release two");
}

}  // namespace
