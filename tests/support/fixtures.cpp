#include "merovane/testing/fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>

namespace merovane::testing {

TempDir::TempDir() {
  std::random_device entropy;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("merovane-test-" + std::to_string(entropy()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders made read-only by a test must be writable again to be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

namespace {

std::vector<unsigned char> Encode(JpegKind kind) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  constexpr int kSide = 16;
  int components = 3;
  info.in_color_space = JCS_RGB;
  if (kind == JpegKind::kCmyk) {
    components = 4;
    info.in_color_space = JCS_CMYK;
  } else if (kind == JpegKind::kGray) {
    components = 1;
    info.in_color_space = JCS_GRAYSCALE;
  }
  info.image_width = kSide;
  info.image_height = kSide;
  info.input_components = components;
  jpeg_set_defaults(&info);
  if (kind == JpegKind::kProgressive) jpeg_simple_progression(&info);
  if (kind == JpegKind::kArithmetic) info.arith_code = TRUE;
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(kSide * components);
  for (int y = 0; y < kSide; ++y) {
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<JSAMPLE>((x * 13 + y * 7) & 0xFF);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<unsigned char> jpeg(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return jpeg;
}

std::vector<unsigned char> AppSegments(std::size_t bytes) {
  std::vector<unsigned char> segments;
  std::mt19937 noise(7);
  while (bytes > 0) {
    const std::size_t payload = std::min<std::size_t>(bytes, 65533);
    const std::size_t length = payload + 2;
    segments.insert(segments.end(), {0xFF, 0xE1, static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length & 0xFF)});
    const char exif[] = "Exif\0\0";
    for (std::size_t i = 0; i < payload; ++i)
      segments.push_back(i < 6 ? static_cast<unsigned char>(exif[i])
                               : static_cast<unsigned char>(noise() & 0xFF));
    bytes -= payload;
  }
  return segments;
}

}  // namespace

std::size_t FrameMarkerOffset(const std::vector<unsigned char>& jpeg) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) throw std::runtime_error("not a marker");
    const unsigned char marker = jpeg[at + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return at;
    at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  }
  throw std::runtime_error("no frame marker");
}

std::vector<unsigned char> MakeJpeg(const JpegOptions& options) {
  std::vector<unsigned char> jpeg = Encode(options.kind);
  const std::size_t frame = FrameMarkerOffset(jpeg);
  jpeg[frame + 5] = static_cast<unsigned char>(options.height >> 8);
  jpeg[frame + 6] = static_cast<unsigned char>(options.height & 0xFF);
  jpeg[frame + 7] = static_cast<unsigned char>(options.width >> 8);
  jpeg[frame + 8] = static_cast<unsigned char>(options.width & 0xFF);
  if (options.appBytesBeforeFrame > 0) {
    const auto segments = AppSegments(options.appBytesBeforeFrame);
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());  // right after SOI
  }
  return jpeg;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) throw std::runtime_error("the last line has no CR LF");
    const std::string line = text.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos)
      throw std::runtime_error("a lone CR or LF inside line " + std::to_string(lines.size()));
    lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

}  // namespace merovane::testing
