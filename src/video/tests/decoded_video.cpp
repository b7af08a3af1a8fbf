#include "decoded_video.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace merovane::testing {

#ifndef _WIN32
namespace {
struct PipeCloser {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};
}  // namespace

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string CommandOutput(const std::string& command) {
  FILE* opened = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (opened == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string output;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, opened)) > 0) output.append(buffer, got);
  const int status = ::pclose(opened);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "failed: " << command;
  return output;
}

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream) {
  const std::string text =
      CommandOutput("ffprobe -v error -count_frames -select_streams " + stream +
                    " -show_streams -of default=nw=1 " + Quoted(path));
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::vector<std::vector<std::uint8_t>> DecodedLuma(const std::string& path, int width, int height) {
  const std::string bytes =
      CommandOutput("ffmpeg -v error -i " + Quoted(path) + " -f rawvideo -pix_fmt yuv420p -");
  // The planes as stored: a conversion to grey would stretch limited range to full.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t chroma =
      static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; at + size + 2 * chroma <= bytes.size(); at += size + 2 * chroma)
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  EXPECT_EQ(bytes.size() % (size + 2 * chroma), 0u);
  return frames;
}

std::vector<float> DecodedSound(const std::string& path) {
  const std::string bytes =
      CommandOutput("ffmpeg -v error -i " + Quoted(path) + " -vn -f f32le -ac 1 -ar 48000 -");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

void WriteTone(const std::string& path, double seconds) {
  CommandOutput("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
                std::to_string(seconds) + " -y " + Quoted(path));
}

int UsableCores() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
    ADD_FAILURE() << "sched_getaffinity failed";
    return 1;
  }
  return CPU_COUNT(&cpus);
}
#endif

Frame MarkerFrame(int width, int height, double x, double y) {
  Frame frame;
  frame.layout = PixelLayout::Yuv420;
  frame.width = width;
  frame.height = height;
  for (std::size_t plane = 0; plane < 3; ++plane) {
    Frame::Plane& p = frame.planes[plane];
    p.width = plane == 0 ? width : (width + 1) / 2;
    p.height = plane == 0 ? height : (height + 1) / 2;
    p.stride = p.width + 8;  // a stride wider than the row, as a renderer may keep
    p.bytes.assign(static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(p.height),
                   plane == 0 ? 40 : 128);
  }
  Frame::Plane& luma = frame.planes[0];
  // A Gaussian of sigma 3 px, integrated over each pixel's square [i, i+1) by its centre.
  constexpr double kSigma = 3.0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const double dx = column + 0.5 - x, dy = row + 0.5 - y;
      const double weight = std::exp(-(dx * dx + dy * dy) / (2 * kSigma * kSigma));
      if (weight < 1e-6) continue;
      luma.bytes[static_cast<std::size_t>(row * luma.stride + column)] =
          static_cast<std::uint8_t>(std::lround(40 + 180 * weight));
    }
  }
  return frame;
}

void LumaCentroid(const std::vector<std::uint8_t>& luma, int width, double& x, double& y,
                  int background) {
  double sum = 0, sumX = 0, sumY = 0;
  for (std::size_t i = 0; i < luma.size(); ++i) {
    // A little above the background, so that the encoder's noise there does not count.
    const double above = luma[i] > background + 4 ? luma[i] - double(background) : 0.0;
    const auto column = static_cast<double>(i % static_cast<std::size_t>(width));
    const auto row = static_cast<double>(i / static_cast<std::size_t>(width));
    sum += above;
    sumX += above * (column + 0.5);
    sumY += above * (row + 0.5);
  }
  x = sum > 0 ? sumX / sum : -1;
  y = sum > 0 ? sumY / sum : -1;
}

}  // namespace merovane::testing
