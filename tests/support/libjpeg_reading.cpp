#include "merovane/testing/libjpeg_reading.h"

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace merovane::testing {
namespace {

struct WholeFileErrors {
  jpeg_error_mgr base;  // first, so libjpeg's pointer is also ours
  std::jmp_buf jump;
};

// Holds no object with a destructor, so the long jump back into it is well defined.
int ReadHeaderGuarded(jpeg_decompress_struct* info, WholeFileErrors* errors,
                      const unsigned char* data, std::size_t size) {
  if (setjmp(errors->jump) != 0) return errors->base.msg_code;
  jpeg_mem_src(info, data, static_cast<unsigned long>(size));
  jpeg_read_header(info, TRUE);
  return 0;
}

}  // namespace

LibjpegReading ReadWithLibjpeg(const unsigned char* data, std::size_t size) {
  jpeg_decompress_struct info{};
  WholeFileErrors errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<WholeFileErrors*>(common->err)->jump, 1);
  };
  errors.base.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&info);
  LibjpegReading reading;
  reading.code = ReadHeaderGuarded(&info, &errors, data, size);
  reading.width = static_cast<int>(info.image_width);
  reading.height = static_cast<int>(info.image_height);
  reading.precision = info.data_precision;
  reading.marker = info.unread_marker;
  jpeg_destroy_decompress(&info);
  return reading;
}

}  // namespace merovane::testing
