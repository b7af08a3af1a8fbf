/*
 * Turns a UTF-8 test name into the bytes a Windows folder listing gives in the ANSI code page, or
 * nothing when that page cannot hold it. The name goes first to UTF-16 with invalid UTF-8
 * rejected, then to the ANSI code page, sized by a measuring call before the real one. Where the
 * ANSI page is itself UTF-8 every name fits; otherwise best-fit lookalikes are refused, so a
 * character the page lacks shows up as a used default and yields nothing.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "host_name.h"

namespace merovane::testing {

std::optional<std::string> HostName(std::string_view utf8) {
  // Empty input has its own return because a zero-length conversion reports failure, which would
  // read as an unrepresentable name.
  if (utf8.empty()) return std::string();
  const int size = static_cast<int>(utf8.size());
  // UTF-16 never needs more units than UTF-8 has bytes: "é" is 2 bytes and 1 unit, and a 4-byte
  // character is 2 units.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), size)));
  // MB_ERR_INVALID_CHARS makes bad UTF-8 return 0, which leaves the string empty.
  if (wide.empty()) return std::nullopt;
  const bool utf8CodePage = ::GetACP() == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int wideSize = static_cast<int>(wide.size());
  const DWORD flags = utf8CodePage ? 0 : WC_NO_BEST_FIT_CHARS;
  // With a UTF-8 code page the flags and the used-default pointer must both be absent, so only
  // other pages report substitutions.
  BOOL* usedDefaultOut = utf8CodePage ? nullptr : &usedDefault;
  const int length = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), wideSize, nullptr, 0,
                                           nullptr, usedDefaultOut);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, wide.data(), wideSize, ansi.data(), length, nullptr,
                        usedDefaultOut);
  if (usedDefault) return std::nullopt;
  return ansi;
}

}  // namespace merovane::testing
