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

constexpr form::PreviewKeyCodes kKeyCodes{Qt::Key_Space, Qt::Key_Left, Qt::Key_Right,
                                          Qt::Key_Home,  Qt::Key_End,  Qt::Key_Escape};

// What a label shows is read out as its description: its name says what it is.
void SetLabelText(QLabel* label, const QString& text) {
  if (label->text() == text) return;
  label->setText(text);
  label->setAccessibleDescription(text);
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

bool InProcessVideoWriter::Write(const Show& show, const form::VideoRequest& request,
                                 const std::function<bool(std::int64_t, std::int64_t)>& progress) {
  VideoOptions options;
  options.format = {request.size.width, request.size.height, form::PreviewBehaviour::kFps};
  options.music = request.music;
  try {
    RenderVideoFile(request.path, show, options, progress);
  } catch (const VideoStopped&) {
    return false;  // nothing is left under the name
  }
  return true;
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
                             FrameDrawerFactory drawers, QWidget* parent,
                             std::unique_ptr<form::VideoWriter> writer)
    : QWidget(parent, Qt::Window),
      show_(show),
      errors_(errors),
      behaviour_(std::make_unique<form::PreviewBehaviour>(static_cast<form::PreviewView&>(*this),
                                                          show, clock, std::move(drawers))),
      chooseVideo_(AskForVideo) {
  behaviour_->SetVideoWriter(writer ? std::move(writer) : std::make_unique<InProcessVideoWriter>());
  setObjectName(QStringLiteral("Preview"));
  setWindowTitle(ToQString(behaviour_->Title()));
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
  position_->setSingleStep(form::kSliderLineMs);
  position_->setPageStep(form::kSliderPageMs);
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
  connect(position_, &QSlider::valueChanged, this,
          [this](int ms) { behaviour_->SliderMoved(ms, position_->isSliderDown()); });
  connect(position_, &QSlider::sliderReleased, this, [this] { behaviour_->SliderReleased(); });
  connect(saveVideo_, &QPushButton::clicked, this, [this] { behaviour_->SaveVideo(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { behaviour_->CancelSave(); });

  // The keys are the window's wherever the focus is.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  installEventFilter(this);

  ticks_.setInterval(form::PreviewBehaviour::kTickMs);
  connect(&ticks_, &QTimer::timeout, this, [this] { behaviour_->Tick(); });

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
  behaviour_->Stop();
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (behaviour_->KeyPressed(keyEvent->key(), keyEvent->modifiers() != Qt::NoModifier, kKeyCodes))
      return true;
  }
  return QWidget::eventFilter(watched, event);
}

void PreviewWindow::ShowFrame(const Frame& frame) {
  picture_->SetFrame(frame, behaviour_->frameBox());
}

void PreviewWindow::ShowPosition(std::int64_t ms, std::string_view time, std::string_view slide) {
  {
    const QSignalBlocker quiet(position_);
    position_->setValue(static_cast<int>(ms));
  }
  SetLabelText(time_, ToQString(time));
  SetLabelText(slide_, ToQString(slide));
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
  close();
}

void PreviewWindow::WakeFromAnyThread() {
  QMetaObject::invokeMethod(
      this, [this] { behaviour_->Woken(); }, Qt::QueuedConnection);
}

std::optional<form::VideoRequest> PreviewWindow::ChooseVideo(const std::string& defaultPath) {
  const std::optional<VideoRequest> chosen =
      chooseVideo_(this, QFile::decodeName(QByteArray::fromStdString(defaultPath)));
  if (!chosen) return std::nullopt;
  // Paths in the file system's own encoding, UTF-8 here.
  return form::VideoRequest{
      QFile::encodeName(chosen->path).toStdString(), chosen->size,
      chosen->music.isEmpty() ? std::string() : QFile::encodeName(chosen->music).toStdString()};
}

void PreviewWindow::ShowSaving(bool saving) {
  videoProgress_->setVisible(saving);
  cancel_->setVisible(saving);
  saveVideo_->setEnabled(!saving);
}

void PreviewWindow::ShowSaveProgress(std::int64_t done, std::int64_t total) {
  videoProgress_->setMaximum(static_cast<int>(std::max<std::int64_t>(total, 1)));
  videoProgress_->setValue(static_cast<int>(done));
}

}  // namespace merovane::ui
