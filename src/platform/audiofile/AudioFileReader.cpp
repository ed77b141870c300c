// The readers: libsndfile (AIFF, WAV, FLAC and the rest it knows), then
// FFmpeg (AAC, MP3, MPEG-4, movies' sound tracks and the rest), each
// converting through the resampler into one block of the converted length.
// Thread: see AudioFileReader.h.
#include "platform/audiofile/AudioFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/audiofile/FFmpegLog.h"
#include "platform/audiofile/Resampler.h"

namespace tlv::audiofile {

namespace {

// Loads a whole file in one call: read its properties, size the output block from the converted
// length, then push chunks through Conversion, which uses BlockFill to place them. The libsndfile
// path converts chunks as it reads them; the FFmpeg path decodes the whole stream first and takes
// the length from the samples it got. Both share LoadedAudio, whose channels, fileRate and frames
// must be set before allocate and Conversion::open read them. Audio files go to FFmpeg only when
// libsndfile cannot open them; movies go there directly.
constexpr uint32_t CHUNK = 4096;  // frames read at once

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

// The sample block for `channels` × `frames`, zeroed; None, TooLarge or
// NoMemory.
LoadFailure allocate(LoadedAudio* out) {
  // Four bytes a float: ten seconds of stereo at 48000 Hz is 480000 × 4 × 2 = 3840000 bytes.
  const uint64_t bytes = out->frames * 4 * out->channels;
  // Zero channels are refused here as well; later code relies on a channel 0.
  if (out->channels == 0 || bytes > UINT32_MAX) return LoadFailure::TooLarge;
  // At least 4 bytes, because calloc may return null for a size of zero and an empty file would
  // then look like NoMemory. The zeroing makes any part left unfilled silent.
  out->samples = static_cast<float*>(std::calloc(std::max<uint64_t>(bytes, 4), 1));
  return out->samples != nullptr ? LoadFailure::None : LoadFailure::NoMemory;
}

// Converted frames go to the block at `at`, cut at its end.
class BlockFill {
 public:
  // The block must be allocated and its channel count final, as the pointer list is sized here.
  explicit BlockFill(LoadedAudio* a) : audio_(a), pointers_(a->channels) {}
  float* const* at() {
    // Channels lie one after another, each audio_->frames long: with 1000 frames a channel and 250
    // filled, channel 1 continues at sample 1250. The pointers do not follow advance, so call at()
    // again after it.
    for (uint32_t c = 0; c < audio_->channels; ++c) pointers_[c] = audio_->samples + c * audio_->frames + filled_;
    return pointers_.data();
  }
  uint32_t room() const { return uint32_t(std::min<uint64_t>(audio_->frames - filled_, UINT32_MAX)); }
  // Capped at the block's length, so room() cannot go below zero.
  void advance(uint64_t n) { filled_ = std::min(audio_->frames, filled_ + n); }
  uint64_t filled() const { return filled_; }

 private:
  LoadedAudio* audio_;
  std::vector<float*> pointers_;
  uint64_t filled_ = 0;
};

// Runs the rate conversion over chunks of staged input into the block; what
// the block has no room for is dropped (the length is rounded up, so only
// the resampler's own rounding can go past it).
class Conversion {
 public:
  // Needs an allocated block. The overflow buffers are sized for the output of CHUNK input frames,
  // so put must not be given more than that at once.
  bool open(LoadedAudio* a, uint32_t rate, std::string* why) {
    audio_ = a;
    fill_ = std::make_unique<BlockFill>(a);
    if (!resampler_.open(a->channels, a->fileRate, rate, why)) return false;
    overflow_.assign(a->channels, std::vector<float>(resampler_.maxOutput(CHUNK)));
    for (auto& c : overflow_) overflowPointers_.push_back(c.data());
    return true;
  }
  bool put(const float* const* in, uint32_t n) {
    // No rate change: frames map one to one, and cutting the input to the room left is enough.
    if (resampler_.copies()) {
      const uint32_t m = std::min(n, fill_->room());
      resampler_.convert(in, m, fill_->at(), m);
      fill_->advance(m);
      return true;
    }
    const uint32_t room = fill_->room();
    // Converts straight into the block only when the largest possible output fits. Near the end it
    // goes to the overflow buffers instead, and keep copies what fits. With room for 3000 frames
    // and a possible 4500, the overflow is used even if fewer come out.
    const bool direct = room >= resampler_.maxOutput(n);
    float* const* to = direct ? fill_->at() : overflowPointers_.data();
    const int64_t got = resampler_.convert(in, n, to, direct ? room : uint32_t(overflow_[0].size()));
    if (got < 0) return false;
    keep(to, uint32_t(got));
    return true;
  }
  // Call once after the last put: it fetches the samples the resampler still holds, by way of the
  // overflow buffers because little room may be left.
  bool finish() {
    if (resampler_.copies()) return true;
    const int64_t got = resampler_.flush(overflowPointers_.data(), uint32_t(overflow_[0].size()));
    if (got < 0) return false;
    keep(overflowPointers_.data(), uint32_t(got));
    return true;
  }
  uint64_t filled() const { return fill_->filled(); }

 private:
  void keep(float* const* from, uint32_t n) {
    // Samples converted in place are already in the block, so only the fill count moves.
    if (from != overflowPointers_.data()) return fill_->advance(n);
    const uint32_t m = std::min(n, fill_->room());
    float* const* to = fill_->at();
    for (uint32_t c = 0; c < audio_->channels; ++c) std::memcpy(to[c], from[c], size_t(m) * sizeof(float));
    fill_->advance(m);
  }

  LoadedAudio* audio_ = nullptr;
  std::unique_ptr<BlockFill> fill_;
  Resampler resampler_;
  std::vector<std::vector<float>> overflow_;
  std::vector<float*> overflowPointers_;
};

// ---- libsndfile ----------------------------------------------------------------

const std::pair<int, const char*> SNDFILE_STRINGS[] = {
    {SF_STR_TITLE, "title"},     {SF_STR_COPYRIGHT, "copyright"}, {SF_STR_SOFTWARE, "software"},
    {SF_STR_ARTIST, "artist"},   {SF_STR_COMMENT, "comment"},     {SF_STR_DATE, "date"},
    {SF_STR_ALBUM, "album"},     {SF_STR_LICENSE, "license"},     {SF_STR_TRACKNUMBER, "tracknumber"},
    {SF_STR_GENRE, "genre"},
};

// Asks for the number of cues first, since the reply to SFC_GET_CUE needs a buffer sized to match.
// A file without cues leaves the markers empty.
void read_cues(SNDFILE* file, LoadedAudio* out) {
  uint32_t count = 0;
  if (sf_command(file, SFC_GET_CUE_COUNT, &count, sizeof count) != SF_TRUE || count == 0) return;
  const size_t bytes = sizeof(uint32_t) + size_t(count) * sizeof(SF_CUE_POINT);
  // Holds a 32-bit count followed by the cue points. Using uint32_t elements gives the alignment
  // the cast below needs. Three cues of 280 bytes make 844 bytes, or 211 elements.
  std::vector<uint32_t> space((bytes + 3) / 4, 0);
  if (sf_command(file, SFC_GET_CUE, space.data(), int(bytes)) != SF_TRUE) return;
  // Never more than the buffer was sized for, whatever count comes back.
  const uint32_t n = std::min(space[0], count);
  const auto* points = reinterpret_cast<const SF_CUE_POINT*>(space.data() + 1);
  for (uint32_t i = 0; i < n; ++i) {
    const SF_CUE_POINT& p = points[i];
    // A name may fill its array without a terminating zero, so its length is bounded by the array.
    out->markers.push_back(AudioMarker{std::string(p.name, strnlen(p.name, sizeof p.name)), double(p.sample_offset), 0});
  }
}

// nullopt: libsndfile cannot read the file (FFmpeg may).
std::optional<LoadFailure> load_with_sndfile(const std::string& path, uint32_t rate, LoadedAudio* out,
                                             std::string* why) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // Only a failed open passes the file on to FFmpeg; later failures are final.
  if (file == nullptr) return std::nullopt;
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
  out->reader = "libsndfile";
  // Negative values become 0 before the conversion to unsigned, which would make them huge.
  out->channels = uint32_t(std::max(info.channels, 0));
  out->fileChannels = out->channels;
  out->fileRate = uint32_t(std::max(info.samplerate, 0));
  out->fileFrames = info.frames;
  for (const auto& [id, name] : SNDFILE_STRINGS)
    if (const char* s = sf_get_string(file, id)) out->strings.emplace_back(name, s);
  read_cues(file, out);
  out->frames = converted_frames(out->fileFrames, out->fileRate, rate);
  if (LoadFailure f = allocate(out); f != LoadFailure::None) return f;
  Conversion conversion;
  if (!conversion.open(out, rate, why)) {
    // A failed load must leave no block behind for the caller to free.
    std::free(out->samples);
    out->samples = nullptr;
    return LoadFailure::Open;
  }
  std::vector<float> interleaved(size_t(CHUNK) * out->channels);
  std::vector<std::vector<float>> planes(out->channels, std::vector<float>(CHUNK));
  std::vector<const float*> pointers;
  for (auto& p : planes) pointers.push_back(p.data());
  int64_t read = 0;
  while (read < out->fileFrames) {
    const sf_count_t want = std::min<int64_t>(CHUNK, out->fileFrames - read);
    const sf_count_t got = sf_readf_float(file, interleaved.data(), want);
    // Fewer frames than the header claims ends the loop early; the rest of the block stays silent.
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i)
      for (uint32_t c = 0; c < out->channels; ++c) planes[c][size_t(i)] = interleaved[size_t(i) * out->channels + c];
    if (!conversion.put(pointers.data(), uint32_t(got))) break;
    read += got;
  }
  // Flushed even after an early break, so the end of what was read still comes out.
  conversion.finish();
  // Also true when a conversion failed, because read is not advanced for that chunk.
  out->shortRead = read < out->fileFrames;
  return LoadFailure::None;
}

// ---- FFmpeg --------------------------------------------------------------------

struct FFmpegReader {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* planar = nullptr;  // the decoder's samples as planar floats at the file's rate
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  // These calls accept members that are still null, so load_with_ffmpeg can return at any step and
  // leave the cleanup to this.
  ~FFmpegReader() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&planar);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

// Appends without merging: a key that both the container and the stream carry appears twice, the
// container's first.
void add_metadata(const AVDictionary* d, LoadedAudio* out) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) out->strings.emplace_back(e->key, e->value);
}

// Every frame decoded, as planar floats at the file's rate.
bool decode_all(FFmpegReader& r, int stream, uint32_t channels, std::vector<std::vector<float>>* planes) {
  std::vector<float*> to(channels);
  // Converts one decoded frame onto the end of the planes, or with null fetches what the converter
  // still holds.
  auto take = [&](AVFrame* f) {
    const int n = f != nullptr ? f->nb_samples : 0;
    // An upper bound, not the exact count. The planes grow by it and are trimmed to what came:
    // 2048 samples with room for 1056 more grow to 3104, then shrink to 3072 if 1024 arrive.
    const int room = swr_get_out_samples(r.planar, n);
    if (room <= 0) return true;
    const size_t at = (*planes)[0].size();
    for (uint32_t c = 0; c < channels; ++c) {
      (*planes)[c].resize(at + size_t(room));
      to[c] = (*planes)[c].data() + at;
    }
    // extended_data rather than data, since planar audio with more than 8 channels does not fit in
    // data.
    const int got = swr_convert(r.planar, reinterpret_cast<uint8_t**>(to.data()), room,
                                f != nullptr ? const_cast<const uint8_t**>(f->extended_data) : nullptr, n);
    for (uint32_t c = 0; c < channels; ++c) (*planes)[c].resize(at + size_t(std::max(got, 0)));
    return got >= 0;
  };
  // Empties the decoder after each packet, so that it can take the next one. EAGAIN and EOF are
  // its normal ends.
  auto receive = [&]() {
    int s;
    while ((s = avcodec_receive_frame(r.codec, r.frame)) == 0) {
      const bool ok = take(r.frame);
      av_frame_unref(r.frame);
      if (!ok) return false;
    }
    return s == AVERROR(EAGAIN) || s == AVERROR_EOF;
  };
  bool ok = true;
  while (ok && av_read_frame(r.format, r.packet) >= 0) {
    // Packets of other streams, such as a movie's pictures, are read and dropped.
    if (r.packet->stream_index == stream) ok = avcodec_send_packet(r.codec, r.packet) >= 0 && receive();
    av_packet_unref(r.packet);
  }
  // The order matters: the null packet makes the decoder release its delayed frames, receive
  // collects them, and only then can the converter be emptied. This runs after a failure too, so
  // the samples decoded before it are kept.
  avcodec_send_packet(r.codec, nullptr);
  receive();
  take(nullptr);
  return ok;
}

// The decoder's layout, or for `want` channels (0: the source's) the
// layout to mix to; a mono source is decoded as it is and copied to each.
bool mixed_layout(const AVChannelLayout& source, uint32_t want, AVChannelLayout* layout) {
  // A 6-channel source with want 2 is mixed to stereo; a mono source with want 2 stays at one
  // channel here, and the caller duplicates it.
  if (want == 0 || want == uint32_t(source.nb_channels) || source.nb_channels == 1)
    return av_channel_layout_copy(layout, &source) >= 0;
  av_channel_layout_default(layout, int(want));
  return true;
}

// `want` channels: 0 keeps the source's.
LoadFailure load_with_ffmpeg(const std::string& path, uint32_t rate, uint32_t want, LoadedAudio* out, int* status,
                             std::string* why) {
  FFmpegReader r;
  quiet_ffmpeg_log();
  auto failed = [&](int s) {
    if (status != nullptr) *status = s;
    if (why != nullptr) *why = av_text(s);
    return LoadFailure::Open;
  };
  int s = avformat_open_input(&r.format, path.c_str(), nullptr, nullptr);
  if (s < 0) return failed(s);
  if ((s = avformat_find_stream_info(r.format, nullptr)) < 0) return failed(s);
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(r.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream == AVERROR_STREAM_NOT_FOUND) {
    // Called only to fill status and why; the result is NoSound, which load_audio_file turns into
    // Open.
    failed(stream);
    return LoadFailure::NoSound;
  }
  if (stream < 0) return failed(stream);
  const AVStream* st = r.format->streams[stream];
  r.codec = avcodec_alloc_context3(decoder);
  if (r.codec == nullptr) return failed(AVERROR(ENOMEM));
  if ((s = avcodec_parameters_to_context(r.codec, st->codecpar)) < 0 || (s = avcodec_open2(r.codec, decoder, nullptr)) < 0)
    return failed(s);
  out->reader = "FFmpeg";
  out->fileChannels = uint32_t(std::max(r.codec->ch_layout.nb_channels, 0));
  out->channels = want != 0 ? want : out->fileChannels;
  out->fileRate = uint32_t(std::max(r.codec->sample_rate, 0));
  // A zero rate or channel count would leave nothing to convert from, so it is treated as bad
  // data.
  if (out->fileChannels == 0 || out->fileRate == 0) return failed(AVERROR_INVALIDDATA);
  add_metadata(r.format->metadata, out);
  add_metadata(st->metadata, out);
  AVChannelLayout layout{};
  if (!mixed_layout(r.codec->ch_layout, want, &layout)) return failed(AVERROR(ENOMEM));
  // May be less than out->channels: 1 for a mono track wanted in stereo.
  const uint32_t decoded = uint32_t(layout.nb_channels);
  // The rate is the same on both sides: this step changes only sample format and channel layout,
  // and Conversion does the rate.
  s = swr_alloc_set_opts2(&r.planar, &layout, AV_SAMPLE_FMT_FLTP, r.codec->sample_rate, &r.codec->ch_layout,
                          r.codec->sample_fmt, r.codec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (s < 0 || (s = swr_init(r.planar)) < 0) return failed(s);
  r.packet = av_packet_alloc();
  r.frame = av_frame_alloc();
  if (r.packet == nullptr || r.frame == nullptr) return failed(AVERROR(ENOMEM));
  std::vector<std::vector<float>> planes(decoded);
  const bool whole = decode_all(r, stream, decoded, &planes);
  planes.resize(out->channels, planes[0]);  // a mono source in every channel
  // Counted from the decoded samples, so shortRead on this path means a decoding step failed.
  out->fileFrames = int64_t(planes[0].size());
  out->frames = converted_frames(out->fileFrames, out->fileRate, rate);
  if (LoadFailure f = allocate(out); f != LoadFailure::None) return f;
  Conversion conversion;
  if (!conversion.open(out, rate, why)) {
    std::free(out->samples);
    out->samples = nullptr;
    return failed(AVERROR(EINVAL));
  }
  std::vector<const float*> pointers(out->channels);
  // Steps of CHUNK, the most that put accepts: 10000 frames go as 4096, 4096 and 1808.
  for (int64_t at = 0; at < out->fileFrames; at += CHUNK) {
    const uint32_t n = uint32_t(std::min<int64_t>(CHUNK, out->fileFrames - at));
    for (uint32_t c = 0; c < out->channels; ++c) pointers[c] = planes[c].data() + at;
    if (!conversion.put(pointers.data(), n)) break;
  }
  conversion.finish();
  out->shortRead = !whole;
  return LoadFailure::None;
}

}  // namespace

uint64_t converted_frames(int64_t fileFrames, uint32_t fileRate, uint32_t rate) {
  if (fileFrames <= 0 || fileRate == 0) return 0;
  // Adding fileRate - 1 before the division rounds up: 100000 frames from 44100 to 48000 Hz give
  // 108843.5, so 108844. The product can exceed 64 bits, hence the 128-bit type.
  const unsigned __int128 scaled = (unsigned __int128)uint64_t(fileFrames) * rate + fileRate - 1;
  const unsigned __int128 frames = scaled / fileRate;
  return frames > UINT64_MAX ? UINT64_MAX : uint64_t(frames);
}

LoadFailure load_audio_file(const std::string& path, uint32_t rate, LoadedAudio* out, int* status, std::string* why) {
  *out = LoadedAudio{};
  // Any answer from libsndfile stands, failures included; only nullopt goes on to FFmpeg, with a
  // fresh result.
  if (std::optional<LoadFailure> f = load_with_sndfile(path, rate, out, why)) return *f;
  *out = LoadedAudio{};
  const LoadFailure f = load_with_ffmpeg(path, rate, 0, out, status, why);
  return f == LoadFailure::NoSound ? LoadFailure::Open : f;
}

LoadFailure load_movie_sound(const std::string& path, uint32_t rate, uint32_t channels, LoadedAudio* out, int* status,
                             std::string* why) {
  *out = LoadedAudio{};
  // Zero channels keeps the track's own count.
  return load_with_ffmpeg(path, rate, channels, out, status, why);
}

}  // namespace tlv::audiofile
