#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merovane::testing {

// A name written in UTF-8 as the host's photo folder hands it out (in the ANSI code page
// on Windows), or nothing when the host cannot hold it.
std::optional<std::string> HostName(std::string_view utf8);

}  // namespace merovane::testing
