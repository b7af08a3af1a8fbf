#pragma once

#include <vector>

#include "merovane/render/frame.h"
#include "merovane/render/geometry.h"
#include "merovane/testing/pixel_jpeg.h"

namespace merovane::testing {

// The show's frame as its rule gives it, without the renderer's geometry: the largest 4:3
// rectangle centred in the video.
Box FrameOfVideo(const VideoFormat& format);

// Where an upright photo of width x height pixels lies `progress` (0 to 1) of the way through
// `motion`: the rectangle it starts in and the one it ends in, each the photo fitted in the
// frame keeping its aspect, scaled by the zoom about its centre and the centre moved by the
// offsets (in ten-thousandths of the frame's width and height); between them, each edge
// moves linearly.
Box PhotoRectangle(const Box& frame, int width, int height, const MotionPreset& motion,
                   double progress);

// The luma a grey photo (upright, at full size) gives where it is drawn at `photo` in a video
// of `format`, straight from the rules: Lanczos-3 widened by the reduction, weights summed over
// the photo's own pixels, each video pixel weighted by how much of it the photo covers inside
// the show's frame; black elsewhere. In doubles, BT.709 limited range, not rounded.
std::vector<double> ReferenceLuma(const Pixels& grey, const VideoFormat& format, const Box& photo);

// Luma PSNR of a frame against a reference, in dB (peak 255).
double LumaPsnr(const Frame& frame, const std::vector<double>& reference);

}  // namespace merovane::testing
