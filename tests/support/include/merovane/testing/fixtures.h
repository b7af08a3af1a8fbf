#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace merovane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

enum class JpegKind { kBaseline, kProgressive, kArithmetic, kCmyk, kGray };

struct JpegOptions {
  std::uint16_t width = 640;
  std::uint16_t height = 480;
  JpegKind kind = JpegKind::kBaseline;
  // Bytes of an Exif-like APP1 segment placed before the frame marker (0 for none);
  // more than one segment's worth becomes a chain of segments.
  std::size_t appBytesBeforeFrame = 0;
};

// A small real JPEG (16 x 16 pixels encoded) whose frame header claims any size.
std::vector<unsigned char> MakeJpeg(const JpegOptions& options = {});

// Offset of the frame (SOFn) marker in a JPEG made above.
std::size_t FrameMarkerOffset(const std::vector<unsigned char>& jpeg);

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// The names in a folder, sorted: what a run left behind.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);

// The lines of a show file, split at CR LF; fails the test when a line ends otherwise.
std::vector<std::string> SplitCrLfLines(const std::string& text);

}  // namespace merovane::testing
