#include "resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 in functions of their own, taken only where the processor has it: the build stays
// portable. Not on 32-bit x86, where the plain loops' x87 floats would round otherwise.
#if defined(__SSE2__) && defined(__GNUC__)
#define MEROVANE_RESAMPLE_AVX2 1
#include <immintrin.h>
#endif

namespace merovane::render_detail {
namespace {

constexpr int kWeightBits = 14;
constexpr int kRowBits = 6;  // the vertical pass keeps this many bits below a source unit

double Sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos(double x, int lobes) {
  return std::abs(x) < lobes ? Sinc(x) * Sinc(x / lobes) : 0;
}

double Overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// sums[c] = the weighted sum of rows[t][c] over the taps, for the columns [from, columns).
void VerticalPass(const std::uint8_t* const* rows, const std::int16_t* weights, int taps, int from,
                  int columns, std::int32_t* sums, [[maybe_unused]] bool sse2) {
  int c = from;
#if defined(__SSE2__)
  // Two rows at a time: their samples interleaved as 16-bit pairs, one multiply-add per pair.
  const __m128i zero = _mm_setzero_si128();
  for (; sse2 && c + 8 <= columns; c += 8) {
    __m128i low = zero, high = zero;
    int t = 0;
    for (; t + 2 <= taps; t += 2) {
      const __m128i pair = _mm_set1_epi32(static_cast<int>(
          static_cast<std::uint16_t>(weights[t]) |
          (static_cast<std::uint32_t>(static_cast<std::uint16_t>(weights[t + 1])) << 16)));
      const __m128i a =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t] + c)), zero);
      const __m128i b = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t + 1] + c)), zero);
      low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair));
      high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
    }
    if (t < taps) {
      const __m128i single = _mm_set1_epi32(static_cast<std::uint16_t>(weights[t]));
      const __m128i a =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[t] + c)), zero);
      low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), single));
      high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), single));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + c + 4), high);
  }
#endif
  for (; c < columns; ++c) {
    std::int32_t sum = 0;
    for (int t = 0; t < taps; ++t) sum += rows[t][c] * weights[t];
    sums[c] = sum;
  }
}

constexpr float kToUnits = 1.0f / static_cast<float>(1 << (kWeightBits + kRowBits));

// One output row from the vertical pass's row: out = (write ? 0 : out) + share * value, for
// the outputs from `from` on.
void HorizontalPass(const std::int16_t* row, const Axis& x, float share, float black, bool write,
                    int from, float* out, [[maybe_unused]] bool sse2) {
  const int count = x.end - x.first;
  const int taps = x.taps;
  float* o = out + x.first;
  int i = from;
#if defined(__SSE2__)
  const __m128 units = _mm_set1_ps(kToUnits), blacks = _mm_set1_ps(black),
               shares = _mm_set1_ps(share);
  for (; sse2 && i + 4 <= count; i += 4) {
    __m128i sums[4];
    for (int k = 0; k < 4; ++k) {
      const std::int16_t* s = row + (x.start[i + k] - x.sourceFirst);
      const std::int16_t* w = &x.weights[static_cast<std::size_t>(i + k) * taps];
      __m128i sum = _mm_setzero_si128();
      for (int t = 0; t < taps; t += 8) {
        sum = _mm_add_epi32(
            sum, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + t)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + t))));
      }
      sums[k] = sum;
    }
    // The four sums' lanes added up, one output in each lane.
    const __m128i ab =
        _mm_add_epi32(_mm_unpacklo_epi32(sums[0], sums[1]), _mm_unpackhi_epi32(sums[0], sums[1]));
    const __m128i cd =
        _mm_add_epi32(_mm_unpacklo_epi32(sums[2], sums[3]), _mm_unpackhi_epi32(sums[2], sums[3]));
    const __m128i total = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    const __m128 value = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(total), units), blacks);
    const __m128 weighted = _mm_mul_ps(_mm_mul_ps(value, shares), _mm_loadu_ps(&x.coverage[i]));
    _mm_storeu_ps(o + i, write ? weighted : _mm_add_ps(_mm_loadu_ps(o + i), weighted));
  }
#endif
  for (; i < count; ++i) {
    const std::int16_t* s = row + (x.start[i] - x.sourceFirst);
    const std::int16_t* w = &x.weights[static_cast<std::size_t>(i) * taps];
    std::int32_t sum = 0;
    for (int t = 0; t < taps; ++t) sum += s[t] * w[t];
    const float weighted = (static_cast<float>(sum) * kToUnits - black) * share * x.coverage[i];
    o[i] = write ? weighted : o[i] + weighted;
  }
}

#if defined(MEROVANE_RESAMPLE_AVX2)
__attribute__((target("avx2"))) inline __m256i Widened(const std::uint8_t* sixteen) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

inline __m128i Load8(const std::int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("avx2"))) inline __m256i Load16(const std::int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The SSE2 passes' sums sixteen columns or eight outputs at a time; integer sums in another
// order are the same sums, and the floats are reckoned as there, so the bytes are too.
__attribute__((target("avx2"))) void VerticalPassAvx2(const std::uint8_t* const* rows,
                                                      const std::int16_t* weights, int taps,
                                                      int columns, std::int32_t* sums) {
  const __m256i zero = _mm256_setzero_si256();
  int c = 0;
  for (; c + 16 <= columns; c += 16) {
    __m256i low = zero, high = zero;
    int t = 0;
    for (; t + 2 <= taps; t += 2) {
      const __m256i pair = _mm256_set1_epi32(static_cast<int>(
          static_cast<std::uint16_t>(weights[t]) |
          (static_cast<std::uint32_t>(static_cast<std::uint16_t>(weights[t + 1])) << 16)));
      const __m256i a = Widened(rows[t] + c), b = Widened(rows[t + 1] + c);
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
    }
    if (t < taps) {
      const __m256i single = _mm256_set1_epi32(static_cast<std::uint16_t>(weights[t]));
      const __m256i a = Widened(rows[t] + c);
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, zero), single));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, zero), single));
    }
    // Unpacking works within each half: `low` holds columns 0-3 and 8-11, `high` 4-7, 12-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + c),
                        _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + c + 8),
                        _mm256_permute2x128_si256(low, high, 0x31));
  }
  // SSE2 code after AVX2's with the upper halves left dirty runs slower, here and after.
  _mm256_zeroupper();
  VerticalPass(rows, weights, taps, c, columns, sums, true);
}

// The weighted sums of eight outputs from `first` on, `used` taps each (`kUsed` where it is
// known here, so that the loops unroll): a multiple of 8, past which the weights are padding.
template <int kUsed>
__attribute__((target("avx2"))) inline __m256i EightSums(const std::int16_t* row, const Axis& x,
                                                         int first, int used) {
  const int taps = kUsed ? kUsed : used;
  const int* start = x.start.data() + first;
  const std::int16_t* weights = x.weights.data() + static_cast<std::size_t>(first) * x.taps;
  const auto source = [&](int k) { return row + (start[k] - x.sourceFirst); };
  const auto weightsOf = [&](int k) { return weights + static_cast<std::size_t>(k) * x.taps; };
  if (taps == 8) {
    // Two outputs to a register, one in each half.
    __m256i pairs[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i s = _mm256_inserti128_si256(_mm256_castsi128_si256(Load8(source(2 * k))),
                                                Load8(source(2 * k + 1)), 1);
      const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(Load8(weightsOf(2 * k))),
                                                Load8(weightsOf(2 * k + 1)), 1);
      pairs[k] = _mm256_madd_epi16(s, w);
    }
    // Outputs 0, 2, 4, 6 in the low half, 1, 3, 5, 7 in the high one.
    const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(pairs[0], pairs[1]),
                                           _mm256_hadd_epi32(pairs[2], pairs[3]));
    return _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
  __m256i sums[8];
  for (int k = 0; k < 8; ++k) {
    const std::int16_t* s = source(k);
    const std::int16_t* w = weightsOf(k);
    __m256i sum = _mm256_setzero_si256();
    int t = 0;
    for (; t + 16 <= taps; t += 16) {
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(Load16(s + t), Load16(w + t)));
    }
    if (t < taps) {
      sum =
          _mm256_add_epi32(sum, _mm256_zextsi128_si256(_mm_madd_epi16(Load8(s + t), Load8(w + t))));
    }
    sums[k] = sum;
  }
  // Each half's lanes added up, outputs 0-3 then 4-7; then the two halves.
  const __m256i low =
      _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]), _mm256_hadd_epi32(sums[2], sums[3]));
  const __m256i high =
      _mm256_hadd_epi32(_mm256_hadd_epi32(sums[4], sums[5]), _mm256_hadd_epi32(sums[6], sums[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                          _mm256_permute2x128_si256(low, high, 0x31));
}

// The outputs eight at a time; returns how many were drawn.
template <int kUsed>
__attribute__((target("avx2"))) int HorizontalEights(const std::int16_t* row, const Axis& x,
                                                     int used, float share, float black, bool write,
                                                     float* out) {
  const int count = x.end - x.first;
  float* o = out + x.first;
  const float* coverage = x.coverage.data();
  const __m256 units = _mm256_set1_ps(kToUnits), blacks = _mm256_set1_ps(black),
               shares = _mm256_set1_ps(share);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i total = EightSums<kUsed>(row, x, i, used);
    const __m256 value = _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(total), units), blacks);
    const __m256 weighted =
        _mm256_mul_ps(_mm256_mul_ps(value, shares), _mm256_loadu_ps(coverage + i));
    _mm256_storeu_ps(o + i, write ? weighted : _mm256_add_ps(_mm256_loadu_ps(o + i), weighted));
  }
  return i;
}

// `used`: the taps any output weights, rounded up to whole vectors of eight.
__attribute__((target("avx2"))) void HorizontalPassAvx2(const std::int16_t* row, const Axis& x,
                                                        int used, float share, float black,
                                                        bool write, float* out) {
  int done = 0;
  switch (used) {
    case 8:
      done = HorizontalEights<8>(row, x, used, share, black, write, out);
      break;
    case 16:
      done = HorizontalEights<16>(row, x, used, share, black, write, out);
      break;
    case 24:
      done = HorizontalEights<24>(row, x, used, share, black, write, out);
      break;
    case 32:
      done = HorizontalEights<32>(row, x, used, share, black, write, out);
      break;
    default:
      done = HorizontalEights<0>(row, x, used, share, black, write, out);
  }
  _mm256_zeroupper();
  HorizontalPass(row, x, share, black, write, done, out, true);
}
#endif

void Vertical(Passes passes, const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
              int columns, std::int32_t* sums) {
#if defined(MEROVANE_RESAMPLE_AVX2)
  if (passes == Passes::Avx2) return VerticalPassAvx2(rows, weights, taps, columns, sums);
#endif
  VerticalPass(rows, weights, taps, 0, columns, sums, passes != Passes::Plain);
}

// The taps any output of the axis weights, in whole vectors of eight: fewer than its `taps`
// where the reduction is slight, and the padding past them adds nothing.
int UsedTaps(const Axis& x) {
  const int most = x.count.empty() ? 0 : *std::max_element(x.count.begin(), x.count.end());
  return std::clamp((most + 7) / 8 * 8, 8, std::max(x.taps, 8));
}

void Horizontal(Passes passes, const std::int16_t* row, const Axis& x,
                [[maybe_unused]] int usedTaps, float share, float black, bool write, float* out) {
#if defined(MEROVANE_RESAMPLE_AVX2)
  if (passes == Passes::Avx2) {
    return HorizontalPassAvx2(row, x, usedTaps, share, black, write, out);
  }
#endif
  HorizontalPass(row, x, share, black, write, 0, out, passes != Passes::Plain);
}

}  // namespace

Passes BestPasses() {
#if defined(MEROVANE_RESAMPLE_AVX2)
  static const Passes best = __builtin_cpu_supports("avx2") ? Passes::Avx2 : Passes::Sse2;
  return best;
#elif defined(__SSE2__)
  return Passes::Sse2;
#else
  return Passes::Plain;
#endif
}

Axis MakeAxis(const AxisLayout& layout, double photoStart, double photoExtent, double clipStart,
              double clipEnd, int sourceSamples, double sourceExtent, int lobes) {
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
  const double support = lobes * scale;
  // No output sample reads more than the whole source: a photo drawn far smaller than a pixel
  // (a show's zoom near 0) would otherwise ask for a filter wider than the photo by millions.
  axis.taps =
      static_cast<int>(std::min(std::ceil(2 * support), static_cast<double>(sourceSamples))) + 2;
  axis.taps = (axis.taps + 7) / 8 * 8;  // whole vectors of eight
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
    // Clamped before they become ints: the support of a photo drawn far below a pixel spans
    // far more than the photo, by more than an int holds.
    const auto sample = [&](double at) {
      return static_cast<int>(
          std::clamp(std::floor(at + 0.5), 0.0, static_cast<double>(sourceSamples)));
    };
    const int lo = sample(sourceCentre - support);
    int hi = sample(sourceCentre + support);
    hi = std::min(hi, lo + axis.taps);
    double sum = 0;
    for (int j = lo; j < hi; ++j)
      sum += w[j - lo] = Lanczos((j - sourceCentre + 0.5) / scale, lobes);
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

namespace {

// Source rows: row y at (y % capacity) rows from `base`. A whole plane (its height), or the last
// rows of a stream.
struct RowSource {
  const std::uint8_t* base;
  int width;
  int capacity;
  const std::uint8_t* Row(int y) const {
    return base + static_cast<std::size_t>(y % capacity) * width;
  }
};

RowSource WholePlane(const Plane8& plane) {
  return {plane.bytes.data(), plane.width, std::max(plane.height, 1)};
}

// A layer's rows, each drawn on its own: the vertical pass over the columns the horizontal
// pass reads, then the horizontal pass.
class LayerRows {
 public:
  LayerRows(const RowSource& source, double black, const Axis& x, const Axis& y, double opacity,
            Scratch& scratch)
      : source_(source),
        black_(static_cast<float>(black)),
        opacity_(static_cast<float>(opacity)),
        x_(x),
        y_(y),
        columns_(x.sourceEnd - x.sourceFirst),
        sources_(static_cast<std::size_t>(std::max(y.taps, 1))),
        passes_(std::min(scratch.passes, BestPasses())),
        usedTaps_(UsedTaps(x)),
        scratch_(scratch) {
    scratch.sums.resize(columns_);
    // Padding taps read zeros past the last column.
    scratch.row.assign(static_cast<std::size_t>(columns_) + x.taps, 0);
  }

  // out = out * (first ? 0 : 1) + opacity * covered picture, for output row `oy`.
  void Draw(int oy, bool first, float* o, int outWidth) {
    const int iy = oy - y_.first;
    if (oy < y_.first || oy >= y_.end || y_.coverage[iy] <= 0) {
      if (first) std::fill(o, o + outWidth, 0.0f);
      return;
    }
    std::int32_t* sums = scratch_.sums.data();
    std::int16_t* row = scratch_.row.data();
    const int taps = y_.count[iy];
    for (int t = 0; t < taps; ++t) sources_[t] = source_.Row(y_.start[iy] + t) + x_.sourceFirst;
    Vertical(passes_, sources_.data(), &y_.weights[static_cast<std::size_t>(iy) * y_.taps], taps,
             columns_, sums);
    constexpr int kShift = kWeightBits - kRowBits;
    for (int c = 0; c < columns_; ++c) {
      row[c] = static_cast<std::int16_t>((sums[c] + (1 << (kShift - 1))) >> kShift);
    }
    if (first) {
      std::fill(o, o + x_.first, 0.0f);
      std::fill(o + x_.end, o + outWidth, 0.0f);
    }
    Horizontal(passes_, row, x_, usedTaps_, opacity_ * y_.coverage[iy], black_, first, o);
  }

 private:
  RowSource source_;
  float black_;
  float opacity_;
  const Axis& x_;
  const Axis& y_;
  int columns_;
  std::vector<const std::uint8_t*> sources_;
  Passes passes_;
  int usedTaps_;
  Scratch& scratch_;
};

}  // namespace

void DrawLayer(const Plane8& source, double black, const Axis& x, const Axis& y, double opacity,
               bool first, float* out, int outWidth, int outHeight, Scratch& scratch) {
  const std::size_t size = static_cast<std::size_t>(outWidth) * outHeight;
  const bool empty = x.first == x.end || y.first == y.end || opacity <= 0;
  if (first && empty) {
    std::fill(out, out + size, 0.0f);
    return;
  }
  const float keep = static_cast<float>(1 - opacity);
  if (!first && keep != 1) {
    for (std::size_t i = 0; i < size; ++i) out[i] *= keep;
  }
  if (empty) return;
  LayerRows rows(WholePlane(source), black, x, y, opacity, scratch);
  for (int oy = 0; oy < outHeight; ++oy) {
    rows.Draw(oy, first, out + static_cast<std::size_t>(oy) * outWidth, outWidth);
  }
}

void ResampleToBytes(const Plane8& source, double black, const Axis& x, const Axis& y,
                     std::uint8_t* out, int outWidth, int outHeight, Scratch& scratch) {
  const float blackValue = static_cast<float>(black);
  if (x.first == x.end || y.first == y.end) {
    std::fill(out, out + static_cast<std::size_t>(outWidth) * outHeight,
              static_cast<std::uint8_t>(std::lrint(std::clamp(blackValue, 0.0f, 255.0f))));
    return;
  }
  LayerRows rows(WholePlane(source), black, x, y, 1, scratch);
  scratch.line.resize(static_cast<std::size_t>(outWidth));
  for (int oy = 0; oy < outHeight; ++oy) {
    rows.Draw(oy, true, scratch.line.data(), outWidth);
    Quantize(scratch.line.data(), scratch.line.size(), blackValue, 0, 255,
             out + static_cast<std::size_t>(oy) * outWidth);
  }
}

struct StreamedResample::State {
  State(int sourceWidth, int sourceHeight, double black, Axis xAxis, Axis yAxis,
        std::uint8_t* outBytes, int width, int height)
      : x(std::move(xAxis)),
        y(std::move(yAxis)),
        // Each output row is drawn once its last source row is in, and the windows' ends only
        // grow down the axis: no row is needed after `taps` rows more have come.
        ring(static_cast<std::size_t>(std::max(y.taps, 1)) * sourceWidth),
        rows({ring.data(), sourceWidth, std::max(y.taps, 1)}, black, x, y, 1, scratch),
        blackValue(static_cast<float>(black)),
        sourceWidth(sourceWidth),
        sourceHeight(sourceHeight),
        out(outBytes),
        outWidth(width),
        outHeight(height) {
    scratch.line.resize(static_cast<std::size_t>(outWidth));
  }

  // Output row `oy` can be drawn with the source rows up to `last`.
  bool Ready(int oy, int last) const {
    const int i = oy - y.first;
    if (oy < y.first || oy >= y.end || y.coverage[i] <= 0) return true;
    return y.start[i] + y.count[i] - 1 <= last;
  }

  Axis x, y;
  Scratch scratch;
  std::vector<std::uint8_t> ring;
  LayerRows rows;
  float blackValue;
  int sourceWidth, sourceHeight;
  std::uint8_t* out;
  int outWidth, outHeight;
  int pushed = 0;  // source rows in
  int drawn = 0;   // output rows out
};

StreamedResample::StreamedResample(int sourceWidth, int sourceHeight, double black, Axis x, Axis y,
                                   std::uint8_t* out, int outWidth, int outHeight)
    : state_(std::make_unique<State>(sourceWidth, sourceHeight, black, std::move(x), std::move(y),
                                     out, outWidth, outHeight)) {}

StreamedResample::~StreamedResample() = default;

std::uint8_t* StreamedResample::NextRow() {
  State& s = *state_;
  return s.ring.data() + static_cast<std::size_t>(s.pushed % std::max(s.y.taps, 1)) * s.sourceWidth;
}

void StreamedResample::Push() {
  State& s = *state_;
  const int last = s.pushed++;
  const bool all = s.pushed >= s.sourceHeight;
  for (; s.drawn < s.outHeight && (all || s.Ready(s.drawn, last)); ++s.drawn) {
    s.rows.Draw(s.drawn, true, s.scratch.line.data(), s.outWidth);
    Quantize(s.scratch.line.data(), s.scratch.line.size(), s.blackValue, 0, 255,
             s.out + static_cast<std::size_t>(s.drawn) * s.outWidth);
  }
}

void Quantize(const float* values, std::size_t count, float black, float low, float high,
              std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 blacks = _mm_set1_ps(black), lows = _mm_set1_ps(low), highs = _mm_set1_ps(high);
  const auto rounded = [&](std::size_t at) {
    const __m128 v =
        _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_loadu_ps(values + at), blacks), lows), highs);
    return _mm_cvtps_epi32(v);  // to nearest
  };
  for (; i + 16 <= count; i += 16) {
    const __m128i low8 = _mm_packs_epi32(rounded(i), rounded(i + 4));
    const __m128i high8 = _mm_packs_epi32(rounded(i + 8), rounded(i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low8, high8));
  }
#endif
  for (; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(std::lrint(std::clamp(values[i] + black, low, high)));
  }
}

}  // namespace merovane::render_detail
