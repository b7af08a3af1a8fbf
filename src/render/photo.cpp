#include "photo.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "merovane/render/renderer.h"
#include "resample.h"

namespace merovane::render_detail {
namespace {

// libjpeg reports errors through a callback that must not return; it jumps back to the
// guarded call, since C++ exceptions may not cross libjpeg's C frames.
struct ErrorManager {
  jpeg_error_mgr base;  // first, so libjpeg's pointer is also ours
  std::jmp_buf jump;
  char firstWarning[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void ExitWithError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void KeepFirstWarning(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  if (errors->base.num_warnings++ == 0) errors->base.format_message(info, errors->firstWarning);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string SlideText(const PhotoRequest& request) {
  return "slide " + std::to_string(request.slide + 1);
}

std::uint32_t ReadUnsigned(const std::uint8_t* at, int bytes, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    value |= static_cast<std::uint32_t>(at[i]) << shift;
  }
  return value;
}

// BT.709 limited range from sRGB values, in 16.16 fixed point.
struct Coefficients {
  int y[3], cb[3], cr[3];
};
constexpr int Fixed(double value) {
  return static_cast<int>(value * 65536 + (value < 0 ? -0.5 : 0.5));
}
constexpr Coefficients MakeCoefficients() {
  constexpr double kr = 0.2126, kg = 0.7152, kb = 0.0722;
  constexpr double ys = 219.0 / 255, bs = 224.0 / 255 / 1.8556, rs = 224.0 / 255 / 1.5748;
  return {{Fixed(kr * ys), Fixed(kg * ys), Fixed(kb * ys)},
          {Fixed(-kr * bs), Fixed(-kg * bs), Fixed((1 - kb) * bs)},
          {Fixed((1 - kr) * rs), Fixed(-kg * rs), Fixed(-kb * rs)}};
}
constexpr Coefficients kToYuv = MakeCoefficients();

std::uint8_t ToByte(int fixed) {
  return static_cast<std::uint8_t>(std::clamp((fixed + 32768) >> 16, 0, 255));
}

// Where the decoded (stored) pixel (x, y) stands in the upright photo.
struct Orientation {
  int ax = 1, bx = 0, cx = 0;  // X = ax x + bx y + cx
  int ay = 0, by = 1, cy = 0;  // Y = ay x + by y + cy
};

Orientation OrientationFor(int orientation, int width, int height) {
  const int w = width - 1, h = height - 1;
  switch (orientation) {
    case 2:
      return {-1, 0, w, 0, 1, 0};
    case 3:
      return {-1, 0, w, 0, -1, h};
    case 4:
      return {1, 0, 0, 0, -1, h};
    case 5:
      return {0, 1, 0, 1, 0, 0};
    case 6:
      return {0, -1, h, 1, 0, 0};
    case 7:
      return {0, -1, h, -1, 0, w};
    case 8:
      return {0, 1, 0, -1, 0, w};
    default:
      return {};
  }
}

// What the guarded decoding fills in; everything with a destructor lives outside it.
struct DecodeTarget {
  const PhotoRequest* request = nullptr;
  DecodedPhoto* photo = nullptr;
  std::vector<JSAMPLE>* rows = nullptr;
  std::vector<std::uint16_t>* cbSums = nullptr;
  std::vector<std::uint16_t>* crSums = nullptr;
};

void StorePixels(const DecodeTarget& target, const jpeg_decompress_struct& info,
                 const Orientation& turn, const JSAMPLE* row, int y) {
  DecodedPhoto& photo = *target.photo;
  const int width = photo.luma.width;
  const int chromaWidth = photo.cb.width;
  int X = turn.bx * y + turn.cx;
  int Y = turn.by * y + turn.cy;
  const bool inverted = info.saw_Adobe_marker;  // Adobe's CMYK is stored inverted
  for (int x = 0; x < static_cast<int>(info.output_width); ++x, X += turn.ax, Y += turn.ay) {
    int r, g, b;
    if (info.out_color_space == JCS_GRAYSCALE) {
      r = g = b = row[x];
    } else if (info.out_color_space == JCS_CMYK) {
      const JSAMPLE* p = row + 4 * x;
      const auto ink = [&](int value) { return inverted ? value : 255 - value; };
      const int k = ink(p[3]);
      r = (ink(p[0]) * k + 127) / 255;
      g = (ink(p[1]) * k + 127) / 255;
      b = (ink(p[2]) * k + 127) / 255;
    } else {
      const JSAMPLE* p = row + 3 * x;
      r = p[0], g = p[1], b = p[2];
    }
    const std::size_t at = static_cast<std::size_t>(Y) * width + X;
    photo.luma.bytes[at] = ToByte((16 << 16) + kToYuv.y[0] * r + kToYuv.y[1] * g + kToYuv.y[2] * b);
    const std::size_t half = static_cast<std::size_t>(Y >> 1) * chromaWidth + (X >> 1);
    (*target.cbSums)[half] +=
        ToByte((128 << 16) + kToYuv.cb[0] * r + kToYuv.cb[1] * g + kToYuv.cb[2] * b);
    (*target.crSums)[half] +=
        ToByte((128 << 16) + kToYuv.cr[0] * r + kToYuv.cr[1] * g + kToYuv.cr[2] * b);
  }
}

// libjpeg's part; returns false with libjpeg's message in `message` when it gave up.
bool RunDecoder(jpeg_decompress_struct& info, ErrorManager& errors, std::FILE* file,
                const DecodeTarget& target, char* message) {
  if (setjmp(errors.jump) != 0) {
    errors.base.format_message(reinterpret_cast<j_common_ptr>(&info), message);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);

  int orientation = 1;
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    orientation = ExifOrientation(marker->data, marker->data_length);
    break;
  }
  const bool swap = OrientationSwapsAxes(orientation);
  const int fullWidth = static_cast<int>(swap ? info.image_height : info.image_width);
  const int fullHeight = static_cast<int>(swap ? info.image_width : info.image_height);
  const PhotoRequest& request = *target.request;
  info.scale_num = static_cast<unsigned>(
      DecodeEighths(request.frame, fullWidth, fullHeight, request.largestZoom));
  info.scale_denom = 8;
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
  } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    info.out_color_space = JCS_CMYK;
  } else {
    info.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&info);

  const int width = static_cast<int>(swap ? info.output_height : info.output_width);
  const int height = static_cast<int>(swap ? info.output_width : info.output_height);
  DecodedPhoto& photo = *target.photo;
  photo.fullWidth = fullWidth;
  photo.fullHeight = fullHeight;
  photo.luma.width = width;
  photo.luma.height = height;
  photo.luma.bytes.assign(static_cast<std::size_t>(width) * height, 16);
  for (Plane8* chroma : {&photo.cb, &photo.cr}) {
    chroma->width = (width + 1) / 2;
    chroma->height = (height + 1) / 2;
  }
  const std::size_t chromaSize = static_cast<std::size_t>(photo.cb.width) * photo.cb.height;
  target.cbSums->assign(chromaSize, 0);
  target.crSums->assign(chromaSize, 0);

  const Orientation turn = OrientationFor(orientation, static_cast<int>(info.output_width),
                                          static_cast<int>(info.output_height));
  const std::size_t rowBytes = static_cast<std::size_t>(info.output_width) * info.output_components;
  const int batch = std::max(1, info.rec_outbuf_height);
  target.rows->resize(rowBytes * batch);
  JSAMPROW pointers[16];
  for (int i = 0; i < batch && i < 16; ++i) pointers[i] = target.rows->data() + rowBytes * i;
  while (info.output_scanline < info.output_height) {
    const int first = static_cast<int>(info.output_scanline);
    const int got = static_cast<int>(jpeg_read_scanlines(&info, pointers, std::min(batch, 16)));
    for (int i = 0; i < got; ++i) StorePixels(target, info, turn, pointers[i], first + i);
  }
  jpeg_finish_decompress(&info);
  return true;
}

// The 2 x 2 sums' mean; the last row and column hold fewer pixels where a size is odd.
void AverageChroma(const std::vector<std::uint16_t>& sums, int width, int height, Plane8& plane) {
  plane.bytes.resize(sums.size());
  for (int y = 0; y < plane.height; ++y) {
    const int rows = std::min(2, height - 2 * y);
    for (int x = 0; x < plane.width; ++x) {
      const int count = rows * std::min(2, width - 2 * x);
      const std::size_t at = static_cast<std::size_t>(y) * plane.width + x;
      plane.bytes[at] = static_cast<std::uint8_t>((sums[at] + count / 2) / count);
    }
  }
}

// Resampled to width x height samples over the same picture (`from` and `to`: its extent in
// source and in new samples), through a windowed sinc of many lobes: close to the ideal
// low-pass, so that the frames' own filter after it decides the picture.
void Reduce(Plane8& plane, int width, int height, double toWidth, double toHeight, double fromWidth,
            double fromHeight, double black, int lobes) {
  const Axis x = MakeAxis({width, 1, 0.5}, 0, toWidth, 0, toWidth, plane.width, fromWidth, lobes);
  const Axis y =
      MakeAxis({height, 1, 0.5}, 0, toHeight, 0, toHeight, plane.height, fromHeight, lobes);
  std::vector<float> out(static_cast<std::size_t>(width) * height, 0.0f);
  Scratch scratch;
  DrawLayer(plane, black, x, y, 1, true, out.data(), width, height, scratch);
  plane.width = width;
  plane.height = height;
  plane.bytes.resize(out.size());
  plane.bytes.shrink_to_fit();
  Quantize(out.data(), out.size(), static_cast<float>(black), 0, 255, plane.bytes.data());
}

}  // namespace

int ExifOrientation(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (size < 14 || !std::equal(kExif, kExif + 6, data)) return 1;
  const std::uint8_t* tiff = data + 6;
  const std::size_t length = size - 6;
  bool big;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    big = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    big = true;
  } else {
    return 1;
  }
  const std::uint32_t ifd = ReadUnsigned(tiff + 4, 4, big);
  if (ifd > length || length - ifd < 2) return 1;
  const std::uint32_t entries = ReadUnsigned(tiff + ifd, 2, big);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = ifd + 2 + 12 * static_cast<std::size_t>(i);
    if (at + 12 > length) break;
    if (ReadUnsigned(tiff + at, 2, big) != 274) continue;
    if (ReadUnsigned(tiff + at + 2, 2, big) != 3) return 1;  // a SHORT, as Exif defines it
    const std::uint32_t value = ReadUnsigned(tiff + at + 8, 2, big);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

DecodedPhoto DecodePhoto(const PhotoRequest& request) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(request.path.c_str(), "rb"));
  if (!file) {
    throw RenderError("Cannot open photo " + request.name + " of " + SlideText(request));
  }
  DecodedPhoto photo;
  std::vector<JSAMPLE> rows;
  std::vector<std::uint16_t> cbSums, crSums;
  const DecodeTarget target{&request, &photo, &rows, &cbSums, &crSums};

  jpeg_decompress_struct info{};
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ExitWithError;
  errors.base.emit_message = KeepFirstWarning;
  char message[JMSG_LENGTH_MAX] = {};
  const bool decoded = RunDecoder(info, errors, file.get(), target, message);
  jpeg_destroy_decompress(&info);
  if (!decoded) {
    throw RenderError("Photo " + request.name + " of " + SlideText(request) +
                      " is not a readable JPEG: " + message);
  }
  AverageChroma(cbSums, photo.luma.width, photo.luma.height, photo.cb);
  AverageChroma(crSums, photo.luma.width, photo.luma.height, photo.cr);
  // Let go before the halving, whose buffers would otherwise come on top of these.
  std::vector<std::uint16_t>().swap(cbSums);
  std::vector<std::uint16_t>().swap(crSums);
  std::vector<JSAMPLE>().swap(rows);
  // Decoded at twice the size drawn or more; reduced here once per slide through a filter
  // near the ideal, so that what libjpeg's reduced scales let leak is gone and the frames
  // resample fewer pixels. Not below 1.1 times the largest size drawn: the frames' Lanczos-3
  // passes part of the band above their Nyquist limit, and a source cut just at it (halved
  // to 1.01 times the drawn size at zoom 103 %) lost that part, 38 dB against the reference
  // where 1.1 times keeps 43 dB. Nor below half the decoded size, as before.
  constexpr double kMargin = 1.1;
  const double fit =
      std::min(request.frame.width / photo.fullWidth, request.frame.height / photo.fullHeight);
  const double drawn = kMargin * std::max(0.0, request.largestZoom) * fit;
  const int width =
      std::max(static_cast<int>(std::ceil(drawn * photo.fullWidth)), (photo.luma.width + 1) / 2);
  const int height =
      std::max(static_cast<int>(std::ceil(drawn * photo.fullHeight)), (photo.luma.height + 1) / 2);
  if (width < photo.luma.width && height < photo.luma.height) {
    const double lw = photo.luma.width, lh = photo.luma.height;
    // Eight lobes: against the reference, a ring pattern drawn small kept 44 dB, where
    // Lanczos-3 twice over (halved, then drawn) gave 39 dB.
    Reduce(photo.luma, width, height, width, height, lw, lh, 16, 8);
    for (Plane8* chroma : {&photo.cb, &photo.cr}) {
      Reduce(*chroma, (width + 1) / 2, (height + 1) / 2, width / 2.0, height / 2.0, lw / 2, lh / 2,
             128, 8);
    }
  }
  if (errors.base.num_warnings > 0) {
    photo.warning = "Photo " + request.name + " of " + SlideText(request) +
                    " is damaged and drawn as far as it decodes: " + errors.firstWarning;
  }
  return photo;
}

}  // namespace merovane::render_detail
