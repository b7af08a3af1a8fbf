// The window classes of the main window and its pages.
#include <stdexcept>

#include "main_window_parts.h"

namespace merovane::win32 {
namespace {

constexpr int kIconResource = 1;

}  // namespace

void RegisterClasses(HINSTANCE instance, WNDPROC formProc, WNDPROC pageProc) {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = formProc;
  form.hInstance = instance;
  form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  form.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                               IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                               ::GetSystemMetrics(SM_CYICON), LR_SHARED));
  form.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  WNDCLASSEXW page = form;
  page.lpfnWndProc = pageProc;
  page.lpszClassName = kPageClass;
  page.hIcon = nullptr;
  page.hIconSm = nullptr;
  // A second window in the same process finds the classes registered already.
  for (const WNDCLASSEXW* windowClass : {&form, &page}) {
    if (!::RegisterClassExW(windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw std::runtime_error("The window class cannot be registered");
  }
}

}  // namespace merovane::win32
