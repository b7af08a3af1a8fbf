#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "merovane/platform/clock.h"
#include "merovane/platform/photo_folder.h"
#include "merovane/show/random_source.h"
#include "merovane/testing/forwarding_folder.h"
#include "merovane/win32/error_box.h"
#include "merovane/win32/main_window.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32::testing {

inline void SetText(HWND window, const std::wstring& text) {
  ::SetWindowTextW(window, text.c_str());
}

// Where `window` lies within its parent's client area.
inline RECT RectInParent(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Hands this thread's queued messages to the window as its program's loop does.
inline void Pump(TForm1& form) {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) continue;
    if (form.PreTranslateMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// A key pressed on the focused control, through the loop: the window's keyboard
// navigation sees it first, and the key's character follows as it would.
inline void PressKey(TForm1& form, WPARAM key) {
  MSG message{};
  message.hwnd = ::GetFocus();
  message.message = WM_KEYDOWN;
  message.wParam = key;
  message.lParam = 1;
  if (!form.PreTranslateMessage(message)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  Pump(form);
}

// What a test watches a run with: when it lists its folder, on the calling thread. (Photos
// may be read on other threads, where the window's calls would wait for the busy thread.)
struct RunWatch {
  std::function<void()> listing;
};

class ObservedFolder : public merovane::testing::ForwardingFolder {
 public:
  ObservedFolder(std::unique_ptr<PhotoFolder> real, const RunWatch* watch)
      : ForwardingFolder(std::move(real)), watch_(watch) {}
  std::vector<std::string> ListPhotos() override {
    if (watch_->listing) watch_->listing();
    return ForwardingFolder::ListPhotos();
  }

 private:
  const RunWatch* watch_;
};

// The window on the system's file system, shown, with its browser left out unless a test
// asks for it.
class WindowTest : public ::testing::Test {
 protected:
  explicit WindowTest(BrowserStart browserStart = BrowserStart::kNever,
                      std::wstring homePage = std::wstring())
      : files_(std::make_unique<merovane::testing::WrappingFileSystem>(
            merovane::testing::WrapFolders<ObservedFolder>(MakeSystemFileSystem(), &duringRun_))),
        clock_(4321),
        form_(std::make_unique<TForm1>(ShowServices{*files_, clock_, random_}, errors_,
                                       browserStart, std::move(homePage))) {
    form_->Show(SW_SHOWNORMAL);
    Pump(*form_);
  }
  ~WindowTest() override {
    form_.reset();
    // Closing the window asks the loop to end the program; that is no business of the tests.
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message != WM_QUIT) ::DispatchMessageW(&message);
    }
  }

  TForm1& form() { return *form_; }

  // What the window looks like while a run goes.
  RunWatch duringRun_;
  std::unique_ptr<FileSystem> files_;
  FixedClock clock_;
  MersenneRandom random_;
  ErrorBox errors_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace merovane::win32::testing
