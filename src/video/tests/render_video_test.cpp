// The whole pipeline: a show's photo drawn by the renderer, encoded, decoded again.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "decoded_video.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"
#include "merovane/video/video_file.h"

namespace merovane {
namespace {

using testing::DecodedLuma;
using testing::EncodeJpeg;
using testing::Pixels;
using testing::ProbeStream;
using testing::TempDir;
using testing::WriteFile;

// Grey 60 with a soft white spot of sigma 4 px at the photo's centre.
Pixels SpotPhoto(int width, int height) {
  Pixels pixels{width, height, 1, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
      const double spot = std::exp(-(dx * dx + dy * dy) / (2 * 4.0 * 4.0));
      pixels.samples.push_back(static_cast<std::uint8_t>(std::lround(60 + 190 * spot)));
    }
  }
  return pixels;
}

// A slow pan: the spot moves 3 % of the frame's width over the 3 s the slide is seen, about
// 0.107 px a frame at 320x240 and 30 fps. Where the slide stands alone (500 ms to 2500 ms)
// every frame must show it further right, where the show's motion puts it.
TEST(RenderVideoFileTest, AMarkersPathSurvivesDrawingEncodingAndDecoding) {
  TempDir dir;
  WriteFile(dir / "spot.jpg", EncodeJpeg(SpotPhoto(400, 300), 98));
  Show show;
  show.folder = dir.path().string();
  ShowCell cell;
  cell.image = "spot.jpg";
  cell.motion.zoom = cell.motion.zoomEnd = 10000;
  cell.motion.offsetEndX = 300;
  cell.timeMs = 2000;
  cell.transitionMs = 500;
  show.cells.push_back(cell);
  VideoOptions options;
  options.format = VideoFormat{320, 240, 30};
  // Lossless, so that what is judged is the drawing's path; the encoder's own at its default
  // quality is judged with frames of the tests' own.
  options.quality = 0;

  const VideoSummary summary = RenderVideoFile(dir / "out.mp4", show, options);
  EXPECT_EQ(summary.frames, 90);
  EXPECT_EQ(summary.lengthMs, 3000);
  EXPECT_EQ(ProbeStream(dir / "out.mp4", "v:0")["nb_read_frames"], "90");

  const auto decoded = DecodedLuma(dir / "out.mp4", 320, 240);
  ASSERT_EQ(decoded.size(), 90u);
  // Grey 60 in limited range.
  const int background = static_cast<int>(std::lround(16 + 219 * 60 / 255.0));
  double previous = 0, worst = 0, jitter = 0;
  std::vector<double> path;
  for (int k = 15; k <= 75; ++k) {
    double x = 0, y = 0;
    testing::LumaCentroid(decoded[static_cast<std::size_t>(k)], 320, x, y, background);
    const double expected = 160 + 0.03 * 320 * (k / 30.0) / 3.0;
    worst = std::max(worst, std::abs(x - expected));
    if (!path.empty()) {
      EXPECT_GT(x, previous) << "frame " << k << " stepped back";
    }
    EXPECT_NEAR(y, 120, 0.1) << "frame " << k;
    previous = x;
    path.push_back(x);
  }
  for (std::size_t k = 2; k < path.size(); ++k)
    jitter += std::abs(path[k] - 2 * path[k - 1] + path[k - 2]) / double(path.size() - 2);
  EXPECT_LT(worst, 0.05);
  EXPECT_LT(jitter, 0.02);  // px/frame²; whole-pixel steps of this pan give about 0.2
}

}  // namespace
}  // namespace merovane
