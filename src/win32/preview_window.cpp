// The preview window: the frames through GDI and the controls under them.
#include "merovane/win32/preview_window.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "main_window_parts.h"
#include "merovane/platform/ansi_text.h"
#include "merovane/platform/child_process.h"
#include "merovane/win32/video_dialogs.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {
namespace {

constexpr wchar_t kPreviewClass[] = L"MerovanePreview";
constexpr wchar_t kPictureClass[] = L"MerovanePreviewPicture";
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kTickTimer = 1;
enum : int { kPlayId = 1, kPositionId, kTimeId, kSlideId, kSaveVideoId, kProgressId, kCancelId };

// The controls' row, at 96 dpi.
constexpr int kMargin = 6;
constexpr int kRowHeight = 23;
constexpr int kPlayWidth = 75;
constexpr int kTimeWidth = 90;
constexpr int kSaveVideoWidth = 90;
constexpr int kProgressWidth = 120;

constexpr form::PreviewKeyCodes kKeyCodes{VK_SPACE, VK_LEFT, VK_RIGHT, VK_HOME, VK_END, VK_ESCAPE};

// merovane-video.exe beside this program: the only one that links the encoder.
std::string VideoProgramBeside() {
  return ProgramFolder() + "\\merovane-video.exe";
}

std::string AnsiToUtf8(const std::string& text) {
  return Narrow(Widen(text), CP_UTF8);
}

void RegisterPreviewClasses(HINSTANCE instance, WNDPROC windowProc, WNDPROC pictureProc) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  if (!::GetClassInfoExW(instance, kPreviewClass, &windowClass)) {
    windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.lpszClassName = kPreviewClass;
    if (!::RegisterClassExW(&windowClass)) throw std::runtime_error("The window cannot be created");
  }
  WNDCLASSEXW pictureClass{};
  pictureClass.cbSize = sizeof pictureClass;
  if (!::GetClassInfoExW(instance, kPictureClass, &pictureClass)) {
    pictureClass = {};
    pictureClass.cbSize = sizeof pictureClass;
    pictureClass.lpfnWndProc = pictureProc;
    pictureClass.hInstance = instance;
    pictureClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    pictureClass.lpszClassName = kPictureClass;
    if (!::RegisterClassExW(&pictureClass))
      throw std::runtime_error("The window cannot be created");
  }
}

}  // namespace

PreviewWindow::PreviewWindow(HWND owner, const Show& show, const ErrorBox& errors,
                             form::PreviewClock& clock, FrameDrawerFactory drawers,
                             std::string videoProgram)
    : errors_(errors),
      behaviour_(std::make_unique<form::PreviewBehaviour>(static_cast<form::PreviewView&>(*this),
                                                          show, clock, std::move(drawers),
                                                          PixelLayout::Bgr24)) {
  behaviour_->SetVideoWriter(std::make_unique<form::ChildVideoWriter>(
      videoProgram.empty() ? VideoProgramBeside() : std::move(videoProgram), AnsiToUtf8));
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  RegisterPreviewClasses(instance, WindowProc, PictureProc);
  const std::wstring title = FromUtf8(behaviour_->Title());
  window_ =
      ::CreateWindowExW(0, kPreviewClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                        CW_USEDEFAULT, CW_USEDEFAULT, form::kPreviewClientWidth,
                        form::kPreviewClientHeight, owner, nullptr, instance, this);
  if (!window_) throw std::runtime_error("The window cannot be created");
  wakeTarget_ = window_;
  dpi_ = WindowDpi(window_);
  RECT frame{0, 0, Scale(form::kPreviewClientWidth), Scale(form::kPreviewClientHeight)};
  ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  const auto child = [&](const wchar_t* cls, const std::wstring& text, DWORD style, int id) {
    HWND control =
        ::CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    if (!control) throw std::runtime_error("The window cannot be created");
    return control;
  };
  picture_ = child(kPictureClass, FromUtf8(form::kPictureName), 0, 0);
  play_ = child(WC_BUTTONW, FromUtf8(form::kPauseCaption), WS_TABSTOP | BS_PUSHBUTTON, kPlayId);
  // A trackbar's window text is its accessible name.
  position_ = child(TRACKBAR_CLASSW, FromUtf8(form::kPositionName),
                    WS_TABSTOP | TBS_HORZ | TBS_NOTICKS, kPositionId);
  // A static control's accessible name is its text: what it shows is what is read.
  time_ = child(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX, kTimeId);
  slide_ = child(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kSlideId);
  videoProgress_ = child(PROGRESS_CLASSW, FromUtf8(form::kVideoProgressName), 0, kProgressId);
  ::ShowWindow(videoProgress_, SW_HIDE);
  cancel_ =
      child(WC_BUTTONW, FromUtf8(form::kCancelCaption), WS_TABSTOP | BS_PUSHBUTTON, kCancelId);
  ::ShowWindow(cancel_, SW_HIDE);
  saveVideo_ = child(WC_BUTTONW, FromUtf8(form::kSaveVideoCaption), WS_TABSTOP | BS_PUSHBUTTON,
                     kSaveVideoId);
  const auto lengthMs = behaviour_->player().times().lengthMs;
  ::SendMessageW(position_, TBM_SETRANGEMIN, FALSE, 0);
  ::SendMessageW(position_, TBM_SETRANGEMAX, TRUE, static_cast<LPARAM>(lengthMs));
  ::SendMessageW(position_, TBM_SETLINESIZE, 0, form::kSliderLineMs);
  ::SendMessageW(position_, TBM_SETPAGESIZE, 0, form::kSliderPageMs);
  ApplyFont();
  Layout();
}

void PreviewWindow::Prepare() {
  RECT area{};
  ::GetClientRect(picture_, &area);
  behaviour_->Prepare(area.right, area.bottom);
}

void PreviewWindow::Open() {
  if (opened_ || !window_) return;
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::SetFocus(play_);
  RECT area{};
  ::GetClientRect(picture_, &area);
  opened_ = true;
  behaviour_->Open(area.right, area.bottom);
  ::SetTimer(window_, kTickTimer, form::PreviewBehaviour::kTickMs, nullptr);
  ::UpdateWindow(window_);
}

PreviewWindow::~PreviewWindow() {
  StopEverything();
  if (window_ && ::IsWindow(window_)) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

int PreviewWindow::Scale(int designed) const {
  return ::MulDiv(designed, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI);
}

void PreviewWindow::StopEverything() {
  if (window_) ::KillTimer(window_, kTickTimer);
  behaviour_->Stop();
}

// The main window's font, at the window's density.
void PreviewWindow::ApplyFont() {
  const HFONT font = MakeFont(L"MS Sans Serif", dpi_);
  for (HWND control : {play_, position_, time_, slide_, saveVideo_, cancel_})
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  font_.Reset(font);  // the one before, now that no control uses it
}

void PreviewWindow::Layout() {
  RECT client{};
  ::GetClientRect(window_, &client);
  const int margin = Scale(kMargin);
  const int row = Scale(kRowHeight);
  const int below = 2 * row + 3 * margin;
  const int pictureHeight = std::max(0, static_cast<int>(client.bottom) - below);
  ::MoveWindow(picture_, 0, 0, client.right, pictureHeight, TRUE);
  int top = pictureHeight + margin;
  const int timeWidth = Scale(kTimeWidth);
  const int playWidth = Scale(kPlayWidth);
  ::MoveWindow(play_, margin, top, playWidth, row, TRUE);
  ::MoveWindow(position_, 2 * margin + playWidth, top,
               std::max(0, static_cast<int>(client.right) - 4 * margin - playWidth - timeWidth),
               row, TRUE);
  ::MoveWindow(time_, client.right - margin - timeWidth, top + Scale(4), timeWidth, row, TRUE);
  top += row + margin;
  // Save video at the right; while saving, the progress bar and Cancel to its left.
  int right = client.right - margin - Scale(kSaveVideoWidth);
  ::MoveWindow(saveVideo_, right, top, Scale(kSaveVideoWidth), row, TRUE);
  if (::IsWindowVisible(cancel_)) {
    right -= margin + playWidth;
    ::MoveWindow(cancel_, right, top, playWidth, row, TRUE);
    right -= margin + Scale(kProgressWidth);
    ::MoveWindow(videoProgress_, right, top + Scale(4), Scale(kProgressWidth), row - Scale(8),
                 TRUE);
  }
  ::MoveWindow(slide_, margin, top + Scale(4), std::max(0, right - 2 * margin), row, TRUE);
}

bool PreviewWindow::PreTranslateMessage(MSG& message) {
  if (!window_ || (message.hwnd != window_ && !::IsChild(window_, message.hwnd))) return false;
  if (message.message == WM_KEYDOWN) {
    const bool modifierHeld = (::GetKeyState(VK_CONTROL) & 0x8000) ||
                              (::GetKeyState(VK_SHIFT) & 0x8000) ||
                              (::GetKeyState(VK_MENU) & 0x8000);
    if (behaviour_->KeyPressed(static_cast<int>(message.wParam), modifierHeld, kKeyCodes))
      return true;
  }
  // Tab and Shift+Tab between the buttons and the slider.
  return ::IsDialogMessageW(window_, &message) != FALSE;
}

LRESULT CALLBACK PreviewWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* self = static_cast<PreviewWindow*>(create->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<PreviewWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT CALLBACK PreviewWindow::PictureProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<PreviewWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == WM_PAINT) {
    self->PaintPicture();
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void PreviewWindow::PaintPicture() {
  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(picture_, &paint);
  RECT area{};
  ::GetClientRect(picture_, &area);
  const form::FrameBox box = behaviour_->frameBox();
  // Black around the frame only, so that playing does not flicker.
  const HRGN around = ::CreateRectRgnIndirect(&area);
  const HRGN inside =
      ::CreateRectRgn(box.left, box.top, box.left + box.width, box.top + box.height);
  if (!dib_.empty()) ::CombineRgn(around, around, inside, RGN_DIFF);
  ::FillRgn(dc, around, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  ::DeleteObject(inside);
  ::DeleteObject(around);
  if (!dib_.empty()) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = dibWidth_;
    info.bmiHeader.biHeight = -dibHeight_;  // top-down, as the renderer draws
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Until the frame of a new size is drawn, the one on screen is stretched to fit.
    ::SetStretchBltMode(dc, COLORONCOLOR);
    ::StretchDIBits(dc, box.left, box.top, box.width, box.height, 0, 0, dibWidth_, dibHeight_,
                    dib_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  }
  ::EndPaint(picture_, &paint);
}

LRESULT PreviewWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (!position_) break;
      Layout();
      if (opened_ && wParam != SIZE_MINIMIZED) {
        RECT area{};
        ::GetClientRect(picture_, &area);
        if (area.right > 0 && area.bottom > 0) behaviour_->ResizePicture(area.right, area.bottom);
        ::InvalidateRect(picture_, nullptr, FALSE);
      }
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another density: the system's rectangle for it, and the
      // controls and their font at the new scale.
      dpi_ = HIWORD(wParam);
      ApplyFont();
      const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                     suggested.right - suggested.left, suggested.bottom - suggested.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_TIMER:
      if (wParam == kTickTimer) behaviour_->Tick();
      return 0;
    case kWakeMessage:
      behaviour_->Woken();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case kPlayId:
            behaviour_->TogglePlay();
            return 0;
          case kSaveVideoId:
            behaviour_->SaveVideo();
            return 0;
          case kCancelId:
            behaviour_->CancelSave();
            return 0;
          default:
            break;
        }
      }
      break;
    case WM_HSCROLL:
      if (reinterpret_cast<HWND>(lParam) == position_) {
        const WORD request = LOWORD(wParam);
        if (request == TB_ENDTRACK) {
          behaviour_->SliderReleased();
        } else {
          const auto ms = ::SendMessageW(position_, TBM_GETPOS, 0, 0);
          behaviour_->SliderMoved(static_cast<double>(ms), request == TB_THUMBTRACK);
        }
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) ::SetFocus(play_);
      return 0;
    case WM_CLOSE:
      StopEverything();
      ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      StopEverything();
      window_ = nullptr;
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}

void PreviewWindow::ShowFrame(const Frame& frame) {
  // Bgr24 rows are a DIB's rows as they are.
  dib_ = frame.planes[0].bytes;
  dibWidth_ = frame.width;
  dibHeight_ = frame.height;
  ::InvalidateRect(picture_, nullptr, FALSE);
}

void PreviewWindow::ShowPosition(std::int64_t ms, std::string_view time, std::string_view slide) {
  ::SendMessageW(position_, TBM_SETPOS, TRUE, static_cast<LPARAM>(ms));
  const std::wstring timeText = FromUtf8(time);
  if (WindowText(time_) != timeText) ::SetWindowTextW(time_, timeText.c_str());
  const std::wstring slideText = FromUtf8(slide);
  if (WindowText(slide_) != slideText) ::SetWindowTextW(slide_, slideText.c_str());
}

void PreviewWindow::ShowPlaying(bool playing) {
  ::SetWindowTextW(play_, FromUtf8(playing ? form::kPauseCaption : form::kPlayCaption).c_str());
}

void PreviewWindow::ShowError(const std::string& text) {
  errors_.Show(window_, text);
}

void PreviewWindow::CloseWindow() {
  if (window_) ::SendMessageW(window_, WM_CLOSE, 0, 0);
}

void PreviewWindow::WakeFromAnyThread() {
  ::PostMessageW(wakeTarget_, kWakeMessage, 0, 0);
}

std::optional<form::VideoRequest> PreviewWindow::ChooseVideo(const std::string& defaultPath) {
  return chooseVideo_ ? chooseVideo_(window_, Widen(defaultPath))
                      : AskForVideo(window_, Widen(defaultPath));
}

void PreviewWindow::ShowSaving(bool saving) {
  ::ShowWindow(videoProgress_, saving ? SW_SHOWNA : SW_HIDE);
  ::ShowWindow(cancel_, saving ? SW_SHOWNA : SW_HIDE);
  // The focus goes with the button that is disabled, to the one that now serves.
  const bool hadFocus = ::GetFocus() == (saving ? saveVideo_ : cancel_);
  ::EnableWindow(saveVideo_, !saving);
  if (hadFocus || (!saving && !::GetFocus())) ::SetFocus(saving ? cancel_ : saveVideo_);
  Layout();
}

void PreviewWindow::ShowSaveProgress(std::int64_t done, std::int64_t total) {
  ::SendMessageW(videoProgress_, PBM_SETRANGE32, 0,
                 static_cast<LPARAM>(std::max<std::int64_t>(total, 1)));
  ::SendMessageW(videoProgress_, PBM_SETPOS, static_cast<WPARAM>(done), 0);
}

}  // namespace merovane::win32
