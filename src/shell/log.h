// The log stream "Log.txt": every subsystem appends its diagnostics here.
// Writes while the log is not open are discarded (the stream is failed).
#pragma once
#include <fstream>

extern std::ofstream xer;
