// The time to load the 13 library files into a fresh interpreter, as every
// process does at start. The interpreter is made and freed outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scheme/scheme.h"
#include "scheme/scheme_hooks.h"

namespace {

const char* const LIBRARY_FILES[] = {"talvoro.scm",  "comlist.scm",   "sort.scm",      "mbe.scm",   "au.scm",
                                     "graphics.scm", "openglconst.scm", "auvisualui.scm", "vdspveclib.scm",
                                     "spaces.scm",   "match.scm",     "llvmir.scm",    "llvmti.scm"};

void quiet(const char*) {}

// Loads every file; false when one cannot be opened or fails.
bool load_library(scheme* sc) {
  for (const char* name : LIBRARY_FILES) {
    std::string path = std::string(TLV_RESOURCES_DIR) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    scheme_load_file(sc, f);
    std::fclose(f);
    if (sc->return_code != 0) return false;
  }
  return true;
}

void BM_LoadLibrary(benchmark::State& state) {
  scheme_hooks hooks{};
  hooks.log = hooks.error = hooks.notification = hooks.system_log = hooks.standard_output = quiet;
  scheme_set_hooks(hooks);
  std::string output(1 << 16, '\0');
  for (auto _ : state) {
    state.PauseTiming();
    scheme* sc = scheme_init_new();
    scheme_set_output_port_string(sc, output.data(), output.data() + output.size());
    state.ResumeTiming();
    bool ok = load_library(sc);
    state.PauseTiming();
    scheme_free(sc);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("a library file failed to load");
      break;
    }
  }
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
