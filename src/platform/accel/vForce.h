/* Vector maths: our own library under the platform's vForce names, element
 * by element over whole arrays. The transcendental functions are SLEEF's
 * within-1-ulp forms (NaN and the infinities kept), eight floats or four
 * doubles at a time where the processor has AVX, else four or two; vvrec,
 * vvsqrt, vvceil and vvfloor are plain loops, correctly rounded.
 * Thread: any; no function keeps state, allocates or takes a lock. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* y[k] = f(x[k]) for k < *n (nothing for *n ≤ 0). y may be x itself. */
void vvexpf(float* y, const float* x, const int* n);
void vvexp(double* y, const double* x, const int* n);
void vvlogf(float* y, const float* x, const int* n);
void vvlog(double* y, const double* x, const int* n);
void vvlog10f(float* y, const float* x, const int* n);
void vvlog10(double* y, const double* x, const int* n);
void vvsinf(float* y, const float* x, const int* n);
void vvsin(double* y, const double* x, const int* n);
void vvcosf(float* y, const float* x, const int* n);
void vvcos(double* y, const double* x, const int* n);
void vvtanf(float* y, const float* x, const int* n);
void vvtan(double* y, const double* x, const int* n);
void vvsinhf(float* y, const float* x, const int* n);
void vvsinh(double* y, const double* x, const int* n);
void vvcoshf(float* y, const float* x, const int* n);
void vvcosh(double* y, const double* x, const int* n);
void vvtanhf(float* y, const float* x, const int* n);
void vvtanh(double* y, const double* x, const int* n);
void vvrecf(float* y, const float* x, const int* n);
void vvrec(double* y, const double* x, const int* n);
void vvsqrtf(float* y, const float* x, const int* n);
void vvsqrt(double* y, const double* x, const int* n);
void vvceilf(float* y, const float* x, const int* n);
void vvceil(double* y, const double* x, const int* n);
void vvfloorf(float* y, const float* x, const int* n);
void vvfloor(double* y, const double* x, const int* n);

/* z[k] = x[k] raised to y[k], for k < *n: the exponents come FIRST. z may be
 * x or y itself. */
void vvpowf(float* z, const float* y, const float* x, const int* n);
void vvpow(double* z, const double* y, const double* x, const int* n);

#ifdef __cplusplus
}  /* extern "C" */
#endif
