#include "photo.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

// jpeglib.h needs size_t and FILE declared first, and jerror.h jpeglib.h.
#include <jpeglib.h>

#include <jerror.h>

#include "exif_orientation.h"
#include "merovane/platform/regular_file.h"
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

// libjpeg's decompressor, destroyed however the decoding ends: by libjpeg's error, by one of
// ours, or by a C++ exception such as bad_alloc, which would otherwise leave libjpeg's pools
// (a progressive photo's whole coefficient buffer among them) allocated.
struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager errors;
  Decompressor() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ExitWithError;
    errors.base.emit_message = KeepFirstWarning;
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }  // also where it was never created
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

// "Photo a.jpg of slide 3", which every message about a photo begins with.
std::string PhotoText(const PhotoRequest& request) {
  return "Photo " + request.name + " of slide " + std::to_string(request.slide + 1);
}

// A count in millions as a user reads it: "250", or "0.3" where it is not whole.
std::string Millions(std::uint64_t count) {
  if (count % 1'000'000 == 0) return std::to_string(count / 1'000'000);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(count) / 1e6);
  return text;
}

// The planes and the chroma's sums at the decoded size, at their most: a turned, grey or
// CMYK photo holds its luma, the sums (2 x 2 bytes per 2 x 2 pixels) and then the chroma.
constexpr std::uint64_t kPlaneBytesPerPixel = 3;

// What decoding at the scale set costs.
struct DecodeCost {
  std::uint64_t pixels = 0;
  std::uint64_t planeBytes = 0;
  // libjpeg's buffer of the whole picture's coefficients, at full size whatever the scale:
  // set aside at the start where the file has more than one scan (progressive ones do).
  std::uint64_t coefficientBytes = 0;
};

DecodeCost CostOf(jpeg_decompress_struct& info) {
  DecodeCost cost;
  cost.pixels = std::uint64_t{info.output_width} * info.output_height;
  cost.planeBytes = kPlaneBytesPerPixel * cost.pixels;
  if (jpeg_has_multiple_scans(&info)) {
    const auto roundUp = [](std::uint64_t n, int multiple) {
      const auto m = static_cast<std::uint64_t>(std::max(multiple, 1));
      return (n + m - 1) / m * m;
    };
    for (int i = 0; i < info.num_components; ++i) {
      const jpeg_component_info& component = info.comp_info[i];
      cost.coefficientBytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                               roundUp(component.height_in_blocks, component.v_samp_factor) *
                               sizeof(JBLOCK);
    }
  }
  return cost;
}

// `needed`: the memory decoding would take, where it is known.
std::string TooManyBytesText(const PhotoRequest& request, std::optional<std::uint64_t> needed) {
  const std::string limit = Millions(request.limits.bytes) + " MB one photo may take";
  if (!needed) {
    return PhotoText(request) + " is too large to draw: decoding it would take more memory " +
           "than the " + limit;
  }
  return PhotoText(request) + " is too large to draw: decoding it would take " +
         std::to_string((*needed + 999'999) / 1'000'000) + " MB of memory, more than the " + limit;
}

// Refuses, before libjpeg sets anything aside, a decode above the request's limits; and gives
// libjpeg what is left of the bytes as its own limit. `swap`: the photo is turned a quarter.
void KeepWithinLimits(jpeg_decompress_struct& info, const PhotoRequest& request, bool swap) {
  const DecodeLimits& limits = request.limits;
  const DecodeCost cost = CostOf(info);
  if (cost.pixels > limits.pixels) {
    const JDIMENSION width = swap ? info.output_height : info.output_width;
    const JDIMENSION height = swap ? info.output_width : info.output_height;
    throw RenderError(
        PhotoText(request) + " is too large to draw: at the scale its slide needs it decodes to " +
        std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
        Millions(limits.pixels) + " megapixels one photo may have");
  }
  const std::uint64_t bytes = cost.planeBytes + cost.coefficientBytes;
  if (bytes > limits.bytes) {
    throw RenderError(TooManyBytesText(request, bytes));
  }
  info.mem->max_memory_to_use =
      static_cast<long>(std::min<std::uint64_t>(limits.bytes - cost.planeBytes, LONG_MAX));
}

// The orientation the first Exif segment among the APP1 ones gives; 1 where there is none.
int OrientationOf(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1) continue;
    const std::optional<int> orientation =
        ExifOrientation(std::span<const std::uint8_t>(marker->data, marker->data_length));
    if (orientation) return *orientation;
  }
  return 1;
}

// BT.709 limited range from sRGB values, in 16.16 fixed point.
struct Coefficients {
  int y[3], cb[3], cr[3];
};
constexpr int Fixed(double value) {
  return static_cast<int>(value * 65536 + (value < 0 ? -0.5 : 0.5));
}
constexpr double kKr = 0.2126, kKg = 0.7152, kKb = 0.0722;
constexpr double kLumaScale = 219.0 / 255, kCbScale = 224.0 / 255 / 1.8556,
                 kCrScale = 224.0 / 255 / 1.5748;
constexpr Coefficients MakeCoefficients() {
  return {{Fixed(kKr * kLumaScale), Fixed(kKg * kLumaScale), Fixed(kKb * kLumaScale)},
          {Fixed(-kKr * kCbScale), Fixed(-kKg * kCbScale), Fixed((1 - kKb) * kCbScale)},
          {Fixed((1 - kKr) * kCrScale), Fixed(-kKg * kCrScale), Fixed(-kKb * kCrScale)}};
}
constexpr Coefficients kToYuv = MakeCoefficients();

std::uint8_t ToByte(int fixed) {
  return static_cast<std::uint8_t>(std::clamp((fixed + 32768) >> 16, 0, 255));
}

// The BT.709 limited-range Y', Cb', Cr' bytes of an sRGB pixel.
std::uint8_t LumaOf(int r, int g, int b) {
  return ToByte((16 << 16) + kToYuv.y[0] * r + kToYuv.y[1] * g + kToYuv.y[2] * b);
}
std::uint8_t CbOf(int r, int g, int b) {
  return ToByte((128 << 16) + kToYuv.cb[0] * r + kToYuv.cb[1] * g + kToYuv.cb[2] * b);
}
std::uint8_t CrOf(int r, int g, int b) {
  return ToByte((128 << 16) + kToYuv.cr[0] * r + kToYuv.cr[1] * g + kToYuv.cr[2] * b);
}

// The rounded mean of `count` samples from their sum.
std::uint8_t MeanOf(int sum, int count) {
  return static_cast<std::uint8_t>((sum + count / 2) / count);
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

// A plane reduced to width x height samples over the same picture (`to` and `from`: its extent
// in new and in decoded samples), through a windowed sinc of many lobes: close to the ideal
// low-pass, so that the frames' own filter after it decides the picture.
struct Reduction {
  int width = 0, height = 0;
  Axis x, y;
};

Reduction MakeReduction(int fromSamplesX, int fromSamplesY, int width, int height, double toWidth,
                        double toHeight, double fromWidth, double fromHeight) {
  // Eight lobes, where a short filter such as Lanczos-3 would blur and alias a second time
  // on top of the frames' own.
  constexpr int kLobes = 8;
  return {width, height,
          MakeAxis({width, 1, 0.5}, 0, toWidth, 0, toWidth, fromSamplesX, fromWidth, kLobes),
          MakeAxis({height, 1, 0.5}, 0, toHeight, 0, toHeight, fromSamplesY, fromHeight, kLobes)};
}

// The luma's reduced size for a photo decoded at width x height, or {0, 0} where it stays.
// Decoded at twice the size drawn or more; reduced once per slide through a filter near the
// ideal, so that what libjpeg's reduced scales let leak is gone and the frames resample fewer
// pixels. Not below 1.1 times the largest size drawn: the frames' Lanczos-3 passes part of the
// band above their Nyquist limit, which a source cut just at that limit would lose. Nor below
// half the decoded size.
std::pair<int, int> ReducedSize(const PhotoRequest& request, int fullWidth, int fullHeight,
                                int width, int height) {
  constexpr double kMargin = 1.1;
  const double fit = std::min(request.frame.width / fullWidth, request.frame.height / fullHeight);
  const double drawn = kMargin * std::max(0.0, request.largestZoom) * fit;
  // In doubles: a show's largest zoom in a large frame is beyond an int's range.
  const double reducedWidth =
      std::max(std::ceil(drawn * fullWidth), static_cast<double>((width + 1) / 2));
  const double reducedHeight =
      std::max(std::ceil(drawn * fullHeight), static_cast<double>((height + 1) / 2));
  if (reducedWidth < width && reducedHeight < height) {
    return {static_cast<int>(reducedWidth), static_cast<int>(reducedHeight)};
  }
  return {0, 0};
}

// The three planes' reductions from a luma of lw x lh samples to width x height.
std::array<Reduction, 3> MakeReductions(int lw, int lh, int width, int height) {
  const int cw = (lw + 1) / 2, ch = (lh + 1) / 2;
  const Reduction chroma = MakeReduction(cw, ch, (width + 1) / 2, (height + 1) / 2, width / 2.0,
                                         height / 2.0, lw / 2.0, lh / 2.0);
  return {MakeReduction(lw, lh, width, height, width, height, lw, lh), chroma, chroma};
}

// What the guarded decoding fills in; it lives outside the guard, so that everything with a
// destructor is destroyed however the decoding ends.
struct DecodeState {
  const PhotoRequest* request = nullptr;
  DecodedPhoto* photo = nullptr;
  std::vector<JSAMPLE> rows;
  // The chroma's 2 x 2 sums: the whole plane's, or one row's where the chroma is made as the
  // rows come (`chromaDone` then set).
  std::vector<std::uint16_t> cbSums, crSums;
  bool chromaDone = false;
  // Where the planes are reduced as the rows come (luma, Cb, Cr): all three, or none.
  std::array<std::optional<StreamedResample>, 3> streams;
};

// Any orientation and colour space: each pixel put where the upright photo has it.
void StorePixels(DecodeState& target, const jpeg_decompress_struct& info, const Orientation& turn,
                 const JSAMPLE* row, int y) {
  DecodedPhoto& photo = *target.photo;
  const int width = photo.luma.width;
  const int chromaWidth = photo.cb.width;
  int X = turn.bx * y + turn.cx;
  int Y = turn.by * y + turn.cy;
  const bool inverted = info.saw_Adobe_marker;  // Adobe's CMYK is stored inverted
  for (int x = 0; x < static_cast<int>(info.output_width); ++x, X += turn.ax, Y += turn.ay) {
    const std::size_t at = static_cast<std::size_t>(Y) * width + X;
    const std::size_t half = static_cast<std::size_t>(Y >> 1) * chromaWidth + (X >> 1);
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
    photo.luma.bytes[at] = LumaOf(r, g, b);
    target.cbSums[half] += CbOf(r, g, b);
    target.crSums[half] += CrOf(r, g, b);
  }
}

// One chroma row, the means of its sums over `rows` luma rows; the last column holds one
// pixel less where the width is odd.
void EmitChromaRow(const std::uint16_t* cbSums, const std::uint16_t* crSums, int rows, int width,
                   std::uint8_t* cb, std::uint8_t* cr) {
  const int pairs = width / 2;
  for (int j = 0; j < pairs; ++j) {
    cb[j] = MeanOf(cbSums[j], 2 * rows);
    cr[j] = MeanOf(crSums[j], 2 * rows);
  }
  if (width % 2 != 0) {
    cb[pairs] = MeanOf(cbSums[pairs], rows);
    cr[pairs] = MeanOf(crSums[pairs], rows);
  }
}

// One row of sRGB pixels, orientation 1: its luma, and its pixel pairs' chroma sums, set on a
// chroma row's top row (`top`), added to on its bottom one. Loops along memory.
void ConvertUprightRow(const JSAMPLE* row, int width, bool top, std::uint8_t* luma,
                       std::uint16_t* cbSums, std::uint16_t* crSums) {
  for (int x = 0; x < width; ++x) luma[x] = LumaOf(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
  const int pairs = width / 2;
  for (int j = 0; j < pairs; ++j) {
    const JSAMPLE* p = row + 6 * j;
    const int cb = CbOf(p[0], p[1], p[2]) + CbOf(p[3], p[4], p[5]);
    const int cr = CrOf(p[0], p[1], p[2]) + CrOf(p[3], p[4], p[5]);
    cbSums[j] = static_cast<std::uint16_t>((top ? 0 : cbSums[j]) + cb);
    crSums[j] = static_cast<std::uint16_t>((top ? 0 : crSums[j]) + cr);
  }
  if (width % 2 != 0) {
    const JSAMPLE* p = row + 3 * (width - 1);
    cbSums[pairs] = static_cast<std::uint16_t>((top ? 0 : cbSums[pairs]) + CbOf(p[0], p[1], p[2]));
    crSums[pairs] = static_cast<std::uint16_t>((top ? 0 : crSums[pairs]) + CrOf(p[0], p[1], p[2]));
  }
}

// Orientation 1 in colour, the common case: rows stay rows, so each chroma row is made once
// the two luma rows over it are in, from one row of sums; and where the planes are reduced,
// that is done as the rows come, with no plane at the decoded size.
void StoreUprightRow(DecodeState& target, const JSAMPLE* row, int y, int width, int height) {
  DecodedPhoto& photo = *target.photo;
  auto& [lumaStream, cbStream, crStream] = target.streams;
  std::uint8_t* luma = lumaStream ? lumaStream->NextRow()
                                  : photo.luma.bytes.data() + static_cast<std::size_t>(y) * width;
  std::uint16_t* cbSums = target.cbSums.data();
  std::uint16_t* crSums = target.crSums.data();
  const bool top = y % 2 == 0;
  ConvertUprightRow(row, width, top, luma, cbSums, crSums);
  if (lumaStream) lumaStream->Push();
  if (top && y != height - 1) return;
  if (cbStream) {
    EmitChromaRow(cbSums, crSums, top ? 1 : 2, width, cbStream->NextRow(), crStream->NextRow());
    cbStream->Push();
    crStream->Push();
  } else {
    const std::size_t at = static_cast<std::size_t>(y / 2) * photo.cb.width;
    EmitChromaRow(cbSums, crSums, top ? 1 : 2, width, photo.cb.bytes.data() + at,
                  photo.cr.bytes.data() + at);
  }
}

// libjpeg's part; returns false with libjpeg's message in `message` when it gave up, and
// throws RenderError where the photo costs more than the request allows. Nothing with a
// destructor may live here across a libjpeg call: its error jumps back past it.
bool RunDecoder(Decompressor& decompressor, std::FILE* file, DecodeState& target, char* message) {
  jpeg_decompress_struct& info = decompressor.info;
  ErrorManager& errors = decompressor.errors;
  if (setjmp(errors.jump) != 0) {
    errors.base.format_message(reinterpret_cast<j_common_ptr>(&info), message);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);

  const int orientation = OrientationOf(info);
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
    // Through RGB, clipped to its cube as every viewer shows the photo: noise and the
    // encoder's rounding put many a saturated pixel's Y'CbCr outside it, by up to tens of
    // levels.
    info.out_color_space = JCS_RGB;
  }
  jpeg_calc_output_dimensions(&info);
  KeepWithinLimits(info, request, swap);
  jpeg_start_decompress(&info);

  const int width = static_cast<int>(swap ? info.output_height : info.output_width);
  const int height = static_cast<int>(swap ? info.output_width : info.output_height);
  DecodedPhoto& photo = *target.photo;
  photo.fullWidth = fullWidth;
  photo.fullHeight = fullHeight;
  photo.luma.width = width;
  photo.luma.height = height;
  for (Plane8* chroma : {&photo.cb, &photo.cr}) {
    chroma->width = (width + 1) / 2;
    chroma->height = (height + 1) / 2;
  }
  const std::size_t chromaSize = static_cast<std::size_t>(photo.cb.width) * photo.cb.height;
  const bool upright = orientation == 1 && info.out_color_space == JCS_RGB;
  target.chromaDone = upright;
  const auto [reducedWidth, reducedHeight] =
      ReducedSize(request, fullWidth, fullHeight, width, height);
  if (upright && reducedWidth > 0) {
    auto reductions = MakeReductions(width, height, reducedWidth, reducedHeight);
    Plane8* planes[3] = {&photo.luma, &photo.cb, &photo.cr};
    for (int i = 0; i < 3; ++i) {
      Plane8& plane = *planes[i];
      const int fromWidth = plane.width, fromHeight = plane.height;  // as decoded
      plane.width = reductions[i].width;
      plane.height = reductions[i].height;
      plane.bytes.resize(static_cast<std::size_t>(plane.width) * plane.height);
      target.streams[i].emplace(fromWidth, fromHeight, i == 0 ? 16 : 128,
                                std::move(reductions[i].x), std::move(reductions[i].y),
                                plane.bytes.data(), plane.width, plane.height);
    }
  } else {
    // Every luma sample is written as the rows come (libjpeg gives them all, a damaged
    // file's too), and so is every chroma sample, here or after.
    photo.luma.bytes.resize(static_cast<std::size_t>(width) * height);
    if (upright) {
      photo.cb.bytes.resize(chromaSize);
      photo.cr.bytes.resize(chromaSize);
    }
  }
  if (upright) {
    target.cbSums.resize(static_cast<std::size_t>((width + 1) / 2));
    target.crSums.resize(static_cast<std::size_t>((width + 1) / 2));
  } else {
    target.cbSums.assign(chromaSize, 0);
    target.crSums.assign(chromaSize, 0);
  }

  const Orientation turn = OrientationFor(orientation, static_cast<int>(info.output_width),
                                          static_cast<int>(info.output_height));
  const std::size_t rowBytes = static_cast<std::size_t>(info.output_width) * info.output_components;
  const int batch = std::max(1, info.rec_outbuf_height);
  target.rows.resize(rowBytes * batch);
  JSAMPROW pointers[16];
  for (int i = 0; i < batch && i < 16; ++i) pointers[i] = target.rows.data() + rowBytes * i;
  while (info.output_scanline < info.output_height) {
    const int first = static_cast<int>(info.output_scanline);
    const int got = static_cast<int>(jpeg_read_scanlines(&info, pointers, std::min(batch, 16)));
    for (int i = 0; i < got; ++i) {
      if (upright) {
        StoreUprightRow(target, pointers[i], first + i, width, height);
      } else {
        StorePixels(target, info, turn, pointers[i], first + i);
      }
    }
  }
  jpeg_finish_decompress(&info);
  return true;
}

// The 2 x 2 sums' means; the last row and column hold fewer pixels where a size is odd.
void AverageChroma(const std::vector<std::uint16_t>& cbSums,
                   const std::vector<std::uint16_t>& crSums, int width, int height,
                   DecodedPhoto& photo) {
  photo.cb.bytes.resize(cbSums.size());
  photo.cr.bytes.resize(crSums.size());
  for (int y = 0; y < photo.cb.height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * photo.cb.width;
    EmitChromaRow(cbSums.data() + at, crSums.data() + at, std::min(2, height - 2 * y), width,
                  photo.cb.bytes.data() + at, photo.cr.bytes.data() + at);
  }
}

DecodedPhoto Decode(const PhotoRequest& request, std::FILE* file) {
  DecodedPhoto photo;
  DecodeState state;
  state.request = &request;
  state.photo = &photo;

  bool warned = false;
  std::string warning;
  {
    Decompressor decompressor;
    char message[JMSG_LENGTH_MAX] = {};
    if (!RunDecoder(decompressor, file, state, message)) {
      const int code = decompressor.errors.base.msg_code;
      if (code == JERR_NO_BACKING_STORE) {
        // libjpeg's own limit, what is left of the request's once the planes are counted.
        throw RenderError(TooManyBytesText(request, std::nullopt));
      }
      if (code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
      throw RenderError(PhotoText(request) + " is not a readable JPEG: " + message);
    }
    warned = decompressor.errors.base.num_warnings > 0;
    warning = decompressor.errors.firstWarning;
  }
  const bool streamed = state.streams[0].has_value();
  if (!state.chromaDone) {
    AverageChroma(state.cbSums, state.crSums, photo.luma.width, photo.luma.height, photo);
  }
  // Let go before the reduction, whose buffers would otherwise come on top of these.
  std::vector<std::uint16_t>().swap(state.cbSums);
  std::vector<std::uint16_t>().swap(state.crSums);
  std::vector<JSAMPLE>().swap(state.rows);
  for (auto& stream : state.streams) stream.reset();
  const auto [width, height] = streamed ? std::pair{0, 0}
                                        : ReducedSize(request, photo.fullWidth, photo.fullHeight,
                                                      photo.luma.width, photo.luma.height);
  if (width > 0) {
    Scratch scratch;
    auto reductions = MakeReductions(photo.luma.width, photo.luma.height, width, height);
    Plane8* planes[3] = {&photo.luma, &photo.cb, &photo.cr};
    for (int i = 0; i < 3; ++i) {
      Plane8& plane = *planes[i];
      Plane8 reduced{{}, reductions[i].width, reductions[i].height};
      reduced.bytes.resize(static_cast<std::size_t>(reduced.width) * reduced.height);
      ResampleToBytes(plane, i == 0 ? 16 : 128, reductions[i].x, reductions[i].y,
                      reduced.bytes.data(), reduced.width, reduced.height, scratch);
      plane = std::move(reduced);
    }
  }
  if (warned) {
    photo.warning = PhotoText(request) + " is damaged and drawn as far as it decodes: " + warning;
  }
  return photo;
}

}  // namespace

DecodedPhoto DecodePhoto(const PhotoRequest& request) {
  const OpenedFile opened = OpenRegularFile(request.path);
  if (!opened.file) {
    throw RenderError("Cannot open photo " + request.name + " of slide " +
                      std::to_string(request.slide + 1) +
                      (opened.notRegular ? ": it is not a regular file" : ""));
  }
  try {
    return Decode(request, opened.file.get());
  } catch (const std::bad_alloc&) {
    throw RenderError(PhotoText(request) + " cannot be drawn: there is not enough memory free");
  }
}

}  // namespace merovane::render_detail
