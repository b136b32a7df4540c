// The four built-in images (375 widget image, 376 installer parts, 377 and
// 378 backdrops). For now the loader turns nothing into a texture and
// leaves the staging buffer as it is; the images come with the texture
// manager.
#pragma once

void recall_ins_texes();
