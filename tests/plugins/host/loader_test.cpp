// The plug-in loader: the folders it searches, the files it passes over
// (each with its log line), the first file of a stem winning, and the
// registered component making forwarding units.
#include <cstdlib>

#include "PluginFixture.h"
#include "platform/audiounit/Graph.h"

namespace tlv::test {
namespace {

using namespace au;

// Points the plug-in loader at temporary folders holding links to the real probe, unsuitable
// shared objects and plain text, then checks what it loads, registers and logs. Fixture tests get
// a private registry and collect log lines in a vector, so nothing carries over between them. The
// folder-order test works through an environment variable, and the graph test uses the
// process-wide registry, because its probe node is made from a description, and takes the probe
// out again when done.
class LoaderTest : public ::testing::Test {
 protected:
  ComponentRegistry registry;
  std::vector<std::string> log;
  // Declared last so that the registry and the log exist before the loader and outlive it; the
  // callback appends to log through this.
  PluginLoader loader{registry, [this](const std::string& line) { log.push_back(line); }};
};

TEST_F(LoaderTest, SkipsFilesThatAreNoPluginWithALogLine) {
  TempFolder folder;
  // The link's name matters: the loader strips lib and .so to get the stem, then looks for a
  // symbol named stem plus Entry.
  folder.link(probe_path(), "libTalvoroTestProbe.so");
  folder.link(test_plugin("libTalvoroBadAbi.so"), "libTalvoroBadAbi.so");
  folder.link(test_plugin("libTalvoroNoEntry.so"), "libTalvoroNoEntry.so");
  folder.write("libTalvoroJunk.so", "not a shared object at all, only text\n");
  folder.write("Talvoro.so", "");
  // README is passed over silently. Five files here are not loaded, yet four log lines are
  // expected.
  folder.write("README", "not even named as a plug-in\n");

  EXPECT_EQ(loader.loadFolders({folder.path()}), 1u);
  ASSERT_EQ(loader.modules().size(), 1u);
  EXPECT_EQ(loader.modules()[0]->stem, "TalvoroTestProbe");
  EXPECT_EQ(registry.all().size(), 1u);

  struct Skip {
    const char* why;
    std::string file;
    std::string reason;  // after "plug-in <path> skipped: "; empty: the dynamic loader's text
  };
  // The bad object reports TALVORO_ENTRY_ABI + 98, hence 99 against this host's 1. In the second
  // object the stem TalvoroNoEntry leads to a lookup of TalvoroNoEntryEntry.
  const Skip skips[] = {
      {"an entry of another ABI", "libTalvoroBadAbi.so", "TalvoroBadAbiEntry speaks entry ABI 99, this host 1"},
      {"no symbol of the entry's name", "libTalvoroNoEntry.so", "no entry TalvoroNoEntryEntry"},
      {"a file that is not ELF", "libTalvoroJunk.so", ""},
      {"a name without lib", "Talvoro.so", "its name is not lib<Name>.so"},
  };
  ASSERT_EQ(log.size(), std::size(skips)) << ::testing::PrintToString(log);
  for (const Skip& row : skips) {
    SCOPED_TRACE(row.why);
    const std::string prefix = "plug-in " + folder.file(row.file) + " skipped: ";
    bool found = false;
    for (const std::string& line : log) {
      // rfind with position 0 matches at the start of the line or not at all, so this is a
      // starts-with test.
      if (line.rfind(prefix, 0) != 0) continue;
      found = true;
      // The dynamic loader's wording differs between systems, so for that row it is enough that
      // some text follows the prefix.
      if (!row.reason.empty()) EXPECT_EQ(line, prefix + row.reason);
      else EXPECT_GT(line.size(), prefix.size());
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(log);
  }
}

TEST_F(LoaderTest, TheFirstFileOfAStemWins) {
  TempFolder first, second;
  first.link(probe_path(), "libTalvoroTestProbe.so");
  second.link(probe_path(), "libTalvoroTestProbe.so");
  // The missing folder adds no log line: the log below holds just the duplicate's message.
  EXPECT_EQ(loader.loadFolders({"/nonexistent/plug-ins", first.path(), second.path()}), 1u);
  ASSERT_EQ(loader.modules().size(), 1u);
  EXPECT_EQ(loader.modules()[0]->path, first.file("libTalvoroTestProbe.so"));
  EXPECT_EQ(log, std::vector<std::string>{"plug-in " + second.file("libTalvoroTestProbe.so") +
                                          " skipped: TalvoroTestProbe is already loaded from " +
                                          first.file("libTalvoroTestProbe.so")});
}

TEST(PluginLoaderFolders, PluginPathComesFirstThenInstalledThenBuild) {
  struct Row {
    const char* why;
    const char* value;  // null: unset
    std::vector<std::string> first;
  };
  const Row rows[] = {
      {"unset", nullptr, {}},
      {"one folder", "/a", {"/a"}},
      {"colon-separated, empty parts dropped", "/a::/b:", {"/a", "/b"}},
  };
  const char* saved = std::getenv("TLV_PLUGIN_PATH");
  // Copied at once, because the setenv and unsetenv calls below may invalidate the pointer getenv
  // returned.
  const std::string keep = saved != nullptr ? saved : "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    if (row.value != nullptr) setenv("TLV_PLUGIN_PATH", row.value, 1);
    else unsetenv("TLV_PLUGIN_PATH");
    std::vector<std::string> folders = PluginLoader::defaultFolders();
    // Two folders follow whatever the variable gives. For "/a::/b:" the split yields /a, an empty
    // part, /b and an empty part; dropping the empties leaves 2, so 4 in total.
    ASSERT_EQ(folders.size(), row.first.size() + 2);
    EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.begin() + row.first.size()), row.first);
    EXPECT_NE(folders[row.first.size()].find("talvoro/plugins"), std::string::npos) << folders[row.first.size()];
    // 8 is the length of "/plugins".
    EXPECT_EQ(folders.back().substr(folders.back().size() - 8), "/plugins");
  }
  // The environment belongs to the whole process, so later tests must find it as it was, including
  // unset.
  if (saved != nullptr) setenv("TLV_PLUGIN_PATH", keep.c_str(), 1);
  else unsetenv("TLV_PLUGIN_PATH");
}

TEST_F(LoaderTest, RegisteredComponentMakesForwardingUnits) {
  ASSERT_TRUE(loader.loadFile(probe_path())) << ::testing::PrintToString(log);
  Component c;
  ASSERT_TRUE(registry.find(ComponentDescription{fourcc("aufx"), fourcc("tprb"), fourcc("TLVO"), 0, 0}, &c));
  EXPECT_EQ(c.name, "Talvoro: Test Probe");
  EXPECT_EQ(c.version, 0x00010000u);
  // Empty lists ask for no particular channel counts, so the probe keeps its own layout of one
  // input and two outputs.
  std::shared_ptr<Unit> unit = c.create({}, {});
  ASSERT_NE(unit, nullptr);
  EXPECT_STREQ(unit->name(), "Talvoro: Test Probe");
  EXPECT_EQ(unit->inputCount(), 1u);
  EXPECT_EQ(unit->outputCount(), 2u);
  // Channel counts asked for become the plug-in's stream formats.
  std::shared_ptr<Unit> mono = c.create({1}, {1});
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(mono->inputChannels(0), 1u);
  EXPECT_EQ(mono->outputChannels(0), 1u);
  EXPECT_EQ(mono->outputChannels(1), 1u);
  // A count the plug-in refuses makes no unit.
  EXPECT_EQ(c.create({0}, {}), nullptr);
}

// Fills every channel with 0.75: a render callback the graph hands an input.
Status three_quarters(void*, uint32_t*, const TimeStamp*, uint32_t, uint32_t frames, AudioBufferList* io) {
  // Channels are not interleaved: each has its own buffer of floats, so buffer count equals
  // channel count.
  for (uint32_t c = 0; c < io->numberBuffers; ++c)
    for (uint32_t i = 0; i < frames; ++i) static_cast<float*>(io->buffers[c].data)[i] = 0.75f;
  return NoErr;
}

TEST(PluginInAGraph, ConnectionsAndCallbacksReachThePlugin) {
  // Nothing should be skipped here, so any log line fails the test.
  PluginLoader loader(ComponentRegistry::shared(), [](const std::string& line) { ADD_FAILURE() << line; });
  ASSERT_TRUE(loader.loadFile(probe_path()));
  Graph graph;
  Status status = NoErr;
  const NodeId probe = graph.addNode(ComponentDescription{fourcc("aufx"), fourcc("tprb"), fourcc("TLVO"), 0, 0}, &status);
  ASSERT_NE(probe, 0) << status;
  const NodeId source = graph.addUnit(std::make_shared<ConstantSource>(std::vector<float>{0.5f, -0.25f}));
  // The probe's gain has not been touched and passes the signal at 1, so the source's 0.5 and
  // -0.25 come out unchanged.
  ASSERT_EQ(graph.connect(source, 0, probe, 0), NoErr);
  ASSERT_EQ(graph.initialize(), NoErr);
  std::shared_ptr<Unit> unit = graph.unit(probe);
  Slice s = render_slice(*unit, 0, 0, 32);
  ASSERT_EQ(s.status, NoErr);
  EXPECT_EQ(s.channels[0], std::vector<float>(32, 0.5f));
  EXPECT_EQ(s.channels[1], std::vector<float>(32, -0.25f));

  // The connection is removed before the callback takes over the same input, and update() then
  // brings the running graph in line with both edits.
  ASSERT_EQ(graph.disconnectInput(probe, 0), NoErr);
  ASSERT_EQ(graph.setInputCallback(probe, 0, RenderCallback{&three_quarters, nullptr}), NoErr);
  ASSERT_EQ(graph.update(), NoErr);
  // Time moves on from 0 to 32 and then 64, so the three slices follow one another without a gap.
  s = render_slice(*unit, 0, 32, 32);
  ASSERT_EQ(s.status, NoErr);
  EXPECT_EQ(s.channels, std::vector<std::vector<float>>(2, std::vector<float>(32, 0.75f)));

  ASSERT_EQ(graph.disconnectInput(probe, 0), NoErr);
  ASSERT_EQ(graph.update(), NoErr);
  // With neither a connection nor a callback left, the probe's failed pull comes back as the
  // render status.
  EXPECT_EQ(render_slice(*unit, 0, 64, 32).status, ErrNoConnection);
  // The shared registry outlives this test, so the component must not stay behind for others to
  // find.
  ComponentRegistry::shared().remove(ComponentDescription{fourcc("aufx"), fourcc("tprb"), fourcc("TLVO"), 0, 0});
}

}  // namespace
}  // namespace tlv::test
