// What a GL native costs beside the GL call alone, per back end: glGetError
// bare in C with the context current; the context lock around it (make
// current once, then lock and unlock only); the whole native frame of
// "gl:get-error" called on its argument list; "gl:get-error" and a
// do-nothing native evaluated through the interpreter; and two threads
// alternating on one context, which makes it current and lets it go at
// every switch. EGL needs nothing; GLX needs a display (xvfb-run -a -s
// "-screen 0 640x480x24 +extension GLX"), and is skipped without one.
// Thread: the benchmark's threads, with one bare interpreter.
#import <Foundation/Foundation.h>

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "NativeScheme/NativeRegistry.h"
#import "OpenGL/CustomOpenGLView.h"
#include "ObjCBridge/BridgeInit.h"
#include "platform/gl/TLVOpenGLContext.h"
#include "scheme/heap.h"
#include "scheme/scheme.h"

namespace {

using tlv::gl::TLVOpenGLContext;

std::shared_ptr<TLVOpenGLContext> context_of(bool glx) {
  static std::shared_ptr<TLVOpenGLContext> made[2];
  std::shared_ptr<TLVOpenGLContext>& c = made[glx ? 1 : 0];
  if (!c && (!glx || std::getenv("DISPLAY") != nullptr)) {
    std::string why;
    tlv::gl::FormatRequest r;
    r.colour = 24, r.alpha = 8, r.depth = 24, r.doubleBuffer = true;
    c = TLVOpenGLContext::create(tlv::gl::TLVOpenGLPixelFormat(r), glx, why);
    if (c) c->requestOffscreen(64, 64);
  }
  return c;
}

bool ready(benchmark::State& state, const std::shared_ptr<TLVOpenGLContext>& c) {
  if (c) return true;
  state.SkipWithError("no context of this back end here (GLX needs a display)");
  return false;
}

void BM_BareGetError(benchmark::State& state) {
  auto c = context_of(state.range(0) != 0);
  if (!ready(state, c)) return;
  c->lock();
  for (auto _ : state) benchmark::DoNotOptimize(glGetError());
  c->unlock();
  TLVOpenGLContext::releaseCurrentOfThread();
}

// An executer's way: the context stays current between the calls.
void BM_LockedGetError(benchmark::State& state) {
  auto c = context_of(state.range(0) != 0);
  if (!ready(state, c)) return;
  TLVOpenGLContext::keepContextsCurrent(true);
  for (auto _ : state) {
    c->lock();
    benchmark::DoNotOptimize(glGetError());
    c->unlock();
  }
  TLVOpenGLContext::releaseCurrentOfThread();
  TLVOpenGLContext::keepContextsCurrent(false);
}

// Two threads taking turns: every lock waits for the other thread to let
// the context go, and makes it current again.
void BM_TwoThreadsAlternate(benchmark::State& state) {
  auto c = context_of(state.range(0) != 0);
  if (!ready(state, c)) return;
  for (auto _ : state) {
    c->lock();
    benchmark::DoNotOptimize(glGetError());
    c->unlock();
  }
  TLVOpenGLContext::releaseCurrentOfThread();
}

scheme* interpreter() {
  static scheme* sc = [] {
    tlv_bridge_init();
    scheme* s = scheme_init_new();
    for (const tlv::NativeRow& row : tlv::native_rows())
      scheme_define(s, s->global_env, mk_symbol(s, row.name), mk_foreign_func(s, row.native));
    scheme_define(s, s->global_env, mk_symbol(s, "nothing"),
                  mk_foreign_func(s, [](scheme* sc, cell*) -> cell* { return sc->T; }));
    scheme_load_string(s, "(define c (gl:make-opengl))", 0, ~0ull);
    scheme_load_string(s, "(gl:open-opengl c '(0 0 64 64))", 0, ~0ull);
    return s;
  }();
  return sc;
}

foreign_func native_named(const char* name) {
  for (const tlv::NativeRow& row : tlv::native_rows())
    if (std::string(row.name) == name) return row.native;
  return nullptr;
}

// The frame on EGL (the canvas's back end without a display).
void BM_NativeFrame(benchmark::State& state) {
  scheme* sc = interpreter();
  tlv::gl::TLVOpenGLContext::keepContextsCurrent(true);
  cell* canvas = nullptr;
  scheme_load_string(sc, "c", 0, ~0ull);
  canvas = sc->value;
  cell* args = cons(sc, canvas, sc->NIL);
  gc_protect(sc, args);
  foreign_func get_error = native_named("gl:get-error");
  for (auto _ : state) benchmark::DoNotOptimize(get_error(sc, args));
  gc_unprotect(sc, args);
  TLVOpenGLContext::releaseCurrentOfThread();
}

// 1000 calls a run, evaluated: the figure per call is the time / 1000.
void BM_Interpreted(benchmark::State& state, const char* text) {
  scheme* sc = interpreter();
  tlv::gl::TLVOpenGLContext::keepContextsCurrent(true);
  for (auto _ : state) scheme_load_string(sc, text, 0, ~0ull);
  state.SetItemsProcessed(state.iterations() * 1000);
  TLVOpenGLContext::releaseCurrentOfThread();
}

}  // namespace

BENCHMARK(BM_BareGetError)->Arg(0)->Arg(1)->ArgName("glx");
BENCHMARK(BM_LockedGetError)->Arg(0)->Arg(1)->ArgName("glx");
BENCHMARK(BM_TwoThreadsAlternate)->Arg(0)->Arg(1)->ArgName("glx")->Threads(2)->UseRealTime();
BENCHMARK(BM_NativeFrame);
BENCHMARK_CAPTURE(BM_Interpreted, gl_get_error,
                  "(let loop ((i 0)) (if (< i 1000) (begin (gl:get-error c) (loop (+ i 1)))))");
BENCHMARK_CAPTURE(BM_Interpreted, nothing, "(let loop ((i 0)) (if (< i 1000) (begin (nothing c) (loop (+ i 1)))))");
BENCHMARK_MAIN();
