// Canvases side by side with their peers, in one run:
// - the queue thread's time per "*gfx:draw-path*" task on a 600 x 600
//   canvas (a circle of radius 20 stroked 2 wide and filled at alpha 0.5;
//   300 tasks due in one 512-frame block of the offline device, the block's
//   time less an empty block's) against plain cairo stroking and filling
//   the same circle 300 times on its own ARGB32 surface, and the same task
//   with neither stroke nor fill (what the queue and the task cost);
// - with a display (xvfb-run -a), drawRect: of a 64 x 64 dirty rectangle
//   against a bare NSDrawBitmap of the same 64 x 64 R,G,B,A pixels.
// Medians of repeated rounds; the ratios are what to compare.
// Thread: main; the host's queue thread draws.
#import <AppKit/AppKit.h>

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AUHost/AUHost.h"
#import "Canvas/GraphicView.h"
#include "ObjCBridge/BridgeInit.h"
#include "SchemeInterface/SchemeInterface.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int TASKS = 300;
constexpr int ROUNDS = 31;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double seconds_of(F&& f) {
  const auto t0 = clock_type::now();
  f();
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void evaluate(tlv::SchemeInterface& p, const std::string& text) {
  p.createSchemeTask(new std::string(text), "BENCH", tlv::EVAL_SILENT);
  while (!p.isIdle()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Seconds per task on the queue thread; `paints` are the task's stroke,
// fill and width.
double task_seconds(tlv::SchemeInterface& p, const std::string& paints) {
  tlv::AUHost& host = tlv::AUHost::singleton;
  std::vector<double> full, empty;
  const std::string schedule = "(let loop ((i 0)) (if (< i " + std::to_string(TASKS) +
                               ") (begin (call-cpp-at-time (+ (now) 1100) 0 *gfx:draw-path* "
                               "(list c circle " + paints + ") (current-environment)) (loop (+ i 1)))))";
  for (int r = 0; r < ROUNDS; r++) {
    evaluate(p, schedule);
    host.runBlocks(1);  // not yet due: the next block's drain draws them
    full.push_back(seconds_of([&] { host.runBlocks(1); }));
    empty.push_back(seconds_of([&] { host.runBlocks(1); }));
  }
  return (median(full) - median(empty)) / TASKS;
}

double cairo_seconds() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 600);
  cairo_t* cr = cairo_create(s);
  std::vector<double> rounds;
  for (int r = 0; r < ROUNDS; r++)
    rounds.push_back(seconds_of([&] {
      for (int i = 0; i < TASKS; i++) {
        cairo_new_path(cr);
        cairo_arc(cr, 300, 300, 20, 0, 2 * M_PI);
        cairo_close_path(cr);
        cairo_set_line_width(cr, 2);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_stroke_preserve(cr);
        cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
        cairo_fill(cr);
      }
      cairo_surface_flush(s);
    }));
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return median(rounds) / TASKS;
}

// drawRect: of 64 x 64 against NSDrawBitmap of 64 x 64 R,G,B,A pixels, in
// one window's focus; seconds each.
void screen_seconds(double& drawRect, double& bare) {
  [NSApplication sharedApplication];
  GraphicView* view = [[GraphicView alloc] initWithRect:NSMakeRect(100, 100, 600, 600) fullscreen:NO screen:0];
  std::vector<unsigned char> rgba(64 * 64 * 4, 200);
  const unsigned char* planes[5] = {rgba.data(), nullptr, nullptr, nullptr, nullptr};
  constexpr int N = 2000;
  std::vector<double> a, b;
  [view lockFocus];
  for (int r = 0; r < ROUNDS; r++) {
    a.push_back(seconds_of([&] {
      for (int i = 0; i < N; i++) [view drawRect:NSMakeRect(100, 100, 64, 64)];
    }));
    b.push_back(seconds_of([&] {
      for (int i = 0; i < N; i++)
        NSDrawBitmap(NSMakeRect(100, 100, 64, 64), 64, 64, 8, 4, 32, 64 * 4, NO, YES, NSDeviceRGBColorSpace, planes);
    }));
  }
  [view unlockFocus];
  [view close];
  [view release];
  drawRect = median(a) / N;
  bare = median(b) / N;
}

}  // namespace

int main() {
  tlv_bridge_init();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  setenv("TLV_AUDIO_DRIVER", "offline", 1);
  tlv::AUHost::FRAMES.store(512);
  tlv::AUHost::AUDIOUNIT_QUEUE.store(1);
  tlv::AUHost::REAPER_TIME.store(0);
  tlv::AUHost::singleton.start();
  tlv::ProcessOptions o;
  o.bindAddress = "127.0.0.1";
  o.loadLibraries = false;
  auto process = std::make_unique<tlv::SchemeInterface>(TLV_RESOURCES_DIR, "bench process", 27510 + getpid() % 1000, o);
  if (!process->start()) {
    std::fprintf(stderr, "canvas_bench: the process did not start\n");
    return 1;
  }
  evaluate(*process, "(define (list . xs) xs)");
  evaluate(*process, "(define c (gfx:make-canvas 600 600))");
  evaluate(*process, "(define circle (gfx:make-path))");
  evaluate(*process, "(gfx:add-oval circle 280 280 40 40)");
  const double cairo = cairo_seconds();
  const double task = task_seconds(*process, "'(0 0 0 1) '(1 0 0 0.5) 2");
  const double bare = task_seconds(*process, "'() '() 2");
  std::printf("circle r=20, stroke 2, fill alpha 0.5 on 600x600, %d due in one 512-frame block:\n", TASKS);
  std::printf("  *gfx:draw-path* task on the queue thread  %8.2f us   (%5.0f in a block's 11.6 ms)\n", task * 1e6,
              0.0116 / task);
  std::printf("  plain cairo on its own surface            %8.2f us   (%5.0f in a block's 11.6 ms)\n", cairo * 1e6,
              0.0116 / cairo);
  std::printf("  the same task drawing nothing (its cost)  %8.2f us\n", bare * 1e6);
  std::printf("  rate against cairo: %.2fx\n", cairo / task);
  if (std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0') {
    double drawRect = 0, bare = 0;
    screen_seconds(drawRect, bare);
    std::printf("64x64 dirty rectangle on screen:\n");
    std::printf("  drawRect: (R,G,B,A copy + NSDrawBitmap)  %8.4f ms\n", drawRect * 1e3);
    std::printf("  bare NSDrawBitmap of R,G,B,A pixels      %8.4f ms\n", bare * 1e3);
    std::printf("  drawRect: against the bare call: %.2fx\n", drawRect / bare);
  } else {
    std::printf("(no display: run under xvfb-run -a for drawRect:)\n");
  }
  process->stop();
  process.reset();
  tlv::AUHost::singleton.shutdown();
  [pool drain];
  return 0;
}
