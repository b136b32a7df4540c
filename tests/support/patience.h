// How long a test waits for what a loaded machine may be slow to do: a
// server or a display to start, an answer to arrive, a child process or a
// window to get somewhere. A wait ends as soon as what it waits for is
// there, so this bounds only a wait that never would end; it stays below
// ctest's limit for one test program's test (tests/CMakeLists.txt) so that
// such a test still fails with its own message. Never a figure of the
// product's behaviour (an idle time-out, a back-off) under test.
#pragma once
#include <chrono>
#include <string>

constexpr std::chrono::seconds kPatience{120};

// The first line that a process writes to the pipe `fd`, without its end:
// a server writes it once it listens, Xvfb once it takes clients. Waits at
// most kPatience; "" when the writer closes the pipe first (it ended) or no
// line comes in time.
std::string first_line(int fd);
