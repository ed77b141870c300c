// The AAC capture writer over FFmpeg: its own "aac" encoder at its default
// bit rate, frames of 1024 samples gathered in a FIFO, muxed as ADTS or as
// MPEG-4 audio ("ipod": brand 'M4A '), written through an I/O context over
// the descriptor (MPEG-4 seeks back to finish its index).
// Thread: see AudioFileWriter.h.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/audiofile/AudioFileWriter.h"
#include "platform/audiofile/FFmpegLog.h"

namespace tlv::audiofile {

namespace {

// Gathers planar float blocks of varying size in a FIFO, cuts them into encoder-sized frames,
// encodes them and muxes the packets, whose bytes reach the descriptor through two callbacks. open
// has to succeed before write. write encodes whole frames only; finish encodes the remainder,
// drains the encoder, writes the trailer and closes the descriptor. fifo_ marks a usable writer:
// open allocates it once the header is out and release clears it, and write and finish return
// false without it.
constexpr int IO_BUFFER = 1 << 16;

std::string av_text(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return std::string("FFmpeg: ") + what + ": " + text;
}

// The I/O context's writes and seeks, straight on the descriptor.
int write_packet(void* opaque, uint8_t* buf, int size) {
  // opaque is the address of the writer's fd_, as given to avio_alloc_context.
  const int fd = *static_cast<int*>(opaque);
  // write may take part of the buffer: if 40000 of 65536 bytes go out first, the next pass sends
  // the other 25536. A call interrupted by a signal is simply repeated.
  for (int done = 0; done < size;) {
    const ssize_t n = ::write(fd, buf + done, size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure too, or the loop would never end.
    if (n <= 0) return AVERROR(errno != 0 ? errno : EIO);
    done += int(n);
  }
  return size;
}

int64_t seek_fd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // FFmpeg asks for the size through the seek callback; the position must not move, so fstat
  // answers it.
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a flag bit mixed into whence that lseek does not know, so it is masked off.
  const off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : int64_t(at);
}

class AacWriter : public AudioFileWriter {
 public:
  explicit AacWriter(int fd) : fd_(fd) {}
  ~AacWriter() override {
    release();
    if (fd_ >= 0) ::close(fd_);
  }

  // A failure may return with only some members made; release, run by the destructor, copes with
  // that.
  bool open(CaptureKind kind, uint32_t channels, uint32_t rate) {
    quiet_ffmpeg_log();
    const char* muxer = kind == CaptureKind::Adts ? "adts" : "ipod";
    int s = avformat_alloc_output_context2(&format_, nullptr, muxer, nullptr);
    if (s < 0) return fail("the muxer", s);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return fail("the aac encoder", AVERROR_ENCODER_NOT_FOUND);
    stream_ = avformat_new_stream(format_, nullptr);
    codec_ = avcodec_alloc_context3(codec);
    if (stream_ == nullptr || codec_ == nullptr) return fail("the encoder", AVERROR(ENOMEM));
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = int(rate);
    av_channel_layout_default(&codec_->ch_layout, int(channels));
    codec_->time_base = AVRational{1, int(rate)};
    // Some containers keep the codec's setup data in the file header instead of the stream. The
    // encoder has to know before avcodec_open2.
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((s = avcodec_open2(codec_, codec, nullptr)) < 0) return fail("opening the encoder", s);
    // Copied only after avcodec_open2, because opening fills in the encoder's setup data and frame
    // size.
    if ((s = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0) return fail("the stream", s);
    // Only a hint: avformat_write_header may choose another time base, which is why encode
    // rescales.
    stream_->time_base = codec_->time_base;
    auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER));
    io_ = buffer != nullptr ? avio_alloc_context(buffer, IO_BUFFER, 1, &fd_, nullptr, write_packet, seek_fd) : nullptr;
    if (io_ == nullptr) {
      // The context did not take the buffer, so it is still ours to free; av_free accepts null.
      av_free(buffer);
      return fail("the output", AVERROR(ENOMEM));
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if ((s = avformat_write_header(format_, nullptr)) < 0) return fail("the file's header", s);
    frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, int(channels), 4 * frameSize_);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (fifo_ == nullptr || frame_ == nullptr || packet_ == nullptr) return fail("the encoder's buffers", AVERROR(ENOMEM));
    frame_->nb_samples = frameSize_;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = int(rate);
    if ((s = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout)) < 0 ||
        (s = av_frame_get_buffer(frame_, 0)) < 0)
      return fail("the encoder's frame", s);
    return true;
  }

  bool write(const float* const* channels, uint32_t frames) override {
    if (fifo_ == nullptr) return false;
    // The casts only satisfy FFmpeg's signature; the samples are read, not changed. The FIFO grows
    // when a block exceeds its free space.
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(const_cast<float**>(channels)), int(frames)) < int(frames))
      return fail("buffering samples", AVERROR(ENOMEM));
    // With frames of 1024, 1000 samples held and 1100 arriving make 2100: two frames go out and 52
    // samples wait for the next call.
    while (av_audio_fifo_size(fifo_) >= frameSize_)
      if (!encodeFromFifo(frameSize_)) return false;
    return true;
  }

  bool finish() override {
    if (fifo_ == nullptr) return false;
    // The encoder takes a short last frame.
    bool ok = av_audio_fifo_size(fifo_) == 0 || encodeFromFifo(av_audio_fifo_size(fifo_));
    // A null frame tells the encoder that input has ended, so it gives up the packets it still
    // holds. The trailer has to come after them.
    ok = ok && encode(nullptr);
    if (ok) {
      const int s = av_write_trailer(format_);
      if (s < 0) ok = fail("the file's trailer", s);
    }
    // Pushes out the buffered bytes first, so that a failed last write shows in io_->error.
    avio_flush(io_);
    if (ok && io_->error < 0) ok = fail("writing", io_->error);
    // The contexts go before the descriptor they write to; fd_ = -1 then keeps the destructor from
    // closing it twice.
    release();
    const int closed = ::close(fd_);
    fd_ = -1;
    if (ok && closed != 0) ok = fail("closing the file", AVERROR(errno));
    return ok;
  }

 private:
  // Keeps the first error, since later ones tend to follow from it, and returns false so callers
  // can return the call itself.
  bool fail(const char* what, int code) {
    if (error_.empty()) error_ = av_text(what, code);
    return false;
  }

  bool encodeFromFifo(int n) {
    // The encoder may still hold a reference to the last frame's samples; this gives the frame a
    // buffer of its own before it is refilled.
    int s = av_frame_make_writable(frame_);
    if (s < 0) return fail("the encoder's frame", s);
    frame_->nb_samples = n;
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n) < n)
      return fail("reading buffered samples", AVERROR_BUG);
    // Counted in samples, matching the 1/rate time base: 0, 1024, 2048 and so on.
    frame_->pts = pts_;
    pts_ += n;
    return encode(frame_);
  }

  bool encode(AVFrame* frame) {
    int s = avcodec_send_frame(codec_, frame);
    if (s < 0) return fail("encoding", s);
    // One frame may yield no packet or several. EAGAIN means the encoder wants more input, EOF
    // that it is drained; both are normal ends.
    while ((s = avcodec_receive_packet(codec_, packet_)) == 0) {
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes over the packet's reference and leaves it blank, so no unref is needed.
      if ((s = av_interleaved_write_frame(format_, packet_)) < 0) return fail("writing a packet", s);
    }
    return s == AVERROR(EAGAIN) || s == AVERROR_EOF ? true : fail("encoding", s);
  }

  // Can run twice, from finish and then the destructor: each pointer is null after its release.
  void release() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    avcodec_free_context(&codec_);
    if (format_ != nullptr) {
      format_->pb = nullptr;
      avformat_free_context(format_);
      format_ = nullptr;
    }
    if (io_ != nullptr) {
      // avio_context_free leaves the buffer alone. It is freed through io_ because FFmpeg may have
      // replaced the one first passed in.
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  // The I/O context holds this field's address, so the writer must not move while open.
  int fd_;
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;  // owned by format_
  AVCodecContext* codec_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int frameSize_ = 1024;
  int64_t pts_ = 0;  // samples sent to the encoder
};

}  // namespace

std::unique_ptr<AudioFileWriter> open_aac_writer(int fd, CaptureKind kind, uint32_t channels, uint32_t rate,
                                                 std::string* why) {
  auto writer = std::make_unique<AacWriter>(fd);
  // On failure the writer's destructor closes fd, so the caller must not close it again.
  if (!writer->open(kind, channels, rate)) {
    if (why != nullptr) *why = writer->error();
    return nullptr;
  }
  return writer;
}

}  // namespace tlv::audiofile
