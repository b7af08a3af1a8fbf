// The tests' reading of a video under Wine, through FFmpeg's libraries, with ffprobe's and
// ffmpeg's own conventions: ffprobe's names for the values, every frame decoded.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "decoded_video.h"
#include "merovane/platform/replaced_file.h"

namespace merovane::testing {
namespace {

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

// One stream of a file opened for decoding; nothing when it cannot be (the test has failed).
struct OpenStream {
  std::unique_ptr<AVFormatContext, InputCloser> input;
  AVStream* stream = nullptr;
  std::unique_ptr<AVCodecContext, CodecFreer> decoder;
};

bool Open(const std::string& path, AVMediaType type, OpenStream& open) {
  AVFormatContext* input = nullptr;
  const std::string url = "file:" + Utf8FileName(path);
  if (avformat_open_input(&input, url.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return false;
  }
  open.input.reset(input);
  if (avformat_find_stream_info(input, nullptr) < 0) {
    ADD_FAILURE() << "cannot read " << path;
    return false;
  }
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(input, type, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) {
    ADD_FAILURE() << "no stream to decode in " << path;
    return false;
  }
  open.stream = input->streams[index];
  open.decoder.reset(avcodec_alloc_context3(codec));
  if (!open.decoder ||
      avcodec_parameters_to_context(open.decoder.get(), open.stream->codecpar) < 0 ||
      avcodec_open2(open.decoder.get(), codec, nullptr) < 0) {
    ADD_FAILURE() << "cannot start a decoder for " << path;
    return false;
  }
  return true;
}

// Hands every decoded frame of the stream to `use`, the decoder's delayed ones included.
void DecodeAll(OpenStream& open, const std::function<void(const AVFrame&)>& use) {
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  const auto drain = [&] {
    while (avcodec_receive_frame(open.decoder.get(), frame.get()) == 0) {
      use(*frame);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(open.input.get(), packet.get()) >= 0) {
    if (packet->stream_index == open.stream->index) {
      if (avcodec_send_packet(open.decoder.get(), packet.get()) < 0)
        ADD_FAILURE() << "a packet did not decode";
      drain();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(open.decoder.get(), nullptr);
  drain();
}

std::string Rate(AVRational rate) {
  return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

std::string Seconds(std::int64_t duration, AVRational base) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(duration) * av_q2d(base));
  return text;
}

std::string Name(const char* name) {
  return name != nullptr ? name : "unknown";
}

}  // namespace

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream) {
  OpenStream open;
  if (!Open(path, stream == "a:0" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO, open)) return {};
  const AVCodecParameters& p = *open.stream->codecpar;
  std::map<std::string, std::string> values;
  values["codec_name"] = Name(avcodec_get_name(p.codec_id));
  values["profile"] = Name(avcodec_profile_name(p.codec_id, p.profile));
  values["r_frame_rate"] = Rate(open.stream->r_frame_rate);
  values["avg_frame_rate"] = Rate(open.stream->avg_frame_rate);
  values["duration"] = Seconds(open.stream->duration, open.stream->time_base);
  if (p.codec_type == AVMEDIA_TYPE_VIDEO) {
    values["width"] = std::to_string(p.width);
    values["height"] = std::to_string(p.height);
    values["pix_fmt"] = Name(av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.format)));
    values["color_range"] = Name(av_color_range_name(p.color_range));
    values["color_space"] = Name(av_color_space_name(p.color_space));
    values["color_transfer"] = Name(av_color_transfer_name(p.color_trc));
    values["color_primaries"] = Name(av_color_primaries_name(p.color_primaries));
  } else {
    values["sample_rate"] = std::to_string(p.sample_rate);
  }
  std::int64_t frames = 0;
  DecodeAll(open, [&](const AVFrame&) { ++frames; });
  values["nb_read_frames"] = std::to_string(frames);
  return values;
}

std::vector<std::vector<std::uint8_t>> DecodedLuma(const std::string& path, int width, int height) {
  std::vector<std::vector<std::uint8_t>> frames;
  OpenStream open;
  if (!Open(path, AVMEDIA_TYPE_VIDEO, open)) return frames;
  DecodeAll(open, [&](const AVFrame& frame) {
    // The planes as stored, as `ffmpeg -pix_fmt yuv420p` gives them.
    EXPECT_EQ(frame.format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(frame.width, width);
    EXPECT_EQ(frame.height, height);
    std::vector<std::uint8_t> luma;
    for (int row = 0; row < std::min(height, frame.height); ++row) {
      const std::uint8_t* from =
          frame.data[0] + static_cast<std::ptrdiff_t>(row) * frame.linesize[0];
      luma.insert(luma.end(), from, from + std::min(width, frame.width));
    }
    frames.push_back(std::move(luma));
  });
  return frames;
}

std::vector<float> DecodedSound(const std::string& path) {
  std::vector<float> samples;
  OpenStream open;
  if (!Open(path, AVMEDIA_TYPE_AUDIO, open)) return samples;
  // Mixed to mono at 48 kHz by the resampler's defaults, as `ffmpeg -ac 1 -ar 48000` mixes.
  SwrContext* made = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&made, &mono, AV_SAMPLE_FMT_FLT, 48000, &open.decoder->ch_layout,
                          open.decoder->sample_fmt, open.decoder->sample_rate, 0, nullptr) < 0 ||
      swr_init(made) < 0) {
    swr_free(&made);
    ADD_FAILURE() << "cannot resample " << path;
    return samples;
  }
  std::unique_ptr<SwrContext, ResamplerFreer> resampler(made);
  const auto convert = [&](const std::uint8_t** in, int count) {
    const int room = swr_get_out_samples(resampler.get(), count);
    if (room <= 0) return;
    const std::size_t at = samples.size();
    samples.resize(at + static_cast<std::size_t>(room));
    auto* out = reinterpret_cast<std::uint8_t*>(samples.data() + at);
    const int got = swr_convert(resampler.get(), &out, room, in, count);
    samples.resize(at + static_cast<std::size_t>(std::max(got, 0)));
  };
  DecodeAll(open, [&](const AVFrame& frame) {
    convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  });
  convert(nullptr, 0);
  return samples;
}

void WriteTone(const std::string& path, double seconds) {
  // 16-bit PCM in WAV: the one sound format this build writes without an encoder.
  constexpr int kRate = 44100;
  const auto count = static_cast<std::uint32_t>(std::lround(seconds * kRate));
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  bytes += "RIFF";
  put(36 + 2 * count, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(kRate, 4);
  put(2 * kRate, 4);  // bytes a second
  put(2, 2);
  put(16, 2);
  bytes += "data";
  put(2 * count, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double value = std::sin(2 * 3.14159265358979323846 * 440 * i / kRate) / 8;
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767))), 2);
  }
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << "cannot write " << path;
}

int UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    ADD_FAILURE() << "GetProcessAffinityMask failed";
    return 1;
  }
  return std::popcount(static_cast<std::uint64_t>(process));
}

}  // namespace merovane::testing
