// tlv-auinfo and tlv-aurender run on the test plug-in as a person would run
// them: what they print, the WAV files they write (read back with
// libsndfile), and their usage errors.
#include <sndfile.h>

#include <cmath>

#include "PluginFixture.h"
#include "WavFile.h"

namespace tlv::test {
namespace {

void write_wav(const std::string& path, int channels, const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = 44100;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, interleaved.data(), sf_count_t(interleaved.size() / channels));
  sf_close(f);
}

// The expected text is the whole of stdout, so a changed bus, range or property in the probe needs
// a change here. The render tests lean on the same facts: buses of 2 and 1 channels make a WAV of
// 3, and the gain defaults to 1.
TEST(AuInfo, PrintsEachUnitWithBusesParametersAndProperties) {
  const ToolRun run = run_tool(TLV_AUINFO, {TLV_TEST_PLUGIN_DIR});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "TalvoroTestProbe \"Talvoro: Test Probe\" aufx tprb TLVO version 0x00010000\n"
            "  input 0: 2 channels\n"
            "  output 0: 2 channels\n"
            "  output 1: 1 channel\n"
            "  parameter 0 global \"Gain\": 0 to 4, default 1\n"
            "  parameter 1 global \"Offset\": -1 to 1, default 0\n"
            "  property 64141: size 4, writable\n"
            "  property 64191: size 4, writable\n"
            "  property 64193: size 4, writable\n");
  // The folder's other shared objects are no plug-ins: a line each.
  const std::string dir = TLV_TEST_PLUGIN_DIR;
  // Skipped objects leave the status at 0. Searching for the beginning of the line leaves the
  // reason after the colon open and makes the folder's reading order irrelevant.
  EXPECT_NE(run.err.find("plug-in " + dir + "/libTalvoroBadAbi.so skipped: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("plug-in " + dir + "/libTalvoroNoEntry.so skipped: "), std::string::npos) << run.err;
}

TEST(AuInfo, UsageErrors) {
  struct Row {
    const char* why;
    std::vector<std::string> args;
    std::string firstLine;
  };
  const Row rows[] = {
      {"no folder", {}, "usage: tlv-auinfo DIR"},
      {"two folders", {"/tmp", "/tmp"}, "usage: tlv-auinfo DIR"},
      {"a flag", {"--all"}, "usage: tlv-auinfo DIR"},
      {"not a folder", {"/nonexistent/plug-ins"}, "tlv-auinfo: /nonexistent/plug-ins: not a folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const ToolRun run = run_tool(TLV_AUINFO, row.args);
    EXPECT_EQ(run.status, 2);
    // at(0) throws if stderr held no line, which fails the test instead of reading past the
    // vector.
    EXPECT_EQ(lines_of(run.err).at(0), row.firstLine);
    EXPECT_EQ(run.out, "");
  }
}

TEST(AuRender, WritesEveryBusesChannelsInOrder) {
  TempFolder folder;
  const std::string out = folder.file("out.wav");
  // Channels 0 and 1 are bus 0, channel 2 is bus 1. Gain 2 turns the inputs into 0.5 * 2 = 1 and
  // -0.25 * 2 = -0.5; parameter 1 puts 0.125 on bus 1, and the note adds 1 from frame 100 up to
  // but not including 130. Slices start at 0, 64 and 128, so the note begins in the second and
  // stops two frames into the third.
  const ToolRun run = run_tool(TLV_AURENDER, {probe_path(), "--frames", "64", "--slices", "3", "--in",
                                              "const:0.5,-0.25", "--param", "0=2", "--param", "1/0=0.125",
                                              "--note", "100:60:127:130", "--out", out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Wav wav = read_wav(out);
  ASSERT_EQ(wav.channels, 3);
  EXPECT_EQ(wav.rate, 44100);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  ASSERT_EQ(wav.length(), 192);
  for (int64_t i = 0; i < wav.length(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wav.at(i, 0), 1.0f);
    EXPECT_EQ(wav.at(i, 1), -0.5f);
    EXPECT_EQ(wav.at(i, 2), i >= 100 && i < 130 ? 1.125f : 0.125f);
  }
}

// Two slices of 40 frames read a ramp of 50, so the read position must carry over between slices,
// and the file runs out 10 frames into the second.
TEST(AuRender, FileInputLoadedSlotsAndStandIns) {
  TempFolder folder;
  std::vector<float> ramp;  // stereo: left i/100, right -i/100
  for (int i = 0; i < 50; ++i) ramp.push_back(float(i) / 100), ramp.push_back(-float(i) / 100);
  write_wav(folder.file("ramp.wav"), 2, ramp);
  struct Row {
    const char* why;
    std::vector<std::string> flags;
    std::function<float(int64_t, int)> expected;  // NaN: NaN expected
  };
  const float big = std::numeric_limits<float>::infinity();
  // The slot row expects the file's left channel on bus 1 alone: at frame 10 channel 2 holds 0.1
  // and the others 0. The sample function rows expect the function's value on both channels of bus
  // 0. NaN and infinity must reach the file unchanged, so a limiter on this path would break those
  // rows.
  const Row rows[] = {
      {"a file as input, silent past its end",
       {"--in", folder.file("ramp.wav")},
       [](int64_t i, int c) { return c == 2 ? 0.0f : i < 50 ? (c == 0 ? 1 : -1) * float(i) / 100 : 0.0f; }},
      {"a sample slot loaded from a file",
       {"--load", "0=" + folder.file("ramp.wav")},
       [](int64_t i, int c) { return c == 2 && i < 50 ? float(i) / 100 : 0.0f; }},
      {"a constant sample function", {"--in", "const:0", "--sample-fn", "const:0.25"},
       [](int64_t, int c) { return c == 2 ? 0.0f : 0.25f; }},
      {"a constant sample function with a state", {"--in", "const:0", "--state-fn", "zone16", "--sample-fn", "const:-1"},
       [](int64_t, int c) { return c == 2 ? 0.0f : -1.0f; }},
      {"nan", {"--in", "const:0", "--sample-fn", "nan"},
       [](int64_t, int c) { return c == 2 ? 0.0f : std::nanf(""); }},
      {"big: 1e39 is past float", {"--in", "const:0", "--sample-fn", "big"},
       [big](int64_t, int c) { return c == 2 ? 0.0f : big; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> args = {probe_path(), "--frames", "40", "--slices", "2", "--out", folder.file("o.wav")};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    // The slot row gives no --in, so stderr is not compared here; it is shown if the status is
    // wrong.
    const ToolRun run = run_tool(TLV_AURENDER, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Wav wav = read_wav(folder.file("o.wav"));
    ASSERT_EQ(wav.channels, 3);
    ASSERT_EQ(wav.length(), 80);
    for (int64_t i = 0; i < 80; ++i) {
      for (int c = 0; c < 3; ++c) {
        const float want = row.expected(i, c);
        // NaN is unequal to itself, so EXPECT_EQ could not accept it.
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(wav.at(i, c))) << i << "/" << c;
        } else {
          EXPECT_EQ(wav.at(i, c), want) << i << "/" << c;
        }
      }
    }
  }
}

TEST(AuRender, SlicesPastTheDefaultMaximumRender) {
  TempFolder folder;
  // Without --slices the file still has 5000 frames, so a single slice carries the whole render.
  // Checking the last frame catches a render cut short at a smaller maximum.
  const ToolRun run = run_tool(TLV_AURENDER, {probe_path(), "--frames", "5000", "--in", "const:0.5", "--out",
                                              folder.file("o.wav")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Wav wav = read_wav(folder.file("o.wav"));
  ASSERT_EQ(wav.length(), 5000);
  EXPECT_EQ(wav.at(4999, 0), 0.5f);
  EXPECT_EQ(wav.at(4999, 1), 0.5f);  // the last constant repeats
}

TEST(AuRender, WithoutInputTheInputHasNoSource) {
  TempFolder folder;
  const ToolRun run = run_tool(TLV_AURENDER, {probe_path(), "--frames", "16", "--slices", "2", "--out",
                                              folder.file("o.wav")});
  ASSERT_EQ(run.status, 0) << run.err;
  // A bus without a source does not fail the run: the file keeps its full length, 2 * 16 frames of
  // 3 channels, in silence. The exact match also shows that the message is not repeated for the
  // slice at frame 16.
  EXPECT_EQ(run.err, "tlv-aurender: bus 0 at frame 0: status -10876 (no source)\n");
  const Wav wav = read_wav(folder.file("o.wav"));
  EXPECT_EQ(wav.frames, std::vector<float>(32 * 3, 0.0f));
}

TEST(AuRender, UsageErrors) {
  struct Row {
    const char* why;
    std::vector<std::string> args;
    std::string firstLine;
  };
  const std::string p = probe_path();
  // Two rows pass a first check and fail a second: 0 frames lies within 0 to 65536 but gets its
  // own message, and 10:60:100:5 has well-formed fields but stops at 5, before its start at 10.
  const Row rows[] = {
      {"nothing", {}, "tlv-aurender: no plug-in given"},
      {"no output file", {p}, "tlv-aurender: no --out file given"},
      {"an unknown flag", {p, "--gain", "2", "--out", "o.wav"}, "tlv-aurender: unknown flag --gain"},
      {"a flag without its value", {p, "--out"}, "tlv-aurender: --out needs a value"},
      {"frames not a number", {p, "--frames", "many", "--out", "o.wav"},
       "tlv-aurender: --frames: \"many\" is not a number"},
      {"zero frames", {p, "--frames", "0", "--out", "o.wav"}, "tlv-aurender: --frames: a slice has at least 1 frame"},
      {"too many frames", {p, "--frames", "70000", "--out", "o.wav"},
       "tlv-aurender: --frames: \"70000\" is not a whole number from 0 to 65536"},
      {"a param without a value", {p, "--param", "3", "--out", "o.wav"},
       "tlv-aurender: --param: \"3\" is not ID[/ELEMENT]=V"},
      {"a note of two fields", {p, "--note", "10:60", "--out", "o.wav"},
       "tlv-aurender: --note: \"10:60\" is not AT:PITCH:VEL[:OFF]"},
      {"a note that stops before it starts", {p, "--note", "10:60:100:5", "--out", "o.wav"},
       "tlv-aurender: --note: \"10:60:100:5\": it stops before it starts"},
      {"a velocity past 127", {p, "--note", "10:60:200", "--out", "o.wav"},
       "tlv-aurender: --note: \"10:60:200\": pitch and velocity run from 0 to 127"},
      {"a load without a file", {p, "--load", "3", "--out", "o.wav"},
       "tlv-aurender: --load: \"3\" is not SLOT=FILE.wav"},
      {"an unknown sample function", {p, "--sample-fn", "sine", "--out", "o.wav"},
       "tlv-aurender: no stand-in DSP function \"sine\""},
      {"an unknown state function", {p, "--state-fn", "zone8", "--out", "o.wav"},
       "tlv-aurender: --state-fn: no stand-in \"zone8\""},
      {"a bad constant input", {p, "--in", "const:1,x", "--out", "o.wav"},
       "tlv-aurender: --in const: \"x\" is not a number"},
      {"two plug-ins", {p, p, "--out", "o.wav"}, "tlv-aurender: a second plug-in \"" + p + "\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const ToolRun run = run_tool(TLV_AURENDER, row.args);
    EXPECT_EQ(run.status, 2);
    const std::vector<std::string> lines = lines_of(run.err);
    // The complaint comes first and the usage after it, so two lines must exist before they are
    // indexed. rfind from position 0 can match only at the start, which makes it a prefix test.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], row.firstLine);
    EXPECT_EQ(lines[1].rfind("usage: tlv-aurender PLUGIN.so", 0), 0u);
  }
}

TEST(AuRender, FailuresOfThePluginOrItsFilesAreReported) {
  TempFolder folder;
  // This file exists so that the slot 7 row fails on the slot and not on a missing file.
  write_wav(folder.file("one.wav"), 1, std::vector<float>(8, 0.5f));
  struct Row {
    const char* why;
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {"a shared object without an entry", {test_plugin("libTalvoroNoEntry.so"), "--out", folder.file("o.wav")},
       "tlv-aurender: plug-in " + test_plugin("libTalvoroNoEntry.so") + " skipped: no entry TalvoroNoEntryEntry\n"},
      {"a missing input file", {probe_path(), "--in", folder.file("none.wav"), "--out", folder.file("o.wav")},
       "tlv-aurender: --in " + folder.file("none.wav") + ": System error : No such file or directory.\n"},
      {"a parameter out of range", {probe_path(), "--param", "0=9", "--out", folder.file("o.wav")},
       "tlv-aurender: --param 0/0: status -10851 (invalid value)\n"},
      {"a slot the unit lacks", {probe_path(), "--load", "7=" + folder.file("one.wav"), "--out", folder.file("o.wav")},
       "tlv-aurender: --load 7=" + folder.file("one.wav") + ": status -10877 (invalid element)\n"},
      {"a missing sample file", {probe_path(), "--load", "0=" + folder.file("none.wav"), "--out", folder.file("o.wav")},
       "tlv-aurender: --load " + folder.file("none.wav") + ": System error : No such file or directory.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const ToolRun run = run_tool(TLV_AURENDER, row.args);
    EXPECT_EQ(run.status, 1);
    // Comparing the whole of stderr shows that no usage text follows these failures. The value 9
    // lies past the gain's maximum of 4, and 0=9 is reported as 0/0 because an id without an
    // element means element 0.
    EXPECT_EQ(run.err, row.err);
  }
}

}  // namespace
}  // namespace tlv::test
