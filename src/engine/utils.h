// PLACEHOLDER until the directory-list unit is merged: only what the
// scheduler uses. Replaced by the real header at merge.
#pragma once
#include <string>

void trim_dest_folder(std::string& path);
