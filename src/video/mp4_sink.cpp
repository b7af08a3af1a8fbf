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
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "merovane/platform/errors.h"
#include "merovane/platform/posix_errors.h"
#include "merovane/platform/replaced_file.h"
#include "merovane/video/video_file.h"

namespace merovane {
namespace {

// x264 runs at preset medium's own settings and threads (frame threads, by the cores), as
// libx264 does from ffmpeg: the render is meant to cost little beyond the encoder's own work.
constexpr const char* kPreset = "medium";

constexpr int kAudioRate = 48000;

// FFmpeg's and x264's log lines would reach the user's terminal raw and in their words; each
// failure is told as this program's own error instead. The log callback is one for the whole
// process, so it is set once, by whichever sink is made first (the command line and the
// window both reach FFmpeg through this file alone), and never changed back.
void SilenceFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback([](void*, int, const char*, va_list) {});
  });
}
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

// Asks the caller whether to stop while the sink is opened; FFmpeg asks it too, through
// the interrupt callback of the music's input, in the midst of reading.
class StopCheck {
 public:
  explicit StopCheck(std::function<bool()> stopRequested)
      : stopRequested_(std::move(stopRequested)) {}

  // Throws VideoStopped where a stop is asked.
  void Check() {
    if (Stopped()) throw VideoStopped();
  }
  // Whether a stop was asked, now or before.
  bool Stopped() {
    if (!stopped_ && active_ && stopRequested_) stopped_ = stopRequested_();
    return stopped_;
  }
  // Once the sink is open, the render's own progress asks after every frame.
  void EndOpening() { active_ = false; }

  AVIOInterruptCB Callback() {
    return AVIOInterruptCB{
        [](void* self) { return static_cast<StopCheck*>(self)->Stopped() ? 1 : 0; }, this};
  }

 private:
  std::function<bool()> stopRequested_;
  bool active_ = true;
  bool stopped_ = false;
};

// The demuxers a sound file is read with. Any other is refused before it reads a thing:
// among them are playlists and lists of files (HLS, DASH, concat, IMF), image sequences and
// network session descriptions, which would open further files or addresses.
constexpr std::array<std::string_view, 33> kMusicDemuxers = {
    "aac",           "ac3",    "aiff",
    "amr",           "amrnb",  "amrwb",
    "ape",           "asf",    "au",
    "avi",           "caf",    "dsf",
    "dts",           "dtshd",  "eac3",
    "flac",          "flv",    "loas",
    "matroska,webm", "mlp",    "mov,mp4,m4a,3gp,3g2,mj2",
    "mp3",           "mpc",    "mpc8",
    "mpeg",          "mpegts", "ogg",
    "tak",           "truehd", "tta",
    "w64",           "wav",    "wv"};

bool IsMusicDemuxer(const char* name) {
  return std::find(kMusicDemuxers.begin(), kMusicDemuxers.end(), name) != kMusicDemuxers.end();
}

// A path as FFmpeg's file protocol reads it: the prefix keeps a name with a colon from being
// taken for another protocol.
std::string FileUrl(const std::string& path) {
  return "file:" + path;
}

// The path's kind without opening it: a FIFO would hold the open until a writer came.
bool IsOtherThanRegularFile(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  return !error && status.type() != std::filesystem::file_type::regular;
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
struct DictionaryFreer {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
struct IoCloser {
  void operator()(AVIOContext* io) const { avio_closep(&io); }
};
struct SamplesFreer {
  void operator()(std::uint8_t** samples) const {
    av_freep(&samples[0]);
    av_freep(&samples);
  }
};

using InputPtr = std::unique_ptr<AVFormatContext, FormatInputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFreer>;
using IoPtr = std::unique_ptr<AVIOContext, IoCloser>;
using SamplesPtr = std::unique_ptr<std::uint8_t*, SamplesFreer>;

// FFmpeg's options for reading one file by name and nothing else.
AVDictionary* FileOnlyOptions() {
  AVDictionary* options = nullptr;
  if (av_dict_set(&options, "protocol_whitelist", "file", 0) < 0) throw std::bad_alloc();
  return options;
}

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
    const std::string url = FileUrl(path);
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
    if (av_dict_set(&options, "movflags", "+faststart", 0) < 0) throw std::bad_alloc();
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
  MusicEncoder(const MusicTrack& track, Muxer& muxer, StopCheck& stop)
      : track_(track), muxer_(muxer), stop_(stop) {
    OpenInput();
    stop_.Check();
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ < 0 || decoder == nullptr) throw NoSound();
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) throw std::bad_alloc();
    AVStream* in = input_->streams[stream_];
    CheckEncode(avcodec_parameters_to_context(decoder_.get(), in->codecpar),
                "Cannot read the music");
    decoder_->pkt_timebase = in->time_base;
    if (avcodec_open2(decoder_.get(), decoder, nullptr) < 0) throw NoSound();
    stop_.Check();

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

  ~MusicEncoder() { av_channel_layout_uninit(&resamplerInput_.layout); }
  MusicEncoder(const MusicEncoder&) = delete;
  MusicEncoder& operator=(const MusicEncoder&) = delete;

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
  VideoError NoSound() const {
    return VideoError("Music file " + track_.path + " holds no sound that can be read");
  }

  // An FFmpeg failure while reading the music: stopped, where a stop was asked meanwhile.
  [[noreturn]] void ReadFailed(const std::string& what) {
    if (stop_.Stopped()) throw VideoStopped();
    throw VideoError(what);
  }

  // The file's kind is found from its first bytes, and the music is read with a demuxer for
  // sound files alone, through FFmpeg's file protocol alone.
  void OpenInput() {
    // FFmpeg and the check take the name as UTF-8; the messages keep the user's own.
    const std::string name = Utf8FileName(track_.path);
    if (IsOtherThanRegularFile(name))
      throw VideoError("Music file " + track_.path + " is not a file");
    const std::string url = FileUrl(name);
    const AVIOInterruptCB interrupt = stop_.Callback();
    const AVInputFormat* format = nullptr;
    {
      std::unique_ptr<AVDictionary, DictionaryFreer> options(FileOnlyOptions());
      AVDictionary* given = options.release();
      AVIOContext* io = nullptr;
      const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &interrupt, &given);
      options.reset(given);
      const IoPtr probed(io);
      if (opened < 0) ReadFailed("Cannot open music file " + track_.path);
      if (av_probe_input_buffer2(probed.get(), &format, url.c_str(), nullptr, 0, 0) < 0)
        ReadFailed("Music file " + track_.path + " holds no sound that can be read");
    }
    if (!IsMusicDemuxer(format->name))
      throw VideoError("Music file " + track_.path + " is not a sound file but " +
                       (format->long_name != nullptr ? format->long_name : format->name) +
                       "; playlists and lists of files are not followed");
    stop_.Check();
    std::unique_ptr<AVDictionary, DictionaryFreer> options(FileOnlyOptions());
    AVFormatContext* input = avformat_alloc_context();
    if (input == nullptr) throw std::bad_alloc();
    input->interrupt_callback = interrupt;
    AVDictionary* given = options.release();
    // Given the probed demuxer, FFmpeg uses that one and no other; on failure it frees
    // `input` itself.
    const int opened = avformat_open_input(&input, url.c_str(), format, &given);
    options.reset(given);
    if (opened < 0) ReadFailed("Cannot open music file " + track_.path);
    input_.reset(input);
    stop_.Check();
    if (avformat_find_stream_info(input_.get(), nullptr) < 0)
      ReadFailed("Cannot read music file " + track_.path);
  }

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
    const int got = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), samples);
    CheckEncode(got, "Cannot encode the music");
    // A track shorter than the video ends in silence.
    if (got < samples) {
      CheckEncode(av_samples_set_silence(frame->data, got, samples - got, 2, encoder_->sample_fmt),
                  "Cannot encode the music");
    }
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
    if (read == AVERROR(ENOMEM)) throw std::bad_alloc();
    if (read < 0) {
      // A file that cannot be read on is one that has ended, as for players, unless the
      // system failed or a stop was asked.
      if (IsSystemError(read) || stop_.Stopped())
        ReadFailed("Cannot read music file " + track_.path + ": " + ErrorText(read));
      const int flushed = avcodec_send_packet(decoder_.get(), nullptr);
      if (flushed < 0 && flushed != AVERROR_EOF) CheckDecoded(flushed);
      ReceiveDecoded();
      if (resampler_) Convert(nullptr, 0);
      inputEnded_ = true;
      return;
    }
    const bool ours = packet_->stream_index == stream_;
    const int sent = ours ? avcodec_send_packet(decoder_.get(), packet_.get()) : 0;
    av_packet_unref(packet_.get());
    if (!ours) return;
    CheckDecoded(sent);
    ReceiveDecoded();
  }

  // A damaged packet is passed over, as players do; running out of memory is not.
  static void CheckDecoded(int result) {
    if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
  }

  void ReceiveDecoded() {
    for (;;) {
      const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      CheckDecoded(received);
      if (received < 0) continue;
      if (!resampler_ || !SameShape(*decoded_)) {
        // The sound's rate, channels or sample format changed midway (joined MP3 or ADTS
        // files do): what the old resampler holds goes out, and a new one takes the rest.
        if (resampler_) Convert(nullptr, 0);
        StartResampler(*decoded_);
      }
      Convert(const_cast<const std::uint8_t**>(decoded_->extended_data), decoded_->nb_samples);
      av_frame_unref(decoded_.get());
    }
  }

  // What a decoded frame says its sound is; a layout of unknown order stands for the usual
  // one of so many channels.
  static AVChannelLayout LayoutOf(const AVFrame& frame) {
    AVChannelLayout layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
    else
      CheckEncode(av_channel_layout_copy(&layout, &frame.ch_layout), "Cannot read the music");
    return layout;
  }

  bool SameShape(const AVFrame& frame) const {
    if (frame.sample_rate != resamplerInput_.rate || frame.format != resamplerInput_.format)
      return false;
    AVChannelLayout layout = LayoutOf(frame);
    const bool same = av_channel_layout_compare(&layout, &resamplerInput_.layout) == 0;
    av_channel_layout_uninit(&layout);
    return same;
  }

  void StartResampler(const AVFrame& frame) {
    resampler_.reset();
    av_channel_layout_uninit(&resamplerInput_.layout);
    resamplerInput_.layout = LayoutOf(frame);
    resamplerInput_.rate = frame.sample_rate;
    resamplerInput_.format = frame.format;
    SwrContext* resampler = nullptr;
    const int made = swr_alloc_set_opts2(&resampler, &encoder_->ch_layout, encoder_->sample_fmt,
                                         encoder_->sample_rate, &resamplerInput_.layout,
                                         static_cast<AVSampleFormat>(frame.format),
                                         frame.sample_rate, 0, nullptr);
    resampler_.reset(resampler);
    CheckEncode(made, "Cannot read the music");
    CheckEncode(swr_init(resampler_.get()), "Cannot read the music");
  }

  // Resamples `samples` samples of the resampler's input form into the FIFO; none (and no
  // input) takes out what the resampler still holds.
  void Convert(const std::uint8_t** input, int samples) {
    const int room = swr_get_out_samples(resampler_.get(), samples);
    CheckEncode(room, "Cannot read the music");
    if (room == 0) return;
    std::uint8_t** buffer = nullptr;
    CheckEncode(
        av_samples_alloc_array_and_samples(&buffer, nullptr, 2, room, encoder_->sample_fmt, 0),
        "Cannot read the music");
    const SamplesPtr converted(buffer);
    const int made = swr_convert(resampler_.get(), converted.get(), room, input, samples);
    CheckEncode(made, "Cannot read the music");
    if (made > 0 &&
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted.get()), made) != made)
      throw std::bad_alloc();
  }

  // The form of the sound the resampler was made for.
  struct SoundForm {
    int rate = 0;
    int format = AV_SAMPLE_FMT_NONE;
    AVChannelLayout layout{};
  };

  MusicTrack track_;
  Muxer& muxer_;
  StopCheck& stop_;
  InputPtr input_;
  int stream_ = -1;
  CodecPtr decoder_;
  CodecPtr encoder_;
  AVStream* out_ = nullptr;
  ResamplerPtr resampler_;
  SoundForm resamplerInput_;
  FifoPtr fifo_;
  PacketPtr packet_;
  FramePtr decoded_;
  std::int64_t encoded_ = 0;
  bool inputEnded_ = false;
};

}  // namespace

bool FitsH264Level(int width, int height) {
  const std::int64_t across = (static_cast<std::int64_t>(width) + 15) / 16;
  const std::int64_t down = (static_cast<std::int64_t>(height) + 15) / 16;
  return width > 0 && height > 0 && width <= kMaxSidePixels && height <= kMaxSidePixels &&
         across * down <= kMaxFrameMacroblocks;
}

struct Mp4Sink::State {
  State(const std::string& path, const VideoFormat& videoFormat, ExitCleanup* cleanup,
        std::function<bool()> stopRequested)
      : output(path, cleanup),
        muxer(output.TemporaryPath()),
        format(videoFormat),
        stop(std::move(stopRequested)) {}

  // Declared first: destroyed last, after everything that writes into it.
  ReplacedFile output;
  Muxer muxer;
  VideoFormat format;
  StopCheck stop;  // before the music, which asks it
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
                 const EncoderSettings& settings, const StopRequested& stopRequested) {
  if (format.width < 2 || format.height < 2 || format.width % 2 != 0 || format.height % 2 != 0)
    throw VideoError("The video's width and height must be even and at least 2");
  if (!FitsH264Level(format.width, format.height))
    throw VideoError("The video's size is more than H.264 allows: at most " +
                     std::to_string(kMaxFrameMacroblocks) + " blocks of 16 x 16 pixels, " +
                     std::to_string(kMaxSidePixels) + " pixels along a side");
  if (format.fps < 1) throw VideoError("The video needs at least 1 frame per second");
  if (settings.quality < 0 || settings.quality > 51)
    throw VideoError("The quality must be from 0 to 51");
  SilenceFfmpegLog();

  if (stopRequested && stopRequested()) throw VideoStopped();
  state_ = std::make_unique<State>(path, format, settings.cleanup, stopRequested);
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
  CheckEncode(av_opt_set(encoder.priv_data, "preset", kPreset, 0),
              "Cannot start the H.264 encoder");
  if (settings.quality == 0) {
    // Lossless is constant QP 0, for which x264 takes High 4:4:4 Predictive by itself.
    CheckEncode(av_opt_set_int(encoder.priv_data, "qp", 0, 0), "Cannot start the H.264 encoder");
  } else {
    CheckEncode(av_opt_set(encoder.priv_data, "profile", "high", 0),
                "Cannot start the H.264 encoder");
    CheckEncode(av_opt_set_double(encoder.priv_data, "crf", settings.quality, 0),
                "Cannot start the H.264 encoder");
  }
  s.stop.Check();
  CheckEncode(avcodec_open2(&encoder, x264, nullptr), "Cannot start the H.264 encoder");
  s.stop.Check();

  s.stream = avformat_new_stream(s.muxer.get(), nullptr);
  if (s.stream == nullptr) throw std::bad_alloc();
  CheckEncode(avcodec_parameters_from_context(s.stream->codecpar, &encoder),
              "Cannot start the H.264 encoder");
  s.stream->time_base = encoder.time_base;
  s.stream->avg_frame_rate = encoder.framerate;
  s.stream->r_frame_rate = encoder.framerate;

  if (settings.music) {
    s.music = std::make_unique<MusicEncoder>(*settings.music, s.muxer, s.stop);
    s.stop.Check();
  }

  s.picture = NewFrame();
  s.picture->format = encoder.pix_fmt;
  s.picture->width = format.width;
  s.picture->height = format.height;
  CheckEncode(av_frame_get_buffer(s.picture.get(), 0), "Cannot start the H.264 encoder");
  s.packet = NewPacket();
  s.muxer.Open();
  s.stop.Check();
  s.stop.EndOpening();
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
