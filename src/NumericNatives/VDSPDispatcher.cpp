// "gfx:vdsp": a vDSP function chosen by op code over the bytes of data
// objects, its parameters taken from the argument frame (AccelFrame.h). Each
// code's row names the buffers, integers and reals it uses, the element type
// of each buffer, whether it is read or written, and the elements it touches
// by the definitions in vDSP.h; the row's checks all run before the call.
// Thread: executer of the calling process.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "NativeScheme/NativeScheme.h"
#include "NumericNatives/AccelFrame.h"
#include "NumericNatives/NumericSupport.h"
#include "platform/accel/vDSP.h"
#include "scheme/heap.h"

namespace tlv {

namespace {

using numeric::Extent;
using numeric::FrameChecks;

// Runs one vDSP routine per Scheme call. The entry point sorts the arguments into the thread's
// frame, refuses bad codes and objects, and lets dispatch hand the routine to the row template
// that fits its C signature. A row first proves the lists long enough, then reads counts and
// strides, then turns buffers into checked pointers, and calls the routine only if no check
// failed. It answers #t, a real or a pair of integers, and #f after a refusal. LAST_CODE must
// equal the highest case in dispatch: a case above it could not be reached.
constexpr int64_t LAST_CODE = 101;

// ---- helpers -----------------------------------------------------------------

// The indices of vgathr widened to the library's counts. Only grows.
std::vector<vDSP_Length>& index_scratch() {
  // Thread-local storage outlives the call, so the returned reference stays valid, and two threads
  // gathering at once never share a list.
  thread_local std::vector<vDSP_Length> s;
  return s;
}

cell* integer_pair(scheme* sc, uint64_t first, uint64_t second) {
  cell* a = mk_integer(sc, static_cast<int64_t>(first));
  // Making the second integer, and then the pair, allocates and may start a collection, so each
  // number is held until cons has linked it. Both guards end only after cons has returned.
  gc_protected keep_a(sc, a);
  cell* b = mk_integer(sc, static_cast<int64_t>(second));
  gc_protected keep_b(sc, b);
  return cons(sc, a, b);
}

// ---- rows, by the shape of their parameters ------------------------------------

// C[n·IC] = f(A[n·IA]): A=b0, IA=i0, C=b1, IC=i1, N=i2.
template <class TA, class TC>
cell* unary(scheme* sc, FrameChecks& k, void (*fn)(const TA*, vDSP_Stride, TC*, vDSP_Stride, vDSP_Length)) {
  // This must pass before any list is indexed. The call (gfx:vdsp 0 A 1 C 2 4) gives the buffers
  // A, C and the integers 1, 2, 4, so IA = 1, IC = 2 and N = 4.
  if (!k.needs(2, 3, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), ic = k.signed32(1, "IC");
  const uint64_t n = k.count(2, "N");
  // Each buffer is measured in its own element type. For code 28, double to float, N = 4 with unit
  // strides reads 32 bytes of A and writes 16 bytes of C.
  const TA* a = k.in<TA>(0, "A", {n, ia});
  // The stride widens the reach: N = 4 with IC = 2 touches elements 0, 2, 4 and 6, so C must hold
  // 7 elements, not 4.
  TC* c = k.out<TC>(1, "C", {n, ic});
  // One test covers every check above, because the first failure sticks. It has to stand before
  // the call, since a and c may not be used after a refusal.
  if (!k.ok()) return sc->F;
  fn(a, ia, c, ic, n);
  return sc->T;
}

// C[n·IC] = f(A[n·IA], *B): A=b0, IA=i0, B=&r0, C=b1, IC=i1, N=i2.
template <class T>
cell* with_scalar(scheme* sc, FrameChecks& k,
                  void (*fn)(const T*, vDSP_Stride, const T*, T*, vDSP_Stride, vDSP_Length)) {
  // The scalar comes from the reals, wherever it stood among the arguments. Written as the integer
  // 2 instead of 2.0 it would join the integers, leave the reals empty and get the call refused
  // here.
  if (!k.needs(2, 3, 1)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), ic = k.signed32(1, "IC");
  const uint64_t n = k.count(2, "N");
  const T* a = k.in<T>(0, "A", {n, ia});
  T* c = k.out<T>(1, "C", {n, ic});
  if (!k.ok()) return sc->F;
  // Scheme reals are doubles, so the float rows round here. vDSP takes its scalars by address,
  // hence the local copy.
  const T b = static_cast<T>(k.real(0));
  fn(a, ia, &b, c, ic, n);
  return sc->T;
}

// The integer forms: A=b0, IA=i0, B=&i1, C=b1, IC=i2, N=i3.
cell* with_integer(scheme* sc, FrameChecks& k,
                   void (*fn)(const int32_t*, vDSP_Stride, const int32_t*, int32_t*, vDSP_Stride, vDSP_Length)) {
  if (!k.needs(2, 4, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA");
  // Integers keep the order of the arguments, so B, standing between the two strides, moves IC to
  // index 2 and N to index 3. signed32 has already bounded the value, so the cast loses nothing.
  const int32_t b = static_cast<int32_t>(k.signed32(1, "B"));
  const int64_t ic = k.signed32(2, "IC");
  const uint64_t n = k.count(3, "N");
  const int32_t* a = k.in<int32_t>(0, "A", {n, ia});
  int32_t* c = k.out<int32_t>(1, "C", {n, ic});
  if (!k.ok()) return sc->F;
  fn(a, ia, &b, c, ic, n);
  return sc->T;
}

// C[n·IC] = f(A[n·IA], B[n·IB]): A=b0, IA=i0, B=b1, IB=i1, C=b2, IC=i2, N=i3.
// vsub and vdiv take their first buffer as the subtrahend and divisor.
template <class T>
cell* binary(scheme* sc, FrameChecks& k,
             void (*fn)(const T*, vDSP_Stride, const T*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length)) {
  // The operand order matters for codes 64, 65, 100 and 101: with 2 in the first buffer and 10 in
  // the second, vdiv writes 5 and vsub writes 8.
  if (!k.needs(3, 4, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), ib = k.signed32(1, "IB"), ic = k.signed32(2, "IC");
  const uint64_t n = k.count(3, "N");
  const T* a = k.in<T>(0, "A", {n, ia});
  const T* b = k.in<T>(1, "B", {n, ib});
  T* c = k.out<T>(2, "C", {n, ic});
  if (!k.ok()) return sc->F;
  fn(a, ia, b, ib, c, ic, n);
  return sc->T;
}

// Generators: C=b0, IC=i0, N=i1 with A=&r0 (fill), or A=&r0, B=&r1.
template <class T>
cell* fill(scheme* sc, FrameChecks& k, void (*fn)(const T*, T*, vDSP_Stride, vDSP_Length)) {
  // With no input buffer, the only data object is the target, and the value to store is the first
  // real.
  if (!k.needs(1, 2, 1)) return sc->F;
  const int64_t ic = k.signed32(0, "IC");
  const uint64_t n = k.count(1, "N");
  T* c = k.out<T>(0, "C", {n, ic});
  if (!k.ok()) return sc->F;
  const T a = static_cast<T>(k.real(0));
  fn(&a, c, ic, n);
  return sc->T;
}

// Unlike fill, this takes its value from the integers, ahead of the stride: the integers 7, 1, 4
// store 7 in elements 0 to 3.
cell* fill_integer(scheme* sc, FrameChecks& k) {
  if (!k.needs(1, 3, 0)) return sc->F;
  const int32_t a = static_cast<int32_t>(k.signed32(0, "A"));
  const int64_t ic = k.signed32(1, "IC");
  const uint64_t n = k.count(2, "N");
  int32_t* c = k.out<int32_t>(0, "C", {n, ic});
  if (!k.ok()) return sc->F;
  vDSP_vfilli(&a, c, ic, n);
  return sc->T;
}

// Serves two generators that read the second real differently. With the reals 0 and 2 and N = 5,
// vramp takes 2 as the step and writes 0, 2, 4, 6, 8, while vgen takes it as the end value and
// writes 0, 0.5, 1, 1.5, 2.
template <class T>
cell* two_values(scheme* sc, FrameChecks& k, void (*fn)(const T*, const T*, T*, vDSP_Stride, vDSP_Length)) {
  if (!k.needs(1, 2, 2)) return sc->F;
  const int64_t ic = k.signed32(0, "IC");
  const uint64_t n = k.count(1, "N");
  T* c = k.out<T>(0, "C", {n, ic});
  if (!k.ok()) return sc->F;
  const T a = static_cast<T>(k.real(0)), b = static_cast<T>(k.real(1));
  fn(&a, &b, c, ic, n);
  return sc->T;
}

// A=b0, IA=i0, B=&r0 (low), C=&r1 (high), D=b1, ID=i1, N=i2: (NLow . NHigh).
template <class T>
cell* clip(scheme* sc, FrameChecks& k,
           void (*fn)(const T*, vDSP_Stride, const T*, const T*, T*, vDSP_Stride, vDSP_Length, vDSP_Length*,
                      vDSP_Length*)) {
  if (!k.needs(2, 3, 2)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), id = k.signed32(1, "ID");
  const uint64_t n = k.count(2, "N");
  const T* a = k.in<T>(0, "A", {n, ia});
  T* d = k.out<T>(1, "D", {n, id});
  if (!k.ok()) return sc->F;
  const T low = static_cast<T>(k.real(0)), high = static_cast<T>(k.real(1));
  // The routine reports how many elements it clipped at each end. Clipping -2, 0.5, 3 to the range
  // 0 to 1 writes 0, 0.5, 1 and answers (1 . 1).
  vDSP_Length below = 0, above = 0;
  fn(a, ia, &low, &high, d, id, n, &below, &above);
  return integer_pair(sc, below, above);
}

// vgathr: A=b0, B=b1 (unsigned 32-bit indices from 1), IB=i0, C=b2, IC=i1,
// N=i2. Every index must name an element of A; they are widened into
// scratch, which the call then reads with unit stride.
template <class T>
cell* gather(scheme* sc, FrameChecks& k,
             void (*fn)(const T*, const vDSP_Length*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length)) {
  if (!k.needs(3, 3, 0)) return sc->F;
  const int64_t ib = k.signed32(0, "IB"), ic = k.signed32(1, "IC");
  const uint64_t n = k.count(2, "N");
  // How far A is read depends on the values in B, which no extent can express. The empty extent
  // therefore only yields A's storage, and the loop below does the bounds check.
  const T* a = k.in<T>(0, "A", {});
  const uint32_t* b = k.in<uint32_t>(1, "B", {n, ib});
  T* c = k.out<T>(2, "C", {n, ic});
  // Only whole elements count: a buffer of 18 bytes holds 4 floats, so 4 is then the highest index
  // allowed.
  const uint64_t held = k.elements<T>(0);
  // ok() is tested before each read of B, so a refused B is never dereferenced and the loop stops
  // at the first bad index.
  for (uint64_t i = 0; k.ok() && i < n; i++) {
    const uint32_t index = b[static_cast<int64_t>(i) * ib];
    if (index < 1 || index > held)
      k.fail("index %u at B[%llu] is outside A's elements 1 to %llu", index, static_cast<unsigned long long>(i),
             static_cast<unsigned long long>(held));
  }
  if (!k.ok()) return sc->F;
  std::vector<vDSP_Length>& wide = index_scratch();
  // Sized only after all checks, so a refused call does not grow the list. The copy is needed
  // because the routine takes vDSP_Length indices, which are wider than B's 32 bits.
  wide.resize(n);
  // The stride is used up here, which is why the call passes 1. With IB = 2 and B holding 3, 9, 1,
  // N = 2 gives the indices 3, 1, so C receives A's third and first elements.
  for (uint64_t i = 0; i < n; i++) wide[i] = b[static_cast<int64_t>(i) * ib];
  fn(a, wide.data(), 1, c, ic, n);
  return sc->T;
}

// vindex: A=b0, B=b1 (indices from 0, truncated), IB=i0, C=b2, IC=i1, N=i2.
template <class T>
cell* look_up(scheme* sc, FrameChecks& k, void (*fn)(const T*, const T*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length)) {
  if (!k.needs(3, 3, 0)) return sc->F;
  const int64_t ib = k.signed32(0, "IB"), ic = k.signed32(1, "IC");
  const uint64_t n = k.count(2, "N");
  const T* a = k.in<T>(0, "A", {});
  const T* b = k.in<T>(1, "B", {n, ib});
  T* c = k.out<T>(2, "C", {n, ic});
  // The length is compared as a double, so a huge or infinite index can be tested without first
  // being cast to an integer.
  const double held = static_cast<double>(k.elements<T>(0));
  for (uint64_t i = 0; k.ok() && i < n; i++) {
    // The check works on the truncated value: with 4 elements in A, 3.9 becomes 3 and passes, 4.0
    // is refused, and -0.5 becomes negative zero, which passes as 0.
    const double whole = std::trunc(static_cast<double>(b[static_cast<int64_t>(i) * ib]));
    // The condition is written as a negation so that NaN, which fails both comparisons, is refused
    // too.
    if (!(whole >= 0 && whole < held))
      k.fail("index %g at B[%llu] is outside A's elements 0 to %.0f", whole, static_cast<unsigned long long>(i),
             held - 1);
  }
  if (!k.ok()) return sc->F;
  fn(a, b, ib, c, ic, n);
  return sc->T;
}

// C=b0, IC=i0, N=i1, reversed in place.
template <class T>
cell* reverse(scheme* sc, FrameChecks& k, void (*fn)(T*, vDSP_Stride, vDSP_Length)) {
  // The one buffer is both source and target, so it has to be mutable. With IC = 2 and N = 3,
  // elements 0 and 4 change places and elements 1, 2 and 3 stay as they are.
  if (!k.needs(1, 2, 0)) return sc->F;
  const int64_t ic = k.signed32(0, "IC");
  const uint64_t n = k.count(1, "N");
  T* c = k.out<T>(0, "C", {n, ic});
  if (!k.ok()) return sc->F;
  fn(c, ic, n);
  return sc->T;
}

// A=b0, IA=i0, B=i1 (most crossings), N=i2: (index of the last . count).
template <class T>
cell* crossings(scheme* sc, FrameChecks& k,
                void (*fn)(const T*, vDSP_Stride, vDSP_Length, vDSP_Length*, vDSP_Length*, vDSP_Length)) {
  if (!k.needs(1, 3, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA");
  // B limits how many crossings are looked for and N is the length of A. The routine takes N as
  // its last parameter, after the two result addresses, so the order here differs from the order
  // in the call.
  const uint64_t most = k.count(1, "B"), n = k.count(2, "N");
  const T* a = k.in<T>(0, "A", {n, ia});
  if (!k.ok()) return sc->F;
  vDSP_Length last = 0, found = 0;
  fn(a, ia, most, &last, &found, n);
  return integer_pair(sc, last, found);
}

// vlint: A=b0 (a table of M), B=b1, IB=i0, C=b2, IC=i1, N=i2, M=i3.
template <class T>
cell* table(scheme* sc, FrameChecks& k,
            void (*fn)(const T*, const T*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length, vDSP_Length)) {
  if (!k.needs(3, 4, 0)) return sc->F;
  const int64_t ib = k.signed32(0, "IB"), ic = k.signed32(1, "IC");
  const uint64_t n = k.count(2, "N"), m = k.count(3, "M");
  // A is a table read with unit stride, and with N = 0 nothing is looked up, so no length is asked
  // of it. For the table 10, 20, 40, a B value of 1.5 lies halfway between elements 1 and 2 and
  // gives 30.
  const T* a = k.in<T>(0, "A", {n > 0 ? m : 0});
  const T* b = k.in<T>(1, "B", {n, ib});
  T* c = k.out<T>(2, "C", {n, ic});
  if (!k.ok()) return sc->F;
  fn(a, b, ib, c, ic, n, m);
  return sc->T;
}

// vrsum: A=b0, IA=i0, S=&r0, C=b1, IC=i1, N=i2.
template <class T>
cell* running_sum(scheme* sc, FrameChecks& k,
                  void (*fn)(const T*, vDSP_Stride, const T*, T*, vDSP_Stride, vDSP_Length)) {
  // The parameters have the same order and types as those of the scalar rows, so their checks fit
  // unchanged. vrsum leaves A's first element out of the sum: 1, 2, 3 with S = 1 gives 0, 2, 5.
  return with_scalar<T>(sc, k, fn);
}

// vsort: C=b0, N=i0, Order=i1.
template <class T>
cell* sort(scheme* sc, FrameChecks& k, void (*fn)(T*, vDSP_Length, int)) {
  if (!k.needs(1, 2, 0)) return sc->F;
  const uint64_t n = k.count(0, "N");
  // An order of 1 sorts upward and -1 downward. vsort has no stride, so the count comes first in
  // the integers and the extent keeps its unit stride.
  const int order = static_cast<int>(k.signed32(1, "Order"));
  T* c = k.out<T>(0, "C", {n});
  if (!k.ok()) return sc->F;
  fn(c, n, order);
  return sc->T;
}

// mmul: A=b0, IA=i0, B=b1, IB=i1, C=b2, IC=i2, M=i3, N=i4, P=i5.
template <class T>
cell* product(scheme* sc, FrameChecks& k,
              void (*fn)(const T*, vDSP_Stride, const T*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length, vDSP_Length,
                         vDSP_Length)) {
  if (!k.needs(3, 6, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), ib = k.signed32(1, "IB"), ic = k.signed32(2, "IC");
  const uint64_t m = k.count(3, "M"), n = k.count(4, "N"), p = k.count(5, "P");
  const bool some = m > 0 && n > 0;  // C has elements; A and B are read only then
  // Each count is at most 2^32 − 1, so a product of two cannot wrap in 64 bits. M = 2, N = 3, P =
  // 4 needs 8 elements of A, 12 of B and 6 of C.
  const T* a = k.in<T>(0, "A", {some ? m * p : 0, ia});
  const T* b = k.in<T>(1, "B", {some ? p * n : 0, ib});
  T* c = k.out<T>(2, "C", {m * n, ic});
  if (!k.ok()) return sc->F;
  fn(a, ia, b, ib, c, ic, m, n, p);
  return sc->T;
}

// mtrans: A=b0 (N×M), IA=i0, C=b1 (M×N), IC=i1, M=i2, N=i3.
template <class T>
cell* transpose(scheme* sc, FrameChecks& k,
                void (*fn)(const T*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length, vDSP_Length)) {
  if (!k.needs(2, 4, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), ic = k.signed32(1, "IC");
  // M and N describe the result, not the source. M = 2, N = 3 reads A as the rows (1 2) (3 4) (5
  // 6) and writes C as (1 3 5) (2 4 6).
  const uint64_t m = k.count(2, "M"), n = k.count(3, "N");
  const T* a = k.in<T>(0, "A", {m * n, ia});
  T* c = k.out<T>(1, "C", {m * n, ic});
  if (!k.ok()) return sc->F;
  fn(a, ia, c, ic, m, n);
  return sc->T;
}

// dotpr: A=b0, IA=i0, B=b1, IB=i1, N=i2: a real.
template <class T>
cell* dot(scheme* sc, FrameChecks& k, void (*fn)(const T*, vDSP_Stride, const T*, vDSP_Stride, T*, vDSP_Length)) {
  if (!k.needs(2, 3, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), ib = k.signed32(1, "IB");
  const uint64_t n = k.count(2, "N");
  const T* a = k.in<T>(0, "A", {n, ia});
  const T* b = k.in<T>(1, "B", {n, ib});
  if (!k.ok()) return sc->F;
  // The result goes to a local and not to a buffer, so both operands may be immutable data.
  // Multiplying 1, 2, 3 by 4, 5, 6 gives 32.
  T c = 0;
  fn(a, ia, b, ib, &c, n);
  return mk_real(sc, static_cast<double>(c));
}

// The reductions: A=b0, IA=i0, N=i1: a real.
template <class T>
cell* reduce(scheme* sc, FrameChecks& k, void (*fn)(const T*, vDSP_Stride, T*, vDSP_Length)) {
  // Codes 36 to 53 share this row and differ only in the routine. For -3, 1, 2, maxv gives 2,
  // maxmgv 3, meamgv 2, sve 0, svemg 6 and svesq 14.
  if (!k.needs(1, 2, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA");
  const uint64_t n = k.count(1, "N");
  const T* a = k.in<T>(0, "A", {n, ia});
  if (!k.ok()) return sc->F;
  T c = 0;
  fn(a, ia, &c, n);
  return mk_real(sc, static_cast<double>(c));
}

// vintb: A=b0, IA=i0, B=b1, IB=i1, C=&r0, D=b1, ID=i2, N=i3: the result
// replaces the second buffer.
template <class T>
cell* interpolate(scheme* sc, FrameChecks& k,
                  void (*fn)(const T*, vDSP_Stride, const T*, vDSP_Stride, const T*, T*, vDSP_Stride, vDSP_Length)) {
  if (!k.needs(2, 4, 1)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), ib = k.signed32(1, "IB"), id = k.signed32(2, "ID");
  const uint64_t n = k.count(3, "N");
  const T* a = k.in<T>(0, "A", {n, ia});
  const T* b = k.in<T>(1, "B", {n, ib});
  // The second buffer is checked twice, once as input with stride IB and once as output with
  // stride ID, so it must be mutable and long enough for both. A = 10, B = 20 and C = 0.25 leave
  // 12.5 in it.
  T* d = k.out<T>(1, "D", {n, id});
  if (!k.ok()) return sc->F;
  const T c = static_cast<T>(k.real(0));
  fn(a, ia, b, ib, &c, d, id, n);
  return sc->T;
}

// vpoly: A=b0 (P + 1 coefficients), IA=i0, B=b1, IB=i1, C=b2, IC=i2, N=i3, P=i4.
template <class T>
cell* polynomial(scheme* sc, FrameChecks& k,
                 void (*fn)(const T*, vDSP_Stride, const T*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length, vDSP_Length)) {
  if (!k.needs(3, 5, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), ib = k.signed32(1, "IB"), ic = k.signed32(2, "IC");
  const uint64_t n = k.count(3, "N"), p = k.count(4, "P");
  // A polynomial of degree P has P + 1 coefficients, the highest power first: 2, 3, 1 with P = 2
  // at x = 2 gives 8 + 6 + 1 = 15. The sum is formed in 64 bits, so the largest P does not wrap.
  const T* a = k.in<T>(0, "A", {n > 0 ? p + 1 : 0, ia});
  const T* b = k.in<T>(1, "B", {n, ib});
  T* c = k.out<T>(2, "C", {n, ic});
  if (!k.ok()) return sc->F;
  fn(a, ia, b, ib, c, ic, n, p);
  return sc->T;
}

// conv: A=b0, IA=i0, F=b1, IF=i1, C=b2, IC=i2, N=i3, P=i4. A holds N + P − 1
// elements; with a negative IF, F starts at its element P − 1.
template <class T>
cell* convolve(scheme* sc, FrameChecks& k,
               void (*fn)(const T*, vDSP_Stride, const T*, vDSP_Stride, T*, vDSP_Stride, vDSP_Length, vDSP_Length)) {
  if (!k.needs(3, 5, 0)) return sc->F;
  const int64_t ia = k.signed32(0, "IA"), jf = k.signed32(1, "IF"), ic = k.signed32(2, "IC");
  const uint64_t n = k.count(3, "N"), p = k.count(4, "P");
  const bool some = n > 0 && p > 0;
  // N = 4 and P = 3 read 6 elements of A. The guard matters when both are 0, because the unsigned
  // N + P − 1 would then wrap to a huge count.
  const T* a = k.in<T>(0, "A", {some ? n + p - 1 : 0, ia});
  // The pointer handed on is that of element base. With IF = -1 and P = 3 it points at element 2,
  // and the routine walks back over 2, 1, 0.
  const T* f = k.in<T>(1, "F", {n > 0 ? p : 0, jf, jf < 0 && p > 0 ? p - 1 : 0});
  T* c = k.out<T>(2, "C", {n, ic});
  if (!k.ok()) return sc->F;
  fn(a, ia, f, jf, c, ic, n, p);
  return sc->T;
}

// Windows: C=b0, N=i0, Flag=i1.
template <class T>
cell* window(scheme* sc, FrameChecks& k, void (*fn)(T*, vDSP_Length, int)) {
  if (!k.needs(1, 2, 0)) return sc->F;
  const uint64_t n = k.count(0, "N");
  const int flag = static_cast<int>(k.signed32(1, "Flag"));
  // All N elements are required whatever the flag says. The half-window flag makes the routine
  // fill only (N + 1)/2 of them, yet N = 8 still needs room for 8.
  T* c = k.out<T>(0, "C", {n});
  if (!k.ok()) return sc->F;
  fn(c, n, flag);
  return sc->T;
}

// The sides of a P×Q filter over an NR×NC image: odd, and at most NR and NC.
void filter_sides(FrameChecks& k, uint64_t rows, uint64_t cols, uint64_t p, uint64_t q) {
  // Zero counts as even, so an empty filter is refused here as well. P is held against the rows
  // and Q against the columns: a 5 x 5 filter does not fit a 4 x 9 image.
  if (p % 2 == 0 || q % 2 == 0)
    k.fail("the filter's sides %llu x %llu must be odd", static_cast<unsigned long long>(p),
           static_cast<unsigned long long>(q));
  else if (p > rows || q > cols)
    k.fail("the filter's sides %llu x %llu exceed the image's %llu x %llu", static_cast<unsigned long long>(p),
           static_cast<unsigned long long>(q), static_cast<unsigned long long>(rows),
           static_cast<unsigned long long>(cols));
}

// f3x3, f5x5: A=b0, NR=i0, NC=i1, F=b1, C=b2.
template <class T, uint64_t SIDE>
cell* fixed_filter(scheme* sc, FrameChecks& k, void (*fn)(const T*, vDSP_Length, vDSP_Length, const T*, T*)) {
  if (!k.needs(3, 2, 0)) return sc->F;
  const uint64_t rows = k.count(0, "NR"), cols = k.count(1, "NC");
  // A refused count comes back as 0, so the sides are compared only while both counts stand.
  if (k.ok()) filter_sides(k, rows, cols, SIDE, SIDE);
  const T* a = k.in<T>(0, "A", {rows * cols});
  // SIDE is fixed by the dispatch case, so the filter needs 9 coefficients for f3x3 and 25 for
  // f5x5.
  const T* f = k.in<T>(1, "F", {SIDE * SIDE});
  T* c = k.out<T>(2, "C", {rows * cols});
  if (!k.ok()) return sc->F;
  fn(a, rows, cols, f, c);
  return sc->T;
}

// imgfir: A=b0, NR=i0, NC=i1, F=b1, C=b2, P=i2, Q=i3.
template <class T>
cell* filter(scheme* sc, FrameChecks& k,
             void (*fn)(const T*, vDSP_Length, vDSP_Length, const T*, T*, vDSP_Length, vDSP_Length)) {
  if (!k.needs(3, 4, 0)) return sc->F;
  const uint64_t rows = k.count(0, "NR"), cols = k.count(1, "NC"), p = k.count(2, "P"), q = k.count(3, "Q");
  if (k.ok()) filter_sides(k, rows, cols, p, q);
  const T* a = k.in<T>(0, "A", {rows * cols});
  // Here the filter's size comes from the caller: P = 3 and Q = 5 read 15 coefficients.
  // filter_sides must have passed for P and Q to be odd and within the image.
  const T* f = k.in<T>(1, "F", {p * q});
  T* c = k.out<T>(2, "C", {rows * cols});
  if (!k.ok()) return sc->F;
  fn(a, rows, cols, f, c, p, q);
  return sc->T;
}

// Random fill: element k of b0 for k = 0, step, 2·step, … below the bound
// (i1, elements of the buffer), from the C library generator: rand()·2^−31
// for floats, rand()/(2^31 − 1) for doubles.
template <class T>
cell* random_fill(scheme* sc, FrameChecks& k) {
  if (!k.needs(1, 2, 0)) return sc->F;
  // These are the raw 64-bit integers, without the 32-bit limits of count and signed32, so the
  // range tests below are the only ones they get.
  const int64_t step = k.integer(0), bound = k.integer(1);
  const uint64_t held = k.elements<T>(0);
  // A step of 0 would keep the fill loop at element 0 for ever.
  if (step < 1)
    k.fail("step %lld must be 1 or more", static_cast<long long>(step));
  else if (bound < 0 || static_cast<uint64_t>(bound) > held)
    k.fail("bound %lld is outside the buffer's 0 to %llu elements", static_cast<long long>(bound),
           static_cast<unsigned long long>(held));
  // The bound has already been held against the buffer's length, so the empty extent serves only
  // to demand a mutable buffer and fetch its address.
  T* c = k.out<T>(0, "C", {});
  if (!k.ok()) return sc->F;
  // Step 2 with bound 5 fills elements 0, 2 and 4 and leaves 1 and 3 alone. i stays below the
  // bound and both values fit in 63 bits, so the unsigned sum cannot wrap.
  for (uint64_t i = 0; i < static_cast<uint64_t>(bound); i += static_cast<uint64_t>(step)) {
    // The element size picks the scaling. As a float, 2^31 − 1 rounds up to 2^31, so the value 1
    // can occur in the float form as well as in the double form.
    if constexpr (sizeof(T) == sizeof(float))
      c[i] = static_cast<float>(std::rand()) * 0x1p-31f;
    else
      c[i] = static_cast<double>(std::rand()) / 2147483647.0;
  }
  return sc->T;
}

// ---- the dispatch --------------------------------------------------------------

cell* dispatch(scheme* sc, FrameChecks& k, int64_t code) {
  using F = float;
  using D = double;
  // The codes are what Scheme callers pass, so existing ones must keep their meaning. The compiler
  // rejects a routine whose signature does not fit its row, but not a mix-up between routines of
  // the same shape, such as vadd and vmul.
  switch (code) {
    case 0: return unary<F, F>(sc, k, vDSP_vabs);
    case 1: return unary<D, D>(sc, k, vDSP_vabsD);
    case 2: return unary<int32_t, int32_t>(sc, k, vDSP_vabsi);
    case 3: return fill<F>(sc, k, vDSP_vfill);
    case 4: return fill<D>(sc, k, vDSP_vfillD);
    case 5: return fill_integer(sc, k);
    case 6: return two_values<F>(sc, k, vDSP_vramp);
    case 7: return two_values<D>(sc, k, vDSP_vrampD);
    case 8: return two_values<F>(sc, k, vDSP_vgen);
    case 9: return two_values<D>(sc, k, vDSP_vgenD);
    case 10: return unary<F, F>(sc, k, vDSP_vfrac);
    case 11: return unary<D, D>(sc, k, vDSP_vfracD);
    case 12: return clip<F>(sc, k, vDSP_vclipc);
    case 13: return clip<D>(sc, k, vDSP_vclipcD);
    case 14: return gather<F>(sc, k, vDSP_vgathr);
    case 15: return gather<D>(sc, k, vDSP_vgathrD);
    case 16: return look_up<F>(sc, k, vDSP_vindex);
    case 17: return look_up<D>(sc, k, vDSP_vindexD);
    case 18: return reverse<F>(sc, k, vDSP_vrvrs);
    case 19: return reverse<D>(sc, k, vDSP_vrvrsD);
    case 20: return crossings<F>(sc, k, vDSP_nzcros);
    case 21: return crossings<D>(sc, k, vDSP_nzcrosD);
    case 22: return table<F>(sc, k, vDSP_vlint);
    case 23: return table<D>(sc, k, vDSP_vlintD);
    case 24: return running_sum<F>(sc, k, vDSP_vrsum);
    case 25: return running_sum<D>(sc, k, vDSP_vrsumD);
    case 26: return sort<F>(sc, k, vDSP_vsort);
    case 27: return sort<D>(sc, k, vDSP_vsortD);
    // Codes 28 and 29 convert between precisions, so their source and target types differ and are
    // named in opposite order.
    case 28: return unary<D, F>(sc, k, vDSP_vdpsp);
    case 29: return unary<F, D>(sc, k, vDSP_vspdp);
    case 30: return product<F>(sc, k, vDSP_mmul);
    case 31: return product<D>(sc, k, vDSP_mmulD);
    case 32: return transpose<F>(sc, k, vDSP_mtrans);
    case 33: return transpose<D>(sc, k, vDSP_mtransD);
    case 34: return dot<F>(sc, k, vDSP_dotpr);
    case 35: return dot<D>(sc, k, vDSP_dotprD);
    case 36: return reduce<F>(sc, k, vDSP_maxv);
    case 37: return reduce<D>(sc, k, vDSP_maxvD);
    case 38: return reduce<F>(sc, k, vDSP_maxmgv);
    case 39: return reduce<D>(sc, k, vDSP_maxmgvD);
    case 40: return reduce<F>(sc, k, vDSP_minv);
    case 41: return reduce<D>(sc, k, vDSP_minvD);
    case 42: return reduce<F>(sc, k, vDSP_minmgv);
    case 43: return reduce<D>(sc, k, vDSP_minmgvD);
    case 44: return reduce<F>(sc, k, vDSP_meanv);
    case 45: return reduce<D>(sc, k, vDSP_meanvD);
    case 46: return reduce<F>(sc, k, vDSP_meamgv);
    case 47: return reduce<D>(sc, k, vDSP_meamgvD);
    case 48: return reduce<F>(sc, k, vDSP_sve);
    case 49: return reduce<D>(sc, k, vDSP_sveD);
    case 50: return reduce<F>(sc, k, vDSP_svemg);
    case 51: return reduce<D>(sc, k, vDSP_svemgD);
    case 52: return reduce<F>(sc, k, vDSP_svesq);
    case 53: return reduce<D>(sc, k, vDSP_svesqD);
    case 54: return with_scalar<F>(sc, k, vDSP_vsadd);
    case 55: return with_scalar<D>(sc, k, vDSP_vsaddD);
    case 56: return with_integer(sc, k, vDSP_vsaddi);
    case 57: return with_scalar<F>(sc, k, vDSP_vsdiv);
    case 58: return with_scalar<D>(sc, k, vDSP_vsdivD);
    case 59: return with_integer(sc, k, vDSP_vsdivi);
    case 60: return with_scalar<F>(sc, k, vDSP_vsmul);
    case 61: return with_scalar<D>(sc, k, vDSP_vsmulD);
    case 62: return binary<F>(sc, k, vDSP_vadd);
    case 63: return binary<D>(sc, k, vDSP_vaddD);
    case 64: return binary<F>(sc, k, vDSP_vdiv);
    case 65: return binary<D>(sc, k, vDSP_vdivD);
    case 66: return binary<F>(sc, k, vDSP_vmul);
    case 67: return binary<D>(sc, k, vDSP_vmulD);
    case 68: return binary<F>(sc, k, vDSP_vmax);
    case 69: return binary<D>(sc, k, vDSP_vmaxD);
    case 70: return binary<F>(sc, k, vDSP_vmaxmg);
    case 71: return binary<D>(sc, k, vDSP_vmaxmgD);
    case 72: return binary<F>(sc, k, vDSP_vmin);
    case 73: return binary<D>(sc, k, vDSP_vminD);
    case 74: return binary<F>(sc, k, vDSP_vminmg);
    case 75: return binary<D>(sc, k, vDSP_vminmgD);
    case 76: return binary<F>(sc, k, vDSP_vdist);
    case 77: return binary<D>(sc, k, vDSP_vdistD);
    case 78: return binary<F>(sc, k, vDSP_vtmerg);
    case 79: return binary<D>(sc, k, vDSP_vtmergD);
    case 80: return interpolate<F>(sc, k, vDSP_vintb);
    case 81: return interpolate<D>(sc, k, vDSP_vintbD);
    case 82: return polynomial<F>(sc, k, vDSP_vpoly);
    case 83: return polynomial<D>(sc, k, vDSP_vpolyD);
    case 84: return convolve<F>(sc, k, vDSP_conv);
    case 85: return convolve<D>(sc, k, vDSP_convD);
    case 86: return window<F>(sc, k, vDSP_blkman_window);
    case 87: return window<D>(sc, k, vDSP_blkman_windowD);
    case 88: return window<F>(sc, k, vDSP_hamm_window);
    case 89: return window<D>(sc, k, vDSP_hamm_windowD);
    case 90: return window<F>(sc, k, vDSP_hann_window);
    case 91: return window<D>(sc, k, vDSP_hann_windowD);
    case 92: return fixed_filter<F, 3>(sc, k, vDSP_f3x3);
    case 93: return fixed_filter<D, 3>(sc, k, vDSP_f3x3D);
    case 94: return fixed_filter<F, 5>(sc, k, vDSP_f5x5);
    case 95: return fixed_filter<D, 5>(sc, k, vDSP_f5x5D);
    case 96: return filter<F>(sc, k, vDSP_imgfir);
    case 97: return filter<D>(sc, k, vDSP_imgfirD);
    case 98: return random_fill<F>(sc, k);
    case 99: return random_fill<D>(sc, k);
    case 100: return binary<F>(sc, k, vDSP_vsub);
    case 101: return binary<D>(sc, k, vDSP_vsubD);
    // Every code from 0 to LAST_CODE has a case and the entry point refuses the rest, so a call
    // from there does not get here.
    default: return sc->F;
  }
}

}  // namespace

// ---- entry point ---------------------------------------------------------------

cell* NativeScheme::vDSP(scheme* sc, cell* args) {
  numeric::Frame& frame = numeric::read_frame(args, numeric::FrameRules::VDSP, "gfx:vdsp", "vDSP");
  // A first argument that is no integer leaves the code at -1 and is refused by the same test. The
  // code is judged before the objects, so a bad code is reported even when an object is bad too.
  if (frame.code < 0 || frame.code > LAST_CODE) {
    numeric::report("Bad function type selection for vDSP");
    return sc->F;
  }
  // read_frame has already written the line for the bad object, so nothing more is reported.
  if (frame.badObject) return sc->F;
  // A new checker for each call, because a failed one never returns to ok.
  FrameChecks checks(frame);
  return dispatch(sc, checks, frame.code);
}

}  // namespace tlv
