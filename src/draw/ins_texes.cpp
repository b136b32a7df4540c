/*
 * Defines the built-in image loader with an empty body, so calling it changes nothing.
 */
#include "draw/ins_texes.h"

void recall_ins_texes() {}
