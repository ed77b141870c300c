/* Vector signal processing tests: callers written in C, so the header is
 * held to C and the functions to the C calling convention.
 * Thread: the test's. */
#include "platform/accel/vDSP.h"

double accel_c_filled_sum(double value, vDSP_Length n, vDSP_Stride stride) {
  double buffer[64] = {0};
  double sum = 0;
  if (n == 0 || (n - 1) * (vDSP_Length)(stride < 0 ? -stride : stride) >= 64) return -1;
  double* first = stride < 0 ? buffer + (n - 1) * (vDSP_Length)(-stride) : buffer;
  vDSP_vfillD(&value, first, stride, n);
  vDSP_sveD(buffer, 1, &sum, 64);
  return sum;
}
