// Draws one frame of a slide both ways, the renderer's own resampler and zimg's, from the same
// decoded planes of a camera-like 24-megapixel photo, and prints each one's time and its PSNR
// against an exact resampling in doubles of the same rule.
//
// The frame: 1440 x 1080 (or WIDTHxHEIGHT), the photo at zoom 1.0, 1.03 and 1.3 and a
// sub-pixel offset that moves by a fraction of a pixel from one repetition to the next, as a
// slow pan does. The photo is decoded as a slide at that zoom decodes it (libjpeg's scale,
// then halved), once; zimg gets copies with the aligned rows it needs.
// - own: MakeAxis and DrawLayer per plane into floats, then Quantize, as the renderer draws
//   a slide, with the passes it picks here (AVX2 where the processor has it); "SSE2 only":
//   the same held to its SSE2 passes, as it drew before it had AVX2 ones.
// - zimg, graph per plane: a graph per plane (8-bit grey, Lanczos with 3 taps, the active
//   region the window of the photo that the covered pixels show), built each frame since the
//   window moves; then the pixels the photo's edge crosses weighted by the share it covers,
//   and black around: zimg does neither.
// - zimg, 4:2:0 graph: one graph for the three planes, chroma sited as decoded (centred) in
//   and as H.264 expects (left) out, zimg placing the chroma itself. "floats": its output in
//   floats into a canvas, rounded once, as a fade needs it. "SSE2": zimg held to the
//   instructions the renderer's own code uses (zimg otherwise picks AVX2 or better at run
//   time).
// Each repetition times every way in turn on one thread; medians are printed, with the share
// spent making the weights (own) or building the graphs (zimg). PSNR (peak 255) over the
// whole plane against the same rule in doubles on the same decoded planes: Lanczos-3 widened
// by the reduction, weights over the photo's own samples, each output sample weighted by the
// share of it the photo covers. Where an edge of the photo is inside the frame, zimg mirrors
// the photo past it instead; "edge" is the luma's PSNR within 6 pixels of such edges. "Y f32"
// is the luma's PSNR before its rounding to bytes, where a way has it.
//
// Usage: zimg_compare [REPETITIONS] [WIDTHxHEIGHT]   (default 41 1440x1080)
#include <zimg.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "camera_like.h"
#include "merovane/render/geometry.h"
#include "merovane/testing/fixtures.h"
#include "merovane/testing/pixel_jpeg.h"
#include "photo.h"
#include "resample.h"

namespace {

using merovane::Box;
using merovane::render_detail::AxisLayout;
using merovane::render_detail::Plane8;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The machine is shared: its load over the last minute, beside the figures.
std::string Load() {
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f on %u cores", load[0],
                std::thread::hardware_concurrency());
  return text;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

constexpr double kLumaBlack = 16, kChromaBlack = 128;

// zimg reads and writes only 32-byte aligned rows.
constexpr std::size_t kAlign = 64;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

struct AlignedPlane {
  std::unique_ptr<std::uint8_t[], FreeDeleter> data;
  int width = 0, height = 0;
  std::ptrdiff_t stride = 0;
  void Shape(int w, int h, int bytesPerSample = 1) {
    const std::ptrdiff_t s =
        (static_cast<std::ptrdiff_t>(w) * bytesPerSample + kAlign - 1) / kAlign * kAlign;
    if (!data || s * h > stride * height) {
      data.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, s * std::max(h, 1))));
      if (!data) throw std::runtime_error("out of memory");
    }
    width = w, height = h, stride = s;
  }
  std::uint8_t* Row(int y) const { return data.get() + y * stride; }
};

AlignedPlane Aligned(const Plane8& plane) {
  AlignedPlane out;
  out.Shape(plane.width, plane.height);
  for (int y = 0; y < plane.height; ++y) std::memcpy(out.Row(y), plane.Row(y), plane.width);
  return out;
}

struct Buffer {
  std::unique_ptr<std::uint8_t[], FreeDeleter> data;
  std::size_t size = 0;
  void* Get(std::size_t bytes) {
    if (bytes > size) {
      const std::size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
      data.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, rounded)));
      if (!data) throw std::runtime_error("out of memory");
      size = rounded;
    }
    return data.get();
  }
};

struct GraphFree {
  void operator()(zimg_filter_graph* g) const { zimg_filter_graph_free(g); }
};
using Graph = std::unique_ptr<zimg_filter_graph, GraphFree>;

[[noreturn]] void ZimgFailed(const char* what) {
  char message[1024] = {};
  zimg_get_last_error(message, sizeof message);
  throw std::runtime_error(std::string(what) + ": " + message);
}

// One axis of the frame: the output samples the photo covers, the share of each it covers, and
// the window of the source they show, in source samples.
struct Span {
  int first = 0, end = 0;
  std::vector<double> coverage;  // per sample from `first`
  double left = 0, extent = 0;
};

Span SpanFor(const AxisLayout& layout, double photoStart, double photoExtent, double clipStart,
             double clipEnd, double sourceExtent) {
  Span span;
  const double shownStart = std::max(photoStart, clipStart);
  const double shownEnd = std::min(photoStart + photoExtent, clipEnd);
  const double half = layout.sampleSize / 2;
  const auto covered = [&](int i) {
    const double c = layout.firstCentre + i * layout.sampleSize;
    return std::max(0.0, std::min(c + half, shownEnd) - std::max(c - half, shownStart)) /
           layout.sampleSize;
  };
  span.first = layout.samples;
  for (int i = 0; i < layout.samples; ++i) {
    if (covered(i) > 0) {
      span.first = std::min(span.first, i);
      span.end = i + 1;
    }
  }
  if (span.end <= span.first) return Span{};
  for (int i = span.first; i < span.end; ++i) span.coverage.push_back(covered(i));
  const double perPixel = sourceExtent / photoExtent;
  span.left = (layout.firstCentre + span.first * layout.sampleSize - half - photoStart) * perPixel;
  span.extent = (span.end - span.first) * layout.sampleSize * perPixel;
  return span;
}

zimg_image_format Format(int width, int height) {
  zimg_image_format f;
  zimg_image_format_default(&f, ZIMG_API_VERSION);
  f.width = static_cast<unsigned>(width);
  f.height = static_cast<unsigned>(height);
  f.pixel_type = ZIMG_PIXEL_BYTE;
  f.depth = 8;
  f.pixel_range = ZIMG_RANGE_LIMITED;
  f.color_family = ZIMG_COLOR_GREY;
  return f;
}

zimg_graph_builder_params Lanczos3(zimg_cpu_type_e cpu) {
  zimg_graph_builder_params p;
  zimg_graph_builder_params_default(&p, ZIMG_API_VERSION);
  p.cpu_type = cpu;
  p.resample_filter = p.resample_filter_uv = ZIMG_RESIZE_LANCZOS;
  p.filter_param_a = p.filter_param_a_uv = 3;
  p.dither_type = ZIMG_DITHER_NONE;
  return p;
}

struct Timing {
  double build = 0;  // of that, building the graphs (zimg) or the axes' weights (own)
};

void Process(const Graph& graph, const AlignedPlane* const* in, AlignedPlane* const* out,
             int planes, Buffer& tmp) {
  std::size_t size = 0;
  if (zimg_filter_graph_get_tmp_size(graph.get(), &size)) ZimgFailed("tmp size");
  zimg_image_buffer_const src;
  std::memset(&src, 0, sizeof src);
  src.version = ZIMG_API_VERSION;
  zimg_image_buffer dst;
  std::memset(&dst, 0, sizeof dst);
  dst.version = ZIMG_API_VERSION;
  for (int p = 0; p < planes; ++p) {
    src.plane[p] = {in[p]->data.get(), in[p]->stride, ZIMG_BUFFER_MAX};
    dst.plane[p] = {out[p]->data.get(), out[p]->stride, ZIMG_BUFFER_MAX};
  }
  if (zimg_filter_graph_process(graph.get(), &src, &dst, tmp.Get(size), nullptr, nullptr, nullptr,
                                nullptr)) {
    ZimgFailed("process");
  }
}

// Resampled samples at (x0, y0) of the output, weighted by the spans' coverage over black;
// black everywhere else.
void Place(const AlignedPlane& drawn, int x0, int y0, const Span& x, const Span& y,
           std::uint8_t black, std::uint8_t* out, int width, int height) {
  const auto blend = [&](std::uint8_t v, double share) {
    return static_cast<std::uint8_t>(std::lround(black + (v - black) * share));
  };
  for (int oy = 0; oy < height; ++oy) {
    std::uint8_t* o = out + static_cast<std::size_t>(oy) * width;
    if (oy < y.first || oy >= y.end) {
      std::memset(o, black, width);
      continue;
    }
    const std::uint8_t* d = drawn.Row(oy - y0) + (x.first - x0);
    const double cy = y.coverage[oy - y.first];
    std::memset(o, black, x.first);
    std::memset(o + x.end, black, width - x.end);
    std::uint8_t* p = o + x.first;
    int inner0 = 0, inner1 = x.end - x.first;
    if (x.coverage.front() < 1) p[0] = blend(d[0], x.coverage.front() * cy), inner0 = 1;
    if (inner1 > inner0 && x.coverage.back() < 1)
      --inner1, p[inner1] = blend(d[inner1], x.coverage.back() * cy);
    if (cy < 1) {
      for (int i = inner0; i < inner1; ++i) p[i] = blend(d[i], cy);
    } else {
      std::memcpy(p + inner0, d + inner0, inner1 - inner0);
    }
  }
}

// The same from zimg's floats (luma 0 to 1 from black to white, chroma -0.5 to 0.5), as a
// fade would take them: into a canvas of values above black, then rounded once, as the
// renderer does.
void PlaceFloats(const AlignedPlane& drawn, int x0, int y0, const Span& x, const Span& y,
                 float black, float range, float high, std::vector<float>& canvas,
                 std::uint8_t* out, int width, int height, std::vector<float>* unrounded) {
  canvas.assign(static_cast<std::size_t>(width) * height, 0.0f);
  std::vector<float> shares(x.coverage.begin(), x.coverage.end());
  for (int oy = y.first; oy < y.end; ++oy) {
    const float* d = reinterpret_cast<const float*>(drawn.Row(oy - y0)) + (x.first - x0);
    float* c = canvas.data() + static_cast<std::size_t>(oy) * width + x.first;
    const float share = range * static_cast<float>(y.coverage[oy - y.first]);
    for (int i = 0; i < x.end - x.first; ++i) c[i] = d[i] * share * shares[i];
  }
  merovane::render_detail::Quantize(canvas.data(), canvas.size(), black, 16, high, out);
  if (unrounded) {
    unrounded->resize(canvas.size());
    for (std::size_t i = 0; i < canvas.size(); ++i)
      (*unrounded)[i] = std::clamp(canvas[i] + black, 16.0f, high);
  }
}

// The three planes of one frame.
struct Planes {
  std::vector<std::uint8_t> y, cb, cr;
  bool keepUnrounded = false;     // for the quality of the resampling alone: luma before rounding
  std::vector<float> unroundedY;  // empty where a way only gives bytes
  std::vector<float> canvas;      // for a way that draws in floats
};

struct Job {
  int width, height, chromaWidth, chromaHeight;
  Box frame, box;
  AxisLayout lumaX, lumaY, chromaX, chromaY;
};

// The renderer's way, as it draws a slide's first layer at full opacity.
void DrawOwn(const merovane::render_detail::DecodedPhoto& photo, const Job& job,
             std::vector<float>& canvas, merovane::render_detail::Scratch& scratch, Timing& timing,
             Planes& out) {
  namespace rd = merovane::render_detail;
  const double lw = photo.luma.width, lh = photo.luma.height;
  const auto axis = [&](const AxisLayout& l, bool horizontal, const Plane8& plane, double extent) {
    return horizontal ? rd::MakeAxis(l, job.box.x, job.box.width, job.frame.x,
                                     job.frame.x + job.frame.width, plane.width, extent)
                      : rd::MakeAxis(l, job.box.y, job.box.height, job.frame.y,
                                     job.frame.y + job.frame.height, plane.height, extent);
  };
  auto start = Clock::now();
  const auto lx = axis(job.lumaX, true, photo.luma, lw),
             ly = axis(job.lumaY, false, photo.luma, lh);
  timing.build += Milliseconds(start);
  canvas.resize(static_cast<std::size_t>(job.width) * job.height);
  rd::DrawLayer(photo.luma, kLumaBlack, lx, ly, 1, true, canvas.data(), job.width, job.height,
                scratch);
  out.y.resize(canvas.size());
  rd::Quantize(canvas.data(), canvas.size(), kLumaBlack, 16, 235, out.y.data());
  if (out.keepUnrounded) {
    out.unroundedY.resize(canvas.size());
    for (std::size_t i = 0; i < canvas.size(); ++i)
      out.unroundedY[i] = std::clamp(canvas[i] + static_cast<float>(kLumaBlack), 16.0f, 235.0f);
  }
  start = Clock::now();
  const auto cx = axis(job.chromaX, true, photo.cb, lw / 2),
             cy = axis(job.chromaY, false, photo.cb, lh / 2);
  timing.build += Milliseconds(start);
  const std::size_t chroma = static_cast<std::size_t>(job.chromaWidth) * job.chromaHeight;
  out.cb.resize(chroma);
  out.cr.resize(chroma);
  for (const auto& [plane, bytes] :
       {std::pair{&photo.cb, &out.cb}, std::pair{&photo.cr, &out.cr}}) {
    rd::DrawLayer(*plane, kChromaBlack, cx, cy, 1, true, canvas.data(), job.chromaWidth,
                  job.chromaHeight, scratch);
    rd::Quantize(canvas.data(), chroma, kChromaBlack, 16, 240, bytes->data());
  }
}

struct ZimgSource {
  AlignedPlane y, cb, cr;
  double lumaWidth, lumaHeight;
};

// One graph per plane.
void DrawZimgPlanes(const ZimgSource& source, const Job& job, AlignedPlane (&drawn)[3], Buffer& tmp,
                    zimg_cpu_type_e cpu, Timing& timing, Planes& out) {
  const auto params = Lanczos3(cpu);
  const auto one = [&](const AlignedPlane& in, const AxisLayout& lx, const AxisLayout& ly,
                       double extentX, double extentY, AlignedPlane& mid, std::uint8_t black,
                       std::vector<std::uint8_t>& bytes) {
    const Span x =
        SpanFor(lx, job.box.x, job.box.width, job.frame.x, job.frame.x + job.frame.width, extentX);
    const Span y = SpanFor(ly, job.box.y, job.box.height, job.frame.y,
                           job.frame.y + job.frame.height, extentY);
    bytes.resize(static_cast<std::size_t>(lx.samples) * ly.samples);
    if (x.end <= x.first || y.end <= y.first) {
      std::fill(bytes.begin(), bytes.end(), black);
      return;
    }
    const auto start = Clock::now();
    zimg_image_format from = Format(in.width, in.height);
    from.active_region.left = x.left;
    from.active_region.top = y.left;
    from.active_region.width = x.extent;
    from.active_region.height = y.extent;
    const zimg_image_format to = Format(x.end - x.first, y.end - y.first);
    const Graph graph(zimg_filter_graph_build(&from, &to, &params));
    if (!graph) ZimgFailed("build");
    timing.build += Milliseconds(start);
    mid.Shape(x.end - x.first, y.end - y.first);
    const AlignedPlane* ins[] = {&in};
    AlignedPlane* outs[] = {&mid};
    Process(graph, ins, outs, 1, tmp);
    Place(mid, x.first, y.first, x, y, black, bytes.data(), lx.samples, ly.samples);
  };
  one(source.y, job.lumaX, job.lumaY, source.lumaWidth, source.lumaHeight, drawn[0], 16, out.y);
  one(source.cb, job.chromaX, job.chromaY, source.lumaWidth / 2, source.lumaHeight / 2, drawn[1],
      128, out.cb);
  one(source.cr, job.chromaX, job.chromaY, source.lumaWidth / 2, source.lumaHeight / 2, drawn[2],
      128, out.cr);
}

// One graph for the three planes, 4:2:0 in and out.
void DrawZimg420(const ZimgSource& source, const Job& job, AlignedPlane (&drawn)[3], Buffer& tmp,
                 zimg_cpu_type_e cpu, bool floats, Timing& timing, Planes& out) {
  const auto span = [&](const AxisLayout& l, bool horizontal, double extent) {
    return horizontal ? SpanFor(l, job.box.x, job.box.width, job.frame.x,
                                job.frame.x + job.frame.width, extent)
                      : SpanFor(l, job.box.y, job.box.height, job.frame.y,
                                job.frame.y + job.frame.height, extent);
  };
  const Span lx = span(job.lumaX, true, source.lumaWidth),
             ly = span(job.lumaY, false, source.lumaHeight);
  const Span cx = span(job.chromaX, true, source.lumaWidth / 2),
             cy = span(job.chromaY, false, source.lumaHeight / 2);
  out.y.resize(static_cast<std::size_t>(job.width) * job.height);
  out.cb.resize(static_cast<std::size_t>(job.chromaWidth) * job.chromaHeight);
  out.cr.resize(out.cb.size());
  if (lx.end <= lx.first || ly.end <= ly.first) {
    std::fill(out.y.begin(), out.y.end(), 16);
    std::fill(out.cb.begin(), out.cb.end(), 128);
    std::fill(out.cr.begin(), out.cr.end(), 128);
    return;
  }
  // A rectangle of whole chroma samples holding every covered luma and chroma sample.
  const int x0 = std::min(lx.first / 2, cx.first), x1 = std::max((lx.end + 1) / 2, cx.end);
  const int y0 = std::min(ly.first / 2, cy.first), y1 = std::max((ly.end + 1) / 2, cy.end);
  const double perX = source.lumaWidth / job.box.width, perY = source.lumaHeight / job.box.height;

  const auto start = Clock::now();
  zimg_image_format from = Format(source.y.width, source.y.height);
  from.color_family = ZIMG_COLOR_YUV;
  from.matrix_coefficients = ZIMG_MATRIX_BT709;
  from.transfer_characteristics = ZIMG_TRANSFER_BT709;
  from.color_primaries = ZIMG_PRIMARIES_BT709;
  from.subsample_w = from.subsample_h = 1;
  from.chroma_location = ZIMG_CHROMA_CENTER;
  from.active_region.left = (2 * x0 - job.box.x) * perX;
  from.active_region.top = (2 * y0 - job.box.y) * perY;
  from.active_region.width = 2 * (x1 - x0) * perX;
  from.active_region.height = 2 * (y1 - y0) * perY;
  zimg_image_format to = from;
  to.width = static_cast<unsigned>(2 * (x1 - x0));
  to.height = static_cast<unsigned>(2 * (y1 - y0));
  to.chroma_location = ZIMG_CHROMA_LEFT;
  if (floats) to.pixel_type = ZIMG_PIXEL_FLOAT, to.depth = 32;
  to.active_region.left = to.active_region.top = to.active_region.width = to.active_region.height =
      std::numeric_limits<double>::quiet_NaN();
  const auto params = Lanczos3(cpu);
  const Graph graph(zimg_filter_graph_build(&from, &to, &params));
  if (!graph) ZimgFailed("build");
  timing.build += Milliseconds(start);
  const int sample = floats ? 4 : 1;
  drawn[0].Shape(2 * (x1 - x0), 2 * (y1 - y0), sample);
  drawn[1].Shape(x1 - x0, y1 - y0, sample);
  drawn[2].Shape(x1 - x0, y1 - y0, sample);
  const AlignedPlane* ins[] = {&source.y, &source.cb, &source.cr};
  AlignedPlane* outs[] = {&drawn[0], &drawn[1], &drawn[2]};
  Process(graph, ins, outs, 3, tmp);
  if (floats) {
    std::vector<float>* unrounded = out.keepUnrounded ? &out.unroundedY : nullptr;
    PlaceFloats(drawn[0], 2 * x0, 2 * y0, lx, ly, 16, 219, 235, out.canvas, out.y.data(), job.width,
                job.height, unrounded);
    PlaceFloats(drawn[1], x0, y0, cx, cy, 128, 224, 240, out.canvas, out.cb.data(), job.chromaWidth,
                job.chromaHeight, nullptr);
    PlaceFloats(drawn[2], x0, y0, cx, cy, 128, 224, 240, out.canvas, out.cr.data(), job.chromaWidth,
                job.chromaHeight, nullptr);
    return;
  }
  Place(drawn[0], 2 * x0, 2 * y0, lx, ly, 16, out.y.data(), job.width, job.height);
  Place(drawn[1], x0, y0, cx, cy, 128, out.cb.data(), job.chromaWidth, job.chromaHeight);
  Place(drawn[2], x0, y0, cx, cy, 128, out.cr.data(), job.chromaWidth, job.chromaHeight);
}

// The rule in doubles: per output sample the source samples within the widened support,
// their Lanczos-3 weights normalised over the photo's own samples, times the share covered.
struct Weights {
  int first = 0;
  std::vector<double> w;
};

std::vector<Weights> ReferenceAxis(const AxisLayout& layout, double photoStart, double photoExtent,
                                   double clipStart, double clipEnd, int sourceSamples,
                                   double sourceExtent) {
  const auto lanczos3 = [](double x) {
    if (x == 0) return 1.0;
    if (std::abs(x) >= 3) return 0.0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
  };
  const Span span = SpanFor(layout, photoStart, photoExtent, clipStart, clipEnd, sourceExtent);
  std::vector<Weights> axis(layout.samples);
  const double perPixel = sourceExtent / photoExtent;
  const double scale = std::max(1.0, layout.sampleSize * perPixel);
  for (int o = span.first; o < span.end; ++o) {
    const double centre = (layout.firstCentre + o * layout.sampleSize - photoStart) * perPixel;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - 3 * scale)));
    const int hi = std::min(sourceSamples, static_cast<int>(std::ceil(centre + 3 * scale)) + 1);
    Weights& weights = axis[o];
    weights.first = lo;
    double sum = 0;
    for (int j = lo; j < hi; ++j)
      sum += weights.w.emplace_back(lanczos3((j + 0.5 - centre) / scale));
    for (double& w : weights.w) w *= span.coverage[o - span.first] / sum;
  }
  return axis;
}

std::vector<double> Reference(const Plane8& source, double black, double high, const Job& job,
                              const AxisLayout& lx, const AxisLayout& ly, double extentX,
                              double extentY) {
  const auto xs = ReferenceAxis(lx, job.box.x, job.box.width, job.frame.x,
                                job.frame.x + job.frame.width, source.width, extentX);
  const auto ys = ReferenceAxis(ly, job.box.y, job.box.height, job.frame.y,
                                job.frame.y + job.frame.height, source.height, extentY);
  std::vector<double> out(static_cast<std::size_t>(lx.samples) * ly.samples, black);
  std::vector<double> across(static_cast<std::size_t>(lx.samples) * source.height, 0);
  for (int j = 0; j < source.height; ++j) {
    const std::uint8_t* row = source.Row(j);
    for (int ox = 0; ox < lx.samples; ++ox) {
      double sum = 0;
      for (std::size_t i = 0; i < xs[ox].w.size(); ++i)
        sum += xs[ox].w[i] * (row[xs[ox].first + static_cast<int>(i)] - black);
      across[static_cast<std::size_t>(j) * lx.samples + ox] = sum;
    }
  }
  for (int oy = 0; oy < ly.samples; ++oy) {
    if (ys[oy].w.empty()) continue;
    for (int ox = 0; ox < lx.samples; ++ox) {
      double sum = 0;
      for (std::size_t j = 0; j < ys[oy].w.size(); ++j)
        sum +=
            ys[oy].w[j] *
            across[static_cast<std::size_t>(ys[oy].first + static_cast<int>(j)) * lx.samples + ox];
      out[static_cast<std::size_t>(oy) * lx.samples + ox] = std::clamp(black + sum, 16.0, high);
    }
  }
  return out;
}

// PSNR over the samples `inside` accepts.
template <typename Sample, typename Inside>
double Psnr(const std::vector<Sample>& plane, const std::vector<double>& reference, int width,
            Inside inside) {
  double squares = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < plane.size(); ++i) {
    if (!inside(static_cast<int>(i % width), static_cast<int>(i / width))) continue;
    const double d = plane[i] - reference[i];
    squares += d * d;
    ++n;
  }
  if (n == 0 || plane.empty()) return std::numeric_limits<double>::quiet_NaN();
  return squares == 0 ? std::numeric_limits<double>::infinity()
                      : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / squares);
}

struct Quality {
  double y = 0, cb = 0, cr = 0;
  double edge = 0;       // luma along the photo's edges in the frame
  double unrounded = 0;  // luma before rounding to bytes, where a way gives it
};

enum class Way {
  kOwn,
  kOwnSse2,
  kZimgPlanes,
  kZimg420,
  kZimg420Sse2,
  kZimg420Floats,
  kZimg420FloatsSse2
};
constexpr Way kWays[] = {
    Way::kOwn,         Way::kOwnSse2,       Way::kZimgPlanes,       Way::kZimg420,
    Way::kZimg420Sse2, Way::kZimg420Floats, Way::kZimg420FloatsSse2};
constexpr const char* kWayNames[] = {"own",
                                     "own, SSE2 only",
                                     "zimg, graph per plane",
                                     "zimg, 4:2:0 graph",
                                     "zimg, 4:2:0 graph, SSE2",
                                     "zimg, 4:2:0 graph, floats",
                                     "zimg, 4:2:0 graph, floats, SSE2"};

struct Result {
  std::vector<double> total, setup;
  Quality quality;
};

}  // namespace

int main(int argc, char** argv) {
  namespace rd = merovane::render_detail;
  const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 41;
  merovane::VideoFormat format{1440, 1080, 30};
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &format.width, &format.height) != 2) {
    std::fprintf(stderr, "usage: zimg_compare [REPETITIONS] [WIDTHxHEIGHT]\n");
    return 2;
  }
  if (format.width % 2 || format.height % 2) {
    std::fprintf(stderr, "zimg_compare: the size must be even\n");
    return 2;
  }

  const merovane::testing::TempDir dir;
  const std::string path = dir / "a.jpg";
  merovane::testing::WriteFile(
      path, merovane::testing::EncodeJpeg(merovane::tools::CameraLike(6000, 4000, 1), 92));

  Job job{};
  job.width = format.width;
  job.height = format.height;
  job.chromaWidth = format.width / 2;
  job.chromaHeight = format.height / 2;
  job.frame = merovane::ShowFrame(format);
  job.lumaX = {job.width, 1, 0.5};
  job.lumaY = {job.height, 1, 0.5};
  job.chromaX = {job.chromaWidth, 2, 0.5};
  job.chromaY = {job.chromaHeight, 2, 1.0};

  const char* ownName = rd::BestPasses() == rd::Passes::Avx2 ? "own (AVX2)" : "own (SSE2)";
  std::printf(
      "one frame at %dx%d from a 6000x4000 photo, %d frames each way, medians, one thread; "
      "load %s\n",
      format.width, format.height, repetitions, Load().c_str());
  std::printf("%-5s %-9s %-32s %6s %6s %6s %6s %6s %6s %6s %6s\n", "zoom", "decoded", "way", "ms",
              "setup", "x own", "Y dB", "Cb dB", "Cr dB", "edge", "Y f32");
  for (const double zoom : {1.0, 1.03, 1.3}) {
    const rd::DecodedPhoto photo = rd::DecodePhoto({path, "a.jpg", 0, job.frame, zoom, {}});
    // Once per slide, as photo decoding would leave them if zimg drew the frames.
    const ZimgSource source{Aligned(photo.luma), Aligned(photo.cb), Aligned(photo.cr),
                            static_cast<double>(photo.luma.width),
                            static_cast<double>(photo.luma.height)};
    Result results[std::size(kWays)];
    std::vector<float> canvas;
    rd::Scratch scratch, sse2Scratch;
    sse2Scratch.passes = rd::Passes::Sse2;
    AlignedPlane drawn[3];
    Buffer tmp;
    Planes planes[std::size(kWays)];
    for (int k = 0; k < repetitions; ++k) {
      // A slow pan: the offset moves 0.37 video pixels across and 0.23 down each frame.
      const merovane::Placement placement{zoom, 0.0123 + k * 0.37 / job.frame.width,
                                          -0.0071 + k * 0.23 / job.frame.height};
      job.box = merovane::PhotoBox(job.frame, photo.fullWidth, photo.fullHeight, placement);
      for (Planes& p : planes) p.keepUnrounded = k == 0;
      // Each way first in turn, so that none is always timed right after another.
      for (std::size_t turn = 0; turn < std::size(kWays); ++turn) {
        const std::size_t w = (turn + static_cast<std::size_t>(k)) % std::size(kWays);
        Timing timing;
        const auto start = Clock::now();
        switch (kWays[w]) {
          case Way::kOwn:
            DrawOwn(photo, job, canvas, scratch, timing, planes[w]);
            break;
          case Way::kOwnSse2:
            DrawOwn(photo, job, canvas, sse2Scratch, timing, planes[w]);
            break;
          case Way::kZimgPlanes:
            DrawZimgPlanes(source, job, drawn, tmp, ZIMG_CPU_AUTO, timing, planes[w]);
            break;
          case Way::kZimg420:
            DrawZimg420(source, job, drawn, tmp, ZIMG_CPU_AUTO, false, timing, planes[w]);
            break;
          case Way::kZimg420Sse2:
            DrawZimg420(source, job, drawn, tmp, ZIMG_CPU_X86_SSE2, false, timing, planes[w]);
            break;
          case Way::kZimg420Floats:
            DrawZimg420(source, job, drawn, tmp, ZIMG_CPU_AUTO, true, timing, planes[w]);
            break;
          case Way::kZimg420FloatsSse2:
            DrawZimg420(source, job, drawn, tmp, ZIMG_CPU_X86_SSE2, true, timing, planes[w]);
            break;
        }
        results[w].total.push_back(Milliseconds(start));
        results[w].setup.push_back(timing.build);
      }
      if (k != 0) continue;
      // The first frame's quality, against the rule in doubles on the same planes.
      const double lw = photo.luma.width, lh = photo.luma.height;
      const auto refY = Reference(photo.luma, kLumaBlack, 235, job, job.lumaX, job.lumaY, lw, lh);
      const auto refCb =
          Reference(photo.cb, kChromaBlack, 240, job, job.chromaX, job.chromaY, lw / 2, lh / 2);
      const auto refCr =
          Reference(photo.cr, kChromaBlack, 240, job, job.chromaX, job.chromaY, lw / 2, lh / 2);
      const Box& bx = job.box;
      const Box& f = job.frame;
      // Inside the photo, within 6 pixels of one of its edges that lies inside the frame.
      const auto nearEdge = [&](int x, int y) {
        const double px = x + 0.5, py = y + 0.5;
        if (px <= bx.x || px >= bx.x + bx.width || py <= bx.y || py >= bx.y + bx.height) {
          return false;
        }
        const auto near = [](double p, double edge, double lo, double hi) {
          return edge > lo && edge < hi && std::abs(p - edge) < 6;
        };
        return near(px, bx.x, f.x, f.x + f.width) ||
               near(px, bx.x + bx.width, f.x, f.x + f.width) ||
               near(py, bx.y, f.y, f.y + f.height) ||
               near(py, bx.y + bx.height, f.y, f.y + f.height);
      };
      const auto all = [](int, int) { return true; };
      for (std::size_t w = 0; w < std::size(kWays); ++w) {
        const Planes& p = planes[w];
        results[w].quality = {
            Psnr(p.y, refY, job.width, all), Psnr(p.cb, refCb, job.chromaWidth, all),
            Psnr(p.cr, refCr, job.chromaWidth, all), Psnr(p.y, refY, job.width, nearEdge),
            Psnr(p.unroundedY, refY, job.width, all)};
      }
    }
    const double own = Median(results[0].total);
    for (std::size_t w = 0; w < std::size(kWays); ++w) {
      const Result& r = results[w];
      const double total = Median(r.total);
      const auto shown = [](double db) {
        std::array<char, 16> text{'-'};
        if (!std::isnan(db)) std::snprintf(text.data(), text.size(), "%.1f", db);
        return text;
      };
      std::printf("%-5.2f %4dx%-4d %-32s %6.2f %6.2f %6.2f %6.1f %6.1f %6.1f %6s %6s\n", zoom,
                  photo.luma.width, photo.luma.height, w == 0 ? ownName : kWayNames[w], total,
                  Median(r.setup), total / own, r.quality.y, r.quality.cb, r.quality.cr,
                  shown(r.quality.edge).data(), shown(r.quality.unrounded).data());
    }
  }
  std::printf(
      "setup: of ms, the weights (own) or the graphs (zimg), made anew each frame.\n"
      "dB: PSNR of the frame against the same rule in doubles on the same decoded planes;"
      " edge: luma of the photo within 6 px of its edges inside the frame;"
      " Y f32: luma before its rounding to bytes.\nload at the end %s\n",
      Load().c_str());
  return 0;
}
