// The main window's and its pages' messages, and the keyboard's way between controls.
#include "main_window_parts.h"

namespace merovane::win32 {

void TForm1::ShowSelectedPage() {
  const auto selected = ::SendMessageW(PageControl1_, TCM_GETCURSEL, 0, 0);
  const HWND pages[] = {TabSheet1_, TabSheet2_, TabSheet3_};
  for (int i = 0; i < 3; ++i) ::ShowWindow(pages[i], i == selected ? SW_SHOWNA : SW_HIDE);
}

bool TForm1::PreTranslateMessage(MSG& message) {
  if (preview_ && preview_->window() &&
      (message.hwnd == preview_->window() || ::IsChild(preview_->window(), message.hwnd)))
    return preview_->PreTranslateMessage(message);
  // The window has its own page switching on Ctrl+Tab, as a dialog's tab control has.
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
      (::GetKeyState(VK_CONTROL) & 0x8000) && ::IsChild(Form1_, message.hwnd)) {
    const auto count = ::SendMessageW(PageControl1_, TCM_GETITEMCOUNT, 0, 0);
    const auto current = ::SendMessageW(PageControl1_, TCM_GETCURSEL, 0, 0);
    const bool back = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    ::SendMessageW(PageControl1_, TCM_SETCURSEL,
                   static_cast<WPARAM>((current + (back ? count - 1 : 1)) % count), 0);
    ShowSelectedPage();
    return true;
  }
  return ::IsDialogMessageW(Form1_, &message) != FALSE;
}

LRESULT CALLBACK TForm1::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* self = static_cast<TForm1*>(create->lpCreateParams);
    self->Form1_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->OnFormMessage(message, wParam, lParam);
}

LRESULT CALLBACK TForm1::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->OnPageMessage(window, message, wParam, lParam);
}

LRESULT TForm1::OnFormMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (PageControl1_) Layout();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      ::BeginPaint(Form1_, &paint);
      ::EndPaint(Form1_, &paint);
      if (!painted_) {
        painted_ = true;
        // The controls paint right after the window; once they have, the browser may take
        // its time to start without holding up the first sight of the window.
        ::RedrawWindow(Form1_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        ::PostMessageW(Form1_, kStartBrowserMessage, 0, 0);
      }
      return 0;
    }
    case kStartBrowserMessage:
      if (onFirstPaint_) onFirstPaint_();
      if (browserPending_) {
        browserPending_ = false;
        Handle([this] { StartBrowser(); });
      }
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->hwndFrom == PageControl1_ && header->code == TCN_SELCHANGE) ShowSelectedPage();
      return 0;
    }
    case WM_COMMAND: {
      // Enter: the window's keyboard navigation sends IDOK, as to a dialog with no default
      // button. A focused push button clicks, as on Space.
      const HWND focus = ::GetFocus();
      if (LOWORD(wParam) == IDOK && focus && ::IsChild(Form1_, focus) &&
          (::SendMessageW(focus, WM_GETDLGCODE, 0, 0) &
           (DLGC_UNDEFPUSHBUTTON | DLGC_DEFPUSHBUTTON)) &&
          ::IsWindowEnabled(focus)) {
        ::SendMessageW(::GetParent(focus), WM_COMMAND,
                       MAKEWPARAM(::GetDlgCtrlID(focus), BN_CLICKED),
                       reinterpret_cast<LPARAM>(focus));
        return 0;
      }
      break;
    }
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
      ::SendMessageW(sb_, message, wParam, lParam);
      Layout();
      break;
    case WM_CLOSE:
      // A run that is going is stopped first; the window closes once it has ended.
      if (!behaviour_.MayClose()) return 0;
      break;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(Form1_, message, wParam, lParam);
}

LRESULT TForm1::OnPageMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kButton1Id && HIWORD(wParam) == BN_CLICKED) {
        Handle([this] { behaviour_.Make(); });
        return 0;
      }
      if (LOWORD(wParam) == kPreviewId && HIWORD(wParam) == BN_CLICKED) {
        Handle([this] { behaviour_.Preview(); });
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == UDN_DELTAPOS) {
        for (NumericField* field : {tt_.get(), z1_.get(), z2_.get()}) {
          if (field && header->hwndFrom == field->upDown())
            return field->OnDeltaPos(*reinterpret_cast<const NMUPDOWN*>(lParam));
        }
      }
      break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The up-downs report each step here too; only the page's own bars scroll it.
      if (page == TabSheet1_ && lParam == 0)
        ScrollMainPage(message == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wParam));
      return 0;
    case WM_SIZE:
      if (page == TabSheet1_) PlaceScrolledMainPage();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(page, message, wParam, lParam);
}

}  // namespace merovane::win32
