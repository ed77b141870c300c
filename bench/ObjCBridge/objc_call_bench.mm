// The bridge's message send beside the platform's own: "objc:call" with its
// signature read for the first time (a class never seen) and read from its
// cache, against a direct send and a bare NSInvocation prepared once; and a
// list of 10 000 numbers to an array and back against a plain loop.
// Thread: the benchmark's main thread, with one bare interpreter.
#import <Foundation/Foundation.h>
#include <objc/runtime.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "NativeScheme/NativeScheme.h"
#include "ObjCBridge/BridgeInit.h"
#include "scheme/heap.h"
#include "scheme/scheme.h"

namespace {

scheme* interpreter() {
  static scheme* sc = [] {
    tlv_bridge_init();
    return scheme_init_new();
  }();
  return sc;
}

// (target "selector"), kept from the collector.
cell* call_arguments(scheme* sc, id target, const char* selector) {
  cell* args = cons(sc, mk_objc(sc, [target retain]), cons(sc, mk_string(sc, selector), sc->NIL));
  gc_protect(sc, args);
  return args;
}

void BM_DirectSend(benchmark::State& state) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSString* s = [NSString stringWithUTF8String:"hello world"];
  for (auto _ : state) benchmark::DoNotOptimize([s length]);
  [pool drain];
}
BENCHMARK(BM_DirectSend);

void BM_BareInvocation(benchmark::State& state) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSString* s = [NSString stringWithUTF8String:"hello world"];
  SEL length = @selector(length);
  NSInvocation* invocation = [NSInvocation invocationWithMethodSignature:[s methodSignatureForSelector:length]];
  [invocation setSelector:length];
  [invocation setTarget:s];
  NSUInteger n = 0;
  for (auto _ : state) {
    [invocation invoke];
    [invocation getReturnValue:&n];
    benchmark::DoNotOptimize(n);
  }
  [pool drain];
}
BENCHMARK(BM_BareInvocation);

void BM_ObjcCallCached(benchmark::State& state) {
  scheme* sc = interpreter();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  cell* args = call_arguments(sc, [NSString stringWithUTF8String:"hello world"], "length");
  // A task's pool drains once for all its calls; here once every 1000.
  NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
  int calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tlv::NativeScheme::callObjCMethod(sc, args));
    if (++calls % 1000 == 0) {
      [inner drain];
      inner = [[NSAutoreleasePool alloc] init];
    }
  }
  [inner drain];
  gc_unprotect(sc, args);
  [pool drain];
}
BENCHMARK(BM_ObjcCallCached);

// Each call meets a class of its own, so its signature is read afresh.
constexpr int FRESH_CLASSES = 20000;

void BM_ObjcCallUncached(benchmark::State& state) {
  scheme* sc = interpreter();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  static std::vector<id> instances = [] {
    std::vector<id> made;
    for (int i = 0; i < FRESH_CLASSES; i++) {
      std::string name = "TLVBenchFresh" + std::to_string(i);
      Class c = objc_allocateClassPair([NSObject class], name.c_str(), 0);
      objc_registerClassPair(c);
      made.push_back([[c alloc] init]);
    }
    return made;
  }();
  std::vector<cell*> calls;
  for (id instance : instances) calls.push_back(call_arguments(sc, instance, "hash"));
  size_t next = 0;
  NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
  for (auto _ : state) {
    benchmark::DoNotOptimize(tlv::NativeScheme::callObjCMethod(sc, calls[next++]));
    if (next % 1000 == 0) {
      [inner drain];
      inner = [[NSAutoreleasePool alloc] init];
    }
  }
  [inner drain];
  for (cell* args : calls) gc_unprotect(sc, args);
  [pool drain];
}
BENCHMARK(BM_ObjcCallUncached)->Iterations(FRESH_CLASSES);

constexpr int LIST_LENGTH = 10000;

void BM_ListToArrayToList(benchmark::State& state) {
  scheme* sc = interpreter();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  cell* list = sc->NIL;
  for (int i = LIST_LENGTH - 1; i >= 0; i--) {
    cell* next = cons(sc, mk_real(sc, i * 0.5), list);
    gc_unprotect(sc, list);
    gc_protect(sc, next);
    list = next;
  }
  cell* args = cons(sc, list, sc->NIL);
  gc_protect(sc, args);
  for (auto _ : state) {
    NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
    cell* array = tlv::NativeScheme::listToNSArray(sc, args);
    gc_protect(sc, array);
    cell* back = tlv::NativeScheme::NSArrayToList(sc, cons(sc, array, sc->NIL));
    benchmark::DoNotOptimize(back);
    gc_unprotect(sc, array);
    [inner drain];
  }
  gc_unprotect(sc, args);
  gc_unprotect(sc, list);
  state.SetItemsProcessed(state.iterations() * LIST_LENGTH);
  [pool drain];
}
BENCHMARK(BM_ListToArrayToList)->Unit(benchmark::kMicrosecond);

// The same numbers through the platform's own array and back, by hand.
void BM_PlainLoopToArrayAndBack(benchmark::State& state) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  std::vector<double> numbers(LIST_LENGTH);
  for (int i = 0; i < LIST_LENGTH; i++) numbers[i] = i * 0.5;
  std::vector<double> back(LIST_LENGTH);
  for (auto _ : state) {
    NSAutoreleasePool* inner = [[NSAutoreleasePool alloc] init];
    NSMutableArray* array = [[NSMutableArray alloc] init];
    for (double x : numbers) [array addObject:[NSNumber numberWithDouble:x]];
    for (NSUInteger i = 0; i < [array count]; i++) back[i] = [[array objectAtIndex:i] doubleValue];
    benchmark::DoNotOptimize(back.data());
    [array release];
    [inner drain];
  }
  state.SetItemsProcessed(state.iterations() * LIST_LENGTH);
  [pool drain];
}
BENCHMARK(BM_PlainLoopToArrayAndBack)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
