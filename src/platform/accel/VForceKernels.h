// Vector maths: the SLEEF loops of each instruction set behind one table, so
// vForce.cpp picks a table once and the AVX loops live in a file of their own
// compiled for AVX (VForceAVX.cpp), entered only where the processor has it.
// Thread: any; the tables are constant.
#pragma once

#include <cstdint>

namespace tlv::accel {

using MapFloats = void (*)(float* y, const float* x, int64_t n);
using MapDoubles = void (*)(double* y, const double* x, int64_t n);
// z = x raised to y.
using PowFloats = void (*)(float* z, const float* y, const float* x, int64_t n);
using PowDoubles = void (*)(double* z, const double* y, const double* x, int64_t n);

struct VForceKernels {
  MapFloats expf, logf, log10f, sinf, cosf, tanf, sinhf, coshf, tanhf;
  MapDoubles exp, log, log10, sin, cos, tan, sinh, cosh, tanh;
  PowFloats powf;
  PowDoubles pow;
};

// Eight floats and four doubles at a time (VForceAVX.cpp).
extern const VForceKernels VFORCE_AVX;
// Four floats and two doubles at a time (vForce.cpp).
extern const VForceKernels VFORCE_SSE2;

}  // namespace tlv::accel
