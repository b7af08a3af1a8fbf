#include "merovane/video/mp4_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <functional>

#include "merovane/platform/errors.h"
#include "merovane/platform/posix_errors.h"
#include "merovane/platform/replaced_file.h"

namespace merovane {
namespace {

// On top of preset medium, for memory: x264's frame threads (1.5 a core) each hold frames and
// buffers of their own, about 20 MB at 1440x1080, and every frame of its lookahead about 5 MB.
// Slices share one frame among all the cores instead, and 16 frames of lookahead keep the
// macroblock tree working; together they take x264's part of a render at 1440x1080 from
// about 500 MB to about 160 MB on 8 cores, for about 2 % more bits at the same quality.
// bench/render.py gives the encoder alone the same settings.
constexpr const char* kX264Settings = "sliced-threads=1:rc-lookahead=16";

constexpr int kAudioRate = 48000;
constexpr std::int64_t kAudioBitRate = 192000;

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// FFmpeg gives the system's errors as negative errno values, its own as tags far beyond.
bool IsSystemError(int error) {
  return error < 0 && -error < 4096;
}

// A failed write of the video file: the I/O error users know where the system said why.
void CheckWrite(int result) {
  if (result >= 0) return;
  if (IsSystemError(result)) throw IoError(WindowsCodeFromErrno(-result));
  throw VideoError("Cannot write the video: " + ErrorText(result));
}

void CheckEncode(int result, const char* what) {
  if (result >= 0) return;
  throw VideoError(std::string(what) + ": " + ErrorText(result));
}

struct FormatInputCloser {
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
struct FifoFreer {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

using InputPtr = std::unique_ptr<AVFormatContext, FormatInputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;

FramePtr NewFrame() {
  FramePtr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

PacketPtr NewPacket() {
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

// The output file being muxed; closing it without its trailer leaves a part file, which
// the caller's temporary then takes away.
class Muxer {
 public:
  explicit Muxer(const std::string& path) {
    // "file:" keeps a name with a colon from being read as another protocol.
    const std::string url = "file:" + path;
    CheckEncode(avformat_alloc_output_context2(&context_, nullptr, "mp4", url.c_str()),
                "Cannot make an MP4 file");
  }
  ~Muxer() {
    if (context_ == nullptr) return;
    if (context_->pb != nullptr) avio_closep(&context_->pb);
    avformat_free_context(context_);
  }
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  AVFormatContext* get() const { return context_; }

  void Open() {
    CheckWrite(avio_open(&context_->pb, context_->url, AVIO_FLAG_WRITE));
    AVDictionary* options = nullptr;
    // The index goes to the front, so that a player can start before it has all of it.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int result = avformat_write_header(context_, &options);
    av_dict_free(&options);
    CheckWrite(result);
  }

  void Write(AVPacket* packet) { CheckWrite(av_interleaved_write_frame(context_, packet)); }

  void Close() {
    CheckWrite(av_write_trailer(context_));
    CheckWrite(avio_closep(&context_->pb));
  }

 private:
  AVFormatContext* context_ = nullptr;
};

// Sends packets an encoder has ready to the muxer, as `stream`'s.
void Drain(AVCodecContext* encoder, AVPacket* packet, AVStream* stream, Muxer& muxer) {
  for (;;) {
    const int result = avcodec_receive_packet(encoder, packet);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    CheckEncode(result, "Cannot encode the video");
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    muxer.Write(packet);
  }
}

// Any sound FFmpeg reads, decoded, resampled to 48 kHz stereo and encoded as AAC, with
// the gain of the music's fade applied to every sample.
class MusicEncoder {
 public:
  MusicEncoder(const MusicTrack& track, Muxer& muxer) : track_(track), muxer_(muxer) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, track.path.c_str(), nullptr, nullptr) < 0)
      throw VideoError("Cannot open music file " + track.path);
    input_.reset(input);
    if (avformat_find_stream_info(input_.get(), nullptr) < 0)
      throw VideoError("Cannot read music file " + track.path);
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ < 0 || decoder == nullptr)
      throw VideoError("Music file " + track.path + " holds no sound that can be read");
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) throw std::bad_alloc();
    AVStream* in = input_->streams[stream_];
    CheckEncode(avcodec_parameters_to_context(decoder_.get(), in->codecpar),
                "Cannot read the music");
    decoder_->pkt_timebase = in->time_base;
    if (avcodec_open2(decoder_.get(), decoder, nullptr) < 0)
      throw VideoError("Music file " + track.path + " holds no sound that can be read");

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) throw VideoError("This build has no AAC encoder");
    encoder_.reset(avcodec_alloc_context3(aac));
    if (!encoder_) throw std::bad_alloc();
    av_channel_layout_default(&encoder_->ch_layout, 2);
    encoder_->sample_rate = kAudioRate;
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->bit_rate = kAudioBitRate;
    encoder_->time_base = AVRational{1, kAudioRate};
    if ((muxer.get()->oformat->flags & AVFMT_GLOBALHEADER) != 0)
      encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    CheckEncode(avcodec_open2(encoder_.get(), aac, nullptr), "Cannot encode the music");
    out_ = avformat_new_stream(muxer.get(), nullptr);
    if (out_ == nullptr) throw std::bad_alloc();
    CheckEncode(avcodec_parameters_from_context(out_->codecpar, encoder_.get()),
                "Cannot encode the music");
    out_->time_base = encoder_->time_base;
    fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, 2, encoder_->frame_size));
    if (!fifo_) throw std::bad_alloc();
    packet_ = NewPacket();
    decoded_ = NewFrame();
  }

  // Encodes the whole frames of sound that end by sample `end` (48 kHz).
  void EncodeUntil(std::int64_t end) {
    while (encoded_ + encoder_->frame_size <= end) EncodeFrame(encoder_->frame_size);
  }

  // Sound up to sample `end` and no further; the encoder's last packets follow.
  void Finish(std::int64_t end) {
    EncodeUntil(end);
    if (end > encoded_) EncodeFrame(static_cast<int>(end - encoded_));
    CheckEncode(avcodec_send_frame(encoder_.get(), nullptr), "Cannot encode the music");
    Drain(encoder_.get(), packet_.get(), out_, muxer_);
  }

 private:
  double Gain(std::int64_t sample) const {
    const double ms = static_cast<double>(sample) * 1000.0 / kAudioRate;
    const auto from = static_cast<double>(track_.fadeFromMs);
    const auto to = static_cast<double>(track_.fadeToMs);
    if (ms < from) return 1.0;
    if (ms >= to) return 0.0;
    return (to - ms) / (to - from);
  }

  void EncodeFrame(int samples) {
    while (av_audio_fifo_size(fifo_.get()) < samples && !inputEnded_) DecodeMore();
    FramePtr frame = NewFrame();
    frame->nb_samples = samples;
    frame->format = encoder_->sample_fmt;
    frame->sample_rate = encoder_->sample_rate;
    CheckEncode(av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout),
                "Cannot encode the music");
    CheckEncode(av_frame_get_buffer(frame.get(), 0), "Cannot encode the music");
    const int got = std::max(
        0, av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), samples));
    // A track shorter than the video ends in silence.
    if (got < samples)
      av_samples_set_silence(frame->data, got, samples - got, 2, encoder_->sample_fmt);
    for (int channel = 0; channel < 2; ++channel) {
      auto* data = reinterpret_cast<float*>(frame->data[channel]);
      for (int i = 0; i < samples; ++i) data[i] = static_cast<float>(data[i] * Gain(encoded_ + i));
    }
    frame->pts = encoded_;
    encoded_ += samples;
    CheckEncode(avcodec_send_frame(encoder_.get(), frame.get()), "Cannot encode the music");
    Drain(encoder_.get(), packet_.get(), out_, muxer_);
  }

  // Decodes until some sound has gone into the FIFO or the track has ended.
  void DecodeMore() {
    const int read = av_read_frame(input_.get(), packet_.get());
    if (read < 0) {
      avcodec_send_packet(decoder_.get(), nullptr);
      ReceiveDecoded();
      if (resampler_) Convert(nullptr, 0);
      inputEnded_ = true;
      return;
    }
    const bool ours = packet_->stream_index == stream_;
    // A damaged packet is passed over, as players do.
    const int sent = ours ? avcodec_send_packet(decoder_.get(), packet_.get()) : 0;
    av_packet_unref(packet_.get());
    if (ours && sent >= 0) ReceiveDecoded();
  }

  void ReceiveDecoded() {
    while (avcodec_receive_frame(decoder_.get(), decoded_.get()) >= 0) {
      if (!resampler_) StartResampler(*decoded_);
      Convert(const_cast<const std::uint8_t**>(decoded_->extended_data), decoded_->nb_samples);
      av_frame_unref(decoded_.get());
    }
  }

  // Made from the first decoded frame, which says what the sound really is.
  void StartResampler(const AVFrame& first) {
    AVChannelLayout layout{};
    if (first.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&layout, first.ch_layout.nb_channels);
    else
      CheckEncode(av_channel_layout_copy(&layout, &first.ch_layout), "Cannot read the music");
    SwrContext* resampler = nullptr;
    const int made = swr_alloc_set_opts2(
        &resampler, &encoder_->ch_layout, encoder_->sample_fmt, encoder_->sample_rate, &layout,
        static_cast<AVSampleFormat>(first.format), first.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    resampler_.reset(resampler);
    CheckEncode(made, "Cannot read the music");
    CheckEncode(swr_init(resampler_.get()), "Cannot read the music");
  }

  void Convert(const std::uint8_t** input, int samples) {
    const int room = swr_get_out_samples(resampler_.get(), samples);
    if (room <= 0) return;
    std::uint8_t** converted = nullptr;
    CheckEncode(
        av_samples_alloc_array_and_samples(&converted, nullptr, 2, room, encoder_->sample_fmt, 0),
        "Cannot read the music");
    const int made = swr_convert(resampler_.get(), converted, room, input, samples);
    if (made > 0) av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted), made);
    av_freep(&converted[0]);
    av_freep(&converted);
    CheckEncode(made, "Cannot read the music");
  }

  MusicTrack track_;
  Muxer& muxer_;
  InputPtr input_;
  int stream_ = -1;
  CodecPtr decoder_;
  CodecPtr encoder_;
  AVStream* out_ = nullptr;
  ResamplerPtr resampler_;
  FifoPtr fifo_;
  PacketPtr packet_;
  FramePtr decoded_;
  std::int64_t encoded_ = 0;
  bool inputEnded_ = false;
};

}  // namespace

struct Mp4Sink::State {
  State(const std::string& path, const VideoFormat& videoFormat, ExitCleanup* cleanup)
      : output(path, cleanup), muxer(output.TemporaryPath()), format(videoFormat) {}

  // Declared first: destroyed last, after everything that writes into it.
  ReplacedFile output;
  Muxer muxer;
  VideoFormat format;
  CodecPtr encoder;
  AVStream* stream = nullptr;
  std::unique_ptr<MusicEncoder> music;
  FramePtr picture;
  PacketPtr packet;
  std::int64_t frames = 0;
  bool finished = false;

  std::int64_t AudioSamplesFor(std::int64_t frameCount) const {
    return (frameCount * kAudioRate + format.fps / 2) / format.fps;
  }
};

Mp4Sink::Mp4Sink(const std::string& path, const VideoFormat& format,
                 const EncoderSettings& settings) {
  if (format.width < 2 || format.height < 2 || format.width % 2 != 0 || format.height % 2 != 0)
    throw VideoError("The video's width and height must be even and at least 2");
  if (format.fps < 1) throw VideoError("The video needs at least 1 frame per second");
  if (settings.quality < 0 || settings.quality > 51)
    throw VideoError("The quality must be from 0 to 51");
  // x264 and the muxer report what they chose at the info level; errors still show.
  if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);

  state_ = std::make_unique<State>(path, format, settings.cleanup);
  State& s = *state_;
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  if (x264 == nullptr) throw VideoError("This build has no H.264 encoder (libx264)");
  s.encoder.reset(avcodec_alloc_context3(x264));
  if (!s.encoder) throw std::bad_alloc();
  AVCodecContext& encoder = *s.encoder;
  encoder.width = format.width;
  encoder.height = format.height;
  encoder.pix_fmt = AV_PIX_FMT_YUV420P;
  encoder.time_base = AVRational{1, format.fps};
  encoder.framerate = AVRational{format.fps, 1};
  encoder.sample_aspect_ratio = AVRational{1, 1};
  encoder.color_primaries = AVCOL_PRI_BT709;
  encoder.color_trc = AVCOL_TRC_BT709;
  encoder.colorspace = AVCOL_SPC_BT709;
  encoder.color_range = AVCOL_RANGE_MPEG;
  encoder.chroma_sample_location = AVCHROMA_LOC_LEFT;
  encoder.thread_count = 0;  // x264 picks its threads for every core
  if ((s.muxer.get()->oformat->flags & AVFMT_GLOBALHEADER) != 0)
    encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(encoder.priv_data, "preset", "medium", 0);
  av_opt_set(encoder.priv_data, "x264-params", kX264Settings, 0);
  if (settings.quality == 0) {
    // Lossless is constant QP 0, for which x264 takes High 4:4:4 Predictive by itself.
    av_opt_set_int(encoder.priv_data, "qp", 0, 0);
  } else {
    av_opt_set(encoder.priv_data, "profile", "high", 0);
    av_opt_set_double(encoder.priv_data, "crf", settings.quality, 0);
  }
  CheckEncode(avcodec_open2(&encoder, x264, nullptr), "Cannot start the H.264 encoder");

  s.stream = avformat_new_stream(s.muxer.get(), nullptr);
  if (s.stream == nullptr) throw std::bad_alloc();
  CheckEncode(avcodec_parameters_from_context(s.stream->codecpar, &encoder),
              "Cannot start the H.264 encoder");
  s.stream->time_base = encoder.time_base;
  s.stream->avg_frame_rate = encoder.framerate;
  s.stream->r_frame_rate = encoder.framerate;

  if (settings.music) s.music = std::make_unique<MusicEncoder>(*settings.music, s.muxer);

  s.picture = NewFrame();
  s.picture->format = encoder.pix_fmt;
  s.picture->width = format.width;
  s.picture->height = format.height;
  CheckEncode(av_frame_get_buffer(s.picture.get(), 0), "Cannot start the H.264 encoder");
  s.packet = NewPacket();
  s.muxer.Open();
}

Mp4Sink::~Mp4Sink() = default;

void Mp4Sink::Write(const Frame& frame) {
  State& s = *state_;
  if (s.finished) throw VideoError("The video is already finished");
  if (frame.layout != PixelLayout::Yuv420 || frame.width != s.format.width ||
      frame.height != s.format.height)
    throw VideoError("A frame does not fit the video");
  CheckEncode(av_frame_make_writable(s.picture.get()), "Cannot encode the video");
  for (int plane = 0; plane < 3; ++plane) {
    const Frame::Plane& from = frame.planes[static_cast<std::size_t>(plane)];
    const int width = plane == 0 ? frame.width : (frame.width + 1) / 2;
    const int height = plane == 0 ? frame.height : (frame.height + 1) / 2;
    if (from.width < width || from.height < height || from.stride < width ||
        from.bytes.size() < static_cast<std::size_t>(from.stride) * (height - 1) + width)
      throw VideoError("A frame does not fit the video");
    av_image_copy_plane(s.picture->data[plane], s.picture->linesize[plane], from.bytes.data(),
                        from.stride, width, height);
  }
  s.picture->pts = s.frames;
  CheckEncode(avcodec_send_frame(s.encoder.get(), s.picture.get()), "Cannot encode the video");
  ++s.frames;
  Drain(s.encoder.get(), s.packet.get(), s.stream, s.muxer);
  if (s.music) s.music->EncodeUntil(s.AudioSamplesFor(s.frames));
}

void Mp4Sink::Finish() {
  State& s = *state_;
  if (s.finished) return;
  CheckEncode(avcodec_send_frame(s.encoder.get(), nullptr), "Cannot encode the video");
  Drain(s.encoder.get(), s.packet.get(), s.stream, s.muxer);
  if (s.music) s.music->Finish(s.AudioSamplesFor(s.frames));
  s.muxer.Close();
  s.output.Commit();
  s.finished = true;
}

std::int64_t Mp4Sink::FramesWritten() const {
  return state_->frames;
}

}  // namespace merovane
