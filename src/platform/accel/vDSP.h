/* Vector signal processing: our own library under the platform's vDSP names,
 * for compiled code (bound by name) and the vector DSP natives. Plain loops
 * with a unit-stride path the compiler vectorises.
 * Thread: any; no function keeps state, allocates or takes a lock. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Element counts and strides. Element n of a vector X with stride IX is
 * X[n·IX]: the pointer given is element 0 whatever the stride's sign, so a
 * negative stride walks backwards from it (pass the last element's address
 * to read a buffer from its end). A stride of 0 reads or writes one element.
 * Every function reads and writes only the elements its counts and strides
 * name. Element-wise results and vrsum's may overwrite an input of the same
 * position and stride (in place); the matrix, filter, image and table
 * functions need a result apart from their inputs. Nothing checks buffer
 * sizes or index values against the counts. */
typedef uint64_t vDSP_Length;
typedef int64_t vDSP_Stride;

/* ---- generators: C[n·IC] for n < N ------------------------------------------
 * vfill:  C = *A.
 * vramp:  C = *A + n·*B.
 * vgen:   C = *A + n·s with s = (*B − *A)/(N − 1), from *A to *B; C[0] = *A
 *         when N = 1.
 * Windows (C[n], unit stride, computed in double): with x = 2πn/N,
 *   blkman: 0.42 − 0.5·cos x + 0.08·cos 2x;  hamm: 0.54 − 0.46·cos x;
 *   hann: 0.5·(1 − cos x), or with Flag bit 2 √(2/3)·(1 − cos x), whose mean
 *   square over the period is 1. Flag bit 1 writes only the first (N + 1)/2
 *   values (the rising half); other bits are ignored. */
void vDSP_vfill(const float* A, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vfillD(const double* A, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vfilli(const int32_t* A, int32_t* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vramp(const float* A, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vrampD(const double* A, const double* B, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vgen(const float* A, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vgenD(const double* A, const double* B, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_blkman_window(float* C, vDSP_Length N, int Flag);
void vDSP_blkman_windowD(double* C, vDSP_Length N, int Flag);
void vDSP_hamm_window(float* C, vDSP_Length N, int Flag);
void vDSP_hamm_windowD(double* C, vDSP_Length N, int Flag);
void vDSP_hann_window(float* C, vDSP_Length N, int Flag);
void vDSP_hann_windowD(double* C, vDSP_Length N, int Flag);

/* ---- one vector and a scalar, element by element: C[n·IC] = f(A[n·IA]) -------
 * vabs: |A|.  vfrac: A − trunc(A) (keeps A's sign).  vsadd: A + *B.
 * vsdiv: A ÷ *B.  vsmul: A·*B.  vdpsp, vspdp: A rounded to single, widened to
 * double. The integer forms wrap modulo 2^32 (|INT32_MIN| and
 * INT32_MIN ÷ −1 give INT32_MIN); vsdivi truncates towards zero, and a
 * divisor of 0 gives 0 in every element instead of a trap. */
void vDSP_vabs(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vabsD(const double* A, vDSP_Stride IA, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vabsi(const int32_t* A, vDSP_Stride IA, int32_t* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vfrac(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vfracD(const double* A, vDSP_Stride IA, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsadd(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsaddD(const double* A, vDSP_Stride IA, const double* B, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsaddi(const int32_t* A, vDSP_Stride IA, const int32_t* B, int32_t* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsdiv(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsdivD(const double* A, vDSP_Stride IA, const double* B, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsdivi(const int32_t* A, vDSP_Stride IA, const int32_t* B, int32_t* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsmulD(const double* A, vDSP_Stride IA, const double* B, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vdpsp(const double* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vspdp(const float* A, vDSP_Stride IA, double* C, vDSP_Stride IC, vDSP_Length N);

/* ---- two vectors, element by element: C[n·IC] = f(A[n·IA], B[n·IB]) ----------
 * vadd: A + B.  vmul: A·B.  vdist: √(A² + B²).
 * vmax: A > B ? A : B.  vmin: A < B ? A : B.  vmaxmg: |A| > |B| ? |A| : |B|.
 * vminmg: |A| < |B| ? |A| : |B|  (in these four a NaN in A gives B's value).
 * vtmerg (tapered merge): A + (B − A)·n/(N − 1), from A[0] to B[N − 1]
 *   (A[0] when N = 1).
 * vsub and vdiv take the subtrahend and the divisor FIRST, as B:
 *   vsub(B, IB, A, IA, C, IC, N): C = A − B;  vdiv(...): C = A ÷ B. */
void vDSP_vadd(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
               vDSP_Length N);
void vDSP_vaddD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                vDSP_Length N);
void vDSP_vsub(const float* B, vDSP_Stride IB, const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC,
               vDSP_Length N);
void vDSP_vsubD(const double* B, vDSP_Stride IB, const double* A, vDSP_Stride IA, double* C, vDSP_Stride IC,
                vDSP_Length N);
void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
               vDSP_Length N);
void vDSP_vmulD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                vDSP_Length N);
void vDSP_vdiv(const float* B, vDSP_Stride IB, const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC,
               vDSP_Length N);
void vDSP_vdivD(const double* B, vDSP_Stride IB, const double* A, vDSP_Stride IA, double* C, vDSP_Stride IC,
                vDSP_Length N);
void vDSP_vmax(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
               vDSP_Length N);
void vDSP_vmaxD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                vDSP_Length N);
void vDSP_vmaxmg(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
                 vDSP_Length N);
void vDSP_vmaxmgD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                  vDSP_Length N);
void vDSP_vmin(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
               vDSP_Length N);
void vDSP_vminD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                vDSP_Length N);
void vDSP_vminmg(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
                 vDSP_Length N);
void vDSP_vminmgD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                  vDSP_Length N);
void vDSP_vdist(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
                vDSP_Length N);
void vDSP_vdistD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                 vDSP_Length N);
void vDSP_vtmerg(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
                 vDSP_Length N);
void vDSP_vtmergD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                  vDSP_Length N);

/* ---- more operands per element ------------------------------------------------
 * vclipc: D[n·ID] = A < *B ? *B : A > *C ? *C : A, with *NLow the count of
 *   elements below *B and *NHigh of those above *C (a NaN passes, uncounted;
 *   a null count pointer is not written).
 * vintb: D[n·ID] = A + *C·(B − A), interpolating from A (*C = 0) to B (1).
 * vpoly: C[n·IC] = Σ_{p=0..P} A[p·IA]·x^(P−p), x = B[n·IB]: P + 1 coefficients,
 *   highest power first (evaluated by Horner's rule). */
void vDSP_vclipc(const float* A, vDSP_Stride IA, const float* B, const float* C, float* D, vDSP_Stride ID,
                 vDSP_Length N, vDSP_Length* NLow, vDSP_Length* NHigh);
void vDSP_vclipcD(const double* A, vDSP_Stride IA, const double* B, const double* C, double* D, vDSP_Stride ID,
                  vDSP_Length N, vDSP_Length* NLow, vDSP_Length* NHigh);
void vDSP_vintb(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const float* C, float* D,
                vDSP_Stride ID, vDSP_Length N);
void vDSP_vintbD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, const double* C, double* D,
                 vDSP_Stride ID, vDSP_Length N);
void vDSP_vpoly(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
                vDSP_Length N, vDSP_Length P);
void vDSP_vpolyD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                 vDSP_Length N, vDSP_Length P);

/* ---- reductions over A[n·IA], n < N, into *C ----------------------------------
 * sve: Σ A (0 for N = 0).  svemg: Σ |A|.  svesq: Σ A².  dotpr: Σ A·B[n·IB].
 * meanv: Σ A / N.  meamgv: Σ |A| / N  (both NaN for N = 0).
 * maxv: the largest A (−∞ for N = 0).  minv: the smallest (+∞).
 * maxmgv: the largest |A| (0).  minmgv: the smallest |A| (+∞).
 *   NaN elements are passed over by the four extremes (which of −0 and +0
 *   a unit-stride vector answers is not fixed).
 * Sums of unit-stride vectors add in eight interleaved partial sums, so the
 * rounding differs from one running sum within a few units in the last place.
 * nzcros: walks n = 1 … N − 1; where A[(n−1)·IA] and A[n·IA] differ in sign
 *   bit (−0.0 counts as negative) it counts a crossing and sets *C = n·IA (the
 *   element's offset from A, as a two's-complement 64-bit value), stopping
 *   once B crossings are found. *D is the count found; *C is 0 when none is.
 * vrsum (running sum): C[0] = 0, C[n·IC] = C[(n−1)·IC] + *S·A[n·IA]; A[0]
 *   is not used. */
void vDSP_sve(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_sveD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_svemg(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_svemgD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_svesq(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_svesqD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_dotpr(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Length N);
void vDSP_dotprD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Length N);
void vDSP_meanv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_meanvD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_meamgv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_meamgvD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_maxv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_maxvD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_minv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_minvD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_maxmgv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_maxmgvD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_minmgv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N);
void vDSP_minmgvD(const double* A, vDSP_Stride IA, double* C, vDSP_Length N);
void vDSP_nzcros(const float* A, vDSP_Stride IA, vDSP_Length B, vDSP_Length* C, vDSP_Length* D, vDSP_Length N);
void vDSP_nzcrosD(const double* A, vDSP_Stride IA, vDSP_Length B, vDSP_Length* C, vDSP_Length* D, vDSP_Length N);
void vDSP_vrsum(const float* A, vDSP_Stride IA, const float* S, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vrsumD(const double* A, vDSP_Stride IA, const double* S, double* C, vDSP_Stride IC, vDSP_Length N);

/* ---- reordering and table look-up ---------------------------------------------
 * vgathr: C[n·IC] = A[B[n·IB] − 1]: the indices count from 1.
 * vindex: C[n·IC] = A[trunc(B[n·IB])]: indices count from 0; a negative or
 *   NaN index reads A[0].
 * vlint (linear interpolation in the table A of M elements): with
 *   b = B[n·IB], k = trunc(b), C[n·IC] = A[k] + (b − k)·(A[k + 1] − A[k]);
 *   b < 0 or NaN gives A[0], k ≥ M − 1 gives A[M − 1], M = 0 gives 0.
 * vrvrs: reverses C[n·IC], n < N, in place.
 * vsort: sorts C[0 … N − 1] in place, ascending for Order ≥ 0 and descending
 *   for Order < 0 (1 and −1 by convention); NaNs go last either way. */
void vDSP_vgathr(const float* A, const vDSP_Length* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vgathrD(const double* A, const vDSP_Length* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                  vDSP_Length N);
void vDSP_vindex(const float* A, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vindexD(const double* A, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vlint(const float* A, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC, vDSP_Length N,
                vDSP_Length M);
void vDSP_vlintD(const double* A, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC, vDSP_Length N,
                 vDSP_Length M);
void vDSP_vrvrs(float* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vrvrsD(double* C, vDSP_Stride IC, vDSP_Length N);
void vDSP_vsort(float* C, vDSP_Length N, int Order);
void vDSP_vsortD(double* C, vDSP_Length N, int Order);

/* ---- matrices, filters and images (row-major) ---------------------------------
 * mmul: C (M×N) = A (M×P) · B (P×N); element (r, c) of an R×K matrix X is
 *   X[(r·K + c)·IX].
 * mtrans: C (M×N) = transpose of A (N×M): C[(m·N + n)·IC] = A[(n·M + m)·IA].
 * conv: C[n·IC] = Σ_{p<P} A[(n + p)·IA]·F[p·IF], n < N: a correlation; with a
 *   negative IF and F at the filter's last element, a convolution. A holds
 *   N + P − 1 elements.
 * f3x3, f5x5, imgfir: C (NR×NC) from A (NR×NC) and a filter F of P×Q (3×3,
 *   5×5) elements: C[r][c] = Σ_{i<P, j<Q} A[r − h + i][c − w + j]·F[i·Q + j]
 *   with h = (P − 1)/2, w = (Q − 1)/2, where the whole filter lies inside A;
 *   the rows and columns where it does not (the border) are 0. */
void vDSP_mmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
               vDSP_Length M, vDSP_Length N, vDSP_Length P);
void vDSP_mmulD(const double* A, vDSP_Stride IA, const double* B, vDSP_Stride IB, double* C, vDSP_Stride IC,
                vDSP_Length M, vDSP_Length N, vDSP_Length P);
void vDSP_mtrans(const float* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length M, vDSP_Length N);
void vDSP_mtransD(const double* A, vDSP_Stride IA, double* C, vDSP_Stride IC, vDSP_Length M, vDSP_Length N);
void vDSP_conv(const float* A, vDSP_Stride IA, const float* F, vDSP_Stride IF, float* C, vDSP_Stride IC,
               vDSP_Length N, vDSP_Length P);
void vDSP_convD(const double* A, vDSP_Stride IA, const double* F, vDSP_Stride IF, double* C, vDSP_Stride IC,
                vDSP_Length N, vDSP_Length P);
void vDSP_f3x3(const float* A, vDSP_Length NR, vDSP_Length NC, const float* F, float* C);
void vDSP_f3x3D(const double* A, vDSP_Length NR, vDSP_Length NC, const double* F, double* C);
void vDSP_f5x5(const float* A, vDSP_Length NR, vDSP_Length NC, const float* F, float* C);
void vDSP_f5x5D(const double* A, vDSP_Length NR, vDSP_Length NC, const double* F, double* C);
void vDSP_imgfir(const float* A, vDSP_Length NR, vDSP_Length NC, const float* F, float* C, vDSP_Length P,
                 vDSP_Length Q);
void vDSP_imgfirD(const double* A, vDSP_Length NR, vDSP_Length NC, const double* F, double* C, vDSP_Length P,
                  vDSP_Length Q);

#ifdef __cplusplus
}  /* extern "C" */
#endif
