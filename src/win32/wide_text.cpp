#include "merovane/win32/wide_text.h"

#include <stdexcept>

#include "merovane/platform/ansi_text.h"

namespace merovane::win32 {

std::wstring FromUtf8(std::string_view text) {
  return Widen(text, CP_UTF8);
}

std::string ToUtf8(std::wstring_view text) {
  return Narrow(text, CP_UTF8);
}

std::string ToAnsi(std::wstring_view text, std::string_view what) {
  if (std::optional<std::string> ansi = ExactAnsi(text)) return std::move(*ansi);
  throw std::runtime_error(std::string(what) + " holds a character that code page " +
                           std::to_string(::GetACP()) + " cannot hold: " + Narrow(text));
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace merovane::win32
