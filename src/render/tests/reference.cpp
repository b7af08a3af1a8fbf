/*
 * Computes, without the renderer's code, the luma a grey photo should give in a video, and scores
 * rendered frames against it. FrameOfVideo and PhotoRectangle give the frame and the photo's box.
 * ReferenceLuma uses AxisWeights to build Lanczos weights for each axis and applies them in two
 * passes, one video column at a time and then down its rows. LumaPsnr compares the first plane of
 * a rendered frame with that result.
 */
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace merovane::testing {
namespace {

// Lanczos-3 kernel, sinc(x)·sinc(x/3), zero from three pixels out. x == 0 is handled on its own
// because the formula would divide 0 by 0 there.
double Lanczos3(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Weights of one video pixel: w[k] applies to source pixel first + k. An empty w means the photo
// does not reach that pixel.
struct Weights {
  int first = 0;
  std::vector<double> w;
};

// Per video pixel of one axis: the photo's pixels that reach it and their weights.
std::vector<Weights> AxisWeights(int outCount, double photoStart, double photoExtent,
                                 double frameStart, double frameEnd, int sourceCount) {
  std::vector<Weights> axis(outCount);
  const double shownStart = std::max(photoStart, frameStart);
  const double shownEnd = std::min(photoStart + photoExtent, frameEnd);
  const double perPixel = sourceCount / photoExtent;
  // In a reduction the kernel is widened by the source pixels per video pixel, so it spans three
  // lobes of the coarser grid. For example, 200 source pixels over an extent of 100 give scale 2.
  const double scale = std::max(1.0, perPixel);
  for (int o = 0; o < outCount; ++o) {
    // Share of video pixel o, [o, o+1), that lies inside both the photo and the frame. A share of
    // 0 leaves its weights empty.
    const double covered =
        std::max(0.0, std::min(o + 1.0, shownEnd) - std::max<double>(o, shownStart));
    if (covered <= 0) continue;
    const double centre = (o + 0.5 - photoStart) * perPixel;
    // Taps span centre ± 3·scale, clamped to the photo. With photoStart 0, perPixel 2 and o = 10,
    // the centre is 21 and source pixels 15 to 27 are used.
    const int lo = std::max(0, static_cast<int>(std::floor(centre - 3 * scale)));
    const int hi = std::min(sourceCount, static_cast<int>(std::ceil(centre + 3 * scale)) + 1);
    Weights& weights = axis[o];
    weights.first = lo;
    double sum = 0;
    for (int j = lo; j < hi; ++j) {
      weights.w.push_back(Lanczos3((j + 0.5 - centre) / scale));
      sum += weights.w.back();
    }
    // Normalising to `covered` instead of 1 makes a partly covered pixel blend toward the black
    // background. The same division absorbs taps lost to clamping at the photo's edge.
    for (double& w : weights.w) w *= covered / sum;
  }
  return axis;
}

}  // namespace

Box FrameOfVideo(const VideoFormat& format) {
  // For 1920×1080, 5760 ≥ 4320, so the frame is 1440 wide at x = 240. A 1000×1000 video fails the
  // test and gets a 1000×750 frame at y = 125.
  if (format.width * 3 >= format.height * 4) {  // as wide as 4:3 or wider: bars at the sides
    const double width = format.height * 4.0 / 3;
    return {(format.width - width) / 2, 0, width, static_cast<double>(format.height)};
  }
  const double height = format.width * 3.0 / 4;
  return {0, (format.height - height) / 2, static_cast<double>(format.width), height};
}

Box PhotoRectangle(const Box& frame, int width, int height, const MotionPreset& motion,
                   double progress) {
  // Video pixels per photo pixel when the photo just fits.
  const double fitted = std::min(frame.width / width, frame.height / height);
  // Zoom and offsets are in ten-thousandths. A 6000×4000 photo in a 1440×1080 frame has fitted
  // 0.24, and at zoom 10000 with no offset gives {0, 60, 1440, 960}.
  const auto rectangle = [&](std::int32_t zoom, std::int32_t offsetX, std::int32_t offsetY) {
    const double w = width * fitted * zoom / 10000.0, h = height * fitted * zoom / 10000.0;
    const double centreX = frame.x + frame.width * (0.5 + offsetX / 10000.0);
    const double centreY = frame.y + frame.height * (0.5 + offsetY / 10000.0);
    return Box{centreX - w / 2, centreY - h / 2, w, h};
  };
  const Box start = rectangle(motion.zoom, motion.offsetX, motion.offsetY);
  const Box end = rectangle(motion.zoomEnd, motion.offsetEndX, motion.offsetEndY);
  const auto along = [progress](double from, double to) { return from + (to - from) * progress; };
  const double left = along(start.x, end.x), top = along(start.y, end.y);
  const double right = along(start.x + start.width, end.x + end.width);
  const double bottom = along(start.y + start.height, end.y + end.height);
  return {left, top, right - left, bottom - top};
}

std::vector<double> ReferenceLuma(const Pixels& grey, const VideoFormat& format, const Box& photo) {
  const Box frame = FrameOfVideo(format);
  const auto xs =
      AxisWeights(format.width, photo.x, photo.width, frame.x, frame.x + frame.width, grey.width);
  const auto ys = AxisWeights(format.height, photo.y, photo.height, frame.y, frame.y + frame.height,
                              grey.height);
  // Every pixel starts at 16, limited-range black, so pixels that no weight reaches stay black.
  std::vector<double> luma(static_cast<std::size_t>(format.width) * format.height, 16);
  // Horizontal sums of the current video column, one per photo row, computed once and reused by
  // every row of that column.
  std::vector<double> across(grey.height);
  for (int ox = 0; ox < format.width; ++ox) {
    const Weights& wx = xs[ox];
    if (wx.w.empty()) continue;
    for (int j = 0; j < grey.height; ++j) {
      double sum = 0;
      for (std::size_t i = 0; i < wx.w.size(); ++i)
        sum += wx.w[i] * grey.At(wx.first + static_cast<int>(i), j);
      across[j] = sum;
    }
    for (int oy = 0; oy < format.height; ++oy) {
      const Weights& wy = ys[oy];
      double sum = 0;
      for (std::size_t j = 0; j < wy.w.size(); ++j) sum += wy.w[j] * across[wy.first + j];
      // Maps grey 0–255 to luma 16–235; for example, grey 50 gives about 58.9. The clamp catches
      // Lanczos overshoot.
      luma[static_cast<std::size_t>(oy) * format.width + ox] =
          std::clamp(16 + sum * 219 / 255, 16.0, 235.0);
    }
  }
  return luma;
}

double LumaPsnr(const Frame& frame, const std::vector<double>& reference) {
  // Rows of the plane are addressed by its stride, while the reference is packed at the plane's
  // width.
  const Frame::Plane& y = frame.planes[0];
  double squares = 0;
  for (int row = 0; row < y.height; ++row) {
    for (int x = 0; x < y.width; ++x) {
      const double d = y.bytes[static_cast<std::size_t>(row) * y.stride + x] -
                       reference[static_cast<std::size_t>(row) * y.width + x];
      squares += d * d;
    }
  }
  const double mse = squares / (static_cast<double>(y.width) * y.height);
  // Identical frames give infinity. Otherwise, for example, an MSE of 1 gives 10·log10(65025) ≈
  // 48.1 dB.
  return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace merovane::testing
