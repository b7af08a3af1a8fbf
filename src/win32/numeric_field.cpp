#include "merovane/win32/numeric_field.h"

#include <commctrl.h>

#include <string>

#include "merovane/form/numeric_field_rules.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 1;

wchar_t LocaleDecimalSeparator() {
  wchar_t separator[8] = L".";
  ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
  return separator[0] != L'\0' ? separator[0] : L'.';
}

}  // namespace

NumericField::NumericField(HWND parent, int id)
    : decimalSeparator_(LocaleDecimalSeparator()), beep_([] { ::MessageBeep(MB_OK); }) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  edit_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  // No buddy: with one, the up-down would read and write the edit's text itself.
  upDown_ = ::CreateWindowExW(0, UPDOWN_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                              nullptr, instance, nullptr);
  // A position away from both ends, never moved: UDN_DELTAPOS is always refused, so either
  // button can always be pressed and its step is +1 for up and -1 for down.
  ::SendMessageW(upDown_, UDM_SETRANGE32, 0, 2);
  ::SendMessageW(upDown_, UDM_SETPOS32, 0, 1);
  ::SetWindowSubclass(edit_, EditProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  ::SetWindowSubclass(upDown_, UpDownProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

NumericField::~NumericField() {
  if (::IsWindow(upDown_)) ::RemoveWindowSubclass(upDown_, UpDownProc, kSubclassId);
  if (::IsWindow(edit_)) ::RemoveWindowSubclass(edit_, EditProc, kSubclassId);
}

void NumericField::Place(const RECT& rect, int buttonWidth) {
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  ::SetWindowPos(edit_, nullptr, rect.left, rect.top, width - buttonWidth, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(upDown_, nullptr, rect.right - buttonWidth, rect.top, buttonWidth, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void NumericField::StepBy(int step) {
  const std::wstring text = FromUtf8(form::SteppedText(ToUtf8(WindowText(edit_)), step));
  ::SetWindowTextW(edit_, text.c_str());
  const auto end = static_cast<WPARAM>(text.size());
  ::SendMessageW(edit_, EM_SETSEL, end, static_cast<LPARAM>(end));
}

LRESULT NumericField::OnDeltaPos(const NMUPDOWN& change) {
  if (change.iDelta != 0) StepBy(change.iDelta > 0 ? +1 : -1);
  return TRUE;  // the up-down's own position stays where it is
}

LRESULT CALLBACK NumericField::EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR, DWORD_PTR self) {
  (void)window;
  return reinterpret_cast<NumericField*>(self)->OnEditMessage(message, wParam, lParam);
}

LRESULT NumericField::OnEditMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE: {
      // Enter must reach the field, to be refused there, rather than press a button.
      LRESULT code = ::DefSubclassProc(edit_, message, wParam, lParam);
      const auto* pending = reinterpret_cast<const MSG*>(lParam);
      if (pending && pending->message == WM_KEYDOWN && pending->wParam == VK_RETURN)
        code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_KEYDOWN:
      if (wParam == VK_UP || wParam == VK_DOWN) {
        StepBy(wParam == VK_UP ? +1 : -1);
        return 0;
      }
      break;
    // With Alt held a key types WM_SYSCHAR; AltGr and Ctrl still type WM_CHAR.
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_IME_CHAR: {
      const auto typed = static_cast<wchar_t>(wParam);
      if (IS_HIGH_SURROGATE(typed)) return 0;  // its low half comes next and is refused
      // Ctrl+Backspace types DEL, which an edit would show as a box; Delete itself is a key
      // the edit handles before any character.
      if (typed == 0x7F || !form::IsAcceptedCharacter(static_cast<char32_t>(typed),
                                                      static_cast<char32_t>(decimalSeparator_))) {
        beep_();
        return 0;
      }
      break;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(edit_, EditProc, kSubclassId);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(edit_, message, wParam, lParam);
}

LRESULT CALLBACK NumericField::UpDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR, DWORD_PTR self) {
  (void)window;
  return reinterpret_cast<NumericField*>(self)->OnUpDownMessage(message, wParam, lParam);
}

bool NumericField::PointerOnPressedButton() const {
  RECT client{};
  ::GetClientRect(upDown_, &client);
  const LONG middle = (client.top + client.bottom) / 2;
  RECT button = client;
  if (pressedStep_ > 0)
    button.bottom = middle;
  else
    button.top = middle;
  return ::PtInRect(&button, pointer_) != FALSE;
}

void NumericField::StopRepeat() {
  if (pendingRepeatMs_ != 0) ::KillTimer(upDown_, kRepeatTimerId);
  pendingRepeatMs_ = 0;
  pressedStep_ = 0;
}

LRESULT NumericField::OnUpDownMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      ::SetFocus(edit_);
      pointer_ = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      RECT client{};
      ::GetClientRect(upDown_, &client);
      const int step = pointer_.y < (client.top + client.bottom) / 2 ? +1 : -1;
      // The up-down steps once through UDN_DELTAPOS and captures the pointer.
      const LRESULT result = ::DefSubclassProc(upDown_, message, wParam, lParam);
      if (::GetCapture() == upDown_) {
        pressedStep_ = step;
        pendingRepeatMs_ = form::kRepeatDelayMs;
        ::SetTimer(upDown_, kRepeatTimerId, static_cast<UINT>(pendingRepeatMs_), nullptr);
      }
      return result;
    }
    case WM_MOUSEMOVE:
      pointer_ = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      break;
    case WM_TIMER:
      if (wParam == kRepeatTimerId && pendingRepeatMs_ != 0) {
        if (pendingRepeatMs_ != form::kRepeatIntervalMs) {
          pendingRepeatMs_ = form::kRepeatIntervalMs;
          ::SetTimer(upDown_, kRepeatTimerId, static_cast<UINT>(pendingRepeatMs_), nullptr);
        }
        // As with any button, a pointer moved off it pauses the repeat until it comes back.
        if (PointerOnPressedButton()) StepBy(pressedStep_);
      }
      return 0;  // the up-down's own repeat timers never run
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
      StopRepeat();
      break;
    case WM_NCDESTROY:
      StopRepeat();
      ::RemoveWindowSubclass(upDown_, UpDownProc, kSubclassId);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(upDown_, message, wParam, lParam);
}

}  // namespace merovane::win32
