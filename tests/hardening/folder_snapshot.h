#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace merovane::testing {

// The sorted names in a folder: what a run left behind.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

// Names of the hidden temporaries a run writes the new show into.
std::vector<std::string> ShowTemporariesIn(const std::filesystem::path& folder);

}  // namespace merovane::testing
