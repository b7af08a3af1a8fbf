#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <string>

namespace merovane::win32::testing {

// Answers the next dialog box of this thread that `matches` (a message box, the open-file
// dialog) from inside its own modal loop: a timer on a window of ours looks for the dialog
// there and, once it is up, hands it to `answer`, which reads it (when `first`) and posts the
// button to press. A dialog still settling may drop that press, so it is pressed again on each
// tick until the dialog has gone.
class DialogAnswerer {
 public:
  DialogAnswerer(std::function<bool(HWND dialog)> matches,
                 std::function<void(HWND dialog, bool first)> answer);
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;

  bool answered() const { return answered_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Look();

  std::function<bool(HWND)> matches_;
  std::function<void(HWND, bool)> answer_;
  HWND window_ = nullptr;
  HWND dialog_ = nullptr;
  bool answered_ = false;
};

// A dialog's child by its control id, and its text.
std::wstring ControlText(HWND dialog, int id);

}  // namespace merovane::win32::testing
