// The sound channel's effect chain (EffectChain.h).
// Thread: see EffectChain.h.
#include "LiveVideo/EffectChain.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/audiounit/ComponentRegistry.h"

namespace tlv::livevideo {

namespace {

// Runs captured sound through a chain of effect units by pulling: render asks the last unit for
// the block, and each unit fetches its input through unitInput, back to the captured sound.
// Changes edit owned_ under the mutex and hand the render thread a fresh Snapshot of raw unit
// pointers. The renders_ counter tells a changer when the old snapshot is out of use, so the order
// is always swap, wait, then free. The pre-mix callback is installed while the chain has units.
constexpr uint32_t PropInPlaceProcessing = 29;

}  // namespace

EffectChain::EffectChain(SoundChannel& channel) : channel_(channel) { current_.store(new Snapshot); }

EffectChain::~EffectChain() {
  // The published snapshot still names these units while they close, and nothing here waits for a
  // render, so rendering must have stopped before destruction.
  while (!owned_.empty()) {
    close(owned_.back());
    owned_.pop_back();
  }
  delete current_.load();
}

size_t EffectChain::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owned_.size();
}

// The pointers are borrowed: the chain keeps its ownership, and a later remove or reconfigure may
// end a unit's life.
std::vector<au::Unit*> EffectChain::units() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<au::Unit*> list;
  for (const Link& l : owned_) list.push_back(l.unit.get());
  return list;
}

// ---- changes ------------------------------------------------------------------------

bool EffectChain::preMixFormat(au::StreamFormat& format) {
  uint32_t used = 0;
  // The size check rejects an answer that filled just part of the format.
  return channel_.getProperty(sgaudio::ClassOutput, sgaudio::IdPreMixFormat, sizeof format, &format, &used) == 0 &&
         used == sizeof format;
}

bool EffectChain::configure(Link& link, const au::StreamFormat& format) {
  au::Unit& u = *link.unit;
  // reconfigure also comes here with units that are already initialized, so each is taken down
  // before its formats change and initialized again at the end.
  u.uninitialize();
  const uint32_t maxFrames = MAX_FRAMES + 512;
  if (u.setProperty(au::PropStreamFormat, au::ScopeInput, 0, &format, sizeof format) != au::NoErr ||
      u.setProperty(au::PropStreamFormat, au::ScopeOutput, 0, &format, sizeof format) != au::NoErr ||
      u.setProperty(au::PropMaximumFramesPerSlice, au::ScopeGlobal, 0, &maxFrames, sizeof maxFrames) != au::NoErr)
    return false;
  uint32_t size = 0;
  bool writable = false;
  if (u.getPropertyInfo(PropInPlaceProcessing, au::ScopeGlobal, 0, &size, &writable) == au::NoErr && writable) {
    const uint32_t on = 1;
    // The result is ignored because in-place processing is optional; a unit that refuses it stays
    // usable.
    u.setProperty(PropInPlaceProcessing, au::ScopeGlobal, 0, &on, sizeof on);
  }
  // The source lives on the heap, so the address given to the unit stays valid when the Link moves
  // or owned_ shifts its elements. A second set-up reuses it.
  if (link.input == nullptr) link.input = std::make_unique<au::InputSource>();
  link.input->callback = {&EffectChain::unitInput, this};
  u.setInputSource(0, link.input.get());
  return u.initialize() == au::NoErr;
}

void EffectChain::close(Link& link) {
  // The unit lets go of the input source here, before the Link that owns the source is destroyed.
  link.unit->uninitialize();
  link.unit->setInputSource(0, nullptr);
}

void EffectChain::installPreMix(bool on) {
  const PreMixCallback callback = on ? PreMixCallback{&EffectChain::preMix, this} : PreMixCallback{nullptr, nullptr};
  channel_.setProperty(sgaudio::ClassOutput, sgaudio::IdPreMixCallback, sizeof callback, &callback);
}

void EffectChain::waitForRenderToPass() {
  // An odd count means a render is under way and may hold the old snapshot. Waiting for a change
  // is enough, not for an even value: if 7 was seen, 8 or 9 both prove that render over, and a
  // later one loads the new snapshot.
  const uint64_t seen = renders_.load();
  if ((seen & 1) == 0) return;  // none running: the next one loads the new snapshot
  while (renders_.load() == seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void EffectChain::publish() {
  Snapshot* next = new Snapshot;
  // insert refuses a unit beyond MAX_UNITS, which keeps this index inside the fixed array.
  for (const Link& l : owned_) next->units[next->count++] = l.unit.get();
  Snapshot* old = current_.exchange(next);
  waitForRenderToPass();
  delete old;
}

au::Unit* EffectChain::insert(const au::ComponentDescription& description) {
  if (description.type != au::TypeEffect) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (owned_.size() >= MAX_UNITS) return nullptr;
  au::Component component;
  au::StreamFormat format;
  if (!au::ComponentRegistry::shared().find(description, &component) || !preMixFormat(format)) return nullptr;
  Link link{component.create({}, {}), nullptr};
  if (link.unit == nullptr) return nullptr;
  // The unit is configured before it joins owned_, so a refusal leaves the chain and its snapshot
  // untouched.
  if (!configure(link, format)) {
    close(link);
    return nullptr;
  }
  owned_.push_back(std::move(link));
  // The callback may fire before publish; it then finds the empty snapshot and leaves the block as
  // captured.
  if (owned_.size() == 1) installPreMix(true);
  publish();
  return owned_.back().unit.get();
}

bool EffectChain::remove(au::Unit* unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t i = 0;
  while (i < owned_.size() && owned_[i].unit.get() != unit) i++;
  if (i == owned_.size()) return false;
  // Moving the Link out keeps the unit and its input source alive until publish has waited for the
  // running render.
  Link gone = std::move(owned_[i]);
  owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
  if (owned_.empty()) installPreMix(false);
  publish();  // the render that could use the unit has ended on return
  close(gone);
  return true;
}

void EffectChain::reconfigure() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The units leave the render thread while they change: blocks pass dry.
  Snapshot* old = current_.exchange(new Snapshot);
  waitForRenderToPass();
  delete old;
  au::StreamFormat format;
  // If the format cannot be read, known is false and the loop below takes every unit out of the
  // chain.
  const bool known = preMixFormat(format);
  std::vector<Link> gone;
  // A refusing unit is taken out and the walk goes on at the same index,
  // with the unit that took its place.
  for (size_t i = 0; i < owned_.size();) {
    if (known && configure(owned_[i], format)) {
      i++;
      continue;
    }
    gone.push_back(std::move(owned_[i]));
    owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (owned_.empty() && !gone.empty()) installPreMix(false);
  publish();
  for (Link& l : gone) close(l);
}

// ---- the render thread --------------------------------------------------------------

int32_t EffectChain::preMix(void* chain, uint32_t* flags, const au::TimeStamp* ts, uint32_t packets,
                            au::AudioBufferList* buffer) {
  return static_cast<EffectChain*>(chain)->render(flags, *ts, packets, *buffer);
}

int32_t EffectChain::render(uint32_t* flags, const au::TimeStamp& ts, uint32_t frames, au::AudioBufferList& buffer) {
  // The count must turn odd before the snapshot is loaded; the other way round, a changer could
  // see an even count and free the snapshot just loaded.
  renders_.fetch_add(1);
  const Snapshot* s = current_.load();
  int32_t status = 0;
  // An empty chain or a block above MAX_FRAMES passes unchanged with status 0.
  if (s->count > 0 && frames <= MAX_FRAMES) {
    pullBuffer_ = &buffer;
    pulling_ = s;
    // The index counts down as units pull. With three units it starts at 2, the inputs of units 2
    // and 1 lower it to 1 and 0, and the input of unit 0 copies the captured block. This relies on
    // each unit pulling its input once per block.
    pullUnitIndex_ = static_cast<int32_t>(s->count) - 1;
    status = s->units[s->count - 1]->renderBus(flags, ts, 0, frames, buffer);
  }
  // This must follow the last use of s, since a waiting changer frees the snapshot once the count
  // moves.
  renders_.fetch_add(1);
  return status;
}

// A unit's input: the captured block for the first unit, the previous
// unit's output for every other.
au::Status EffectChain::unitInput(void* self, uint32_t* flags, const au::TimeStamp* ts, uint32_t, uint32_t frames,
                                  au::AudioBufferList* data) {
  EffectChain& c = *static_cast<EffectChain*>(self);
  if (c.pullUnitIndex_ < 1) {
    const au::AudioBufferList& captured = *c.pullBuffer_;
    // With no buffers or differing buffer counts, data is left as the unit passed it.
    if (captured.numberBuffers == 0 || captured.numberBuffers != data->numberBuffers) return au::NoErr;
    for (uint32_t b = 0; b < captured.numberBuffers; b++) {
      // Each buffer holds one channel of floats, so 512 frames need 2048 bytes; a shorter captured
      // buffer limits the copy.
      const uint32_t bytes = std::min(captured.buffers[b].dataByteSize, frames * uint32_t(sizeof(float)));
      std::memcpy(data->buffers[b].data, captured.buffers[b].data, bytes);
      data->buffers[b].dataByteSize = bytes;
    }
    return au::NoErr;
  }
  c.pullUnitIndex_--;
  return c.pulling_->units[c.pullUnitIndex_]->renderBus(flags, *ts, 0, frames, *data);
}

}  // namespace tlv::livevideo
