// Runs a piece of a test in a child process to which permissions apply as
// to an ordinary user: root gives up its power over them there (its user id
// stays, so the files it owns are still its own), and any other user is
// ordinary already.
#pragma once
#include <string>

// Runs `body(arg)` in a child process without the power to pass over
// permissions; its answer (an exit status, 0 to 255), or -1 when the child
// did not end normally.
int as_ordinary_user(int (*body)(const std::string&), const std::string& arg);
