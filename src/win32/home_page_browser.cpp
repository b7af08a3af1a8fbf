#include "merovane/win32/home_page_browser.h"

#include <oleauto.h>

#include <cstdio>
#include <stdexcept>

#include "merovane/win32/wide_text.h"

namespace merovane::win32 {
namespace {

// The system's atl.dll, looked up when the browser starts: a system without it still gets
// the window, and only the Other page stays empty. It is never unloaded, since the window
// class it registers lives as long as the process.
struct AtlContainer {
  BOOL(WINAPI* init)() = nullptr;
  HRESULT(WINAPI* getControl)(HWND, IUnknown**) = nullptr;
};

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

AtlContainer LoadAtl() {
  AtlContainer atl;
  if (const HMODULE module = ::LoadLibraryW(L"atl.dll")) {
    atl.init = Lookup<decltype(atl.init)>(module, "AtlAxWinInit");
    atl.getControl = Lookup<decltype(atl.getControl)>(module, "AtlAxGetControl");
  }
  return atl;
}

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// A BSTR variant that frees itself.
class BstrVariant {
 public:
  explicit BstrVariant(const std::wstring& text) {
    ::VariantInit(&value_);
    value_.vt = VT_BSTR;
    value_.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  ~BstrVariant() { ::VariantClear(&value_); }
  BstrVariant(const BstrVariant&) = delete;
  BstrVariant& operator=(const BstrVariant&) = delete;
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

}  // namespace

HomePageBrowser::HomePageBrowser(HWND parent) {
  const AtlContainer atl = LoadAtl();
  if (!atl.init || !atl.getControl || !atl.init())
    throw std::runtime_error("The web browser control cannot be hosted");
  // The window's text names the control that the container creates in it.
  window_ = ::CreateWindowExW(0, L"AtlAxWin", L"Shell.Explorer.2",
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0,
                              parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!window_) throw std::runtime_error("The web browser control cannot be created");
  Microsoft::WRL::ComPtr<IUnknown> unknown;
  HRESULT result = atl.getControl(window_, unknown.GetAddressOf());
  if (SUCCEEDED(result)) result = unknown.As(&control_);
  if (FAILED(result)) {
    ::DestroyWindow(window_);
    window_ = nullptr;
    throw std::runtime_error("The web browser control is not available (error " +
                             HresultText(result) + ")");
  }
  control_->put_Silent(VARIANT_TRUE);  // script errors of a page are no business of ours
}

HomePageBrowser::~HomePageBrowser() {
  control_.Reset();
  if (window_ && ::IsWindow(window_)) ::DestroyWindow(window_);
}

void HomePageBrowser::Navigate(const std::wstring& url) {
  BstrVariant target(url);
  const HRESULT result = control_->Navigate2(target.get(), nullptr, nullptr, nullptr, nullptr);
  if (FAILED(result))
    throw std::runtime_error("The web browser refused to open " + ToUtf8(url) + " (error " +
                             HresultText(result) + ")");
}

}  // namespace merovane::win32
