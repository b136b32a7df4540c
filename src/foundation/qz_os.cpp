#include "foundation/qz_os.h"

#include <cstdlib>

extern "C" {
void xstart(void) {}
// Constant-initialised: usable before any static constructor runs.
void* (*xmalloc)(std::size_t) = std::malloc;
void (*xfree)(void*) = std::free;
}
