#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merovane/form/preview.h"
#include "merovane/form/preview_behaviour.h"
#include "merovane/render/frames_ahead.h"
#include "merovane/show/show.h"
#include "merovane/win32/error_box.h"
#include "merovane/win32/unique_font.h"

namespace merovane::win32 {

// The preview of a show: its frames through GDI, and under them Play/Pause, the position,
// the time, the slide and Save video. What it does is the shared behaviour's, the save
// included; the video is written by the video program, a process of its own, so that this
// program links no encoder.
class PreviewWindow : private form::PreviewView {
 public:
  // Made hidden; Open shows it, playing from the start. `drawers` makes the frames (by
  // default, the renderer's, Bgr24). `videoProgram` writes the videos, UTF-8 (by default,
  // merovane-video.exe beside this program).
  PreviewWindow(HWND owner, const Show& show, const ErrorBox& errors, form::PreviewClock& clock,
                FrameDrawerFactory drawers = {}, std::string videoProgram = {});
  ~PreviewWindow() override;
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  // Begins drawing the first frames, at the picture's size, while the window is hidden.
  void Prepare();
  void Open();

  // The preview's keys wherever its focus is; true when the message was one of them.
  bool PreTranslateMessage(MSG& message);

  // What asks for the video's file, size and music (tests answer without dialogs); by
  // default, AskForVideo.
  using VideoChooser =
      std::function<std::optional<form::VideoRequest>(HWND owner, const std::wstring& defaultPath)>;
  void SetVideoChooser(VideoChooser chooser) { chooseVideo_ = std::move(chooser); }
  bool saving() const { return behaviour_->saving(); }

  // Null once the window is closed.
  HWND window() const { return window_; }
  HWND picture() const { return picture_; }
  HWND play() const { return play_; }
  HWND position() const { return position_; }
  HWND time() const { return time_; }
  HWND slide() const { return slide_; }
  HWND saveVideo() const { return saveVideo_; }
  HWND videoProgress() const { return videoProgress_; }
  HWND cancel() const { return cancel_; }
  UINT dpi() const { return dpi_; }
  HFONT font() const { return font_.get(); }
  // The behaviour, while the window is open.
  form::PreviewBehaviour* behaviour() const {
    return behaviour_->stopped() ? nullptr : behaviour_.get();
  }
  // The frame on screen as painted: top-down BGR rows, each padded to four bytes.
  const std::vector<std::uint8_t>& dibBits() const { return dib_; }
  int dibWidth() const { return dibWidth_; }
  int dibHeight() const { return dibHeight_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void PaintPicture();
  void Layout();
  void ApplyFont();
  void StopEverything();
  int Scale(int designed) const;

  void ShowFrame(const Frame& frame) override;
  void ShowPosition(std::int64_t ms, std::string_view time, std::string_view slide) override;
  void ShowPlaying(bool playing) override;
  void ShowError(const std::string& text) override;
  void CloseWindow() override;
  void WakeFromAnyThread() override;
  std::optional<form::VideoRequest> ChooseVideo(const std::string& defaultPath) override;
  void ShowSaving(bool saving) override;
  void ShowSaveProgress(std::int64_t done, std::int64_t total) override;

  const ErrorBox& errors_;
  VideoChooser chooseVideo_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  HWND window_ = nullptr;
  HWND wakeTarget_ = nullptr;  // the window's handle as the drawing thread reads it, set once
  HWND picture_ = nullptr;
  HWND play_ = nullptr;
  HWND position_ = nullptr;
  HWND time_ = nullptr;
  HWND slide_ = nullptr;
  HWND saveVideo_ = nullptr;
  HWND videoProgress_ = nullptr;
  HWND cancel_ = nullptr;
  UniqueFont font_;
  std::unique_ptr<form::PreviewBehaviour> behaviour_;
  std::vector<std::uint8_t> dib_;
  int dibWidth_ = 0;
  int dibHeight_ = 0;
  bool opened_ = false;
};

}  // namespace merovane::win32
