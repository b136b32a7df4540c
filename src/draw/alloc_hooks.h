// The framework's allocation hooks: every block the image code asks for
// (libpng's own structures, tables of row pointers) goes through them, so a
// build can route them elsewhere. Both start as the C library's malloc and
// free, fixed at load time, so they work before any constructor runs.
#pragma once
#include <cstddef>

extern "C" {
extern void* (*xmalloc)(size_t size);
extern void (*xfree)(void* block);
}
