#include "merovane/show/motion_presets.h"

#include <cfloat>
#include <cmath>

#include "merovane/text/text.h"

static_assert(LDBL_MANT_DIG == 64, "the presets need x87 80-bit extended precision long double");

namespace merovane {
namespace {

using Extended = long double;

constexpr const char* kDivisionByZero = "Floating point division by zero";
constexpr const char* kInvalidOperation = "Invalid floating point operation";

std::int32_t Low32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

Extended Divide(Extended dividend, Extended divisor) {
  if (divisor == 0) throw FloatError(dividend == 0 ? kInvalidOperation : kDivisionByZero);
  return dividend / divisor;
}

void CheckConvertible(Extended value) {
  if (!(value > -0x1p63L && value < 0x1p63L)) throw FloatError(kInvalidOperation);
}

// Round to nearest, ties to even (the default rounding mode), keeping the low 32 bits.
std::int32_t Round(Extended value) {
  CheckConvertible(value);
  return Low32(std::llrint(value));
}

std::int32_t Trunc(Extended value) {
  CheckConvertible(value);
  return Low32(static_cast<std::int64_t>(value));
}

struct PanFactors {
  double x = 0;
  double y = 0;
};

PanFactors ComputePanFactors(std::int32_t width, std::int32_t height) {
  const Extended ratio = Divide(width, height);
  const Extended fourThirds = Extended(4) / Extended(3);
  PanFactors factors;
  if (ratio >= fourThirds) {
    factors.x = 1.0;
    const Extended c = Extended(Low32(3LL * width)) / 4;
    const Extended twiceHeight = Low32(2LL * height);
    factors.y = c >= twiceHeight ? 0.0 : static_cast<double>(Divide(twiceHeight - c, c));
  } else {
    factors.y = 1.0;
    const Extended c = Extended(Low32(4LL * height)) / 3;
    const Extended twiceWidth = Low32(2LL * width);
    factors.x = c >= twiceWidth ? 0.0 : static_cast<double>(Divide(twiceWidth - c, c));
  }
  return factors;
}

}  // namespace

PresetComputation ComputeMotionPresets(std::int32_t width, std::int32_t height, std::int32_t zoom1,
                                       std::int32_t zoom2, double zoomFraction) {
  PresetComputation result;
  result.startZoomFactor = static_cast<double>(Extended(zoom1) / 100);
  const std::int32_t span = Low32(std::int64_t{zoom2} - zoom1);
  result.endZoomPercent = Round(Extended(zoom1) + Extended(span) * Extended(zoomFraction));

  const PanFactors pan = ComputePanFactors(width, height);

  const std::int32_t a = Round(10000 * Extended(result.startZoomFactor));
  const std::int32_t b = Low32(std::int64_t{result.endZoomPercent} * 100);
  const Extended excess = Divide(result.endZoomPercent, result.startZoomFactor) - 100;
  const std::int32_t p = Low32(std::int64_t{Round(excess / 2)} * 100);
  const std::int32_t minusP = Low32(-std::int64_t{p});

  const std::int32_t plusX = Trunc(Extended(p) * pan.x);
  const std::int32_t minusX = Trunc(Extended(minusP) * pan.x);
  const std::int32_t plusY = Trunc(Extended(p) * pan.y);
  const std::int32_t minusY = Trunc(Extended(minusP) * pan.y);

  const std::int32_t endX[] = {plusX, plusX, minusX, minusX, 0};
  const std::int32_t endY[] = {plusY, minusY, plusY, minusY, 0};
  for (int i = 0; i < 5; ++i) {
    // 0 to 4 zoom from the start zoom out to an edge; 5 to 9 play the same backwards.
    result.presets[i] = {1, a, b, 2, 2, 0, 0, endX[i], endY[i]};
    result.presets[i + 5] = {1, b, a, 3, 3, endX[i], endY[i], 0, 0};
  }
  return result;
}

PresetComputation BuildPresets(std::int32_t width, std::int32_t height, std::string_view zoom1Text,
                               std::string_view zoom2Text, bool randomZoom, RandomSource& random) {
  const double fraction = randomZoom ? random.Fraction() : 1.0;
  return ComputeMotionPresets(width, height, TextToInt(zoom1Text), TextToInt(zoom2Text), fraction);
}

}  // namespace merovane
