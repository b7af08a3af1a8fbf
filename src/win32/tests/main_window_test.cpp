#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <dlgs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialog_answerer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/win32/wide_text.h"
#include "window_fixture.h"

namespace merovane::win32::testing {
namespace {

using merovane::testing::MakeJpeg;
using merovane::testing::ReadFile;
using merovane::testing::TempDir;

int Scaled(int designed, UINT dpi) {
  return ::MulDiv(designed, static_cast<int>(dpi), 96);
}

void SelectPage(TForm1& form, int page) {
  ::SendMessageW(form.PageControl1(), TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
  NMHDR change{form.PageControl1(), 100, static_cast<UINT>(TCN_SELCHANGE)};
  ::SendMessageW(form.Form1(), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
}

std::wstring Wide(const std::string& ansi) {
  std::wstring wide(ansi.size() + 1, L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), static_cast<int>(ansi.size()), wide.data(),
                            static_cast<int>(wide.size()))));
  return wide;
}

// What an answered open-file dialog showed.
struct OpenDialogSeen {
  std::wstring fileName;
  std::wstring folder;
  std::wstring filter;
  bool readOnlyBoxShown = true;
  bool resizable = false;
};

// Answers the open-file dialog: types `path` and presses Open, or Cancel when it is empty.
DialogAnswerer ChooseInOpenDialog(const std::wstring& path, OpenDialogSeen* seen) {
  const auto isOpenDialog = [](HWND dialog) { return ::GetDlgItem(dialog, cmb13) != nullptr; };
  return DialogAnswerer(isOpenDialog, [path, seen](HWND dialog, bool first) {
    if (seen && first) {
      seen->fileName = ControlText(dialog, cmb13);
      wchar_t folder[MAX_PATH] = L"";
      ::SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
      seen->folder = folder;
      wchar_t filter[64] = L"";
      ::SendDlgItemMessageW(dialog, cmb1, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(filter));
      seen->filter = filter;
      const HWND readOnly = ::GetDlgItem(dialog, chx1);
      seen->readOnlyBoxShown = readOnly && ::IsWindowVisible(readOnly);
      seen->resizable = (::GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME) != 0;
    }
    if (path.empty()) {
      ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return;
    }
    ::SetDlgItemTextW(dialog, cmb13, path.c_str());
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
  });
}

// What an answered message box showed.
struct MessageBoxSeen {
  std::wstring title;
  std::wstring text;
  bool errorIcon = false;
  std::vector<int> buttons;  // the ids of the buttons shown
};

BOOL CALLBACK ReadMessageBoxChild(HWND child, LPARAM lParam) {
  auto* seen = reinterpret_cast<MessageBoxSeen*>(lParam);
  wchar_t name[16] = L"";
  ::GetClassNameW(child, name, 16);
  const LONG style = ::GetWindowLongW(child, GWL_STYLE);
  if (_wcsicmp(name, L"Button") == 0 && ::IsWindowVisible(child))
    seen->buttons.push_back(::GetDlgCtrlID(child));
  if (_wcsicmp(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON &&
      reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0)) ==
          ::LoadIconW(nullptr, IDI_ERROR))
    seen->errorIcon = true;
  return TRUE;
}

DialogAnswerer ReadMessageBox(MessageBoxSeen* seen) {
  const auto isMessageBox = [](HWND dialog) { return ::GetDlgItem(dialog, 0xFFFF) != nullptr; };
  return DialogAnswerer(isMessageBox, [seen](HWND box, bool first) {
    if (first) {
      seen->title = WindowText(box);
      seen->text = ControlText(box, 0xFFFF);
      ::EnumChildWindows(box, ReadMessageBoxChild, reinterpret_cast<LPARAM>(seen));
    }
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
}

TEST(WindowTextsTest, ManualLinesAreExactInUtf16) {
  const std::wstring expected[] = {
      L"Программа генерирует макет презентации для ",
      L"ProShow Gold 2.0",
      L"Delay - задержка между сменой кадров",
      L"Zoom1 - начальное  увеличение кадра (в ",
      L"процентах)",
      L"Zoom2 - конечное увеличение кадра (в процентах)",
      L"Random Zoom - кадры будут увеличиваться ",
      L"произвольно в промежутке от Zoom1 до Zoom2",
      L"После нажатия кнопки \"Make\", задаем ",
      L"директорию с фотографиями. Программа ",
      L"собирает все снимки в макет презентации ",
      L"\"my.psh\"",
      L"Подробности на https://merovane.org ",
      L" ",
  };
  std::wstring joined;
  for (const std::wstring& line : expected) joined += (joined.empty() ? L"" : L"\r\n") + line;
  auto files = MakeSystemFileSystem();
  FixedClock clock(1);
  MersenneRandom random;
  const ErrorBox errors;
  TForm1 form({*files, clock, random}, errors, BrowserStart::kNever);
  EXPECT_EQ(WindowText(form.Memo1()), joined);
  // The page shows these as 14 lines (and more where it wraps long ones).
  EXPECT_GE(::SendMessageW(form.Memo1(), EM_GETLINECOUNT, 0, 0), 14);
  EXPECT_TRUE(::GetWindowLongW(form.Memo1(), GWL_STYLE) & WS_VSCROLL);
}

TEST_F(WindowTest, StartsOnTheMainPageWithTheDefaults) {
  EXPECT_EQ(WindowText(form().Form1()), L"Merovane      https://merovane.org");
  EXPECT_EQ(::SendMessageW(form().PageControl1(), TCM_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(::IsWindowVisible(form().TabSheet1()));
  EXPECT_FALSE(::IsWindowVisible(form().TabSheet2()));
  EXPECT_FALSE(::IsWindowVisible(form().TabSheet3()));
  EXPECT_EQ(WindowText(form().tt().edit()), L"10");
  EXPECT_EQ(WindowText(form().z1().edit()), L"110");
  EXPECT_EQ(WindowText(form().z2().edit()), L"200");
  EXPECT_EQ(::SendMessageW(form().rz(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(::IsWindowEnabled(form().Button1()));
  EXPECT_EQ(StatusText(form().sb()), L"");

  EXPECT_EQ(WindowText(form().Button1()), L"Make");
  EXPECT_EQ(WindowText(form().Label1()), L"Delay (sec)");
  EXPECT_EQ(WindowText(form().Label2()), L"Zoom1 (%)");
  EXPECT_EQ(WindowText(form().Label3()), L"Zoom2 (%)");
  EXPECT_EQ(WindowText(form().rz()), L"Random Zoom");
  const wchar_t* tabs[] = {L"Main", L"Manual", L"Other"};
  ASSERT_EQ(::SendMessageW(form().PageControl1(), TCM_GETITEMCOUNT, 0, 0), 3);
  for (int i = 0; i < 3; ++i) {
    wchar_t caption[32] = L"";
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption;
    item.cchTextMax = 32;
    ::SendMessageW(form().PageControl1(), TCM_GETITEMW, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(caption, tabs[i]);
  }
}

TEST_F(WindowTest, LooksAsDesigned) {
  EXPECT_EQ(::GetClassLongPtrW(form().Form1(), GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  const LONG style = ::GetWindowLongW(form().Form1(), GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME) << "resizable";
  LOGFONTW font{};
  ASSERT_TRUE(::GetObjectW(form().font(), sizeof font, &font));
  EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(font.lfHeight, -::MulDiv(8, static_cast<int>(form().dpi()), 72));  // 8 point
  for (HWND control : {form().Button1(), form().tt().edit(), form().Label1(), form().rz()})
    EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), form().font());
  // The status bar keeps the system's status font.
  EXPECT_NE(reinterpret_cast<HFONT>(::SendMessageW(form().sb(), WM_GETFONT, 0, 0)), form().font());
  EXPECT_TRUE(::GetWindowLongW(form().sb(), GWL_STYLE) & SBARS_SIZEGRIP);
  EXPECT_EQ(::SendMessageW(form().sb(), SB_GETPARTS, 0, 0), 1);
  EXPECT_NE(::SendMessageW(form().Form1(), WM_GETICON, ICON_BIG, 0) ||
                ::GetClassLongPtrW(form().Form1(), GCLP_HICON),
            0);
}

// Where the controls are at the window's density: the window's outer size scaled and centred,
// the pages filling what the status bar leaves, the Main page's controls where designed.
void ExpectGeometry(TForm1& form, UINT dpi) {
  SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
  ASSERT_EQ(form.dpi(), dpi);
  RECT window{};
  ::GetWindowRect(form.Form1(), &window);
  // As designed, or wider where the status bar's font needs it for the result line (below).
  EXPECT_GE(window.right - window.left, Scaled(292, dpi));
  EXPECT_EQ(window.bottom - window.top, Scaled(202, dpi));

  RECT client{};
  ::GetClientRect(form.Form1(), &client);
  const RECT status = RectInParent(form.sb());
  EXPECT_EQ(status.left, 0);
  EXPECT_EQ(status.right, client.right);
  EXPECT_EQ(status.bottom, client.bottom);
  const RECT pages = RectInParent(form.PageControl1());
  EXPECT_EQ(pages.left, 0);
  EXPECT_EQ(pages.top, 0);
  EXPECT_EQ(pages.right, client.right);
  EXPECT_EQ(pages.bottom, status.top);

  // Labels where designed; the fields, the box and Make as designed or, where the face is
  // wider than designed, all pushed right together, clear of the labels.
  const struct {
    HWND control;
    int left, top, width, height;
  } labels[] = {{form.Label1(), 8, 16, 53, 13},
                {form.Label2(), 8, 48, 50, 13},
                {form.Label3(), 8, 80, 50, 13}};
  LONG labelsRight = 0;
  for (const auto& label : labels) {
    const RECT r = RectInParent(label.control);
    EXPECT_EQ(r.left, Scaled(label.left, dpi));
    EXPECT_EQ(r.top, Scaled(label.top, dpi));
    EXPECT_GE(r.right - r.left, Scaled(label.width, dpi));
    EXPECT_GE(r.bottom - r.top, Scaled(label.height, dpi));
    labelsRight = std::max(labelsRight, r.right);
  }
  const auto field = [](NumericField& f) {
    RECT edit = RectInParent(f.edit());
    const RECT upDown = RectInParent(f.upDown());
    EXPECT_EQ(upDown.left, edit.right);
    EXPECT_EQ(upDown.top, edit.top);
    EXPECT_EQ(upDown.bottom, edit.bottom);
    edit.right = upDown.right;
    return edit;
  };
  const RECT tt = field(form.tt());
  const int shift = tt.left - Scaled(72, dpi);
  EXPECT_GE(shift, 0);
  EXPECT_GE(tt.left, labelsRight + Scaled(4, dpi));
  const struct {
    RECT actual;
    int left, top, width, height;
    bool exactSize;
  } placed[] = {{tt, 72, 8, 57, 22, true},
                {field(form.z1()), 72, 40, 57, 22, true},
                {field(form.z2()), 72, 72, 57, 22, true},
                {RectInParent(form.rz()), 152, 16, 97, 17, false},
                {RectInParent(form.Button1()), 166, 68, 75, 25, false}};
  for (const auto& p : placed) {
    EXPECT_EQ(p.actual.left, Scaled(p.left, dpi) + shift);
    EXPECT_EQ(p.actual.top, Scaled(p.top, dpi));
    if (p.exactSize) {
      EXPECT_EQ(p.actual.right - p.actual.left, Scaled(p.width, dpi));
      EXPECT_EQ(p.actual.bottom - p.actual.top, Scaled(p.height, dpi));
    } else {
      EXPECT_GE(p.actual.right - p.actual.left, Scaled(p.width, dpi));
      EXPECT_GE(p.actual.bottom - p.actual.top, Scaled(p.height, dpi));
    }
  }

  // The manual fills its page.
  RECT page{};
  ::GetClientRect(form.TabSheet2(), &page);
  const RECT memo = RectInParent(form.Memo1());
  EXPECT_EQ(memo.left, 0);
  EXPECT_EQ(memo.top, 0);
  EXPECT_EQ(memo.right, page.right);
  EXPECT_EQ(memo.bottom, page.bottom);

  // The result line of up to 99,999 photos is read whole at the start size.
  RECT panel{};
  ::SendMessageW(form.sb(), SB_GETRECT, 0, reinterpret_cast<LPARAM>(&panel));
  const std::wstring line = L"99999 фотографий добавлено в презентацию my.psh";
  const HDC dc = ::GetDC(form.sb());
  const HGDIOBJ old =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(form.sb(), WM_GETFONT, 0, 0)));
  SIZE text{};
  ::GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &text);
  wchar_t face[LF_FACESIZE] = L"";
  ::GetTextFaceW(dc, LF_FACESIZE, face);
  const int grip = ::GetSystemMetrics(SM_CXVSCROLL);
  EXPECT_LE(text.cx, panel.right - panel.left - grip) << "in " << ToUtf8(face);
  // Not wider than that needs.
  if (window.right - window.left > Scaled(292, dpi)) {
    EXPECT_LE(panel.right - panel.left - grip - text.cx, Scaled(12, dpi));
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(form.sb(), dc);
}

TEST_F(WindowTest, GeometryAtTheSystemsDensityCentredOnScreen) {
  // scripts/test-windows runs this once more with the system set to 144 dpi.
  const char* expected = std::getenv("MEROVANE_TEST_DPI");
  const UINT dpi = expected ? static_cast<UINT>(std::atoi(expected)) : 96;
  ExpectGeometry(form(), dpi);
  RECT window{};
  ::GetWindowRect(form().Form1(), &window);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(form().Form1(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  EXPECT_LE(std::abs((window.left + window.right) - (monitor.rcWork.left + monitor.rcWork.right)),
            1);
  EXPECT_LE(std::abs((window.top + window.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)),
            1);
}

TEST_F(WindowTest, MovedToAScreenOf144DpiItScalesEverything) {
  RECT window{};
  ::GetWindowRect(form().Form1(), &window);
  RECT suggested{window.left, window.top, window.left + Scaled(292, 144),
                 window.top + Scaled(202, 144)};
  ::SendMessageW(form().Form1(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
  Pump(form());
  ExpectGeometry(form(), 144);
  LOGFONTW font{};
  ASSERT_TRUE(::GetObjectW(form().font(), sizeof font, &font));
  EXPECT_EQ(font.lfHeight, -16);
}

TEST_F(WindowTest, ResizingMovesOnlyThePagesAndTheStatusBar) {
  const RECT button = RectInParent(form().Button1());
  ::SetWindowPos(form().Form1(), nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
  Pump(form());
  RECT client{};
  ::GetClientRect(form().Form1(), &client);
  EXPECT_EQ(RectInParent(form().PageControl1()).right, client.right);
  EXPECT_EQ(RectInParent(form().sb()).bottom, client.bottom);
  EXPECT_EQ(RectInParent(form().PageControl1()).bottom, RectInParent(form().sb()).top);
  EXPECT_TRUE(::EqualRect(&button, std::data({RectInParent(form().Button1())})));
  EXPECT_FALSE(::GetWindowLongW(form().TabSheet1(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));

  // Too small for its controls, the Main page scrolls over them.
  ::SetWindowPos(form().Form1(), nullptr, 0, 0, 180, 150, SWP_NOMOVE | SWP_NOZORDER);
  Pump(form());
  const LONG style = ::GetWindowLongW(form().TabSheet1(), GWL_STYLE);
  EXPECT_TRUE(style & WS_HSCROLL);
  EXPECT_TRUE(style & WS_VSCROLL);
  EXPECT_TRUE(::EqualRect(&button, std::data({RectInParent(form().Button1())})));
  ::SendMessageW(form().TabSheet1(), WM_HSCROLL, SB_LINEDOWN, 0);
  ::SendMessageW(form().TabSheet1(), WM_VSCROLL, SB_BOTTOM, 0);
  const RECT scrolled = RectInParent(form().Button1());
  EXPECT_LT(scrolled.left, button.left);
  EXPECT_LT(scrolled.top, button.top);
  RECT page{};
  ::GetClientRect(form().TabSheet1(), &page);
  EXPECT_LE(RectInParent(form().z2().edit()).bottom, page.bottom) << "the bottom is reachable";

  ::SetWindowPos(form().Form1(), nullptr, 0, 0, Scaled(292, form().dpi()),
                 Scaled(202, form().dpi()), SWP_NOMOVE | SWP_NOZORDER);
  Pump(form());
  EXPECT_TRUE(::EqualRect(&button, std::data({RectInParent(form().Button1())})));
  EXPECT_FALSE(::GetWindowLongW(form().TabSheet1(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
}

TEST_F(WindowTest, TabVisitsTheMainPageInItsOrder) {
  ::SetFocus(form().Button1());
  const HWND expected[] = {form().tt().edit(), form().z1().edit(),    form().z2().edit(),
                           form().rz(),        form().PageControl1(), form().Button1()};
  for (const HWND next : expected) {
    PressKey(form(), VK_TAB);
    EXPECT_EQ(::GetFocus(), next);
  }
}

TEST_F(WindowTest, EachTabShowsItsPage) {
  const HWND pages[] = {form().TabSheet1(), form().TabSheet2(), form().TabSheet3()};
  for (int selected : {1, 2, 0}) {
    SelectPage(form(), selected);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(::IsWindowVisible(pages[i]) != FALSE, i == selected) << selected << " " << i;
  }
}

TEST_F(WindowTest, MakeWritesTheShowAndShowsTheResultLine) {
  TempDir dir;
  merovane::testing::WriteFile(dir / "a.jpg", MakeJpeg());
  merovane::testing::WriteFile(dir / "B.JPG", MakeJpeg({.width = 800, .height = 600}));
  merovane::testing::WriteFile(dir / "notes.txt", "not a photo");
  // Pasted text goes into the show as typed, in the ANSI code page.
  SetText(form().tt().edit(), L"7\u00e9");
  ::SendMessageW(form().rz(), BM_SETCHECK, BST_CHECKED, 0);
  bool disabledDuringRun = false;
  duringRun_.listing = [&] { disabledDuringRun = !::IsWindowEnabled(form().Button1()); };

  OpenDialogSeen seen;
  const auto answer = ChooseInOpenDialog((dir.path() / L"a.jpg").wstring(), &seen);
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  ASSERT_TRUE(answer.answered());

  EXPECT_TRUE(disabledDuringRun);
  EXPECT_TRUE(::IsWindowEnabled(form().Button1()));
  EXPECT_EQ(StatusText(form().sb()), L"2 фотографий добавлено в презентацию my.psh");
  const std::string show = ReadFile(dir / "my.psh");
  EXPECT_NE(show.find("\r\ncells=2\r\n"), std::string::npos);
  const std::string delay = merovane::win32::ToAnsi(L"7\u00e9", "test");
  EXPECT_NE(delay, "7\xC3\xA9") << "not UTF-8";
  EXPECT_NE(show.find("cell[0].time=" + delay + "000\r\n"), std::string::npos);
  EXPECT_NE(show.find("cell[1].time=" + delay + "000\r\n"), std::string::npos);

  EXPECT_EQ(seen.filter, L"Image file (jpeg)");
  EXPECT_FALSE(seen.readOnlyBoxShown);
  EXPECT_TRUE(seen.resizable);
  EXPECT_EQ(seen.fileName, L"") << "nothing chosen before";
}

TEST_F(WindowTest, TheDialogOpensAtThePreviousChoiceAndTakesNamesThatDoNotExist) {
  TempDir dir;
  merovane::testing::WriteFile(dir / "a.jpg", MakeJpeg());
  // A typed name that does not exist: the folder alone counts.
  const auto first = ChooseInOpenDialog((dir.path() / L"typed.jpg").wstring(), nullptr);
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  ASSERT_TRUE(first.answered());
  EXPECT_EQ(StatusText(form().sb()), L"1 фотографий добавлено в презентацию my.psh");

  OpenDialogSeen seen;
  const auto second = ChooseInOpenDialog(L"", &seen);
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  ASSERT_TRUE(second.answered());
  EXPECT_EQ(seen.fileName, L"typed.jpg");
  EXPECT_EQ(_wcsicmp(seen.folder.c_str(), dir.path().wstring().c_str()), 0) << seen.folder;
}

// Enter through the window's keyboard navigation clicks a focused Make, as Space does, and
// nothing else on the page.
struct EnterCase {
  const char* name;
  bool onMake;  // else on the Random Zoom box
  bool opensTheDialog;
};

class EnterKeyTest : public WindowTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterKeyTest, ClicksOnlyAFocusedPushButton) {
  const EnterCase& c = GetParam();
  ::SetFocus(c.onMake ? form().Button1() : form().rz());
  const auto answer = ChooseInOpenDialog(L"", nullptr);
  PressKey(form(), VK_RETURN);
  EXPECT_EQ(answer.answered(), c.opensTheDialog);
  EXPECT_TRUE(::IsWindowEnabled(form().Button1()));
  EXPECT_EQ(::SendMessageW(form().rz(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

INSTANTIATE_TEST_SUITE_P(Focus, EnterKeyTest,
                         ::testing::Values(EnterCase{"OnMake", true, true},
                                           EnterCase{"OnTheCheckBox", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, CancelChangesNothing) {
  TempDir dir;
  SetText(form().tt().edit(), L"3");
  const auto answer = ChooseInOpenDialog(L"", nullptr);
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  ASSERT_TRUE(answer.answered());
  EXPECT_TRUE(::IsWindowEnabled(form().Button1()));
  EXPECT_EQ(StatusText(form().sb()), L"");
  EXPECT_EQ(WindowText(form().tt().edit()), L"3");
  EXPECT_TRUE(merovane::testing::FolderEntries(dir.path()).empty());
}

struct ErrorCase {
  const char* name;
  const wchar_t* zoom1;
  const wchar_t* photo;  // the photo in the chosen folder
  bool heldOpen;         // by another program, for writing
  const wchar_t* text;   // the box's text
};

class ErrorBoxTest : public WindowTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorBoxTest, ShowsTheErrorAndTheWindowStaysUsable) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  const std::filesystem::path photo = dir.path() / c.photo;
  {
    std::ofstream out(photo, std::ios::binary);
    const std::vector<unsigned char> jpeg = MakeJpeg();
    out.write(reinterpret_cast<const char*>(jpeg.data()),
              static_cast<std::streamsize>(jpeg.size()));
  }
  const HANDLE held =
      c.heldOpen ? ::CreateFileW(photo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr)
                 : INVALID_HANDLE_VALUE;
  SetText(form().z1().edit(), c.zoom1);
  ::SendMessageW(form().sb(), SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"before"));

  MessageBoxSeen box;
  const auto answerBox = ReadMessageBox(&box);
  const auto answerDialog = ChooseInOpenDialog(photo.wstring(), nullptr);
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  ASSERT_TRUE(answerDialog.answered());
  // The dialog's answerer looks first, so the box may be answered in a later loop.
  Pump(form());
  ASSERT_TRUE(answerBox.answered());

  EXPECT_EQ(box.text, c.text);
  EXPECT_EQ(box.title, L"win32_window_tests");  // the program file's name, as it is
  EXPECT_TRUE(box.errorIcon);
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  EXPECT_TRUE(::IsWindowEnabled(form().Button1()));
  EXPECT_EQ(StatusText(form().sb()), L"before");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / L"my.psh"));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorBoxTest,
    ::testing::Values(
        // The full stop is the box's.
        ErrorCase{"ZoomOfZero", L"0", L"a.jpg", false, L"Floating point division by zero."},
        // Names in errors come in the ANSI code page and read right in the box.
        ErrorCase{"PhotoHeldOpen", L"110", L"caf\u00e9.jpg", true,
                  L"Cannot open file caf\u00e9.jpg."}),
    [](const auto& info) { return std::string(info.param.name); });

// A window of the test's own that runs `seen` for each message posted to it, when a loop
// dispatches it on the window's thread. Photos may be read on other threads, so what a run
// looks like is observed from here.
class Pinged {
 public:
  explicit Pinged(std::function<void()> seen) : seen_(std::move(seen)) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"MerovaneTestPinged";
    ::RegisterClassW(&windowClass);
    window_ = ::CreateWindowExW(0, L"MerovaneTestPinged", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen_));
  }
  ~Pinged() { ::DestroyWindow(window_); }
  void Post() { ::PostMessageW(window_, WM_APP, 0, 0); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP)
      (*reinterpret_cast<std::function<void()>*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))();
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  std::function<void()> seen_;
  HWND window_ = nullptr;
};

TEST_F(WindowTest, DuringARunTheWindowAnswersAndCountsThePhotos) {
  TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    merovane::testing::WriteFile(dir / name, MakeJpeg());
  std::vector<std::wstring> statuses;
  bool enabledDuringRun = false;
  bool running = false;
  // Each time the run lets the loop go, the window is looked at and the next look posted.
  Pinged* self = nullptr;
  Pinged pinged([&] {
    if (!running) return;
    statuses.push_back(StatusText(form().sb()));
    enabledDuringRun = enabledDuringRun || ::IsWindowEnabled(form().Button1());
    self->Post();
  });
  self = &pinged;
  duringRun_.listing = [&] {
    running = true;
    pinged.Post();
  };
  const auto answer = ChooseInOpenDialog((dir.path() / L"a.jpg").wstring(), nullptr);
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  running = false;
  ASSERT_TRUE(answer.answered());
  // The loop runs at least once the photos are listed, before the first is read.
  ASSERT_GE(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], L"0 / 3");
  for (const std::wstring& status : statuses)
    EXPECT_TRUE(status == L"0 / 3" || status == L"1 / 3" || status == L"2 / 3") << ToUtf8(status);
  EXPECT_FALSE(enabledDuringRun);
  EXPECT_EQ(StatusText(form().sb()), L"3 фотографий добавлено в презентацию my.psh");
  EXPECT_TRUE(::IsWindowEnabled(form().Button1()));
}

TEST_F(WindowTest, ClosingDuringARunStopsItKeepsTheOldShowAndThenCloses) {
  TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    merovane::testing::WriteFile(dir / name, MakeJpeg());
  merovane::testing::WriteFile(dir / "my.psh", "the old show");
  ::SendMessageW(form().sb(), SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L"before"));
  bool closedAtOnce = true;
  Pinged pinged([&] {
    ::SendMessageW(form().Form1(), WM_CLOSE, 0, 0);
    closedAtOnce = !::IsWindow(form().Form1());
  });
  duringRun_.listing = [&] { pinged.Post(); };
  const auto answer = ChooseInOpenDialog((dir.path() / L"a.jpg").wstring(), nullptr);
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  ASSERT_TRUE(answer.answered());
  EXPECT_FALSE(closedAtOnce) << "the run ends first";
  EXPECT_EQ(ReadFile(dir / "my.psh"), "the old show");
  EXPECT_EQ(merovane::testing::FolderEntries(dir.path()),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "my.psh"}));
  ASSERT_TRUE(::IsWindow(form().Form1()));
  EXPECT_EQ(StatusText(form().sb()), L"before");
  Pump(form());
  EXPECT_FALSE(::IsWindow(form().Form1())) << "closed once the run has ended";
}

// A name the ANSI code page cannot hold would reach the engine as another name.
TEST_F(WindowTest, APathTheCodePageCannotHoldIsRefused) {
  TempDir dir;
  const std::filesystem::path folder = dir.path() / L"\u4e2d";
  std::filesystem::create_directory(folder);
  const std::wstring path = (folder / L"a.jpg").wstring();
  BOOL lossy = FALSE;
  char ansi[MAX_PATH] = "";
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, ansi, MAX_PATH, nullptr,
                        &lossy);
  if (!lossy) GTEST_SKIP() << "code page " << ::GetACP() << " holds the name";
  MessageBoxSeen box;
  const auto answerBox = ReadMessageBox(&box);
  const auto answerDialog = ChooseInOpenDialog(path, nullptr);
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  Pump(form());
  ASSERT_TRUE(answerBox.answered());
  EXPECT_EQ(box.text, L"The chosen path holds a character that code page " +
                          std::to_wstring(::GetACP()) + L" cannot hold: " + Wide(ansi) + L".");
  EXPECT_TRUE(::IsWindowEnabled(form().Button1()));
  EXPECT_TRUE(merovane::testing::FolderEntries(folder).empty());
}

}  // namespace
}  // namespace merovane::win32::testing
