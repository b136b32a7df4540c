/*
 * Runs the installing phase and builds the text the screen shows about it. install_pressed and
 * exit_pressed set stg.inst_phase, and while it is 1 each frame's install_slice calls the grab
 * hook until the engine reports the end and moves to phase 2. The text builders depend only on
 * their arguments, except installing_lines, which reads stg, next and progress. idle_lines also
 * writes the size text that installing_lines shows later. The progress global carries the totals,
 * the smoothed fraction and the not-started and cancelled marks from frame to frame.
 */
#include "installer/progress.h"

#include <cmath>
#include <limits>
#include <utility>

#include "engine/install_root.h"
#include "engine/next.h"
#include "engine/utils.h"
#include "foundation/qz_string.h"
#include "foundation/xtim.h"
#include "installer/fetch.h"
#include "installer/image_buttons.h"
#include "installer/sub_wins.h"
#include "installer/qz_types.h"
#include "shell/log.h"
#include "widgets/butn.h"

// The one shared progress record; screen_reset in screen.cpp replaces it with a default
// progress_state.
progress_state progress;

namespace {

int default_grab() { return grab_files(); }
double default_clock() { return static_cast<double>(xtim_class::microsecs()) * 0.000001; }

// The hooks install_slice calls; only the two setters below change them.
grab_fn g_grab = default_grab;
slice_clock_fn g_clock = default_clock;

constexpr double kSliceSeconds = 0.01;

// The whole part of a value, cut towards zero and held within the int
// range (a value read from a list may be anything).
long long whole(double v) {
  // NaN has no whole part and would make the cast undefined, so it maps to 0. The clamp keeps
  // infinities and huge values castable: 1e12 gives 2147483647, and -3.7 gives -3.
  if (std::isnan(v)) return 0;
  constexpr double kMax = 2147483647.0;
  if (v > kMax) v = kMax;
  if (v < -kMax) v = -kMax;
  return static_cast<long long>(v);
}

std::string num(double v) { return std::to_string(whole(v)); }

}  // namespace

grab_fn set_install_grab(grab_fn grab) {
  // std::exchange stores the new hook and returns the old one, so a test can put it back; null
  // falls back to the default instead of being stored.
  return std::exchange(g_grab, grab ? grab : default_grab);
}

slice_clock_fn set_slice_clock(slice_clock_fn clock) {
  return std::exchange(g_clock, clock ? clock : default_clock);
}

// ---- Sequences ------------------------------------------------------------

void install_pressed() {
  // Nothing on disk changes, and nothing is asked, before the terms are
  // accepted.
  if (handle_EULA() != 1) {
    xer << "The licence terms were not accepted: nothing is installed\n";
    xer.flush();
    return;
  }
  next.reset_all_streams();
  // A new installation is not complete until the engine says so, and no
  // download of it has failed yet.
  next.all_done = 0;
  // Clearing these marks means the finished and failure lines describe only what happens from here
  // on.
  stg.inst_error = 0;
  stg.down_failed = 0;
  progress.not_started.clear();
  progress.cancelled = false;
  if (!installation_compared()) {
    // The last INSTALL failed and spent the comparison: what stands at the
    // destination now (a drive mounted since, a folder put where a file
    // stood) is compared with the list again, so that a file the user
    // changed is asked about before anything is written.
    stg.dir_status = 1;
    // With dir_status at 1, the read step compares the list again; any result other than 3 leaves
    // the phase at 0, so the screen stays idle and idle_lines says why.
    dirlist_read_step();
    if (stg.dir_status != 3) return;
  }
  // Folders are made before any question or download. A nonzero err stops here with the phase
  // still 0, and the reason kept in progress.not_started replaces the idle lines on later frames.
  const make_dirs_result made = make_dirs();
  if (made.err != 0) {
    // Files would only be fetched to be refused: the user has had the
    // alert, and the screen keeps saying why nothing happens.
    progress.not_started = made.reason;
    xer << "The installation did not start: " << progress.not_started << "\n";
    xer.flush();
    return;
  }
  stg.inst_phase = 1;
  if (choose_files() == 0) {
    // A cancelled choice spends the comparison, as a failed INSTALL does:
    // a file the user changes before the next INSTALL is asked about then.
    stg.inst_phase = 0;
    spend_comparison();
    xer << "The installation was cancelled at the question about a changed file\n";
    xer.flush();
  }
  // The phase is checked again because a cancelled choice has put it back to 0.
  if (stg.inst_phase == 1) {
    xer << "Installing into " << dest_dir_path << "\n";
    xer.flush();
  }
}

void exit_pressed() {
  // app_done ends the main loop after this frame; phase 2 keeps any slice still running from
  // calling the grab.
  next.reset_all_streams();
  stg.inst_phase = 2;
  app_done = 1;
}

void install_slice() {
  // The deadline is taken once, so the slice lasts kSliceSeconds however many grabs fit into it.
  // After the phase leaves 1, the loop runs to the deadline without grabbing.
  const double end = g_clock() + kSliceSeconds;
  while (g_clock() < end) {
    if (stg.inst_phase != 1) continue;
    // A nonzero return means the engine has finished, well or not; inst_error chooses the log
    // line, and next.cancelled is kept for finished_lines.
    if (g_grab() != 0) {
      stg.inst_phase = 2;
      progress.cancelled = next.cancelled;
      next.reset_all_streams();
      xer << (stg.inst_error ? "Installation ended with an error.\n" : "Installation complete.\n");
      xer.flush();
    }
  }
}

// ---- Rules -----------------------------------------------------------------

float smooth_fraction(float prev, float dt, float done, float total) {
  // k is the share of the gap closed this frame: dt 0.02 gives 0.1, so prev 0.5 moving towards 1
  // becomes 0.55. With total 0, done 0 gives NaN and so 0, and a positive done gives infinity,
  // which the clamp turns into 1.
  const float k = 5.0f * dt;
  float r = (1.0f - k) * prev + k * (done / total);
  if (std::isnan(r)) return 0.0f;
  if (r < 0.0f) r = 0.0f;
  if (r > 1.0f) r = 1.0f;
  return r;
}

std::string time_left_text(double t) {
  // 119.9 gives "119 seconds", 120 gives "2 minutes", 7199 gives "119 minutes" and 7200 gives "2
  // hours".
  if (t < 120.0) return num(t) + " seconds";
  if (t >= 7200.0) return num(t * 0.0002777777777777778) + " hours";
  return num(t * 0.016666666666666666) + " minutes";
}

std::string percent_text(float fraction) {
  std::string s;
  flt_to_str(100.0f * fraction, &s, 3, 1);
  return s;
}

std::string time_line(float tot_down_req, float kb_received, float elapsed, int streams_on) {
  float left = tot_down_req - kb_received;
  // A negative or NaN remainder counts as nothing left, and an elapsed time below one second or
  // NaN counts as one second, so the division never uses zero or a tiny value.
  if (!(left > 0.0f)) left = 0.0f;
  if (!(elapsed > 1.0f)) elapsed = 1.0f;
  const double speed = static_cast<double>(kb_received) / elapsed;
  const std::string tail = " kilobytes/second with " + std::to_string(streams_on) +
                           " simultaneous download streams.";
  if (!(speed > 0.0)) {
    // Nothing received yet: the time left cannot be estimated.
    return "Working out the time left in the install, downloading at 0" + tail;
  }
  // Example: 6000 KB required and 1200 KB received after 60 s give 20 KB/s and 4800 KB left, so t
  // is 240 s and the line starts "About 4 minutes".
  const double t = left / speed;
  return "About " + time_left_text(t) + " left in the install, downloading at " + num(speed) +
         tail;
}

std::string file_line(int file_action, const std::string& n, float file_ratio) {
  switch (file_action) {
    case 0:
      return "Deleting " + n + " because that file is no longer needed!";
    case 1:
      return "Downloading and installing " + n + ", currently " +
             num(100.0f * file_ratio) + "% done with that file.";
    case 2:
      return "duplicate filename through file " + n +
             ", but not installing it because you already have this file.";
    case 3:
      return "Browsing through file " + n +
             ", but not installing it because you don't need this file.";
    default:
      return std::string();
  }
}

status_lines idle_lines(int dir_status, int trouble, float tot_disk_req, const std::string& name,
                        std::string* tot_disk_req_str) {
  status_lines s;
  // The branches are tried in order and the first match wins. A missing temporary folder is
  // reported in every state, while "already the latest" is reported only when dir_status is 3 and
  // nothing needs installing.
  if (trouble == kNoTempFolder) {
    s.line[0] = "I cannot fetch the list of Velkaro files without a private temporary folder.";
    s.line[1] =
        "Make the folder named above writable, or set TMPDIR to a folder that is, and start "
        "the installer again.";
  } else if (dir_status == 2 && trouble == kListTooLongHere) {
    s.line[0] =
        "The list of Velkaro files names a path that is too long for this destination folder.";
    s.line[1] = "Please choose a destination with a shorter path with the DESTINATION button.";
  } else if (dir_status == 2 && trouble == kDestUnusable) {
    s.line[0] = "I cannot look into the destination folder, so I cannot tell what to install there.";
    s.line[1] = "Please choose another destination with the DESTINATION button.";
  } else if (dir_status != 3 && trouble == kListUnusable) {
    s.line[0] = "The list of Velkaro files I got from the server could not be used.";
    s.line[1] =
        "I keep trying the servers, and will show what to install once I have a list I can "
        "use...";
  } else if (dir_status == 0 && trouble == kListFetchFailed) {
    s.line[0] = "I could not get the list of Velkaro files (" + dirlist_failure().text + ").";
    s.line[1] =
        "I keep trying the servers, and will show what to install once I have the list...";
    s.color[0] = 68;
  } else if (dir_status == 0 || dir_status == 1) {
    s.line[0] = "I am figuring out what the latest version of Velkaro is right now...";
    s.line[1] = "This may take a moment as I download the latest list of Velkaro files...";
  } else if (dir_status != 3) {
    s.line[0] = "The list of Velkaro files could not be used.";
  } else if (tot_disk_req == 0.0f) {
    s.line[0] = "Your copy of Velkaro is already the latest version.";
    s.line[1] =
        "(Remember, the BETA installer only checks for the latest BETA version, and the FULL "
        "installer checks only for the latest FULL version of Velkaro).";
    s.line[2] = "This is a full installer.";
  } else {
    // The size text goes through the caller's pointer; the screen passes
    // progress.tot_disk_req_str, which installing_lines shows as the total.
    set_size_str(tot_disk_req, tot_disk_req_str);
    s.line[0] = "You are about to install " + *tot_disk_req_str + " of files to get " + name + ".";
  }
  return s;
}

status_lines installing_lines() {
  status_lines s;
  s.line[0] = file_line(stg.file_action, crnt_file_name, stg.file_ratio);
  std::string done;
  set_size_str(next.kb_done_disk, &done);
  s.line[1] = percent_text(progress.totl_inst_rat) +
              "% done with the internet install, having installed " + done + " of " +
              progress.tot_disk_req_str + " for the internet install.";
  // Below 1% installed, the third line stays empty.
  if (progress.totl_inst_rat > 0.01f) {
    int k = 0;
    for (int i = 0; i < 4; ++i)
      if (next.stream_on[i]) ++k;
    // Received data counts archives still arriving and archives finished, over the run time since
    // the streams' start.
    s.line[2] = time_line(progress.tot_down_req, next.kb_in_progress + next.kb_done_zip,
                          xtim.run_time - next.start_time, k);
  }
  return s;
}

status_lines finished_lines(int inst_error, bool cancelled) {
  status_lines s;
  // cancelled changes the wording only when inst_error is set.
  if (!inst_error) {
    s.line[0] = "INSTALLATION COMPLETE!";
    return s;
  }
  s.line[0] = cancelled ? "You cancelled the installation, so it is not complete."
                        : "The installation was not completed because an error occurred.";
  s.line[1] = "Velkaro is not fully installed or updated and may not run correctly.";
  s.line[2] = cancelled ? "To go on, choose the destination with the DESTINATION button: I "
                          "compare it again and ask about the files you changed."
                        : "Please try a different server, hard drive, or directory, or contact "
                          "Customer Support for help with this problem.";
  s.color[0] = s.color[1] = s.color[2] = 68;
  return s;
}

status_lines not_started_lines(const std::string& why) {
  status_lines s;
  s.line[0] = "The installation did not start: " + why + ".";
  s.line[1] =
      "Nothing was downloaded. Choose another destination with the DESTINATION button, or make "
      "room for that folder, then press INSTALL again.";
  s.color[0] = s.color[1] = 68;
  return s;
}

status_lines failure_lines(const std::string& file_path, int retry) {
  status_lines s;
  s.line[0] = "I can NOT download the file '" + file_path + "'!";
  s.line[1] =
      "Your internet connection may not be working, or the server could be undergoing "
      "maintainance or an upgrade right now.";
  // Only what is so: another server is named only when one is asked.
  switch (retry) {
    case kRetryAskingSame:
      s.line[2] = "I am asking the server again now to see if I can still get you a download...";
      break;
    case kRetryWaitingOther:
      s.line[2] = "I will try another server in a moment to see if I can still get you a download...";
      break;
    case kRetryWaitingSame:
      s.line[2] = "I will ask the server again in a moment to see if I can still get you a download...";
      break;
    case kRetryGivenUp:
      s.line[2] = "No server could give me this file: I am installing the others, and will tell you "
                  "at the end.";
      break;
    // Any retry value not named above reads as trying another server now.
    default:
      s.line[2] = "I am trying another server now to see if I can still get you a download...";
      break;
  }
  s.color[0] = s.color[1] = s.color[2] = 68;
  return s;
}

// Snaps the fill so its centre is even and its width a multiple of 4. Right 1016 gives centre 574
// and width 884, the full bar; right 500 gives centre 316 and width 368.
void progress_bar_span(float right, float* x_center, float* width) {
  *x_center = 2.0f * round_half_away((kBarLeft + right) / 4.0f);
  *width = 4.0f * round_half_away((right - kBarLeft) / 4.0f);
}

bool progress_fill_right(float fraction, float* right) {
  // A fraction of 0.02 or less, or NaN, draws no fill and leaves *right unchanged; 0.5 gives 132 +
  // 884 * 0.5 = 574.
  if (!(fraction > 0.02f)) return false;
  *right = static_cast<float>(whole(kBarLeft + (kBarRight - kBarLeft) * fraction));
  return true;
}
