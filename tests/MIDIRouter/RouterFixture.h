// Test support for the MIDI router: a router over the loopback back end made
// the run's router for one test, the texts it hands on recorded (or handed
// to real processes), the offline clock for scheduled sends, and the data
// objects of system-exclusive messages.
// Thread: the test's main thread; the recorded texts are written on the
// thread that delivers input (the test's) and read by the test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../AUHost/OfflineHost.h"
#include "DataObjects.h"
#include "../ObjCBridge/BridgeFixture.h"
#include "MIDIRouter/MIDIRouter.h"
#include "platform/midi/LoopbackMIDI.h"

namespace tlv_test {

using Packets = std::vector<Bytes>;

class RouterTest : public ProcessTest {
 protected:
  void SetUp() override {
    tlv_bridge_init();
    ProcessTest::SetUp();
    write_file(resources / "init.scm", "(define *init-loaded* #t)\n(define (list . xs) xs)\n");
    install(std::make_unique<tlv::midi::LoopbackMIDI>());
  }
  void TearDown() override {
    c.reset();
    processes.clear();
    host.reset();
    tlv::MIDIRouter::singleton.store(nullptr);
    router.reset();
    ProcessTest::TearDown();
  }

  // A new router over this loopback, made the run's router.
  void install(std::unique_ptr<tlv::midi::LoopbackMIDI> backend) {
    loop = backend.get();
    router = std::make_unique<tlv::MIDIRouter>(std::move(backend));
    tlv::MIDIRouter::singleton.store(router.get());
  }

  // Texts are recorded, not handed to processes; `missing` names the
  // process that does not exist.
  void recordTexts(const std::string& missing = "nobody") {
    router->setTextSink([this, missing](const std::string& process, const std::string& text) {
      if (process == missing) return false;
      std::lock_guard<std::mutex> lock(textsMutex);
      recorded.push_back(text);
      return true;
    });
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(textsMutex);
    return recorded;
  }
  void clearTexts() {
    std::lock_guard<std::mutex> lock(textsMutex);
    recorded.clear();
  }

  // Input made without a process (as io:midi-register-events makes it) and
  // these sources laid out and connected.
  void openInput(const std::vector<int32_t>& sources) {
    std::string why;
    ASSERT_TRUE(loop->openInput(router.get(), &why)) << why;
    for (int32_t id : sources) {
      loop->addSource({id, "source " + std::to_string(id)});
      ASSERT_TRUE(loop->connectSource(id));
    }
  }

  // "primary process" with the test's natives, its client, and the offline clock.
  void startPrimary(bool withHost = false) {
    if (withHost) host = std::make_unique<OfflineHost>();
    p = startProcess("primary process", false, [](tlv::SchemeInterface& q) {
      q.addForeignFunc("test:data", test_data_object);
    });
    ASSERT_NE(p, nullptr);
    c = client(p);
    // The server answers before the process has loaded the user library and
    // logged "Loaded All Libraries ...": a first round trip waits for that,
    // so no start-up line falls among a test's own.
    ASSERT_EQ(eval("#t"), "#t");
  }
  std::string eval(const std::string& text) { return c->eval(text).value_or("<no reply>"); }

  // Every line of the log that has the style, in order.
  static std::vector<std::string> lines(CPPBridge::Style style) {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::get().lines())
      if (l.style == style) out.push_back(l.text);
    return out;
  }

  tlv::midi::LoopbackMIDI* loop = nullptr;  // owned by the router
  std::unique_ptr<tlv::MIDIRouter> router;
  std::unique_ptr<OfflineHost> host;
  tlv::SchemeInterface* p = nullptr;
  std::unique_ptr<EvalClient> c;
  std::mutex textsMutex;
  std::vector<std::string> recorded;
};

}  // namespace tlv_test
