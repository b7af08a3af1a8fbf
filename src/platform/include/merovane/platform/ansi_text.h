#pragma once

#include <optional>
#include <string>
#include <string_view>

// Windows only: text in a code page of the system and the UTF-16 the system holds it in.
// Code page 0 is the system's ANSI code page, in which the photo folder takes and hands out
// names, as the show file holds them.
namespace merovane {

std::wstring Widen(std::string_view text, unsigned codePage = 0);

// `wide` in the code page, or nothing when the code page cannot hold it exactly: a near
// look-alike would name a file that does not exist.
std::optional<std::string> ExactAnsi(std::wstring_view wide, unsigned codePage = 0);

// `wide` in the code page with "?" for what it cannot hold: for messages, or for UTF-8,
// which holds everything.
std::string Narrow(std::wstring_view wide, unsigned codePage = 0);

}  // namespace merovane
