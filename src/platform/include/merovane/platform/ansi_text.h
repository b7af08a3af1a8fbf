#pragma once

#include <string>
#include <string_view>

namespace merovane {

// A name in the system's ANSI code page, as the photo folder takes and hands out names,
// turned into the UTF-16 the system holds it in.
std::wstring Widen(std::string_view ansi);

}  // namespace merovane
