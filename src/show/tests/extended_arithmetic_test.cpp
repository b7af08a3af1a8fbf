// The software 80-bit arithmetic against the x87 unit, operation by operation and over
// whole preset computations, wherever long double is that format; and against the worked
// preset values everywhere, so a host without the hardware still checks its only path.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "merovane/show/extended_float.h"
#include "merovane/show/motion_presets.h"

namespace merovane {
namespace {

// Worked values that only 80-bit arithmetic gives; plain doubles miss several of them.
struct WorkedCase {
  std::int32_t width, height, zoom1, zoom2;
  double fraction;
  std::int32_t amplitude;   // preset 0's end offset on the long side's axis, P
  std::int32_t endX, endY;  // preset 0's end
};

class SoftwarePresetsTest : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(SoftwarePresetsTest, GivesTheWorkedValues) {
  const WorkedCase& c = GetParam();
  const PresetComputation result =
      ComputeMotionPresetsInSoftware(c.width, c.height, c.zoom1, c.zoom2, c.fraction);
  EXPECT_EQ(result.presets[0].zoom, c.zoom1 * 100);
  EXPECT_EQ(result.presets[5].offsetX, c.endX);
  EXPECT_EQ(result.presets[0].offsetEndX, c.endX);
  EXPECT_EQ(result.presets[0].offsetEndY, c.endY);
  EXPECT_EQ(result.presets[8].offsetX, -c.endX);
  EXPECT_EQ(result.presets[8].offsetY, -c.endY);
  EXPECT_EQ(std::max(std::abs(c.endX), std::abs(c.endY)), std::abs(c.amplitude));
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, SoftwarePresetsTest,
    ::testing::Values(WorkedCase{640, 480, 110, 200, 1.0, 4100, 4100, 4100},
                      WorkedCase{3000, 2000, 110, 200, 1.0, 4100, 4100, 3188},
                      WorkedCase{1200, 1600, 110, 200, 1.0, 4100, 512, 4100},
                      WorkedCase{640, 480, 100, 181, 1.0, 4000, 4000, 4000},    // 40.5 to even
                      WorkedCase{640, 480, 100, 183, 1.0, 4200, 4200, 4200},    // 41.5 to even
                      WorkedCase{640, 480, 60, 75, 1.0, 1300, 1300, 1300},      // 0.6 just below
                      WorkedCase{640, 480, 80, 140, 1.0, 3700, 3700, 3700},     // 0.8 just above
                      WorkedCase{1440, 900, 50, 200, 1.0, 15000, 15000, 9999},  // 2/3 just below
                      WorkedCase{1920, 1080, 150, 100, 1.0, -1700, -1700, -850},
                      WorkedCase{2400, 900, 110, 200, 1.0, 4100, 4100, 0}));

TEST(SoftwarePresetsErrorTest, RaisesTheFloatingPointFaults) {
  EXPECT_THROW(
      {
        try {
          ComputeMotionPresetsInSoftware(640, 480, 0, 200, 1.0);
        } catch (const FloatError& error) {
          EXPECT_STREQ(error.what(), "Floating point division by zero");
          throw;
        }
      },
      FloatError);
  EXPECT_THROW(
      {
        try {
          ComputeMotionPresetsInSoftware(640, 480, 0, 0, 1.0);
        } catch (const FloatError& error) {
          EXPECT_STREQ(error.what(), "Invalid floating point operation");
          throw;
        }
      },
      FloatError);
  EXPECT_THROW(
      {
        try {
          ComputeMotionPresetsInSoftware(0, 0, 110, 200, 1.0);
        } catch (const FloatError& error) {
          EXPECT_STREQ(error.what(), "Invalid floating point operation");
          throw;
        }
      },
      FloatError);
}

#if LDBL_MANT_DIG == 64

struct Outcome {
  std::optional<PresetComputation> result;
  std::string error;
};

Outcome Attempt(const std::function<PresetComputation()>& compute) {
  try {
    return {compute(), ""};
  } catch (const FloatError& error) {
    return {std::nullopt, error.what()};
  }
}

::testing::AssertionResult SameOutcome(const Outcome& hardware, const Outcome& software) {
  if (hardware.error != software.error ||
      hardware.result.has_value() != software.result.has_value())
    return ::testing::AssertionFailure()
           << "errors \"" << hardware.error << "\" and \"" << software.error << "\"";
  if (!hardware.result) return ::testing::AssertionSuccess();
  const PresetComputation& h = *hardware.result;
  const PresetComputation& s = *software.result;
  if (std::bit_cast<std::uint64_t>(h.startZoomFactor) !=
      std::bit_cast<std::uint64_t>(s.startZoomFactor))
    return ::testing::AssertionFailure()
           << "startZoomFactor " << h.startZoomFactor << " and " << s.startZoomFactor;
  if (h.endZoomPercent != s.endZoomPercent)
    return ::testing::AssertionFailure()
           << "endZoomPercent " << h.endZoomPercent << " and " << s.endZoomPercent;
  for (int i = 0; i < kPresetCount; ++i) {
    const MotionPreset& a = h.presets[i];
    const MotionPreset& b = s.presets[i];
    if (!(a == b))
      return ::testing::AssertionFailure()
             << "preset " << i << ": zooms " << a.zoom << "/" << b.zoom << ", " << a.zoomEnd << "/"
             << b.zoomEnd << ", offsets " << a.offsetX << "/" << b.offsetX << ", " << a.offsetY
             << "/" << b.offsetY << ", " << a.offsetEndX << "/" << b.offsetEndX << ", "
             << a.offsetEndY << "/" << b.offsetEndY;
  }
  return ::testing::AssertionSuccess();
}

ExtendedFloat FromLongDouble(long double value) {
  if (value == 0) return ExtendedFloat::FromParts(std::signbit(value), 0, 0);
  int exponent = 0;
  const long double fraction = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
  const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  return ExtendedFloat::FromParts(value < 0, exponent - 1, significand);
}

long double ToLongDouble(const ExtendedFloat& value) {
  const long double magnitude =
      std::ldexp(static_cast<long double>(value.significand()), value.exponent() - 63);
  return value.negative() ? -magnitude : magnitude;
}

::testing::AssertionResult SameValue(const ExtendedFloat& software, long double hardware) {
  const ExtendedFloat expected = FromLongDouble(hardware);
  if (software.significand() == expected.significand() &&
      software.exponent() == expected.exponent() &&
      (software.IsZero() || software.negative() == expected.negative()))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "software " << (software.negative() ? "-" : "+") << std::hex << software.significand()
         << std::dec << " * 2^" << software.exponent() << ", x87 "
         << (expected.negative() ? "-" : "+") << std::hex << expected.significand() << std::dec
         << " * 2^" << expected.exponent();
}

// Operands that stress rounding: significands near the ends of their range and with
// patterns in the low bits, exponents that line the two up at every kind of distance.
class OperandSource {
 public:
  ExtendedFloat Next() {
    static constexpr std::uint64_t kPatterns[] = {
        0x8000000000000000, 0x8000000000000001, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE,
        0xC000000000000000, 0x8000000000000400, 0x80000000000007FF, 0xAAAAAAAAAAAAAAAA};
    std::uint64_t significand = engine_() | 0x8000000000000000;
    if (engine_() % 4 == 0) significand = kPatterns[engine_() % std::size(kPatterns)];
    if (engine_() % 8 == 0) significand &= ~std::uint64_t{0} << (engine_() % 64);  // short ones
    significand |= 0x8000000000000000;
    const auto exponent = static_cast<std::int32_t>(engine_() % 161) - 80;
    return ExtendedFloat::FromParts(engine_() % 2 == 0, exponent, significand);
  }

  // A second operand whose exponent lies close to the first one's.
  ExtendedFloat Near(const ExtendedFloat& other) {
    const ExtendedFloat next = Next();
    const auto distance = static_cast<std::int32_t>(engine_() % 134) - 2;
    return ExtendedFloat::FromParts(next.negative(), other.exponent() - distance,
                                    next.significand());
  }

 private:
  std::mt19937_64 engine_{20240611};
};

TEST(ExtendedFloatTest, ArithmeticRoundsAsTheX87Unit) {
  OperandSource operands;
  for (int i = 0; i < 200000; ++i) {
    const ExtendedFloat a = operands.Next();
    const ExtendedFloat b = i % 2 == 0 ? operands.Near(a) : operands.Next();
    const long double x = ToLongDouble(a);
    const long double y = ToLongDouble(b);
    ASSERT_TRUE(SameValue(a + b, x + y)) << "sum of " << i;
    ASSERT_TRUE(SameValue(a - b, x - y)) << "difference of " << i;
    ASSERT_TRUE(SameValue(a * b, x * y)) << "product of " << i;
    ASSERT_TRUE(SameValue(a / b, x / y)) << "quotient of " << i;
    ASSERT_EQ(a < b, x < y) << i;
    ASSERT_EQ(a >= b, x >= y) << i;
    ASSERT_EQ(a == b, x == y) << i;
  }
}

TEST(ExtendedFloatTest, ExactCancellationGivesZero) {
  OperandSource operands;
  const ExtendedFloat a = operands.Next();
  EXPECT_TRUE((a - a).IsZero());
  EXPECT_TRUE(a - a == ExtendedFloat(0));
  EXPECT_FALSE((a - a).negative());
}

TEST(ExtendedFloatTest, ConvertsAsTheX87Unit) {
  std::mt19937_64 engine(7);
  const double specials[] = {0.0, -0.0,    1.0,      0.5,      0.1,   0.6,
                             0.8, 2.0 / 3, 4.9e-324, 2.2e-308, 1e300, -12.5};
  for (const double d : specials)
    ASSERT_TRUE(SameValue(ExtendedFloat(d), static_cast<long double>(d)));

  OperandSource operands;
  for (int i = 0; i < 200000; ++i) {
    const auto whole = static_cast<std::int64_t>(engine() >> (1 + engine() % 63));
    const std::int64_t signedWhole = engine() % 2 == 0 ? whole : -whole;
    ASSERT_TRUE(SameValue(ExtendedFloat(signedWhole), static_cast<long double>(signedWhole)));

    std::uint64_t bits = engine();
    while (((bits >> 52) & 0x7FF) == 0x7FF) bits = engine();  // finite values only
    const double d = std::bit_cast<double>(bits);
    ASSERT_TRUE(SameValue(ExtendedFloat(d), static_cast<long double>(d))) << d;

    // To double, including values that land on ties, and to whole numbers near halves.
    const ExtendedFloat e = operands.Next();
    const long double x = ToLongDouble(e);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(e)),
              std::bit_cast<std::uint64_t>(static_cast<double>(x)))
        << i;
    if (std::fabs(x) < 0x1p62L) {
      ASSERT_EQ(e.RoundToInt64(), std::llrint(x)) << i;
      ASSERT_EQ(e.TruncToInt64(), static_cast<std::int64_t>(x)) << i;
    }
    const long double half = std::floor(x) + 0.5L;  // an exact tie unless too large
    if (std::fabs(half) < 0x1p62L) {
      ASSERT_EQ(FromLongDouble(half).RoundToInt64(), std::llrint(half)) << i;
    }

    // Down where doubles are subnormal or vanish.
    const ExtendedFloat tiny = ExtendedFloat::FromParts(
        e.negative(), -1090 + static_cast<std::int32_t>(engine() % 80), e.significand());
    ASSERT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(tiny)),
              std::bit_cast<std::uint64_t>(static_cast<double>(ToLongDouble(tiny))))
        << i;
  }
}

TEST(MotionPresetPathsTest, SoftwareAndX87AgreeOverAGridOfSizesAndZooms) {
  const std::int32_t sides[] = {0,    1,    2,    3,    5,    9,    480,  599,
                                640,  720,  800,  900,  1024, 1080, 1200, 1440,
                                1600, 1920, 2000, 2400, 3000, 4032, 6000, 65535};
  const std::int32_t zooms[] = {0,   1,   10,  50,  60,  75,  80,  99,  100, 101,
                                110, 140, 150, 181, 183, 200, 250, 333, -50, 21474837};
  std::mt19937_64 engine(99);
  const double fixedFractions[] = {1.0, 0.0, 0.5};
  long checked = 0;
  for (const std::int32_t width : sides) {
    for (const std::int32_t height : sides) {
      for (const std::int32_t zoom1 : zooms) {
        for (const std::int32_t zoom2 : zooms) {
          const double fraction = checked % 4 < 3 ? fixedFractions[checked % 4]
                                                  : static_cast<double>(engine() >> 11) * 0x1p-53;
          ++checked;
          ASSERT_TRUE(SameOutcome(
              Attempt([&] { return ComputeMotionPresets(width, height, zoom1, zoom2, fraction); }),
              Attempt([&] {
                return ComputeMotionPresetsInSoftware(width, height, zoom1, zoom2, fraction);
              })))
              << width << " x " << height << ", zooms " << zoom1 << " to " << zoom2 << ", fraction "
              << fraction;
        }
      }
    }
  }
}

#endif  // LDBL_MANT_DIG == 64

}  // namespace
}  // namespace merovane
