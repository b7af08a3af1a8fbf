/*
 * Hands the UTF-8 name back unchanged, since POSIX names are plain bytes.
 */
#include "host_name.h"

namespace merovane::testing {

std::optional<std::string> HostName(std::string_view utf8) {
  return std::string(utf8);
}

}  // namespace merovane::testing
