#include "merovane/win32/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "merovane/form/layout.h"
#include "merovane/form/window_texts.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {
namespace {

constexpr wchar_t kFormClass[] = L"TForm1";
constexpr wchar_t kPageClass[] = L"TTabSheet";
constexpr UINT kStartBrowserMessage = WM_APP + 1;
constexpr int kIconResource = 1;

enum ControlId : int {
  kPageControl1Id = 100,
  kButton1Id,
  kTtId,
  kZ1Id,
  kZ2Id,
  kRzId,
  kMemo1Id,
  kSbId,
};

// The up-down's width beside the edit, at 96 dpi.
constexpr int kUpDownWidth = 16;
// Room a check box needs besides its caption, and a push button around its caption.
constexpr int kCheckBoxExtra = 18;
constexpr int kButtonTextMargin = 8;
// What a status bar panel keeps free around its text.
constexpr int kStatusTextMargins = 8;

HMENU ControlMenu(int id) {
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
}

// GetDpiForWindow exists from Windows 10 on; before that the system's one density holds.
UINT WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  if (const HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
    if (const FARPROC found = ::GetProcAddress(user32, "GetDpiForWindow")) {
      const auto getDpi =
          reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void (*)()>(found));
      if (const UINT dpi = getDpi(window)) return dpi;
    }
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

SIZE TextExtent(HWND window, HFONT font, const std::wstring& text) {
  SIZE size{};
  const HDC dc = ::GetDC(window);
  const HGDIOBJ old = ::SelectObject(dc, font);
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size;
}

// Whether `font` has a glyph for every character of `text`.
bool FontCovers(HFONT font, const std::wstring& text) {
  const HDC dc = ::GetDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, font);
  std::vector<WORD> glyphs(text.size());
  const DWORD found = ::GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()),
                                         glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return found != GDI_ERROR &&
         std::none_of(glyphs.begin(), glyphs.end(), [](WORD glyph) { return glyph == 0xFFFF; });
}

HFONT MakeFont(const wchar_t* face, UINT dpi) {
  // 8 point: 11 pixels high at 96 dpi.
  return ::CreateFontW(-::MulDiv(8, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

void Place(HWND window, const RECT& r) {
  ::SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT Offset(RECT r, POINT by) {
  ::OffsetRect(&r, -by.x, -by.y);
  return r;
}

std::wstring ManualText() {
  std::wstring text;
  for (const std::string& line : form::ManualLines()) {
    if (!text.empty()) text += L"\r\n";
    text += FromUtf8(line);
  }
  return text;
}

void RegisterClasses(HINSTANCE instance, WNDPROC formProc, WNDPROC pageProc) {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = formProc;
  form.hInstance = instance;
  form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  form.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                               IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                               ::GetSystemMetrics(SM_CYICON), LR_SHARED));
  form.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  WNDCLASSEXW page = form;
  page.lpfnWndProc = pageProc;
  page.lpszClassName = kPageClass;
  page.hIcon = nullptr;
  page.hIconSm = nullptr;
  // A second window in the same process finds the classes registered already.
  for (const WNDCLASSEXW* windowClass : {&form, &page}) {
    if (!::RegisterClassExW(windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw std::runtime_error("The window class cannot be registered");
  }
}

}  // namespace

std::wstring StatusText(HWND statusBar) {
  const auto length = LOWORD(::SendMessageW(statusBar, SB_GETTEXTLENGTHW, 0, 0));
  std::wstring text(length + 1u, L'\0');
  ::SendMessageW(statusBar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
  text.resize(length);
  return text;
}

TForm1::TForm1(ShowServices services, const ErrorBox& errors, BrowserStart browserStart,
               std::wstring homePage)
    : services_(services),
      errors_(errors),
      homePage_(homePage.empty() ? FromUtf8(form::kHomePageUrl) : std::move(homePage)),
      browserPending_(browserStart == BrowserStart::kAfterFirstPaint),
      makeView_([](HWND page) { return std::make_unique<HomePageBrowser>(page); }) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  RegisterClasses(instance, FormProc, PageProc);
  const std::wstring caption = FromUtf8(form::WindowCaption());
  Form1_ = ::CreateWindowExW(0, kFormClass, caption.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                             CW_USEDEFAULT, CW_USEDEFAULT, form::kWindowSize.width,
                             form::kWindowSize.height, nullptr, nullptr, instance, this);
  if (!Form1_) throw std::runtime_error("The window cannot be created");
  // The window is made on the monitor it will show on, so its density is known now.
  dpi_ = WindowDpi(Form1_);
  ::SetWindowPos(Form1_, nullptr, 0, 0, Scale(form::kWindowSize.width),
                 Scale(form::kWindowSize.height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CreateControls();
  ApplyFonts();
  ::SetWindowPos(Form1_, nullptr, 0, 0, StartWidth(Scale(form::kWindowSize.width)),
                 Scale(form::kWindowSize.height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  Handle([this] { FormCreate(); });
}

TForm1::~TForm1() {
  wb_.reset();
  if (Form1_ && ::IsWindow(Form1_)) {
    ::SetWindowLongPtrW(Form1_, GWLP_USERDATA, 0);
    ::DestroyWindow(Form1_);
  }
}

void TForm1::CreateControls() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const auto child = [&](HWND parent, DWORD exStyle, const wchar_t* windowClass,
                         const std::wstring& text, DWORD style, int id) {
    const HWND window = ::CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | style, 0,
                                          0, 0, 0, parent, ControlMenu(id), instance, nullptr);
    if (!window) throw std::runtime_error("A control of the window cannot be created");
    return window;
  };
  const auto page = [&] {
    // Pages are the form's children above the tab control, not the tab control's, so that
    // Tab walks into them.
    const HWND window =
        ::CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0,
                          0, Form1_, nullptr, instance, this);
    if (!window) throw std::runtime_error("A page of the window cannot be created");
    return window;
  };

  // Children are created in tab order: each new one goes below the ones before it.
  TabSheet1_ = page();
  TabSheet2_ = page();
  TabSheet3_ = page();
  PageControl1_ = child(Form1_, 0, WC_TABCONTROLW, L"", WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS,
                        kPageControl1Id);
  // A status font wider than the classic one may cut the result line; its tip shows it whole.
  sb_ = child(Form1_, 0, STATUSCLASSNAMEW, L"", WS_VISIBLE | SBARS_SIZEGRIP | SBT_TOOLTIPS, kSbId);

  const std::string_view tabs[] = {form::kMainTabCaption, form::kManualTabCaption,
                                   form::kOtherTabCaption};
  for (int i = 0; i < 3; ++i) {
    std::wstring caption = FromUtf8(tabs[i]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    ::SendMessageW(PageControl1_, TCM_INSERTITEMW, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(&item));
  }

  // The Main page, in its tab order: Button1, tt, z1, z2, rz; the labels take no focus.
  Button1_ = child(TabSheet1_, 0, WC_BUTTONW, FromUtf8(form::kMakeCaption),
                   WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kButton1Id);
  tt_ = std::make_unique<NumericField>(TabSheet1_, kTtId);
  z1_ = std::make_unique<NumericField>(TabSheet1_, kZ1Id);
  z2_ = std::make_unique<NumericField>(TabSheet1_, kZ2Id);
  rz_ = child(TabSheet1_, 0, WC_BUTTONW, FromUtf8(form::kRandomZoomCaption),
              WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, kRzId);
  Label1_ = child(TabSheet1_, 0, WC_STATICW, FromUtf8(form::kDelayCaption),
                  WS_VISIBLE | SS_LEFT | SS_NOPREFIX, -1);
  Label2_ = child(TabSheet1_, 0, WC_STATICW, FromUtf8(form::kZoom1Caption),
                  WS_VISIBLE | SS_LEFT | SS_NOPREFIX, -1);
  Label3_ = child(TabSheet1_, 0, WC_STATICW, FromUtf8(form::kZoom2Caption),
                  WS_VISIBLE | SS_LEFT | SS_NOPREFIX, -1);

  // Through the wide calls the manual reads right whatever the system's ANSI code page.
  Memo1_ =
      child(TabSheet2_, WS_EX_CLIENTEDGE, WC_EDITW, ManualText(),
            WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
            kMemo1Id);

  // One panel; being the last, it reaches the right edge.
  int parts[] = {-1};
  ::SendMessageW(sb_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
  ShowSelectedPage();
}

void TForm1::ApplyFonts() {
  font_.Reset(MakeFont(L"MS Sans Serif", dpi_));
  const auto setFont = [](HWND window, HFONT font) {
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  };
  // The status bar keeps the system's status font.
  for (HWND window : {PageControl1_, Label1_, Label2_, Label3_, Button1_, tt_->edit(), z1_->edit(),
                      z2_->edit(), rz_, Memo1_})
    setFont(window, font_.get());
  // Where the window's face lacks the manual's letters (a bitmap face of a Western code
  // page), the manual takes the same design's TrueType face, which has them.
  memoFont_.Reset();
  if (!FontCovers(font_.get(), WindowText(Memo1_))) {
    memoFont_.Reset(MakeFont(L"Microsoft Sans Serif", dpi_));
    setFont(Memo1_, memoFont_.get());
  }
  // The status bar's own font follows the density too.
  ::SendMessageW(sb_, WM_SIZE, 0, 0);
}

int TForm1::Scale(int designed) const {
  return ::MulDiv(designed, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI);
}

RECT TForm1::Scaled(int left, int top, int width, int height) const {
  return {Scale(left), Scale(top), Scale(left) + Scale(width), Scale(top) + Scale(height)};
}

void TForm1::Layout() {
  if (layingOut_) return;
  layingOut_ = true;
  RECT client{};
  ::GetClientRect(Form1_, &client);
  // The status bar puts itself at the bottom, full width, at its font's height.
  ::SendMessageW(sb_, WM_SIZE, 0, 0);
  RECT status{};
  ::GetWindowRect(sb_, &status);
  const int statusHeight = status.bottom - status.top;
  const int pagesHeight = std::max(0, static_cast<int>(client.bottom) - statusHeight);
  ::SetWindowPos(PageControl1_, nullptr, 0, 0, client.right, pagesHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  RECT display{0, 0, client.right, pagesHeight};
  ::SendMessageW(PageControl1_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  display.right = std::max(display.right, display.left);
  display.bottom = std::max(display.bottom, display.top);
  for (HWND page : {TabSheet1_, TabSheet2_, TabSheet3_}) Place(page, display);
  const RECT fill{0, 0, display.right - display.left, display.bottom - display.top};
  Place(Memo1_, fill);
  if (wb_) Place(wb_->window(), fill);
  layingOut_ = false;
  LayoutMainPage();
}

void TForm1::LayoutMainPage() {
  if (layingOut_) return;
  layingOut_ = true;
  const HFONT font = font_.get();
  const auto grown = [&](HWND control, const form::Rect& designed, int extraWidth) {
    RECT r = Scaled(designed.left, designed.top, designed.width, designed.height);
    const SIZE text = TextExtent(control, font, WindowText(control));
    r.right = std::max(r.right, r.left + text.cx + extraWidth);
    r.bottom = std::max(r.bottom, r.top + text.cy);
    return r;
  };
  RECT label1 = grown(Label1_, form::kLabel1, 0);
  RECT label2 = grown(Label2_, form::kLabel2, 0);
  RECT label3 = grown(Label3_, form::kLabel3, 0);
  // A face wider than the designed one pushes everything right of the labels along.
  const int labelsRight = std::max({label1.right, label2.right, label3.right});
  const int shift = std::max(0, labelsRight + Scale(form::kMinLabelGap) - Scale(form::kTt.left));
  const auto shifted = [shift](RECT r) {
    ::OffsetRect(&r, shift, 0);
    return r;
  };
  const RECT tt = shifted(Scaled(form::kTt.left, form::kTt.top, form::kTt.width, form::kTt.height));
  const RECT z1 = shifted(Scaled(form::kZ1.left, form::kZ1.top, form::kZ1.width, form::kZ1.height));
  const RECT z2 = shifted(Scaled(form::kZ2.left, form::kZ2.top, form::kZ2.width, form::kZ2.height));
  const RECT rz = shifted(grown(rz_, form::kRz, Scale(kCheckBoxExtra)));
  const RECT button1 = shifted(grown(Button1_, form::kButton1, 2 * Scale(kButtonTextMargin)));

  // Below its content's size the page scrolls.
  int contentWidth = 0;
  int contentHeight = 0;
  for (const RECT& r : {label1, label2, label3, tt, z1, z2, rz, button1}) {
    contentWidth = std::max(contentWidth, static_cast<int>(r.right));
    contentHeight = std::max(contentHeight, static_cast<int>(r.bottom));
  }
  contentWidth += Scale(form::kPageMargin);
  contentHeight += Scale(form::kPageMargin);
  RECT outer{};
  ::GetWindowRect(TabSheet1_, &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  const int barWidth = ::GetSystemMetrics(SM_CXVSCROLL);
  const int barHeight = ::GetSystemMetrics(SM_CYHSCROLL);
  bool horizontal = width < contentWidth;
  bool vertical = height < contentHeight;
  if (horizontal && !vertical) vertical = height - barHeight < contentHeight;
  if (vertical && !horizontal) horizontal = width - barWidth < contentWidth;
  const int visibleWidth = width - (vertical ? barWidth : 0);
  const int visibleHeight = height - (horizontal ? barHeight : 0);
  mainScroll_.x = horizontal ? std::clamp<int>(mainScroll_.x, 0, contentWidth - visibleWidth) : 0;
  mainScroll_.y = vertical ? std::clamp<int>(mainScroll_.y, 0, contentHeight - visibleHeight) : 0;
  const auto setBar = [this](int bar, bool shown, int content, int visible, int position) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMax = shown ? content - 1 : 0;
    info.nPage = shown ? static_cast<UINT>(std::max(visible, 0)) : 0;
    info.nPos = position;
    ::SetScrollInfo(TabSheet1_, bar, &info, TRUE);
    ::ShowScrollBar(TabSheet1_, bar, shown);
  };
  setBar(SB_HORZ, horizontal, contentWidth, visibleWidth, mainScroll_.x);
  setBar(SB_VERT, vertical, contentHeight, visibleHeight, mainScroll_.y);

  Place(Label1_, Offset(label1, mainScroll_));
  Place(Label2_, Offset(label2, mainScroll_));
  Place(Label3_, Offset(label3, mainScroll_));
  Place(Button1_, Offset(button1, mainScroll_));
  tt_->Place(Offset(tt, mainScroll_), Scale(kUpDownWidth));
  z1_->Place(Offset(z1, mainScroll_), Scale(kUpDownWidth));
  z2_->Place(Offset(z2, mainScroll_), Scale(kUpDownWidth));
  Place(rz_, Offset(rz, mainScroll_));
  layingOut_ = false;
}

void TForm1::ScrollMainPage(int bar, WORD request) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  if (!::GetScrollInfo(TabSheet1_, bar, &info)) return;
  const int line = Scale(8);
  int position = info.nPos;
  switch (request) {
    case SB_LINEUP:
      position -= line;
      break;
    case SB_LINEDOWN:
      position += line;
      break;
    case SB_PAGEUP:
      position -= static_cast<int>(info.nPage);
      break;
    case SB_PAGEDOWN:
      position += static_cast<int>(info.nPage);
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      position = info.nTrackPos;
      break;
    case SB_TOP:
      position = info.nMin;
      break;
    case SB_BOTTOM:
      position = info.nMax;
      break;
    default:
      return;
  }
  position = std::clamp(position, info.nMin,
                        std::max(info.nMin, info.nMax - static_cast<int>(info.nPage) + 1));
  (bar == SB_HORZ ? mainScroll_.x : mainScroll_.y) = position;
  LayoutMainPage();
}

void TForm1::ShowSelectedPage() {
  const auto selected = ::SendMessageW(PageControl1_, TCM_GETCURSEL, 0, 0);
  const HWND pages[] = {TabSheet1_, TabSheet2_, TabSheet3_};
  for (int i = 0; i < 3; ++i) ::ShowWindow(pages[i], i == selected ? SW_SHOWNA : SW_HIDE);
}

void TForm1::OnDpiChanged(UINT dpi, const RECT& suggested) {
  dpi_ = dpi;
  ApplyFonts();
  ::SetWindowPos(Form1_, nullptr, suggested.left, suggested.top,
                 StartWidth(suggested.right - suggested.left), suggested.bottom - suggested.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
}

int TForm1::StartWidth(int designedWidth) const {
  // The status bar's font is the system's, often wider than the classic one the window was
  // designed around: the window grows until the result line of up to 99,999 photos shows
  // whole beside the size grip.
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(sb_, WM_GETFONT, 0, 0));
  const SIZE line = TextExtent(sb_, font, FromUtf8(ResultLine(99999)));
  const int needed = line.cx + ::GetSystemMetrics(SM_CXVSCROLL) + Scale(kStatusTextMargins);
  RECT window{};
  RECT client{};
  ::GetWindowRect(Form1_, &window);
  ::GetClientRect(Form1_, &client);
  const int frame = (window.right - window.left) - client.right;
  return std::max(designedWidth, needed + frame);
}

void TForm1::Show(int showCommand) {
  RECT window{};
  ::GetWindowRect(Form1_, &window);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(Form1_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  ::SetWindowPos(Form1_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(Form1_, showCommand);
  ::SetFocus(Button1_);
  ::UpdateWindow(Form1_);
}

bool TForm1::PreTranslateMessage(MSG& message) {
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
      if (running_) {
        closeRequested_ = true;
        return 0;
      }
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
        Handle([this] { Button1Click(); });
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
      if (page == TabSheet1_ && rz_) LayoutMainPage();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(page, message, wParam, lParam);
}

template <typename Handler>
void TForm1::Handle(Handler handler) {
  try {
    handler();
  } catch (...) {
    errors_.Show(Form1_, std::current_exception());
  }
}

void TForm1::FormCreate() {
  ::SetWindowTextW(tt_->edit(), FromUtf8(form::kDefaultDelay).c_str());
  ::SetWindowTextW(z1_->edit(), FromUtf8(form::kDefaultZoom1).c_str());
  ::SetWindowTextW(z2_->edit(), FromUtf8(form::kDefaultZoom2).c_str());
}

void TForm1::StartBrowser() {
  wb_ = makeView_(TabSheet3_);
  Layout();
  wb_->Navigate(homePage_);
  navigatedTo_ = homePage_;
}

std::optional<std::wstring> TForm1::RunOpenDialog() {
  std::wstring filter = FromUtf8(form::kPhotoFilterName);
  filter += L'\0';
  filter += FromUtf8(form::kPhotoFilterPattern);
  filter += L'\0';
  std::wstring file = odFileName_;
  file.resize(std::max<std::size_t>(file.size() + 1, 32768), L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Form1_;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // No check that the typed name exists: the folder is what counts.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (!::GetOpenFileNameW(&dialog)) {
    if (const DWORD error = ::CommDlgExtendedError())
      throw std::runtime_error("The open-file dialog failed (error " + std::to_string(error) + ")");
    return std::nullopt;
  }
  file.resize(file.find(L'\0'));
  odFileName_ = file;
  return file;
}

void TForm1::Button1Click() {
  const std::optional<std::wstring> chosen = RunOpenDialog();
  if (!chosen) return;

  // The engine and the show take texts in the ANSI code page.
  const ShowSettings settings{
      ToAnsi(WindowText(tt_->edit()), form::kDelayCaption),
      ToAnsi(WindowText(z1_->edit()), form::kZoom1Caption),
      ToAnsi(WindowText(z2_->edit()), form::kZoom2Caption),
      ::SendMessageW(rz_, BM_GETCHECK, 0, 0) == BST_CHECKED,
  };
  const std::string path = ToAnsi(*chosen, "The chosen path");

  const bool hadFocus = ::GetFocus() == Button1_;
  const std::wstring statusBefore = StatusText(sb_);
  ::EnableWindow(Button1_, FALSE);
  WindowProgress progress(*this);
  running_ = true;
  // The engine has closed everything when an error leaves it, so Make may be used again. A
  // run that did not finish leaves the status as it was before it.
  bool finished = false;
  struct IdleAgain {
    TForm1& form;
    const std::wstring& status;
    const bool& finished;
    bool focus;
    ~IdleAgain() {
      form.running_ = false;
      if (!finished)
        ::SendMessageW(form.sb_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(status.c_str()));
      ::EnableWindow(form.Button1_, TRUE);
      if (focus && !::GetFocus()) ::SetFocus(form.Button1_);
      // A close asked for during the run comes now that it has ended.
      if (form.closeRequested_) ::PostMessageW(form.Form1_, WM_CLOSE, 0, 0);
    }
  } idleAgain{*this, statusBefore, finished, hadFocus};
  // Only closing the window stops a run, and the old show is kept.
  const std::optional<std::int32_t> count =
      GenerateShowWatched(path, settings, services_, progress);
  if (!count) return;
  finished = true;
  const std::wstring line = FromUtf8(ResultLine(*count));
  ::SendMessageW(sb_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(line.c_str()));
  ::SendMessageW(sb_, SB_SETTIPTEXTW, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

bool TForm1::WindowProgress::Advance(std::int32_t done, std::int32_t total) {
  const ULONGLONG now = ::GetTickCount64();
  if (!shown_ || now - shownAt_ >= kShowIntervalMs) {
    const std::wstring count = std::to_wstring(done) + L" / " + std::to_wstring(total);
    ::SendMessageW(form_.sb_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(count.c_str()));
    shown_ = true;
    shownAt_ = now;
  }
  if (!pumped_ || now - pumpedAt_ >= kPumpIntervalMs) {
    // What is queued now, within a budget: a window that keeps asking to be painted or a
    // timer that keeps firing must not hold the run up.
    MSG message;
    const ULONGLONG until = now + kPumpBudgetMs;
    while (::GetTickCount64() <= until && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // The program is ending: stop, and leave the request for the loop that ends it.
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return false;
      }
      if (form_.PreTranslateMessage(message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    pumped_ = true;
    pumpedAt_ = ::GetTickCount64();
  }
  return !form_.closeRequested_;
}

}  // namespace merovane::win32
