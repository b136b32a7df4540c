// The installing phase: the INSTALL and EXIT sequences, the work slice of
// each frame, the smoothed fraction the progress bar shows, and the status
// lines that tell the user how the installation goes.
#pragma once
#include <string>

// Three lines of the status panel with their colours.
struct status_lines {
  std::string line[3];
  int color[3] = {45, 45, 45};
};

// Values the installer screen keeps between frames for the progress.
struct progress_state {
  float tot_down_req = 0;        // kilobytes to download (copied while idle)
  float tot_disk_req = 0;        // kilobytes to install (copied while idle)
  std::string tot_disk_req_str;  // tot_disk_req as size text
  float totl_inst_rat = 0;       // smoothed installed fraction, 0..1
  // Why the last INSTALL did not start (a folder that could not be made);
  // "" otherwise. Forgotten at the next INSTALL and with a new destination.
  std::string not_started;
  // The installation that ended was cancelled by the user, at a question
  // about a file that changed since the comparison. Forgotten at the next
  // INSTALL.
  bool cancelled = false;
};
extern progress_state progress;

// ---- Sequences ------------------------------------------------------------
// INSTALL: the licence asked first; only once it is accepted are the
// streams reset, the completion of an earlier installation forgotten, the
// list compared with the destination again when an earlier INSTALL failed
// (a destination that cannot be compared then stops it, idle, as the
// first comparison would), the folders made and every file decided
// (installing, or idle again when the user cancels). Declined or closed:
// nothing is made, asked or fetched. A folder that cannot be made stops it
// there, idle, with progress.not_started saying why: nothing is asked or
// fetched. A cancel at a question spends the comparison: the next INSTALL
// compares again, and asks about what the user changed meanwhile.
void install_pressed();
// EXIT: streams reset, phase 2, and the frame loop ends after this frame.
void exit_pressed();
// The engine's share of one installing frame: grab_files over and over for
// 10 ms; when it reports the end, phase 2 and the streams reset.
void install_slice();
// The engine's pass (grab_files) and the slice's clock in seconds, for
// tests; null restores each.
using grab_fn = int (*)();
grab_fn set_install_grab(grab_fn grab);
using slice_clock_fn = double (*)();
slice_clock_fn set_slice_clock(slice_clock_fn clock);

// ---- Rules -----------------------------------------------------------------
// The fraction after one frame of period dt moving towards done/total:
// (1 - 5 dt) prev + 5 dt done/total, within 0..1; not a number gives 0.
float smooth_fraction(float prev, float dt, float done, float total);
// "About 2 minutes" part of the time line: seconds below 120, hours from
// 7200, minutes between, each the whole part.
std::string time_left_text(double seconds);
// The installed percentage of a fraction: two digits at least, one
// decimal, cut off ("05.3").
std::string percent_text(float fraction);
// The time line. `elapsed` is seconds since the streams were reset.
std::string time_line(float tot_down_req, float kb_received, float elapsed, int streams_on);
// The line about the current file for a file action; empty for an unknown
// action.
std::string file_line(int file_action, const std::string& name, float file_ratio);

// The status lines of each phase. While idle they follow the directory
// list's state and what keeps it from use (`trouble`, a fetch_trouble;
// after a failed fetch, dirlist_failure says why): the release is called up
// to date only once a list was read and compared.
status_lines idle_lines(int dir_status, int trouble, float tot_disk_req,
                        const std::string& install_name, std::string* tot_disk_req_str);
status_lines installing_lines();  // from stg, next and progress
// After the end: complete, cancelled by the user (`cancelled`, with
// inst_error), or ended with an error.
status_lines finished_lines(int inst_error, bool cancelled = false);
// The idle lines after an INSTALL that did not start; `why` names the
// folder and the cause.
status_lines not_started_lines(const std::string& why);
// The lines of a failed download of `file_path` (the archive's address),
// shown over the installing lines while the engine asks for it again;
// `retry` (a next_retry_state) says what happens to it: the third line
// says another server is tried now only when one is.
status_lines failure_lines(const std::string& file_path, int retry);

// Where the progress bar's fill goes for an end at R: the centre
// 2 round((132 + R) / 4) and the width 4 round((R - 132) / 4).
void progress_bar_span(float right, float* x_center, float* width);
// True when the bar shows a fill for this fraction (above 0.02); *right is
// then its right end R.
bool progress_fill_right(float fraction, float* right);
constexpr float kBarLeft = 132.0f;
constexpr float kBarRight = 1016.0f;
