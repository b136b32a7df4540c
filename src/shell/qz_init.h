// Start-up and shutdown of the program.
#pragma once
#include <string>

// The start-up sequence; called once by main() before anything else.
void MACIBM_init(int argc, const char* const* argv);
// Sets *out to the folder of the running executable (ending in '/'), or to
// "" when it cannot be found; sets g_case_sensitive to 1 and empties app_path.
void MACIBM_set_app_path(std::string* out);
// Opens "Log.txt" in `folder` (truncating it) on xer, in fixed notation.
void MACIBM_open_log(const std::string& folder);
// Orderly shutdown; `save_prefs` 1 also writes the preferences.
void MACIBM_finishup(int save_prefs);
