// The render kernels of kernel_simd.h built for x86-64 baseline (SSE2).
#define KX_SIMD_TABLE kSse2
#define KX_SIMD_NAME "sse2"
#include "engine/render/kernel_simd.inc"
