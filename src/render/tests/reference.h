#pragma once

#include <vector>

#include "merovane/render/frame.h"
#include "merovane/render/geometry.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane::testing {

// The luma a grey photo (upright, at full size) gives where it is drawn at `photo` in a video
// of `format`, straight from the rules: Lanczos-3 widened by the reduction, weights summed over
// the photo's own pixels, each video pixel weighted by how much of it the photo covers inside
// the show's frame; black elsewhere. In doubles, BT.709 limited range, not rounded.
std::vector<double> ReferenceLuma(const Pixels& grey, const VideoFormat& format, const Box& photo);

// Luma PSNR of a frame against a reference, in dB (peak 255).
double LumaPsnr(const Frame& frame, const std::vector<double>& reference);

}  // namespace merovane::testing
