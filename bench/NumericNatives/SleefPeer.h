// The vector maths benchmark's SLEEF peers (sleef_peer.cpp, built for AVX).
// Thread: the benchmark thread.
#pragma once

#include <cstdint>

void sleef_expf_loop(float* y, const float* x, int64_t n);
void sleef_sinf_loop(float* y, const float* x, int64_t n);
void sleef_exp_loop(double* y, const double* x, int64_t n);
// z = x raised to y.
void sleef_powf_loop(float* z, const float* y, const float* x, int64_t n);
