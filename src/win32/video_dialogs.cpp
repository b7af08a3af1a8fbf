// The dialogs of "Save video...": where, at what size, with what music.
#include "merovane/win32/video_dialogs.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <stdexcept>

#include "merovane/form/preview.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {
namespace {

BOOL CALLBACK DisableOne(HWND window, LPARAM context) {
  auto& self = *reinterpret_cast<std::pair<HWND, std::vector<HWND>*>*>(context);
  if (window != self.first && ::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
    ::EnableWindow(window, FALSE);
    self.second->push_back(window);
  }
  return TRUE;
}

// A dialog template built in memory: the dialog, then each control, on four-byte bounds.
class DialogTemplate {
 public:
  DialogTemplate(const std::wstring& title, short width, short height) {
    DLGTEMPLATE header{};
    header.style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    header.cx = width;
    header.cy = height;
    Append(&header, sizeof header);
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(title);
    Word(8);
    Text(L"MS Shell Dlg");
  }

  void Control(WORD atom, const std::wstring& text, DWORD style, short x, short y, short cx,
               short cy, WORD id) {
    Align();
    DLGITEMTEMPLATE item{};
    item.style = WS_CHILD | WS_VISIBLE | style;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = id;
    Append(&item, sizeof item);
    Word(0xFFFF);
    Word(atom);
    Text(text);
    Word(0);  // no creation data
    ++reinterpret_cast<DLGTEMPLATE*>(bytes_.data())->cdit;
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void Append(const void* data, std::size_t size) {
    const auto* from = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
  }
  void Word(WORD w) { Append(&w, sizeof w); }
  void Text(const std::wstring& text) { Append(text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }
  void Align() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }

  std::vector<unsigned char> bytes_;
};

constexpr WORD kButton = 0x0080;
constexpr WORD kStatic = 0x0082;
constexpr WORD kComboBox = 0x0085;

struct VideoOptions {
  std::wstring folder;
  std::size_t size = 0;
  std::wstring music;
};

std::optional<std::wstring> AskForMusic(HWND owner, const std::wstring& folder) {
  std::wstring filter = L"Music (*.mp3;*.m4a;*.aac;*.flac;*.ogg;*.opus;*.wav)";
  filter += L'\0';
  filter += L"*.mp3;*.m4a;*.aac;*.flac;*.ogg;*.opus;*.wav";
  filter += L'\0';
  filter += L"All files (*.*)";
  filter += L'\0';
  filter += L"*.*";
  filter += L'\0';
  std::wstring file(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = folder.c_str();
  const std::wstring title = FromUtf8(form::kMusicName);
  dialog.lpstrTitle = title.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&dialog)) return std::nullopt;
  file.resize(file.find(L'\0'));
  return file;
}

INT_PTR CALLBACK OptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* options = reinterpret_cast<VideoOptions*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      const HWND sizes = ::GetDlgItem(dialog, kVideoSizeId);
      for (const form::VideoSize& size : form::kVideoSizes)
        ::SendMessageW(sizes, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(FromUtf8(form::VideoSizeText(size)).c_str()));
      ::SendMessageW(sizes, CB_SETCURSEL, 0, 0);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kMusicButtonId:
          if (const auto music = AskForMusic(dialog, options->folder)) {
            options->music = *music;
            const std::size_t slash = music->find_last_of(L"\\/");
            ::SetDlgItemTextW(dialog, kMusicTextId,
                              music->substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
          }
          return TRUE;
        case IDOK: {
          const auto chosen = ::SendDlgItemMessageW(dialog, kVideoSizeId, CB_GETCURSEL, 0, 0);
          options->size = chosen < 0 ? 0 : static_cast<std::size_t>(chosen);
          ::EndDialog(dialog, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          ::EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

OtherWindowsDisabled::OtherWindowsDisabled(HWND owner) {
  std::pair<HWND, std::vector<HWND>*> context{owner, &disabled_};
  ::EnumThreadWindows(::GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&context));
}

OtherWindowsDisabled::~OtherWindowsDisabled() {
  for (HWND window : disabled_)
    if (::IsWindow(window)) ::EnableWindow(window, TRUE);
}

std::optional<form::VideoRequest> AskForVideo(HWND owner, const std::wstring& defaultPath) {
  const OtherWindowsDisabled modal(owner);
  const std::size_t slash = defaultPath.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : defaultPath.substr(0, slash);
  std::wstring filter =
      FromUtf8(form::kVideoFilterName) + L" (" + FromUtf8(form::kVideoFilterPattern) + L")";
  filter += L'\0';
  filter += FromUtf8(form::kVideoFilterPattern);
  filter += L'\0';
  std::wstring file = slash == std::wstring::npos ? defaultPath : defaultPath.substr(slash + 1);
  file.resize(32768, L'\0');
  const std::wstring title = FromUtf8(form::kSaveVideoCaption);
  OPENFILENAMEW save{};
  save.lStructSize = sizeof save;
  save.hwndOwner = owner;
  save.lpstrFilter = filter.c_str();
  save.nFilterIndex = 1;
  save.lpstrFile = file.data();
  save.nMaxFile = static_cast<DWORD>(file.size());
  save.lpstrInitialDir = folder.c_str();
  save.lpstrTitle = title.c_str();
  save.lpstrDefExt = L"mp4";
  save.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_OVERWRITEPROMPT |
               OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!::GetSaveFileNameW(&save)) {
    if (const DWORD error = ::CommDlgExtendedError())
      throw std::runtime_error("The save dialog failed (error " + std::to_string(error) + ")");
    return std::nullopt;
  }
  file.resize(file.find(L'\0'));

  // Dialog units: about a quarter of the font's average width, an eighth of its height.
  DialogTemplate options(title, 220, 74);
  options.Control(kStatic, FromUtf8(form::kVideoSizeName) + L":", SS_LEFT, 7, 9, 50, 8, 0xFFFF);
  options.Control(kComboBox, FromUtf8(form::kVideoSizeName),
                  WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 60, 7, 90, 80, kVideoSizeId);
  options.Control(kStatic, FromUtf8(form::kMusicName) + L":", SS_LEFT, 7, 29, 50, 8, 0xFFFF);
  options.Control(kStatic, FromUtf8(form::kNoMusicText), SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 60,
                  29, 96, 8, kMusicTextId);
  options.Control(kButton, FromUtf8(form::kMusicButtonCaption), WS_TABSTOP | BS_PUSHBUTTON, 160, 26,
                  53, 14, kMusicButtonId);
  options.Control(kButton, L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 106, 53, 50, 14, IDOK);
  options.Control(kButton, L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 163, 53, 50, 14, IDCANCEL);
  VideoOptions chosen{folder, 0, {}};
  const INT_PTR answer =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), options.get(), owner, OptionsProc,
                                reinterpret_cast<LPARAM>(&chosen));
  if (answer == -1) throw std::runtime_error("The video's dialog cannot be shown");
  if (answer != IDOK) return std::nullopt;
  return form::VideoRequest{ToUtf8(file), form::kVideoSizes[std::min<std::size_t>(chosen.size, 2)],
                            chosen.music.empty() ? std::string() : ToUtf8(chosen.music)};
}

}  // namespace merovane::win32
