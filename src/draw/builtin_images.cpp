/*
 * Fills the built-in image table; 376 loads as 1010 by 764 but is stored in rows of 1024.
 */
#include "draw/builtin_images.h"

const builtin_image kBuiltin[kBuiltinImages] = {
    {376, t_installer_dat, 1010, 764, 1024, 1010u * 764u * 4u, 0x282},
    {377, t_ins_back_1_dat, 1024, 768, 1024, 1024u * 768u * 4u, 0x282},
    {378, t_ins_back_2_dat, 1024, 768, 1024, 1024u * 768u * 4u, 0x282},
    {375, t_interface_dat, 512, 512, 512, 512u * 512u * 4u, 2},
};
