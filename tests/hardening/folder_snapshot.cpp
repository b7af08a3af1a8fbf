/*
 * Lists a folder's entry names in sorted order, and filters them for the hidden show temporaries
 * whose names start with ".my.psh.".
 */
#include "folder_snapshot.h"

#include <algorithm>

namespace merovane::testing {

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ShowTemporariesIn(const std::filesystem::path& folder) {
  std::vector<std::string> temporaries;
  for (const std::string& name : NamesIn(folder)) {
    // Only the prefix is matched, so any entry so named counts, whatever its ending.
    if (name.starts_with(".my.psh.")) temporaries.push_back(name);
  }
  return temporaries;
}

}  // namespace merovane::testing
