// What the file dialogs list: the entries of one folder, kept by a filter,
// sorted, and written into the listing tables g_file, g_path_rel and
// g_file_type (installer/qz_types.h), entry by entry.
//
// The folder is wrk_path after app_path, in the program's path notation
// (qz_string.h). A folder that cannot be opened lists as empty, and a name
// that would make a path of more than 499 characters is left out; only a
// wrk_path of more than 499 characters ends the program (the fatal "String
// too long!").
#pragma once

// Lists the folder wrk_path (normalised in place; it must end with a
// separator, else a fatal alert) into g_file, g_path_rel and g_file_type,
// keeping what opensave_takeit keeps, at most 2999 entries sorted byte by
// byte. Returns the count; a folder that cannot be opened lists as 0.
int opensave_getitems(int filter);
// Sets g_file_type[index] from the name's extension and answers 1 to keep
// the entry under `filter` (0 all visible, 1 folders, 13 images, N folders
// and type N), else 0.
int opensave_takeit(int index, int filter);
