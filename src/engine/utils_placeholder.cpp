// PLACEHOLDER until the directory-list unit is merged.
#include "engine/utils.h"

void trim_dest_folder(std::string& path) {
  const size_t slash = path.find('/');
  if (slash != std::string::npos) path.erase(0, slash + 1);
}
