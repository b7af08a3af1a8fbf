#pragma once

// What the files of the main window share among themselves.
#include "merovane/win32/main_window.h"  // windows.h before the other system headers

#include <commctrl.h>

#include <exception>
#include <optional>
#include <string>

#include "merovane/form/layout.h"

namespace merovane::win32 {

inline constexpr wchar_t kFormClass[] = L"TForm1";
inline constexpr wchar_t kPageClass[] = L"TTabSheet";
inline constexpr UINT kStartBrowserMessage = WM_APP + 1;

enum ControlId : int {
  kPageControl1Id = 100,
  kButton1Id,
  kTtId,
  kZ1Id,
  kZ2Id,
  kRzId,
  kPreviewId,
  kMemo1Id,
  kSbId,
};

// The form's class and the pages' class, once per process.
void RegisterClasses(HINSTANCE instance, WNDPROC formProc, WNDPROC pageProc);

// Asks for a photo; `previous` is the dialog's previous choice and becomes this one. Nothing
// on cancel; throws when the dialog fails.
std::optional<std::wstring> RunOpenFileDialog(HWND owner, std::wstring& previous);

// The density of the monitor the window is on.
UINT WindowDpi(HWND window);
// The windows' face at 8 points for `dpi`.
HFONT MakeFont(const wchar_t* face, UINT dpi);

SIZE TextExtent(HWND window, HFONT font, const std::wstring& text);
void Place(HWND window, const RECT& r);
RECT ToRect(const form::Rect& r);

template <typename Handler>
void TForm1::Handle(Handler handler) {
  try {
    handler();
  } catch (...) {
    errors_.Show(Form1_, std::current_exception());
  }
}

}  // namespace merovane::win32
