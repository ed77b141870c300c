// Reading movies over libavformat, libavcodec and libswscale: the held
// frame, forward decoding, seeks to key frames, the A,R,G,B conversion.
// Thread: see MovieReader.h.
#include "platform/movie/MovieReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <limits>
#include <vector>

#include "platform/audiofile/FFmpegLog.h"

namespace tlv::movie {

// The decoder keeps its state from one request to the next: `position` is
// the time of the last frame decoded (or, before any, of the key frame the
// decoding starts from), so a later time with no key frame after
// `position` continues from there. `held` is the frame last decoded, shown
// from its time until `heldEnd`; `pending` a frame decoded past the time
// asked, kept for the next request.
struct MovieReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* held = nullptr;
  AVFrame* pending = nullptr;
  SwsContext* scaler = nullptr;
  std::string path;
  bool haveHeld = false, havePending = false, flushed = false, converted = false;
  int64_t position = 0, heldEnd = 0;
  std::vector<uint8_t> argb;

  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&held);
    av_frame_free(&pending);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
  int64_t frameTicks() const {
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 1;
    return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
  }
  // The key frame at or before `t` as the index knows it; `t` itself
  // without an index.
  int64_t keyBefore(int64_t t) const {
    const int i = av_index_search_timestamp(stream, t, AVSEEK_FLAG_BACKWARD);
    if (i < 0) return t;
    return avformat_index_get_entry(stream, i)->timestamp;
  }
  int64_t firstKey() const {
    return avformat_index_get_entries_count(stream) > 0 ? avformat_index_get_entry(stream, 0)->timestamp : 0;
  }
};

namespace {

int64_t frame_time(const AVFrame* f) { return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts; }

}  // namespace

std::unique_ptr<MovieReader> MovieReader::open(const std::string& path, int* error) {
  audiofile::quiet_ffmpeg_log();
  auto s = std::make_unique<State>();
  s->path = path;
  int e = avformat_open_input(&s->format, path.c_str(), nullptr, nullptr);
  if (e >= 0) e = avformat_find_stream_info(s->format, nullptr);
  if (e < 0) {
    *error = e;
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index >= 0 && codec != nullptr) {
    s->stream = s->format->streams[index];
    s->decoder = avcodec_alloc_context3(codec);
    e = s->decoder ? avcodec_parameters_to_context(s->decoder, s->stream->codecpar) : AVERROR(ENOMEM);
    // Slice threads only: frame threads would hold frames back, and a
    // request would decode ahead of the frame it asks for.
    if (e >= 0) {
      s->decoder->thread_type = FF_THREAD_SLICE;
      e = avcodec_open2(s->decoder, codec, nullptr);
    }
    s->packet = av_packet_alloc();
    s->held = av_frame_alloc();
    s->pending = av_frame_alloc();
    if (e >= 0 && (!s->packet || !s->held || !s->pending)) e = AVERROR(ENOMEM);
    if (e < 0) {
      *error = e;
      return nullptr;
    }
    s->position = s->firstKey();
  }
  *error = 0;
  return std::unique_ptr<MovieReader>(new MovieReader(std::move(s)));
}

MovieReader::MovieReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
MovieReader::~MovieReader() = default;

bool MovieReader::hasVideo() const { return s_->stream != nullptr; }

const std::string& MovieReader::path() const { return s_->path; }

double MovieReader::duration() const {
  if (s_->format->duration != AV_NOPTS_VALUE && s_->format->duration > 0)
    return double(s_->format->duration) / AV_TIME_BASE;
  double longest = 0;
  for (unsigned i = 0; i < s_->format->nb_streams; ++i) {
    const AVStream* st = s_->format->streams[i];
    if (st->duration != AV_NOPTS_VALUE) longest = std::max(longest, double(st->duration) * av_q2d(st->time_base));
  }
  return longest;
}

std::optional<double> MovieReader::fps() const {
  const AVStream* st = s_->stream;
  if (st == nullptr) return std::nullopt;
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) return av_q2d(st->avg_frame_rate);
  const double seconds = st->duration != AV_NOPTS_VALUE ? double(st->duration) * av_q2d(st->time_base) : 0;
  if (st->nb_frames <= 0 || seconds <= 0) return std::nullopt;
  return double(st->nb_frames) / seconds;
}

// Decodes until the held frame is the one shown at `target`, or the
// stream ends. False on a read or decode failure.
bool MovieReader::decodeUpTo(int64_t target, bool* got) {
  State& s = *s_;
  AVFrame* next = av_frame_alloc();
  if (next == nullptr) return false;
  auto take = [&](AVFrame* f) {
    const int64_t t = frame_time(f);
    if (t != AV_NOPTS_VALUE && t > target) {  // past the time asked: the next request's
      av_frame_unref(s.pending);
      av_frame_move_ref(s.pending, f);
      s.havePending = true;
      return true;
    }
    av_frame_unref(s.held);
    av_frame_move_ref(s.held, f);
    s.haveHeld = true;
    s.converted = false;
    s.position = t != AV_NOPTS_VALUE ? t : s.position;
    s.heldEnd = s.position + (s.held->pkt_duration > 0 ? s.held->pkt_duration : s.frameTicks());
    return target < s.heldEnd;
  };
  bool ok = true, done = false;
  if (s.havePending) {
    s.havePending = false;
    av_frame_move_ref(next, s.pending);
    done = take(next);
  }
  while (!done) {
    const int r = avcodec_receive_frame(s.decoder, next);
    if (r == 0) {
      done = take(next);
      continue;
    }
    if (r == AVERROR_EOF) break;
    if (r != AVERROR(EAGAIN)) {
      ok = false;
      break;
    }
    if (s.flushed) break;
    const int read = av_read_frame(s.format, s.packet);
    if (read < 0) {
      avcodec_send_packet(s.decoder, nullptr);  // the decoder's last frames
      s.flushed = true;
      continue;
    }
    if (s.packet->stream_index == s.stream->index) {
      ++counts_.decodes;
      if (avcodec_send_packet(s.decoder, s.packet) < 0 && s.packet->flags & AV_PKT_FLAG_KEY) ok = false;
    }
    av_packet_unref(s.packet);
  }
  av_frame_free(&next);
  *got = s.haveHeld && frame_time(s.held) <= target;
  return ok;
}

bool MovieReader::convertHeld(Picture* out) {
  State& s = *s_;
  const AVFrame* f = s.held;
  if (!s.converted) {
    s.scaler = sws_getCachedContext(s.scaler, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                    AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
    if (s.scaler == nullptr) return false;
    s.argb.resize(size_t(f->width) * f->height * 4);
    uint8_t* planes[4] = {s.argb.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {f->width * 4, 0, 0, 0};
    sws_scale(s.scaler, f->data, f->linesize, 0, f->height, planes, strides);
    s.converted = true;
  }
  *out = Picture{s.argb.data(), f->width, f->height, size_t(f->width) * 4};
  return true;
}

MovieReader::Frame MovieReader::frameAt(double seconds, Picture* out) {
  State& s = *s_;
  if (s.stream == nullptr) return Frame::noVideo;
  if (!(seconds >= 0) || !std::isfinite(seconds)) return Frame::none;
  const AVRational tb = s.stream->time_base;
  // A hair over the tick so that 1/25 s lands on its frame, not one before.
  const double ticks = std::floor(seconds * tb.den / tb.num + 1e-6);
  if (ticks > double(std::numeric_limits<int64_t>::max() / 2)) return Frame::none;
  int64_t target = int64_t(ticks);
  if (s.stream->start_time != AV_NOPTS_VALUE) target += s.stream->start_time;

  // Past the stream's end the last frame stays.
  const bool ended = s.flushed && !s.havePending;
  const bool showing = s.haveHeld && frame_time(s.held) <= target && (target < s.heldEnd || ended);
  if (!showing) {
    const int64_t key = s.keyBefore(target);
    const bool forward = target >= s.position && key <= s.position && !ended;
    if (!forward) {
      ++counts_.seeks;
      av_seek_frame(s.format, s.stream->index, key, AVSEEK_FLAG_BACKWARD);
      avcodec_flush_buffers(s.decoder);
      av_frame_unref(s.held);
      av_frame_unref(s.pending);
      s.haveHeld = s.havePending = s.flushed = false;
      s.position = key;
    }
    bool got = false;
    if (!decodeUpTo(target, &got) || !got) return Frame::none;
  }
  return convertHeld(out) ? Frame::ok : Frame::none;
}

}  // namespace tlv::movie
