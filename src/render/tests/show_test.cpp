/*
 * Checks the renderer's geometry and its frame production. Pure functions are tested first:
 * ShowFrame, PhotoBox, PlacementAt and DecodeEighths. Next come shows of flat grey JPEGs written
 * by ShowFixture into a temporary folder. Those tests read the centre luma of rendered frames to
 * check fades. They read FrameRenderer's Stats to check that each photo is decoded once, that the
 * next one is decoded ahead on the renderer's thread, and how many are held. RenderFrames is
 * driven with a collecting sink to check frame order, progress calls, stopping, and errors from a
 * photo or from the sink.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "merovane/render/geometry.h"
#include "merovane/render/renderer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane {
namespace {

using testing::Pixels;

// A video format and the frame ShowFrame must give for it.
struct FrameCase {
  VideoFormat format;
  Box frame;
};

class ShowFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ShowFrameTest, IsTheLargestCentredFourByThree) {
  EXPECT_EQ(ShowFrame(GetParam().format), GetParam().frame);
}

// A video at least 4:3 gets bars at the sides, a narrower one bars above and below. For example,
// 1000×700 gives a frame 933.3 wide at x = 500 − 466.7.
INSTANTIATE_TEST_SUITE_P(Cases, ShowFrameTest,
                         ::testing::Values(FrameCase{{1440, 1080, 30}, {0, 0, 1440, 1080}},
                                           FrameCase{{1920, 1080, 30}, {240, 0, 1440, 1080}},
                                           FrameCase{{1000, 1000, 30}, {0, 125, 1000, 750}},
                                           FrameCase{{1000, 700, 30},
                                                     {500 - 700 * 2.0 / 3, 0, 700 * 4.0 / 3, 700}},
                                           FrameCase{{640, 480, 30}, {0, 0, 640, 480}}));

// A photo's size, its placement, and the box PhotoBox must give for it in a 1440×1080 frame;
// `what` labels failures.
struct PlacementCase {
  const char* what;
  int width, height;
  Placement placement;
  Box box;
};

class PhotoBoxTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PhotoBoxTest, FitsScalesAndMoves) {
  const PlacementCase& c = GetParam();
  const Box box = PhotoBox({0, 0, 1440, 1080}, c.width, c.height, c.placement);
  EXPECT_DOUBLE_EQ(box.x, c.box.x) << c.what;
  EXPECT_DOUBLE_EQ(box.y, c.box.y) << c.what;
  EXPECT_DOUBLE_EQ(box.width, c.box.width) << c.what;
  EXPECT_DOUBLE_EQ(box.height, c.box.height) << c.what;
}

// Placement is {zoom, offsetX, offsetY}, with offsets in frame widths and heights. In the
// fractional case, 6000×4000 fits to 1440×960, zoom 1.1 makes it 1584×1056, and centring it at
// (720, 540) gives x = −72 and y = 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhotoBoxTest,
    ::testing::Values(
        PlacementCase{"4:3 fills the frame", 4000, 3000, {1, 0, 0}, {0, 0, 1440, 1080}},
        PlacementCase{"3:2 fits the width", 6000, 4000, {1, 0, 0}, {0, 60, 1440, 960}},
        PlacementCase{"portrait fits the height", 4000, 6000, {1, 0, 0}, {360, 0, 720, 1080}},
        PlacementCase{"zoom about the centre", 4000, 3000, {2, 0, 0}, {-720, -540, 2880, 2160}},
        PlacementCase{"offsets in frame widths and heights",
                      4000,
                      3000,
                      {1, 0.25, -0.1},
                      {360, -108, 1440, 1080}},
        PlacementCase{"a fractional zoom", 6000, 4000, {1.1, 0, 0}, {-72, 12, 1584, 1056}}));

// Presets are in ten-thousandths and come out as plain factors. Zoom 11000 to 20000 at progress
// 0.25 gives 1.1 + 0.9·0.25 = 1.325.
TEST(MotionTest, RunsLinearlyFromStartToEnd) {
  MotionPreset m;
  m.zoom = 11000, m.zoomEnd = 20000;
  m.offsetX = -500, m.offsetEndX = 500;
  m.offsetY = 0, m.offsetEndY = -1000;
  const std::pair<double, Placement> cases[] = {{0, {1.1, -0.05, 0}},
                                                {0.5, {1.55, 0, -0.05}},
                                                {1, {2, 0.05, -0.1}},
                                                {0.25, {1.325, -0.025, -0.025}}};
  for (const auto& [progress, expected] : cases) {
    const Placement p = PlacementAt(m, progress);
    EXPECT_NEAR(p.zoom, expected.zoom, 1e-12) << progress;
    EXPECT_NEAR(p.offsetX, expected.offsetX, 1e-12) << progress;
    EXPECT_NEAR(p.offsetY, expected.offsetY, 1e-12) << progress;
  }
}

// A photo's size, the largest zoom it is shown at, and the decode scale expected, in eighths.
struct ScaleCase {
  int width, height;
  double largestZoom;
  int eighths;
};

class DecodeScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(DecodeScaleTest, DecodesTwiceWhatIsDrawnAtTheLargestZoom) {
  const ScaleCase& c = GetParam();
  EXPECT_EQ(DecodeEighths({0, 0, 1440, 1080}, c.width, c.height, c.largestZoom), c.eighths);
}

// The eighths are twice the fitted scale times the zoom, times 8, rounded up and capped at 8. For
// example, 6000×4000 fits at 0.24, so zoom 1 needs 0.48, or 3.84 eighths, which gives 4. 800×600
// would need 3.6 and stays at 8.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeScaleTest,
                         ::testing::Values(ScaleCase{6000, 4000, 1, 4},     // 0.48 needed
                                           ScaleCase{6000, 4000, 1.05, 5},  // 0.504
                                           ScaleCase{6000, 4000, 0.75, 3},  // 0.36
                                           ScaleCase{4000, 6000, 2, 6},     // 0.72
                                           ScaleCase{6000, 4000, 1.6, 7},   // 0.768
                                           ScaleCase{6000, 4000, 2, 8},
                                           ScaleCase{12000, 9000, 1, 2},
                                           ScaleCase{24000, 18000, 1.4, 2},  // 0.168
                                           ScaleCase{24000, 18000, 1, 1},    // 0.12
                                           ScaleCase{800, 600, 1, 8}));

// A show of flat grey photos, one grey per slide.
class ShowFixture {
 public:
  // Writes one 64×48 single-channel grey JPEG per slide: greys 30, 50, 70 and so on, repeating
  // after ten. Each slide has zoom 10000 at both ends, so nothing moves, and the show points at
  // the temporary folder.
  ShowFixture(int slides, int timeMs, int transitionMs) {
    for (int i = 0; i < slides; ++i) {
      const std::string name = "s" + std::to_string(i) + ".jpg";
      Pixels grey{
          64, 48, 1,
          std::vector<std::uint8_t>(64 * 48, static_cast<std::uint8_t>(30 + 20 * (i % 10)))};
      testing::WriteFile(dir_ / name, testing::EncodeJpeg(grey, 100));
      MotionPreset m;
      m.zoom = m.zoomEnd = 10000;
      show_.cells.push_back({name, m, timeMs, transitionMs});
    }
    show_.folder = dir_.path().string();
  }
  const Show& show() const { return show_; }
  // Lets a test overwrite a slide's file after the fixture has written it.
  std::string Path(const std::string& name) const { return dir_ / name; }

 private:
  testing::TempDir dir_;
  Show show_;
};

TEST(FadeTest, SlidesFadeInOverTheOneBeforeAndTheLastToBlack) {
  // Two slides of 1 s with 1 s transitions last 5 s, or 50 frames at 10 fps. Frame 25 is halfway
  // through slide 2's fade over slide 1, 0.5·30 + 0.5·50 = 40; frame 45 is halfway through the
  // fade to black, 25.
  const ShowFixture fixture(2, 1000, 1000);  // greys 30 and 50
  FrameRenderer renderer(fixture.show(), {64, 48, 10}, PixelLayout::Yuv420);
  ASSERT_EQ(renderer.FrameCount(), 50);
  // Limited-range luma of a grey; each check allows 1 for rounding.
  const auto lumaOf = [](double grey) { return 16 + grey * 219 / 255; };
  const std::pair<std::int64_t, double> moments[] = {
      {0, lumaOf(0)},   {5, lumaOf(15)},  {10, lumaOf(30)}, {25, lumaOf(40)},
      {30, lumaOf(50)}, {45, lumaOf(25)}, {49, lumaOf(5)}};
  Frame frame;
  for (const auto& [index, expected] : moments) {
    renderer.Render(index, frame);
    // Reads the luma at (32, 24), the centre of the 64×48 video.
    EXPECT_NEAR(frame.planes[0].bytes[24 * frame.planes[0].stride + 32], expected, 1) << index;
  }
}

TEST(PhotoStoreTest, EachPhotoIsDecodedOnceAndAtMostThreeAreHeld) {
  // Twelve slides of 0.3 s with 0.2 s transitions at 30 fps, rendered in order; each JPEG must be
  // decoded exactly once.
  const ShowFixture fixture(12, 300, 200);
  FrameRenderer renderer(fixture.show(), {64, 48, 30}, PixelLayout::Yuv420);
  Frame frame;
  for (std::int64_t k = 0; k < renderer.FrameCount(); ++k) renderer.Render(k, frame);
  const FrameRenderer::PhotoStats stats = renderer.Stats();
  EXPECT_EQ(stats.decodes, 12);
  // Two on screen during a transition, one ahead, when the one ahead is decoded in time.
  EXPECT_GE(stats.mostHeld, 2);
  EXPECT_LE(stats.mostHeld, 3);
}

// Whether `done` comes true within ten seconds: the photo ahead is decoded on a thread of the
// renderer's own.
bool Eventually(const std::function<bool()>& done) {
  // Polls every millisecond until the deadline. Returning false lets the caller's expectation fail
  // instead of hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::uint8_t LumaAtCentre(const Frame& frame) {
  return frame.planes[0].bytes[24 * frame.planes[0].stride + 32];
}

// Slides of 1 s after a transition of 0.5 s, at 10 frames a second: slide 2's transition is
// frames 15 to 19, and slide 3's begins at frame 30.
TEST(PhotoStoreTest, TheNextSlidesPhotoIsDecodedAheadAndIsTheOneDrawn) {
  const ShowFixture fixture(3, 1000, 500);  // greys 30, 50 and 70
  // Slide 3's photo cannot be decoded: a photo decoded ahead can only be slide 2's.
  testing::WriteFile(fixture.Path("s2.jpg"), std::string("not a photo"));
  FrameRenderer renderer(fixture.show(), {64, 48, 10}, PixelLayout::Yuv420);
  Frame frame;
  // Rendering the first frame is what lets the renderer begin decoding the next slide's photo.
  renderer.Render(0, frame);
  // Slide 2's photo is decoded while no frame of it has been asked for.
  EXPECT_TRUE(Eventually([&] { return renderer.Stats().decodes == 2; }))
      << renderer.Stats().decodes << " decoded";
  EXPECT_EQ(renderer.Stats().mostHeld, 2);  // one on screen and one ahead
  // Frame 29 is at 2.9 s, when slide 2 shows alone, so its centre must be grey 50.
  for (std::int64_t k = 1; k < 30; ++k) renderer.Render(k, frame);
  // Slide 2 is drawn from the photo decoded ahead, not decoded again.
  EXPECT_EQ(renderer.Stats().decodes, 2);
  EXPECT_NEAR(LumaAtCentre(frame), 16 + 50 * 219 / 255.0, 1);
  EXPECT_THROW(renderer.Render(30, frame), RenderError);  // slide 3's failure, once it is due
}

TEST(PhotoStoreTest, ATransitionHoldsItsTwoPhotosAndTheNextOne) {
  const ShowFixture fixture(3, 1000, 500);
  FrameRenderer renderer(fixture.show(), {64, 48, 10}, PixelLayout::Yuv420);
  Frame frame;
  // Frame 15 begins slide 2's transition, so slides 1 and 2 are both drawn while slide 3's photo
  // is decoded ahead.
  for (std::int64_t k = 0; k <= 15; ++k) renderer.Render(k, frame);  // slides 1 and 2
  EXPECT_TRUE(Eventually([&] { return renderer.Stats().decodes == 3; }))
      << renderer.Stats().decodes << " decoded";
  EXPECT_EQ(renderer.Stats().mostHeld, 3);
  for (std::int64_t k = 16; k < renderer.FrameCount(); ++k) renderer.Render(k, frame);
  EXPECT_EQ(renderer.Stats().decodes, 3);
  EXPECT_EQ(renderer.Stats().mostHeld, 3);
}

// Records the centre luma of each frame and counts Finish calls. Write throws once failAt frames
// have been kept; the default −1 never equals a size.
class CollectingSink : public FrameSink {
 public:
  explicit CollectingSink(int failAt = -1) : failAt_(failAt) {}
  void Write(const Frame& frame) override {
    if (static_cast<int>(lumaAtCentre.size()) == failAt_) throw std::runtime_error("disk full");
    lumaAtCentre.push_back(frame.planes[0].bytes[24 * frame.planes[0].stride + 32]);
  }
  void Finish() override { ++finished; }
  std::vector<int> lumaAtCentre;
  int finished = 0;

 private:
  int failAt_;
};

TEST(RenderFramesTest, WritesEveryFrameInOrderThenFinishes) {
  const ShowFixture fixture(3, 500, 300);
  // A renderer used alone gives the expected centre lumas. A second renderer feeds RenderFrames,
  // so the two runs are independent.
  FrameRenderer alone(fixture.show(), {64, 48, 20}, PixelLayout::Yuv420);
  std::vector<int> expected;
  Frame frame;
  for (std::int64_t k = 0; k < alone.FrameCount(); ++k) {
    alone.Render(k, frame);
    expected.push_back(frame.planes[0].bytes[24 * frame.planes[0].stride + 32]);
  }
  FrameRenderer renderer(fixture.show(), {64, 48, 20}, PixelLayout::Yuv420);
  CollectingSink sink;
  std::vector<std::int64_t> told;
  // The callback must run once per frame with the full total, and its last call must report every
  // frame done. Returning true lets the run go on.
  EXPECT_TRUE(RenderFrames(renderer, sink, [&](std::int64_t done, std::int64_t total) {
    EXPECT_EQ(total, alone.FrameCount());
    told.push_back(done);
    return true;
  }));
  EXPECT_EQ(sink.lumaAtCentre, expected);
  EXPECT_EQ(sink.finished, 1);
  ASSERT_EQ(told.size(), expected.size());
  EXPECT_EQ(told.back(), alone.FrameCount());
}

TEST(RenderFramesTest, StopsWhenAskedWithoutFinishing) {
  const ShowFixture fixture(3, 500, 300);
  FrameRenderer renderer(fixture.show(), {64, 48, 20}, PixelLayout::Yuv420);
  CollectingSink sink;
  EXPECT_FALSE(
      RenderFrames(renderer, sink, [](std::int64_t done, std::int64_t) { return done < 5; }));
  EXPECT_EQ(sink.lumaAtCentre.size(), 5u);
  EXPECT_EQ(sink.finished, 0);
}

TEST(RenderFramesTest, ABadPhotoStopsAfterTheFramesBeforeIt) {
  // Three slides of 0.5 s with no transitions at 20 fps: the bad photo's slide begins after 2 ×
  // 0.5 s × 20 = 20 frames.
  const ShowFixture fixture(3, 500, 0);
  testing::WriteFile(fixture.Path("s2.jpg"), std::string("not a photo"));
  FrameRenderer renderer(fixture.show(), {64, 48, 20}, PixelLayout::Yuv420);
  CollectingSink sink;
  EXPECT_THROW(RenderFrames(renderer, sink), RenderError);
  EXPECT_EQ(sink.lumaAtCentre.size(), 20u);  // slide 3 starts at 1 s
  EXPECT_EQ(sink.finished, 0);
}

TEST(RenderFramesTest, TheSinksFailureReachesTheCaller) {
  const ShowFixture fixture(2, 500, 300);
  FrameRenderer renderer(fixture.show(), {64, 48, 20}, PixelLayout::Yuv420);
  // The sink throws on its eighth Write, after keeping seven frames. The exception must reach the
  // caller unchanged, with no Finish.
  CollectingSink sink(7);
  EXPECT_THROW(RenderFrames(renderer, sink), std::runtime_error);
  EXPECT_EQ(sink.lumaAtCentre.size(), 7u);
  EXPECT_EQ(sink.finished, 0);
}

}  // namespace
}  // namespace merovane
