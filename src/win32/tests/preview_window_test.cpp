// The preview from the main window: Preview's state, the frames on screen against a test
// clock, the slider and the keys, errors and closing.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dialog_answerer.h"
#include "merovane/form/preview.h"
#include "merovane/render/renderer.h"
#include "merovane/show/show_file_reader.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"
#include "merovane/text/text.h"
#include "merovane/win32/preview_window.h"
#include "merovane/win32/wide_text.h"
#include "window_fixture.h"

namespace merovane::win32::testing {
namespace {

using merovane::testing::TempDir;
namespace fs = std::filesystem;

class TestClock final : public form::PreviewClock {
 public:
  double NowMs() override { return now; }
  double now = 100;
};

// A photo with something in it at every place, so that a frame of it is never flat.
std::vector<unsigned char> Photo(int width, int height) {
  merovane::testing::Pixels pixels{width, height, 3, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        pixels.samples.push_back(static_cast<std::uint8_t>((x * (c + 2) + y * 3) & 255));
  return merovane::testing::EncodeJpeg(pixels);
}

int ThreadCount() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

// Takes the message boxes of this thread, keeping their texts.
DialogAnswerer TakeMessageBoxes(std::vector<std::wstring>* texts) {
  const auto isMessageBox = [](HWND dialog) { return ::GetDlgItem(dialog, 0xFFFF) != nullptr; };
  return DialogAnswerer(isMessageBox, [texts](HWND box, bool first) {
    if (first) texts->push_back(ControlText(box, 0xFFFF));
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
}

// The picture's pixels where the frame lies, as the screen shows them: Rgb24 rows.
std::vector<std::uint8_t> FrameOnScreen(HWND picture, const form::FrameBox& box) {
  const HDC screen = ::GetDC(picture);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = box.width;
  info.bmiHeader.biHeight = -box.height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, box.width, box.height, screen, box.left, box.top, SRCCOPY);
  ::GdiFlush();
  std::vector<std::uint8_t> rgb;
  const auto* bgra = static_cast<const std::uint8_t*>(bits);
  for (int i = 0; i < box.width * box.height; ++i) {
    rgb.push_back(bgra[4 * i + 2]);
    rgb.push_back(bgra[4 * i + 1]);
    rgb.push_back(bgra[4 * i]);
  }
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(picture, screen);
  return rgb;
}

// The DIB the window painted from, as Rgb24 rows top-down.
std::vector<std::uint8_t> PaintedFrame(const PreviewWindow& preview) {
  const int width = preview.dibWidth();
  const int height = preview.dibHeight();
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row =
        preview.dibBits().data() + static_cast<std::size_t>(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      rgb.push_back(row[3 * x + 2]);
      rgb.push_back(row[3 * x + 1]);
      rgb.push_back(row[3 * x]);
    }
  }
  return rgb;
}

std::vector<std::uint8_t> Packed(const Frame& frame) {
  std::vector<std::uint8_t> rgb;
  const Frame::Plane& plane = frame.planes[0];
  for (int y = 0; y < frame.height; ++y) {
    const auto row = plane.bytes.begin() + static_cast<std::ptrdiff_t>(y) * plane.stride;
    rgb.insert(rgb.end(), row, row + frame.width * 3);
  }
  return rgb;
}

class PreviewTest : public WindowTest {
 protected:
  PreviewTest() { form().SetPreviewClock(clock_); }
  ~PreviewTest() override { form_.reset(); }

  PreviewWindow& Preview() { return *form().preview(); }
  std::optional<std::int64_t> Shown() {
    return Preview().behaviour() ? Preview().behaviour()->shownFrame() : std::nullopt;
  }

  // Pumps the window's messages until `done` holds, for a few seconds at most.
  template <typename Condition>
  bool Eventually(Condition done) {
    const ULONGLONG until = ::GetTickCount64() + 10000;
    while (!done()) {
      if (::GetTickCount64() > until) return false;
      Pump(form());
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
  }
  bool ShowsFrame(std::int64_t frame) {
    return Eventually([&] { return Shown() == std::optional<std::int64_t>(frame); });
  }

  // The frame fits the picture as it is now and is drawn at that size.
  void ExpectFrameDrawnForThePicture() {
    RECT picture{};
    ::GetClientRect(Preview().picture(), &picture);
    const form::FrameBox box = Preview().behaviour()->frameBox();
    EXPECT_EQ(box, form::FitFrame(picture.right, picture.bottom));
    ASSERT_TRUE(Eventually([&] { return Preview().dibWidth() == box.width; }));
    EXPECT_EQ(Preview().dibHeight(), box.height);
  }

  // Three photos, a second each and a transition of two: slides start at 0, 3 and 6 s, and
  // the show lasts 11 s.
  void MakeShow() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
      merovane::testing::WriteFile(folder_ / name, Photo(320, 240));
    Make();
  }
  // Make clicked again on the same photos.
  void Make() {
    SetText(form().tt().edit(), L"1");
    const std::wstring photo = (folder_.path() / L"a.jpg").wstring();
    DialogAnswerer answer([](HWND dialog) { return ::GetDlgItem(dialog, cmb13) != nullptr; },
                          [photo](HWND dialog, bool) {
                            ::SetDlgItemTextW(dialog, cmb13, photo.c_str());
                            ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                                           reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
                          });
    ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
    ASSERT_TRUE(answer.answered());
    ASSERT_TRUE(fs::exists(folder_.path() / "my.psh"));
  }
  void OpenPreview() {
    ::SendMessageW(form().Preview(), BM_CLICK, 0, 0);
    ASSERT_TRUE(form().preview());
    ASSERT_TRUE(Preview().window());
  }
  // A key pressed on `control`, through the program's loop.
  void Press(HWND control, WPARAM key) {
    MSG message{};
    message.hwnd = control;
    message.message = WM_KEYDOWN;
    message.wParam = key;
    message.lParam = 1;
    if (!form().PreTranslateMessage(message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    Pump(form());
  }
  // The slider moved by the user to `ms`, as the trackbar reports it.
  void Slide(int ms) {
    ::SendMessageW(Preview().position(), TBM_SETPOS, TRUE, ms);
    ::SendMessageW(Preview().window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, ms),
                   reinterpret_cast<LPARAM>(Preview().position()));
    ::SendMessageW(Preview().window(), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0),
                   reinterpret_cast<LPARAM>(Preview().position()));
  }
  LRESULT SliderPosition() { return ::SendMessageW(Preview().position(), TBM_GETPOS, 0, 0); }

  TempDir folder_;
  TestClock clock_;
};

TEST_F(PreviewTest, PreviewIsDisabledUntilAMakeWritesAShow) {
  EXPECT_TRUE(::IsWindowVisible(form().Preview()));
  EXPECT_FALSE(::IsWindowEnabled(form().Preview()));
  EXPECT_EQ(WindowText(form().Preview()), L"Preview");
  // Cancelled: nothing was written.
  DialogAnswerer cancel([](HWND dialog) { return ::GetDlgItem(dialog, cmb13) != nullptr; },
                        [](HWND dialog, bool) { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
  ::SendMessageW(form().Button1(), BM_CLICK, 0, 0);
  ASSERT_TRUE(cancel.answered());
  EXPECT_FALSE(::IsWindowEnabled(form().Preview()));
  MakeShow();
  EXPECT_TRUE(::IsWindowEnabled(form().Preview()));
  EXPECT_EQ(RectInParent(form().Preview()).left, RectInParent(form().Button1()).left);
}

// Make readies the preview hidden, so that its first frames are drawn before the click;
// Preview shows that window. A later Make readies another and leaves the open one be.
TEST_F(PreviewTest, MakeReadiesThePreviewThatPreviewShows) {
  MakeShow();
  PreviewWindow* ready = form().prepared();
  ASSERT_TRUE(ready);
  ASSERT_TRUE(ready->window());
  EXPECT_FALSE(::IsWindowVisible(ready->window()));
  EXPECT_FALSE(form().preview());
  OpenPreview();
  EXPECT_EQ(form().preview(), ready);
  EXPECT_FALSE(form().prepared());
  EXPECT_TRUE(::IsWindowVisible(ready->window()));
  ASSERT_TRUE(ShowsFrame(0));

  Make();
  EXPECT_TRUE(form().prepared());
  EXPECT_EQ(form().preview(), ready);
  EXPECT_TRUE(::IsWindowVisible(ready->window()));
  OpenPreview();
  EXPECT_FALSE(form().prepared());
  ASSERT_TRUE(ShowsFrame(0));
}

TEST_F(PreviewTest, OpensPlayingWithTheRenderersFirstFrame) {
  MakeShow();
  OpenPreview();
  EXPECT_EQ(WindowText(Preview().window()), L"Preview - my.psh");
  RECT client{};
  ::GetClientRect(Preview().window(), &client);
  EXPECT_EQ(client.right, ::MulDiv(640, static_cast<int>(form().dpi()), 96));
  EXPECT_EQ(client.bottom, ::MulDiv(480, static_cast<int>(form().dpi()), 96));
  EXPECT_TRUE(::GetWindowLongW(Preview().window(), GWL_STYLE) & WS_THICKFRAME);
  ASSERT_TRUE(ShowsFrame(0));
  EXPECT_EQ(WindowText(Preview().play()), L"Pause");

  // As large as fits in the picture, 4:3.
  const form::FrameBox box = Preview().behaviour()->frameBox();
  RECT picture{};
  ::GetClientRect(Preview().picture(), &picture);
  EXPECT_EQ(box, form::FitFrame(picture.right, picture.bottom));
  EXPECT_GT(box.width, 400);
  // Pixel for pixel the renderer's frame at that size, of the show the Make wrote.
  const Show show = ReadShowFile((folder_.path() / "my.psh").string());
  FrameRenderer renderer(show, {box.width, box.height, 30}, PixelLayout::Rgb24);
  Frame expected;
  renderer.Render(0, expected);
  ASSERT_EQ(Preview().dibWidth(), box.width);
  ASSERT_EQ(Preview().dibHeight(), box.height);
  EXPECT_TRUE(PaintedFrame(Preview()) == Packed(expected));
  // And so on screen, with black around it.
  ::RedrawWindow(Preview().picture(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_TRUE(FrameOnScreen(Preview().picture(), box) == Packed(expected));
  const HDC dc = ::GetDC(Preview().picture());
  if (box.left > 0) {
    EXPECT_EQ(::GetPixel(dc, 0, picture.bottom / 2), RGB(0, 0, 0));
  }
  if (box.top > 0) {
    EXPECT_EQ(::GetPixel(dc, picture.right / 2, 0), RGB(0, 0, 0));
  }
  ::ReleaseDC(Preview().picture(), dc);

  // The show opens from black: a frame with the photo in it shows the colours' order too.
  Press(Preview().play(), VK_SPACE);
  Slide(1500);
  ASSERT_TRUE(ShowsFrame(45));
  renderer.Render(45, expected);
  const std::vector<std::uint8_t> photoFrame = Packed(expected);
  ASSERT_NE(std::count(photoFrame.begin(), photoFrame.end(), photoFrame[0]),
            static_cast<std::ptrdiff_t>(photoFrame.size()));
  EXPECT_TRUE(PaintedFrame(Preview()) == photoFrame);
  ::RedrawWindow(Preview().picture(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_TRUE(FrameOnScreen(Preview().picture(), box) == photoFrame);
}

TEST_F(PreviewTest, PlayAdvancesAndPauseHolds) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  clock_.now += 2000;
  ASSERT_TRUE(ShowsFrame(60));
  EXPECT_EQ(WindowText(Preview().time()), L"0:02 / 0:11");
  EXPECT_EQ(WindowText(Preview().slide()), L"1 / 3  a.jpg");
  EXPECT_EQ(SliderPosition(), 2000);

  ::SendMessageW(Preview().play(), BM_CLICK, 0, 0);
  EXPECT_EQ(WindowText(Preview().play()), L"Play");
  clock_.now += 3000;
  for (int i = 0; i < 10; ++i) {
    Pump(form());
    ::Sleep(10);
  }
  EXPECT_EQ(Shown(), std::optional<std::int64_t>(60));
  EXPECT_EQ(SliderPosition(), 2000);

  ::SendMessageW(Preview().play(), BM_CLICK, 0, 0);
  EXPECT_EQ(WindowText(Preview().play()), L"Pause");
  clock_.now += 1000;
  ASSERT_TRUE(ShowsFrame(90));
  EXPECT_EQ(WindowText(Preview().slide()), L"2 / 3  b.jpg");
}

TEST_F(PreviewTest, TheSliderAndTheKeysGoWhereTheySay) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  Press(Preview().play(), VK_SPACE);  // paused
  EXPECT_EQ(WindowText(Preview().play()), L"Play");

  EXPECT_EQ(::SendMessageW(Preview().position(), TBM_GETRANGEMAX, 0, 0), 11000);
  Slide(4500);
  ASSERT_TRUE(ShowsFrame(135));
  EXPECT_EQ(WindowText(Preview().time()), L"0:04 / 0:11");

  // The keys are the window's wherever the focus is: the slider's own keys do not apply.
  const struct {
    WPARAM key;
    std::int64_t frame;
    const wchar_t* slide;
  } steps[] = {{VK_RIGHT, 180, L"3 / 3  c.jpg"},  // slide 3 starts at 6 s
               {VK_LEFT, 90, L"2 / 3  b.jpg"},
               {VK_LEFT, 0, L"1 / 3  a.jpg"},
               {VK_END, 329, L"3 / 3  c.jpg"},  // 11 s at 30 frames a second
               {VK_HOME, 0, L"1 / 3  a.jpg"}};
  for (const auto& step : steps) {
    Press(Preview().position(), step.key);
    ASSERT_TRUE(ShowsFrame(step.frame)) << step.key;
    EXPECT_EQ(WindowText(Preview().slide()), step.slide);
    EXPECT_EQ(SliderPosition(), step.frame == 329 ? 11000 : step.frame * 100 / 3);
  }
  Press(Preview().play(), VK_ESCAPE);
  ASSERT_TRUE(Eventually([&] { return Preview().window() == nullptr; }));
  EXPECT_FALSE(Preview().behaviour());  // everything it started has stopped
}

TEST_F(PreviewTest, EveryControlHasAnAccessibleName) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  for (HWND control : {Preview().picture(), Preview().play(), Preview().position(),
                       Preview().time(), Preview().slide()})
    EXPECT_FALSE(WindowText(control).empty());
}

TEST_F(PreviewTest, TabGoesBetweenPlayAndTheSlider) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  ::SetFocus(Preview().play());
  Press(Preview().play(), VK_TAB);
  EXPECT_EQ(::GetFocus(), Preview().position());
  Press(Preview().position(), VK_TAB);
  EXPECT_EQ(::GetFocus(), Preview().play());
  EXPECT_EQ(WindowText(Preview().play()), L"Pause") << "Tab is no key of the player's";
}

TEST_F(PreviewTest, ResizingRedrawsAtTheNewSize) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  Press(Preview().play(), VK_SPACE);
  ::SetWindowPos(Preview().window(), nullptr, 0, 0, 1000, 900, SWP_NOMOVE | SWP_NOZORDER);
  ExpectFrameDrawnForThePicture();
}

TEST_F(PreviewTest, MovedToAScreenOfAnotherDensityItScalesEverything) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  const UINT dpi = form().dpi() == 144 ? 96 : 144;
  const auto scaled = [dpi](int designed) { return ::MulDiv(designed, static_cast<int>(dpi), 96); };
  // The system's rectangle for the designed client area at the new density.
  RECT window{};
  ::GetWindowRect(Preview().window(), &window);
  RECT client{};
  ::GetClientRect(Preview().window(), &client);
  RECT suggested{window.left, window.top, window.right + scaled(640) - client.right,
                 window.bottom + scaled(480) - client.bottom};
  ::SendMessageW(Preview().window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
  Pump(form());

  EXPECT_EQ(Preview().dpi(), dpi);
  RECT now{};
  ::GetWindowRect(Preview().window(), &now);
  EXPECT_TRUE(::EqualRect(&now, &suggested));
  ::GetClientRect(Preview().window(), &client);
  EXPECT_EQ(client.right, scaled(640));
  EXPECT_EQ(client.bottom, scaled(480));
  // The controls' row and margins, and the font, at the new scale.
  const RECT play = RectInParent(Preview().play());
  EXPECT_EQ(play.left, scaled(6));
  EXPECT_EQ(play.right - play.left, scaled(75));
  EXPECT_EQ(play.bottom - play.top, scaled(23));
  EXPECT_EQ(RectInParent(Preview().slide()).bottom + scaled(6) - scaled(4), client.bottom);
  LOGFONTW font{};
  ASSERT_TRUE(::GetObjectW(Preview().font(), sizeof font, &font));
  EXPECT_EQ(font.lfHeight, -::MulDiv(8, static_cast<int>(dpi), 72));
  for (HWND control : {Preview().play(), Preview().time(), Preview().slide()}) {
    EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), Preview().font());
  }
  ExpectFrameDrawnForThePicture();
}

TEST_F(PreviewTest, ClosingDuringPlayLeavesNoThreadRunning) {
  // Counted before the Make, which readies the preview and begins its drawing.
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  clock_.now += 1000;
  ASSERT_TRUE(ShowsFrame(30));
  EXPECT_GT(ThreadCount(), before);
  ::SendMessageW(Preview().window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(Preview().window(), nullptr);
  EXPECT_FALSE(Preview().behaviour());
  // A joined thread can stay listed for a moment while the system finishes it off.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == before; }))
      << ThreadCount() << " threads, " << before << " before";
}

TEST_F(PreviewTest, ABadPhotoGivesTheErrorBoxAndTheRestPlays) {
  MakeShow();
  // The preview draws the cells the run made; the photo of slide 3 has gone since. (Not
  // slide 2's: that one is decoded ahead while the first frames are drawn.)
  fs::remove(folder_.path() / "c.jpg");
  std::string rendererText;
  try {
    FrameRenderer renderer(ReadShowFile((folder_.path() / "my.psh").string()), {64, 48, 30},
                           PixelLayout::Rgb24);
    Frame frame;
    renderer.Render(255, frame);
  } catch (const RenderError& e) {
    rendererText = e.what();
  }
  ASSERT_FALSE(rendererText.empty());

  std::vector<std::wstring> boxes;
  const auto answer = TakeMessageBoxes(&boxes);
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  clock_.now += 8500;  // slide 3 alone
  ASSERT_TRUE(Eventually([&] { return !boxes.empty(); }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(ToAnsi(boxes[0], "test"), WithFullStop(rendererText));

  // Slide 2 alone, between slide 1's transition and slide 3's, plays as drawn.
  Press(Preview().play(), VK_SPACE);
  Slide(4000);
  ASSERT_TRUE(ShowsFrame(120));
  const form::FrameBox box = Preview().behaviour()->frameBox();
  const Show show = ReadShowFile((folder_.path() / "my.psh").string());
  FrameRenderer renderer(show, {box.width, box.height, 30}, PixelLayout::Rgb24);
  Frame expected;
  renderer.Render(120, expected);
  EXPECT_TRUE(PaintedFrame(Preview()) == Packed(expected));
  EXPECT_EQ(boxes.size(), 1u) << "each photo is told once";
}

}  // namespace
}  // namespace merovane::win32::testing
