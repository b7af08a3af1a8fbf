// merovane-window-tool.exe: what the screenshot and start-up scripts run under Wine. It makes
// the window exactly as merovane.exe does.
//   merovane-window-tool screenshots DIR   writes DIR\main.bmp, manual.bmp, other.bmp
//   merovane-window-tool startup NS        prints, NS being the launch time in ns since
//                                          1970, when its main() began, when the first
//                                          paint was done, when the
//                                          browser had been asked for the home page and the
//                                          process's peak memory
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/win32/error_box.h"
#include "merovane/win32/main_window.h"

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const double mainMs = NowUnixMs();
  const std::vector<std::wstring> arguments(argv + 1, argv + argc);
  if (arguments.size() != 2 || (arguments[0] != L"screenshots" && arguments[0] != L"startup")) {
    std::fputs("usage: merovane-window-tool screenshots DIR | startup LAUNCH_NS\n", stderr);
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
    result = arguments[0] == L"screenshots"
                 ? Screenshots(form, arguments[1])
                 : Startup(form, std::wcstod(arguments[1].c_str(), nullptr) / 1e6, mainMs);
  }
  ::OleUninitialize();
  return result;
}
