#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "photo.h"

namespace merovane::render_detail {

// One axis of a separable Lanczos-3 resampling: for each output sample its first source
// sample and its weights (sum 1 in Q14, zero-padded to `taps`), as Pillow's resize reckons
// them. The filter widens with the reduction, so nothing aliases when a photo is drawn small.
struct Axis {
  int taps = 0;
  int first = 0;  // the output samples the photo covers at all: [first, end)
  int end = 0;
  int sourceFirst = 0;  // the source samples any of them reads: [sourceFirst, sourceEnd)
  int sourceEnd = 0;
  std::vector<int> start;             // per output sample from `first`
  std::vector<int> count;             // taps that are not padding
  std::vector<std::int16_t> weights;  // `taps` per output sample
  std::vector<float> coverage;        // share of the output sample the photo covers
};

struct AxisLayout {
  int samples = 0;           // output samples
  double sampleSize = 1;     // in video pixels (chroma of 4:2:0: 2)
  double firstCentre = 0.5;  // the centre of output sample 0, in video pixels
};

// The photo spans [photoStart, photoStart + photoExtent) in video pixels, its `sourceSamples`
// samples evenly over it; only [clipStart, clipEnd) of the video shows it. `lobes`: 3 for the
// frames' Lanczos-3; more for a filter nearer the ideal, at more taps.
Axis MakeAxis(const AxisLayout& layout, double photoStart, double photoExtent, double clipStart,
              double clipEnd, int sourceSamples, double sourceExtent, int lobes = 3);

// The instructions the two passes are drawn with, each giving the same bytes: plain loops,
// SSE2 where the compiler targets it, AVX2 where this processor also has it.
enum class Passes { Plain, Sse2, Avx2 };

// The best of them here, found once.
Passes BestPasses();

// Reusable rows for DrawLayer and ResampleToBytes.
struct Scratch {
  std::vector<std::int32_t> sums;
  std::vector<std::int16_t> row;
  std::vector<float> line;       // ResampleToBytes' row before its rounding
  Passes passes = BestPasses();  // a test may ask for fewer; more than BestPasses() is not taken
};

// Draws `source` resampled through the axes into `out` (values above black, as floats):
// out = out * (1 - opacity) + opacity * covered picture, with black where the photo is not.
// The `first` layer is drawn over black, whatever `out` held.
void DrawLayer(const Plane8& source, double black, const Axis& x, const Axis& y, double opacity,
               bool first, float* out, int outWidth, int outHeight, Scratch& scratch);

// DrawLayer's first layer at full opacity, rounded to bytes (0 to 255) a row at a time:
// the same bytes as DrawLayer and Quantize give, with no plane of floats between them.
void ResampleToBytes(const Plane8& source, double black, const Axis& x, const Axis& y,
                     std::uint8_t* out, int outWidth, int outHeight, Scratch& scratch);

// ResampleToBytes for a plane whose rows come one after another, top to bottom: it keeps only
// the rows the filter still needs, and draws each output row as soon as its rows are in. The
// same bytes.
class StreamedResample {
 public:
  StreamedResample(int sourceWidth, int sourceHeight, double black, Axis x, Axis y,
                   std::uint8_t* out, int outWidth, int outHeight);
  ~StreamedResample();
  StreamedResample(const StreamedResample&) = delete;
  StreamedResample& operator=(const StreamedResample&) = delete;

  std::uint8_t* NextRow();  // where the next source row goes, sourceWidth samples
  void Push();              // that row is in

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Bytes from values above black: rounded to nearest, kept within [low, high].
void Quantize(const float* values, std::size_t count, float black, float low, float high,
              std::uint8_t* out);

}  // namespace merovane::render_detail
