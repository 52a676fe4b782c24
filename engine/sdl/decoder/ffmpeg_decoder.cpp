// FFmpeg's decoders, built as a module of their own and loaded on the first sound that
// needs them: linking FFmpeg into the game would load some 130 shared libraries at every
// start, a tenth of a second before the first frame.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>

namespace engine {

namespace {

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Owns the FFmpeg objects of one decode, so that each early return below frees what exists by
// then. The free functions used here accept members that are still null.
struct Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

}  // namespace

// Opens the file, picks a stream, starts its decoder and a resampler, then moves packets to frames
// to pcm. Whenever it returns false, pcm is empty.
bool decode(const std::filesystem::path& file, int rate, int channels, std::vector<std::int16_t>& pcm,
            std::string& error, double maxSeconds) {
  // FFmpeg's own chatter would go to stderr for every odd file; our caller logs one line.
  av_log_set_level(AV_LOG_QUIET);
  pcm.clear();
  if (rate <= 0 || channels <= 0 || channels > 8) {
    error = "bad output format";
    return false;
  }
  Decoder d;
  if (!d.packet || !d.frame) return error = "out of memory", false;
  int rc = avformat_open_input(&d.format, file.c_str(), nullptr, nullptr);
  if (rc < 0) return error = "cannot open: " + averror(rc), false;
  if ((rc = avformat_find_stream_info(d.format, nullptr)) < 0)
    return error = "cannot read: " + averror(rc), false;
  const AVCodec* codec = nullptr;
  // The two -1 arguments leave the choice of stream to FFmpeg, which also hands back the matching
  // decoder in codec.
  int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return error = "no audio stream", false;
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec) return error = "out of memory", false;
  if ((rc = avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar)) < 0 ||
      (rc = avcodec_open2(d.codec, codec, nullptr)) < 0)
    return error = "cannot start the decoder: " + averror(rc), false;

  AVChannelLayout inLayout{}, outLayout{};
  // Some files tell how many channels they have but not their positions. The default layout for
  // that count stands in, so 2 becomes stereo, and a count of 0 is raised to 1.
  if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || d.codec->ch_layout.nb_channels <= 0)
    av_channel_layout_default(&inLayout, std::max(1, d.codec->ch_layout.nb_channels));
  else
    av_channel_layout_copy(&inLayout, &d.codec->ch_layout);
  av_channel_layout_default(&outLayout, channels);
  // The resampler keeps its own copies of both layouts, so they can be released straight after
  // this call.
  rc = swr_alloc_set_opts2(&d.resampler, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout, d.codec->sample_fmt,
                           d.codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0 || swr_init(d.resampler) < 0) return error = "cannot convert its samples", false;

  // Counts single values over all channels: 120 s at 44100 Hz is 5,292,000 per channel, so
  // 10,584,000 in stereo. The product is cut to a whole number before multiplying by channels, so
  // the limit does not split a group of channels.
  const std::size_t limit = static_cast<std::size_t>(maxSeconds * rate) * channels;
  std::vector<std::int16_t> chunk;
  // Appends one frame to pcm in the output format. A null frame asks the resampler for what it
  // still holds; the result is the number of samples per channel, 0 or less when nothing came.
  auto convert = [&](const AVFrame* frame) {
    int inSamples = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples held back from earlier calls; only the count that
    // swr_convert returns is copied.
    int room = swr_get_out_samples(d.resampler, inSamples);
    if (room <= 0) return 0;
    chunk.resize(static_cast<std::size_t>(room) * channels);
    auto* out = reinterpret_cast<std::uint8_t*>(chunk.data());
    int got =
        swr_convert(d.resampler, &out, room,
                    frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inSamples);
    if (got > 0)
      pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got) * channels);
    return got;
  };
  // A packet can yield no frame or several, so frames are taken until the decoder wants more
  // input, is finished or fails.
  auto drain = [&] {
    while ((rc = avcodec_receive_frame(d.codec, d.frame)) == 0) {
      convert(d.frame);
      av_frame_unref(d.frame);
    }
  };

  // The size is tested once per packet, so pcm can pass the limit and is trimmed at the end. A
  // packet the decoder refuses is skipped, and decoding goes on with the next one.
  while (pcm.size() < limit && av_read_frame(d.format, d.packet) >= 0) {
    if (d.packet->stream_index == stream && avcodec_send_packet(d.codec, d.packet) == 0) drain();
    av_packet_unref(d.packet);
  }
  // A null packet makes the decoder give up its delayed frames. They must pass through the
  // resampler before its own remainder is flushed, or the end of the sound would be out of order.
  avcodec_send_packet(d.codec, nullptr);
  drain();
  while (convert(nullptr) > 0) {
  }
  if (pcm.size() > limit) pcm.resize(limit - limit % channels);
  if (pcm.empty()) return error = "holds no sound", false;
  return true;
}

}  // namespace engine

/// The module's one entry: decodes file into malloc'ed interleaved samples (freed with
/// tunepop_free_samples). Returns 1 on success; on failure 0 with a message in error.
extern "C" __attribute__((visibility("default"))) int tunepop_decode_audio(const char* file, int rate,
                                                                           int channels, double maxSeconds,
                                                                           std::int16_t** samples,
                                                                           std::size_t* count, char* error,
                                                                           std::size_t errorSize) {
  std::vector<std::int16_t> pcm;
  std::string why;
  *samples = nullptr;
  *count = 0;
  if (!engine::decode(file, rate, channels, pcm, why, maxSeconds)) {
    std::snprintf(error, errorSize, "%s", why.c_str());
    return 0;
  }
  *samples = static_cast<std::int16_t*>(std::malloc(pcm.size() * sizeof(std::int16_t)));
  // pcm holds at least one sample after a successful decode, so a null here means that memory ran
  // out, not that the size was zero.
  if (!*samples) {
    std::snprintf(error, errorSize, "out of memory");
    return 0;
  }
  std::memcpy(*samples, pcm.data(), pcm.size() * sizeof(std::int16_t));
  *count = pcm.size();
  return 1;
}

// Keeps malloc and free in the same module, whichever C library the caller uses. Null is accepted.
extern "C" __attribute__((visibility("default"))) void tunepop_free_samples(std::int16_t* samples) {
  std::free(samples);
}
