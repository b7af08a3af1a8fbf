#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "merovane/platform/photo_folder.h"

namespace merovane {

// Reads bytes at an offset into `buffer`; returns how many, 0 at the end of the file.
// Throws PictureError when the file cannot be read.
using ReadAtFunction =
    std::function<std::size_t(std::uint64_t offset, unsigned char* buffer, std::size_t size)>;

// Reads a JPEG's frame size through libjpeg, fetching small chunks and jumping over the
// marker segments libjpeg skips (Exif, XMP, ICC), so a large photo costs a few KB.
// One reader serves many files in turn; it is not shared between threads.
class JpegHeaderReader {
 public:
  // One page: between the segments it jumps over, libjpeg reads a few hundred bytes.
  static constexpr std::size_t kChunkSize = 4096;

  JpegHeaderReader();
  ~JpegHeaderReader();
  JpegHeaderReader(const JpegHeaderReader&) = delete;
  JpegHeaderReader& operator=(const JpegHeaderReader&) = delete;

  // Throws PictureError("JPEG error #N") with libjpeg's message code.
  PictureSize Read(const ReadAtFunction& readAt);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace merovane
