// Kernel paths: which build of the render kernels the voice loop runs. The reference path
// is the plain kernels (kernel_table.h: one voice at a time, one sample at a time); the
// other paths are the batched voice loop (voice_batch.h) over the kernels built for an
// instruction set (kernel_simd.h): the x86-64 baseline (SSE2), AVX2 (x86-64-v3 class) and
// AVX-512 (x86-64-v4 class). Every path renders the same samples bit for bit.
//
// The path is chosen once, when the engine module is loaded, as the best one the processor
// (and the operating system's saved state) supports; tests and benchmarks may switch it.
//
// Threads: KxKernelPathInUse and KxKernelsInUse on any thread (the render thread reads the
// path once per block); KxUseKernelPath only while no render runs.
#pragma once

#include <cstdint>

#include "engine/render/kernel_simd.h"

namespace orbi::kx {

enum class KxKernelPath : std::uint8_t { Reference, Sse2, Avx2, Avx512 };
inline constexpr unsigned kKernelPathCount = 4;

const char* KxKernelPathName(KxKernelPath path) noexcept;

// Whether this build has the path and the processor can run it (the reference always).
bool KxKernelPathSupported(KxKernelPath path) noexcept;

// The fastest supported path: the one chosen at load.
KxKernelPath KxBestKernelPath() noexcept;

KxKernelPath KxKernelPathInUse() noexcept;

// Switches the path; false (and nothing changes) when it is not supported.
bool KxUseKernelPath(KxKernelPath path) noexcept;

// The kernels of a path: null for the reference path and for a path not supported.
const simd::Kernels* KxKernelsFor(KxKernelPath path) noexcept;
inline const simd::Kernels* KxKernelsInUse() noexcept { return KxKernelsFor(KxKernelPathInUse()); }

}  // namespace orbi::kx
