#include <optional>
#include <vector>

#include <jerror.h>  // libjpeg's message numbers

#include "checks.h"
#include "merovane/platform/errors.h"
#include "merovane/platform/jpeg_header.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/libjpeg_reading.h"

namespace merovane::fuzzing {
namespace {

struct FrameSize {
  int width = 0;
  int height = 0;
};

bool IsFrameMarker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The size in the first frame header, found by walking the markers the way a decoder
// does: anything between segments that is not a marker is passed over. Empty when the
// walk ends before a frame header that lies wholly inside the bytes.
std::optional<FrameSize> FirstFrameSize(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  for (;;) {
    while (at < size && data[at] != 0xFF) ++at;
    while (at < size && data[at] == 0xFF) ++at;
    if (at >= size) return std::nullopt;
    const std::uint8_t marker = data[at++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (at + 2 > size) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(data[at]) << 8 | data[at + 1];
    if (IsFrameMarker(marker)) {
      if (at + 7 > size) return std::nullopt;
      return FrameSize{data[at + 5] << 8 | data[at + 6], data[at + 3] << 8 | data[at + 4]};
    }
    at += length;
  }
}

// Reads from memory and checks that reading only moves forward.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t wanted) {
    if (offset < nextUnread_)
      throw CheckFailure("the reader went back to offset " + std::to_string(offset));
    if (++calls_ > size_ + 200000) throw CheckFailure("the reader does not stop asking for bytes");
    if (offset >= size_) return 0;
    const std::size_t got = std::min<std::size_t>(wanted, size_ - offset);
    std::copy(data_ + offset, data_ + offset + got, buffer);
    nextUnread_ = offset + got;
    return got;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t nextUnread_ = 0;
  std::size_t calls_ = 0;
};

PictureSize ReadWith(JpegHeaderReader& reader, const std::uint8_t* data, std::size_t size) {
  MemoryFile file(data, size);
  return reader.Read([&file](std::uint64_t offset, unsigned char* buffer, std::size_t wanted) {
    return file.ReadAt(offset, buffer, wanted);
  });
}

int CheckErrorText(const std::string& text) {
  constexpr std::string_view prefix = "JPEG error #";
  int code = -1;
  if (text.starts_with(prefix) && text.size() > prefix.size() && text.size() <= prefix.size() + 3 &&
      text.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
    code = std::stoi(text.substr(prefix.size()));
  if (code <= 0 || code >= JMSG_LASTMSGCODE)
    throw CheckFailure("a bad photo gave \"" + text + "\", not a libjpeg message number");
  return code;
}

// libjpeg's own reading of the whole file, and the reader's in the same terms.
using WholeFileVerdict = testing::LibjpegReading;

std::string Described(const WholeFileVerdict& verdict) {
  if (verdict.code != 0) return "JPEG error #" + std::to_string(verdict.code);
  return std::to_string(verdict.width) + " x " + std::to_string(verdict.height);
}

// The reader gives what libjpeg gives for the whole file, but where it reads further:
// a 12-bit frame (then the checks libjpeg makes of any frame past its precision) and a
// lossless frame (then its own checks, held by the frame size check above).
void CheckAgainstLibjpeg(const std::uint8_t* data, std::size_t size, const WholeFileVerdict& ours) {
  const WholeFileVerdict whole = testing::ReadWithLibjpeg(data, size);
  if (whole.code == JERR_SOF_UNSUPPORTED && whole.width == 0 &&
      (whole.marker == 0xC3 || whole.marker == 0xCB))
    return;
  if (whole.code == JERR_BAD_PRECISION && whole.precision == 12) {
    const bool sameSize =
        ours.code == 0 && ours.width == whole.width && ours.height == whole.height;
    if (sameSize || ours.code == JERR_COMPONENT_COUNT || ours.code == JERR_BAD_SAMPLING) return;
    throw CheckFailure("a 12-bit frame of " + Described({0, whole.width, whole.height}) +
                       " read as " + Described(ours));
  }
  if (ours.code != whole.code ||
      (whole.code == 0 && (ours.width != whole.width || ours.height != whole.height)))
    throw CheckFailure("read as " + Described(ours) + ", libjpeg reading the whole file gives " +
                       Described(whole));
}

}  // namespace

void CheckJpegHeader(const std::uint8_t* data, std::size_t size) {
  JpegHeaderReader reader;
  WholeFileVerdict ours;
  try {
    const PictureSize read = ReadWith(reader, data, size);
    ours.width = read.width;
    ours.height = read.height;
    if (size == 0) {
      if (read.width != 0 || read.height != 0) throw CheckFailure("an empty file is not 0 x 0");
    } else {
      if (read.width <= 0 || read.height <= 0 || read.width > 65535 || read.height > 65535)
        throw CheckFailure("impossible size " + std::to_string(read.width) + " x " +
                           std::to_string(read.height));
      const auto frame = FirstFrameSize(data, size);
      if (frame && (frame->width != read.width || frame->height != read.height))
        throw CheckFailure("read " + std::to_string(read.width) + " x " +
                           std::to_string(read.height) + ", the frame header says " +
                           std::to_string(frame->width) + " x " + std::to_string(frame->height));
    }
  } catch (const PictureError& error) {
    ours.code = CheckErrorText(error.what());
  }
  if (size > 0) CheckAgainstLibjpeg(data, size, ours);

  // The same reader goes on to the next photo of a folder.
  static const std::vector<unsigned char> kNextPhoto = testing::MakeJpeg({640, 480});
  const PictureSize next = ReadWith(reader, kNextPhoto.data(), kNextPhoto.size());
  if (next.width != 640 || next.height != 480)
    throw CheckFailure("after this file the reader misreads the next photo");
}

}  // namespace merovane::fuzzing
