// "gfx:veclib": a vForce function chosen by op code over the bytes of data
// objects: b0[k] = f(b1[k]) for k < i0, or b0[k] = b0[k] raised to b1[k];
// even codes on floats, odd codes on doubles. Every check runs before the call.
// Thread: executer of the calling process.
#include "NativeScheme/NativeScheme.h"
#include "NumericNatives/AccelFrame.h"
#include "NumericNatives/NumericSupport.h"
#include "platform/accel/vForce.h"

namespace tlv {

namespace {

using numeric::FrameChecks;

constexpr int64_t LAST_CODE = 27;

// ---- rows ----------------------------------------------------------------------

template <class T>
using Map = void (*)(T*, const T*, const int*);
template <class T>
using Power = void (*)(T*, const T*, const T*, const int*);

// The element count n = i0, which the library takes as an int.
int element_count(FrameChecks& k) { return static_cast<int>(k.count(0, "n", 2147483647u)); }

template <class T>
cell* map(scheme* sc, FrameChecks& k, Map<T> fn) {
  if (!k.needs(2, 1, 0)) return sc->F;
  const int n = element_count(k);
  T* result = k.out<T>(0, "the result", {static_cast<uint64_t>(n)});
  const T* x = k.in<T>(1, "the input", {static_cast<uint64_t>(n)});
  if (!k.ok()) return sc->F;
  fn(result, x, &n);
  return sc->T;
}

// (result = b0, exponents = b1, bases = b0): the powers replace the bases.
template <class T>
cell* power(scheme* sc, FrameChecks& k, Power<T> fn) {
  if (!k.needs(2, 1, 0)) return sc->F;
  const int n = element_count(k);
  T* bases = k.out<T>(0, "the bases", {static_cast<uint64_t>(n)});
  const T* exponents = k.in<T>(1, "the exponents", {static_cast<uint64_t>(n)});
  if (!k.ok()) return sc->F;
  fn(bases, exponents, bases, &n);
  return sc->T;
}

cell* dispatch(scheme* sc, FrameChecks& k, int64_t code) {
  switch (code) {
    case 0: return map<float>(sc, k, vvexpf);
    case 1: return map<double>(sc, k, vvexp);
    case 2: return map<float>(sc, k, vvlogf);
    case 3: return map<double>(sc, k, vvlog);
    case 4: return map<float>(sc, k, vvlog10f);
    case 5: return map<double>(sc, k, vvlog10);
    case 6: return power<float>(sc, k, vvpowf);
    case 7: return power<double>(sc, k, vvpow);
    case 8: return map<float>(sc, k, vvsinf);
    case 9: return map<double>(sc, k, vvsin);
    case 10: return map<float>(sc, k, vvcosf);
    case 11: return map<double>(sc, k, vvcos);
    case 12: return map<float>(sc, k, vvtanf);
    case 13: return map<double>(sc, k, vvtan);
    case 14: return map<float>(sc, k, vvsinhf);
    case 15: return map<double>(sc, k, vvsinh);
    case 16: return map<float>(sc, k, vvcoshf);
    case 17: return map<double>(sc, k, vvcosh);
    case 18: return map<float>(sc, k, vvtanhf);
    case 19: return map<double>(sc, k, vvtanh);
    case 20: return map<float>(sc, k, vvrecf);
    case 21: return map<double>(sc, k, vvrec);
    case 22: return map<float>(sc, k, vvsqrtf);
    case 23: return map<double>(sc, k, vvsqrt);
    case 24: return map<float>(sc, k, vvceilf);
    case 25: return map<double>(sc, k, vvceil);
    case 26: return map<float>(sc, k, vvfloorf);
    case 27: return map<double>(sc, k, vvfloor);
    default: return sc->F;
  }
}

}  // namespace

// ---- entry point ---------------------------------------------------------------

cell* NativeScheme::veclib(scheme* sc, cell* args) {
  numeric::Frame& frame = numeric::read_frame(args, numeric::FrameRules::VECLIB, "gfx:veclib", "vec");
  if (frame.code < 0 || frame.code > LAST_CODE) {
    numeric::report("Bad function type selection for vec");
    return sc->F;
  }
  if (frame.badObject) return sc->F;
  FrameChecks checks(frame);
  return dispatch(sc, checks, frame.code);
}

}  // namespace tlv
