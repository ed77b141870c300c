// The host's graph operations: node creation and preparation, connection,
// disconnection, update, clearing, the node listing, the device switch, and
// the node table that tasks and natives find units in.
// Thread: addNode and connectNodes on the main thread; the others on the
// calling executer; renderNode on the audio render thread.
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "AUHost/AUHost.h"
#include "AUHost/FourCharCode.h"
#include "CPPBridge/CPPBridge.h"
#include "platform/audiounit/OutputUnit.h"
#include "scheme/scheme_hooks.h"

namespace tlv {

namespace {

// Two channels then one gives "(2, 1)", and an empty array gives "()": the separator goes before
// every item but the first.
std::string channel_array_text(const std::vector<uint32_t>& channels) {
  std::string s = "(";
  for (size_t i = 0; i < channels.size(); ++i) s += (i ? ", " : "") + std::to_string(channels[i]);
  return s + ")";
}

// Bus i takes element i when the array has one, else element 0; an empty
// array leaves the unit's own count.
uint32_t channels_for(const std::vector<uint32_t>& channels, uint32_t bus, uint32_t own) {
  // This test must come first, because the fallback below reads channels[0], which an empty array
  // does not have. With {2, 1} and three buses, buses 0, 1 and 2 get 2, 1 and 2.
  if (channels.empty()) return own;
  return bus < channels.size() ? channels[bus] : channels[0];
}

// The rate is read again on each call, so a format follows the value SAMPLERATE holds when the bus
// is prepared or connected, not one kept from an earlier node.
au::StreamFormat host_format(uint32_t channels) {
  return au::canonicalFormat(double(AUHostClock::SAMPLERATE.load()), channels);
}

void print_status(const char* text, au::Status status) { std::printf("%s%d\n", text, status); }

// Only the upper 16 bits choose the text; the shift drops the lower half. A tag of (101 << 16) | 2
// therefore shifts to 101 and reads as stereo. Values from 2 to 99, or above 112, give null, and
// the caller then prints the raw tag instead.
const char* layout_text(uint32_t tag) {
  switch (tag >> 16) {
    case 0: return "LAYOUT CHANEL DESCRIPTION";
    case 1: return "LAYOUT USE BITMAP";
    case 100: return "LAYOUT MONO";
    case 101: return "LAYOUT STEREO";
    case 102: return "LAYOUT STEREO HEADPHONE";
    case 103: return "LAYOUT MATRIX STEREO";
    case 104: return "LAYOUT MIN SIDE";
    case 105: return "LAYOUT XY";
    case 106: return "LAYOUT BINARUAL";
    case 107: return "LAYOUT AMBISONIC_B";
    case 108: return "LAYOUT QUADRAPHONIC";
    case 109: return "LAYOUT CHANEL PENTAGONAL";
    case 110: return "LAYOUT CHANEL HEXAGONAL";
    case 111: return "LAYOUT CHANEL OCTAGONAL";
    case 112: return "LAYOUT CHANEL CUBE";
    default: return nullptr;
  }
}

// Steps 5 and 6 of node preparation for one element.
void prepare_bus(au::Unit& unit, au::Scope scope, uint32_t bus, uint32_t channels) {
  // Nothing here stops the preparation: each failure is printed and the next step still runs, so a
  // unit that refuses the host's format ends up in the graph with whatever format it kept.
  const bool in = scope == au::ScopeInput;
  au::StreamFormat f{};
  // The size goes in by address, so it is set again before each call rather than relying on what
  // the previous call left in it.
  uint32_t size = sizeof f;
  if (au::Status s = unit.getProperty(au::PropStreamFormat, scope, bus, &f, &size); s != au::NoErr)
    print_status(in ? "ERROR: getting input stream format: " : "ERROR: getting output stream format: ", s);
  // The wanted format is built from the host's rate and the channel count alone; nothing of the
  // format read above goes into it.
  const au::StreamFormat want = host_format(channels);
  if (au::Status s = unit.setProperty(au::PropStreamFormat, scope, bus, &want, sizeof want); s != au::NoErr)
    print_status(in ? "ERROR: setting input stream format: " : "ERROR: setting output stream format: ", s);
  std::printf("%s%u", in ? "AudioUnit Input Format BUS:" : "AudioUnit Output Format BUS:", bus);
  // The format is read back after the set, so the log shows what the unit now holds, which can
  // differ from what was asked.
  size = sizeof f;
  if (unit.getProperty(au::PropStreamFormat, scope, bus, &f, &size) == au::NoErr) AUHost::printAudioStreamFormat(f);
  // Input elements are done here; only output elements are asked for a channel layout.
  if (in) return;
  uint32_t tag = 0;
  size = sizeof tag;
  if (au::Status s = unit.getProperty(au::PropAudioChannelLayout, au::ScopeOutput, bus, &tag, &size); s != au::NoErr) {
    print_status("ERROR: Error getting channel layout: ", s);
  } else if (const char* text = layout_text(tag)) {
    std::printf("%s\n", text);
  } else {
    std::printf("LAYOUT -> UNABLE TO IDENTIRY %u\n", tag);
  }
}

}  // namespace

// ---- the node table ------------------------------------------------------------

void AUHost::publishNodesLocked(std::shared_ptr<const NodeTable> table) {
  // Caller holds nodesMutex_. nodeTable_ owns the table, and renderNodes_ is a bare pointer to the
  // same one for the render thread. The new pointer is stored before the old table is retired, so
  // a render cycle that begins after that no longer picks up the old one. The release store pairs
  // with the acquire load in renderNode, which makes the table's contents visible along with its
  // address.
  std::shared_ptr<const NodeTable> old = std::move(nodeTable_);
  nodeTable_ = std::move(table);
  renderNodes_.store(nodeTable_.get(), std::memory_order_release);
  // A render cycle may still be reading the old table through the bare pointer. If the last
  // reference simply ended with this function, the table could be freed under it; the graph takes
  // the reference over instead.
  if (old && graph_ != nullptr) graph_->retireAfterRender(std::move(old));
}

// Leaves `out` untouched when the node is unknown; a null `out` just asks whether the node exists.
bool AUHost::findNode(int32_t node, HostNode* out) {
  std::shared_ptr<const NodeTable> table;
  {
    // The lock covers only the copy of the pointer. A published table is never changed, so the
    // search can run unlocked, and the local reference keeps the table alive even if another one
    // is published meanwhile.
    std::lock_guard<std::mutex> lock(nodesMutex_);
    table = nodeTable_;
  }
  const HostNode* found = table ? table->find(node) : nullptr;
  if (found == nullptr) return false;
  if (out != nullptr) *out = *found;
  return true;
}

// The caller gets its own reference, so the unit outlives a clearGraph that drops it from the
// table. Null when there is no such node.
std::shared_ptr<au::Unit> AUHost::nodeUnit(int32_t node) {
  HostNode found;
  return findNode(node, &found) ? found.unit : nullptr;
}

// Takes no lock and no reference, as the render thread must not wait. The result points into the
// table itself, so it must not be kept beyond the current render cycle.
const HostNode* AUHost::renderNode(int32_t node) {
  const NodeTable* table = renderNodes_.load(std::memory_order_acquire);
  return table != nullptr ? table->find(node) : nullptr;
}

// ---- creation --------------------------------------------------------------------

int32_t AUHost::addNode(const std::string& type, const std::string& subtype, const std::string& manufacturer,
                        const std::vector<uint32_t>& inChannels, const std::vector<uint32_t>& outChannels) {
  scheme_system_log(("IN CHAN " + channel_array_text(inChannels) + "   \n\n  OUT CHAN " +
                     channel_array_text(outChannels))
                        .c_str());
  if (graph_ == nullptr) return au::ErrUninitialized;
  au::ComponentDescription d{};
  if (!fourcc_from_text(type, &d.type) || !fourcc_from_text(subtype, &d.subtype) ||
      !fourcc_from_text(manufacturer, &d.manufacturer))
    return au::ErrComponentNotFound;
  au::Status status = au::NoErr;
  const int32_t node = graph_->addNode(d, &status);
  // Node numbers start above zero. If the graph gives none and yet reports no error, a fixed error
  // is returned, so that a success code of 0 cannot be taken for a node.
  if (node <= 0) return status != au::NoErr ? status : au::ErrComponentNotFound;
  std::shared_ptr<au::Unit> unit = graph_->unit(node);
  au::Unit& u = *unit;

  const au::HostIdentifier id{"Talvoro", 1, 0x04, 0, 0};
  u.setProperty(au::PropAUHostIdentifier, au::ScopeGlobal, 0, &id, sizeof id);
  std::printf("AudioUnit Number of Busses IN:  %u  OUT: %u\n", u.inputCount(), u.outputCount());
  au::ChannelInfo configs[16]{};  // the first is shown
  uint32_t size = sizeof configs;
  if (au::Status s = u.getProperty(au::PropSupportedNumChannels, au::ScopeGlobal, 0, configs, &size); s != au::NoErr)
    print_status("ERROR: Error getting number of channels: ", s);
  else
    std::printf("AudioUnit Channel Options:  IN: %d  OUT: %d\n", configs[0].inChannels, configs[0].outChannels);
  for (uint32_t i = 0; i < u.inputCount(); ++i)
    prepare_bus(u, au::ScopeInput, i, channels_for(inChannels, i, u.inputChannels(i)));
  for (uint32_t j = 0; j < u.outputCount(); ++j)
    prepare_bus(u, au::ScopeOutput, j, channels_for(outChannels, j, u.outputChannels(j)));

  // The first field, the pointer handed back to the callbacks, is null: they have to find the
  // host's state without an object passed to them.
  const au::HostCallbacks callbacks{nullptr, &AUHost::myGetBeatAndTempo, &AUHost::myGetMusicalTimeLocation,
                                    &AUHost::myHostCallback_GetTransportState};
  if (au::Status s = u.setProperty(au::PropHostCallbacks, au::ScopeGlobal, 0, &callbacks, sizeof callbacks);
      s != au::NoErr)
    print_status("ERROR: setting AU Callbacks: ", s);
  // A refused block size is only printed; the node is still added and returned.
  const uint32_t frames = uint32_t(FRAMES.load());
  if (u.setProperty(au::PropMaximumFramesPerSlice, au::ScopeGlobal, 0, &frames, sizeof frames) != au::NoErr)
    std::printf("ERROR: AU does not except max frames per slice of %u\n", frames);
  std::fflush(stdout);

  // Copy, extend, publish: the current table is never edited, so readers see either the old list
  // or the new one, whole. The lock is held from the copy to the publication, or two writers could
  // start from the same table and one would lose its entry. This comes last, so tasks and the
  // render thread find the unit in the table only once it is prepared.
  std::lock_guard<std::mutex> lock(nodesMutex_);
  auto table = std::make_shared<NodeTable>(nodeTable_ ? *nodeTable_ : NodeTable());
  table->nodes.push_back(HostNode{node, std::move(unit), std::make_shared<NoteMap>()});
  publishNodesLocked(std::move(table));
  return node;
}

// ---- connections -------------------------------------------------------------------

au::Status AUHost::connectNodes(int32_t sourceNode, uint32_t sourceBus, int32_t destNode, uint32_t destBus) {
  // Both references are held to the end, so neither unit can go away during the exchange of
  // formats. If either node is unknown, the status stays ErrNodeNotFound and the graph is not
  // asked.
  std::shared_ptr<au::Unit> source = nodeUnit(sourceNode), dest = nodeUnit(destNode);
  au::Status status = au::ErrNodeNotFound;
  if (source && dest) {
    au::StreamFormat out{}, in{};
    uint32_t size = sizeof out;
    source->getProperty(au::PropStreamFormat, au::ScopeOutput, sourceBus, &out, &size);
    size = sizeof in;
    dest->getProperty(au::PropStreamFormat, au::ScopeInput, destBus, &in, &size);
    std::printf("Connect nodes inital formats ...\n");
    printAudioStreamFormat(out);
    printAudioStreamFormat(in);
    // The destination's input follows the source's channel count at the host's rate. A mono source
    // feeding an input prepared for 2 channels turns that input to 1 before the connection. `out`
    // starts zeroed, so a count of 0, as after a failed read, falls back to 2.
    const au::StreamFormat want = host_format(out.channelsPerFrame != 0 ? out.channelsPerFrame : 2);
    dest->setProperty(au::PropStreamFormat, au::ScopeInput, destBus, &want, sizeof want);
    size = sizeof in;
    dest->getProperty(au::PropStreamFormat, au::ScopeInput, destBus, &in, &size);
    std::printf("Connect nodes final formats ...\n");
    printAudioStreamFormat(out);
    printAudioStreamFormat(in);
    status = graph_->connect(sourceNode, sourceBus, destNode, destBus);
  }
  if (status != au::NoErr) {
    char line[64];
    std::snprintf(line, sizeof line, "Connection Error: %i", status);
    CPPBridge::error(line);
  }
  // Printed on success as well, where the number is 0.
  std::printf("CONNECT ERROR: %d\n", status);
  std::fflush(stdout);
  return status;
}

au::Status AUHost::disconnectNode(int32_t node, uint32_t bus) {
  const au::Status status = graph_ != nullptr ? graph_->disconnectInput(node, bus) : au::ErrUninitialized;
  if (status != au::NoErr) {
    char line[64];
    std::snprintf(line, sizeof line, "Connection Error: %i", status);
    CPPBridge::error(line);
  }
  return status;
}

// Without a graph there is nothing to update, and that counts as success.
au::Status AUHost::updateGraph() { return graph_ != nullptr ? graph_->update() : au::NoErr; }

// Every node but the output node goes: the units stay alive until no task
// or render cycle uses them.
void AUHost::clearGraph() {
  if (graph_ == nullptr) return;
  // Stopped first, so that connections and nodes are not taken out while the graph plays.
  graph_->stop();
  graph_->clearConnections();
  for (au::NodeId n : graph_->nodes())
    if (n != outputNode) graph_->removeNode(n);
  {
    std::lock_guard<std::mutex> lock(nodesMutex_);
    auto table = std::make_shared<NodeTable>();
    // The output node's entry is carried over with its unit and note map, because deviceChannels
    // still looks that unit up through the table.
    if (nodeTable_)
      for (const HostNode& n : nodeTable_->nodes)
        if (n.id == outputNode) table->nodes.push_back(n);
    publishNodesLocked(std::move(table));
  }
  graph_->update();
  // Starts the graph whether or not it was running before the call.
  graph_->start();
}

// ---- the listing -----------------------------------------------------------------------

void AUHost::printGraph() {
  if (graph_ == nullptr) return;
  std::string text = "----------------------------------\nNODES:\n";
  char line[256];
  // One snapshot serves both passes, so the connections cover the same nodes as the list above
  // them. A node whose unit has gone since is skipped.
  const std::vector<au::NodeId> nodes = graph_->nodes();
  for (au::NodeId n : nodes) {
    std::shared_ptr<au::Unit> u = graph_->unit(n);
    if (!u) continue;
    const auto& d = u->description();
    std::snprintf(line, sizeof line, "\tNode: %i '%s' '%s' '%s'\n", n, fourcc_text(d.type).c_str(),
                  fourcc_text(d.subtype).c_str(), fourcc_text(d.manufacturer).c_str());
    text += line;
  }
  text += "\nCONNECTIONS:\n";
  for (au::NodeId n : nodes) {
    std::shared_ptr<au::Unit> u = graph_->unit(n);
    if (!u) continue;
    for (const au::Interaction& i : graph_->interactions(n)) {
      // An interaction may also be one where this node is the source. Keeping only those that end
      // here lists each connection once, under its destination.
      if (i.destination != n) continue;
      au::StreamFormat f{};
      uint32_t size = sizeof f;
      const au::Status s = u->getProperty(au::PropStreamFormat, au::ScopeInput, i.destinationBus, &f, &size);
      const int rate = int(f.sampleRate);
      const unsigned long ch = f.channelsPerFrame;
      if (i.kind == au::Interaction::Connection) {
        if (s == au::NoErr)
          std::snprintf(line, sizeof line, "\tConnection: node %i bus %i => node %i bus %i [%i hz  %lu ch]\n",
                        i.source, int(i.sourceBus), n, int(i.destinationBus), rate, ch);
        else
          std::snprintf(line, sizeof line,
                        "\tConnection: node %i bus %i => node %i bus %i [%i hz  %lu ch] error:%i\n", i.source,
                        int(i.sourceBus), n, int(i.destinationBus), rate, ch, s);
      } else {
        if (s == au::NoErr)
          std::snprintf(line, sizeof line, "Callback: callback => node %i bus %i [%i hz  %lu ch]\n", n,
                        int(i.destinationBus), rate, ch);
        else
          std::snprintf(line, sizeof line, "Callback: callback => node %i bus %i [%i hz  %lu ch] error:%i\n", n,
                        int(i.destinationBus), rate, ch, s);
      }
      if (s == au::NoErr) {
        text += line;
      } else {
        // The text gathered so far goes out before the error, which keeps the lines in order in
        // the log; gathering then starts again from empty.
        CPPBridge::append(CPPBridge::Style::notification, text.c_str());
        text.clear();
        std::string err(line);
        if (!err.empty() && err.back() == '\n') err.pop_back();
        CPPBridge::error(err.c_str());
      }
    }
  }
  std::snprintf(line, sizeof line, "\nAudioUnit Graph is Initialized:%i and is Running:%i\n\n",
                graph_->isInitialized() ? 1 : 0, graph_->isRunning() ? 1 : 0);
  text += line;
  text += "\n\n\n";
  CPPBridge::append(CPPBridge::Style::notification, text.c_str());
  // The graph's own description, from memory (no file between).
  std::ostringstream description;
  graph_->describe(description);
  // Written with fputs, so a percent sign in the description is not read as a format.
  std::fputs(description.str().c_str(), stdout);
  std::fflush(stdout);
}

// ---- the output device ---------------------------------------------------------------

// The device is checked before the graph stops, so an unknown one changes
// nothing; one that refuses the unit or does not open sends it back to the
// device it had, playing again.
void AUHost::changeOutputDevice(uint32_t device) {
  if (graph_ == nullptr || outputUnit_ == nullptr) return;
  // This list must live as long as the function: `info` and `back` are pointers into it.
  const std::vector<audio::DeviceInfo> devices = outputUnit_->driver().devices();
  auto find = [&](uint32_t id) -> const audio::DeviceInfo* {
    for (const auto& d : devices)
      if (d.id == id) return &d;
    return nullptr;
  };
  const audio::DeviceInfo* info = find(device);
  if (info == nullptr) {
    CPPBridge::error("Error changing AudioDevice\n");
    return;
  }
  // Read before the switch, which overwrites the unit's current device; it is the only record of
  // where to go back to.
  uint32_t old = 0, size = sizeof old;
  outputUnit_->getProperty(au::PropCurrentDevice, au::ScopeGlobal, 0, &old, &size);
  graph_->stop();
  // The capture's file holds the old device's rate and channels: it ends
  // here, whole.
  if (capture_.capturing()) {
    finishCapture();
    CPPBridge::append(CPPBridge::Style::notification, "Audio capture ended: the output device changes\n");
  }
  std::printf("CHANGE DEVICE: \n");
  if (!switchDevice(*info)) {
    CPPBridge::error("Error changing AudioDevice\n");
    // Going back runs the whole switch again, since the failed attempt has already uninitialised
    // the graph and set input for the other device. The null test comes first, as the old device
    // may no longer be in the list.
    if (const audio::DeviceInfo* back = find(old); back == nullptr || !switchDevice(*back))
      CPPBridge::error("The audio device could not be changed back either: the graph stays stopped");
    else
      graph_->start();
    return;
  }
  char line[512];
  std::snprintf(line, sizeof line, "NEW DEVICE: %s\n\tSampleRate:%d\n\tInputChannels:%u\n\tOutputChannels:%u\n",
                info->name.c_str(), SAMPLERATE.load(), info->inputChannels, info->outputChannels);
  CPPBridge::append(CPPBridge::Style::notification, line);
  graph_->start();
}

// The output unit on `info`, initialised with the graph. Caller has stopped
// the graph.
bool AUHost::switchDevice(const audio::DeviceInfo& info) {
  // Uninitialised first, so that the settings below are all in place when initialize() runs. After
  // a false return the graph must not be started until another switch succeeds.
  graph_->uninitialize();
  const uint32_t frames = uint32_t(FRAMES.load());
  const uint32_t enable = info.inputChannels > 0 ? 1 : 0, one = 1;
  std::printf("ENABLE INPUT IO: %u\n", enable);
  // Element 1 is the unit's input side and element 0 its output side. A device with no input
  // channels gets input turned off here, while output is always on.
  outputUnit_->setProperty(au::PropEnableIO, au::ScopeInput, 1, &enable, sizeof enable);
  std::printf("SET FRAMES PER SLICE INPUT\nENABLE OUTPUT IO: 1\nSET FRAMES PER SLICE OUTPUT\n");
  outputUnit_->setProperty(au::PropEnableIO, au::ScopeOutput, 0, &one, sizeof one);
  outputUnit_->setProperty(au::PropMaximumFramesPerSlice, au::ScopeGlobal, 0, &frames, sizeof frames);
  // Of the settings, only a refused device ends the switch; the results of the three before it are
  // not tested.
  if (outputUnit_->setProperty(au::PropCurrentDevice, au::ScopeGlobal, 0, &info.id, sizeof info.id) != au::NoErr)
    return false;
  if (graph_->initialize() != au::NoErr) return false;
  // Reached only on success, so after a failure both stored formats still describe the earlier
  // device. Input scope of element 1 and output scope of element 0 are the sides that face the
  // device, not the graph.
  uint32_t size = sizeof inputFormat;
  outputUnit_->getProperty(au::PropStreamFormat, au::ScopeInput, 1, &inputFormat, &size);
  size = sizeof outputFormat;
  outputUnit_->getProperty(au::PropStreamFormat, au::ScopeOutput, 0, &outputFormat, &size);
  return true;
}

// Asks the driver on each call. An empty list can also mean that there is no output unit.
std::vector<audio::DeviceInfo> AUHost::outputDevices() {
  if (outputUnit_ == nullptr) return {};
  return outputUnit_->driver().devices();
}

}  // namespace tlv
