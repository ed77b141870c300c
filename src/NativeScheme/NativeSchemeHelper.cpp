// The main-thread service object's audio methods.
// Thread: see NativeSchemeHelper.h.
#include "NativeScheme/NativeSchemeHelper.h"

#include <cstdio>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "NativeScheme/NativeScheme.h"
#include "platform/mainthread/MainThread.h"

namespace tlv {

// Creates audio nodes, connects them and restores presets through the shared AUHost::singleton.
// The perform* methods are the way in: each wraps its plain counterpart in a lambda and hands it
// to MainThread. Where the caller waits, the lambda works on the caller's own request, which
// brings the answer back; where it does not, the lambda owns a copy.
NativeSchemeHelper NativeScheme::HELPER;

void NativeSchemeHelper::makeAU(MakeAURequest& r) {
  r.node = AUHost::singleton.addNode(r.type, r.subtype, r.manufacturer, r.inChannels, r.outChannels);
  // Node 0 counts as success. On failure async_return_value keeps its earlier value, so only the
  // request's negative node tells of it.
  if (r.node >= 0) {
    AUHost::nodecount.fetch_add(1);
    AUHost::async_return_value.store(r.node);
  } else {
    CPPBridge::error("Unable To Create AudioUnit");
  }
}

void NativeSchemeHelper::connectAU(ConnectAURequest& r) {
  AUHost& host = AUHost::singleton;
  au::Status status = host.connectNodes(r.sourceNode, uint32_t(r.sourceBus), r.destNode, uint32_t(r.destBus));
  std::printf("CONNECT AU: %d\n", status);
  std::fflush(stdout);
  // Only an occupied input is worth the retry: disconnecting it after any
  // other failure (an unknown source, a bad bus, a cycle) would drop a
  // working connection and leave the input empty.
  const bool occupied = status == au::ErrInvalidConnection && host.getGraph() != nullptr &&
                        !host.getGraph()->closesCycle(r.sourceNode, uint32_t(r.sourceBus), r.destNode);
  if (!occupied) {
    if (status != au::NoErr) CPPBridge::error("Failed to connect au");
    r.status = status;
    return;
  }
  CPPBridge::notification("Failed to connect au. disconnecting output and trying again");
  // A failed disconnect is reported but does not end the attempt: the second connect still runs,
  // and its status is the answer.
  if (host.disconnectNode(r.destNode, uint32_t(r.destBus)) != au::NoErr) CPPBridge::error("Failed to connect au");
  status = host.connectNodes(r.sourceNode, uint32_t(r.sourceBus), r.destNode, uint32_t(r.destBus));
  if (status != au::NoErr) CPPBridge::error("Failed to connect au");
  r.status = status;
}

void NativeSchemeHelper::loadPreset(const PresetRequest& r) { AUHost::restorePreset(r.node, r.path); }

void NativeSchemeHelper::performMakeAU(MakeAURequest& r) {
  platform::MainThread::performAndWait([&] { makeAU(r); });
}

void NativeSchemeHelper::performConnectAU(ConnectAURequest& r, bool wait) {
  // Capturing by reference needs the wait, since the request must outlive the lambda. The queued
  // lambda is mutable because connectAU writes the status into its copy.
  if (wait)
    platform::MainThread::performAndWait([&] { connectAU(r); });
  else
    platform::MainThread::performLater([this, r]() mutable { connectAU(r); });
}

void NativeSchemeHelper::performLoadPreset(PresetRequest r) {
  platform::MainThread::performLater([this, r = std::move(r)] { loadPreset(r); });
}

}  // namespace tlv
