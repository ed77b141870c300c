// The graph natives: node creation and connection through the main-thread
// service object, disconnection, update, start, stop, clearing, printing,
// render callbacks on node inputs, and the device's channel counts.
// Thread: executer of the calling process (creation and connection wait
// for the main thread, or do not); myAURenderCallback on the render thread.
#include <cstdio>
#include <string>
#include <vector>

#include "AUHost/AUHost.h"
#include "AUHost/DSPCallForms.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "NativeScheme/NativeSchemeHelper.h"
#include "NativeScheme/ShellServices.h"
#include "platform/audiounit/OutputUnit.h"
#include "scheme/heap.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

constexpr uint32_t MAX_CHANNELS = 64;

// A channel argument: an integer n gives [n], a list one count per item.
// False with a reason when it is neither or holds a count outside 1..64.
bool channel_array(cell* c, std::vector<uint32_t>* out, std::string* why) {
  auto add = [&](cell* n) {
    if (!is_num_integer(n) || ivalue(n) < 1 || ivalue(n) > MAX_CHANNELS) {
      *why = "au:make-node: a channel count must be an integer from 1 to 64";
      return false;
    }
    out->push_back(uint32_t(ivalue(n)));
    return true;
  };
  if (is_number(c)) return add(c);
  if (!is_pair(c)) {
    *why = "au:make-node: the channels must be an integer or a non-empty list of integers";
    return false;
  }
  for (; is_pair(c); c = cdr(c))
    if (!add(car(c))) return false;
  return true;
}

// Node numbers and buses arrive as Scheme integers; anything past 32 bits
// names no node.
int32_t node_argument(cell* args, int n) {
  const int64_t v = integer_argument(args, n);
  return v < INT32_MIN || v > INT32_MAX ? -1 : int32_t(v);
}

}  // namespace

std::shared_ptr<au::Unit> AUHost::unitForNative(int32_t node) {
  std::shared_ptr<au::Unit> unit = singleton.nodeUnit(node);
  if (!unit) {
    char line[64];
    std::snprintf(line, sizeof line, "No such node %d", node);
    CPPBridge::error(line);
  }
  return unit;
}

// ---- creation and connection -----------------------------------------------------

cell* AUHost::createAU(scheme* sc, cell* args) {
  MakeAURequest r;
  r.type = string_value(argument(args, 0));
  r.subtype = string_value(argument(args, 1));
  r.manufacturer = string_value(argument(args, 2));
  std::string why;
  for (int n = 3; n <= 4; ++n) {
    std::vector<uint32_t>& channels = n == 3 ? r.inChannels : r.outChannels;
    if (!has_argument(args, n)) {
      channels = {2};
    } else if (!channel_array(argument(args, n), &channels, &why)) {
      CPPBridge::error(why.c_str());
      return sc->F;
    }
  }
  NativeScheme::HELPER.performMakeAU(r);
  return r.node >= 0 ? mk_integer(sc, r.node) : sc->F;
}

namespace {

cell* connect(scheme* sc, cell* args, bool wait) {
  if (!has_argument(args, 3)) return mk_string(sc, "failed: wrong number of arguments");
  ConnectAURequest r{node_argument(args, 0), node_argument(args, 1), node_argument(args, 2),
                     node_argument(args, 3)};
  if (r.sourceNode < 0 || r.destNode < 0) {
    CPPBridge::error("Invalid AudioUnit.  Unable to connect nodes");
    return sc->F;
  }
  if (r.sourceBus < 0 || r.destBus < 0) {
    CPPBridge::error("Invalid bus.  Unable to connect nodes");
    return sc->F;
  }
  NativeScheme::HELPER.performConnectAU(r, wait);
  return r.status == au::NoErr ? sc->T : sc->F;  // not waiting: the connection's outcome is in the log only
}

}  // namespace

cell* AUHost::connectAU(scheme* sc, cell* args) { return connect(sc, args, true); }

cell* AUHost::connectAUAsync(scheme* sc, cell* args) { return connect(sc, args, false); }

cell* AUHost::disconnectAU(scheme* sc, cell* args) {
  const int32_t node = node_argument(args, 0), bus = node_argument(args, 1);
  if (node >= 0 && bus >= 0 && singleton.disconnectNode(node, uint32_t(bus)) == au::NoErr) return sc->T;
  if (node < 0 || bus < 0) CPPBridge::error("Connection Error: -10877");
  CPPBridge::error("Failed to disconnect au");
  return sc->F;
}

// ---- the graph as a whole ------------------------------------------------------------

cell* AUHost::updateGraph(scheme* sc, cell*) {
  const au::Status s = singleton.updateGraph();
  if (s == au::NoErr) return sc->T;
  char line[64];
  std::snprintf(line, sizeof line, "Graph Update Error: %i", s);
  CPPBridge::error(line);
  return sc->F;
}

cell* AUHost::startAUGraph(scheme* sc, cell*) {
  if (singleton.graph_ != nullptr) singleton.graph_->start();
  return sc->T;
}

cell* AUHost::stopAUGraph(scheme* sc, cell*) {
  if (singleton.graph_ != nullptr) singleton.graph_->stop();
  return sc->T;
}

cell* AUHost::clearGraph(scheme* sc, cell*) {
  singleton.clearGraph();
  return sc->T;
}

cell* AUHost::printAUGraph(scheme* sc, cell*) {
  singleton.printGraph();
  return sc->T;
}

// An editor window per call, opened by the shell on the main thread; a
// headless program has no window system for one.
cell* AUHost::openAUView(scheme* sc, cell* args) {
  const int32_t node = node_argument(args, 0);
  if (!unitForNative(node)) return sc->F;
  const bool generic = has_argument(args, 1) && argument(args, 1) == sc->T;
  ShellServices* shell = NativeScheme::SHELL.load();
  const ShellServices::ViewOpened opened =
      shell != nullptr ? shell->openAUView(node, generic) : ShellServices::ViewOpened::noWindows;
  switch (opened) {
    case ShellServices::ViewOpened::opened: return sc->T;
    case ShellServices::ViewOpened::noSuchNode: unitForNative(node); return sc->F;  // cleared meanwhile
    case ShellServices::ViewOpened::noWindows: break;
  }
  CPPBridge::error("au:open-view: no window system here (running headless); no editor window opened");
  return sc->F;
}

uint32_t AUHost::deviceChannels(bool input) {
  auto* out = dynamic_cast<au::OutputUnit*>(singleton.nodeUnit(singleton.outputNode).get());
  if (out == nullptr) return 0;
  audio::AudioDriver& driver = out->driver();
  const uint32_t id = driver.defaultOutput();
  for (const auto& d : driver.devices())
    if (d.id == id) return input ? d.inputChannels : d.outputChannels;
  return 0;
}

cell* AUHost::getDeviceInputChannels(scheme* sc, cell*) { return mk_integer(sc, deviceChannels(true)); }

cell* AUHost::getDeviceOutputChannels(scheme* sc, cell*) { return mk_integer(sc, deviceChannels(false)); }

// ---- render callbacks ----------------------------------------------------------------

namespace {

// Calls the compiled function once per buffer, in order.
// Thread: audio render. No allocation, no locks.
au::Status myAURenderCallback(void* refcon, uint32_t*, const au::TimeStamp*, uint32_t, uint32_t,
                              au::AudioBufferList* data) {
  auto fn = reinterpret_cast<BufferDSPFunction>(refcon);
  for (uint32_t i = 0; i < data->numberBuffers; ++i)
    fn(static_cast<float*>(data->buffers[i].data), int32_t(data->buffers[i].dataByteSize / 4), int32_t(i));
  return au::NoErr;
}

}  // namespace

// The callback replaces a callback already on the input, and takes effect
// at once (the graph is updated).
cell* NativeScheme::tlvAUNodeRenderCallback(scheme* sc, cell* args) {
  void* fn = cptr_value(argument(args, 0));
  const int32_t node = node_argument(args, 1), bus = node_argument(args, 2);
  if (fn == nullptr) {
    CPPBridge::error("au:render-callback: the function pointer is null");
    return sc->F;
  }
  if (!AUHost::unitForNative(node)) return sc->F;
  au::Graph* graph = AUHost::singleton.getGraph();
  for (const au::Interaction& i : graph->interactions(node))
    if (i.kind == au::Interaction::Callback && i.destination == node && bus >= 0 && i.destinationBus == uint32_t(bus))
      graph->disconnectInput(node, uint32_t(bus));
  const au::Status s = bus < 0 ? au::ErrInvalidElement
                               : graph->setInputCallback(node, uint32_t(bus), au::RenderCallback{myAURenderCallback, fn});
  if (s != au::NoErr) {
    char line[96];
    std::snprintf(line, sizeof line, "au:render-callback: cannot set the callback on node %d bus %d: %d", node, bus,
                  s);
    CPPBridge::error(line);
    return sc->F;
  }
  graph->update();
  return sc->T;
}

}  // namespace tlv
