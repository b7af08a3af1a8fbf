// The open-file dialog Make asks for a photo with.
#include "main_window_parts.h"  // windows.h first

#include <commdlg.h>

#include <algorithm>
#include <stdexcept>

#include "merovane/form/window_texts.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {

std::optional<std::wstring> RunOpenFileDialog(HWND owner, std::wstring& previous) {
  std::wstring filter = FromUtf8(form::kPhotoFilterName);
  filter += L'\0';
  filter += FromUtf8(form::kPhotoFilterPattern);
  filter += L'\0';
  std::wstring file = previous;
  file.resize(std::max<std::size_t>(file.size() + 1, 32768), L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // No check that the typed name exists: the folder is what counts.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (!::GetOpenFileNameW(&dialog)) {
    if (const DWORD error = ::CommDlgExtendedError())
      throw std::runtime_error("The open-file dialog failed (error " + std::to_string(error) + ")");
    return std::nullopt;
  }
  file.resize(file.find(L'\0'));
  previous = file;
  return file;
}

}  // namespace merovane::win32
