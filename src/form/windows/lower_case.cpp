#include "lower_case.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace merovane::form {

char32_t ToLowerCase(char32_t c) {
  // The system's own table, as for the program file's name anywhere else on Windows. Halves
  // of surrogate pairs are never changed by it.
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t unit = static_cast<wchar_t>(c);
  ::CharLowerBuffW(&unit, 1);
  return static_cast<char32_t>(unit);
}

}  // namespace merovane::form
