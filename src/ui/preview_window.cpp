#include "merovane/ui/preview_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "merovane/ui/form_text.h"
#include "merovane/video/video_file.h"

namespace merovane::ui {
namespace {

std::optional<form::PreviewKey> PreviewKeyOf(int key) {
  switch (key) {
    case Qt::Key_Space:
      return form::PreviewKey::kSpace;
    case Qt::Key_Left:
      return form::PreviewKey::kLeft;
    case Qt::Key_Right:
      return form::PreviewKey::kRight;
    case Qt::Key_Home:
      return form::PreviewKey::kHome;
    case Qt::Key_End:
      return form::PreviewKey::kEnd;
    case Qt::Key_Escape:
      return form::PreviewKey::kEscape;
    default:
      return std::nullopt;
  }
}

QString ShowFolderPath(const Show& show) {
  return QFile::decodeName(QByteArray::fromStdString(show.folder));
}

}  // namespace

std::optional<VideoRequest> AskForVideo(QWidget* parent, const QString& defaultPath) {
  QFileDialog save(parent, ToQString(form::kSaveVideoCaption));
  save.setAcceptMode(QFileDialog::AcceptSave);
  save.setNameFilter(QStringLiteral("%1 (%2)").arg(ToQString(form::kVideoFilterName),
                                                   ToQString(form::kVideoFilterPattern)));
  save.setDefaultSuffix(QStringLiteral("mp4"));
  save.setDirectory(QFileInfo(defaultPath).absolutePath());
  save.selectFile(QFileInfo(defaultPath).fileName());
  if (save.exec() != QDialog::Accepted || save.selectedFiles().isEmpty()) return std::nullopt;

  QDialog options(parent);
  options.setWindowTitle(ToQString(form::kSaveVideoCaption));
  auto* layout = new QFormLayout(&options);
  auto* sizes = new QComboBox(&options);
  sizes->setAccessibleName(ToQString(form::kVideoSizeName));
  for (const form::VideoSize& size : form::kVideoSizes)
    sizes->addItem(ToQString(form::VideoSizeText(size)));
  layout->addRow(ToQString(form::kVideoSizeName), sizes);
  auto* musicRow = new QHBoxLayout;
  auto* music = new QLabel(ToQString(form::kNoMusicText), &options);
  music->setAccessibleName(ToQString(form::kMusicName));
  auto* chooseMusic = new QPushButton(ToQString(form::kMusicButtonCaption), &options);
  musicRow->addWidget(music, 1);
  musicRow->addWidget(chooseMusic);
  layout->addRow(ToQString(form::kMusicName), musicRow);
  QString musicPath;
  QObject::connect(chooseMusic, &QPushButton::clicked, &options, [&] {
    const QString chosen = QFileDialog::getOpenFileName(&options, ToQString(form::kMusicName),
                                                        QFileInfo(defaultPath).absolutePath());
    if (chosen.isEmpty()) return;
    musicPath = chosen;
    music->setText(QFileInfo(chosen).fileName());
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &options);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &options, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &options, &QDialog::reject);
  layout->addRow(buttons);
  if (options.exec() != QDialog::Accepted) return std::nullopt;
  return VideoRequest{save.selectedFiles().front(),
                      form::kVideoSizes[static_cast<std::size_t>(sizes->currentIndex())],
                      musicPath};
}

void RenderVideo(const Show& show, const VideoRequest& request,
                 const std::function<bool(std::int64_t, std::int64_t)>& progress) {
  VideoOptions options;
  options.format = {request.size.width, request.size.height, 30};
  if (!request.music.isEmpty()) options.music = QFile::encodeName(request.music).toStdString();
  RenderVideoFile(QFile::encodeName(request.path).toStdString(), show, options, progress);
}

PreviewPicture::PreviewPicture(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(4, 3);
}

void PreviewPicture::SetFrame(const Frame& frame, const form::FrameBox& box) {
  const Frame::Plane& plane = frame.planes[0];
  image_ =
      QImage(plane.bytes.data(), frame.width, frame.height, plane.stride, QImage::Format_RGB888)
          .copy();
  box_ = box;
  update();
}

void PreviewPicture::SetBox(const form::FrameBox& box) {
  box_ = box;
  update();
}

void PreviewPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // Until the frame of a new size is drawn, the one on screen is stretched to fit.
  if (!image_.isNull())
    painter.drawImage(QRect(box_.left, box_.top, box_.width, box_.height), image_);
}

PreviewWindow::PreviewWindow(const Show& show, ErrorBox& errors, form::PreviewClock& clock,
                             FrameDrawerFactory drawers, QWidget* parent)
    : QWidget(parent, Qt::Window),
      show_(show),
      errors_(errors),
      behaviour_(std::make_unique<form::PreviewBehaviour>(static_cast<form::PreviewView&>(*this),
                                                          show, clock, std::move(drawers))),
      chooseVideo_(AskForVideo),
      renderVideo_(RenderVideo) {
  setObjectName(QStringLiteral("Preview"));
  setWindowTitle(ToQString(form::PreviewTitle("my.psh")));
  setAttribute(Qt::WA_DeleteOnClose, false);

  picture_ = new PreviewPicture(this);
  picture_->setObjectName(QStringLiteral("picture"));
  picture_->setAccessibleName(ToQString(form::kPictureName));

  play_ = new QPushButton(ToQString(form::kPauseCaption), this);
  play_->setObjectName(QStringLiteral("play"));
  position_ = new QSlider(Qt::Horizontal, this);
  position_->setObjectName(QStringLiteral("position"));
  position_->setAccessibleName(ToQString(form::kPositionName));
  position_->setRange(0, static_cast<int>(behaviour_->player().times().lengthMs));
  position_->setSingleStep(1000);
  position_->setPageStep(10000);
  time_ = new QLabel(this);
  time_->setObjectName(QStringLiteral("time"));
  time_->setAccessibleName(ToQString(form::kTimeName));
  slide_ = new QLabel(this);
  slide_->setObjectName(QStringLiteral("slide"));
  slide_->setAccessibleName(ToQString(form::kSlideName));
  slide_->setTextFormat(Qt::PlainText);
  saveVideo_ = new QPushButton(ToQString(form::kSaveVideoCaption), this);
  saveVideo_->setObjectName(QStringLiteral("saveVideo"));
  saveVideo_->setAccessibleName(ToQString(form::kSaveVideoCaption));
  videoProgress_ = new QProgressBar(this);
  videoProgress_->setObjectName(QStringLiteral("videoProgress"));
  videoProgress_->setAccessibleName(ToQString(form::kVideoProgressName));
  videoProgress_->hide();
  cancel_ = new QPushButton(ToQString(form::kCancelCaption), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  cancel_->setAccessibleName(ToQString(form::kCancelCaption));
  cancel_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 4);
  layout->setSpacing(4);
  layout->addWidget(picture_, 1);
  auto* transport = new QHBoxLayout;
  transport->setContentsMargins(6, 0, 6, 0);
  transport->addWidget(play_);
  transport->addWidget(position_, 1);
  transport->addWidget(time_);
  layout->addLayout(transport);
  auto* below = new QHBoxLayout;
  below->setContentsMargins(6, 0, 6, 0);
  below->addWidget(slide_, 1);
  below->addWidget(videoProgress_);
  below->addWidget(cancel_);
  below->addWidget(saveVideo_);
  layout->addLayout(below);

  connect(play_, &QPushButton::clicked, this, [this] { behaviour_->TogglePlay(); });
  // The window sets the slider with its signals blocked: what arrives here is the user's.
  connect(position_, &QSlider::valueChanged, this, [this](int ms) { behaviour_->SeekMs(ms); });
  connect(saveVideo_, &QPushButton::clicked, this, [this] {
    try {
      SaveVideo();
    } catch (...) {
      errors_.Show(std::current_exception());
    }
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelSaving_ = true; });

  // The keys are the window's wherever the focus is.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  installEventFilter(this);

  ticks_.setInterval(form::PreviewBehaviour::kTickMs);
  connect(&ticks_, &QTimer::timeout, this, [this] { Tick(); });
  savingProgress_.setInterval(100);
  connect(&savingProgress_, &QTimer::timeout, this, [this] {
    videoProgress_->setMaximum(static_cast<int>(std::max<std::int64_t>(savingTotal_, 1)));
    videoProgress_->setValue(static_cast<int>(savedFrames_.load()));
  });

  resize(form::kPreviewClientWidth, form::kPreviewClientHeight);
}

PreviewWindow::~PreviewWindow() {
  StopEverything();
}

void PreviewWindow::Prepare() {
  layout()->activate();
  behaviour_->Prepare(picture_->width(), picture_->height());
}

void PreviewWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (opened_ || behaviour_->stopped()) return;
  opened_ = true;
  // Laid out now: the picture has its size.
  layout()->activate();
  behaviour_->Open(picture_->width(), picture_->height());
  picture_->SetBox(behaviour_->frameBox());
  ticks_.start();
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!opened_ || behaviour_->stopped()) return;
  layout()->activate();
  behaviour_->ResizePicture(picture_->width(), picture_->height());
  picture_->SetBox(behaviour_->frameBox());
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
  StopEverything();
  QWidget::closeEvent(event);
}

void PreviewWindow::StopEverything() {
  ticks_.stop();
  savingProgress_.stop();
  cancelSaving_ = true;
  if (saver_.joinable()) saver_.join();
  behaviour_->Stop();
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (const auto key = PreviewKeyOf(keyEvent->key());
        key && keyEvent->modifiers() == Qt::NoModifier) {
      behaviour_->Key(*key);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PreviewWindow::Tick() {
  behaviour_->Tick();
}

void PreviewWindow::ShowFrame(const Frame& frame) {
  picture_->SetFrame(frame, behaviour_->frameBox());
}

void PreviewWindow::ShowPosition(std::int64_t ms, std::string_view time, std::string_view slide) {
  if (!position_->isSliderDown()) {
    const QSignalBlocker quiet(position_);
    position_->setValue(static_cast<int>(ms));
  }
  const QString timeText = ToQString(time);
  if (time_->text() != timeText) time_->setText(timeText);
  const QString slideText = ToQString(slide);
  if (slide_->text() != slideText) slide_->setText(slideText);
}

void PreviewWindow::ShowPlaying(bool playing) {
  const QString caption = ToQString(playing ? form::kPauseCaption : form::kPlayCaption);
  play_->setText(caption);
  play_->setAccessibleName(caption);
}

void PreviewWindow::ShowError(const std::string& text) {
  errors_.Show(ToQString(text));
}

void PreviewWindow::CloseWindow() {
  // Not within the behaviour's own call: it is let go once that has returned.
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void PreviewWindow::WakeFromAnyThread() {
  if (wakePending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        wakePending_ = false;
        Tick();
      },
      Qt::QueuedConnection);
}

void PreviewWindow::SaveVideo() {
  if (saver_.joinable()) return;
  const QString defaultPath = QDir(ShowFolderPath(show_)).filePath(ToQString(form::kVideoFileName));
  const std::optional<VideoRequest> request = chooseVideo_(this, defaultPath);
  if (!request) return;

  cancelSaving_ = false;
  savedFrames_ = 0;
  savingTotal_ = 0;
  savingError_ = nullptr;
  videoProgress_->setValue(0);
  videoProgress_->show();
  cancel_->show();
  saveVideo_->setEnabled(false);
  savingProgress_.start();
  // The video is drawn at its own size on its own threads; the preview goes on meanwhile.
  saver_ = std::thread([this, request = *request] {
    try {
      renderVideo_(show_, request, [this](std::int64_t done, std::int64_t total) {
        savedFrames_ = done;
        savingTotal_ = total;
        return !cancelSaving_.load();
      });
    } catch (const VideoStopped&) {
      // Cancelled: nothing is left under the name, and there is nothing to tell.
    } catch (...) {
      savingError_ = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this, [this] { SavingEnded(); }, Qt::QueuedConnection);
  });
}

void PreviewWindow::SavingEnded() {
  if (!saver_.joinable()) return;
  saver_.join();
  savingProgress_.stop();
  videoProgress_->hide();
  cancel_->hide();
  saveVideo_->setEnabled(true);
  if (savingError_) errors_.Show(std::exchange(savingError_, nullptr));
}

}  // namespace merovane::ui
