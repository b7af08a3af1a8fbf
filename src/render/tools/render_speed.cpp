// Times the frame renderer on camera-sized photos, against a bilinear sampler of the same
// photo in the same run (the least a sub-pixel drawing can cost, with no filter at all).
// Usage: render_speed [FRAMES] [WIDTHxHEIGHT]
//        render_speed --show SLIDES [WIDTHxHEIGHT]: draws a whole show of that many slides of
//        1 s (a photo of 24 megapixels each, 0.5 s fades) into a sink that keeps nothing, for
//        a memory measurement from outside (say, /usr/bin/time -v).
//        render_speed --photo FILE: writes the camera-like photo of 24 megapixels used here.
//        render_speed --first FILE ZOOM [WIDTHxHEIGHT]: the first frame of a still slide of
//        that photo at that zoom (1 = fitted; 565x424 unless given), the photo's decoding
//        included, in ms: run once per fresh process, it is the cold time a preview waits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_like.h"
#include "merovane/render/geometry.h"
#include "merovane/render/renderer.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The bilinear baseline: each video pixel's luma from the four nearest photo pixels.
void Bilinear(const merovane::testing::Pixels& grey, const merovane::Box& box, int width,
              int height, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(width) * height);
  const double sx = grey.width / box.width, sy = grey.height / box.height;
  for (int y = 0; y < height; ++y) {
    const double v = std::clamp((y + 0.5 - box.y) * sy - 0.5, 0.0, grey.height - 1.001);
    const int y0 = static_cast<int>(v);
    const double fy = v - y0;
    for (int x = 0; x < width; ++x) {
      const double u = std::clamp((x + 0.5 - box.x) * sx - 0.5, 0.0, grey.width - 1.001);
      const int x0 = static_cast<int>(u);
      const double fx = u - x0;
      const double top = grey.At(x0, y0) * (1 - fx) + grey.At(x0 + 1, y0) * fx;
      const double bottom = grey.At(x0, y0 + 1) * (1 - fx) + grey.At(x0 + 1, y0 + 1) * fx;
      out[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>(16 + (top * (1 - fy) + bottom * fy) * 219 / 255);
    }
  }
}

class DiscardingSink : public merovane::FrameSink {
 public:
  void Write(const merovane::Frame&) override {}
  void Finish() override {}
};

// The window's default motion: zoom 110 % to 200 % and a pan.
merovane::MotionPreset DefaultMotion() {
  merovane::MotionPreset motion;
  motion.zoom = 11000, motion.zoomEnd = 20000;
  motion.offsetX = -800, motion.offsetEndX = 800;
  motion.offsetY = 300, motion.offsetEndY = -300;
  return motion;
}

int RenderShow(int slides, const merovane::VideoFormat& format) {
  const merovane::testing::TempDir dir;
  merovane::testing::WriteFile(
      dir / "a.jpg", merovane::testing::EncodeJpeg(merovane::tools::CameraLike(6000, 4000, 1), 92));
  merovane::Show show{dir.path().string(), {}};
  for (int i = 0; i < slides; ++i) show.cells.push_back({"a.jpg", DefaultMotion(), 500, 500});
  merovane::FrameRenderer renderer(show, format, merovane::PixelLayout::Yuv420);
  DiscardingSink sink;
  const auto start = Clock::now();
  merovane::RenderFrames(renderer, sink);
  std::printf("%d slides, %lld frames in %.1f s; photos decoded %lld, most held at once %d\n",
              slides, static_cast<long long>(renderer.FrameCount()), Seconds(start),
              static_cast<long long>(renderer.Stats().decodes), renderer.Stats().mostHeld);
  return 0;
}

int FirstFrame(const std::string& file, double zoom, const merovane::VideoFormat& format) {
  const std::filesystem::path path = std::filesystem::absolute(file);
  merovane::MotionPreset still;
  still.zoom = still.zoomEnd = static_cast<int>(std::lround(zoom * 10000));
  merovane::Show show{path.parent_path().string(), {{path.filename().string(), still, 1000, 0}}};
  merovane::FrameRenderer renderer(show, format, merovane::PixelLayout::Yuv420);
  merovane::Frame frame;
  const auto start = Clock::now();
  renderer.Render(0, frame);
  std::printf("%.1f\n", Seconds(start) * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--photo") {
    merovane::testing::WriteFile(
        argv[2], merovane::testing::EncodeJpeg(merovane::tools::CameraLike(6000, 4000, 1), 92));
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "--first") {
    merovane::VideoFormat preview{565, 424, 30};
    if (argc > 4) std::sscanf(argv[4], "%dx%d", &preview.width, &preview.height);
    return FirstFrame(argv[2], std::atof(argv[3]), preview);
  }
  merovane::VideoFormat format{1440, 1080, 30};
  const bool wholeShow = argc > 1 && std::string(argv[1]) == "--show";
  const int at = wholeShow ? 2 : 1;
  const int number = argc > at ? std::atoi(argv[at]) : (wholeShow ? 10 : 120);
  if (argc > at + 1) std::sscanf(argv[at + 1], "%dx%d", &format.width, &format.height);
  if (wholeShow) return RenderShow(number, format);
  const int frames = number;

  const merovane::testing::TempDir dir;
  const auto photo = merovane::tools::CameraLike(6000, 4000, 1);
  const std::vector<unsigned char> jpeg = merovane::testing::EncodeJpeg(photo, 92);
  merovane::testing::WriteFile(dir / "a.jpg", jpeg);

  // One slide over 8 s: with no photo decoded ahead, the frames' time is the drawing's alone.
  const merovane::MotionPreset motion = DefaultMotion();
  merovane::Show show{dir.path().string(), {{"a.jpg", motion, 8000, 0}}};

  merovane::FrameRenderer renderer(show, format, merovane::PixelLayout::Yuv420);
  merovane::Frame frame;
  // Frames spread over the whole slide, so that every zoom is drawn.
  const std::int64_t count = std::clamp<std::int64_t>(frames, 2, renderer.FrameCount());
  const auto frameAt = [&](std::int64_t i) {
    return i * (renderer.FrameCount() - 1) / (count - 1);
  };
  auto start = Clock::now();
  renderer.Render(0, frame);
  const double first = Seconds(start);  // with the photo's decoding
  start = Clock::now();
  for (std::int64_t k = 1; k < count; ++k) renderer.Render(frameAt(k), frame);
  const double drawn = Seconds(start) / static_cast<double>(count - 1);

  start = Clock::now();
  const merovane::testing::Pixels decoded = merovane::testing::DecodeJpeg(jpeg);
  const double decode = Seconds(start);
  merovane::testing::Pixels grey{decoded.width, decoded.height, 1, {}};
  grey.samples.resize(static_cast<std::size_t>(grey.width) * grey.height);
  for (std::size_t i = 0; i < grey.samples.size(); ++i)
    grey.samples[i] = decoded.samples[3 * i + 1];
  std::vector<std::uint8_t> out;
  start = Clock::now();
  for (std::int64_t k = 1; k < count; ++k) {
    const auto& timeline = renderer.timeline();
    const auto visible = timeline.At(static_cast<double>(frameAt(k)) * 1000 / format.fps);
    const merovane::Box box =
        merovane::PhotoBox(merovane::ShowFrame(format), grey.width, grey.height,
                           merovane::PlacementAt(motion, visible.back().progress));
    Bilinear(grey, box, format.width, format.height, out);
  }
  const double bilinear = Seconds(start) / static_cast<double>(count - 1);

  std::printf("frames %lld at %dx%d from 6000x4000 photos\n", static_cast<long long>(count),
              format.width, format.height);
  std::printf("renderer, a frame (luma and chroma, Lanczos):  %.2f ms\n", drawn * 1000);
  std::printf("bilinear luma alone, full-size photo:          %.2f ms\n", bilinear * 1000);
  std::printf("ratio renderer / bilinear:                      %.2f\n", drawn / bilinear);
  std::printf("the first frame, with the photo's decoding:     %.0f ms\n", first * 1000);
  std::printf("libjpeg decoding the photo at full size:       %.0f ms\n", decode * 1000);
  std::printf("photos decoded %lld, most held at once %d\n",
              static_cast<long long>(renderer.Stats().decodes), renderer.Stats().mostHeld);
  return 0;
}
