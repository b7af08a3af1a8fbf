#include "merovane/show/motion_presets.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <stdexcept>
#include <string>

namespace merovane {
namespace {

struct WorkedCase {
  std::int32_t width, height, zoom1, zoom2;
  std::int32_t a, b, p;     // zoom, zoomEnd and the pan amplitude
  std::int32_t endX, endY;  // where preset 0 ends
};

class WorkedValuesTest : public testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedValuesTest, MatchesTheExtendedPrecisionResults) {
  const WorkedCase& c = GetParam();
  const PresetComputation result = ComputeMotionPresets(c.width, c.height, c.zoom1, c.zoom2, 1.0);
  const MotionPreset& first = result.presets[0];
  EXPECT_EQ(first.zoom, c.a);
  EXPECT_EQ(first.zoomEnd, c.b);
  EXPECT_EQ(first.offsetEndX, c.endX);
  EXPECT_EQ(first.offsetEndY, c.endY);
  // The amplitude shows unscaled wherever a factor is 1.
  const std::int32_t p = c.width * 3 >= c.height * 4 ? first.offsetEndX : first.offsetEndY;
  EXPECT_EQ(p, c.p);
  EXPECT_EQ(result.endZoomPercent, c.zoom2);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, WorkedValuesTest,
    testing::Values(WorkedCase{640, 480, 110, 200, 11000, 20000, 4100, 4100, 4100},
                    WorkedCase{1920, 1080, 110, 200, 11000, 20000, 4100, 4100, 2050},
                    WorkedCase{3000, 2000, 110, 200, 11000, 20000, 4100, 4100, 3188},
                    WorkedCase{2400, 800, 110, 200, 11000, 20000, 4100, 4100, 0},
                    WorkedCase{800, 800, 110, 200, 11000, 20000, 4100, 2050, 4100},
                    WorkedCase{1200, 1600, 110, 200, 11000, 20000, 4100, 512, 4100},
                    WorkedCase{2000, 3000, 110, 200, 11000, 20000, 4100, 0, 4100},
                    // halves: 40.5 rounds to even 40, 41.5 to 42
                    WorkedCase{640, 480, 100, 181, 10000, 18100, 4000, 4000, 4000},
                    WorkedCase{640, 480, 100, 183, 10000, 18300, 4200, 4200, 4200},
                    // end zoom below start zoom
                    WorkedCase{640, 480, 150, 100, 15000, 10000, -1700, -1700, -1700},
                    WorkedCase{1920, 1080, 150, 100, 15000, 10000, -1700, -1700, -850},
                    WorkedCase{1024, 768, 100, 200, 10000, 20000, 5000, 5000, 5000},
                    // the double nearest 0.6 lies below it, the one nearest 0.8 above: plain
                    // doubles round these halves the other way
                    WorkedCase{640, 480, 60, 75, 6000, 7500, 1300, 1300, 1300},
                    WorkedCase{640, 480, 80, 140, 8000, 14000, 3700, 3700, 3700},
                    // the factor 2/3 lies just below its double, so the product truncates to 9999
                    WorkedCase{1440, 900, 50, 200, 5000, 20000, 15000, 15000, 9999},
                    WorkedCase{1200, 1600, 50, 60, 5000, 6000, 1000, 125, 1000},
                    // exactly 8:3 and 2:3 leave the short axis still
                    WorkedCase{2400, 900, 110, 200, 11000, 20000, 4100, 4100, 0},
                    WorkedCase{2000, 3000, 100, 200, 10000, 20000, 5000, 0, 5000}));

TEST(MotionPresetsTest, TheTenRowsFollowTheirPattern) {
  const PresetComputation result = ComputeMotionPresets(1440, 900, 50, 200, 1.0);
  const auto& p = result.presets;
  const MotionPreset expected[kPresetCount] = {
      {1, 5000, 20000, 2, 2, 0, 0, 15000, 9999},   {1, 5000, 20000, 2, 2, 0, 0, 15000, -9999},
      {1, 5000, 20000, 2, 2, 0, 0, -15000, 9999},  {1, 5000, 20000, 2, 2, 0, 0, -15000, -9999},
      {1, 5000, 20000, 2, 2, 0, 0, 0, 0},          {1, 20000, 5000, 3, 3, 15000, 9999, 0, 0},
      {1, 20000, 5000, 3, 3, 15000, -9999, 0, 0},  {1, 20000, 5000, 3, 3, -15000, 9999, 0, 0},
      {1, 20000, 5000, 3, 3, -15000, -9999, 0, 0}, {1, 20000, 5000, 3, 3, 0, 0, 0, 0},
  };
  for (int i = 0; i < kPresetCount; ++i) EXPECT_EQ(p[i], expected[i]) << "preset " << i;
  EXPECT_DOUBLE_EQ(result.startZoomFactor, 0.5);
}

TEST(MotionPresetsTest, EqualZoomsNeverPan) {
  for (const double fraction : {1.0, 0.0, 0.37}) {
    const PresetComputation result = ComputeMotionPresets(4000, 3000, 125, 125, fraction);
    EXPECT_EQ(result.endZoomPercent, 125);
    for (const MotionPreset& preset : result.presets) {
      EXPECT_EQ(preset.offsetX, 0);
      EXPECT_EQ(preset.offsetY, 0);
      EXPECT_EQ(preset.offsetEndX, 0);
      EXPECT_EQ(preset.offsetEndY, 0);
    }
  }
}

TEST(MotionPresetsTest, RandomFractionPicksTheEndZoomBetweenTheTwo) {
  // 110 + 90 x 0.5 = 155; 110 + 90 x 0.25 = 132.5 rounds to even 132.
  EXPECT_EQ(ComputeMotionPresets(640, 480, 110, 200, 0.5).endZoomPercent, 155);
  EXPECT_EQ(ComputeMotionPresets(640, 480, 110, 200, 0.25).endZoomPercent, 132);
  EXPECT_EQ(ComputeMotionPresets(640, 480, 110, 200, 0.0).endZoomPercent, 110);
  EXPECT_EQ(ComputeMotionPresets(640, 480, 110, 200, 0.25).presets[0].zoomEnd, 13200);
}

struct FaultCase {
  std::int32_t width, height, zoom1, zoom2;
  double fraction;
  const char* message;
};

class FloatFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FloatFaultTest, RaisesTheFaultsText) {
  const FaultCase& c = GetParam();
  try {
    ComputeMotionPresets(c.width, c.height, c.zoom1, c.zoom2, c.fraction);
    FAIL() << "no error";
  } catch (const FloatError& error) {
    EXPECT_STREQ(error.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FloatFaultTest,
    testing::Values(FaultCase{640, 480, 0, 200, 1.0, "Floating point division by zero"},
                    FaultCase{640, 480, 0, 0, 1.0, "Invalid floating point operation"},
                    // random zoom at fraction 0 ends at Zoom1, so 0 / 0 as well
                    FaultCase{640, 480, 0, 200, 0.0, "Invalid floating point operation"},
                    FaultCase{0, 0, 110, 200, 1.0, "Invalid floating point operation"},
                    // the picture is looked at before the zooms
                    FaultCase{0, 0, 0, 200, 1.0, "Invalid floating point operation"}));

TEST(MotionPresetsTest, ThirtyTwoBitResultsWrapAround) {
  // A zoom of 2147483647 % makes B = end x 100 wrap; span and the rest follow suit.
  const PresetComputation huge = ComputeMotionPresets(640, 480, 100, INT_MAX, 1.0);
  EXPECT_EQ(huge.endZoomPercent, INT_MAX);
  EXPECT_EQ(huge.presets[0].zoomEnd, -100);  // 214748364700 keeps its low 32 bits
  // (2147483647 - 100) / 2 = 1073741773.5 rounds to even 1073741774; times 100 wraps.
  EXPECT_EQ(huge.presets[0].offsetEndX, -5000);
  // The span INT_MAX - (-1) wraps to INT_MIN, and -1 + INT_MIN wraps back to INT_MAX.
  const PresetComputation wrapped = ComputeMotionPresets(640, 480, -1, INT_MAX, 1.0);
  EXPECT_EQ(wrapped.endZoomPercent, INT_MAX);
}

TEST(MotionPresetsTest, NegativeZoomsGiveTheirArithmetic) {
  // Zoom1 -100: factor -1, end 200 / -1 = -200, excess -300, half -150.
  const PresetComputation result = ComputeMotionPresets(640, 480, -100, 200, 1.0);
  EXPECT_EQ(result.presets[0].zoom, -10000);
  EXPECT_EQ(result.presets[0].zoomEnd, 20000);
  EXPECT_EQ(result.presets[0].offsetEndX, -15000);
  EXPECT_EQ(result.presets[3].offsetEndX, 15000);
}

class ScriptedRandom final : public RandomSource {
 public:
  void Seed(std::uint32_t) override {}
  std::int32_t Below(std::int32_t) override { throw std::logic_error("no index here"); }
  double Fraction() override {
    ++fractions;
    return 0.5;
  }
  int fractions = 0;
};

TEST(BuildPresetsTest, ReadsTheTextsAndDrawsOnlyWithRandomZoom) {
  ScriptedRandom random;
  const PresetComputation fixed = BuildPresets(640, 480, "110", "200", false, random);
  EXPECT_EQ(random.fractions, 0);
  EXPECT_EQ(fixed.endZoomPercent, 200);

  const PresetComputation drawn = BuildPresets(640, 480, " 110", "200abc", true, random);
  EXPECT_EQ(random.fractions, 1);
  EXPECT_EQ(drawn.endZoomPercent, 155);

  // Texts that are no number read as 0, which divides by zero.
  EXPECT_THROW(BuildPresets(640, 480, "", "200", false, random), FloatError);
}

// Over a grid of common picture sizes and zooms, the rows must mirror each other exactly:
// truncation is symmetric about zero and the backward rows swap start and end.
TEST(MotionPresetsTest, RowsMirrorEachOtherOverAGrid) {
  const std::int32_t sizes[][2] = {{640, 480},   {1024, 768},  {1920, 1080}, {4000, 3000},
                                   {3000, 4000}, {6000, 4000}, {4032, 3024}, {2592, 1944},
                                   {5472, 3648}, {1080, 1920}, {1, 1},       {65535, 1}};
  for (const auto& size : sizes) {
    for (std::int32_t zoom1 = 25; zoom1 <= 300; zoom1 += 25) {
      for (std::int32_t zoom2 = 50; zoom2 <= 400; zoom2 += 35) {
        const auto p = ComputeMotionPresets(size[0], size[1], zoom1, zoom2, 1.0).presets;
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " +
                     std::to_string(zoom1) + " " + std::to_string(zoom2));
        ASSERT_EQ(p[1].offsetEndY, -p[0].offsetEndY);
        ASSERT_EQ(p[2].offsetEndX, -p[0].offsetEndX);
        ASSERT_EQ(p[3].offsetEndX, -p[0].offsetEndX);
        ASSERT_EQ(p[3].offsetEndY, -p[0].offsetEndY);
        for (int i = 0; i < 5; ++i) {
          ASSERT_EQ(p[i + 5].offsetX, p[i].offsetEndX);
          ASSERT_EQ(p[i + 5].offsetY, p[i].offsetEndY);
          ASSERT_EQ(p[i + 5].zoom, p[i].zoomEnd);
          ASSERT_EQ(p[i + 5].zoomEnd, p[i].zoom);
        }
        ASSERT_EQ(p[0].zoom, zoom1 * 100);
        ASSERT_EQ(p[0].zoomEnd, zoom2 * 100);
        // The long axis of the picture always pans by the whole amplitude.
        const bool wide = size[0] * 3 >= size[1] * 4;
        const std::int32_t fullAxis = wide ? p[0].offsetEndX : p[0].offsetEndY;
        ASSERT_EQ(fullAxis % 100, 0);
      }
    }
  }
}

}  // namespace
}  // namespace merovane
