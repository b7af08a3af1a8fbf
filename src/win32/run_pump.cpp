// The window's messages during a run, between photos.
#include "main_window_parts.h"

namespace merovane::win32 {
namespace {

// A window that keeps asking to be painted or a timer that keeps firing must not hold a
// run up: what is queued is handled within this budget.
constexpr ULONGLONG kPumpBudgetMs = 10;

}  // namespace

bool TForm1::LetEventsThrough() {
  MSG message;
  const ULONGLONG until = ::GetTickCount64() + kPumpBudgetMs;
  while (::GetTickCount64() <= until && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The program is ending: stop, and leave the request for the loop that ends it.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (PreTranslateMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return true;
}

}  // namespace merovane::win32
