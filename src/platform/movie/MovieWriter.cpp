// Writing movies over libavformat's mov muxer, libavcodec's encoders and
// libswscale: the temporary file, the held-back video packet whose length
// is known once the next picture comes, the sound in encoder-sized frames,
// and the move onto the path.
// Thread: see MovieWriter.h.
#include "platform/movie/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/audiofile/FFmpegLog.h"

namespace tlv::movie {

// `held` is the last video packet written by the encoder, kept until the
// next one (or the end) says how long its picture shows: a frame without a
// picture lengthens it.
struct MovieWriter::State {
  // The settings are copied, so addFrame and drain can use the sizes and the sample rate after
  // open has returned.
  MovieSettings settings;
  std::string path, temporary;
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* sound = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* soundStream = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* block = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* held = nullptr;
  SwsContext* scaler = nullptr;
  // `opened` means format->pb needs closing. `failed` is sticky: once set, addFrame refuses every
  // call and finish reports the movie as unwritable.
  bool haveHeld = false, havePicture = false, opened = false, failed = false;
  uint64_t frames = 0, pictureFailures = 0;
  // Samples per channel in one block sent to the sound encoder; openFile replaces it when the
  // encoder dictates its own size.
  int soundFrame = MovieWriter::FRAME;  // samples per encoder frame

  // Works on a state abandoned at any stage of openFile: FFmpeg's free functions accept null
  // pointers, and the output is closed only while `opened` is set. The streams belong to `format`
  // and go with it.
  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&picture);
    av_frame_free(&block);
    av_packet_free(&packet);
    av_packet_free(&held);
    avcodec_free_context(&video);
    avcodec_free_context(&sound);
    if (format != nullptr) {
      if (opened) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    // finish clears the name after the move, so a name still here means an unfinished movie whose
    // file has to go.
    if (!temporary.empty()) ::unlink(temporary.c_str());
  }
};

namespace {

std::string av_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(error, text, sizeof text);
  return text;
}

// Quantisers, indexed by MovieSettings::quality; a smaller one loses less detail and makes a
// bigger file.
constexpr int QSCALE[3] = {8, 4, 2};  // low, normal, high

// Returns an opened encoder that the caller owns, or null with the reason in `why`. It takes
// globalHeader as an argument because the flag must be set before avcodec_open2.
AVCodecContext* open_video(const MovieSettings& settings, bool globalHeader, std::string* why) {
  const AVCodec* codec = avcodec_find_encoder(settings.compressed ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_QTRLE);
  AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) {
    *why = "no video encoder";
    return nullptr;
  }
  c->width = settings.width;
  c->height = settings.height;
  // One tick is one sample, so a picture's pts is its frame number times 2048. At 44100 Hz the
  // frame rate below is 44100/2048, about 21.53 per second.
  c->time_base = AVRational{1, settings.sampleRate};
  c->framerate = AVRational{settings.sampleRate, MovieWriter::FRAME};
  c->pix_fmt = settings.compressed ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_ARGB;
  if (settings.compressed) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // Quality is clamped to the table: -1 gives quantiser 8 and 5 gives 2. FF_QP2LAMBDA converts
    // the quantiser to the lambda units global_quality is measured in.
    c->global_quality = FF_QP2LAMBDA * QSCALE[settings.quality < 0 ? 0 : settings.quality > 2 ? 2 : settings.quality];
    c->max_b_frames = 0;  // packets in picture order, each out after its picture
    // At most 12 pictures from one key frame to the next, which bounds how much a reader must
    // decode after a seek: 12 * 2048 samples, about 0.56 s at 44100 Hz.
    c->gop_size = 12;
    // Slice threads split one picture among them and add no delay, whereas frame threads would
    // hold packets back. A thread count of 0 lets libavcodec choose.
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = 0;
  }
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int e = avcodec_open2(c, codec, nullptr);
  if (e < 0) {
    *why = "the video encoder: " + av_text(e);
    // This also sets `c` to null, so the return below hands back null after a failure.
    avcodec_free_context(&c);
  }
  return c;
}

AVCodecContext* open_sound(const MovieSettings& settings, bool globalHeader, std::string* why) {
  const AVCodec* codec = avcodec_find_encoder(settings.compressed ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE);
  AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) {
    *why = "no sound encoder";
    return nullptr;
  }
  c->sample_rate = settings.sampleRate;
  c->time_base = AVRational{1, settings.sampleRate};
  av_channel_layout_default(&c->ch_layout, 2);
  // AAC takes planar floats, one plane per channel, while PCM takes them interleaved. addFrame
  // looks at this format to decide how to lay out the samples.
  c->sample_fmt = settings.compressed ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
  if (settings.compressed) c->bit_rate = 128000;
  if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int e = avcodec_open2(c, codec, nullptr);
  if (e < 0) {
    *why = "the sound encoder: " + av_text(e);
    avcodec_free_context(&c);
  }
  return c;
}

}  // namespace

MovieWriter::MovieWriter() : s_(std::make_unique<State>()) {}
MovieWriter::~MovieWriter() = default;

uint64_t MovieWriter::frames() const { return s_->frames; }
uint64_t MovieWriter::pictureFailures() const { return s_->pictureFailures; }

// A failed open replaces the whole state: the old one's destructor closes and unlinks whatever
// openFile had made, and a later finish answers that no movie is open.
bool MovieWriter::open(const std::string& path, const MovieSettings& settings, std::string* why) {
  if (openFile(path, settings, why)) return true;
  s_ = std::make_unique<State>();  // the half-made state and its temporary file go
  return false;
}

// Returns at the first failure without cleaning up, which is open's job. The order matters:
// encoders are opened before their parameters are copied to the streams, and the streams exist
// before the header is written.
bool MovieWriter::openFile(const std::string& path, const MovieSettings& settings, std::string* why) {
  audiofile::quiet_ffmpeg_log();
  s_ = std::make_unique<State>();
  State& s = *s_;
  s.settings = settings;
  s.path = path;
  // Beside the path, so that the move stays on one file system.
  const size_t slash = path.rfind('/');
  // For "a/b.mov" the pattern is "a/.talvoro-movie-XXXXXX"; a path without a slash puts the file
  // in the working directory.
  std::string pattern = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".talvoro-movie-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  ::close(fd);
  // From here on the state's destructor removes the file, whatever fails next.
  s.temporary = name.data();
  // The format is named outright because the temporary name has no extension to guess it from.
  int e = avformat_alloc_output_context2(&s.format, nullptr, "mov", s.temporary.c_str());
  if (e < 0 || s.format == nullptr) {
    *why = av_text(e);
    return false;
  }
  const bool globalHeader = (s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  if ((s.video = open_video(settings, globalHeader, why)) == nullptr) return false;
  if (settings.audio && (s.sound = open_sound(settings, globalHeader, why)) == nullptr) return false;
  s.videoStream = avformat_new_stream(s.format, nullptr);
  if (s.videoStream == nullptr) {
    *why = "no video stream";
    return false;
  }
  // Copied after the encoder is open, so the codec headers it produced reach the container.
  avcodec_parameters_from_context(s.videoStream->codecpar, s.video);
  // Only a request: avformat_write_header may choose another time base, which is why drain
  // rescales each packet's timestamps.
  s.videoStream->time_base = s.video->time_base;
  s.videoStream->avg_frame_rate = s.video->framerate;
  if (s.sound != nullptr) {
    s.soundStream = avformat_new_stream(s.format, nullptr);
    if (s.soundStream == nullptr) {
      *why = "no sound stream";
      return false;
    }
    avcodec_parameters_from_context(s.soundStream->codecpar, s.sound);
    s.soundStream->time_base = s.sound->time_base;
    // AAC normally fixes 1024 samples, so a movie frame takes two blocks; PCM reports 0 and takes
    // all 2048 in one.
    s.soundFrame = s.sound->frame_size > 0 ? s.sound->frame_size : FRAME;
  }
  if ((e = avio_open(&s.format->pb, s.temporary.c_str(), AVIO_FLAG_WRITE)) < 0) {
    *why = av_text(e);
    return false;
  }
  s.opened = true;
  if ((e = avformat_write_header(s.format, nullptr)) < 0) {
    *why = av_text(e);
    return false;
  }
  s.picture = av_frame_alloc();
  s.block = av_frame_alloc();
  s.packet = av_packet_alloc();
  s.held = av_packet_alloc();
  if (!s.picture || !s.block || !s.packet || !s.held) {
    *why = "out of memory";
    return false;
  }
  // av_frame_get_buffer sizes its planes from the format and dimensions, so they are set first.
  s.picture->format = s.video->pix_fmt;
  s.picture->width = settings.width;
  s.picture->height = settings.height;
  if (av_frame_get_buffer(s.picture, 0) < 0) {
    *why = "out of memory";
    return false;
  }
  if (s.sound != nullptr) {
    s.block->format = s.sound->sample_fmt;
    s.block->nb_samples = s.soundFrame;
    s.block->sample_rate = settings.sampleRate;
    av_channel_layout_copy(&s.block->ch_layout, &s.sound->ch_layout);
    if (av_frame_get_buffer(s.block, 0) < 0) {
      *why = "out of memory";
      return false;
    }
  }
  // Bilinear when the size changes; the fast form when only the format does.
  const bool same = settings.sourceWidth == settings.width && settings.sourceHeight == settings.height;
  s.scaler = sws_getContext(settings.sourceWidth, settings.sourceHeight, AV_PIX_FMT_ARGB, settings.width,
                            settings.height, s.video->pix_fmt, same ? SWS_FAST_BILINEAR : SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (s.scaler == nullptr) {
    *why = "no conversion for these sizes";
    return false;
  }
  return true;
}

namespace {

// Writes the packets an encoder has ready; video packets pass through
// `held`, each written once the next one shows when it ends.
bool drain(MovieWriter::State&, AVCodecContext*, AVStream*, bool);

}  // namespace

// Sends at most one picture and exactly FRAME samples of sound, both stamped from the same frame
// count, so sound and picture cannot drift apart.
bool MovieWriter::addFrame(const uint8_t* argb, size_t bytesPerRow, const float* sound) {
  State& s = *s_;
  if (s.failed) return false;
  const int64_t start = int64_t(s.frames) * FRAME;
  // A null picture normally sends nothing and the held packet grows longer. Until one picture has
  // been accepted there is nothing to lengthen, so black is encoded instead.
  if (argb != nullptr || !s.havePicture) {
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    bool ok = av_frame_make_writable(s.picture) >= 0;
    if (ok && argb != nullptr) {
      const uint8_t* planes[4] = {argb, nullptr, nullptr, nullptr};
      const int strides[4] = {int(bytesPerRow), 0, 0, 0};
      sws_scale(s.scaler, planes, strides, 0, s.settings.sourceHeight, s.picture->data, s.picture->linesize);
    } else if (ok) {
      // No picture yet: black.
      for (int p = 0; p < 4 && s.picture->data[p] != nullptr; ++p) {
        // Chroma planes have half the rows, rounded up: a height of 5 has 3. ARGB has one plane,
        // so the loop ends after it.
        const int rows = p == 0 ? s.settings.height : AV_CEIL_RSHIFT(s.settings.height, 1);
        // In limited-range YUV, black is luma 16 with both chroma planes at 128. For ARGB every
        // byte is 0, alpha included.
        const int fill = s.settings.compressed && p > 0 ? 128 : (s.settings.compressed ? 16 : 0);
        std::memset(s.picture->data[p], fill, size_t(s.picture->linesize[p]) * rows);
      }
    }
    s.picture->pts = start;
    if (ok && avcodec_send_frame(s.video, s.picture) >= 0) {
      s.havePicture = true;
    } else {
      ++s.pictureFailures;  // the previous picture lasts this frame too
    }
    // Unlike a refused picture, a packet that cannot be fetched or written ends the movie.
    if (!drain(s, s.video, s.videoStream, false)) s.failed = true;
  }
  if (s.sound != nullptr) {
    // With 1024-sample blocks this runs for `done` 0 and 1024; with 2048 it runs once.
    for (int done = 0; done < FRAME && !s.failed; done += s.soundFrame) {
      if (av_frame_make_writable(s.block) < 0) {
        s.failed = true;
        break;
      }
      const int n = std::min(s.soundFrame, FRAME - done);
      if (s.sound->sample_fmt == AV_SAMPLE_FMT_FLTP) {
        auto* left = reinterpret_cast<float*>(s.block->data[0]);
        auto* right = reinterpret_cast<float*>(s.block->data[1]);
        for (int i = 0; i < n; ++i) {
          // The source is interleaved, so sample i of the block at `done` 1024 is read from index
          // 2048 + 2i, and its right channel from the next.
          left[i] = sound != nullptr ? sound[2 * (done + i)] : 0.0f;
          right[i] = sound != nullptr ? sound[2 * (done + i) + 1] : 0.0f;
        }
      } else if (sound != nullptr) {
        std::memcpy(s.block->data[0], sound + 2 * done, size_t(n) * 2 * sizeof(float));
      } else {
        std::memset(s.block->data[0], 0, size_t(n) * 2 * sizeof(float));
      }
      s.block->nb_samples = n;
      s.block->pts = start + done;
      if (avcodec_send_frame(s.sound, s.block) < 0 || !drain(s, s.sound, s.soundStream, false)) s.failed = true;
    }
  }
  // Counted even when the picture was refused, so the next one keeps its proper time.
  ++s.frames;
  return !s.failed;
}

namespace {

// av_interleaved_write_frame takes over the packet's reference and leaves it blank, so `packet`
// and `held` can be filled again straight after.
bool write_packet(MovieWriter::State& s, AVPacket* p, AVStream* st) {
  p->stream_index = st->index;
  return av_interleaved_write_frame(s.format, p) >= 0;
}

// Empties the encoder until it asks for more input (EAGAIN) or, once flushed, has no more (EOF);
// neither is an error. False means that encoding or writing failed.
bool drain(MovieWriter::State& s, AVCodecContext* c, AVStream* st, bool final) {
  for (;;) {
    const int r = avcodec_receive_packet(c, s.packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return false;
    av_packet_rescale_ts(s.packet, c->time_base, st->time_base);
    if (c != s.video) {
      if (!write_packet(s, s.packet, st)) return false;
      continue;
    }
    if (s.haveHeld) {
      // The gap between the two pictures, including frames that sent none: if pictures start at
      // frames 0 and 3, the first lasts three frames.
      s.held->duration = s.packet->pts - s.held->pts;
      if (!write_packet(s, s.held, st)) return false;
    }
    // Moves the reference without copying data; `held` is blank at this point, being either new or
    // just written.
    av_packet_move_ref(s.held, s.packet);
    s.haveHeld = true;
  }
  if (final && c == s.video && s.haveHeld) {
    // The last picture lasts until the movie's end.
    s.held->duration = int64_t(s.frames) * MovieWriter::FRAME - s.held->pts;
    s.haveHeld = false;
    if (!write_packet(s, s.held, st)) return false;
  }
  return true;
}

}  // namespace

// Steps run in a fixed order: flush both encoders, write the trailer, close the file, then move
// it. After an earlier failure the flushing and closing still happen, but the move does not.
bool MovieWriter::finish(std::string* why) {
  State& s = *s_;
  if (s.format == nullptr || !s.opened) {
    *why = "no movie is open";
    return false;
  }
  bool ok = !s.failed;
  // A null frame tells the encoder that no more input comes, so it releases whatever it still
  // buffers.
  avcodec_send_frame(s.video, nullptr);
  // drain stands before `&& ok` so that it runs even when `ok` is already false.
  ok = drain(s, s.video, s.videoStream, true) && ok;
  if (s.sound != nullptr) {
    avcodec_send_frame(s.sound, nullptr);
    ok = drain(s, s.sound, s.soundStream, true) && ok;
  }
  int e = av_write_trailer(s.format);
  ok = e >= 0 && ok;
  e = avio_closep(&s.format->pb);
  // Keeps the destructor from closing the output twice, and makes a second finish fail at the
  // check above.
  s.opened = false;
  ok = e >= 0 && ok;
  if (!ok) {
    *why = "the movie could not be written";
    return false;  // the temporary file goes with the state
  }
  // RENAME_NOREPLACE makes the existence check and the move one atomic step, so a file created at
  // the path meanwhile is not overwritten.
  if (::renameat2(AT_FDCWD, s.temporary.c_str(), AT_FDCWD, s.path.c_str(), RENAME_NOREPLACE) != 0) {
    *why = errno == EEXIST ? "FAILED: File already exists" : std::strerror(errno);
    return false;
  }
  // The file now belongs to the path; an empty name tells the destructor to unlink nothing.
  s.temporary.clear();
  return true;
}

}  // namespace tlv::movie
