#include "dialog_answerer.h"

#include <string>

#include "merovane/win32/wide_text.h"

namespace merovane::win32::testing {
namespace {

constexpr wchar_t kClass[] = L"MerovaneTestDialogAnswerer";
constexpr UINT_PTR kTimer = 1;

struct Search {
  const std::function<bool(HWND)>* matches;
  HWND found = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM lParam) {
  wchar_t name[16] = L"";
  ::GetClassNameW(window, name, 16);
  auto* search = reinterpret_cast<Search*>(lParam);
  if (std::wstring(name) == L"#32770" && ::IsWindowVisible(window) && (*search->matches)(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DialogAnswerer::DialogAnswerer(std::function<bool(HWND)> matches,
                               std::function<void(HWND, bool)> answer)
    : matches_(std::move(matches)), answer_(std::move(answer)) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClass;
  ::RegisterClassW(&windowClass);  // fails harmlessly once registered
  window_ = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetTimer(window_, kTimer, USER_TIMER_MINIMUM, nullptr);
}

DialogAnswerer::~DialogAnswerer() {
  ::DestroyWindow(window_);
}

LRESULT CALLBACK DialogAnswerer::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_TIMER && wParam == kTimer) {
    if (auto* self = reinterpret_cast<DialogAnswerer*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
      self->Look();
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void DialogAnswerer::Look() {
  if (answered_) {
    if (::IsWindow(dialog_) && ::IsWindowVisible(dialog_)) {
      answer_(dialog_, false);
    } else {
      ::KillTimer(window_, kTimer);
    }
    return;
  }
  Search search{&matches_};
  ::EnumThreadWindows(::GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return;
  answered_ = true;
  dialog_ = search.found;
  answer_(dialog_, true);
}

std::wstring ControlText(HWND dialog, int id) {
  const HWND control = ::GetDlgItem(dialog, id);
  if (!control) return L"<no control " + std::to_wstring(id) + L">";
  return WindowText(control);
}

}  // namespace merovane::win32::testing
