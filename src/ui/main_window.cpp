#include "merovane/ui/main_window.h"

#include <array>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "merovane/form/layout.h"
#include "merovane/ui/home_page_view.h"
#include "merovane/ui/numeric_field.h"
#include "merovane/ui/preview_window.h"
#include "merovane/ui/push_button_size.h"

namespace merovane::ui {
namespace {

QRect ToQRect(const form::Rect& r) {
  return QRect(r.left, r.top, r.width, r.height);
}

// "MS Sans Serif", 8 point (11 pixels high), or the platform's usual face at that size.
QFont WindowFont() {
  const QString designed = QStringLiteral("MS Sans Serif");
  QFont font = QFontDatabase::hasFamily(designed)
                   ? QFont(designed)
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(11);
  return font;
}

// The window's frame as far as it is known: none before the window manager has framed it,
// nor while the frame it is being put in still reads smaller than the window.
QMargins FrameMargins(const QWindow* window) {
  if (!window) return {};
  const QMargins margins = window->frameMargins();
  const bool whole =
      margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 && margins.bottom() >= 0;
  return whole ? margins : QMargins();
}

}  // namespace

TForm1::TForm1(ShowServices services, ErrorBox& errors, BrowserStart browserStart, QUrl homePage,
               QWidget* parent)
    : QMainWindow(parent),
      errors_(errors),
      homePage_(std::move(homePage)),
      browserPending_(browserStart == BrowserStart::kAfterFirstPaint),
      behaviour_(*this, services) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(ToQString(form::WindowCaption()));
  setFont(WindowFont());

  PageControl1_ = new QTabWidget(this);
  PageControl1_->setObjectName(QStringLiteral("PageControl1"));
  setCentralWidget(PageControl1_);
  BuildMainPage();
  BuildManualPage();
  BuildOtherPage();
  BuildStatusBar();
  PageControl1_->setCurrentWidget(TabSheet1_);

  // The status bar's height is known only once it is laid out; the client area is what was
  // designed, the page control taking what the status bar leaves.
  resize(form::kClientSize.width, form::kClientSize.height);
  Centre();

  Handle([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::Centre() {
  const QScreen* screen = this->screen();
  if (!screen) return;
  // The whole frame in the middle. Until the window manager has framed the window its
  // margins may be unknown (none); it is centred again once they are known.
  const QMargins margins = FrameMargins(windowHandle());
  const QRect available = screen->availableGeometry();
  const QSize frame = size().grownBy(margins);
  // The client area's place, which means the same before and after the frame is known.
  setGeometry(available.left() + (available.width() - frame.width()) / 2 + margins.left(),
              available.top() + (available.height() - frame.height()) / 2 + margins.top(), width(),
              height());
  centredForMargins_ = margins;
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A run that is going is stopped first; the window closes once it has ended.
  if (!behaviour_.MayClose()) {
    event->ignore();
    return;
  }
  // The preview goes with the window, and the program can end.
  if (preview_) preview_->close();
  prepared_.reset();
  QMainWindow::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The controls are shown and laid out, the size grip among them, and the window is not on
  // the screen yet.
  if (startWidthPending_) {
    startWidthPending_ = false;
    // The size grip has just been shown; the status bar is laid out again to give it room.
    sb_->layout()->invalidate();
    sb_->layout()->activate();
    behaviour_.FitResultLine();
  }
}

void TForm1::BuildMainPage() {
  // The page scrolls when the window is made smaller than its controls.
  TabSheet1_ = new QScrollArea;
  TabSheet1_->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet1_->setFrameShape(QFrame::NoFrame);
  // Only the controls on the page are tab stops, not the page that scrolls them.
  TabSheet1_->setFocusPolicy(Qt::NoFocus);
  TabSheet1_->setWidgetResizable(true);
  mainControls_ = new QWidget;
  mainControls_->setObjectName(QStringLiteral("MainControls"));
  TabSheet1_->setWidget(mainControls_);
  TabSheet1_->viewport()->setAutoFillBackground(false);
  mainControls_->setAutoFillBackground(false);
  PageControl1_->addTab(TabSheet1_, ToQString(form::kMainTabCaption));

  const auto makeLabel = [this](const char* name, std::string_view caption) {
    auto* label = new QLabel(ToQString(caption), mainControls_);
    label->setObjectName(QString::fromLatin1(name));
    return label;
  };
  Label1_ = makeLabel("Label1", form::kDelayCaption);
  Label2_ = makeLabel("Label2", form::kZoom1Caption);
  Label3_ = makeLabel("Label3", form::kZoom2Caption);

  Button1_ = new QPushButton(ToQString(form::kMakeCaption), mainControls_);
  Button1_->setObjectName(QStringLiteral("Button1"));
  // Enter clicks the focused Make as Space does, as a focused push button does on Windows.
  Button1_->setAutoDefault(true);
  connect(Button1_, &QPushButton::clicked, this, [this] { Handle([this] { behaviour_.Make(); }); });

  const auto makeField = [this](const char* name) {
    auto* field = new NumericField(mainControls_);
    field->setObjectName(QString::fromLatin1(name));
    return field;
  };
  tt_ = makeField("tt");
  z1_ = makeField("z1");
  z2_ = makeField("z2");
  // A screen reader names each field by its label.
  for (const auto& [label, field] : {std::pair{Label1_, tt_}, {Label2_, z1_}, {Label3_, z2_}}) {
    label->setBuddy(field);
    field->setAccessibleName(label->text());
  }

  rz_ = new QCheckBox(ToQString(form::kRandomZoomCaption), mainControls_);
  rz_->setObjectName(QStringLiteral("rz"));

  Preview_ = new QPushButton(ToQString(form::kPreviewCaption), mainControls_);
  Preview_->setObjectName(QStringLiteral("Preview"));
  connect(Preview_, &QPushButton::clicked, this,
          [this] { Handle([this] { behaviour_.Preview(); }); });

  behaviour_.LayOutMainPage();

  setTabOrder(PageControl1_, Button1_);
  setTabOrder(Button1_, tt_);
  setTabOrder(tt_, z1_);
  setTabOrder(z1_, z2_);
  setTabOrder(z2_, rz_);
  setTabOrder(rz_, Preview_);
}

void TForm1::BuildManualPage() {
  TabSheet2_ = new QWidget;
  TabSheet2_->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1_->addTab(TabSheet2_, ToQString(form::kManualTabCaption));
  auto* layout = new QVBoxLayout(TabSheet2_);
  layout->setContentsMargins(0, 0, 0, 0);

  Memo1_ = new QPlainTextEdit(TabSheet2_);
  Memo1_->setObjectName(QStringLiteral("Memo1"));
  Memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QStringList lines;
  for (const std::string& line : form::ManualLines()) lines << ToQString(line);
  Memo1_->setPlainText(lines.join(QLatin1Char('\n')));
  layout->addWidget(Memo1_);
}

void TForm1::BuildOtherPage() {
  TabSheet3_ = new QWidget;
  TabSheet3_->setObjectName(QStringLiteral("TabSheet3"));
  PageControl1_->addTab(TabSheet3_, ToQString(form::kOtherTabCaption));
  auto* layout = new QVBoxLayout(TabSheet3_);
  layout->setContentsMargins(0, 0, 0, 0);

  wb_ = new HomePageView(TabSheet3_);
  wb_->setObjectName(QStringLiteral("wb"));
  layout->addWidget(wb_);
}

void TForm1::BuildStatusBar() {
  sb_ = new QStatusBar(this);
  sb_->setObjectName(QStringLiteral("sb"));
  // The status bar keeps the system's font rather than the window's.
  sb_->setFont(QApplication::font(sb_));
  sb_->setSizeGripEnabled(true);
  sbPanel0_ = new QLabel(sb_);
  sbPanel0_->setObjectName(QStringLiteral("sbPanel0"));
  sbPanel0_->setMinimumWidth(form::kStatusPanelWidth);
  sb_->addWidget(sbPanel0_, 1);  // the last panel stretches to the right edge
  sb_->setMinimumHeight(form::kStatusBar.height);
  setStatusBar(sb_);
}

bool TForm1::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  // The frame's size is known once the window manager has put the window in it, by its
  // first paint or activation; while it does, the frame may briefly read smaller than the
  // window. The window is then centred again, once.
  const QEvent::Type type = event->type();
  if (!framedCentred_ &&
      (type == QEvent::Paint || type == QEvent::Move || type == QEvent::WindowActivate)) {
    const QMargins margins = FrameMargins(windowHandle());
    if (margins.top() > 0) {
      framedCentred_ = true;
      if (margins != centredForMargins_) Centre();
    }
  }
  // The window paints itself first and its controls right after, in one go; a call queued
  // from its first paint on screen runs once all that is done, and the browser may then
  // take its time to start without holding up the first sight of the window.
  if (browserPending_ && event->type() == QEvent::Paint && windowHandle() &&
      windowHandle()->isExposed()) {
    browserPending_ = false;
    QTimer::singleShot(0, this, [this] { Handle([this] { wb_->StartBrowser(); }); });
  }
  return handled;
}

template <typename Handler>
void TForm1::Handle(Handler handler) {
  try {
    handler();
  } catch (...) {
    errors_.Show(std::current_exception());
  }
}

void TForm1::FormCreate() {
  behaviour_.Start();
  wb_->Open(homePage_);
}

std::optional<std::string> TForm1::ChoosePhoto() {
  const std::optional<QString> chosen = od_.Execute(this);
  if (!chosen) return std::nullopt;
  return QFile::encodeName(QDir::toNativeSeparators(*chosen)).toStdString();
}

ShowSettings TForm1::ReadSettings() {
  return {tt_->text().toStdString(), z1_->text().toStdString(), z2_->text().toStdString(),
          rz_->isChecked()};
}

void TForm1::SetFieldText(form::MainControl field, std::string_view text) {
  static_cast<QLineEdit*>(Control(field))->setText(ToQString(text));
}

void TForm1::EnableMake(bool enabled) {
  Button1_->setEnabled(enabled);
}

std::string TForm1::StatusLine() {
  return sbPanel0_->text().toStdString();
}

void TForm1::SetStatusLine(std::string_view text) {
  sbPanel0_->setText(ToQString(text));
}

bool TForm1::LetEventsThrough() {
  QCoreApplication::processEvents();
  return true;
}

void TForm1::ShowError(const std::string& text) {
  errors_.Show(ToQString(text));
}

void TForm1::EnablePreview(bool enabled) {
  Preview_->setEnabled(enabled);
}

void TForm1::PreparePreview(const Show& show) {
  prepared_.reset();
  prepared_ = std::make_unique<PreviewWindow>(show, errors_, *previewClock_);
  prepared_->Prepare();
}

void TForm1::OpenPreview(const Show& show) {
  // One preview at a time: the one before stops with its window.
  preview_.reset();
  preview_ = prepared_ ? std::move(prepared_)
                       : std::make_unique<PreviewWindow>(show, errors_, *previewClock_);
  preview_->show();
  preview_->activateWindow();
}

bool TForm1::RaiseSavingPreview() {
  if (!preview_ || !preview_->isVisible() || !preview_->saving()) return false;
  preview_->raise();
  preview_->activateWindow();
  return true;
}

void TForm1::CloseWindow() {
  close();
}

QWidget* TForm1::Control(form::MainControl control) const {
  // In the order of form::MainControl.
  const std::array<QWidget*, form::kMainControls.size()> controls = {
      Button1_, tt_, z1_, z2_, rz_, Preview_, Label1_, Label2_, Label3_};
  return controls[static_cast<std::size_t>(control)];
}

form::Size TForm1::CaptionNeeds(form::MainControl control) {
  const QWidget* widget = Control(control);
  if (qobject_cast<const QLineEdit*>(widget)) return {0, 0};
  // Make and Preview need what their captions do in their style, not the style's least
  // captioned width.
  const bool button =
      control == form::MainControl::kButton1 || control == form::MainControl::kPreview;
  const QSize needed = button ? PushButtonSize(*static_cast<const QPushButton*>(widget), QSize())
                              : widget->sizeHint();
  return {needed.width(), needed.height()};
}

int TForm1::Dpi() {
  // Qt scales the window's pixels for the screen itself.
  return 96;
}

void TForm1::PlaceMainPage(const form::MainPageLayout& layout) {
  for (const form::MainControl control : form::kMainControls)
    Control(control)->setGeometry(ToQRect(layout[control]));
  mainControls_->setMinimumSize(layout.content.width, layout.content.height);
}

int TForm1::StatusTextWidth(std::string_view text) {
  return QFontMetrics(sbPanel0_->font()).horizontalAdvance(ToQString(text));
}

int TForm1::StatusTextRoom() {
  return sbPanel0_->contentsRect().width();
}

void TForm1::WidenWindowBy(int pixels) {
  resize(width() + pixels, height());
  Centre();
}

}  // namespace merovane::ui
