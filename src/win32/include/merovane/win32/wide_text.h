#pragma once

#include <string>
#include <string_view>

namespace merovane::win32 {

// The window speaks UTF-16 to the system; the shared texts are UTF-8, and the engine takes
// and gives names in the system's ANSI code page, as the show file holds them.
std::wstring FromUtf8(std::string_view text);
std::string ToUtf8(std::wstring_view text);
std::wstring FromAnsi(std::string_view text);

// Throws, naming `what`, when the ANSI code page cannot hold every character of `text`:
// a character turned into "?" would silently name another file or write another show.
std::string ToAnsi(std::wstring_view text, std::string_view what);

}  // namespace merovane::win32
