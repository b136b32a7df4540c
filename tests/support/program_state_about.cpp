// The about unit's part of program_state.cpp, in a unit of its own because
// the about header and the engine's name different things alike.
#include <string>

#include "shell/about.h"

std::string program_state_about_host() { return about_web_host; }
void program_state_set_about_host(const std::string& host) { about_web_host = host; }
// Its seams cannot be read back; they start empty in the program.
void program_state_clear_about_seams() {
  set_about_verified_hook(nullptr);
  set_update_public_key("");
}
