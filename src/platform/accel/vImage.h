/* Image processing: our own library under the platform's vImage names, for
 * the image natives: four-channel pixels of 8-bit samples (ARGB8888) or
 * floats (ARGBFFFF), meshed, rows `rowBytes` apart.
 * Thread: any; no function keeps state or takes a lock; a function whose
 * source and destination share memory works from a copy of the source in
 * per-thread scratch, which only grows.
 *
 * Conventions of every function:
 * - Pixel (x, y) is at data + y·rowBytes + x·4 (bytes) or x·4 floats; y
 *   counts rows from the top. Channels 0 … 3 are the samples in memory
 *   order; only ClipToAlpha, Premultiply and Unpremultiply give one a role
 *   (channel 0, the alpha of alpha-first pixels). All others treat the four
 *   channels alike and apart.
 * - 8-bit results are rounded to the nearest level (halves away from zero)
 *   and held to 0 … 255; float results are not held.
 * - Sizes: a function with source offsets (X, Y) reads the source region
 *   whose corner is (X, Y), of the destination's size, which must lie inside
 *   the source; the others need equal sizes, except the warps and the scale.
 *   A mismatch answers kvImageBufferSizeMismatch or kvImageRoiLargerThanInputBuffer.
 * - Kernels are row-major, height × width, both sides odd (else
 *   kvImageInvalidKernelSize); element (i, j) weighs the pixel at
 *   (x − width/2 + j, y − height/2 + i) around the source pixel of (x, y).
 * - The functions that take a background read every pixel outside the
 *   source as that background: AffineWarp, BoxConvolve, the Convolves, Rotate.
 *   Dilate, Erode, Max and Min use only the pixels inside the source.
 * - Resampling (AffineWarp, Rotate, Scale) is Lanczos-3 whatever the flags:
 *   L(t) = sinc(t)·sinc(t/3) for |t| < 3, else 0, separable in x and y, with
 *   pixel centres at integer + 0.5. The warps sample the source at the point
 *   the destination pixel's centre comes from, over the 6 × 6 source pixels
 *   around it, weights summing to 1. Scale widens the kernel by the
 *   reduction when it shrinks (t·W′/W in place of t) and, at the edges,
 *   weighs only the pixels inside, their weights summing to 1.
 * - The flags word is accepted and not used.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long vImagePixelCount;
typedef long vImage_Error;
typedef uint32_t vImage_Flags;

typedef struct vImage_Buffer {
  void* data;
  vImagePixelCount height;  /* rows */
  vImagePixelCount width;   /* pixels in a row */
  size_t rowBytes;          /* bytes from one row to the next, at least width × pixel size */
} vImage_Buffer;

typedef uint8_t Pixel_8888[4];
typedef float Pixel_FFFF[4];

/* A destination pixel's centre p comes from the source point q with
 * p = (a·qx + c·qy + tx, b·qx + d·qy + ty). */
typedef struct vImage_AffineTransform {
  float a, b, c, d, tx, ty;
} vImage_AffineTransform;

enum {
  kvImageNoError = 0,
  kvImageRoiLargerThanInputBuffer = -1,  /* the region at the offsets leaves the source */
  kvImageInvalidKernelSize = -2,         /* an even or zero side */
  kvImageBufferSizeMismatch = -3,        /* sizes that must be equal are not */
  kvImageInvalidParameter = -4,          /* a zero divisor, a transform with no inverse, a bad histogram range */
  kvImageNullPointerArgument = -5,
  kvImageMemoryAllocationError = -6,
};

enum { kvImageHighQualityResampling = 32 };

/* ---- geometry ------------------------------------------------------------------
 * Reflects: dest(x, y) = src(W − 1 − x, y) (horizontal), src(x, H − 1 − y)
 * (vertical).
 * Rotate: turns the source by `angle` radians, counter-clockwise as shown,
 *   about its centre onto the destination's centre: with (u, v) the
 *   destination pixel's centre less the destination's centre, it comes from
 *   the source's centre plus (u·cos − v·sin, u·sin + v·cos).
 * Scale: the whole source onto the whole destination. */
vImage_Error vImageHorizontalReflect_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageHorizontalReflect_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageVerticalReflect_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageVerticalReflect_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageAffineWarp_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                       const vImage_AffineTransform* transform, const Pixel_8888 backColor,
                                       vImage_Flags flags);
vImage_Error vImageAffineWarp_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                       const vImage_AffineTransform* transform, const Pixel_FFFF backColor,
                                       vImage_Flags flags);
vImage_Error vImageRotate_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer, float angle,
                                   const Pixel_8888 backColor, vImage_Flags flags);
vImage_Error vImageRotate_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer, float angle,
                                   const Pixel_FFFF backColor, vImage_Flags flags);
vImage_Error vImageScale_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                  vImage_Flags flags);
vImage_Error vImageScale_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                  vImage_Flags flags);

/* ---- neighbourhoods (source offsets X, Y; kernels height × width) ---------------
 * BoxConvolve: the mean of the kernel's pixels.
 * Convolve: Σ kernel·pixel, then (8-bit) ÷ divisor; WithBias adds the bias
 *   before dividing; MultiKernel takes channel c's kernel, divisor and bias
 *   from element c of its arrays. A divisor of 0 is kvImageInvalidParameter.
 * Dilate: the largest pixel − kernel, Erode: the smallest pixel + kernel,
 *   over the kernel's pixels inside the source (a kernel of zeros: the
 *   largest and smallest pixel). Max and Min: the same with no kernel values. */
vImage_Error vImageBoxConvolve_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                        vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                        uint32_t kernel_height, uint32_t kernel_width, const Pixel_8888 backgroundColor,
                                        vImage_Flags flags);
vImage_Error vImageConvolve_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                     vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                     const int16_t* kernel, uint32_t kernel_height, uint32_t kernel_width,
                                     int32_t divisor, const Pixel_8888 backgroundColor, vImage_Flags flags);
vImage_Error vImageConvolve_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                     vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                     const float* kernel, uint32_t kernel_height, uint32_t kernel_width,
                                     const Pixel_FFFF backgroundColor, vImage_Flags flags);
vImage_Error vImageConvolveWithBias_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                             vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                             const int16_t* kernel, uint32_t kernel_height, uint32_t kernel_width,
                                             int32_t divisor, int32_t bias, const Pixel_8888 backgroundColor,
                                             vImage_Flags flags);
vImage_Error vImageConvolveWithBias_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                             vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                             const float* kernel, uint32_t kernel_height, uint32_t kernel_width,
                                             float bias, const Pixel_FFFF backgroundColor, vImage_Flags flags);
vImage_Error vImageConvolveMultiKernel_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                                vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                                const int16_t* kernels[4], uint32_t kernel_height,
                                                uint32_t kernel_width, const int32_t divisors[4],
                                                const int32_t biases[4], const Pixel_8888 backgroundColor,
                                                vImage_Flags flags);
vImage_Error vImageConvolveMultiKernel_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                                vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                                const float* kernels[4], uint32_t kernel_height,
                                                uint32_t kernel_width, const float biases[4],
                                                const Pixel_FFFF backgroundColor, vImage_Flags flags);
vImage_Error vImageDilate_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest,
                                   vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                   const unsigned char* kernel, vImagePixelCount kernel_height,
                                   vImagePixelCount kernel_width, vImage_Flags flags);
vImage_Error vImageDilate_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest,
                                   vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                   const float* kernel, vImagePixelCount kernel_height, vImagePixelCount kernel_width,
                                   vImage_Flags flags);
vImage_Error vImageErode_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest,
                                  vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                  const unsigned char* kernel, vImagePixelCount kernel_height,
                                  vImagePixelCount kernel_width, vImage_Flags flags);
vImage_Error vImageErode_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest,
                                  vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                  const float* kernel, vImagePixelCount kernel_height, vImagePixelCount kernel_width,
                                  vImage_Flags flags);
vImage_Error vImageMax_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                vImagePixelCount kernel_height, vImagePixelCount kernel_width, vImage_Flags flags);
vImage_Error vImageMax_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                vImagePixelCount kernel_height, vImagePixelCount kernel_width, vImage_Flags flags);
vImage_Error vImageMin_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                vImagePixelCount kernel_height, vImagePixelCount kernel_width, vImage_Flags flags);
vImage_Error vImageMin_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                vImagePixelCount srcOffsetToROI_X, vImagePixelCount srcOffsetToROI_Y,
                                vImagePixelCount kernel_height, vImagePixelCount kernel_width, vImage_Flags flags);

/* ---- per pixel -----------------------------------------------------------------
 * ClipToAlpha: each colour channel held to at most channel 0 (alpha).
 * Premultiply: colour · alpha (8-bit: ÷ 255); Unpremultiply: colour ÷ alpha
 *   (8-bit: · 255, held to 255), and 0 where alpha is 0.
 * MatrixMultiply: out[j] = Σ_i (p[i] + pre_bias[i])·matrix[4i + j] +
 *   post_bias[j], then (8-bit) ÷ divisor (0: kvImageInvalidParameter); a
 *   null bias counts as zeros. */
vImage_Error vImageClipToAlpha_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageClipToAlpha_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImagePremultiplyData_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImagePremultiplyData_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageUnpremultiplyData_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageUnpremultiplyData_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageMatrixMultiply_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest,
                                           const int16_t matrix[16], int32_t divisor, const int16_t* pre_bias,
                                           const int32_t* post_bias, vImage_Flags flags);
vImage_Error vImageMatrixMultiply_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest,
                                           const float matrix[16], const float* pre_bias, const float* post_bias,
                                           vImage_Flags flags);

/* ---- histograms, per channel ---------------------------------------------------
 * 8-bit: 256 counts, one per level. Float: `entries` (at least 2) bins over
 * [minVal, maxVal] (minVal < maxVal, else kvImageInvalidParameter): a value
 * v falls in bin floor((v − minVal)·entries/(maxVal − minVal)), held to
 * 0 … entries − 1 (NaN: bin 0); bin k stands for minVal + k·(maxVal −
 * minVal)/(entries − 1). Counts are unsigned 32 bits, held at 2^32 − 1.
 * ContrastStretch: the lowest occupied level (bin) goes to 0 (the first),
 *   the highest to 255 (the last), those between linearly; one level only:
 *   unchanged (floats: its bin's value).
 * Equalization: level v goes to round(255·(cdf(v) − cdf(lowest))/(N −
 *   cdf(lowest))) over N pixels (bins alike), unchanged when all are one level.
 * HistogramSpecification: level v goes to the least level u whose share of
 *   the desired histogram up to u reaches v's share of the source up to v (a
 *   desired histogram of no counts: kvImageInvalidParameter). */
vImage_Error vImageHistogramCalculation_ARGB8888(const vImage_Buffer* src, uint32_t* histogram[4], vImage_Flags flags);
vImage_Error vImageHistogramCalculation_ARGBFFFF(const vImage_Buffer* src, uint32_t* histogram[4],
                                                 unsigned int histogram_entries, float minVal, float maxVal,
                                                 vImage_Flags flags);
vImage_Error vImageContrastStretch_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageContrastStretch_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                            unsigned int histogram_entries, float minVal, float maxVal,
                                            vImage_Flags flags);
vImage_Error vImageEqualization_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest, vImage_Flags flags);
vImage_Error vImageEqualization_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest, void* tempBuffer,
                                         unsigned int histogram_entries, float minVal, float maxVal,
                                         vImage_Flags flags);
vImage_Error vImageHistogramSpecification_ARGB8888(const vImage_Buffer* src, const vImage_Buffer* dest,
                                                   const uint32_t* desired_histogram[4], vImage_Flags flags);
vImage_Error vImageHistogramSpecification_ARGBFFFF(const vImage_Buffer* src, const vImage_Buffer* dest,
                                                   void* tempBuffer, const uint32_t* desired_histogram[4],
                                                   unsigned int histogram_entries, float minVal, float maxVal,
                                                   vImage_Flags flags);

#ifdef __cplusplus
}  /* extern "C" */
#endif
