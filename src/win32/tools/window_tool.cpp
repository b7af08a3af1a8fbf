// merovane-window-tool.exe: what the screenshot and start-up scripts run under Wine. It makes
// the window exactly as merovane.exe does.
//   merovane-window-tool screenshots DIR   writes DIR\main.bmp, manual.bmp, other.bmp
//   merovane-window-tool startup NS        prints, NS being the launch time in ns since
//                                          1970, when its main() began, when the first
//                                          paint was done, when the
//                                          browser had been asked for the home page and the
//                                          process's peak memory
//   merovane-window-tool preview PHOTO WxH [DELAY [PAUSE_MS]]
//                                          makes the show of PHOTO's folder, clicks Preview
//                                          PAUSE_MS (default 1000) later, and prints the time
//                                          from the click to the first frame on screen, the
//                                          frames skipped while the whole show plays in a
//                                          picture of W x H, and the time to the first frame
//                                          when Preview is clicked again after closing it
//                                          (nothing readied then)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <ole2.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "dialog_answerer.h"
#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/win32/error_box.h"
#include "merovane/win32/main_window.h"
#include "merovane/win32/preview_window.h"

namespace {

using merovane::win32::TForm1;

void Pump(TForm1& form) {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT || form.PreTranslateMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

double NowUnixMs() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<double>(ticks - 116444736000000000ULL) / 1e4;  // 100 ns since 1601
}

// The whole window, frame and title bar included, as the screen shows it.
bool SaveWindow(HWND window, const std::wstring& path) {
  RECT r{};
  ::GetWindowRect(window, &r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  ::GdiFlush();
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  bool written = false;
  if (FILE* out = _wfopen(path.c_str(), L"wb")) {
    written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
              std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
              std::fwrite(bits, 1, size, out) == size;
    written = std::fclose(out) == 0 && written;
  }
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return written;
}

int Screenshots(TForm1& form, const std::wstring& folder) {
  form.Show();
  Pump(form);
  const wchar_t* names[] = {L"main", L"manual", L"other"};
  for (int page = 0; page < 3; ++page) {
    ::SendMessageW(form.PageControl1(), TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
    NMHDR change{form.PageControl1(), 100, static_cast<UINT>(TCN_SELCHANGE)};
    ::SendMessageW(form.Form1(), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
    ::RedrawWindow(form.Form1(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(form);
    ::GdiFlush();
    if (!SaveWindow(form.Form1(), folder + L"\\" + names[page] + L".bmp")) return 1;
  }
  return 0;
}

int Startup(TForm1& form, double launchedMs, double mainMs) {
  double painted = 0;
  form.SetFirstPaintHandler([&painted] { painted = NowUnixMs(); });
  form.Show();
  MSG message;
  while ((painted == 0 || form.navigatedTo().empty()) &&
         ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (form.PreTranslateMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  const double browserAsked = NowUnixMs();
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory);
  std::printf("main_ms=%.1f first_paint_ms=%.1f browser_asked_ms=%.1f peak_rss_kib=%llu\n",
              mainMs - launchedMs, painted - launchedMs, browserAsked - launchedMs,
              static_cast<unsigned long long>(memory.PeakWorkingSetSize / 1024));
  return 0;
}

// Notes the first paint of the picture that holds a frame.
struct FramePainted {
  const merovane::win32::PreviewWindow* preview = nullptr;
  double atMs = 0;
};

LRESULT CALLBACK PictureWatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR data) {
  const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
  auto* painted = reinterpret_cast<FramePainted*>(data);
  if (message == WM_PAINT && painted->atMs == 0 && painted->preview->dibWidth() > 0) {
    ::GdiFlush();
    painted->atMs = NowUnixMs();
  }
  return result;
}

// From a click on Preview to the first paint of the picture holding a frame, through the
// loop; below 0 (said why) when no frame was shown.
double ClickToFirstFrame(TForm1& form) {
  FramePainted painted;
  const double clickMs = NowUnixMs();
  ::SendMessageW(form.Preview(), BM_CLICK, 0, 0);
  merovane::win32::PreviewWindow* preview = form.preview();
  if (!preview || !preview->window()) return std::fputs("no preview opened\n", stderr), -1;
  painted.preview = preview;
  ::SetWindowSubclass(preview->picture(), PictureWatch, 1, reinterpret_cast<DWORD_PTR>(&painted));
  // Painted while it opened already, if the frame was there that soon.
  if (preview->dibWidth() > 0) painted.atMs = NowUnixMs();
  while (painted.atMs == 0 && NowUnixMs() - clickMs < 30000) {
    Pump(form);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  ::RemoveWindowSubclass(preview->picture(), PictureWatch, 1);
  if (painted.atMs == 0) return std::fputs("no frame was shown\n", stderr), -1;
  return painted.atMs - clickMs;
}

int Preview(TForm1& form, const std::wstring& photo, int width, int height,
            const std::wstring& delay, double pauseMs) {
  form.Show();
  Pump(form);
  ::SetWindowTextW(form.tt().edit(), delay.c_str());
  {
    merovane::win32::testing::DialogAnswerer answer(
        [](HWND dialog) { return ::GetDlgItem(dialog, cmb13) != nullptr; },
        [&photo](HWND dialog, bool) {
          ::SetDlgItemTextW(dialog, cmb13, photo.c_str());
          ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
        });
    ::SendMessageW(form.Button1(), BM_CLICK, 0, 0);
    if (!answer.answered()) return std::fputs("the open dialog was not answered\n", stderr), 1;
  }
  Pump(form);
  if (!::IsWindowEnabled(form.Preview())) return std::fputs("no show was made\n", stderr), 1;

  // A person takes a moment from Make to Preview: the readied preview draws meanwhile.
  for (const double paused = NowUnixMs(); NowUnixMs() - paused < pauseMs;) {
    Pump(form);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  const double firstFrameMs = ClickToFirstFrame(form);
  if (firstFrameMs < 0) return 1;
  merovane::win32::PreviewWindow* preview = form.preview();

  // The picture at the size asked for, held at the show's start until its frame of that size
  // is on screen; then the show played to its end.
  merovane::form::PreviewBehaviour& behaviour = *preview->behaviour();
  if (behaviour.player().playing()) behaviour.TogglePlay();
  RECT window{};
  RECT picture{};
  ::GetWindowRect(preview->window(), &window);
  ::GetClientRect(preview->picture(), &picture);
  ::SetWindowPos(
      preview->window(), nullptr, 0, 0, window.right - window.left + width - picture.right,
      window.bottom - window.top + height - picture.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  Pump(form);
  behaviour.SeekMs(0);
  const auto atSize = [&] {
    return behaviour.shownFrame() == std::optional<std::int64_t>(0) &&
           preview->dibWidth() == behaviour.frameBox().width &&
           preview->dibHeight() == behaviour.frameBox().height;
  };
  const double held = NowUnixMs();
  while (!atSize() && NowUnixMs() - held < 30000) {
    Pump(form);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  if (!atSize()) return std::fputs("no frame of the new size was shown\n", stderr), 1;
  behaviour.TogglePlay();
  const std::int64_t skippedBefore = behaviour.player().framesSkipped();
  const double playStart = NowUnixMs();
  std::int64_t skippedSoFar = skippedBefore;
  while (behaviour.player().playing() && NowUnixMs() - playStart < 600000) {
    Pump(form);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    // Where the skips fall, for a look at what caused them.
    if (behaviour.player().framesSkipped() != skippedSoFar) {
      std::fprintf(stderr, "skipped %lld before frame %lld at %.1f ms\n",
                   static_cast<long long>(behaviour.player().framesSkipped() - skippedSoFar),
                   static_cast<long long>(behaviour.shownFrame().value_or(-1)),
                   NowUnixMs() - playStart);
      skippedSoFar = behaviour.player().framesSkipped();
    }
  }
  ::GetClientRect(preview->picture(), &picture);
  const merovane::form::FrameBox box = behaviour.frameBox();
  const std::int64_t frames = behaviour.player().times().frameCount;
  const std::int64_t skipped = behaviour.player().framesSkipped() - skippedBefore;

  // Opened again: nothing readied this time, the first photo decoded after the click.
  ::SendMessageW(preview->window(), WM_CLOSE, 0, 0);
  const double reopenedMs = ClickToFirstFrame(form);
  if (reopenedMs < 0) return 1;
  std::printf(
      "first_frame_ms=%.1f reopened_first_frame_ms=%.1f picture=%ldx%ld frame=%dx%d frames=%lld "
      "skipped=%lld\n",
      firstFrameMs, reopenedMs, picture.right, picture.bottom, box.width, box.height,
      static_cast<long long>(frames), static_cast<long long>(skipped));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const double mainMs = NowUnixMs();
  const std::vector<std::wstring> arguments(argv + 1, argv + argc);
  const bool preview = arguments.size() >= 3 && arguments.size() <= 5 && arguments[0] == L"preview";
  int width = 0;
  int height = 0;
  if (preview && std::swscanf(arguments[2].c_str(), L"%dx%d", &width, &height) != 2) width = 0;
  if ((!preview || width <= 0 || height <= 0) &&
      (arguments.size() != 2 || (arguments[0] != L"screenshots" && arguments[0] != L"startup"))) {
    std::fputs(
        "usage: merovane-window-tool screenshots DIR | startup LAUNCH_NS\n"
        "       | preview PHOTO WxH [DELAY [PAUSE_MS]]\n",
        stderr);
    return 2;
  }
  const INITCOMMONCONTROLSEX controls{
      sizeof(INITCOMMONCONTROLSEX),
      ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  ::InitCommonControlsEx(&controls);
  if (FAILED(::OleInitialize(nullptr))) return 1;
  int result = 1;
  {
    const auto files = merovane::MakeSystemFileSystem();
    merovane::SystemClock clock;
    merovane::MersenneRandom random;
    const merovane::win32::ErrorBox errors;
    TForm1 form({*files, clock, random}, errors);
    if (preview)
      result = Preview(form, arguments[1], width, height,
                       arguments.size() >= 4 ? arguments[3] : std::wstring(L"3"),
                       arguments.size() == 5 ? std::wcstod(arguments[4].c_str(), nullptr) : 1000);
    else if (arguments[0] == L"screenshots")
      result = Screenshots(form, arguments[1]);
    else
      result = Startup(form, std::wcstod(arguments[1].c_str(), nullptr) / 1e6, mainMs);
  }
  ::OleUninitialize();
  return result;
}
