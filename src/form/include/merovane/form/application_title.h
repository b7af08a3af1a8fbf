#pragma once

#include <string>
#include <string_view>

namespace merovane::form {

// The application's title, which titles every error box: the program file's name without
// its folder ("/" and "\" both end a folder), cut at its first full stop, with every
// character after the first in lower case ("PhotoTool.exe" gives "Phototool"), by the
// system's Unicode case table (CharLowerW's on Windows, the C library's C.UTF-8 one
// elsewhere). Characters beyond 16 bits, and bytes that are not UTF-8, stay as they are.
std::string ApplicationTitle(std::string_view programPath);

}  // namespace merovane::form
