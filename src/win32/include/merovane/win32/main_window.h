#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "merovane/form/main_behaviour.h"
#include "merovane/form/main_view.h"
#include "merovane/form/preview.h"
#include "merovane/show/generator.h"
#include "merovane/win32/error_box.h"
#include "merovane/win32/home_page_browser.h"
#include "merovane/win32/numeric_field.h"
#include "merovane/win32/preview_window.h"
#include "merovane/win32/unique_font.h"

namespace merovane::win32 {

// When the Other page's browser is created and asked for the home page: once the window
// has been painted, or never (for tests that have no use for it).
enum class BrowserStart { kAfterFirstPaint, kNever };

// The text of a status bar's first panel.
std::wstring StatusText(HWND statusBar);

// The main window: the settings, Make, the manual and the home page, on the system's own
// common controls. The controls keep their designer names. What it does is the shared
// behaviour's; its parts are in files of their own: creating the controls and their fonts,
// laying them out, the Main page's scrolling, message dispatch, the open dialog and the
// run's message pump.
class TForm1 : private form::MainView {
 public:
  TForm1(ShowServices services, const ErrorBox& errors,
         BrowserStart browserStart = BrowserStart::kAfterFirstPaint,
         std::wstring homePage = std::wstring());
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Shows the window centred on its monitor's work area.
  void Show(int showCommand = SW_SHOWNORMAL);

  // The keyboard's way between controls (Tab, Shift+Tab, arrows in the tabs). The message
  // loop offers every message here first; true means it was handled and is not dispatched.
  bool PreTranslateMessage(MSG& message);

  HWND Form1() const { return Form1_; }
  HWND PageControl1() const { return PageControl1_; }
  HWND TabSheet1() const { return TabSheet1_; }
  HWND TabSheet2() const { return TabSheet2_; }
  HWND TabSheet3() const { return TabSheet3_; }
  HWND Label1() const { return Label1_; }
  HWND Label2() const { return Label2_; }
  HWND Label3() const { return Label3_; }
  HWND Button1() const { return Button1_; }
  NumericField& tt() { return *tt_; }
  NumericField& z1() { return *z1_; }
  NumericField& z2() { return *z2_; }
  HWND rz() const { return rz_; }
  HWND Preview() const { return Preview_; }
  HWND Memo1() const { return Memo1_; }
  HWND sb() const { return sb_; }
  // Null until the browser has been created.
  const HomePageView* wb() const { return wb_.get(); }
  // What makes the browser when its time comes (tests put a stand-in there).
  void SetHomePageViewFactory(HomePageViewFactory factory) { makeView_ = std::move(factory); }
  // The address the browser was asked to open; empty until it has been asked.
  const std::wstring& navigatedTo() const { return navigatedTo_; }

  // The clock previews play against; tests set one of their own.
  void SetPreviewClock(form::PreviewClock& clock) { previewClock_ = &clock; }
  // What draws the previews' frames (by default, the renderer).
  void SetPreviewDrawers(std::function<FrameDrawerFactory(const merovane::Show&)> drawers) {
    previewDrawers_ = std::move(drawers);
  }
  // The program previews write their videos with, UTF-8 (by default, merovane-video.exe
  // beside this program); tests put a stand-in there.
  void SetVideoProgram(std::string program) { videoProgram_ = std::move(program); }
  // The preview last opened, if any; its window() is null once closed.
  PreviewWindow* preview() { return preview_.get(); }
  // The preview readied by the last Make, until Preview shows it.
  PreviewWindow* prepared() { return prepared_.get(); }

  UINT dpi() const { return dpi_; }
  HFONT font() const { return font_.get(); }

  // Called once the first paint of the window and its controls is done (start-up tools).
  void SetFirstPaintHandler(std::function<void()> handler) { onFirstPaint_ = std::move(handler); }

 private:
  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnFormMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnPageMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  void ApplyFonts();
  void Layout();
  void ScrollMainPage(int bar, WORD request);
  void PlaceScrolledMainPage();
  void ShowSelectedPage();
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  int Scale(int designed) const;
  HWND Control(form::MainControl control) const;
  NumericField* Field(form::MainControl control) const;  // none for other controls

  void StartBrowser();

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
  void PreparePreview(const merovane::Show& show) override;
  void OpenPreview(const merovane::Show& show) override;
  bool RaiseSavingPreview() override;
  std::unique_ptr<PreviewWindow> MakePreview(const merovane::Show& show);
  form::Size CaptionNeeds(form::MainControl control) override;
  int Dpi() override;
  void PlaceMainPage(const form::MainPageLayout& layout) override;
  int StatusTextWidth(std::string_view text) override;
  int StatusTextRoom() override;
  void WidenWindowBy(int pixels) override;

  // Runs an event handler; an error that ends it goes to the program's error box.
  template <typename Handler>
  void Handle(Handler handler);

  const ErrorBox& errors_;
  std::wstring homePage_;
  bool browserPending_;
  bool painted_ = false;
  bool makeHadFocus_ = false;  // when the run began
  std::function<void()> onFirstPaint_;
  std::wstring odFileName_;  // the open-file dialog's previous choice
  std::wstring navigatedTo_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  UniqueFont font_;
  UniqueFont memoFont_;            // only when the window's face cannot show the manual
  form::MainPageLayout mainPage_;  // unscrolled
  POINT mainScroll_{};             // the Main page's scroll position
  bool layingOut_ = false;         // scroll bars that come and go resize the page again

  HWND Form1_ = nullptr;
  HWND PageControl1_ = nullptr;
  HWND TabSheet1_ = nullptr;
  HWND TabSheet2_ = nullptr;
  HWND TabSheet3_ = nullptr;
  HWND Label1_ = nullptr;
  HWND Label2_ = nullptr;
  HWND Label3_ = nullptr;
  HWND Button1_ = nullptr;
  std::unique_ptr<NumericField> tt_;
  std::unique_ptr<NumericField> z1_;
  std::unique_ptr<NumericField> z2_;
  HWND rz_ = nullptr;
  HWND Preview_ = nullptr;
  HWND Memo1_ = nullptr;
  HWND sb_ = nullptr;
  HomePageViewFactory makeView_;
  std::unique_ptr<HomePageView> wb_;
  form::SteadyPreviewClock steadyClock_;
  form::PreviewClock* previewClock_ = &steadyClock_;
  std::function<FrameDrawerFactory(const merovane::Show&)> previewDrawers_;
  std::string videoProgram_;
  std::unique_ptr<PreviewWindow> preview_;
  std::unique_ptr<PreviewWindow> prepared_;  // of the last show made, not shown yet
  form::MainBehaviour behaviour_;
};

}  // namespace merovane::win32
