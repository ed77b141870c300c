// Lines per second into the log window from 4 threads through the log
// bridge, with the log already at 54 KB, 400 KB and 1.5 MB, beside the bound
// of the same lines appended to the window's text storage in 50-line
// batches in a plain loop on the main thread (one edit, one scroll, one
// redraw a batch). Both in the same run, on the same window and display;
// the cost ratio is the time a line takes through the bridge over its time
// in the plain loop (at most 2 is the aim).
// Needs an X display: run it under xvfb-run -a -s "-screen 0 1440x900x24".
// Thread: the main thread runs the application loop; 4 writer threads.
#import <AppKit/AppKit.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CPPBridge/CPPBridge.h"
#include "ObjCBridge/BridgeInit.h"
#include "Shell/LogView.h"
#include "Shell/Shell.h"
#import "Shell/TalvoroResources.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kBatch = 50;

// A line like those the processes write: 71 characters and a newline.
std::string line(int thread, int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "thread %d line %6d: Process utility process evaluated (+ 1 2) -> 3 ok\n", thread, i);
  return buf;
}

// Fills the window's storage to `bytes` directly, then lets it draw.
void fill_to(LogView* view, size_t bytes) {
  NSTextStorage* storage = [[view textView] textStorage];
  [storage beginEditing];
  [storage deleteCharactersInRange:NSMakeRange(0, [storage length])];
  const std::string filler = line(9, 0);
  std::string text;
  while (text.size() < bytes) text += filler;
  NSAttributedString* a = [[NSAttributedString alloc] initWithString:[NSString stringWithUTF8String:text.c_str()]
                                                          attributes:[[view textView] typingAttributes]];
  [storage appendAttributedString:a];
  [a release];
  [storage endEditing];
  [[view textView] scrollRangeToVisible:NSMakeRange([storage length], 0)];
  [[view window] display];
}

void run_loop_once() {
  [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.001]];
}

void write_lines(int thread, int count) {
  for (int i = 0; i < count; i++) CPPBridge::append(CPPBridge::Style::normal, line(thread, i).c_str());
}

// 4 threads append `lines` lines through the bridge; the main thread turns
// the loop until all of them are in the storage and drawn.
double through_bridge(LogView* view, int lines) {
  NSTextStorage* storage = [[view textView] textStorage];
  const NSUInteger start = [storage length];
  size_t expected = 0;
  for (int t = 0; t < kThreads; t++)
    for (int i = 0; i < lines / kThreads; i++) expected += line(t, i).size();
  const auto begin = Clock::now();
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; t++)
    writers.emplace_back(write_lines, t, lines / kThreads);
  while ([storage length] < start + expected) run_loop_once();
  [[view window] displayIfNeeded];
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (auto& w : writers) w.join();
  return lines / seconds;
}

// The bound: the same lines, 50 at a time, one edit, one scroll and one
// redraw each, on the main thread with nothing between.
double plain_batches(LogView* view, int lines) {
  NSTextStorage* storage = [[view textView] textStorage];
  NSDictionary* attrs = [[view textView] typingAttributes];
  const auto begin = Clock::now();
  for (int i = 0; i < lines; i += kBatch) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [storage beginEditing];
    for (int j = i; j < i + kBatch && j < lines; j++) {
      NSAttributedString* a =
          [[NSAttributedString alloc] initWithString:[NSString stringWithUTF8String:line(j % kThreads, j).c_str()]
                                          attributes:attrs];
      [storage appendAttributedString:a];
      [a release];
    }
    [storage endEditing];
    [[view textView] scrollRangeToVisible:NSMakeRange([storage length], 0)];
    [[view window] displayIfNeeded];
    [pool drain];
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return lines / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 10000;
  if (argc > 1) lines = std::atoi(argv[1]);
  if (!tlv::shell::display_opens(nullptr)) {
    std::fprintf(stderr, "log_window_bench: no X display; run it under xvfb-run -a\n");
    return 2;
  }
  tlv_bridge_init();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [NSApplication sharedApplication];
  char folder[] = "/tmp/tlv-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  tlv::shell::ShellOptions o;
  o.resources = TLV_RESOURCES_DIR;
  o.process.userLibraryFolder = folder;
  TalvoroResources* d = [[TalvoroResources alloc] initWithShellOptions:o];
  [d fillDefaultsAndMigrate];
  LogView* view = [[LogView alloc] initWithResources:d];
  [NSApp finishLaunching];
  if (![[view window] isVisible]) {
    std::fprintf(stderr, "log_window_bench: the log window is not on screen\n");
    return 1;
  }

  std::printf("%-8s %16s %22s %11s\n", "log", "4 threads (l/s)", "50-line batches (l/s)", "cost ratio");
  for (size_t bytes : {size_t{54} << 10, size_t{400} << 10, size_t{1536} << 10}) {
    fill_to(view, bytes);
    const double bridge = through_bridge(view, lines);
    fill_to(view, bytes);
    const double plain = plain_batches(view, lines);
    std::printf("%-8s %16.0f %22.0f %10.2fx\n",
                bytes < (1 << 20) ? (std::to_string(bytes >> 10) + " KB").c_str() : "1.5 MB", bridge, plain,
                plain / bridge);
    std::fflush(stdout);
  }
  CPPBridge::setSink(nullptr);
  std::system((std::string("rm -rf ") + folder).c_str());
  [pool drain];
  return 0;
}
