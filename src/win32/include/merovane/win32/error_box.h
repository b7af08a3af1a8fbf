#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <exception>
#include <string>

namespace merovane::win32 {

// The application's title, from the program file's own name ("merovane.exe" gives
// "merovane"): the title of every error box.
std::wstring ProgramApplicationTitle();

// The text an error shows: its message, which carries names in the ANSI code page, with
// the full-stop rule applied.
std::wstring ErrorText(const std::exception_ptr& error);

// The standard error box: the error's text, the error icon, one OK button, the
// application's title, modal to the whole program. One of these serves the whole program.
class ErrorBox {
 public:
  explicit ErrorBox(std::wstring title = ProgramApplicationTitle()) : title_(std::move(title)) {}

  void Show(HWND owner, const std::exception_ptr& error) const;
  // `text` in the ANSI code page, as errors carry it.
  void Show(HWND owner, const std::string& text) const;

  const std::wstring& title() const { return title_; }

 private:
  std::wstring title_;
};

}  // namespace merovane::win32
