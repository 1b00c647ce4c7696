// The render kernels of kernel_simd.h built for AVX-512 (F, BW, DQ, VL).
#define KX_SIMD_TABLE kAvx512
#define KX_SIMD_NAME "avx512"
#include "engine/render/kernel_simd.inc"
