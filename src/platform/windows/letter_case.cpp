#include "merovane/platform/letter_case.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace merovane {
namespace {

// The system's own table, as for names anywhere else on Windows. Halves of surrogate pairs
// are never changed by it.
template <typename Map>
char32_t ThroughSystemTable(char32_t c, Map map) {
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t unit = static_cast<wchar_t>(c);
  map(&unit, 1);
  return static_cast<char32_t>(unit);
}

}  // namespace

char32_t UpperCase(char32_t c) {
  return ThroughSystemTable(c, ::CharUpperBuffW);
}

char32_t LowerCase(char32_t c) {
  return ThroughSystemTable(c, ::CharLowerBuffW);
}

}  // namespace merovane
