// Starting another program in place of this one: the installer that the
// about window's self-update unpacked.
#pragma once
#include <string>

// Starts the program `app` (after app_path, in the program's path notation;
// a trailing separator ignored) with "-path" and `arg` (no arguments when
// `arg` is empty), inheriting no descriptor but the standard three, then
// finishes up and ends this process. Returns only when the program could
// not be started, with the error number: 36 (ENAMETOOLONG) for a path of
// more than 499 characters, the fork's, or the one that kept the program
// from running (2 missing, 13 not executable, ...; logged with its text).
int launch_app(const std::string& app, const std::string& arg);
