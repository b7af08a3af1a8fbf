// The main window: made, shown, and the texts it hands the shared behaviour and takes from it.
#include "merovane/win32/main_window.h"

#include <stdexcept>

#include "main_window_parts.h"
#include "merovane/form/window_texts.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {

std::wstring StatusText(HWND statusBar) {
  const auto length = LOWORD(::SendMessageW(statusBar, SB_GETTEXTLENGTHW, 0, 0));
  std::wstring text(length + 1u, L'\0');
  ::SendMessageW(statusBar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
  text.resize(length);
  return text;
}

TForm1::TForm1(ShowServices services, const ErrorBox& errors, BrowserStart browserStart,
               std::wstring homePage)
    : errors_(errors),
      homePage_(homePage.empty() ? FromUtf8(form::kHomePageUrl) : std::move(homePage)),
      browserPending_(browserStart == BrowserStart::kAfterFirstPaint),
      makeView_([](HWND page) { return std::make_unique<HomePageBrowser>(page); }),
      behaviour_(*this, services) {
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
  behaviour_.FitResultLine();
  Layout();
  Handle([this] { behaviour_.Start(); });
}

TForm1::~TForm1() {
  preview_.reset();
  prepared_.reset();
  wb_.reset();
  if (Form1_ && ::IsWindow(Form1_)) {
    ::SetWindowLongPtrW(Form1_, GWLP_USERDATA, 0);
    ::DestroyWindow(Form1_);
  }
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

void TForm1::StartBrowser() {
  wb_ = makeView_(TabSheet3_);
  Layout();
  wb_->Navigate(homePage_);
  navigatedTo_ = homePage_;
}

std::optional<std::string> TForm1::ChoosePhoto() {
  const std::optional<std::wstring> chosen = RunOpenFileDialog(Form1_, odFileName_);
  if (!chosen) return std::nullopt;
  return ToAnsi(*chosen, "The chosen path");
}

ShowSettings TForm1::ReadSettings() {
  // The engine and the show take texts in the ANSI code page.
  return {
      ToAnsi(WindowText(tt_->edit()), form::kDelayCaption),
      ToAnsi(WindowText(z1_->edit()), form::kZoom1Caption),
      ToAnsi(WindowText(z2_->edit()), form::kZoom2Caption),
      ::SendMessageW(rz_, BM_GETCHECK, 0, 0) == BST_CHECKED,
  };
}

void TForm1::SetFieldText(form::MainControl field, std::string_view text) {
  ::SetWindowTextW(Control(field), FromUtf8(text).c_str());
}

void TForm1::EnableMake(bool enabled) {
  // A disabled Make loses the focus; it gets it back when it had it and nothing else took it.
  if (!enabled) makeHadFocus_ = ::GetFocus() == Button1_;
  ::EnableWindow(Button1_, enabled);
  if (enabled && makeHadFocus_ && !::GetFocus()) ::SetFocus(Button1_);
}

std::string TForm1::StatusLine() {
  return ToUtf8(StatusText(sb_));
}

void TForm1::SetStatusLine(std::string_view text) {
  // A status font wider than the classic one may cut the line; its tip shows it whole.
  const std::wstring line = FromUtf8(text);
  ::SendMessageW(sb_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(line.c_str()));
  ::SendMessageW(sb_, SB_SETTIPTEXTW, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

void TForm1::ShowError(const std::string& text) {
  errors_.Show(Form1_, text);
}

void TForm1::EnablePreview(bool enabled) {
  ::EnableWindow(Preview_, enabled);
}

std::unique_ptr<PreviewWindow> TForm1::MakePreview(const merovane::Show& show) {
  return std::make_unique<PreviewWindow>(
      Form1_, show, errors_, *previewClock_,
      previewDrawers_ ? previewDrawers_(show) : FrameDrawerFactory{}, videoProgram_);
}

void TForm1::PreparePreview(const merovane::Show& show) {
  prepared_.reset();
  prepared_ = MakePreview(show);
  prepared_->Prepare();
}

void TForm1::OpenPreview(const merovane::Show& show) {
  // One preview at a time: the one before stops with its window.
  preview_.reset();
  preview_ = prepared_ ? std::move(prepared_) : MakePreview(show);
  preview_->Open();
}

bool TForm1::RaiseSavingPreview() {
  if (!preview_ || !preview_->window() || !preview_->saving()) return false;
  ::ShowWindow(preview_->window(), SW_RESTORE);
  ::SetForegroundWindow(preview_->window());
  return true;
}

void TForm1::CloseWindow() {
  ::PostMessageW(Form1_, WM_CLOSE, 0, 0);
}

}  // namespace merovane::win32
