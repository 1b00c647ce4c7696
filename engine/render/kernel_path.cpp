/*
 * Asks the processor once, at load, which kernel builds it can run, and keeps the answers in a
 * constant table beside an atomic holding the path in use. Switching and kernel look-up both go
 * through the support check, so a path the processor lacks is neither stored nor handed out as
 * kernels.
 */
#include "engine/render/kernel_path.h"

#include <atomic>

namespace orbi::kx {

namespace {

#if defined(__x86_64__)
constexpr bool kSimdBuilt = true;

bool ProcessorHas(KxKernelPath path) noexcept
{
    // The feature bits include the operating system's support for the wider registers.
    __builtin_cpu_init();
    switch (path) {
    case KxKernelPath::Reference:
    case KxKernelPath::Sse2:
        return true;
    case KxKernelPath::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    case KxKernelPath::Avx512:
        // Builds on the AVX2 answer, so a processor without BMI1 or BMI2 is refused this path too.
        return ProcessorHas(KxKernelPath::Avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl");
    }
    return false;
}
#else
constexpr bool kSimdBuilt = false;
bool ProcessorHas(KxKernelPath path) noexcept { return path == KxKernelPath::Reference; }
#endif

struct Support {
    bool has[kKernelPathCount];
    KxKernelPath best;
};

Support Probe() noexcept
{
    Support s{};
    s.best = KxKernelPath::Reference;
    // Runs in enum order, slowest to fastest, so the last supported path wins: with AVX2 but no
    // AVX-512, `has` is {1, 1, 1, 0} and `best` is Avx2. A new path must keep that order.
    for (unsigned p = 0; p < kKernelPathCount; ++p) {
        const auto path = static_cast<KxKernelPath>(p);
        s.has[p] = (path == KxKernelPath::Reference || kSimdBuilt) && ProcessorHas(path);
        if (s.has[p])
            s.best = path;
    }
    return s;
}

// Probed when the module is loaded, before any render call.
const Support g_support = Probe();
// Must stay below `g_support`: variables in one source file are initialised in order of
// definition.
std::atomic<KxKernelPath> g_inUse{g_support.best};

}  // namespace

const char* KxKernelPathName(KxKernelPath path) noexcept
{
    switch (path) {
    case KxKernelPath::Reference: return "reference";
    case KxKernelPath::Sse2: return "sse2";
    case KxKernelPath::Avx2: return "avx2";
    case KxKernelPath::Avx512: return "avx512";
    }
    return "?";
}

bool KxKernelPathSupported(KxKernelPath path) noexcept
{
    const auto p = static_cast<unsigned>(path);
    // The range test comes first because it guards the index against a value cast from outside the
    // enum.
    return p < kKernelPathCount && g_support.has[p];
}

KxKernelPath KxBestKernelPath() noexcept { return g_support.best; }

KxKernelPath KxKernelPathInUse() noexcept { return g_inUse.load(std::memory_order_relaxed); }

bool KxUseKernelPath(KxKernelPath path) noexcept
{
    if (!KxKernelPathSupported(path))
        return false;
    g_inUse.store(path, std::memory_order_relaxed);
    return true;
}

const simd::Kernels* KxKernelsFor(KxKernelPath path) noexcept
{
    if (!KxKernelPathSupported(path))
        return nullptr;
#if defined(__x86_64__)
    switch (path) {
    case KxKernelPath::Sse2: return &simd::kSse2;
    case KxKernelPath::Avx2: return &simd::kAvx2;
    case KxKernelPath::Avx512: return &simd::kAvx512;
    default: break;
    }
#endif
    // The reference path ends here although it is supported, so null alone does not mean
    // unsupported.
    return nullptr;
}

}  // namespace orbi::kx
