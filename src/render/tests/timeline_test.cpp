/*
 * Tests Timeline. It checks a show's length and frame count, and which slides show at a moment
 * with what opacity and motion progress. It also checks each slide's start, end and the
 * current-slide lookup. Cells come from Cell, which sets only the time and transition; every image
 * is the same name.
 */
#include "merovane/render/timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "merovane/render/renderer.h"

namespace merovane {
namespace {

ShowCell Cell(std::int32_t timeMs, std::int32_t transitionMs) {
  ShowCell cell;
  cell.image = "a.jpg";
  cell.timeMs = timeMs;
  cell.transitionMs = transitionMs;
  return cell;
}

TEST(TimelineTest, AShowWithoutACellCannotBeDrawn) {
  EXPECT_THROW(Timeline(std::vector<ShowCell>{}), RenderError);
}

struct LengthCase {
  std::vector<ShowCell> cells;
  std::int64_t lengthMs;
  int fps;
  std::int64_t frames;
};

class TimelineLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TimelineLengthTest, LastsAllSlidesPlusTheLastFadeOut) {
  const LengthCase& c = GetParam();
  const Timeline timeline(c.cells);
  EXPECT_EQ(timeline.LengthMs(), c.lengthMs);
  EXPECT_EQ(timeline.FrameCount(c.fps), c.frames);
}

// Length is each slide's transition plus its time, plus the last transition again as the fade to
// black: 1000 + 3000 + 500 + 2000 + 500 = 7000. Frames are length × fps / 1000 rounded up; for
// example, 42000 ms at 120 fps gives 5040.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineLengthTest,
    ::testing::Values(
        LengthCase{{Cell(3000, 1000)}, 5000, 30, 150},
        LengthCase{{Cell(3000, 1000), Cell(2000, 500)}, 7000, 30, 210},
        // 1001 ms at 30 fps: 30.03 frames, so 31.
        LengthCase{{Cell(1, 500)}, 1001, 30, 31}, LengthCase{{Cell(1000, 0)}, 1000, 24, 24},
        // Times and transitions below 0 count as 0.
        LengthCase{{Cell(-5000, 1000), Cell(2000, -300)}, 3000, 25, 75},
        LengthCase{{Cell(0, 0)}, 0, 30, 0},
        LengthCase{{Cell(10000, 3000), Cell(10000, 3000), Cell(10000, 3000)}, 42000, 120, 5040}));

struct MomentCase {
  double ms;
  std::vector<VisibleSlide> visible;
};

class TimelineMomentTest : public ::testing::TestWithParam<MomentCase> {};

// Slide 0: fades in over black in [0, 1000], alone to 4000; slide 1: fades in over it in
// [4000, 4500], alone to 6500; slide 2: [6500, 8500], alone to 9500, fades out to 11500.
// Motions: slide 0 over [0, 4500], slide 1 over [4000, 8500], slide 2 over [6500, 11500].
const std::vector<ShowCell> kThreeSlides = {Cell(3000, 1000), Cell(2000, 500), Cell(1000, 2000)};

TEST_P(TimelineMomentTest, ShowsTheSlidesOfTheMoment) {
  const Timeline timeline(kThreeSlides);
  const std::vector<VisibleSlide> visible = timeline.At(GetParam().ms);
  const std::vector<VisibleSlide>& expected = GetParam().visible;
  ASSERT_EQ(visible.size(), expected.size());
  for (std::size_t i = 0; i < visible.size(); ++i) {
    EXPECT_EQ(visible[i].slide, expected[i].slide) << i;
    EXPECT_NEAR(visible[i].opacity, expected[i].opacity, 1e-12) << i;
    EXPECT_NEAR(visible[i].progress, expected[i].progress, 1e-12) << i;
  }
}

// The earlier slide comes first and the incoming one after it. At 7000 ms slide 2 is 500 ms into
// its 2000 ms fade, so its opacity is 0.25, and 500 ms into its 5000 ms motion. At 10000 the fade
// out gives 1 − 500/2000 = 0.75. The end, 11500, is excluded, and −1 is treated as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineMomentTest,
    ::testing::Values(MomentCase{0, {{0, 0, 0}}}, MomentCase{250, {{0, 0.25, 250.0 / 4500}}},
                      MomentCase{1000, {{0, 1, 1000.0 / 4500}}},
                      MomentCase{3999, {{0, 1, 3999.0 / 4500}}},
                      MomentCase{4000, {{0, 1, 4000.0 / 4500}, {1, 0, 0}}},
                      MomentCase{4250, {{0, 1, 4250.0 / 4500}, {1, 0.5, 250.0 / 4500}}},
                      MomentCase{4500, {{1, 1, 500.0 / 4500}}},
                      MomentCase{7000, {{1, 1, 3000.0 / 4500}, {2, 0.25, 500.0 / 5000}}},
                      MomentCase{9500, {{2, 1, 3000.0 / 5000}}},
                      MomentCase{10000, {{2, 0.75, 3500.0 / 5000}}},
                      MomentCase{11499, {{2, 1.0 / 2000, 4999.0 / 5000}}}, MomentCase{11500, {}},
                      MomentCase{20000, {}}, MomentCase{-1, {{0, 0, 0}}}));

// Its only moment is its end, where nothing shows, however early it is asked for.
TEST(TimelineTest, AShowOfNoLengthShowsNothing) {
  const Timeline timeline({Cell(0, 0)});
  for (const double ms : {-1.0, 0.0, 1.0}) EXPECT_TRUE(timeline.At(ms).empty()) << ms;
}

TEST(TimelineTest, StartsEndsAndTheCurrentSlide) {
  const Timeline timeline(kThreeSlides);
  ASSERT_EQ(timeline.SlideCount(), 3u);
  const std::int64_t starts[] = {0, 4000, 6500};
  const std::int64_t ends[] = {4500, 8500, 11500};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(timeline.SlideStartMs(i), starts[i]);
    EXPECT_EQ(timeline.SlideEndMs(i), ends[i]);
  }
  // SlideAt changes slide at each start, where that slide's fade-in begins, and keeps the last
  // slide past the show's end.
  const std::pair<double, std::size_t> current[] = {{0, 0},    {3999.9, 0}, {4000, 1}, {6499, 1},
                                                    {6500, 2}, {11000, 2},  {99999, 2}};
  for (const auto& [ms, slide] : current) EXPECT_EQ(timeline.SlideAt(ms), slide) << ms;
}

TEST(TimelineTest, ASlideWithoutTransitionIsAtOnceWhole) {
  // Without a transition a slide is at opacity 1 from its first moment. With no fade-out the show
  // lasts only its two times, 2000 ms.
  const Timeline timeline({Cell(1000, 0), Cell(1000, 0)});
  EXPECT_EQ(timeline.At(0), (std::vector<VisibleSlide>{{0, 1, 0}}));
  EXPECT_EQ(timeline.At(1000), (std::vector<VisibleSlide>{{1, 1, 0}}));
  // No fade to black: the last frame's moment is the end.
  EXPECT_TRUE(timeline.At(2000).empty());
}

}  // namespace
}  // namespace merovane
