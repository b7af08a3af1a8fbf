#include "merovane/form/preview_behaviour.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "merovane/render/renderer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"
#include "merovane/text/text.h"

namespace merovane::form {
namespace {

using namespace std::chrono_literals;

class TestClock final : public PreviewClock {
 public:
  double NowMs() override { return now; }
  double now = 1000;
};

class FakeView final : public PreviewView {
 public:
  void ShowFrame(const Frame& frame) override {
    if (!frameError.empty()) throw std::runtime_error(frameError);
    frames.push_back(frame);
  }
  void ShowPosition(std::int64_t ms, std::string_view time, std::string_view slide) override {
    positionMs = ms;
    timeText = time;
    slideText = slide;
  }
  void ShowPlaying(bool playing) override { this->playing = playing; }
  void ShowError(const std::string& text) override {
    errors.push_back(text);
    if (duringError) duringError();
  }
  void CloseWindow() override { closed = true; }
  void WakeFromAnyThread() override { ++wakes; }

  std::vector<Frame> frames;
  std::int64_t positionMs = -1;
  std::string timeText, slideText;
  bool playing = false;
  std::vector<std::string> errors;
  bool closed = false;
  std::atomic<int> wakes{0};
  std::string frameError;             // ShowFrame throws this, when set
  std::function<void()> duringError;  // what the window does while the error box is up
};

// Each frame one colour: red the frame's index, green its width; black where it fails.
FrameDrawerFactory ColouredFrames(std::set<std::int64_t> failing = {}, std::string text = {}) {
  class Drawer final : public FrameDrawer {
   public:
    Drawer(int width, int height, std::set<std::int64_t> failing, std::string text)
        : width_(width), height_(height), failing_(std::move(failing)), text_(std::move(text)) {}
    void Draw(std::int64_t index, Frame& frame) override {
      if (failing_.count(index)) throw std::runtime_error(text_);
      frame.layout = PixelLayout::Rgb24;
      frame.width = width_;
      frame.height = height_;
      frame.planes[0] = {{}, width_, height_, width_ * 3};
      frame.planes[0].bytes.resize(static_cast<std::size_t>(width_) * height_ * 3);
      for (std::size_t i = 0; i < frame.planes[0].bytes.size(); i += 3) {
        frame.planes[0].bytes[i] = static_cast<std::uint8_t>(index);
        frame.planes[0].bytes[i + 1] = static_cast<std::uint8_t>(width_);
        frame.planes[0].bytes[i + 2] = 1;
      }
    }

   private:
    int width_, height_;
    std::set<std::int64_t> failing_;
    std::string text_;
  };
  return [failing = std::move(failing), text = std::move(text)](int width, int height) {
    return std::make_unique<Drawer>(width, height, failing, text);
  };
}

ShowCell Cell(std::string image, int timeMs, int transitionMs) {
  MotionPreset motion;
  motion.zoom = motion.zoomEnd = 10000;
  return {std::move(image), motion, timeMs, transitionMs};
}

// Slides beginning at 0, 3 s and 6 s; 10 s in all, 300 frames.
Show ThreeSlides(std::string folder = ".") {
  return {std::move(folder),
          {Cell("a.jpg", 2000, 1000), Cell("b.jpg", 2000, 1000), Cell("c.jpg", 2000, 1000)}};
}

// Ticks as the window's timer would until `done`, for at most ten seconds.
bool TickUntil(PreviewBehaviour& preview, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    preview.Tick();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool Shows(PreviewBehaviour& preview, std::int64_t frame) {
  return TickUntil(preview, [&] { return preview.shownFrame() == frame; });
}

TEST(TimesOfShowTest, SlideStartsAndLengthAsTheRendererReckons) {
  const PreviewTimes times = TimesOfShow(ThreeSlides(), 30);
  ASSERT_EQ(times.slides.size(), 3U);
  EXPECT_EQ(times.slides[1].startMs, 3000);
  EXPECT_EQ(times.slides[2].startMs, 6000);
  EXPECT_EQ(times.slides[2].photo, "c.jpg");
  EXPECT_EQ(times.lengthMs, 10000);  // the last slide fades out over its own transition
  EXPECT_EQ(times.frameCount, 300);
}

TEST(PreviewBehaviourTest, OpensPlayingFromTheFirstFrameAndPauseHolds) {
  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames());
  preview.Open(640, 480);
  EXPECT_TRUE(view.playing);
  // However long the first frame takes, the show is seen from its start.
  clock.now += 700;
  ASSERT_TRUE(Shows(preview, 0));
  ASSERT_EQ(view.frames.size(), 1U);
  EXPECT_EQ(view.frames[0].width, 640);
  EXPECT_EQ(view.frames[0].height, 480);
  EXPECT_EQ(view.frames[0].planes[0].bytes[0], 0);
  EXPECT_EQ(view.timeText, "0:00 / 0:10");
  EXPECT_EQ(view.slideText, "1 / 3  a.jpg");

  clock.now += 3500;  // play runs with the clock
  ASSERT_TRUE(Shows(preview, 105));
  EXPECT_EQ(view.slideText, "2 / 3  b.jpg");
  EXPECT_EQ(view.positionMs, 3500);

  preview.TogglePlay();
  EXPECT_FALSE(view.playing);
  clock.now += 2000;
  for (int i = 0; i < 20; ++i) {
    preview.Tick();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(preview.shownFrame(), 105);
  EXPECT_EQ(view.positionMs, 3500);
}

TEST(PreviewBehaviourTest, PausedBeforeTheFirstFrameStaysAtTheStart) {
  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames());
  preview.Open(64, 48);
  preview.Key(PreviewKey::kSpace);
  EXPECT_FALSE(view.playing);
  ASSERT_TRUE(Shows(preview, 0));
  clock.now += 1000;
  preview.Tick();
  EXPECT_EQ(view.positionMs, 0);
  EXPECT_FALSE(view.playing);
}

TEST(PreviewBehaviourTest, PlaysToTheEndAndStops) {
  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames());
  preview.Open(64, 48);
  ASSERT_TRUE(Shows(preview, 0));
  clock.now += 60000;
  ASSERT_TRUE(Shows(preview, 299));
  EXPECT_FALSE(view.playing);
  EXPECT_EQ(view.timeText, "0:10 / 0:10");
}

TEST(PreviewBehaviourTest, TheSliderAndTheKeysShowTheSoughtFrame) {
  const struct {
    std::function<void(PreviewBehaviour&)> act;
    std::int64_t frame;
    const char* slide;
  } cases[] = {
      {[](PreviewBehaviour& p) { p.SeekMs(4000); }, 120, "2 / 3  b.jpg"},
      {[](PreviewBehaviour& p) { p.Key(PreviewKey::kRight); }, 90, "2 / 3  b.jpg"},
      {[](PreviewBehaviour& p) {
         p.SeekMs(7000);
         p.Key(PreviewKey::kLeft);
       },
       90, "2 / 3  b.jpg"},
      {[](PreviewBehaviour& p) { p.Key(PreviewKey::kEnd); }, 299, "3 / 3  c.jpg"},
      {[](PreviewBehaviour& p) {
         p.Key(PreviewKey::kEnd);
         p.Key(PreviewKey::kHome);
       },
       0, "1 / 3  a.jpg"},
  };
  for (const auto& c : cases) {
    TestClock clock;
    FakeView view;
    PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames());
    preview.Open(64, 48);
    ASSERT_TRUE(Shows(preview, 0));
    preview.TogglePlay();  // paused, so that the sought frame stays
    c.act(preview);
    EXPECT_TRUE(Shows(preview, c.frame)) << c.slide;
    EXPECT_EQ(view.frames.back().planes[0].bytes[0], static_cast<std::uint8_t>(c.frame));
    EXPECT_EQ(view.slideText, c.slide);
  }
}

TEST(PreviewBehaviourTest, EscapeClosesTheWindow) {
  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames());
  preview.Open(64, 48);
  preview.Key(PreviewKey::kEscape);
  EXPECT_TRUE(view.closed);
}

TEST(PreviewBehaviourTest, ResizingRedrawsAtTheNewSize) {
  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames());
  preview.Open(640, 480);
  ASSERT_TRUE(Shows(preview, 0));
  preview.TogglePlay();

  preview.ResizePicture(1000, 600);
  EXPECT_EQ(preview.frameBox(), (FrameBox{100, 0, 800, 600}));
  ASSERT_TRUE(TickUntil(preview, [&] { return view.frames.back().width == 800; }));
  EXPECT_EQ(view.frames.back().height, 600);
  EXPECT_EQ(preview.shownFrame(), 0);  // the same moment, drawn again
}

// Drawing begun while the window is hidden: nothing shows and the clock waits; the opening
// shows what was drawn at once, or draws again when the picture came out another size.
TEST(PreviewBehaviourTest, PreparedHiddenItServesTheOpening) {
  const struct {
    int openWidth, openHeight;
    int frameWidth;
    int drawersMade;
  } cases[] = {{640, 480, 640, 1}, {1000, 600, 800, 2}};
  for (const auto& c : cases) {
    TestClock clock;
    FakeView view;
    int drawersMade = 0;
    FrameDrawerFactory frames = ColouredFrames();
    PreviewBehaviour preview(view, ThreeSlides(), clock, [&](int width, int height) {
      ++drawersMade;
      return frames(width, height);
    });
    preview.Prepare(640, 480);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (view.wakes == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_GT(view.wakes, 0) << "frame 0 drawn while hidden";
    clock.now += 5000;
    preview.Tick();
    EXPECT_TRUE(view.frames.empty());
    EXPECT_FALSE(view.playing);

    preview.Open(c.openWidth, c.openHeight);
    if (c.drawersMade == 1) {
      preview.Tick();  // no wait: it was drawn before
      EXPECT_EQ(preview.shownFrame(), 0);
    }
    ASSERT_TRUE(Shows(preview, 0));
    EXPECT_EQ(view.frames.back().width, c.frameWidth);
    clock.now += 1000;  // the clock runs from the opening, not from the preparing
    ASSERT_TRUE(Shows(preview, 30));
    EXPECT_EQ(drawersMade, c.drawersMade);
  }
}

TEST(PreviewBehaviourTest, AFailedPhotoIsToldOnceAndTheRestPlays) {
  TestClock clock;
  FakeView view;
  // Slide 2 alone, from the end of slide 1's motion to the start of slide 3's transition.
  std::set<std::int64_t> failing;
  for (std::int64_t k = 120; k < 180; ++k) failing.insert(k);
  const std::string text = "Cannot open file b.jpg (slide 2)";
  PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames(failing, text));
  preview.Open(64, 48);
  ASSERT_TRUE(Shows(preview, 0));
  for (std::int64_t k = 1; k < 300; ++k) {
    clock.now += 1000.0 / 30;
    ASSERT_TRUE(TickUntil(preview, [&] { return preview.shownFrame() >= k - 1; })) << k;
  }
  EXPECT_EQ(view.errors, std::vector<std::string>{text});  // ends in ")": no full stop
  ASSERT_TRUE(Shows(preview, 299));
  EXPECT_EQ(view.frames.back().planes[0].bytes[2], 1);  // drawn, not black
}

TEST(PreviewBehaviourTest, AnErrorThatEndsACallGoesToTheErrorBox) {
  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames());
  preview.Open(64, 48);
  view.frameError = "Not enough memory";
  ASSERT_TRUE(TickUntil(preview, [&] { return !view.errors.empty(); }));
  EXPECT_EQ(view.errors, std::vector<std::string>{"Not enough memory."});
  view.frameError.clear();
  clock.now += 100;
  ASSERT_TRUE(TickUntil(preview, [&] { return !view.frames.empty(); })) << "still usable";
}

TEST(PreviewBehaviourTest, StoppedFromWithinItsOwnCallItStopsOnceThatCallHasReturned) {
  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, ThreeSlides(), clock, ColouredFrames({0}, "Cannot read a.jpg"));
  // The window closed from the error box's own loop, which goes on running the window's timer.
  bool nestedTickRan = false;
  view.duringError = [&] {
    preview.Stop();
    EXPECT_TRUE(preview.stopped());
    const std::size_t shown = view.frames.size();
    preview.Tick();
    nestedTickRan = true;
    EXPECT_EQ(view.frames.size(), shown);
  };
  preview.Open(64, 48);
  ASSERT_TRUE(TickUntil(preview, [&] { return !view.errors.empty(); }));
  EXPECT_TRUE(nestedTickRan);
  const std::size_t shown = view.frames.size();
  const std::string position = view.timeText;
  clock.now += 2000;
  for (int i = 0; i < 20; ++i) preview.Tick();
  preview.SeekMs(5000);
  preview.Key(PreviewKey::kEscape);
  EXPECT_EQ(view.frames.size(), shown);
  EXPECT_EQ(view.timeText, position);
  EXPECT_FALSE(view.closed);
}

// The renderer's own frames, from photos on disk.
class RenderedPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Red above green above blue everywhere, each in a band of its own with fine ramps that
    // change from one drawn pixel to the next: channels swapped or rows moved show anywhere.
    testing::Pixels pixels{320, 240, 3, {}};
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        pixels.samples.push_back(static_cast<std::uint8_t>(180 + (2 * x + 3 * y) % 60));
        pixels.samples.push_back(static_cast<std::uint8_t>(90 + (3 * x + 2 * y) % 60));
        pixels.samples.push_back(static_cast<std::uint8_t>(10 + (x + 4 * y) % 60));
      }
    }
    testing::WriteFile((dir_.path() / "a.jpg").string(), testing::EncodeJpeg(pixels));
    testing::WriteFile((dir_.path() / "c.jpg").string(), testing::EncodeJpeg(pixels));
    // b.jpg is missing.
  }
  testing::TempDir dir_;
};

TEST_F(RenderedPreviewTest, TheFramesShownAreTheRenderersPixelForPixel) {
  const Show show = ThreeSlides(dir_.path().string());
  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, show, clock);
  preview.Open(640, 480);
  FrameRenderer renderer(show, {640, 480, 30}, PixelLayout::Rgb24);
  // The first frame is black (slide 1 fades in from it); frame 45 shows slide 1 alone.
  for (const std::int64_t index : {0, 45}) {
    clock.now = 1000 + index * 1000.0 / 30;
    ASSERT_TRUE(Shows(preview, index));
    Frame expected;
    renderer.Render(index, expected);
    const Frame& shown = view.frames.back();
    ASSERT_EQ(shown.layout, PixelLayout::Rgb24) << index;
    ASSERT_EQ(shown.width, expected.width) << index;
    ASSERT_EQ(shown.height, expected.height) << index;
    EXPECT_EQ(shown.planes[0].stride, expected.planes[0].stride) << index;
    EXPECT_TRUE(shown.planes[0].bytes == expected.planes[0].bytes) << index;
  }
  // Every pixel of frame 45 has red above green above blue, so any order of the channels
  // but the right one fails the comparison above.
  const Frame& photo = view.frames.back();
  bool ordered = true;
  for (int y = 0; y < photo.height; ++y) {
    const std::uint8_t* row = photo.planes[0].bytes.data() + y * photo.planes[0].stride;
    for (int x = 0; x < photo.width; ++x)
      ordered = ordered && row[3 * x] > row[3 * x + 1] && row[3 * x + 1] > row[3 * x + 2];
  }
  EXPECT_TRUE(ordered);
}

TEST_F(RenderedPreviewTest, AMissingPhotoGivesTheRenderersErrorOnceAndTheRestPlays) {
  const Show show = ThreeSlides(dir_.path().string());
  std::string rendererText;
  try {
    FrameRenderer renderer(show, {64, 48, 30}, PixelLayout::Rgb24);
    Frame frame;
    renderer.Render(150, frame);  // slide 2 alone
  } catch (const RenderError& e) {
    rendererText = e.what();
  }
  ASSERT_FALSE(rendererText.empty());

  TestClock clock;
  FakeView view;
  PreviewBehaviour preview(view, show, clock);
  preview.Open(64, 48);
  ASSERT_TRUE(Shows(preview, 0));
  preview.TogglePlay();
  preview.SeekMs(5000);
  ASSERT_TRUE(Shows(preview, 150));
  preview.SeekMs(8000);  // slide 3 alone
  ASSERT_TRUE(Shows(preview, 240));
  EXPECT_EQ(view.errors, std::vector<std::string>{WithFullStop(rendererText)});
  const auto& bytes = view.frames.back().planes[0].bytes;
  EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
}

#ifdef __linux__
int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// The count once it is down to `count`, or where it stands after two seconds: a thread that
// has been joined can stay listed for a moment while the system finishes it off.
int ThreadCountOnceDownTo(int count) {
  const auto until = std::chrono::steady_clock::now() + 2s;
  int now = ThreadCount();
  while (now > count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
    now = ThreadCount();
  }
  return now;
}

TEST_F(RenderedPreviewTest, ClosingDuringPlayLeavesNoThreadRunning) {
  const int before = ThreadCount();
  {
    TestClock clock;
    FakeView view;
    PreviewBehaviour preview(view, ThreeSlides(dir_.path().string()), clock);
    preview.Open(320, 240);
    ASSERT_TRUE(Shows(preview, 0));
    clock.now += 2000;
    preview.Tick();
    EXPECT_GT(ThreadCount(), before);  // it draws on threads of its own
  }
  EXPECT_EQ(ThreadCountOnceDownTo(before), before);
}
#endif

}  // namespace
}  // namespace merovane::form
