#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace merovane::win32 {

// The window speaks UTF-16 to the system; the shared texts are UTF-8, and the engine takes
// and gives names in the system's ANSI code page, as the show file holds them (Widen and
// ExactAnsi of the platform turn those).
std::wstring FromUtf8(std::string_view text);
std::string ToUtf8(std::wstring_view text);

// Throws, naming `what`, when the ANSI code page cannot hold every character of `text`:
// a character turned into "?" would silently name another file or write another show.
std::string ToAnsi(std::wstring_view text, std::string_view what);

// A window's text: a control's contents or caption.
std::wstring WindowText(HWND window);

}  // namespace merovane::win32
