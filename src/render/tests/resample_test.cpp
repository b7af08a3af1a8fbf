#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "photo.h"
#include "resample.h"

namespace merovane::render_detail {
namespace {

// Noise over the whole range: any sample read or weighted wrongly changes the sums.
Plane8 Noise(int width, int height, std::uint32_t seed) {
  Plane8 plane;
  plane.width = width;
  plane.height = height;
  plane.bytes.resize(static_cast<std::size_t>(width) * height);
  for (auto& b : plane.bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  if (!plane.bytes.empty()) plane.bytes.front() = 255, plane.bytes.back() = 0;
  return plane;
}

// One axis of a case: the photo's samples, where it lies in video pixels and what of the
// video shows it.
struct AxisCase {
  int samples;
  double photoStart, photoExtent;
  double clipStart, clipEnd;
  int outSamples;
  double sampleSize = 1;  // 2: chroma of 4:2:0
};

struct PassesCase {
  const char* name;
  AxisCase x, y;
  int lobes;
  int xTaps;  // what the case is there for: the horizontal pass's taps, padding included
  double fadeOpacity = 0;  // above 0: a second layer faded in over the first
};

void PrintTo(const PassesCase& c, std::ostream* os) {
  *os << c.name;
}

Axis MakeCaseAxis(const AxisCase& a, int lobes) {
  const AxisLayout layout{a.outSamples, a.sampleSize, a.sampleSize / 2};
  return MakeAxis(layout, a.photoStart, a.photoExtent, a.clipStart, a.clipEnd, a.samples, a.samples,
                  lobes);
}

// The case's layers drawn with the given passes; the canvas starts as garbage, which the
// first layer must cover whole.
std::vector<float> Draw(const PassesCase& c, Passes passes) {
  const Plane8 photo = Noise(c.x.samples, c.y.samples, 7);
  const Axis x = MakeCaseAxis(c.x, c.lobes), y = MakeCaseAxis(c.y, c.lobes);
  std::vector<float> out(static_cast<std::size_t>(c.x.outSamples) * c.y.outSamples, -1234.5f);
  Scratch scratch;
  scratch.passes = passes;
  DrawLayer(photo, 16, x, y, 1, true, out.data(), c.x.outSamples, c.y.outSamples, scratch);
  if (c.fadeOpacity > 0) {
    const Plane8 next = Noise(c.x.samples, c.y.samples, 99);
    AxisCase nx = c.x;
    nx.photoStart += 0.37;  // placed elsewhere, as the next slide is
    const Axis x2 = MakeCaseAxis(nx, c.lobes);
    DrawLayer(next, 16, x2, y, c.fadeOpacity, false, out.data(), c.x.outSamples, c.y.outSamples,
              scratch);
  }
  return out;
}

const char* Name(Passes p) {
  switch (p) {
    case Passes::Plain:
      return "Plain";
    case Passes::Sse2:
      return "Sse2";
    case Passes::Avx2:
      return "Avx2";
  }
  return "?";
}

class PassesTest : public ::testing::TestWithParam<std::tuple<PassesCase, Passes>> {};

TEST_P(PassesTest, DrawTheSameBytesAsThePlainLoops) {
  const auto& [c, passes] = GetParam();
  if (passes > BestPasses()) {
    GTEST_SKIP() << Name(passes) << " is not available here; the best is " << Name(BestPasses());
  }
  ASSERT_EQ(MakeCaseAxis(c.x, c.lobes).taps, c.xTaps);
  const std::vector<float> plain = Draw(c, Passes::Plain);
  const std::vector<float> drawn = Draw(c, passes);
  ASSERT_EQ(drawn.size(), plain.size());
  std::size_t firstDifference = plain.size(), picture = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] != 0) ++picture;
    if (firstDifference == plain.size() && std::memcmp(&plain[i], &drawn[i], sizeof(float)) != 0)
      firstDifference = i;
  }
  EXPECT_GT(picture, 0u) << "the case draws nothing";
  ASSERT_EQ(firstDifference, plain.size())
      << "first at column " << firstDifference % c.x.outSamples << ", row "
      << firstDifference / c.x.outSamples << ": " << drawn[firstDifference] << " against "
      << plain[firstDifference];
}

// Outputs and columns that end mid-vector (16 columns and 8 outputs for AVX2, 8 and 4 for
// SSE2), taps of 8, 16 and those that are no multiple of 16, padded past the taps any output
// weights (slight reductions), the photo's edges inside the video, a photo or a video one
// sample wide, a photo drawn smaller than a pixel.
const PassesCase kCases[] = {
    {"Enlarged8Taps", {37, 3.3, 111.7, 0, 101, 101}, {29, 2.6, 67.9, 0, 77, 77}, 3, 8},
    {"SlightlyReduced16Taps", {157, -4.2, 143.1, 0, 141, 141}, {113, 1.5, 101, 0, 103, 103}, 3, 16},
    {"Reduced24Taps", {301, 0.25, 96.5, 0, 97, 97}, {211, -0.4, 70.3, 0, 69, 69}, 3, 24},
    {"StronglyReduced80Taps", {611, 1.3, 50.2, 0, 53, 53}, {45, 0.6, 40.1, 0, 41, 41}, 3, 80},
    {"HalvedWithEightLobes40Taps", {203, 0, 102, 0, 102, 102}, {97, 0, 49, 0, 49, 49}, 8, 40},
    {"ChromaOfAPan", {91, -2.75, 120.5, 1.5, 118.5, 60, 2}, {67, 3.1, 80.2, 0, 90, 45, 2}, 3, 16},
    {"EdgesInsideAClippedFrame", {40, 10.6, 47.3, 12, 53.9, 67}, {48, 5.2, 40.9, 5, 44, 51}, 3, 8},
    {"OnePixelWideVideo", {40, -10.3, 21.5, 0, 1, 1}, {30, 0, 17, 0, 17, 17}, 3, 16},
    {"OnePixelWidePhoto", {1, 8.4, 2.5, 0, 23, 23}, {35, 0.5, 19, 0, 21, 21}, 3, 8},
    {"FadeOverAFirstLayer", {120, -3.6, 97.1, 0, 93, 93}, {80, 1.3, 61.7, 0, 63, 63}, 3, 16, 0.37},
    {"FadeOverAFirstLayer8Taps", {31, 0.2, 52.4, 0, 53, 53}, {23, 0, 41, 0, 41, 41}, 3, 8, 0.81},
    // Zooms near 0: no more taps than the photo has samples, where the filter's width would
    // ask for some 240,000, or for more than an int holds.
    {"PhotoFarBelowAPixel", {40, 4.2, 0.001, 0, 9, 9}, {30, 0, 17, 0, 17, 17}, 3, 48},
    {"PhotoBillionsOfTimesBelowAPixel", {40, 4.2, 1e-8, 0, 9, 9}, {30, 0, 17, 0, 17, 17}, 3, 48},
};

INSTANTIATE_TEST_SUITE_P(Cases, PassesTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Passes::Sse2, Passes::Avx2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  Name(std::get<1>(info.param));
                         });

// The photo's reduction draws straight to bytes, and from rows that come one at a time: the
// same bytes as the frames' way, floats and then Quantize, with the first layer alone.
class ToBytesTest : public ::testing::TestWithParam<PassesCase> {};

TEST_P(ToBytesTest, RowByRowAndStreamedGiveTheFramesBytes) {
  const PassesCase& c = GetParam();
  const Plane8 photo = Noise(c.x.samples, c.y.samples, 7);
  const Axis x = MakeCaseAxis(c.x, c.lobes), y = MakeCaseAxis(c.y, c.lobes);
  const int width = c.x.outSamples, height = c.y.outSamples;
  const std::size_t size = static_cast<std::size_t>(width) * height;
  std::vector<float> floats(size);
  Scratch scratch;
  DrawLayer(photo, 16, x, y, 1, true, floats.data(), width, height, scratch);
  std::vector<std::uint8_t> expected(size);
  Quantize(floats.data(), size, 16, 0, 255, expected.data());

  std::vector<std::uint8_t> direct(size, 7);
  ResampleToBytes(photo, 16, x, y, direct.data(), width, height, scratch);
  EXPECT_EQ(direct, expected);

  std::vector<std::uint8_t> streamed(size, 7);
  StreamedResample stream(photo.width, photo.height, 16, x, y, streamed.data(), width, height);
  for (int row = 0; row < photo.height; ++row) {
    std::copy_n(photo.Row(row), photo.width, stream.NextRow());
    stream.Push();
  }
  EXPECT_EQ(streamed, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToBytesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace merovane::render_detail
