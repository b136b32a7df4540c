// The licence-terms window asked before anything is installed.
#pragma once

// Shows the terms in a modal window until the user answers. 1 when the
// user agreed, now or earlier in this run (then at once, without a
// window); 0 after DISAGREE or when the window was closed.
int handle_EULA();
// Forgets an earlier agreement (tests).
void licence_forget();
