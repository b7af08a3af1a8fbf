#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <exdisp.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <string>

namespace merovane::win32 {

// What the Other page shows the home page in.
class HomePageView {
 public:
  virtual ~HomePageView() = default;
  virtual HWND window() const = 0;
  // Asks for `url` to be shown; throws when the request is refused.
  virtual void Navigate(const std::wstring& url) = 0;
};

// Makes the view as a child of the page.
using HomePageViewFactory = std::function<std::unique_ptr<HomePageView>(HWND page)>;

// The system's web-browser control (Shell.Explorer), hosted by the system's own ATL
// container. Needs OLE initialised on the calling thread.
class HomePageBrowser final : public HomePageView {
 public:
  // Creates the control as a child of `parent`; throws when the system has none.
  explicit HomePageBrowser(HWND parent);
  ~HomePageBrowser() override;
  HomePageBrowser(const HomePageBrowser&) = delete;
  HomePageBrowser& operator=(const HomePageBrowser&) = delete;

  // Asks the control to open `url`; throws when it refuses the request.
  void Navigate(const std::wstring& url) override;

  HWND window() const override { return window_; }
  IWebBrowser2* control() const { return control_.Get(); }

 private:
  HWND window_ = nullptr;
  Microsoft::WRL::ComPtr<IWebBrowser2> control_;
};

}  // namespace merovane::win32
