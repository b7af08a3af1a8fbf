#include "merovane/platform/jpeg_header.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "merovane/platform/errors.h"

namespace merovane {
namespace {

// libjpeg reports errors through a callback that must not return; it jumps back to the
// guarded call instead, since C++ exceptions may not cross libjpeg's C frames.
struct ErrorManager {
  jpeg_error_mgr base;  // first, so libjpeg's pointer is also ours
  std::jmp_buf jump;
  int messageCode = 0;
};

struct SourceManager {
  jpeg_source_mgr base;  // first, as above
  const ReadAtFunction* readAt = nullptr;
  std::uint64_t nextOffset = 0;  // file offset of the byte after the buffered chunk
  bool sawEmptyFile = false;
  bool reachedEnd = false;  // the buffer holds the made-up end marker, not file bytes
  std::exception_ptr readFailure;
  std::vector<JOCTET> buffer;
};

const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

[[noreturn]] void ExitWithError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  errors->messageCode = info->err->msg_code;
  std::longjmp(errors->jump, 1);
}

void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}
void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
  auto* source = reinterpret_cast<SourceManager*>(info->src);
  std::size_t got = 0;
  bool failed = false;
  try {
    got = (*source->readAt)(source->nextOffset, source->buffer.data(), source->buffer.size());
  } catch (...) {
    source->readFailure = std::current_exception();
    failed = true;
  }
  if (failed) {
    // Outside the handler: jumping out of a catch block would leak the exception.
    info->err->msg_code = JERR_INPUT_EOF;
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
  }
  if (got == 0) {
    if (source->nextOffset == 0) source->sawEmptyFile = true;
    source->reachedEnd = true;
    // As libjpeg's own sources do: end the stream with an EOI marker so that a cut-off
    // file ends in a JPEG error rather than a wait for more bytes.
    source->base.next_input_byte = kFakeEndOfImage;
    source->base.bytes_in_buffer = sizeof kFakeEndOfImage;
    return TRUE;
  }
  source->nextOffset += got;
  source->base.next_input_byte = source->buffer.data();
  source->base.bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  auto* source = reinterpret_cast<SourceManager*>(info->src);
  const auto wanted = static_cast<std::uint64_t>(count);
  if (wanted <= source->base.bytes_in_buffer) {
    source->base.next_input_byte += wanted;
    source->base.bytes_in_buffer -= wanted;
    return;
  }
  // Jump: the next fill reads from past the skipped segment.
  source->nextOffset += wanted - source->base.bytes_in_buffer;
  source->base.bytes_in_buffer = 0;
  source->base.next_input_byte = nullptr;
}

// Holds no object with a destructor, so the long jump back into it is well defined.
int ReadHeaderGuarded(jpeg_decompress_struct* info, ErrorManager* errors) {
  if (setjmp(errors->jump) != 0) return errors->messageCode;
  jpeg_read_header(info, TRUE);
  return 0;
}

bool IsLosslessFrameMarker(int marker) {
  return marker == 0xC3 || marker == 0xCB;
}

// libjpeg leaves lossless frames (often 16-bit) unread; their frame header has the same
// form as any other, so it is read here with the checks libjpeg makes of its own frames.
// `header` holds the first `buffered` bytes after the marker, the rest follows at `offset`.
// Returns libjpeg's code for a bad header.
int ReadLosslessFrameSize(const ReadAtFunction& readAt, std::uint64_t offset,
                          unsigned char (&header)[8], std::size_t buffered, PictureSize& size) {
  while (buffered < sizeof header) {
    const std::size_t more = readAt(offset, header + buffered, sizeof header - buffered);
    if (more == 0) return JERR_SOF_UNSUPPORTED;
    buffered += more;
    offset += more;
  }
  const int length = header[0] << 8 | header[1];
  const int height = header[3] << 8 | header[4];
  const int width = header[5] << 8 | header[6];
  const int components = header[7];
  if (height == 0 || width == 0 || components == 0) return JERR_EMPTY_IMAGE;
  if (length - 8 != components * 3) return JERR_BAD_LENGTH;
  if (height > JPEG_MAX_DIMENSION || width > JPEG_MAX_DIMENSION) return JERR_IMAGE_TOO_BIG;
  if (components > MAX_COMPONENTS) return JERR_COMPONENT_COUNT;
  size = {width, height};
  return 0;
}

// The checks libjpeg makes of a frame after its precision, before the first scan.
int CheckTwelveBitFrame(const jpeg_decompress_struct& info) {
  if (info.num_components > MAX_COMPONENTS) return JERR_COMPONENT_COUNT;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& component = info.comp_info[i];
    if (component.h_samp_factor <= 0 || component.h_samp_factor > MAX_SAMP_FACTOR ||
        component.v_samp_factor <= 0 || component.v_samp_factor > MAX_SAMP_FACTOR)
      return JERR_BAD_SAMPLING;
  }
  return 0;
}

int CreateGuarded(jpeg_decompress_struct* info, ErrorManager* errors) {
  if (setjmp(errors->jump) != 0) return errors->messageCode;
  jpeg_create_decompress(info);
  return 0;
}

}  // namespace

struct JpegHeaderReader::State {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  SourceManager source{};
};

JpegHeaderReader::JpegHeaderReader() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.info.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = ExitWithError;
  s.errors.base.emit_message = IgnoreMessage;  // warnings do not stop a read
  s.errors.base.output_message = IgnoreOutput;
  if (CreateGuarded(&s.info, &s.errors) != 0) throw std::bad_alloc();
  s.source.buffer.resize(kChunkSize);
  s.source.base.init_source = InitSource;
  s.source.base.fill_input_buffer = FillInputBuffer;
  s.source.base.skip_input_data = SkipInputData;
  s.source.base.resync_to_restart = jpeg_resync_to_restart;
  s.source.base.term_source = TermSource;
  s.info.src = &s.source.base;
}

JpegHeaderReader::~JpegHeaderReader() {
  jpeg_destroy_decompress(&state_->info);
}

PictureSize JpegHeaderReader::Read(const ReadAtFunction& readAt) {
  State& s = *state_;
  s.source.readAt = &readAt;
  s.source.nextOffset = 0;
  s.source.sawEmptyFile = false;
  s.source.reachedEnd = false;
  s.source.readFailure = nullptr;
  s.source.base.next_input_byte = nullptr;
  s.source.base.bytes_in_buffer = 0;
  // Only this file's frame header sets them: an unsupported frame seen after a size is a
  // second frame, which libjpeg refuses, not a lossless photo.
  s.info.image_width = 0;
  s.info.image_height = 0;

  int messageCode = ReadHeaderGuarded(&s.info, &s.errors);
  PictureSize size{static_cast<std::int32_t>(s.info.image_width),
                   static_cast<std::int32_t>(s.info.image_height)};
  // This libjpeg decodes 8-bit samples only, and says so once it has read and checked the
  // whole header up to the scan: a 12-bit photo, which a libjpeg built for 12 bits reads, is
  // then known but for the checks that follow. Any other precision is libjpeg's error.
  if (messageCode == JERR_BAD_PRECISION && s.info.data_precision == 12)
    messageCode = CheckTwelveBitFrame(s.info);
  const bool losslessFrame = messageCode == JERR_SOF_UNSUPPORTED && size.width == 0 &&
                             IsLosslessFrameMarker(s.info.unread_marker) && !s.source.reachedEnd;
  unsigned char frameHeader[8];
  const std::size_t buffered = std::min(sizeof frameHeader, s.source.base.bytes_in_buffer);
  if (losslessFrame) std::copy_n(s.source.base.next_input_byte, buffered, frameHeader);
  jpeg_abort_decompress(&s.info);
  s.source.readAt = nullptr;

  if (s.source.readFailure) std::rethrow_exception(s.source.readFailure);
  if (losslessFrame)
    messageCode = ReadLosslessFrameSize(readAt, s.source.nextOffset, frameHeader, buffered, size);
  if (messageCode == 0) return size;
  if (s.source.sawEmptyFile) return {};  // an empty file is a picture of 0 x 0
  throw PictureError("JPEG error #" + std::to_string(messageCode));
}

}  // namespace merovane
