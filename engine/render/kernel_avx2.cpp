// The render kernels of kernel_simd.h built for AVX2 (with BMI1/BMI2).
#define KX_SIMD_TABLE kAvx2
#define KX_SIMD_NAME "avx2"
#include "engine/render/kernel_simd.inc"
