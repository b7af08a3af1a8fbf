#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "merovane/form/video_save.h"

namespace merovane::win32 {

// While it lives, the thread's other top-level windows are disabled, as they are for a Qt
// dialog's exec: a box or dialog of one window is modal to the whole program, so that no
// other window can take away the window whose call raised it.
class OtherWindowsDisabled {
 public:
  // `owner` is left to the box or dialog, which disables it itself.
  explicit OtherWindowsDisabled(HWND owner);
  ~OtherWindowsDisabled();
  OtherWindowsDisabled(const OtherWindowsDisabled&) = delete;
  OtherWindowsDisabled& operator=(const OtherWindowsDisabled&) = delete;

 private:
  std::vector<HWND> disabled_;
};

// The size and music dialog's controls.
inline constexpr int kVideoSizeId = 101;
inline constexpr int kMusicTextId = 102;
inline constexpr int kMusicButtonId = 103;

// "Save video...": the save dialog offering `defaultPath` (filter "Video (*.mp4)"), then the
// size and the music. Nothing when either is cancelled; throws when a dialog fails.
std::optional<form::VideoRequest> AskForVideo(HWND owner, const std::wstring& defaultPath);

}  // namespace merovane::win32
