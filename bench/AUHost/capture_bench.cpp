// Capture, loading and speech, each beside the least the same work takes:
//   - the render thread's hand-off of one block into a running capture's
//     ring (AudioCapture::renderBlock) beside a memcpy of the block into a
//     ring of the same size;
//   - the capture writer (CaptureFile: the channel map, the conversion
//     stage, the writer) over 10 s of stereo at 44100 Hz, beside
//     sf_writef_float fed interleaved frames (16-bit AIFF, clipping on) and
//     FFmpeg's "aac" encoder fed its own frames into the ipod muxer;
//   - loading 10 s of 48 kHz stereo WAV at 44100 Hz (load_audio_file)
//     beside libsndfile's read of the whole file and one swr_convert;
//   - speaking "hello world" on a speech channel (the request, the speech
//     thread's synthesis, its conversion to 44100 Hz and its ring) beside
//     espeak_Synth alone.
// Run: capture_bench [--benchmark_repetitions=N]; the ratios are the
// figures of each pair taken in the same run.
// Thread: the benchmark's; a capture's writer thread; the speech thread.
#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AUHost/AudioCapture.h"
#include "AUHost/SpeechChannels.h"
#include "platform/audiofile/AudioFileReader.h"
#include "platform/audiofile/CaptureFile.h"
#include "platform/speech/SpeechSynth.h"

namespace {

constexpr uint32_t FRAMES = 512, CHANNELS = 2, RATE = 44100;
constexpr int SECONDS = 10;

// The writers' files go to memory where there is a memory file system, so
// that the disk does not time them.
std::string scratch(const std::string& name) {
  static const std::string dir = [] {
    std::string d = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    d += "/tlv-capture-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir + "/" + name;
}

// Lines the host writes (the capture's format trace) go to /dev/null while
// a benchmark runs.
class QuietOutput {
 public:
  QuietOutput() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietOutput() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// A stereo block source: a 440 Hz and a 660 Hz sine at 0.5, planar.
struct Signal {
  std::vector<std::vector<float>> planes;
  explicit Signal(size_t frames) : planes(CHANNELS, std::vector<float>(frames)) {
    for (size_t i = 0; i < frames; ++i) {
      planes[0][i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(i) / RATE));
      planes[1][i] = 0.5f * float(std::sin(2 * M_PI * 660.0 * double(i) / RATE));
    }
  }
  size_t frames() const { return planes[0].size(); }
};

const Signal& signal() {
  static const Signal s(size_t(RATE) * SECONDS);
  return s;
}

// ---- the render thread's hand-off ------------------------------------------------

// Timed in batches of 64 blocks, each batch followed (untimed) by time for
// the writer to catch up (it looks at the ring every 20 ms at most), so
// that every block goes into the ring: the "dropped" counter says whether
// any did not.
void BM_CaptureHandOff(benchmark::State& state) {
  QuietOutput quiet;
  tlv::AudioCapture capture;
  const std::string path = scratch("handoff.aif");
  std::filesystem::remove(path);
  tlv::au::StreamFormat format{};
  format.sampleRate = RATE;
  format.channelsPerFrame = CHANNELS;
  if (!capture.begin() || !capture.open(path, CHANNELS, format, FRAMES, false)) {
    state.SkipWithError("the capture did not start");
    return;
  }
  std::vector<uint8_t> listBytes(tlv::au::audioBufferListSize(CHANNELS));
  auto* io = reinterpret_cast<tlv::au::AudioBufferList*>(listBytes.data());
  io->numberBuffers = CHANNELS;
  std::vector<std::vector<float>> block(CHANNELS, std::vector<float>(FRAMES, 0.25f));
  for (uint32_t c = 0; c < CHANNELS; ++c) io->buffers[c] = {1, FRAMES * 4, block[c].data()};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 64; ++i) capture.renderBlock(*io, FRAMES);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  state.counters["dropped"] = double(capture.droppedBlocks());
  capture.stop(false);
  std::filesystem::remove(path);
}
BENCHMARK(BM_CaptureHandOff)->UseManualTime()->Iterations(150)->Unit(benchmark::kNanosecond);

// The same bytes into a ring of the same size (256 slots of one block).
void BM_MemcpyBlock(benchmark::State& state) {
  std::vector<std::vector<float>> block(CHANNELS, std::vector<float>(FRAMES, 0.25f));
  std::vector<float> ring(size_t(256) * CHANNELS * FRAMES);
  size_t slot = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 64; ++i) {
      float* to = ring.data() + (slot++ & 255) * CHANNELS * FRAMES;
      for (uint32_t c = 0; c < CHANNELS; ++c) std::memcpy(to + c * FRAMES, block[c].data(), FRAMES * 4);
      benchmark::ClobberMemory();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}
BENCHMARK(BM_MemcpyBlock)->UseManualTime()->Iterations(150)->Unit(benchmark::kNanosecond);

// ---- the writer ------------------------------------------------------------------

void write_capture(benchmark::State& state, const char* name, tlv::audiofile::CaptureKind kind) {
  const Signal& s = signal();
  const std::string path = scratch(name);
  for (auto _ : state) {
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    tlv::audiofile::CaptureFile file;
    tlv::audiofile::CaptureSettings settings;
    settings.kind = kind;
    settings.fileChannels = CHANNELS;
    settings.inChannels = CHANNELS;
    settings.inRate = RATE;
    settings.maxFrames = FRAMES;
    tlv::audiofile::CaptureFile::Failure failure;
    std::string why;
    if (!file.open(fd, settings, &failure, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    const float* in[CHANNELS];
    for (size_t at = 0; at < s.frames(); at += FRAMES) {
      for (uint32_t c = 0; c < CHANNELS; ++c) in[c] = s.planes[c].data() + at;
      file.write(in, uint32_t(std::min<size_t>(FRAMES, s.frames() - at)));
    }
    file.finish();
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * int64_t(s.frames()));
}

void BM_WriterAiff(benchmark::State& state) { write_capture(state, "writer.aif", tlv::audiofile::CaptureKind::Aiff); }
BENCHMARK(BM_WriterAiff)->Unit(benchmark::kMillisecond);

void BM_SfWritefFloat(benchmark::State& state) {
  const Signal& s = signal();
  std::vector<float> interleaved(s.frames() * CHANNELS);
  for (size_t i = 0; i < s.frames(); ++i)
    for (uint32_t c = 0; c < CHANNELS; ++c) interleaved[i * CHANNELS + c] = s.planes[c][i];
  const std::string path = scratch("peer.aif");
  for (auto _ : state) {
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = CHANNELS;
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
    SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    for (size_t at = 0; at < s.frames(); at += FRAMES)
      sf_writef_float(f, interleaved.data() + at * CHANNELS, sf_count_t(std::min<size_t>(FRAMES, s.frames() - at)));
    sf_close(f);
    ::close(fd);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * int64_t(s.frames()));
}
BENCHMARK(BM_SfWritefFloat)->Unit(benchmark::kMillisecond);

void BM_WriterAac(benchmark::State& state) { write_capture(state, "writer.m4a", tlv::audiofile::CaptureKind::M4a); }
BENCHMARK(BM_WriterAac)->Unit(benchmark::kMillisecond);

// FFmpeg's encoder fed frames of its own size straight from the planes,
// into the ipod muxer on a file of FFmpeg's own opening.
void BM_FFmpegAac(benchmark::State& state) {
  const Signal& s = signal();
  const std::string path = scratch("peer.m4a");
  av_log_set_level(AV_LOG_ERROR);
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, "ipod", path.c_str());
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = RATE;
    av_channel_layout_default(&enc->ch_layout, CHANNELS);
    enc->time_base = AVRational{1, int(RATE)};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    avcodec_open2(enc, codec, nullptr);
    AVStream* st = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(st->codecpar, enc);
    st->time_base = enc->time_base;
    avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (avformat_write_header(format, nullptr) < 0) {
      state.SkipWithError("the muxer refused the header");
      return;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = RATE;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    auto drain = [&] {
      while (avcodec_receive_packet(enc, packet) == 0) {
        av_packet_rescale_ts(packet, enc->time_base, st->time_base);
        packet->stream_index = st->index;
        av_interleaved_write_frame(format, packet);
      }
    };
    const size_t step = size_t(enc->frame_size);
    for (size_t at = 0; at < s.frames(); at += step) {
      frame->nb_samples = int(std::min(step, s.frames() - at));
      av_frame_get_buffer(frame, 0);
      for (uint32_t c = 0; c < CHANNELS; ++c)
        std::memcpy(frame->data[c], s.planes[c].data() + at, size_t(frame->nb_samples) * 4);
      frame->pts = int64_t(at);
      avcodec_send_frame(enc, frame);
      av_frame_unref(frame);
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->sample_rate = RATE;
      av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
      drain();
    }
    avcodec_send_frame(enc, nullptr);
    drain();
    av_write_trailer(format);
    avio_closep(&format->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avformat_free_context(format);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * int64_t(s.frames()));
}
BENCHMARK(BM_FFmpegAac)->Unit(benchmark::kMillisecond);

// ---- loading ------------------------------------------------------------------------

const std::string& wav48k() {
  static const std::string path = [] {
    const std::string p = scratch("load48k.wav");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = CHANNELS;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    std::vector<float> frames(size_t(48000) * SECONDS * CHANNELS);
    for (size_t i = 0; i < frames.size() / CHANNELS; ++i)
      for (uint32_t c = 0; c < CHANNELS; ++c)
        frames[i * CHANNELS + c] = 0.5f * float(std::sin(2 * M_PI * (440.0 + 220 * c) * double(i) / 48000));
    sf_writef_float(f, frames.data(), sf_count_t(frames.size() / CHANNELS));
    sf_close(f);
    return p;
  }();
  return path;
}

void BM_LoadAudioFile(benchmark::State& state) {
  const std::string& path = wav48k();
  for (auto _ : state) {
    tlv::audiofile::LoadedAudio a;
    int status = 0;
    std::string why;
    if (tlv::audiofile::load_audio_file(path, RATE, &a, &status, &why) != tlv::audiofile::LoadFailure::None) {
      state.SkipWithError(why.c_str());
      return;
    }
    benchmark::DoNotOptimize(a.samples);
    std::free(a.samples);
  }
}
BENCHMARK(BM_LoadAudioFile)->Unit(benchmark::kMillisecond);

// The whole file read interleaved in one call, then one conversion into
// planes at 44100 Hz and the filter's tail.
void BM_SndfileAndSwresample(benchmark::State& state) {
  const std::string& path = wav48k();
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    SwrContext* swr = nullptr;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, info.channels);
    swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, int(RATE), &layout, AV_SAMPLE_FMT_FLT, info.samplerate, 0,
                        nullptr);
    swr_init(swr);
    const int room = swr_get_out_samples(swr, int(info.frames)) + 64;
    float* samples = static_cast<float*>(std::malloc(size_t(room) * size_t(info.channels) * 4));
    std::vector<uint8_t*> planes(size_t(info.channels));
    for (int c = 0; c < info.channels; ++c) planes[size_t(c)] = reinterpret_cast<uint8_t*>(samples + size_t(c) * room);
    const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(interleaved.data())};
    const int got = swr_convert(swr, planes.data(), room, in, int(info.frames));
    std::vector<uint8_t*> tail(planes);
    for (auto& p : tail) p += size_t(std::max(got, 0)) * 4;
    swr_convert(swr, tail.data(), room - got, nullptr, 0);
    swr_free(&swr);
    benchmark::DoNotOptimize(samples);
    std::free(samples);
  }
}
BENCHMARK(BM_SndfileAndSwresample)->Unit(benchmark::kMillisecond);

// ---- speech -------------------------------------------------------------------------

// Requested as the speech task does, timed until the utterance is in the
// channel's ring whole; the ring is played out (untimed) after each.
void BM_SpeechChannel(benchmark::State& state) {
  static tlv::SpeechChannels speech;  // its thread stays, as the host's does
  static tlv::SpeechChannel* channel = speech.create();
  std::vector<uint8_t> listBytes(tlv::au::audioBufferListSize(1));
  auto* io = reinterpret_cast<tlv::au::AudioBufferList*>(listBytes.data());
  std::vector<float> block(4096);
  io->numberBuffers = 1;
  io->buffers[0] = {1, 4096 * 4, block.data()};
  uint64_t sample = 0;
  auto playOut = [&] {
    for (int i = 0; i < 16; ++i, sample += 4096) speech.mix(*io, 4096, sample);
  };
  speech.speak(channel, "hello world", 0);  // the first utterance opens espeak-ng
  while (!speech.idle()) std::this_thread::yield();
  playOut();
  for (auto _ : state) {
    speech.speak(channel, "hello world", int64_t(sample));
    while (!speech.idle()) std::this_thread::yield();
    state.PauseTiming();
    playOut();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpeechChannel)->Unit(benchmark::kMicrosecond);

int collect(short* wav, int count, espeak_EVENT* events) {
  if (wav != nullptr && count > 0 && events != nullptr)
    static_cast<std::vector<short>*>(events->user_data)->insert(
        static_cast<std::vector<short>*>(events->user_data)->end(), wav, wav + count);
  return 0;
}

// espeak-ng alone, synchronous, the samples into a vector of its own.
void BM_EspeakAlone(benchmark::State& state) {
  std::string why;
  tlv::speech::SpeechSynth::shared().open(&why);  // espeak-ng opens once in a program
  std::vector<short> samples;
  for (auto _ : state) {
    espeak_SetSynthCallback(collect);
    samples.clear();
    espeak_Synth("hello world", 12, 0, POS_CHARACTER, 0, espeakCHARS_AUTO, nullptr, &samples);
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["samples"] = double(samples.size());
}
BENCHMARK(BM_EspeakAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(std::filesystem::path(scratch("x")).parent_path());
  return 0;
}
