#include "merovane/testing/pixel_jpeg.h"

#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace merovane::testing {

namespace {

[[noreturn]] void Fail(j_common_ptr info) {
  // An exception may not cross libjpeg's C frames; a fixture's own JPEGs never fail, so a
  // failure here ends the test program loudly.
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  std::fprintf(stderr, "libjpeg: %s\n", text);
  std::abort();
}

// A little-endian TIFF block with one entry, tag 274.
std::vector<JOCTET> ExifBlock(int orientation) {
  std::vector<JOCTET> block = {'E',
                               'x',
                               'i',
                               'f',
                               0,
                               0,
                               'I',
                               'I',
                               42,
                               0,
                               8,
                               0,
                               0,
                               0,
                               1,
                               0,  // one entry
                               0x12,
                               0x01,
                               3,
                               0,
                               1,
                               0,
                               0,
                               0,  // tag 274, SHORT, 1
                               static_cast<JOCTET>(orientation),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0};  // no next block
  return block;
}

}  // namespace

namespace {

std::vector<unsigned char> Encode(const Pixels& pixels, int quality, int orientation, bool ycbcr) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = Fail;
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(pixels.width);
  info.image_height = static_cast<JDIMENSION>(pixels.height);
  info.input_components = pixels.components;
  info.in_color_space = pixels.components == 1 ? JCS_GRAYSCALE : ycbcr ? JCS_YCbCr : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  if (pixels.components == 3) {
    // Full chroma resolution, so that colour edges stay where the pixels put them.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  if (orientation >= 1 && orientation <= 8) {
    const std::vector<JOCTET> exif = ExifBlock(orientation);
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * pixels.components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(pixels.samples.data() + rowBytes * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<unsigned char> jpeg(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return jpeg;
}

}  // namespace

std::vector<unsigned char> EncodeJpeg(const Pixels& pixels, int quality, int orientation) {
  return Encode(pixels, quality, orientation, false);
}

std::vector<unsigned char> EncodeYCbCrJpeg(const Pixels& samples, int quality) {
  return Encode(samples, quality, 0, true);
}

Pixels DecodeJpeg(const std::vector<unsigned char>& jpeg) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = Fail;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  Pixels pixels;
  pixels.width = static_cast<int>(info.output_width);
  pixels.height = static_cast<int>(info.output_height);
  pixels.components = info.output_components;
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * pixels.components;
  pixels.samples.resize(rowBytes * pixels.height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.samples.data() + rowBytes * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

}  // namespace merovane::testing
