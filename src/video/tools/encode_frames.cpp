// The encoder alone, for bench/render.py: raw 4:2:0 frames from a file encoded by libx264 at
// its defaults for preset medium and the rate factor given, in MP4, through the same FFmpeg
// libraries merovane-video links; what `ffmpeg -f rawvideo -i FRAMES -c:v libx264` does, for
// a build (Windows) that has no ffmpeg.
//   encode_frames FRAMES.yuv WIDTHxHEIGHT FPS CRF OUT.mp4
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Any negative FFmpeg result becomes an exception carrying `what`; zero and positive results pass,
// so every later step can assume success.
void Check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(what);
}

// Deleters for std::unique_ptr, so that an exception thrown anywhere in Encode releases the input
// file and each FFmpeg object it has made.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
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
struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    // pb stays null until avio_open succeeds, so a failure before then frees the context without
    // closing any file.
    if (context->pb != nullptr) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};

// Takes every packet the encoder has ready; any nonzero result (more input needed, or fully
// flushed) ends the loop. Timestamps move from the encoder's time base to the stream's, which the
// muxer may have changed while writing the header.
void Drain(AVCodecContext* encoder, AVPacket* packet, AVStream* stream, AVFormatContext* out) {
  while (avcodec_receive_packet(encoder, packet) == 0) {
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    Check(av_interleaved_write_frame(out, packet), "cannot write the video");
  }
}

int Encode(const std::string& frames, int width, int height, int fps, int crf,
           const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(frames.c_str(), "rb"));
  if (!in) throw std::runtime_error("cannot open " + frames);
  AVFormatContext* made = nullptr;
  Check(avformat_alloc_output_context2(&made, nullptr, "mp4", path.c_str()), "no MP4 muxer");
  std::unique_ptr<AVFormatContext, OutputCloser> out(made);
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  if (x264 == nullptr) throw std::runtime_error("no libx264");
  std::unique_ptr<AVCodecContext, CodecFreer> encoder(avcodec_alloc_context3(x264));
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = AVRational{1, fps};
  encoder->framerate = AVRational{fps, 1};
  // MP4 keeps the codec headers out of band, so the flag must be set before avcodec_open2 creates
  // them.
  if ((out->oformat->flags & AVFMT_GLOBALHEADER) != 0)
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(encoder->priv_data, "preset", "medium", 0);
  av_opt_set_double(encoder->priv_data, "crf", crf, 0);
  Check(avcodec_open2(encoder.get(), x264, nullptr), "cannot start libx264");
  AVStream* stream = avformat_new_stream(out.get(), nullptr);
  // Copied only after avcodec_open2 so that the stream gets the headers the open produced.
  Check(avcodec_parameters_from_context(stream->codecpar, encoder.get()), "no stream");
  stream->time_base = encoder->time_base;
  Check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot open the output");
  Check(avformat_write_header(out.get(), nullptr), "cannot write the header");

  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  // Alignment 0 lets FFmpeg choose, so linesize may exceed the width; the rows are therefore read
  // one at a time.
  Check(av_frame_get_buffer(frame.get(), 0), "no frame");
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  // Chroma planes round up: a width of 641 gives 321 bytes per chroma row.
  const int widths[3] = {width, (width + 1) / 2, (width + 1) / 2};
  const int heights[3] = {height, (height + 1) / 2, (height + 1) / 2};
  int count = 0;
  for (;; ++count) {
    // The encoder may still hold a reference to the previous frame's buffer; this gives the frame
    // a buffer of its own before it is overwritten.
    Check(av_frame_make_writable(frame.get()), "no frame");
    bool whole = true;
    for (int plane = 0; plane < 3 && whole; ++plane) {
      for (int row = 0; row < heights[plane] && whole; ++row) {
        auto* line = frame->data[plane] + static_cast<std::ptrdiff_t>(row) * frame->linesize[plane];
        whole = std::fread(line, 1, static_cast<std::size_t>(widths[plane]), in.get()) ==
                static_cast<std::size_t>(widths[plane]);
      }
    }
    // A short read in any plane ends the input: a trailing partial frame is dropped and `count`
    // holds only whole frames.
    if (!whole) break;
    // With a time base of 1/fps, the frame's index is its timestamp.
    frame->pts = count;
    Check(avcodec_send_frame(encoder.get(), frame.get()), "cannot encode");
    Drain(encoder.get(), packet.get(), stream, out.get());
  }
  // A null frame puts the encoder in flush mode; this drain collects the packets it held back.
  Check(avcodec_send_frame(encoder.get(), nullptr), "cannot encode");
  Drain(encoder.get(), packet.get(), stream, out.get());
  Check(av_write_trailer(out.get()), "cannot finish the video");
  std::printf("%d frames\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  if (argc != 6 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: encode_frames FRAMES.yuv WIDTHxHEIGHT FPS CRF OUT.mp4\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);  // x264's report of what it chose, as merovane-video
  try {
    return Encode(argv[1], width, height, std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "encode_frames: %s\n", error.what());
    return 1;
  }
}
