// Vector signal processing: matrix product and transpose, one-dimensional
// correlation and convolution, two-dimensional filters over images.
// Definitions in vDSP.h. Thread: any.
#include <algorithm>

#include "platform/accel/AccelLoops.h"

namespace tlv::accel {

namespace {

// ---- algorithm ----

// With unit strides the products are added row by row of B (p outermost),
// which keeps each element's order of addition (p ascending) and lets the
// inner loop run over contiguous elements.
template <class T>
void multiply(const T* a, Stride ia, const T* b, Stride ib, T* c, Stride ic, Length m, Length n, Length p) {
  if (ia == 1 && ib == 1 && ic == 1) {
    for (Length r = 0; r < m; ++r) {
      T* row = c + r * n;
      std::fill(row, row + n, T(0));
      for (Length k = 0; k < p; ++k) {
        const T x = a[r * p + k];
        const T* brow = b + k * n;
        for (Length j = 0; j < n; ++j) row[j] += x * brow[j];
      }
    }
    return;
  }
  for (Length r = 0; r < m; ++r)
    for (Length j = 0; j < n; ++j) {
      T s = 0;
      for (Length k = 0; k < p; ++k) s += at(a, ia, r * p + k) * at(b, ib, k * n + j);
      at(c, ic, r * n + j) = s;
    }
}

template <class T>
void transpose(const T* a, Stride ia, T* c, Stride ic, Length m, Length n) {
  for (Length r = 0; r < m; ++r)
    for (Length j = 0; j < n; ++j) at(c, ic, r * n + j) = at(a, ia, j * m + r);
}

// Unit-stride vectors add filter tap by tap (p outermost), as in multiply.
template <class T>
void correlate(const T* a, Stride ia, const T* f, Stride jf, T* c, Stride ic, Length n, Length p) {
  if (ia == 1 && ic == 1) {
    std::fill(c, c + n, T(0));
    for (Length k = 0; k < p; ++k) {
      const T x = at(f, jf, k);
      const T* from = a + k;
      for (Length i = 0; i < n; ++i) c[i] += from[i] * x;
    }
    return;
  }
  for (Length i = 0; i < n; ++i) {
    T s = 0;
    for (Length k = 0; k < p; ++k) s += at(a, ia, i + k) * at(f, jf, k);
    at(c, ic, i) = s;
  }
}

// The filter's rows and columns before its centre are h = (P − 1)/2 and
// w = (Q − 1)/2; output rows h … NR − P + h and columns w … NC − Q + w have the
// whole filter inside the image, all others are border.
template <class T>
void filter_image(const T* a, Length rows, Length cols, const T* f, T* c, Length p, Length q) {
  std::fill(c, c + rows * cols, T(0));
  if (p == 0 || q == 0 || rows < p || cols < q) return;
  const Length h = (p - 1) / 2, w = (q - 1) / 2, width = cols - q + 1;
  for (Length r = h; r + (p - 1 - h) < rows; ++r) {
    T* out = c + r * cols + w;
    for (Length i = 0; i < p; ++i) {
      const T* in = a + (r - h + i) * cols;
      for (Length j = 0; j < q; ++j) {
        const T x = f[i * q + j];
        const T* from = in + j;
        for (Length k = 0; k < width; ++k) out[k] += from[k] * x;
      }
    }
  }
}

}  // namespace

}  // namespace tlv::accel

// ---- entry points ----

using namespace tlv::accel;

extern "C" {

void vDSP_mmul(const float* A, Stride IA, const float* B, Stride IB, float* C, Stride IC, Length M, Length N,
               Length P) {
  multiply(A, IA, B, IB, C, IC, M, N, P);
}
void vDSP_mmulD(const double* A, Stride IA, const double* B, Stride IB, double* C, Stride IC, Length M, Length N,
                Length P) {
  multiply(A, IA, B, IB, C, IC, M, N, P);
}
void vDSP_mtrans(const float* A, Stride IA, float* C, Stride IC, Length M, Length N) {
  transpose(A, IA, C, IC, M, N);
}
void vDSP_mtransD(const double* A, Stride IA, double* C, Stride IC, Length M, Length N) {
  transpose(A, IA, C, IC, M, N);
}
void vDSP_conv(const float* A, Stride IA, const float* F, Stride IF, float* C, Stride IC, Length N, Length P) {
  correlate(A, IA, F, IF, C, IC, N, P);
}
void vDSP_convD(const double* A, Stride IA, const double* F, Stride IF, double* C, Stride IC, Length N,
                Length P) {
  correlate(A, IA, F, IF, C, IC, N, P);
}
void vDSP_f3x3(const float* A, Length NR, Length NC, const float* F, float* C) {
  filter_image(A, NR, NC, F, C, 3, 3);
}
void vDSP_f3x3D(const double* A, Length NR, Length NC, const double* F, double* C) {
  filter_image(A, NR, NC, F, C, 3, 3);
}
void vDSP_f5x5(const float* A, Length NR, Length NC, const float* F, float* C) {
  filter_image(A, NR, NC, F, C, 5, 5);
}
void vDSP_f5x5D(const double* A, Length NR, Length NC, const double* F, double* C) {
  filter_image(A, NR, NC, F, C, 5, 5);
}
void vDSP_imgfir(const float* A, Length NR, Length NC, const float* F, float* C, Length P, Length Q) {
  filter_image(A, NR, NC, F, C, P, Q);
}
void vDSP_imgfirD(const double* A, Length NR, Length NC, const double* F, double* C, Length P, Length Q) {
  filter_image(A, NR, NC, F, C, P, Q);
}

}  // extern "C"
