// The video channel's frame path: time, rate limit, decode, scale.
// Thread: see FramePipeline.h.
#include "LiveVideo/FramePipeline.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace tlv::livevideo {

namespace {

// Turns compressed video packets into ARGB pictures of a requested size. configure must succeed
// before process is called; process then times the packet, asks the rate limit, decodes what is
// admitted and scales the result. The decoder, the reused frame and the scaler stay open between
// packets until close or the next configure. Failures come back as a text in error.
std::string av_text(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

}  // namespace

FramePipeline::FramePipeline() = default;

FramePipeline::~FramePipeline() { close(); }

void FramePipeline::close() {
  // The two FFmpeg calls here null the pointers they free, while sws_freeContext takes its pointer
  // by value, so scaler_ is cleared by hand. All three accept null, which lets close run
  // repeatedly and on a half-built pipeline.
  avcodec_free_context(&decoder_);
  av_frame_free(&frame_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
}

bool FramePipeline::configure(const AVCodecParameters* stream, AVRational timeBase, float rate,
                              std::string& error) {
  close();
  const AVCodec* codec = avcodec_find_decoder(stream->codec_id);
  if (codec == nullptr) {
    error = std::string("no decoder for ") + avcodec_get_name(stream->codec_id);
    return false;
  }
  decoder_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  // Either allocation failing is turned into an FFmpeg error code, so one branch below reports and
  // cleans up for each step.
  int r = decoder_ != nullptr && frame_ != nullptr ? avcodec_parameters_to_context(decoder_, stream) : AVERROR(ENOMEM);
  if (r >= 0) r = avcodec_open2(decoder_, codec, nullptr);
  if (r < 0) {
    error = av_text("decoder", r);
    close();
    return false;
  }
  // Times count in units of 1/den: a stamp difference d is d * num of them.
  timeBase_ = timeBase.num > 0 && timeBase.den > 0 ? timeBase : AVRational{1, 1000000};
  rate_ = rate;
  limit_.reset(rate, timeBase_.den);
  started_ = false;
  lastTime_ = 0;
  frameCount_.store(0, std::memory_order_relaxed);
  return true;
}

int64_t FramePipeline::packetTime(const AVPacket* packet) {
  const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (stamp == AV_NOPTS_VALUE) {  // no stamp: one packet duration past the last
    // A missing or zero duration counts as 1, so time still moves forward.
    if (started_) return lastTime_ + (packet->duration > 0 ? packet->duration : 1) * timeBase_.num;
    started_ = true;
    first_ = 0;
    return 0;
  }
  // A device that starts counting again starts the origin again.
  if (!started_ || stamp < first_) {
    // Times restart at 0 with the new origin, so the limit must forget the earlier, larger ones.
    // With first_ at 100, a stamp of 50 restarts; a step back from 300 to 200 does not.
    if (started_) limit_.reset(rate_, timeBase_.den);
    started_ = true;
    first_ = stamp;
  }
  // With a time base of 1001/30000 and first_ at 10, stamp 12 gives 2002, in units of 1/30000
  // second.
  return (stamp - first_) * timeBase_.num;
}

FramePipeline::Outcome FramePipeline::process(const AVPacket* packet, int width, int height, Picture& out,
                                              std::string& error) {
  const int64_t t = packetTime(packet);
  // Stored before the limit decides, so a packet without a stamp is also timed from dropped ones.
  lastTime_ = t;
  if (!limit_.admit(t)) return Outcome::dropped;
  // This counts admitted packets, not finished pictures. The separate load and store lose no count
  // as long as one thread at a time runs process.
  frameCount_.store(frameCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  int r = avcodec_send_packet(decoder_, packet);
  if (r < 0 && r != AVERROR(EAGAIN)) {
    error = av_text("decoding", r);
    return Outcome::failed;
  }
  bool got = false;
  // One packet may release several pictures; each is scaled into out, so the last one remains.
  // None at all means the decoder needs more input, reported as pending.
  while ((r = avcodec_receive_frame(decoder_, frame_)) >= 0) {
    got = scale(frame_, width, height, out, error);
    av_frame_unref(frame_);
    if (!got) return Outcome::failed;
  }
  if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
    error = av_text("decoding", r);
    return Outcome::failed;
  }
  return got ? Outcome::picture : Outcome::pending;
}

bool FramePipeline::scale(const AVFrame* frame, int width, int height, Picture& out, std::string& error) {
  // The context is reused while sizes and format stay the same and replaced when they change, so a
  // stream may change its picture size midway.
  scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 width, height, AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) {
    error = "no scaler from the decoded pictures to " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  // The picture is built aside and moved at the end, so a failed scaling leaves out as it was.
  Picture p;
  p.width = width;
  p.height = height;
  p.bytesPerRow = 4 * static_cast<size_t>(width);
  p.bytes.reset(new uint8_t[p.bytesPerRow * static_cast<size_t>(height)]);
  // ARGB is packed into a single plane, so just the first pointer and stride are set; a width of
  // 640 gives rows of 2560 bytes.
  uint8_t* planes[4] = {p.bytes.get(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(p.bytesPerRow), 0, 0, 0};
  if (sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, planes, strides) != height) {
    error = "scaling failed";
    return false;
  }
  out = std::move(p);
  return true;
}

}  // namespace tlv::livevideo
