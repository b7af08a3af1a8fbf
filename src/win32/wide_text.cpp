#include "merovane/win32/wide_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>

namespace merovane::win32 {
namespace {

std::wstring Widen(unsigned codePage, std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(unsigned codePage, DWORD flags, std::wstring_view text, BOOL* lossy) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, flags, text.data(), size, narrow.data(), length, nullptr, lossy);
  return narrow;
}

}  // namespace

std::wstring FromUtf8(std::string_view text) {
  return Widen(CP_UTF8, text);
}

std::string ToUtf8(std::wstring_view text) {
  return Narrow(CP_UTF8, 0, text, nullptr);
}

std::wstring FromAnsi(std::string_view text) {
  return Widen(CP_ACP, text);
}

std::string ToAnsi(std::wstring_view text, std::string_view what) {
  BOOL lossy = FALSE;
  std::string ansi = Narrow(CP_ACP, WC_NO_BEST_FIT_CHARS, text, &lossy);
  // Best fit would turn a character into a look-alike just as silently as "?".
  if (lossy || FromAnsi(ansi) != text)
    throw std::runtime_error(std::string(what) + " holds a character that code page " +
                             std::to_string(::GetACP()) + " cannot hold: " + ansi);
  return ansi;
}

}  // namespace merovane::win32
