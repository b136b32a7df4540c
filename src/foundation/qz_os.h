// Process-level hooks: a start hook that does nothing, and the memory hooks
// through which the image reader allocates (the C library's malloc and
// free, fixed at load time so they work before any static constructor).
#pragma once
#include <cstddef>

extern "C" {
void xstart(void);
extern void* (*xmalloc)(std::size_t);
extern void (*xfree)(void*);
}
