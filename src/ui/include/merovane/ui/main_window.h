#pragma once

#include <memory>

#include <QMainWindow>
#include <QMargins>
#include <QUrl>

#include "merovane/form/main_behaviour.h"
#include "merovane/form/main_view.h"
#include "merovane/form/preview.h"
#include "merovane/form/window_texts.h"
#include "merovane/show/generator.h"
#include "merovane/ui/error_box.h"
#include "merovane/ui/form_text.h"
#include "merovane/ui/open_file_dialog.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTabWidget;

namespace merovane::ui {

class HomePageView;
class NumericField;
class PreviewWindow;

// When the Other page's browser starts: once the window has been painted, or never
// (for tests that have no use for the web engine).
enum class BrowserStart { kAfterFirstPaint, kNever };

// The main window: the settings, Make, the manual and the home page, in Qt's widgets. What
// it does is the shared behaviour's; a run goes on the window's thread and lets it repaint
// between photos, and closing the window stops the run.
class TForm1 : public QMainWindow, private form::MainView {
 public:
  TForm1(ShowServices services, ErrorBox& errors,
         BrowserStart browserStart = BrowserStart::kAfterFirstPaint,
         QUrl homePage = QUrl(ToQString(form::kHomePageUrl)), QWidget* parent = nullptr);

  ~TForm1() override;

  OpenFileDialog& od() { return od_; }
  // The clock previews play against; tests set one of their own.
  void SetPreviewClock(form::PreviewClock& clock) { previewClock_ = &clock; }
  // The preview last opened, if any.
  PreviewWindow* preview() { return preview_.get(); }
  // The preview readied by the last Make, until Preview shows it.
  PreviewWindow* prepared() { return prepared_.get(); }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMainPage();
  void BuildManualPage();
  void BuildOtherPage();
  void BuildStatusBar();
  void Centre();
  void FormCreate();

  // The view the shared behaviour works through.
  std::optional<std::string> ChoosePhoto() override;
  ShowSettings ReadSettings() override;
  void SetFieldText(form::MainControl field, std::string_view text) override;
  void EnableMake(bool enabled) override;
  std::string StatusLine() override;
  void SetStatusLine(std::string_view text) override;
  bool LetEventsThrough() override;
  void ShowError(const std::string& text) override;
  void CloseWindow() override;
  void EnablePreview(bool enabled) override;
  void PreparePreview(const Show& show) override;
  void OpenPreview(const Show& show) override;
  bool RaiseSavingPreview() override;
  form::Size CaptionNeeds(form::MainControl control) override;
  int Dpi() override;
  void PlaceMainPage(const form::MainPageLayout& layout) override;
  int StatusTextWidth(std::string_view text) override;
  int StatusTextRoom() override;
  void WidenWindowBy(int pixels) override;
  QWidget* Control(form::MainControl control) const;

  // Runs an event handler; an error that ends it goes to the application's error box.
  template <typename Handler>
  void Handle(Handler handler);

  ErrorBox& errors_;
  QUrl homePage_;
  bool browserPending_;
  bool startWidthPending_ = true;
  bool framedCentred_ = false;
  QMargins centredForMargins_;
  OpenFileDialog od_;
  form::MainBehaviour behaviour_;
  form::SteadyPreviewClock steadyClock_;
  form::PreviewClock* previewClock_ = &steadyClock_;
  std::unique_ptr<PreviewWindow> preview_;
  std::unique_ptr<PreviewWindow> prepared_;  // of the last show made, not shown yet

  QTabWidget* PageControl1_ = nullptr;
  QScrollArea* TabSheet1_ = nullptr;
  QWidget* mainControls_ = nullptr;
  QWidget* TabSheet2_ = nullptr;
  QWidget* TabSheet3_ = nullptr;
  QLabel* Label1_ = nullptr;
  QLabel* Label2_ = nullptr;
  QLabel* Label3_ = nullptr;
  QPushButton* Button1_ = nullptr;
  NumericField* tt_ = nullptr;
  NumericField* z1_ = nullptr;
  NumericField* z2_ = nullptr;
  QCheckBox* rz_ = nullptr;
  QPushButton* Preview_ = nullptr;
  QPlainTextEdit* Memo1_ = nullptr;
  HomePageView* wb_ = nullptr;
  QStatusBar* sb_ = nullptr;
  QLabel* sbPanel0_ = nullptr;
};

}  // namespace merovane::ui
