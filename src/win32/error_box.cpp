/*
 * Gives every error box its title from the program file's path and shows errors as modal message
 * boxes; both overloads of Show end in the same call, with the text widened to UTF-16 for the wide
 * API.
 */
#include "merovane/win32/error_box.h"

#include <string>

#include "merovane/form/application_title.h"
#include "merovane/form/error_box_text.h"
#include "merovane/platform/ansi_text.h"
#include "merovane/win32/video_dialogs.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {

std::wstring ProgramApplicationTitle() {
  // Starts at MAX_PATH and doubles the buffer until GetModuleFileNameW returns a length below the
  // buffer size, since a length equal to the size means the path was cut; a 300-character path
  // fails at 260 and fits at 520.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return FromUtf8(form::ApplicationTitle(ToUtf8(path)));
}

std::wstring ErrorText(const std::exception_ptr& error) {
  return Widen(form::ErrorBoxText(error));
}

void ErrorBox::Show(HWND owner, const std::exception_ptr& error) const {
  Show(owner, form::ErrorBoxText(error));
}

void ErrorBox::Show(HWND owner, const std::string& text) const {
  // The object lives until the box closes, so the other windows are enabled again only after the
  // user has answered.
  const OtherWindowsDisabled modal(owner);
  ::MessageBoxW(owner, Widen(text).c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace merovane::win32
