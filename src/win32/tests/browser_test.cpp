#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <oleauto.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "dialog_answerer.h"
#include "window_fixture.h"

namespace merovane::win32::testing {
namespace {

// The window as the program makes it, not shown yet: the browser starts after its first paint.
class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest()
      : files_(MakeSystemFileSystem()),
        clock_(1),
        form_({*files_, clock_, random_}, errors_, BrowserStart::kAfterFirstPaint) {}

  std::unique_ptr<FileSystem> files_;
  FixedClock clock_;
  MersenneRandom random_;
  ErrorBox errors_;
  TForm1 form_;
};

// Under Wine the control shows nothing (there is no browser engine), so what is tested is
// that the system's control is made on the Other page and asked for the home page.
TEST_F(BrowserTest, IsCreatedAndAskedForTheHomePageOnlyAfterTheFirstPaint) {
  Pump(form_);
  EXPECT_EQ(form_.wb(), nullptr) << "not before the window is shown";
  form_.Show();  // paints at once
  EXPECT_EQ(form_.wb(), nullptr) << "not during the first paint";
  Pump(form_);
  ASSERT_NE(form_.wb(), nullptr);
  EXPECT_EQ(::GetParent(form_.wb()->window()), form_.TabSheet3());
  RECT page{};
  ::GetClientRect(form_.TabSheet3(), &page);
  const RECT view = RectInParent(form_.wb()->window());
  EXPECT_TRUE(::EqualRect(&page, &view)) << "fills its page";
  EXPECT_EQ(form_.navigatedTo(), L"https://merovane.org");

  const auto* browser = dynamic_cast<const HomePageBrowser*>(form_.wb());
  ASSERT_NE(browser, nullptr);
  BSTR location = nullptr;
  ASSERT_EQ(browser->control()->get_LocationURL(&location), S_OK);
  EXPECT_EQ(std::wstring(location ? location : L""), L"https://merovane.org/");
  ::SysFreeString(location);
}

class RefusingView final : public HomePageView {
 public:
  explicit RefusingView(HWND page)
      : window_(::CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, page, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr)) {}
  ~RefusingView() override { ::DestroyWindow(window_); }
  HWND window() const override { return window_; }
  void Navigate(const std::wstring&) override {
    throw std::runtime_error("The web browser refused to open the page (error 0x80004005)");
  }

 private:
  HWND window_;
};

TEST_F(BrowserTest, ARefusedNavigationShowsTheErrorBoxAndTheWindowOpensAllTheSame) {
  form_.SetHomePageViewFactory([](HWND page) { return std::make_unique<RefusingView>(page); });
  std::wstring shown;
  DialogAnswerer answer([](HWND dialog) { return ::GetDlgItem(dialog, 0xFFFF) != nullptr; },
                        [&shown](HWND box, bool first) {
                          if (first) shown = ControlText(box, 0xFFFF);
                          ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                        });
  form_.Show();
  Pump(form_);
  ASSERT_TRUE(answer.answered());
  // A text ending in ")" gets no full stop.
  EXPECT_EQ(shown, L"The web browser refused to open the page (error 0x80004005)");
  EXPECT_TRUE(::IsWindowVisible(form_.Form1()));
  EXPECT_TRUE(::IsWindowEnabled(form_.Button1()));
  EXPECT_EQ(WindowText(form_.tt().edit()), L"10");
  EXPECT_EQ(form_.navigatedTo(), L"");
}

}  // namespace
}  // namespace merovane::win32::testing
