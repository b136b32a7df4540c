// The installer's start: the defaults of stg, the destination folder and
// whether it already holds an installation.
#pragma once
#include <string>

// Gives stg the defaults it has before the preferences are read;
// found_install and log_actions keep what they hold.
void installer_defaults();

// Normalises dest_dir_path (clean_dest), lists it (its parent when it does
// not exist) and sets stg.found_install when it holds folders named
// exactly Profiles, Instructions, Output and Resources; otherwise the
// destination becomes that folder + "Velkaro/". A destination that cannot
// be used (empty, a control character, too long to name a file below it)
// is logged and replaced by the home folder first.
void check_dest_path();

// Asks the user for the destination with the folder chooser. 1 when a
// folder was chosen (set and examined), 0 when cancelled (nothing changes).
int pick_dest_path();

// Settles the destination at start: "-path <folder>" as the first two
// arguments, else the chooser when stg.always_ask_dir is set, else the
// remembered folder; the chooser opens once more when no installation was
// found.
void settle_destination(int argc, const char* const* argv);

// Start-up of the installer after the shell's: folders, defaults,
// preferences, destination.
void installer_start(int argc, const char* const* argv);

// The folder chooser: (mode, prompt, button label, flags, start folder,
// chosen folder out, 2048 bytes). 0 cancelled, else 1.
using folder_chooser_fn = int (*)(int mode, const std::string& prompt, const std::string& button,
                                  int flags, const std::string& start, char* out);
// Replaces the chooser (tests); null restores the default, the window's
// folder chooser (which answers "cancelled" while no window is open).
// Returns the previous one.
folder_chooser_fn set_folder_chooser(folder_chooser_fn chooser);

// The destination check's parts.
// `given` as an absolute folder path, without "." or ".." steps or repeated
// separators, ending in '/': a relative path is taken from the current
// folder, and '\' and ':' separate folders as '/' does (not at index 1),
// all worked out on the text alone. "" when it cannot be used: empty, a
// control character, or too long to name the files below it.
std::string clean_dest(const std::string& given);
// clean_dest, or the home folder (logged) when `given` cannot be used.
std::string dest_or_home(const std::string& given);
// The folder above `full`: cut after the last '/' at an index from 1 to
// size-2; `full` itself when there is none.
std::string dest_parent_of(const std::string& full);
// 1 when the listing of the last opensave_getitems (n entries) holds the
// four folders of an installation, by their exact names.
int listing_holds_install(int n);
