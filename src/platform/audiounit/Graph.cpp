// The graph: node table, interactions, publication to the render thread and
// deferred freeing of what it replaced.
// Thread: see Graph.h.
#include "platform/audiounit/Graph.h"

#include <algorithm>
#include <functional>
#include <set>

namespace tlv::au {

namespace {

// Holds units as nodes and records the wiring between them as interactions, which reach the units
// only when published. Publishing builds a fresh set of input sources, installs them on every
// input and retires the previous set. Retired objects are freed once the IO unit's render epoch
// shows that no render cycle can still be reading them. The usual order is to add nodes, connect,
// initialize and start; later wiring changes need an update to be heard. One mutex guards the
// state, and methods named ...Locked expect the caller to hold it.
std::string code_text(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = char((code >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

}  // namespace

Graph::Graph() = default;

Graph::~Graph() {
  // Stopping comes first because uninitialize refuses while the graph runs. Both take the mutex
  // themselves, so it can be locked here only after they return.
  stop();
  uninitialize();
  std::lock_guard<std::mutex> lock(mutex_);
  // A unit may outlive the graph through a pointer handed out by unit(), so its inputs are cleared
  // before the sources they point to are freed.
  for (auto& [id, node] : nodes_)
    for (uint32_t b = 0; b < node.unit->inputCount(); ++b) node.unit->setInputSource(b, nullptr);
  retired_.clear();
  published_.clear();
  nodes_.clear();
}

// ---- nodes ---------------------------------------------------------------

NodeId Graph::addNode(const ComponentDescription& description, Status* status, const std::vector<uint32_t>& inputs,
                      const std::vector<uint32_t>& outputs) {
  Component component;
  // The lookup fills a local copy, so `create` runs with neither the registry's mutex nor the
  // graph's held.
  if (!ComponentRegistry::shared().find(description, &component) || !component.create) {
    if (status != nullptr) *status = ErrComponentNotFound;
    return 0;
  }
  std::shared_ptr<Unit> made = component.create(inputs, outputs);
  if (!made) {
    if (status != nullptr) *status = ErrFailedInitialization;
    return 0;
  }
  if (status != nullptr) *status = NoErr;
  return addUnit(std::move(made));
}

NodeId Graph::addUnit(std::shared_ptr<Unit> made) {
  if (!made) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return addLocked(std::move(made));
}

// A node joins uninitialized, so its formats can still be set; an
// initialized graph initializes it at the next update.
NodeId Graph::addLocked(std::shared_ptr<Unit> made) {
  // Ids count up and a removed node's id is not given out again, so an old id cannot come to mean
  // a new node. 0 is the failure answer.
  NodeId id = nextId_++;
  nodes_[id] = Node{std::move(made)};
  return id;
}

Status Graph::removeNode(NodeId node) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return ErrNodeNotFound;
  // The kind is tested before the source because a callback interaction stores 0 there, which
  // names no node.
  std::erase_if(interactions_, [&](const Interaction& i) {
    return i.destination == node || (i.kind == Interaction::Connection && i.source == node);
  });
  // This reference keeps the unit alive past the erase; a render cycle in progress may still be
  // inside it.
  std::shared_ptr<Unit> gone = it->second.unit;
  nodes_.erase(it);
  // The unit has left nodes_, so publishLocked will not reach its inputs and they are cleared
  // here.
  for (uint32_t b = 0; b < gone->inputCount(); ++b) gone->setInputSource(b, nullptr);
  // Publishing comes before retiring, so the units downstream are given new sources before the
  // epoch for the removed unit is read.
  Status s = publishLocked();
  retireLocked({}, std::move(gone));
  return s;
}

bool Graph::hasNode(NodeId node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.count(node) != 0;
}

// The caller shares ownership, so the unit stays valid even if the node is removed afterwards.
std::shared_ptr<Unit> Graph::unit(NodeId node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(node);
  return it == nodes_.end() ? nullptr : it->second.unit;
}

std::vector<NodeId> Graph::nodes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<NodeId> ids;
  for (const auto& [id, n] : nodes_) ids.push_back(id);
  return ids;
}

NodeId Graph::ioNode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, n] : nodes_)
    if (dynamic_cast<IOUnit*>(n.unit.get()) != nullptr) return id;
  return 0;
}

// The search without the lock, for methods that already hold the mutex; calling ioNode from them
// would lock it twice.
IOUnit* Graph::ioUnitLocked() const {
  for (const auto& [id, n] : nodes_)
    if (auto* io = dynamic_cast<IOUnit*>(n.unit.get())) return io;
  return nullptr;
}

// ---- interactions --------------------------------------------------------

Status Graph::checkInput(NodeId node, uint32_t bus) const {
  // An input takes one interaction at most, connection or callback alike. A second is refused with
  // ErrInvalidConnection, so rewiring an input means calling disconnectInput first.
  auto it = nodes_.find(node);
  if (it == nodes_.end()) return ErrNodeNotFound;
  if (bus >= it->second.unit->inputCount()) return ErrInvalidElement;
  for (const auto& i : interactions_)
    if (i.destination == node && i.destinationBus == bus) return ErrInvalidConnection;
  return NoErr;
}

Status Graph::connect(NodeId source, uint32_t sourceBus, NodeId destination, uint32_t destinationBus) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto src = nodes_.find(source);
  if (src == nodes_.end()) return ErrNodeNotFound;
  if (sourceBus >= src->second.unit->outputCount()) return ErrInvalidElement;
  auto dst = nodes_.find(destination);
  if (dst == nodes_.end()) return ErrNodeNotFound;
  if (destinationBus >= dst->second.unit->inputCount()) return ErrInvalidElement;
  if (closesCycleLocked(source, sourceBus, destination)) return ErrInvalidConnection;
  if (Status s = checkInput(destination, destinationBus); s != NoErr) return s;
  // Only recorded here; the destination unit keeps its present source until the next publication.
  interactions_.push_back(Interaction{Interaction::Connection, source, sourceBus, destination, destinationBus, {}});
  return NoErr;
}

Status Graph::setInputCallback(NodeId destination, uint32_t bus, RenderCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (callback.proc == nullptr) return ErrParam;
  if (Status s = checkInput(destination, bus); s != NoErr) return s;
  interactions_.push_back(Interaction{Interaction::Callback, 0, 0, destination, bus, callback});
  return NoErr;
}

Status Graph::disconnectInput(NodeId destination, uint32_t bus) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nodes_.count(destination) == 0) return ErrNodeNotFound;
  auto before = interactions_.size();
  // The size before and after tells whether anything was erased; an input with nothing attached
  // answers ErrInvalidConnection.
  std::erase_if(interactions_,
                [&](const Interaction& i) { return i.destination == destination && i.destinationBus == bus; });
  return interactions_.size() == before ? ErrInvalidConnection : NoErr;
}

Status Graph::clearConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Units go on reading the sources already published until an update replaces them.
  interactions_.clear();
  return NoErr;
}

std::vector<Interaction> Graph::interactions(NodeId node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Interaction> found;
  for (const auto& i : interactions_)
    if (i.destination == node || (i.kind == Interaction::Connection && i.source == node)) found.push_back(i);
  return found;
}

bool Graph::closesCycle(NodeId source, uint32_t sourceBus, NodeId destination) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closesCycleLocked(source, sourceBus, destination);
}

bool Graph::followsInputs(NodeId node, uint32_t bus) const {
  auto it = nodes_.find(node);
  // An unknown node counts as following its inputs, the answer that makes the cycle tests
  // stricter.
  return it == nodes_.end() || it->second.unit->outputFollowsInputs(bus);
}

// A walk downstream from destination along the buses that follow their
// inputs: reaching source means source already hears destination.
bool Graph::closesCycleLocked(NodeId source, uint32_t sourceBus, NodeId destination) const {
  // An output that does not depend on its unit's inputs cannot carry a loop, whatever feeds that
  // unit.
  if (!followsInputs(source, sourceBus)) return false;
  // With 1 => 2 => 3 recorded and all outputs following, connecting 3 to 1 starts at 1, goes
  // through 2 and reaches 3, the source, so it is refused. Connecting a node to itself is found at
  // the first step.
  std::vector<NodeId> pending{destination};
  std::set<NodeId> seen{destination};
  while (!pending.empty()) {
    const NodeId n = pending.back();
    pending.pop_back();
    if (n == source) return true;
    // `seen` admits each node once, so branches that meet again are not walked twice and the loop
    // ends.
    for (const auto& i : interactions_)
      if (i.kind == Interaction::Connection && i.source == n && followsInputs(n, i.sourceBus) &&
          seen.insert(i.destination).second)
        pending.push_back(i.destination);
  }
  return false;
}

// ---- publication -----------------------------------------------------------

bool Graph::createsCycle(const std::vector<Interaction>& connections) const {
  // Unlike closesCycleLocked, which tests one new connection, this checks the whole wiring,
  // walking upstream from each node.
  std::map<NodeId, std::vector<NodeId>> feeds;  // destination -> its sources
  for (const auto& i : connections)
    if (i.kind == Interaction::Connection && followsInputs(i.source, i.sourceBus))
      feeds[i.destination].push_back(i.source);
  std::set<NodeId> done, onPath;
  std::function<bool(NodeId)> visit = [&](NodeId n) {
    // Meeting a node still on the current path is a cycle. One in `done` was fully explored
    // without finding any, so two paths that share a source are not mistaken for a loop.
    if (onPath.count(n) != 0) return true;
    if (done.count(n) != 0) return false;
    onPath.insert(n);
    // Indexing adds an empty list for a node without sources. References into a std::map survive
    // insertions, so the deeper visits do not disturb this loop.
    for (NodeId s : feeds[n])
      if (visit(s)) return true;
    onPath.erase(n);
    done.insert(n);
    return false;
  };
  for (const auto& [id, n] : nodes_)
    if (visit(id)) return true;
  return false;
}

// Every input of every node gets the source its interaction names (or none);
// the sources it had before are retired with the current epoch.
Status Graph::publishLocked() {
  // Checked before any input is touched, so a refused wiring leaves the units on their previous
  // sources.
  if (createsCycle(interactions_)) return ErrInvalidConnection;
  std::vector<std::unique_ptr<InputSource>> made;
  for (auto& [id, node] : nodes_) {
    for (uint32_t b = 0; b < node.unit->inputCount(); ++b) {
      // Stays null when no interaction names this input, which detaches a source that was
      // disconnected.
      const InputSource* source = nullptr;
      for (const auto& i : interactions_) {
        if (i.destination != id || i.destinationBus != b) continue;
        auto s = std::make_unique<InputSource>();
        if (i.kind == Interaction::Connection) {
          // A raw pointer: nodes_ owns the unit, and removeNode retires it instead of freeing it
          // at once. at() finds the node because removeNode also erases the interactions that
          // start from it.
          s->unit = nodes_.at(i.source).unit.get();
          s->bus = i.sourceBus;
        } else {
          s->callback = i.callback;
        }
        // Taken before the move; the object keeps its address when its owner goes into `made`.
        source = s.get();
        made.push_back(std::move(s));
        break;
      }
      node.unit->setInputSource(b, source);
    }
  }
  // Only after every input has its new source. retireLocked may free the old set at once, which
  // would leave an input not yet switched pointing at freed memory.
  retireLocked(std::move(published_), nullptr);
  published_ = std::move(made);
  return NoErr;
}

uint64_t Graph::epochLocked() const {
  IOUnit* io = ioUnitLocked();
  // Without an IO unit the answer is 0, an even epoch, which counts as between cycles.
  return io != nullptr ? io->renderEpoch() : 0;
}

void Graph::retireLocked(std::vector<std::unique_ptr<InputSource>> sources, std::shared_ptr<Unit> gone) {
  if (sources.empty() && !gone) return;
  // The epoch is read after the objects have been unhooked, and reclaimLocked relies on that: a
  // cycle that begins later cannot find them.
  retired_.push_back(Retired{epochLocked(), std::move(sources), std::move(gone), nullptr});
  reclaimLocked();
}

// An entry retired between cycles (even epoch) is unseen by the next cycle,
// which reads the new sources; one retired during a cycle is free once the
// epoch has moved on. A graph without an IO unit or not running has no cycle.
void Graph::reclaimLocked() {
  const uint64_t now = epochLocked();
  const bool rendering = running_ && ioUnitLocked() != nullptr;
  // While running, an entry retired at epoch 6 goes at once. One retired at 7 stays as long as the
  // epoch is 7 and goes when a later call sees 8.
  std::erase_if(retired_, [&](const Retired& r) { return !rendering || r.epoch % 2 == 0 || r.epoch != now; });
}

void Graph::retireAfterRender(std::shared_ptr<const void> object) {
  if (!object) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // For objects other than units and sources. The caller must have put the replacement in place
  // first, since an even epoch lets the object go within this call.
  retired_.push_back(Retired{epochLocked(), {}, nullptr, std::move(object)});
  reclaimLocked();
}

Status Graph::update() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nodes added since the graph was initialized are prepared before publication makes them
  // reachable from the render.
  if (initialized_) {
    for (auto& [id, node] : nodes_)
      if (!node.unit->isInitialized()) node.unit->initialize();
  }
  Status s = publishLocked();
  // Runs even when nothing was retired just now, so entries left from an earlier cycle get another
  // chance to be freed.
  reclaimLocked();
  return s;
}

// ---- life cycle ----------------------------------------------------------

Status Graph::initialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialized_) return NoErr;
  for (auto& [id, node] : nodes_) {
    // Skipping finished units lets a call repeated after a failure go on with the rest.
    if (node.unit->isInitialized()) continue;
    // The first failure ends the loop with initialized_ still false, so start keeps refusing.
    // Units initialized before it stay so.
    if (Status s = node.unit->initialize(); s != NoErr) return s;
  }
  initialized_ = true;
  return publishLocked();
}

Status Graph::uninitialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Units must not lose their buffers while the IO unit may be pulling them, so stop has to come
  // first.
  if (running_) return ErrCannotDoInCurrentContext;
  for (auto& [id, node] : nodes_) node.unit->uninitialize();
  initialized_ = false;
  return NoErr;
}

Status Graph::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) return ErrUninitialized;
  IOUnit* io = ioUnitLocked();
  if (io == nullptr) return ErrOutputNodeErr;
  Status s = io->start();
  // Set only when the IO unit really started; reclaimLocked holds entries back on the strength of
  // this flag.
  running_ = s == NoErr;
  return s;
}

Status Graph::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  IOUnit* io = ioUnitLocked();
  // The IO unit stops before the flag is cleared, because with running_ false reclaimLocked frees
  // every retired entry whatever its epoch.
  Status s = io != nullptr ? io->stop() : NoErr;
  running_ = false;
  reclaimLocked();
  return s;
}

bool Graph::isInitialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialized_;
}

bool Graph::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

Status Graph::addRenderNotify(RenderProc proc, void* refcon) {
  std::lock_guard<std::mutex> lock(mutex_);
  IOUnit* io = ioUnitLocked();
  // The notification goes to the IO unit present now and the graph keeps no record of it, so an IO
  // node has to be added first.
  return io != nullptr ? io->addRenderNotify(proc, refcon) : ErrOutputNodeErr;
}

void Graph::describe(std::ostream& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out << "AudioUnitGraph: " << nodes_.size() << " nodes, " << interactions_.size() << " interactions"
      << (initialized_ ? ", initialized" : "") << (running_ ? ", running" : "") << "\n";
  for (const auto& [id, node] : nodes_) {
    const auto& d = node.unit->description();
    out << "  node " << id << ": '" << code_text(d.type) << "' '" << code_text(d.subtype) << "' '"
        << code_text(d.manufacturer) << "'\n";
  }
  // These are the recorded interactions, which may include changes not yet published to the units.
  for (const auto& i : interactions_) {
    if (i.kind == Interaction::Connection)
      out << "  node " << i.source << " bus " << i.sourceBus << " => node " << i.destination << " bus "
          << i.destinationBus << "\n";
    else
      out << "  callback => node " << i.destination << " bus " << i.destinationBus << "\n";
  }
}

}  // namespace tlv::au
