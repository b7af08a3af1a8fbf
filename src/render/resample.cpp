#include "resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace merovane::render_detail {
namespace {

constexpr int kWeightBits = 14;
constexpr int kRowBits = 6;  // the vertical pass keeps this many bits below a source unit

double Sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos3(double x) {
  return std::abs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0;
}

double Overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

Axis MakeAxis(const AxisLayout& layout, double photoStart, double photoExtent, double clipStart,
              double clipEnd, int sourceSamples, double sourceExtent) {
  Axis axis;
  const double shownStart = std::max(photoStart, clipStart);
  const double shownEnd = std::min(photoStart + photoExtent, clipEnd);
  if (!(shownEnd > shownStart) || sourceSamples <= 0 || !(photoExtent > 0)) return axis;

  const double half = layout.sampleSize / 2;
  const auto centre = [&](int i) { return layout.firstCentre + i * layout.sampleSize; };
  axis.first = std::clamp(
      static_cast<int>(std::floor((shownStart - layout.firstCentre + half) / layout.sampleSize)), 0,
      layout.samples);
  axis.end = std::clamp(
      static_cast<int>(std::ceil((shownEnd - layout.firstCentre + half) / layout.sampleSize)),
      axis.first, layout.samples);
  while (axis.first < axis.end &&
         Overlap(centre(axis.first) - half, centre(axis.first) + half, shownStart, shownEnd) <= 0)
    ++axis.first;
  while (axis.end > axis.first && Overlap(centre(axis.end - 1) - half, centre(axis.end - 1) + half,
                                          shownStart, shownEnd) <= 0)
    --axis.end;
  if (axis.first == axis.end) return axis;

  const double perPixel = sourceExtent / photoExtent;  // source samples per video pixel
  const double scale = std::max(1.0, layout.sampleSize * perPixel);
  const double support = 3 * scale;
  axis.taps = static_cast<int>(std::ceil(2 * support)) + 2;
  axis.taps = (axis.taps + 3) / 4 * 4;
  const int n = axis.end - axis.first;
  axis.start.resize(n);
  axis.count.resize(n);
  axis.weights.assign(static_cast<std::size_t>(n) * axis.taps, 0);
  axis.coverage.resize(n);
  axis.sourceFirst = sourceSamples;
  axis.sourceEnd = 0;
  std::vector<double> w(axis.taps);
  for (int i = 0; i < n; ++i) {
    const double c = centre(axis.first + i);
    const double sourceCentre = (c - photoStart) * perPixel;
    const int lo = std::max(static_cast<int>(std::floor(sourceCentre - support + 0.5)), 0);
    int hi = std::min(static_cast<int>(std::floor(sourceCentre + support + 0.5)), sourceSamples);
    hi = std::min(hi, lo + axis.taps);
    double sum = 0;
    for (int j = lo; j < hi; ++j) sum += w[j - lo] = Lanczos3((j - sourceCentre + 0.5) / scale);
    axis.coverage[i] =
        static_cast<float>(Overlap(c - half, c + half, shownStart, shownEnd) / layout.sampleSize);
    if (hi <= lo || sum == 0) {
      axis.start[i] = std::min(lo, sourceSamples - 1);
      axis.count[i] = 0;
      axis.coverage[i] = 0;
      continue;
    }
    // Rounded to Q14 with the total kept exact: the rounding's remainder goes to the largest.
    std::int16_t* q = &axis.weights[static_cast<std::size_t>(i) * axis.taps];
    int total = 0, largest = 0;
    for (int j = 0; j < hi - lo; ++j) {
      q[j] = static_cast<std::int16_t>(std::lround(w[j] / sum * (1 << kWeightBits)));
      total += q[j];
      if (std::abs(q[j]) > std::abs(q[largest])) largest = j;
    }
    q[largest] = static_cast<std::int16_t>(q[largest] + (1 << kWeightBits) - total);
    axis.start[i] = lo;
    axis.count[i] = hi - lo;
    axis.sourceFirst = std::min(axis.sourceFirst, lo);
    axis.sourceEnd = std::max(axis.sourceEnd, hi);
  }
  if (axis.sourceEnd <= axis.sourceFirst) axis = Axis{};
  return axis;
}

void DrawLayer(const Plane8& source, double black, const Axis& x, const Axis& y, double opacity,
               float* out, int outWidth, int outHeight, Scratch& scratch) {
  const float keep = static_cast<float>(1 - opacity);
  if (keep != 0) {
    for (std::size_t i = 0, n = static_cast<std::size_t>(outWidth) * outHeight; i < n; ++i)
      out[i] *= keep;
  }
  if (x.first == x.end || y.first == y.end || opacity <= 0) return;

  const int columns = x.sourceEnd - x.sourceFirst;
  scratch.sums.resize(columns);
  // Padding taps read zeros past the last column.
  scratch.row.assign(static_cast<std::size_t>(columns) + x.taps, 0);
  std::int32_t* sums = scratch.sums.data();
  std::int16_t* row = scratch.row.data();
  const float toUnits = 1.0f / static_cast<float>(1 << (kWeightBits + kRowBits));
  const float blackUnits = static_cast<float>(black);

  for (int oy = y.first; oy < y.end; ++oy) {
    const int iy = oy - y.first;
    if (y.coverage[iy] <= 0) continue;
    // Vertical pass over the columns the horizontal pass reads.
    std::fill(sums, sums + columns, 0);
    const std::int16_t* wy = &y.weights[static_cast<std::size_t>(iy) * y.taps];
    for (int t = 0; t < y.count[iy]; ++t) {
      const std::uint8_t* src = source.Row(y.start[iy] + t) + x.sourceFirst;
      const std::int32_t w = wy[t];
      for (int c = 0; c < columns; ++c) sums[c] += src[c] * w;
    }
    constexpr int kShift = kWeightBits - kRowBits;
    for (int c = 0; c < columns; ++c) {
      row[c] = static_cast<std::int16_t>((sums[c] + (1 << (kShift - 1))) >> kShift);
    }
    // Horizontal pass, straight into the output row.
    const float rowShare = static_cast<float>(opacity) * y.coverage[iy];
    float* o = out + static_cast<std::size_t>(oy) * outWidth;
    for (int ox = x.first; ox < x.end; ++ox) {
      const int ix = ox - x.first;
      const std::int16_t* wx = &x.weights[static_cast<std::size_t>(ix) * x.taps];
      const std::int16_t* s = row + (x.start[ix] - x.sourceFirst);
      std::int32_t acc = 0;
      for (int t = 0; t < x.taps; ++t) acc += s[t] * wx[t];
      const float value = static_cast<float>(acc) * toUnits - blackUnits;
      o[ox] += rowShare * x.coverage[ix] * value;
    }
  }
}

}  // namespace merovane::render_detail
