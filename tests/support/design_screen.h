// The shell's window state for tests that need no display: the 1024 by 768
// design screen at scale 1, without menus.
#pragma once
// Before the X headers, whose None macro would break the test framework's.
#include "support/program_state.h"

#include "shell/qz_mnw.h"

// Resets mnw to the design screen and clears the menus; returns mnw as it
// was, for design_screen_restore.
mnw_struct design_screen_reset();
// Puts `saved` back into mnw and forgets the menus.
void design_screen_restore(const mnw_struct& saved);

// The base of the fixtures of tests on the design screen: the program's
// start state (program_test), then the design screen. Everything goes back
// when the test ends.
class design_screen_test : public program_test {
 protected:
  design_screen_test() { design_screen_reset(); }
};
