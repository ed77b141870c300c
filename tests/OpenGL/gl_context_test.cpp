// The context lock on EGL: recursive for its holder, free for another
// thread at once after an unlock off executer threads, a context kept
// current waited for until its thread lets it go, a context of one thread
// locked there alone, the main thread included, and two threads drawing
// into one context call by call (EGL refuses a context current on two
// threads, so a slip fails loudly; ThreadSanitizer watches the rest).
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/gl/TLVOpenGLContext.h"
#include "platform/mainthread/MainThread.h"

namespace tlv_test {
namespace {

using tlv::gl::TLVOpenGLContext;
using namespace std::chrono_literals;

class GLContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    tlv::gl::FormatRequest r;
    r.colour = 24, r.alpha = 8, r.depth = 24;
    context = TLVOpenGLContext::create(tlv::gl::TLVOpenGLPixelFormat(r), false, why);
    ASSERT_TRUE(context) << why;
    context->requestOffscreen(16, 8);
  }
  std::shared_ptr<TLVOpenGLContext> context;
};

TEST_F(GLContextTest, TheHolderLocksAgainAndOthersCannotUnlock) {
  ASSERT_TRUE(context->lock());
  ASSERT_TRUE(context->lock()) << "recursive for its holder";
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 16) << "the new surface's size, not the first one's";
  EXPECT_EQ(viewport[3], 8);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return context->unlock(); }).get())
      << "a thread that does not hold it unlocks nothing";
  EXPECT_TRUE(context->unlock());
  EXPECT_TRUE(context->heldByCurrentThread()) << "one unlock for each lock";
  EXPECT_TRUE(context->unlock());
  EXPECT_FALSE(context->unlock());
  auto other = std::async(std::launch::async, [&] {
    const bool locked = context->lock();
    if (locked) context->unlock();
    return locked;
  });
  ASSERT_EQ(other.wait_for(60s), std::future_status::ready) << "the lock stays free after the last unlock";
  EXPECT_TRUE(other.get());
}

TEST_F(GLContextTest, AContextKeptCurrentIsWaitedForUntilItsThreadLetsItGo) {
  std::promise<void> kept, letGo;
  std::thread keeper([&] {
    TLVOpenGLContext::keepContextsCurrent(true);
    context->lock();
    glClearColor(1, 0, 0, 1);
    context->unlock();
    kept.set_value();
    letGo.get_future().wait();
    TLVOpenGLContext::releaseCurrentOfThread();  // the end of its task
  });
  kept.get_future().wait();
  auto other = std::async(std::launch::async, [&] {
    if (!context->lock()) return -1.0f;
    GLfloat clear[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    context->unlock();
    return clear[0];
  });
  letGo.set_value();
  ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(other.get(), 1.0f) << "made current here once the keeper let it go, with its state";
  keeper.join();
}

TEST_F(GLContextTest, ALockLeftHeldIsReleasedAtTheEndOfTheTask) {
  std::thread task([&] {
    context->lock();
    context->lock();
    EXPECT_EQ(TLVOpenGLContext::endOfTask(), 1);
  });
  task.join();
  EXPECT_TRUE(context->lock());
  EXPECT_TRUE(context->unlock());
}

// A view drawn on the main thread has a context of its own thread: the main
// thread takes that lock while a canvas's stays refused there, and no other
// thread takes it.
TEST_F(GLContextTest, AContextOfOneThreadIsLockedThereAloneTheMainThreadIncluded) {
  // This thread serves as the main one while it lives.
  struct Serving {
    Serving() { tlv::platform::MainThread::serveExternally([] {}); }
    ~Serving() { tlv::platform::MainThread::endExternal(); }
  };
  std::string why;
  tlv::gl::FormatRequest r;
  r.colour = 24;
  std::shared_ptr<TLVOpenGLContext> own;
  const int refusedBefore = tlv::gl::MAIN_THREAD_LOCKS.load();
  {
    Serving main;
    own = TLVOpenGLContext::createForThisThread(tlv::gl::TLVOpenGLPixelFormat(r), false, why);
    ASSERT_TRUE(own) << why;
    EXPECT_FALSE(context->lock()) << "a canvas's context on the main thread";
    EXPECT_EQ(tlv::gl::MAIN_THREAD_LOCKS.load(), refusedBefore + 1);
    ASSERT_TRUE(own->lock()) << "its own thread, the main one";
    own->setSwapInterval(1);  // a pbuffer: nothing to set, nothing breaks
    glClearColor(0, 1, 0, 1);
    EXPECT_TRUE(own->unlock());
  }
  EXPECT_FALSE(std::async(std::launch::async, [&] { return own->lock(); }).get()) << "another thread";
  EXPECT_EQ(tlv::gl::MAIN_THREAD_LOCKS.load(), refusedBefore + 1) << "counted as a main-thread lock only there";
  ASSERT_TRUE(own->lock());
  GLfloat clear[4] = {0, 0, 0, 0};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[1], 1.0f) << "its state kept";
  EXPECT_TRUE(own->unlock());
}

// Each thread clears to its own colour and reads it back under one lock:
// a call of the other thread between them would show.
TEST(CanvasThreads, TwoThreadsDrawIntoOneContextCallByCall) {
  std::string why;
  tlv::gl::FormatRequest r;
  r.colour = 24, r.alpha = 8;
  std::shared_ptr<TLVOpenGLContext> context = TLVOpenGLContext::create(tlv::gl::TLVOpenGLPixelFormat(r), false, why);
  ASSERT_TRUE(context) << why;
  context->requestOffscreen(8, 8);
  std::atomic<int> wrong{0}, refused{0};
  auto draw = [&](float red, bool keep) {
    TLVOpenGLContext::keepContextsCurrent(keep);
    for (int i = 0; i < 300; i++) {
      if (!context->lock()) {
        refused++;
        continue;
      }
      glClearColor(red, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      unsigned char p[4] = {0, 0, 0, 0};
      glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
      if (p[0] != static_cast<unsigned char>(red * 255)) wrong++;
      context->unlock();
      if (keep && i % 10 == 9) TLVOpenGLContext::releaseCurrentOfThread();
    }
    TLVOpenGLContext::releaseCurrentOfThread();
  };
  std::thread a(draw, 1.0f, true), b(draw, 0.0f, false);
  a.join();
  b.join();
  EXPECT_EQ(refused.load(), 0) << "never current on two threads";
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tlv_test
