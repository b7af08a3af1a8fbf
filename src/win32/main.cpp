// merovane.exe: the window on Windows. It reads no arguments and keeps no settings.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/win32/error_box.h"
#include "merovane/win32/main_window.h"

namespace {

// OLE for the web-browser control, for as long as the program runs.
class OleSession {
 public:
  OleSession() : initialised_(SUCCEEDED(::OleInitialize(nullptr))) {}
  ~OleSession() {
    if (initialised_) ::OleUninitialize();
  }
  OleSession(const OleSession&) = delete;
  OleSession& operator=(const OleSession&) = delete;

 private:
  bool initialised_;
};

// The manifest declares per-monitor awareness; this covers systems that read only the call.
void BecomeDpiAware() {
  using SetContextFunction = BOOL(WINAPI*)(HANDLE);
  if (const HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
    if (const FARPROC found = ::GetProcAddress(user32, "SetProcessDpiAwarenessContext")) {
      const auto setContext =
          reinterpret_cast<SetContextFunction>(reinterpret_cast<void (*)()>(found));
      setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per monitor, v2
    }
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  BecomeDpiAware();
  const INITCOMMONCONTROLSEX controls{
      sizeof(INITCOMMONCONTROLSEX),
      ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  ::InitCommonControlsEx(&controls);
  const OleSession ole;
  const merovane::win32::ErrorBox errors;
  try {
    const auto files = merovane::MakeSystemFileSystem();
    merovane::SystemClock clock;
    merovane::MersenneRandom random;
    merovane::win32::TForm1 Form1({*files, clock, random}, errors);
    Form1.Show(showCommand);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (Form1.PreTranslateMessage(message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
  } catch (...) {
    errors.Show(nullptr, std::current_exception());
    return 1;
  }
}
