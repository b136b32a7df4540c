/*
 * Points the allocation hooks at the C library's malloc and free.
 */
#include "draw/alloc_hooks.h"

#include <cstdlib>

extern "C" {
void* (*xmalloc)(size_t size) = std::malloc;
void (*xfree)(void* block) = std::free;
}
