// The two modal windows of the installer screen.
#pragma once

// ---- Licence terms -----------------------------------------------------

// Shows the terms in a modal window until the user answers. 1 when the
// user agreed, now or earlier in this run (then at once, without a
// window); 0 after DISAGREE or when the window was closed.
int handle_EULA();
// Forgets an earlier agreement (tests).
void licence_forget();

// ---- Preferences -------------------------------------------------------
// The installer's settings edited in place in stg and in the download
// client's proxy fields. No OK or Cancel: what is shown is in effect, and
// the preferences file is written at the end of the program.

// Runs the modal window until it is closed (corner box or Return).
void handle_prefs();
// One frame of the window's controls, without the frame loop (tests).
void prefs_window_frame();

// The operating-system list shows item download_os - 1; a code outside 1
// to 5 (a hand-edited file) shows the default's item, Linux Generic x86,
// and stays as it is until the user chooses.
int prefs_os_item(int download_os);
