// The preview from the main window: Preview's state, the frames on screen against a test
// clock, the slider and the keys, errors and closing.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <oleacc.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_answerer.h"
#include "merovane/form/preview.h"
#include "merovane/platform/child_process.h"
#include "merovane/render/renderer.h"
#include "merovane/show/show_file_reader.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"
#include "merovane/text/text.h"
#include "merovane/win32/preview_window.h"
#include "merovane/win32/video_dialogs.h"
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
    const std::uint8_t* row = preview.dibBits().data() + static_cast<std::size_t>(y) * stride;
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
 public:
  // One turn of the window's loop.
  void PumpOnce() {
    Pump(form());
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }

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
  for (HWND control :
       {Preview().picture(), Preview().play(), Preview().position(), Preview().time(),
        Preview().slide(), Preview().saveVideo(), Preview().videoProgress(), Preview().cancel()})
    EXPECT_FALSE(WindowText(control).empty());
}

// IAccessible's interface id: MinGW's static IID_IAccessible does not link to it.
constexpr GUID kAccessibleInterface = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// What a screen reader is given for the time and the slide: the texts they show.
TEST_F(PreviewTest, TheTimeAndTheSlideAreReadAsTheyShow) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  clock_.now += 4000;
  ASSERT_TRUE(ShowsFrame(120));
  for (const auto& [control, shown] : {std::pair{Preview().time(), L"0:04 / 0:11"},
                                       std::pair{Preview().slide(), L"2 / 3  b.jpg"}}) {
    EXPECT_EQ(WindowText(control), shown);
    IAccessible* accessible = nullptr;
    ASSERT_EQ(
        ::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                     kAccessibleInterface, reinterpret_cast<void**>(&accessible)),
        S_OK);
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
    EXPECT_EQ(std::wstring(name ? name : L""), shown);
    ::SysFreeString(name);
    accessible->Release();
  }
}

TEST_F(PreviewTest, TabGoesBetweenPlayTheSliderAndSaveVideo) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  ::SetFocus(Preview().play());
  Press(Preview().play(), VK_TAB);
  EXPECT_EQ(::GetFocus(), Preview().position());
  Press(Preview().position(), VK_TAB);
  EXPECT_EQ(::GetFocus(), Preview().saveVideo());
  Press(Preview().saveVideo(), VK_TAB);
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

std::set<std::wstring> Names(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().wstring());
  return names;
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stand-in video program built beside the tests, at a pace of its own.
std::string FakeVideoProgram() {
  return ProgramFolder() + "\\fake-video.exe";
}
void SetFakePace(int frameMs, int frames) {
  ::SetEnvironmentVariableA("FAKE_VIDEO_FRAME_MS", std::to_string(frameMs).c_str());
  ::SetEnvironmentVariableA("FAKE_VIDEO_FRAMES", std::to_string(frames).c_str());
}

class SaveVideoTest : public PreviewTest {
 protected:
  SaveVideoTest() {
    form().SetVideoProgram(FakeVideoProgram());
    SetFakePace(20, 30);
  }
  ~SaveVideoTest() override { SetFakePace(20, 30); }

  // The show made and its preview open, its videos asked for as `request` says.
  void OpenSaving(std::optional<form::VideoRequest> request) {
    MakeShow();
    OpenPreview();
    ASSERT_TRUE(ShowsFrame(0));
    Preview().SetVideoChooser([request](HWND, const std::wstring&) { return request; });
  }
  void ClickSaveVideo() { ::SendMessageW(Preview().saveVideo(), BM_CLICK, 0, 0); }
  LRESULT ProgressPosition() { return ::SendMessageW(Preview().videoProgress(), PBM_GETPOS, 0, 0); }
  form::VideoRequest Request(const fs::path& video, form::VideoSize size = {1280, 720},
                             std::string music = {}) {
    return {ToUtf8(video.wstring()), size, std::move(music)};
  }
};

// The save dialog and the size dialog as a user meets them, the video written by the video
// program while the preview plays on, its progress shown meanwhile.
TEST_F(SaveVideoTest, AsksBesideTheShowAndWritesThroughTheVideoProgram) {
  MakeShow();
  OpenPreview();
  ASSERT_TRUE(ShowsFrame(0));
  const fs::path video = folder_.path() / L"trip.mp4";
  std::wstring offeredName, offeredFilter;
  DialogAnswerer save([](HWND dialog) { return ::GetDlgItem(dialog, cmb13) != nullptr; },
                      [&](HWND dialog, bool first) {
                        if (first) {
                          offeredName = ControlText(dialog, cmb13);
                          offeredFilter = ControlText(dialog, cmb1);
                        }
                        ::SetDlgItemTextW(dialog, cmb13, video.wstring().c_str());
                        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
                      });
  std::vector<std::wstring> sizes;
  std::wstring music;
  DialogAnswerer options(
      [](HWND dialog) {
        return ::GetDlgItem(dialog, cmb13) == nullptr && ::GetDlgItem(dialog, kVideoSizeId);
      },
      [&](HWND dialog, bool first) {
        const HWND sizeBox = ::GetDlgItem(dialog, kVideoSizeId);
        if (first) {
          for (LRESULT i = 0; i < ::SendMessageW(sizeBox, CB_GETCOUNT, 0, 0); ++i) {
            std::wstring text(64, L'\0');
            text.resize(static_cast<std::size_t>(
                ::SendMessageW(sizeBox, CB_GETLBTEXT, static_cast<WPARAM>(i),
                               reinterpret_cast<LPARAM>(text.data()))));
            sizes.push_back(text);
          }
          music = ControlText(dialog, kMusicTextId);
        }
        ::SendMessageW(sizeBox, CB_SETCURSEL, 2, 0);
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
      });
  ::SendMessageW(Preview().saveVideo(), BM_CLICK, 0, 0);
  ASSERT_TRUE(save.answered());
  ASSERT_TRUE(options.answered());
  EXPECT_EQ(offeredName, L"my.mp4");
  EXPECT_EQ(offeredFilter, L"Video (*.mp4)");
  EXPECT_EQ(sizes, (std::vector<std::wstring>{L"1440 x 1080", L"1920 x 1080", L"1280 x 720"}));
  EXPECT_EQ(music, L"(no music)");

  ASSERT_TRUE(Preview().saving());
  EXPECT_TRUE(::IsWindowVisible(Preview().videoProgress()));
  EXPECT_TRUE(::IsWindowVisible(Preview().cancel()));
  EXPECT_FALSE(::IsWindowEnabled(Preview().saveVideo()));
  // The progress bar advances, and the preview plays on meanwhile.
  std::set<LRESULT> positions;
  clock_.now += 1000;
  bool played = false;
  ASSERT_TRUE(Eventually([&] {
    positions.insert(ProgressPosition());
    played = played || Shown() == std::optional<std::int64_t>(30);
    return !Preview().saving();
  }));
  EXPECT_TRUE(played);
  EXPECT_GE(positions.size(), 3u) << "seen at several places on its way";
  EXPECT_GT(*positions.rbegin(), 0);
  EXPECT_FALSE(::IsWindowVisible(Preview().videoProgress()));
  EXPECT_FALSE(::IsWindowVisible(Preview().cancel()));
  EXPECT_TRUE(::IsWindowEnabled(Preview().saveVideo()));

  const std::string show = ToUtf8((folder_.path() / L"my.psh").wstring());
  EXPECT_EQ(Contents(video), "size=1280x720\nmusic=\nshow=" + show + "\n");
}

TEST_F(SaveVideoTest, TheSizeAndTheMusicChosenReachTheVideoProgram) {
  const fs::path video = folder_.path() / L"видео.mp4";
  const std::string music = ToUtf8((folder_.path() / L"песня.mp3").wstring());
  OpenSaving(Request(video, {1920, 1080}, music));
  ClickSaveVideo();
  ASSERT_TRUE(Eventually([&] { return !Preview().saving(); }));
  const std::string show = ToUtf8((folder_.path() / L"my.psh").wstring());
  EXPECT_EQ(Contents(video), "size=1920x1080\nmusic=" + music + "\nshow=" + show + "\n");
}

// Cancel, and closing the preview, during a save: the program stops and takes its temporary
// away; nothing is left under the name.
TEST_F(SaveVideoTest, CancelledOrClosedDuringASaveItLeavesNothing) {
  SetFakePace(50, 400);
  const fs::path video = folder_.path() / L"trip.mp4";
  OpenSaving(Request(video));
  const std::set<std::wstring> before = Names(folder_.path());
  for (const bool close : {false, true}) {
    ClickSaveVideo();
    ASSERT_TRUE(Preview().saving());
    ASSERT_TRUE(Eventually([&] { return ProgressPosition() > 0; })) << close;
    EXPECT_TRUE(fs::exists(folder_.path() / L"trip.mp4.part")) << "the program is writing";
    if (close) {
      ::SendMessageW(Preview().window(), WM_CLOSE, 0, 0);
      EXPECT_EQ(Preview().window(), nullptr);
    } else {
      ::SendMessageW(Preview().cancel(), BM_CLICK, 0, 0);
      ASSERT_TRUE(Eventually([&] { return !Preview().saving(); }));
      EXPECT_FALSE(::IsWindowVisible(Preview().cancel()));
    }
    EXPECT_FALSE(Preview().saving());
    EXPECT_EQ(Names(folder_.path()), before) << close;
  }
}

TEST_F(SaveVideoTest, WhatTheVideoProgramCannotDoGoesToTheErrorBox) {
  const struct {
    const char* name;
    std::string program;
    fs::path video;
    std::string error;
  } cases[] = {
      {"a folder that is not there", FakeVideoProgram(), folder_.path() / L"gone" / L"trip.mp4",
       "Cannot create " + ToUtf8((folder_.path() / L"gone" / L"trip.mp4").wstring()) + "."},
      {"no video program", ProgramFolder() + "\\no-video.exe", folder_.path() / L"trip.mp4",
       ProgramFolder() + "\\no-video.exe cannot be started: it is not there."},
  };
  MakeShow();
  const std::set<std::wstring> before = Names(folder_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form().SetVideoProgram(c.program);
    OpenPreview();
    ASSERT_TRUE(ShowsFrame(0));
    Preview().SetVideoChooser([&](HWND, const std::wstring&) { return Request(c.video); });
    std::vector<std::wstring> boxes;
    const auto answer = TakeMessageBoxes(&boxes);
    ClickSaveVideo();
    ASSERT_TRUE(Eventually([&] { return !boxes.empty() && !Preview().saving(); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ToUtf8(boxes[0]), c.error);
    EXPECT_TRUE(::IsWindowEnabled(Preview().saveVideo())) << "it may be tried again";
    EXPECT_EQ(Names(folder_.path()), before);
  }
}

// Preview pressed during a save brings the saving preview forward, its save going on.
TEST_F(SaveVideoTest, PreviewPressedDuringASaveKeepsTheSave) {
  SetFakePace(20, 60);
  const fs::path video = folder_.path() / L"trip.mp4";
  OpenSaving(Request(video));
  PreviewWindow* saving = form().preview();
  ClickSaveVideo();
  ASSERT_TRUE(Eventually([&] { return ProgressPosition() > 0; }));
  Make();  // a new show readied meanwhile
  OpenPreview();
  EXPECT_EQ(form().preview(), saving);
  EXPECT_TRUE(saving->saving());
  ASSERT_TRUE(Eventually([&] { return !saving->saving(); }));
  EXPECT_TRUE(fs::exists(video));
  // Once it has ended, Preview opens the show made last.
  OpenPreview();
  EXPECT_NE(form().preview(), saving);
}

// An error box of the preview is modal to the whole program: the main window's Preview,
// which would take the preview away from under the call that raised the box, takes no click.
TEST_F(PreviewTest, ThePreviewsErrorBoxLeavesNoOtherWindowUsable) {
  MakeShow();
  fs::remove(folder_.path() / "c.jpg");
  // Main window and preview side by side, so that the box covers neither's Preview.
  ::SetWindowPos(form().Form1(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  OpenPreview();
  RECT mainWindow{};
  ::GetWindowRect(form().Form1(), &mainWindow);
  ::SetWindowPos(Preview().window(), nullptr, mainWindow.right + 10, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
  PreviewWindow* shown = form().preview();
  ASSERT_TRUE(ShowsFrame(0));
  RECT button{};
  ::GetWindowRect(form().Preview(), &button);
  const POINT centre{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
  ASSERT_EQ(::WindowFromPoint(centre), form().Preview());
  std::optional<bool> mainEnabled;
  bool clicked = false;
  ULONGLONG clickedAt = 0;
  const auto isMessageBox = [](HWND dialog) { return ::GetDlgItem(dialog, 0xFFFF) != nullptr; };
  DialogAnswerer answer(isMessageBox, [&](HWND box, bool first) {
    if (first) {
      mainEnabled = ::IsWindowEnabled(form().Form1()) != FALSE;
      RECT boxRect{};
      ::GetWindowRect(box, &boxRect);
      if (!::PtInRect(&boxRect, centre)) {
        ::SetCursorPos(centre.x, centre.y);
        INPUT click[2]{};
        click[0].type = click[1].type = INPUT_MOUSE;
        click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        ::SendInput(2, click, sizeof(INPUT));
        clicked = true;
      }
      clickedAt = ::GetTickCount64();
      return;
    }
    // The click comes back from the display and is taken, or not, before the box is answered.
    if (::GetTickCount64() - clickedAt > 500) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  clock_.now += 8500;  // slide 3, whose photo has gone
  ASSERT_TRUE(Eventually([&] { return answer.answered() && ::IsWindowEnabled(form().Form1()); }));
  EXPECT_EQ(mainEnabled, std::optional<bool>(false));
  EXPECT_TRUE(clicked) << "the box lay over the Preview button";
  EXPECT_EQ(form().preview(), shown) << "the click did not reach Preview";
  ASSERT_TRUE(Preview().behaviour());
  EXPECT_TRUE(::IsWindowEnabled(form().Form1())) << "usable again once the box has gone";
  clock_.now += 100;
  Pump(form());
}

#ifdef MEROVANE_VIDEO_PROGRAM_PATH
// What an MP4's boxes say of its video track: the picture's size and its frames.
struct Mp4Video {
  int width = 0;
  int height = 0;
  std::uint32_t frames = 0;
};
std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}
void ReadBoxes(const std::string& bytes, std::size_t from, std::size_t to, Mp4Video& video,
               bool& inVideoTrack) {
  while (from + 8 <= to) {
    const std::size_t size = BigEndian(bytes, from);
    const std::string type = bytes.substr(from + 4, 4);
    if (size < 8 || from + size > to) return;
    const std::size_t content = from + 8;
    if (type == "moov" || type == "mdia" || type == "minf" || type == "stbl") {
      ReadBoxes(bytes, content, from + size, video, inVideoTrack);
    } else if (type == "trak") {
      bool video_track = false;
      ReadBoxes(bytes, content, from + size, video, video_track);
    } else if (type == "tkhd") {
      const std::size_t at = content + (bytes[content] == 1 ? 88 : 76);
      const int width = static_cast<int>(BigEndian(bytes, at) >> 16);
      if (width > 0) {
        inVideoTrack = true;
        video.width = width;
        video.height = static_cast<int>(BigEndian(bytes, at + 4) >> 16);
      }
    } else if (type == "stsz" && inVideoTrack) {
      video.frames = BigEndian(bytes, content + 8);
    }
    from += size;
  }
}
Mp4Video ReadMp4(const fs::path& file) {
  const std::string bytes = Contents(file);
  Mp4Video video;
  bool unused = false;
  ReadBoxes(bytes, 0, bytes.size(), video, unused);
  return video;
}

// merovane-video.exe as this build makes it, as Windows names it.
std::string RealVideoProgram() {
  std::string path = MEROVANE_VIDEO_PROGRAM_PATH;
  if (path.starts_with('/')) {  // a build tree on the host, as Wine sees it
    path.insert(0, "Z:");
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return path;
}

// Pumps until `done`, for a video's time at most.
template <typename Condition>
bool Within(std::chrono::seconds limit, PreviewTest& test, Condition done) {
  const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(limit.count()) * 1000;
  while (!done()) {
    if (::GetTickCount64() > until) return false;
    test.PumpOnce();
  }
  return true;
}

class RealVideoTest : public SaveVideoTest {
 protected:
  RealVideoTest() { form().SetVideoProgram(RealVideoProgram()); }
};

// The real program: an MP4 of the size chosen and the show's every frame, its progress shown
// as it goes; Cancel, and closing the preview, leave nothing.
TEST_F(RealVideoTest, WritesTheShowsMp4AndStopsLeavingNothing) {
  const fs::path video = folder_.path() / L"trip.mp4";
  OpenSaving(Request(video));
  const std::set<std::wstring> before = Names(folder_.path());
  std::vector<std::wstring> boxes;
  const auto answer = TakeMessageBoxes(&boxes);
  ClickSaveVideo();
  std::set<LRESULT> positions;
  ASSERT_TRUE(Within(std::chrono::seconds(300), *this, [&] {
    positions.insert(ProgressPosition());
    return !Preview().saving();
  }));
  EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : ToUtf8(boxes[0]));
  EXPECT_GE(positions.size(), 3u);
  const Mp4Video written = ReadMp4(video);
  EXPECT_EQ(written.width, 1280);
  EXPECT_EQ(written.height, 720);
  EXPECT_EQ(written.frames, 330u);  // 11 s at 30 frames a second
  fs::remove(video);

  Preview().SetVideoChooser([&](HWND, const std::wstring&) {
    return Request(video, {1920, 1080});
  });
  for (const bool close : {false, true}) {
    ClickSaveVideo();
    ASSERT_TRUE(Within(std::chrono::seconds(120), *this, [&] { return ProgressPosition() > 0; }));
    if (close) {
      ::SendMessageW(Preview().window(), WM_CLOSE, 0, 0);
    } else {
      ::SendMessageW(Preview().cancel(), BM_CLICK, 0, 0);
      ASSERT_TRUE(Within(std::chrono::seconds(60), *this, [&] { return !Preview().saving(); }));
    }
    EXPECT_FALSE(Preview().saving());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Names(folder_.path()), before) << close;
  }
}
#endif

}  // namespace
}  // namespace merovane::win32::testing
