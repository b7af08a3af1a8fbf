// The main window's controls, created in tab order, and their fonts for the window's density.
#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "main_window_parts.h"
#include "merovane/form/preview.h"
#include "merovane/form/window_texts.h"
#include "merovane/win32/wide_text.h"

namespace merovane::win32 {
namespace {

HMENU ControlMenu(int id) {
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
}

// Whether `font` has a glyph for every character of `text`.
bool FontCovers(HFONT font, const std::wstring& text) {
  const HDC dc = ::GetDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, font);
  std::vector<WORD> glyphs(text.size());
  const DWORD found = ::GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()),
                                         glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return found != GDI_ERROR &&
         std::none_of(glyphs.begin(), glyphs.end(), [](WORD glyph) { return glyph == 0xFFFF; });
}

std::wstring ManualText() {
  std::wstring text;
  for (const std::string& line : form::ManualLines()) {
    if (!text.empty()) text += L"\r\n";
    text += FromUtf8(line);
  }
  return text;
}

}  // namespace

HFONT MakeFont(const wchar_t* face, UINT dpi) {
  // 8 point: 11 pixels high at 96 dpi.
  return ::CreateFontW(-::MulDiv(8, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// GetDpiForWindow exists from Windows 10 on; before that the system's one density holds.
UINT WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  if (const HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
    if (const FARPROC found = ::GetProcAddress(user32, "GetDpiForWindow")) {
      const auto getDpi =
          reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void (*)()>(found));
      if (const UINT dpi = getDpi(window)) return dpi;
    }
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

void TForm1::CreateControls() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const auto child = [&](HWND parent, DWORD exStyle, const wchar_t* windowClass,
                         const std::wstring& text, DWORD style, int id) {
    const HWND window = ::CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | style, 0,
                                          0, 0, 0, parent, ControlMenu(id), instance, nullptr);
    if (!window) throw std::runtime_error("A control of the window cannot be created");
    return window;
  };
  const auto page = [&] {
    // Pages are the form's children above the tab control, not the tab control's, so that
    // Tab walks into them.
    const HWND window =
        ::CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0,
                          0, Form1_, nullptr, instance, this);
    if (!window) throw std::runtime_error("A page of the window cannot be created");
    return window;
  };

  // Children are created in tab order: each new one goes below the ones before it.
  TabSheet1_ = page();
  TabSheet2_ = page();
  TabSheet3_ = page();
  PageControl1_ = child(Form1_, 0, WC_TABCONTROLW, L"", WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS,
                        kPageControl1Id);
  // A status font wider than the classic one may cut the result line; its tip shows it whole.
  sb_ = child(Form1_, 0, STATUSCLASSNAMEW, L"", WS_VISIBLE | SBARS_SIZEGRIP | SBT_TOOLTIPS, kSbId);

  const std::string_view tabs[] = {form::kMainTabCaption, form::kManualTabCaption,
                                   form::kOtherTabCaption};
  for (int i = 0; i < 3; ++i) {
    std::wstring caption = FromUtf8(tabs[i]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    ::SendMessageW(PageControl1_, TCM_INSERTITEMW, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(&item));
  }

  // The Main page, in its tab order: Button1, tt, z1, z2, rz, Preview; the labels take no
  // focus.
  Button1_ = child(TabSheet1_, 0, WC_BUTTONW, FromUtf8(form::kMakeCaption),
                   WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kButton1Id);
  tt_ = std::make_unique<NumericField>(TabSheet1_, kTtId);
  z1_ = std::make_unique<NumericField>(TabSheet1_, kZ1Id);
  z2_ = std::make_unique<NumericField>(TabSheet1_, kZ2Id);
  rz_ = child(TabSheet1_, 0, WC_BUTTONW, FromUtf8(form::kRandomZoomCaption),
              WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, kRzId);
  // Preview waits for a Make of this run.
  Preview_ = child(TabSheet1_, 0, WC_BUTTONW, FromUtf8(form::kPreviewCaption),
                   WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, kPreviewId);
  Label1_ = child(TabSheet1_, 0, WC_STATICW, FromUtf8(form::kDelayCaption),
                  WS_VISIBLE | SS_LEFT | SS_NOPREFIX, -1);
  Label2_ = child(TabSheet1_, 0, WC_STATICW, FromUtf8(form::kZoom1Caption),
                  WS_VISIBLE | SS_LEFT | SS_NOPREFIX, -1);
  Label3_ = child(TabSheet1_, 0, WC_STATICW, FromUtf8(form::kZoom2Caption),
                  WS_VISIBLE | SS_LEFT | SS_NOPREFIX, -1);

  // Through the wide calls the manual reads right whatever the system's ANSI code page.
  Memo1_ =
      child(TabSheet2_, WS_EX_CLIENTEDGE, WC_EDITW, ManualText(),
            WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
            kMemo1Id);

  // One panel; being the last, it reaches the right edge.
  int parts[] = {-1};
  ::SendMessageW(sb_, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
  ShowSelectedPage();
}

void TForm1::ApplyFonts() {
  font_.Reset(MakeFont(L"MS Sans Serif", dpi_));
  const auto setFont = [](HWND window, HFONT font) {
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  };
  // The status bar keeps the system's status font.
  for (HWND window : {PageControl1_, Label1_, Label2_, Label3_, Button1_, tt_->edit(), z1_->edit(),
                      z2_->edit(), rz_, Preview_, Memo1_})
    setFont(window, font_.get());
  // Where the window's face lacks the manual's letters (a bitmap face of a Western code
  // page), the manual takes the same design's TrueType face, which has them.
  memoFont_.Reset();
  if (!FontCovers(font_.get(), WindowText(Memo1_))) {
    memoFont_.Reset(MakeFont(L"Microsoft Sans Serif", dpi_));
    setFont(Memo1_, memoFont_.get());
  }
  // The status bar's own font follows the density too.
  ::SendMessageW(sb_, WM_SIZE, 0, 0);
}

}  // namespace merovane::win32
