// Movie capture's frame path beside FFmpeg alone: a picture copied out of a
// canvas-sized bitmap (the snapshot), scaled and converted by swscale,
// encoded and muxed with its 2048 frames of sound (MovieWriter), at four
// sizes in both forms; beside the same encoder and muxer fed frames already
// in the encoder's format. Then reading: sequential frames of a movie
// through MovieReader beside a plain libavcodec decode loop.
// Targets: the frame path within 1.2x of the bare encoder; at least 43
// frames a second (twice real time) up to 1080p compressed and 720p
// uncompressed, 21.5 (real time) at 1080p uncompressed.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Canvas/PictureCopy.h"
#include "platform/movie/MovieReader.h"
#include "platform/movie/MovieWriter.h"

namespace {

using tlv::movie::MovieSettings;
using tlv::movie::MovieWriter;

const int SIZES[][2] = {{320, 240}, {600, 600}, {1280, 720}, {1920, 1080}};

// A gradient in bytes A,R,G,B, rows from the top, that moves each frame.
void gradient(std::vector<uint8_t>& px, int w, int h, int frame) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = 255;
      p[1] = uint8_t(x + frame);
      p[2] = uint8_t(y + 2 * frame);
      p[3] = uint8_t((x + y) / 2);
    }
}

std::string scratch(const char* name) { return "/tmp/tlv-movie-bench-" + std::to_string(getpid()) + "-" + name; }

// Our path: snapshot, swscale, encode, mux (the picture alone: the bare
// encoder below has no sound either).
void BM_FramePath(benchmark::State& state) {
  const int w = SIZES[state.range(0)][0], h = SIZES[state.range(0)][1];
  const bool compressed = state.range(1) != 0;
  std::vector<uint8_t> canvas(size_t(w) * h * 4), snapshot(canvas.size());
  tlv::drawing::Raster r;
  r.data = canvas.data();
  r.width = w, r.height = h, r.bytesPerRow = size_t(w) * 4;
  r.layout.format = tlv::drawing::ALPHA_FIRST;
  const std::string path = scratch("path.mov");
  int frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(path.c_str());
    MovieWriter writer;
    MovieSettings settings{w, h, w, h, compressed, 1, false, 44100};
    std::string why;
    if (!writer.open(path, settings, &why)) state.SkipWithError(why.c_str());
    state.ResumeTiming();
    for (int i = 0; i < 32; ++i) {
      state.PauseTiming();
      gradient(canvas, w, h, frame++);
      state.ResumeTiming();
      tlv::canvas::copy_picture(r, snapshot.data(), w, h, size_t(w) * 4);
      writer.addFrame(snapshot.data(), size_t(w) * 4, nullptr);
    }
    writer.finish(&why);
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * 32, benchmark::Counter::kIsRate);
  std::remove(path.c_str());
}

// FFmpeg alone: the same encoders and muxer fed the same pictures, made
// ready in the encoder's format before the clock runs.
void BM_BareEncoder(benchmark::State& state) {
  const int w = SIZES[state.range(0)][0], h = SIZES[state.range(0)][1];
  const bool compressed = state.range(1) != 0;
  const std::string path = scratch("bare.mov");
  const AVPixelFormat format = compressed ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_ARGB;
  std::vector<AVFrame*> ready;
  {
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_ARGB, w, h, format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    for (int i = 0; i < 32; ++i) {
      gradient(argb, w, h, i);
      AVFrame* f = av_frame_alloc();
      f->format = format, f->width = w, f->height = h;
      av_frame_get_buffer(f, 0);
      const uint8_t* planes[4] = {argb.data(), nullptr, nullptr, nullptr};
      const int strides[4] = {w * 4, 0, 0, 0};
      sws_scale(sws, planes, strides, 0, h, f->data, f->linesize);
      ready.push_back(f);
    }
    sws_freeContext(sws);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(path.c_str());
    AVFormatContext* fmt = nullptr;
    avformat_alloc_output_context2(&fmt, nullptr, "mov", path.c_str());
    const AVCodec* codec = avcodec_find_encoder(compressed ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_QTRLE);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = w, c->height = h, c->time_base = {1, 44100}, c->framerate = {44100, 2048};
    c->pix_fmt = compressed ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_ARGB;
    if (compressed) {
      c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER;
      c->global_quality = FF_QP2LAMBDA * 4;
      c->max_b_frames = 0;
      c->thread_type = FF_THREAD_SLICE;
      c->thread_count = 0;  // as the writer's
    }
    avcodec_open2(c, codec, nullptr);
    AVStream* st = avformat_new_stream(fmt, nullptr);
    avcodec_parameters_from_context(st->codecpar, c);
    st->time_base = c->time_base;
    avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (avformat_write_header(fmt, nullptr) < 0) state.SkipWithError("no header");
    AVPacket* p = av_packet_alloc();
    state.ResumeTiming();
    for (int i = 0; i < 32; ++i) {
      AVFrame* f = ready[size_t(i)];
      f->pts = int64_t(i) * 2048;
      avcodec_send_frame(c, f);
      while (avcodec_receive_packet(c, p) == 0) {
        av_packet_rescale_ts(p, c->time_base, st->time_base);
        p->duration = 2048;
        av_interleaved_write_frame(fmt, p);
      }
    }
    avcodec_send_frame(c, nullptr);
    while (avcodec_receive_packet(c, p) == 0) av_interleaved_write_frame(fmt, p);
    av_write_trailer(fmt);
    state.PauseTiming();
    avio_closep(&fmt->pb);
    av_packet_free(&p);
    avcodec_free_context(&c);
    avformat_free_context(fmt);
    state.ResumeTiming();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * 32, benchmark::Counter::kIsRate);
  for (AVFrame*& f : ready) av_frame_free(&f);
  std::remove(path.c_str());
}

// A 600x600 movie of 100 frames for the reading benchmarks, made once.
const std::string& readable() {
  static const std::string path = [] {
    const std::string p = scratch("read.mov");
    std::remove(p.c_str());
    MovieWriter writer;
    std::string why;
    writer.open(p, MovieSettings{600, 600, 600, 600, true, 1, false, 44100}, &why);
    std::vector<uint8_t> px(600 * 600 * 4);
    for (int i = 0; i < 100; ++i) {
      gradient(px, 600, 600, i);
      writer.addFrame(px.data(), 600 * 4, nullptr);
    }
    writer.finish(&why);
    return p;
  }();
  return path;
}

void BM_ReaderSequential(benchmark::State& state) {
  for (auto _ : state) {
    int error = 0;
    auto reader = tlv::movie::MovieReader::open(readable(), &error);
    tlv::movie::Picture p;
    for (int i = 0; i < 100; ++i) reader->frameAt(i * 2048.0 / 44100.0, &p);
    benchmark::DoNotOptimize(p.data);
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * 100, benchmark::Counter::kIsRate);
}

// libavcodec alone: every packet decoded, no conversion.
void BM_PlainDecodeLoop(benchmark::State& state) {
  for (auto _ : state) {
    AVFormatContext* fmt = nullptr;
    avformat_open_input(&fmt, readable().c_str(), nullptr, nullptr);
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, fmt->streams[index]->codecpar);
    c->thread_type = FF_THREAD_SLICE;
    avcodec_open2(c, codec, nullptr);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    while (av_read_frame(fmt, p) >= 0) {
      if (p->stream_index == index && avcodec_send_packet(c, p) >= 0)
        while (avcodec_receive_frame(c, f) == 0) benchmark::DoNotOptimize(f->data[0]);
      av_packet_unref(p);
    }
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * 100, benchmark::Counter::kIsRate);
}

void sizes_and_forms(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "compressed"});
  for (int s = 0; s < 4; ++s)
    for (int c = 1; c >= 0; --c) b->Args({s, c});
  b->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();  // the encoders' threads count
}

BENCHMARK(BM_FramePath)->Apply(sizes_and_forms);
BENCHMARK(BM_BareEncoder)->Apply(sizes_and_forms);
BENCHMARK(BM_ReaderSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDecodeLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
