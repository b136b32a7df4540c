// The decision for every listed file (download, delete or leave alone) and
// the modal question about a local file that the user changed.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/ui_seam.h"
#include "engine/utils.h"
#include "foundation/qz_string.h"
#include "installer/qz_types.h"
#include "shell/log.h"

namespace {

constexpr int kQuestionWindow = 997;

const question_seam_struct* g_seam = nullptr;

struct question_button {
  float x, y, width;
  const char* label[2];  // mode 0, mode 1
  int answer[2];
};

const question_button kButtons[] = {
    {96, 53, 160, {"OVERWRITE THE OLD FILE", "KEEP THE OLD FILE"}, {1, 2}},
    {96, 28, 160, {"KEEP THE OLD FILE", "DELETE THE OLD FILE"}, {2, 1}},
    {308, 53, 260,
     {"OVERWRITE EVERY OLD FILE IN THIS DIRECTORY", "KEEP EVERY OLD FILE IN THIS DIRECTORY"},
     {4, 5}},
    {308, 28, 260,
     {"KEEP EVERY OLD FILE IN THIS DIRECTORY", "DELETE EVERY OLD FILE IN THIS DIRECTORY"},
     {5, 4}},
    {584, 28, 200, {"CANCEL THE WHOLE INSTALLATION!", "CANCEL THE WHOLE INSTALLATION!"}, {3, 3}},
};

bool contains(const std::vector<std::string>& list, const std::string& folder) {
  return std::find(list.begin(), list.end(), folder) != list.end();
}

void add_once(std::vector<std::string>& list, const std::string& folder) {
  if (!contains(list, folder)) list.push_back(folder);
}

}  // namespace

void set_question_seam(const question_seam_struct* seam) { g_seam = seam; }

int answer_changed_file(const std::string& local, int mode, changed_folder_answers& answers,
                        const std::string& logged) {
  std::string folder;
  get_path_with_path(folder, local);
  if (contains(answers.act_on_all, folder)) return 1;
  if (contains(answers.keep_all, folder)) return 0;
  xer << logged;
  switch (select_alert(local, mode)) {
    case 1:
      return 1;
    case 4:
      add_once(answers.act_on_all, folder);
      return 1;
    case 5:
      add_once(answers.keep_all, folder);
      return 0;
    case 2:
      return 0;
    default:
      return -1;
  }
}

int select_alert(std::string path, int mode) {
  const int m = mode ? 1 : 0;
  if (!g_seam && !ogl_inited) {
    // Without a window nobody can answer: the safe answer changes nothing.
    xer << "No window to ask about " << printable_text(path) << ": the installation is cancelled\n";
    return 3;
  }
  const char* first = m ? "I am about to DELETE:" : "I am about to install:";
  const char* second =
      m ? "because we no longer use this file, but it appears you have modified it. What to do?"
        : "but it appears you have modified this file. What to do?";

  MACIBM_startwind(kQuestionWindow);
  for (;;) {
    // An alert raised during a frame of the question returns to the main
    // screen; the question then counts as cancelled.
    if (mnw.cur_win != kQuestionWindow) return 3;
    if (ogl_inited) {
      OGL_plot_back_col();
      BTN_fillwin(1, 21);
      const float wrap = mnw.win_dx - 40;
      OGL_string(42, 20, 100, first, wrap, 100);
      OGL_string(42, 20, 90, path, wrap, 100);
      OGL_string(42, 20, 80, second, wrap, 100);
    }
    for (const question_button& b : kButtons) {
      const int pressed = g_seam ? g_seam->button(b.x, b.y, b.width, b.label[m])
                                 : BTN_action(b.x, b.y, b.width, 0, 1, b.label[m]);
      if (pressed) {
        MACIBM_startwind(0);
        return b.answer[m];
      }
    }
    if (g_seam)
      g_seam->frame();
    else
      MACIBM_event_proc();
  }
}

int choose_files() {
  exact_case_scope exact_case;
  changed_folder_answers answers;
  const size_t n = release_files.size();
  for (size_t i = 0; i < n; ++i) {
    const file_versions versions = release_files[i];
    file_version_struct& v = versions.back();
    int act = want_this_f(static_cast<int>(i), static_cast<int>(versions.size() - 1), v.kind_flag);
    const bool gone = v.sig_want == "GONE";
    if (act) {
      const std::string local = local_path_of(v.path);
      const bool unreadable = v.sig_have == kSigUnreadable;
      if (v.sig_have == "NONE") {
        // A file the list removes that is not there leaves nothing to do,
        // nor any folder this run empties.
        act = gone ? 0 : 1;
      } else if (v.sig_have == kSigLoop) {
        // No file can stand behind a loop: there is nothing to ask about,
        // and nothing can be put there.
        act = 0;
      } else if (!unreadable && v.sig_have == v.sig_want) {
        act = 0;
      } else if (holds_a_listed_version(versions, v.sig_have)) {
        act = 1;
      } else {
        act = answer_changed_file(local, gone ? 1 : 0, answers,
                                  "File: " + printable_text(local) +
                                      "  sig_want=" + printable_text(v.sig_want) +
                                      "  sig_have=" + printable_text(v.sig_have) + "\n");
        if (act < 0) {
          // Cancelled: nothing from here on may be acted upon.
          for (size_t j = i; j < n; ++j) {
            release_files[j].back().to_download = 0;
            release_files[j].back().to_delete = 0;
          }
          return 0;
        }
      }
    }
    v.to_download = act && !gone ? 1 : 0;
    v.to_delete = act && gone ? 1 : 0;
  }
  return 1;
}

bool question_can_be_asked() { return g_seam || ogl_inited; }

bool holds_a_listed_version(const file_versions& versions, const file_signature& sig) {
  // A file that could not be read, or a loop, is no copy of anything,
  // whatever a list calls its versions.
  if (sig == kSigUnreadable || sig == kSigLoop) return false;
  return std::any_of(versions.begin(), versions.end(),
                     [&](const file_version_struct& o) { return o.sig_want == sig; });
}
