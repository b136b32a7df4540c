// The shell's window state for tests that need no display: the 1024 by 768
// design screen at scale 1, without menus.
#pragma once
#include "shell/qz_mnw.h"

// Resets mnw to the design screen and clears the menus; returns mnw as it
// was, for design_screen_restore.
mnw_struct design_screen_reset();
// Puts `saved` back into mnw and forgets the menus.
void design_screen_restore(const mnw_struct& saved);
