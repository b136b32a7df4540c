/*
 * Defines the one global texture manager that the drawing and shell code share.
 */
#include "draw/tman.h"

tman_class tman;
