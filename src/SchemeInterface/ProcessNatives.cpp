// The natives every process defines: random numbers, the two rounding
// remainders, the standard MIDI file readers (through hooks the MIDI-file
// library sets), the diagnostic switches, the evaluation time-out, closure
// environments; and the table that defines them with the print natives.
// Thread: executer of the interpreter's process (the constructor's thread for
// the definitions).
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "AUHost/AUHost.h"
#include "CPPBridge/CPPBridge.h"
#include "SchemeInterface/SchemeInterface.h"
#include "scheme/eval.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

constexpr double RAND_LIMIT = 2147483647.0;

double round4(double x) { return std::round(x * 10000.0) * 0.0001; }

// Only #t itself switches a flag on.
cell* set_flag(scheme* sc, cell* args, std::atomic<bool>& flag, bool answer_value) {
  cell* v = argument(args, 0);
  flag = v == sc->T;
  return answer_value ? v : sc->T;
}

// The polar method's state, shared by every process: each call of a draw
// either draws two values or uses the kept second one.
struct gaussian_state {
  std::mutex mutex;
  int phase = 0;
  double u1 = 0, u2 = 0, s = 0;
};
gaussian_state gaussian;

double draw_gaussian() {
  std::lock_guard<std::mutex> lock(gaussian.mutex);
  double x;
  if (gaussian.phase == 0) {
    do {
      gaussian.u1 = 2.0 * std::rand() / RAND_LIMIT - 1.0;
      gaussian.u2 = 2.0 * std::rand() / RAND_LIMIT - 1.0;
      gaussian.s = gaussian.u1 * gaussian.u1 + gaussian.u2 * gaussian.u2;
    } while (gaussian.s <= 0 || gaussian.s >= 1);
    x = gaussian.u1 * std::sqrt(-2.0 * std::log(gaussian.s) / gaussian.s);
  } else {
    x = gaussian.u2 * std::sqrt(-2.0 * std::log(gaussian.s) / gaussian.s);
  }
  gaussian.phase = 1 - gaussian.phase;
  return x;
}

cell* no_midi_file_reader(scheme* sc, cell* args) {
  CPPBridge::error("io:read-midi-file: standard MIDI files are not available");
  return sc->F;
}

cell* no_midi_file_data_reader(scheme* sc, cell* args) {
  CPPBridge::error("io:read-midi-file-data: standard MIDI files are not available");
  return sc->F;
}

}  // namespace

std::atomic<foreign_func> SchemeInterface::READ_MIDI_FILE{&no_midi_file_reader};
std::atomic<foreign_func> SchemeInterface::READ_MIDI_FILE_DATA{&no_midi_file_data_reader};

cell* SchemeInterface::readMIDIFile(scheme* sc, cell* args) { return READ_MIDI_FILE.load()(sc, args); }
cell* SchemeInterface::readMIDIFileData(scheme* sc, cell* args) { return READ_MIDI_FILE_DATA.load()(sc, args); }

cell* SchemeInterface::randomInt(scheme* sc, cell* args) {
  if (is_pair(args) && is_pair(cdr(args))) {
    unsigned int seed = static_cast<unsigned int>(integer_argument(args, 0));
    double r = rand_r(&seed);
    return mk_integer(sc, static_cast<int64_t>(r / RAND_LIMIT * static_cast<double>(integer_argument(args, 1))));
  }
  double r = std::rand();
  return mk_integer(sc, static_cast<int64_t>(r / RAND_LIMIT * static_cast<double>(integer_argument(args, 0))));
}

cell* SchemeInterface::randomDouble(scheme* sc, cell* args) { return mk_real(sc, std::rand() / RAND_LIMIT); }

cell* SchemeInterface::randomGaussian(scheme* sc, cell* args) {
  double mean = is_pair(args) ? real_argument(args, 0) : 0.0;
  double deviation = is_pair(args) && is_pair(cdr(args)) ? real_argument(args, 1) : 1.0;
  return mk_real(sc, draw_gaussian() * deviation + mean);
}

cell* SchemeInterface::modulo(scheme* sc, cell* args) {
  double a = round4(real_argument(args, 0));
  double b = round4(real_argument(args, 1));
  return mk_real(sc, round4(std::fmod(a, b)));
}

cell* SchemeInterface::rremainder(scheme* sc, cell* args) {
  return mk_real(sc, std::remainder(real_argument(args, 0), real_argument(args, 1)));
}

cell* SchemeInterface::setCapsThrough(scheme* sc, cell* args) { return set_flag(sc, args, CAPS_THROUGH, true); }
cell* SchemeInterface::extendedErrorLogging(scheme* sc, cell* args) {
  return set_flag(sc, args, EXTENDED_ERROR_LOGGING, true);
}
cell* SchemeInterface::operationsLogging(scheme* sc, cell* args) { return set_flag(sc, args, SCHEME_OPS_LOGGING, true); }
cell* SchemeInterface::taskQueueLogging(scheme* sc, cell* args) { return set_flag(sc, args, TASK_QUEUE_LOGGING, false); }
cell* SchemeInterface::schemeEvalTimer(scheme* sc, cell* args) { return set_flag(sc, args, SCHEME_EVAL_TIMING, true); }

// 0 would stop every later evaluation at once, and a negative count read as
// unsigned would lift the limit: both are refused.
cell* SchemeInterface::setDefaultTimeout(scheme* sc, cell* args) {
  int64_t n = integer_argument(args, 0);
  if (n <= 0) {
    CPPBridge::error("sys:set-default-timeout: the time-out must be a positive number of samples");
    return sc->F;
  }
  SchemeInterface* process = I(sc);
  sc->default_timeout = static_cast<uint64_t>(n);
  process->setMaxDuration(n);
  return sc->T;
}

cell* SchemeInterface::getDefaultTimeout(scheme* sc, cell* args) {
  return mk_integer(sc, static_cast<int64_t>(sc->default_timeout));
}

cell* SchemeInterface::getClosureEnv(scheme* sc, cell* args) {
  cell* c = argument(args, 0);
  if (!is_closure(c)) raise_incorrect_scheme_obj("Attempting to return the environment of a non-closure obj");
  return closure_env(c);
}

// The audio host's clock natives are defined with these.
void SchemeInterface::defineNatives() {
  addGlobal("*tlv-envs*", interpreter->NIL);
  callbackCallable = std::make_unique<CMI<SchemeInterface>>(this, &SchemeInterface::schemeCallback);
  callbackCallable->runsOnRenderThread = false;  // it takes this process's guard
  CM::publish(callbackCallable.get());
  addGlobalCptr("*callback*", callbackCallable.get());
  const std::pair<const char*, foreign_func> natives[] = {
      {"random-int", randomInt},
      {"random-real", randomDouble},
      {"random-gaussian", randomGaussian},
      {"fmod", modulo},
      {"tlv-rem", rremainder},
      {"io:read-midi-file", readMIDIFile},
      {"io:read-midi-file-data", readMIDIFileData},
      {"sexpr->string", sexprToString},
      {"print", print},
      {"print-full", printFull},
      {"print-full-nq", printFullNoQuotes},
      {"pprint-error", printError},
      {"print-notification", printNotification},
      {"io:set-caps-through", setCapsThrough},
      {"sys:dump-stack", dumpStack},
      {"sys:verbose-error-logging", extendedErrorLogging},
      {"sys:operations-logging", operationsLogging},
      {"sys:task-queue-logging", taskQueueLogging},
      {"sys:scheme-eval-timer", schemeEvalTimer},
      {"sys:set-default-timeout", setDefaultTimeout},
      {"sys:get-default-timeout", getDefaultTimeout},
      {"get-closure-env", getClosureEnv},
      {"call-cpp-at-time", callCPPAtTime},
  };
  for (const auto& [nativeName, f] : natives) addForeignFunc(nativeName, f);
}

}  // namespace tlv
