// The matrix product of two row-major matrices held in Scheme vectors,
// through the serial BLAS: it starts no threads of its own, so none competes
// with the audio threads.
// Thread: executer of the calling process.
#include <cblas.h>

#include <cstring>

#include "NativeScheme/NativeScheme.h"
#include "NumericNatives/NumericSupport.h"
#include "scheme/native_args.h"

namespace tlv {

namespace {

constexpr const char* WHO = "math:matrix*";

// How the options shape the product of A (LA elements) and B (LB elements)
// over the inner dimension n: M = LA/n rows of the result, N = LB/n columns.
// A is stored M×n (n×M when transposed, leading dimension M); B is stored n×N
// (N×n when transposed, leading dimension n).
struct Shape {
  int64_t M, N, K;
  bool transposeA = false, transposeB = false;
  cell* destination = nullptr;
};

// The options after n, in order: the two symbols and destination vectors (a
// later vector replaces an earlier one); anything else is passed over.
void read_options(cell* options, Shape* shape) {
  for (; is_pair(options); options = cdr(options)) {
    cell* o = car(options);
    if (is_vector(o)) {
      shape->destination = o;
    } else if (is_symbol(o)) {
      const char* name = symname(o);
      if (std::strcmp(name, "transpose_a") == 0) shape->transposeA = true;
      if (std::strcmp(name, "transpose_b") == 0) shape->transposeB = true;
    }
  }
}

}  // namespace

cell* NativeScheme::matrixMultiply(scheme* sc, cell* args) {
  cell* a = tlv::argument(args, 0);
  cell* b = tlv::argument(args, 1);
  cell* dimension = tlv::argument(args, 2);
  if (!is_vector(a) || !is_vector(b)) {
    numeric::report("%s: A and B must be vectors", WHO);
    return sc->F;
  }
  const int64_t LA = numeric::length(a), LB = numeric::length(b);
  const int64_t n = is_number(dimension) && is_integer(dimension) ? ivalue(dimension) : 0;
  if (n < 1 || LA % n != 0 || LB % n != 0) {
    numeric::report("Bad Matrix Dimensions");
    return sc->F;
  }
  Shape shape{LA / n, LB / n, n};
  read_options(cdr(cdr(cdr(args))), &shape);
  const int64_t cells = shape.M * shape.N;
  if (cells > INT32_MAX) {
    numeric::report("%s: the product of %lld by %lld elements is too large", WHO, static_cast<long long>(shape.M),
                    static_cast<long long>(shape.N));
    return sc->F;
  }
  if (shape.destination && numeric::length(shape.destination) < cells) {
    numeric::report("%s: the destination (%lld) is shorter than the product (%lld)", WHO,
                    static_cast<long long>(numeric::length(shape.destination)), static_cast<long long>(cells));
    return sc->F;
  }
  numeric::Scratch& s = numeric::scratch();
  if (!numeric::read_numbers(WHO, "A", a, LA, s.a) || !numeric::read_numbers(WHO, "B", b, LB, s.b)) return sc->F;
  s.out.resize(static_cast<size_t>(cells));
  if (cells > 0) {
    const auto M = static_cast<blasint>(shape.M), N = static_cast<blasint>(shape.N), K = static_cast<blasint>(shape.K);
    cblas_dgemm(CblasRowMajor, shape.transposeA ? CblasTrans : CblasNoTrans,
                shape.transposeB ? CblasTrans : CblasNoTrans, M, N, K, 1.0, s.a.data(), shape.transposeA ? M : K,
                s.b.data(), shape.transposeB ? K : N, 0.0, s.out.data(), N);
  }
  const double* out = s.out.data();
  if (shape.destination) {
    numeric::write_reals(sc, shape.destination, cells, false, [out](int64_t i) { return out[i]; });
    return sc->T;
  }
  cell* result = mk_vector(sc, static_cast<int32_t>(cells));
  // Held while its reals are made, and let go on every way out.
  struct Held {
    scheme* sc;
    cell* c;
    ~Held() { sc->protected_cells.erase(c); }
  } held{sc, result};
  sc->protected_cells.insert(result);
  numeric::write_reals(sc, result, cells, false, [out](int64_t i) { return out[i]; });
  return result;
}

}  // namespace tlv
