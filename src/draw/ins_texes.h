// Loading the four built-in images as textures 375 (widget image with the
// fonts), 376 (installer parts), 377 and 378 (backdrops).
#pragma once

// Loads the four images from the scratch buffer, the widget image last so
// that it stays at the start of scratch_array for the colour sampling.
void recall_ins_texes();
