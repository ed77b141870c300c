// An opened capture device: libavdevice's input over one video stream,
// its blocking reads ended by an interrupt flag that FFmpeg polls.
// Thread: open on the grabber's thread; read on the capture thread;
// interrupt on any.
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/video/VideoSource.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace tlv::platform::video {

namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

Capture::~Capture() { avformat_close_input(&context_); }

int Capture::interrupted(void* self) {
  return static_cast<Capture*>(self)->interrupted_.load(std::memory_order_acquire) ? 1 : 0;
}

std::unique_ptr<Capture> Capture::open(const char* format, const std::string& url, AVDictionary** options,
                                       std::string& error) {
  static std::once_flag registered;
  std::call_once(registered, [] { avdevice_register_all(); });
  const AVInputFormat* input = av_find_input_format(format);
  if (input == nullptr) {
    error = std::string("no ") + format + " input in libavdevice";
    return nullptr;
  }
  std::unique_ptr<Capture> c(new Capture);
  c->context_ = avformat_alloc_context();
  if (c->context_ == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  c->context_->interrupt_callback = {&Capture::interrupted, c.get()};
  // V4L2 waits for a buffer inside an ioctl FFmpeg's interrupt never
  // reaches: read it non-blocking, so a stalled camera cannot hold stop up.
  if (std::strcmp(format, "video4linux2") == 0) c->context_->flags |= AVFMT_FLAG_NONBLOCK;
  const int opened = avformat_open_input(&c->context_, url.c_str(), input, options);
  if (opened < 0) {
    error = url + ": " + av_text(opened);  // avformat_open_input freed the context
    return nullptr;
  }
  for (unsigned i = 0; i < c->context_->nb_streams && c->stream_ == nullptr; i++)
    if (c->context_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) c->stream_ = c->context_->streams[i];
  if (c->stream_ == nullptr) {
    error = url + ": no video stream";
    return nullptr;
  }
  return c;
}

int Capture::read(AVPacket* packet) {
  for (;;) {
    av_packet_unref(packet);
    if (interrupted_.load(std::memory_order_acquire)) return AVERROR_EXIT;
    const int r = av_read_frame(context_, packet);
    if (r == AVERROR(EAGAIN)) {  // a device opened non-blocking with no frame yet
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (r < 0) return interrupted_.load(std::memory_order_acquire) ? AVERROR_EXIT : r;
    if (packet->stream_index == stream_->index) return 0;
  }
}

}  // namespace tlv::platform::video
