// The framework's allocation hooks (xmalloc, xfree) through which the image
// code allocates; they are defined with the process-level hooks.
#pragma once
#include "foundation/qz_os.h"
