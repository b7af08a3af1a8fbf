#include "reference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace merovane::testing {
namespace {

double Lanczos3(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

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
  const double scale = std::max(1.0, perPixel);
  for (int o = 0; o < outCount; ++o) {
    const double covered =
        std::max(0.0, std::min(o + 1.0, shownEnd) - std::max<double>(o, shownStart));
    if (covered <= 0) continue;
    const double centre = (o + 0.5 - photoStart) * perPixel;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - 3 * scale)));
    const int hi = std::min(sourceCount, static_cast<int>(std::ceil(centre + 3 * scale)) + 1);
    Weights& weights = axis[o];
    weights.first = lo;
    double sum = 0;
    for (int j = lo; j < hi; ++j) {
      weights.w.push_back(Lanczos3((j + 0.5 - centre) / scale));
      sum += weights.w.back();
    }
    for (double& w : weights.w) w *= covered / sum;
  }
  return axis;
}

}  // namespace

std::vector<double> ReferenceLuma(const Pixels& grey, const VideoFormat& format, const Box& photo) {
  const Box frame = ShowFrame(format);
  const auto xs =
      AxisWeights(format.width, photo.x, photo.width, frame.x, frame.x + frame.width, grey.width);
  const auto ys = AxisWeights(format.height, photo.y, photo.height, frame.y, frame.y + frame.height,
                              grey.height);
  std::vector<double> luma(static_cast<std::size_t>(format.width) * format.height, 16);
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
      luma[static_cast<std::size_t>(oy) * format.width + ox] =
          std::clamp(16 + sum * 219 / 255, 16.0, 235.0);
    }
  }
  return luma;
}

double LumaPsnr(const Frame& frame, const std::vector<double>& reference) {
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
  return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace merovane::testing
