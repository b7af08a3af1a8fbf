#include "merovane/show/motion_presets.h"

#include <cfloat>
#include <cmath>

#include "merovane/show/extended_float.h"
#include "merovane/text/text.h"

namespace merovane {
namespace {

constexpr const char* kDivisionByZero = "Floating point division by zero";
constexpr const char* kInvalidOperation = "Invalid floating point operation";

std::int32_t Low32(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// The two ways to the 80-bit numbers: the x87 unit where long double is its format, and
// ExtendedFloat anywhere. The steps below are written once for both.
std::int64_t NearestWhole(long double value) {
  return std::llrint(value);
}  // ties to even
std::int64_t WholePart(long double value) {
  return static_cast<std::int64_t>(value);
}
std::int64_t NearestWhole(const ExtendedFloat& value) {
  return value.RoundToInt64();
}
std::int64_t WholePart(const ExtendedFloat& value) {
  return value.TruncToInt64();
}

template <typename Extended>
struct PresetSteps {
  static Extended Divide(const Extended& dividend, const Extended& divisor) {
    if (divisor == Extended(0)) {
      throw FloatError(dividend == Extended(0) ? kInvalidOperation : kDivisionByZero);
    }
    return dividend / divisor;
  }

  static void CheckConvertible(const Extended& value) {
    const Extended limit(0x1p63);
    if (!(value > -limit && value < limit)) throw FloatError(kInvalidOperation);
  }

  // Round to nearest, ties to even (the default rounding mode), keeping the low 32 bits.
  static std::int32_t Round(const Extended& value) {
    CheckConvertible(value);
    return Low32(NearestWhole(value));
  }

  static std::int32_t Trunc(const Extended& value) {
    CheckConvertible(value);
    return Low32(WholePart(value));
  }

  struct PanFactors {
    double x = 0;
    double y = 0;
  };

  static PanFactors ComputePanFactors(std::int32_t width, std::int32_t height) {
    const Extended ratio = Divide(Extended(width), Extended(height));
    const Extended fourThirds = Extended(4) / Extended(3);
    PanFactors factors;
    if (ratio >= fourThirds) {
      factors.x = 1.0;
      const Extended c = Extended(Low32(3LL * width)) / Extended(4);
      const Extended twiceHeight(Low32(2LL * height));
      factors.y = c >= twiceHeight ? 0.0 : static_cast<double>(Divide(twiceHeight - c, c));
    } else {
      factors.y = 1.0;
      const Extended c = Extended(Low32(4LL * height)) / Extended(3);
      const Extended twiceWidth(Low32(2LL * width));
      factors.x = c >= twiceWidth ? 0.0 : static_cast<double>(Divide(twiceWidth - c, c));
    }
    return factors;
  }

  static PresetComputation Compute(std::int32_t width, std::int32_t height, std::int32_t zoom1,
                                   std::int32_t zoom2, double zoomFraction) {
    PresetComputation result;
    result.startZoomFactor = static_cast<double>(Extended(zoom1) / Extended(100));
    const std::int32_t span = Low32(std::int64_t{zoom2} - zoom1);
    result.endZoomPercent = Round(Extended(zoom1) + Extended(span) * Extended(zoomFraction));

    const PanFactors pan = ComputePanFactors(width, height);

    const std::int32_t a = Round(Extended(10000) * Extended(result.startZoomFactor));
    const std::int32_t b = Low32(std::int64_t{result.endZoomPercent} * 100);
    const Extended excess =
        Divide(Extended(result.endZoomPercent), Extended(result.startZoomFactor)) - Extended(100);
    const std::int32_t p = Low32(std::int64_t{Round(excess / Extended(2))} * 100);
    const std::int32_t minusP = Low32(-std::int64_t{p});

    const std::int32_t plusX = Trunc(Extended(p) * Extended(pan.x));
    const std::int32_t minusX = Trunc(Extended(minusP) * Extended(pan.x));
    const std::int32_t plusY = Trunc(Extended(p) * Extended(pan.y));
    const std::int32_t minusY = Trunc(Extended(minusP) * Extended(pan.y));

    const std::int32_t endX[] = {plusX, plusX, minusX, minusX, 0};
    const std::int32_t endY[] = {plusY, minusY, plusY, minusY, 0};
    for (int i = 0; i < 5; ++i) {
      // 0 to 4 zoom from the start zoom out to an edge; 5 to 9 play the same backwards.
      result.presets[i] = {1, a, b, 2, 2, 0, 0, endX[i], endY[i]};
      result.presets[i + 5] = {1, b, a, 3, 3, endX[i], endY[i], 0, 0};
    }
    return result;
  }
};

}  // namespace

PresetComputation ComputeMotionPresets(std::int32_t width, std::int32_t height, std::int32_t zoom1,
                                       std::int32_t zoom2, double zoomFraction) {
#if LDBL_MANT_DIG == 64
  return PresetSteps<long double>::Compute(width, height, zoom1, zoom2, zoomFraction);
#else
  return PresetSteps<ExtendedFloat>::Compute(width, height, zoom1, zoom2, zoomFraction);
#endif
}

PresetComputation ComputeMotionPresetsInSoftware(std::int32_t width, std::int32_t height,
                                                 std::int32_t zoom1, std::int32_t zoom2,
                                                 double zoomFraction) {
  return PresetSteps<ExtendedFloat>::Compute(width, height, zoom1, zoom2, zoomFraction);
}

PresetComputation BuildPresets(std::int32_t width, std::int32_t height, std::string_view zoom1Text,
                               std::string_view zoom2Text, bool randomZoom, RandomSource& random) {
  const double fraction = randomZoom ? random.Fraction() : 1.0;
  return ComputeMotionPresets(width, height, TextToInt(zoom1Text), TextToInt(zoom2Text), fraction);
}

}  // namespace merovane
