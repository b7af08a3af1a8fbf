// Where the main window's controls go: the pages and the status bar, the Main page by the
// shared layout rules measured in the window's fonts, and the start width.
#include <algorithm>
#include <array>

#include "main_window_parts.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {
namespace {

// Room a check box needs besides its caption, and a push button around its caption.
constexpr int kCheckBoxExtra = 18;
constexpr int kButtonTextMargin = 8;
// What a status bar panel keeps free around its text.
constexpr int kStatusTextMargins = 8;

}  // namespace

SIZE TextExtent(HWND window, HFONT font, const std::wstring& text) {
  SIZE size{};
  const HDC dc = ::GetDC(window);
  const HGDIOBJ old = ::SelectObject(dc, font);
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size;
}

void Place(HWND window, const RECT& r) {
  ::SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT ToRect(const form::Rect& r) {
  return {r.left, r.top, r.right(), r.bottom()};
}

int TForm1::Scale(int designed) const {
  return form::Scaled(designed, static_cast<int>(dpi_));
}

HWND TForm1::Control(form::MainControl control) const {
  // In the order of form::MainControl.
  const std::array<HWND, form::kMainControls.size()> controls = {
      Button1_, tt_->edit(), z1_->edit(), z2_->edit(), rz_, Label1_, Label2_, Label3_};
  return controls[static_cast<std::size_t>(control)];
}

NumericField* TForm1::Field(form::MainControl control) const {
  const std::array<NumericField*, form::kMainControls.size()> fields = {
      nullptr, tt_.get(), z1_.get(), z2_.get(), nullptr, nullptr, nullptr, nullptr};
  return fields[static_cast<std::size_t>(control)];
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
  behaviour_.LayOutMainPage();
}

form::Size TForm1::CaptionNeeds(form::MainControl control) {
  if (Field(control)) return {0, 0};
  const HWND window = Control(control);
  const SIZE text = TextExtent(window, font_.get(), WindowText(window));
  int extra = 0;
  if (control == form::MainControl::kRz) extra = Scale(kCheckBoxExtra);
  if (control == form::MainControl::kButton1) extra = 2 * Scale(kButtonTextMargin);
  return {static_cast<int>(text.cx) + extra, static_cast<int>(text.cy)};
}

int TForm1::Dpi() {
  return static_cast<int>(dpi_);
}

int TForm1::StatusTextWidth(std::string_view text) {
  // The status bar keeps the system's font, often wider than the classic one the window
  // was designed around.
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(sb_, WM_GETFONT, 0, 0));
  return TextExtent(sb_, font, FromUtf8(text)).cx;
}

int TForm1::StatusTextRoom() {
  // The panel reaches the right edge, where the size grip takes its part.
  RECT client{};
  ::GetClientRect(Form1_, &client);
  return client.right - ::GetSystemMetrics(SM_CXVSCROLL) - Scale(kStatusTextMargins);
}

void TForm1::WidenWindowBy(int pixels) {
  RECT window{};
  ::GetWindowRect(Form1_, &window);
  ::SetWindowPos(Form1_, nullptr, 0, 0, window.right - window.left + pixels,
                 window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::OnDpiChanged(UINT dpi, const RECT& suggested) {
  dpi_ = dpi;
  ApplyFonts();
  ::SetWindowPos(Form1_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  behaviour_.FitResultLine();
  Layout();
}

}  // namespace merovane::win32
