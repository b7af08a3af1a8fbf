#include "merovane/platform/ansi_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace merovane {
namespace {

// Code page 0 as the code page it stands for, which may be UTF-8.
UINT Actual(unsigned codePage) {
  return codePage == CP_ACP ? ::GetACP() : codePage;
}

}  // namespace

std::wstring Widen(std::string_view text, unsigned codePage) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::optional<std::string> ExactAnsi(std::wstring_view wide, unsigned codePage) {
  if (wide.empty()) return std::string();
  const UINT actual = Actual(codePage);
  // UTF-8 takes no default character and no best-fit flag: asked for either, the system
  // converts nothing at all.
  const bool utf8 = actual == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(actual, flags, wide.data(), size, nullptr, 0, nullptr, usedDefaultOut);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(actual, flags, wide.data(), size, ansi.data(), length, nullptr,
                        usedDefaultOut);
  if (usedDefault || Widen(ansi, actual) != wide) return std::nullopt;
  return ansi;
}

std::string Narrow(std::wstring_view wide, unsigned codePage) {
  if (wide.empty()) return {};
  const UINT actual = Actual(codePage);
  const char* defaultChar = actual == CP_UTF8 ? nullptr : "?";
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(actual, 0, wide.data(), size, nullptr, 0, defaultChar, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(actual, 0, wide.data(), size, narrow.data(), length, defaultChar, nullptr);
  return narrow;
}

}  // namespace merovane
