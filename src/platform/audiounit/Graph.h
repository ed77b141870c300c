// Our audio-unit graph: numbered nodes, one connection or callback per input,
// a render plan the render thread reads without locks, and the IO unit at
// its head whose device pulls the whole graph once per block.
// Thread: every member on non-real-time threads under one mutex; the render
// thread only reads the published input sources through the units.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "platform/audiounit/ComponentRegistry.h"
#include "platform/audiounit/IOUnit.h"

namespace tlv::au {

using NodeId = int32_t;  // 1, 2, 3, …; never reused within a graph

struct Interaction {
  enum Kind { Connection, Callback } kind;
  NodeId source;  // Connection only
  uint32_t sourceBus;
  NodeId destination;
  uint32_t destinationBus;
  RenderCallback callback;  // Callback only
};

class Graph {
 public:
  Graph();
  ~Graph();  // stops, uninitializes and frees every node
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Makes a unit of the registered component (channel counts: the unit's own
  // when empty). 0 with *status set when there is no such component or it
  // cannot be made.
  NodeId addNode(const ComponentDescription& description, Status* status, const std::vector<uint32_t>& inputs = {},
                 const std::vector<uint32_t>& outputs = {});
  // Adds a unit made elsewhere (tests, units the host builds itself).
  NodeId addUnit(std::shared_ptr<Unit> unit);
  Status removeNode(NodeId node);
  bool hasNode(NodeId node) const;
  std::shared_ptr<Unit> unit(NodeId node) const;
  std::vector<NodeId> nodes() const;
  // The first node whose unit exchanges audio with a device; 0 when none.
  NodeId ioNode() const;

  // An input takes one source, and no node may feed itself: a connection
  // that would close a cycle, or one into an occupied input, is refused with
  // ErrInvalidConnection (a cycle before an occupied input). Changes reach
  // the render thread at update.
  Status connect(NodeId source, uint32_t sourceBus, NodeId destination, uint32_t destinationBus);
  // Whether source's output bus already depends on destination's output,
  // so that connecting it into destination would close a cycle. A bus that
  // does not follow its unit's inputs (Unit::outputFollowsInputs) closes
  // none, nor does a path through one.
  bool closesCycle(NodeId source, uint32_t sourceBus, NodeId destination) const;
  Status disconnectInput(NodeId destination, uint32_t bus);
  Status clearConnections();
  Status setInputCallback(NodeId destination, uint32_t bus, RenderCallback callback);
  std::vector<Interaction> interactions(NodeId node) const;  // those whose destination or source is node

  // Initializes the nodes added since (in an initialized graph), publishes
  // the connections to the units and frees what the render thread no longer
  // sees. Connections never form a cycle (connect refuses one); publishing
  // still checks, and refuses the whole update with ErrInvalidConnection.
  Status update();
  Status initialize();
  Status uninitialize();
  Status start();
  Status stop();
  bool isInitialized() const;
  bool isRunning() const;
  // On the IO node's unit: called before and after each block.
  Status addRenderNotify(RenderProc proc, void* refcon);

  // Keeps `object` alive until no render cycle that may have seen it runs
  // any more: what a host publishes to the render thread beside the graph.
  void retireAfterRender(std::shared_ptr<const void> object);

  // Nodes and interactions, one line each.
  void describe(std::ostream& out) const;

 private:
  struct Node {
    std::shared_ptr<Unit> unit;
  };
  // Published sources and units kept until the render thread has passed the
  // epoch in which they were replaced.
  struct Retired {
    uint64_t epoch;
    std::vector<std::unique_ptr<InputSource>> sources;
    std::shared_ptr<Unit> unit;
    std::shared_ptr<const void> other;
  };

  NodeId addLocked(std::shared_ptr<Unit> unit);
  Status checkInput(NodeId node, uint32_t bus) const;
  bool createsCycle(const std::vector<Interaction>& connections) const;
  bool closesCycleLocked(NodeId source, uint32_t sourceBus, NodeId destination) const;
  bool followsInputs(NodeId node, uint32_t bus) const;
  Status publishLocked();
  void retireLocked(std::vector<std::unique_ptr<InputSource>> sources, std::shared_ptr<Unit> unit);
  void reclaimLocked();
  uint64_t epochLocked() const;
  IOUnit* ioUnitLocked() const;

  mutable std::mutex mutex_;
  std::map<NodeId, Node> nodes_;
  NodeId nextId_ = 1;
  std::vector<Interaction> interactions_;               // as the caller made them
  std::vector<std::unique_ptr<InputSource>> published_;  // what the units read now
  std::vector<Retired> retired_;
  bool initialized_ = false;
  bool running_ = false;
};

}  // namespace tlv::au
