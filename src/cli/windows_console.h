#pragma once

#include <ostream>
#include <string_view>

namespace merovane {

// Writes `text` to standard output or error. A console shows bytes in its own OEM code
// page, so there the text goes through the console's wide call, read in `codePage`; a
// file or pipe gets the bytes unchanged through `stream`. Returns false on failure.
bool WriteStandardText(bool toError, std::string_view text, unsigned codePage,
                       std::ostream& stream);

}  // namespace merovane
