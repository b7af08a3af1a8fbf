#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "merovane/show/random_source.h"

namespace merovane {

// One pan-and-zoom movement; zooms and offsets in hundredths of a percent.
struct MotionPreset {
  std::int32_t sizeMode = 0;
  std::int32_t zoom = 0;
  std::int32_t zoomEnd = 0;
  std::int32_t zoomAccelType = 0;
  std::int32_t panAccelType = 0;
  std::int32_t offsetX = 0;
  std::int32_t offsetY = 0;
  std::int32_t offsetEndX = 0;
  std::int32_t offsetEndY = 0;

  friend bool operator==(const MotionPreset&, const MotionPreset&) = default;
};

inline constexpr int kPresetCount = 10;
using MotionPresets = std::array<MotionPreset, kPresetCount>;

struct PresetComputation {
  double startZoomFactor = 0;
  std::int32_t endZoomPercent = 0;
  MotionPresets presets{};
};

// "Floating point division by zero" and "Invalid floating point operation", the texts
// users know from the x87 faults these steps would raise.
class FloatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ten movements for a picture of width x height, as pure arithmetic. zoomFraction
// is 1 without random zoom, else the drawn fraction in [0, 1). Every step runs in
// 80-bit extended precision with ties-to-even rounding, as the show's numbers have
// always been computed; plain doubles differ in about one setting in four. Where long
// double is the x87 format the steps run on it, elsewhere (MSVC, ARM) in ExtendedFloat.
PresetComputation ComputeMotionPresets(std::int32_t width, std::int32_t height, std::int32_t zoom1,
                                       std::int32_t zoom2, double zoomFraction);

// The same steps always in ExtendedFloat, the software model of the 80-bit format, so the
// two ways can be held against each other wherever the hardware one exists.
PresetComputation ComputeMotionPresetsInSoftware(std::int32_t width, std::int32_t height,
                                                 std::int32_t zoom1, std::int32_t zoom2,
                                                 double zoomFraction);

// The same from the window's texts; draws the fraction from `random` only when
// randomZoom is on.
PresetComputation BuildPresets(std::int32_t width, std::int32_t height, std::string_view zoom1Text,
                               std::string_view zoom2Text, bool randomZoom, RandomSource& random);

}  // namespace merovane
