// The three units through the command-line tools: tlv-auinfo describes them,
// and tlv-aurender plays them: the timer's count, the record and analysis
// units' exact pass-through.
#include <sndfile.h>

#include <algorithm>

#include "DataFixture.h"

namespace tlv::test {
namespace {

// Runs the command-line tools as separate processes and checks what they leave behind. The render
// test reads each output file back through libsndfile into a Wav and compares its first and last
// frames as exact floats; the info test searches the printed lines. A Wav without channels has
// length 0, and at() does no bounds check, so the channel count and length are asserted before any
// sample is read.
struct Wav {
  int channels = 0;
  std::vector<float> frames;  // interleaved
  int64_t length() const { return channels == 0 ? 0 : int64_t(frames.size()) / channels; }
  float at(int64_t i, int c) const { return frames[size_t(i) * channels + c]; }
};

// A file that cannot be opened gives an empty Wav, which the caller's channel check then reports.
// sf_readf_float counts frames, not single samples, so the buffer must hold frames times channels
// floats.
Wav read_wav(const std::string& path) {
  Wav wav;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return wav;
  wav.channels = info.channels;
  wav.frames.resize(size_t(info.frames) * info.channels);
  sf_readf_float(f, wav.frames.data(), info.frames);
  sf_close(f);
  return wav;
}

TEST(DataTools, AuRenderPlaysEachUnit) {
  struct Row {
    const char* why;
    const char* file;
    std::vector<std::string> args;
    float left0, right0;  // the first frame
    float leftN, rightN;  // the last frame
  };
  const Row rows[] = {
      {"the timer after 3 x 512 frames ends at 1536/16777215", "libTalvoroTimer.so", {"--slices", "3"},
       float(1 / 16777215.0), float(1 / 16777215.0), float(1536 / 16777215.0), float(1536 / 16777215.0)},
      {"the timer ignores its input", "libTalvoroTimer.so", {"--frames", "64", "--in", "const:0.5,0.25"},
       float(1 / 16777215.0), float(1 / 16777215.0), float(64 / 16777215.0), float(64 / 16777215.0)},
      {"the record unit passes its input exactly", "libTalvoroRecord.so",
       {"--slices", "2", "--in", "const:0.3,-0.7", "--param", "0=1"}, 0.3f, -0.7f, 0.3f, -0.7f},
      {"the analysis unit passes its input exactly", "libTalvoroAnalysis.so",
       {"--slices", "3", "--in", "const:0.123,-0.456"}, 0.123f, -0.456f, 0.123f, -0.456f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // A new folder for each row, so a run that writes nothing cannot pass on the file of the row
    // before.
    TempFolder folder;
    std::vector<std::string> args{test_plugin(row.file)};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), {"--out", folder.file("o.wav")});
    const ToolRun run = run_tool(TLV_AURENDER, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Wav wav = read_wav(folder.file("o.wav"));
    ASSERT_EQ(wav.channels, 2);
    ASSERT_GT(wav.length(), 0);
    EXPECT_EQ(wav.at(0, 0), row.left0);
    EXPECT_EQ(wav.at(0, 1), row.right0);
    // The timer's count rises by one a frame, so its last value also fixes the file's length:
    // index 1535 must hold count 1536.
    EXPECT_EQ(wav.at(wav.length() - 1, 0), row.leftN);
    EXPECT_EQ(wav.at(wav.length() - 1, 1), row.rightN);
  }
}

TEST(DataTools, AuInfoListsTheUnits) {
  const ToolRun run = run_tool(TLV_AUINFO, {TLV_TEST_PLUGIN_DIR});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.out);
  // The raw strings need the x delimiter because one text contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  for (const char* expected : {
           R"x(TalvoroAnalysis "Talvoro: Analysis" aufx tana TLVO version 0x00010000)x",
           R"x(TalvoroRecord "Talvoro: Record" aufx trec TLVO version 0x00010000)x",
           R"x(TalvoroTimer "Talvoro: Timer" aufx ttmr TLVO version 0x00010000)x",
           R"x(  parameter 3 global "Size of FFT (must be power of 2)": 256 to 2048, default 2048)x",
           R"x(  parameter 0 global "Record": 0 to 1, default 0)x",
           R"x(  parameter 0 global "Input Channel to Read From": 1 to 200, default 1)x",
           "  property 64142: size 4, writable",
           "  property 64242: size 4, writable",
       }) {
    SCOPED_TRACE(expected);
    // Whole lines are compared, leading spaces included; their order and any further lines do not
    // matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << run.out;
  }
}

}  // namespace
}  // namespace tlv::test
