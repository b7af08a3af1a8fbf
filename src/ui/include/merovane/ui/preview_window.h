#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "merovane/form/preview.h"
#include "merovane/form/preview_behaviour.h"
#include "merovane/show/show.h"
#include "merovane/ui/error_box.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace merovane::ui {

// Where "Save video..." writes and how: the file, its size and the music (empty for none).
struct VideoRequest {
  QString path;
  form::VideoSize size;
  QString music;
};

// Asks the user for the video's file, size and music, starting from `defaultPath`; nothing
// when cancelled. Tests answer without a dialog.
using VideoRequestChooser =
    std::function<std::optional<VideoRequest>(QWidget* parent, const QString& defaultPath)>;
// The dialogs users see: a save dialog, then the size and the music.
std::optional<VideoRequest> AskForVideo(QWidget* parent, const QString& defaultPath);

// The video library in this process, on the save's thread: the same render as the command
// line's.
class InProcessVideoWriter final : public form::VideoWriter {
 public:
  bool Write(const Show& show, const form::VideoRequest& request,
             const std::function<bool(std::int64_t, std::int64_t)>& progress) override;
};

// The picture: black, with the frame as large as fits.
class PreviewPicture : public QWidget {
 public:
  explicit PreviewPicture(QWidget* parent);
  void SetFrame(const Frame& frame, const form::FrameBox& box);
  void SetBox(const form::FrameBox& box);
  // What is on screen, at the frame's own size.
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  form::FrameBox box_{0, 0, 0, 0};
};

// The preview of a show: the picture, Play/Pause, the position, the time, the slide, and
// "Save video...". What it does is the shared preview behaviour's, the save included; closing
// it stops the drawing and any video being saved. `writer` writes the videos (by default,
// the video library in this process).
class PreviewWindow : public QWidget, private form::PreviewView {
 public:
  PreviewWindow(const Show& show, ErrorBox& errors, form::PreviewClock& clock,
                FrameDrawerFactory drawers = {}, QWidget* parent = nullptr,
                std::unique_ptr<form::VideoWriter> writer = {});
  ~PreviewWindow() override;

  void SetVideoRequestChooser(VideoRequestChooser chooser) { chooseVideo_ = std::move(chooser); }
  // Begins drawing the first frames, at the size the picture will have, before the window is
  // shown.
  void Prepare();

  // For tests and the timing script.
  const Show& previewed() const { return show_; }
  // Null once the window is closed.
  form::PreviewBehaviour* behaviour() { return behaviour_->stopped() ? nullptr : behaviour_.get(); }
  PreviewPicture* picture() { return picture_; }
  bool saving() const { return behaviour_->saving(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowFrame(const Frame& frame) override;
  void ShowPosition(std::int64_t ms, std::string_view time, std::string_view slide) override;
  void ShowPlaying(bool playing) override;
  void ShowError(const std::string& text) override;
  void CloseWindow() override;
  void WakeFromAnyThread() override;
  std::optional<form::VideoRequest> ChooseVideo(const std::string& defaultPath) override;
  void ShowSaving(bool saving) override;
  void ShowSaveProgress(std::int64_t done, std::int64_t total) override;

  void StopEverything();

  Show show_;
  ErrorBox& errors_;
  std::unique_ptr<form::PreviewBehaviour> behaviour_;
  bool opened_ = false;
  QTimer ticks_;

  VideoRequestChooser chooseVideo_;

  PreviewPicture* picture_ = nullptr;
  QPushButton* play_ = nullptr;
  QSlider* position_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* slide_ = nullptr;
  QPushButton* saveVideo_ = nullptr;
  QProgressBar* videoProgress_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace merovane::ui
