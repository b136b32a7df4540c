// headless-install: one installation with the engine's code and no window
// (see engine/headless.h for the arguments).
#include "engine/headless.h"

int main(int argc, char** argv) { return headless_main(argc, argv); }
