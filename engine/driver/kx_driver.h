// The engine driver as its module sees it: the driver entry, the outside client's export,
// and the tables through which the driver calls the renderer and the mixer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/kx_context.h"
#include "engine/mixer/effect_table.h"
#include "platform/khost/khost.h"
#include "shared/kx_requests.h"

namespace orbi::kx {

// Results of a failed engine init (the byte count of IOCTL_KX_INIT_ENGINE).
inline constexpr std::uint32_t kInitNoMemory = 1;   // an allocation or the voice-table mapping failed
inline constexpr std::uint32_t kInitAlreadyUp = 2;  // a second init while the engine is up is refused
// Status of a port open or close with a port number above 3.
inline constexpr std::uint32_t kPortRefused = 0x57;
// Diagnostic pages (IOCTL_KX_DIAG_TEST_PAGE) a caller may hold at once; each starts with
// the 12-byte marker.
inline constexpr unsigned kMaxDiagPages = 8;
inline constexpr std::uint32_t kDiagMarkerBytes = 12;
inline constexpr char kDiagMarker[kDiagMarkerBytes + 1] = "KXWAVE DIAG.";

// The renderer's entries. render: the station's render call (station's callback thread,
// under the engine's render lock; noexcept, no allocation, lock or system call);
// resetState: the render-call and synthesis-output state of the engine reset (the same
// rules; also while render is stopped).
// renderRing: client mode, the ring DPC's render into the client ring (the DPC thread,
// under the render lock; the same rules).
struct KxRenderHooks {
    void (*render)(KxEngineContext& ctx, std::uint32_t ringPosition, std::uint32_t samples) noexcept;
    void (*resetState)(KxEngineContext& ctx) noexcept;
    void (*renderRing)(KxEngineContext& ctx, std::int16_t* ring, std::uint32_t ringBytes, std::uint32_t offset,
                       std::uint32_t bytes) noexcept;
};

// The mixer's entries (engine/mixer). Control thread unless noted:
//   init         engine init, before the first reset: the mixer over the effect-instance
//                heap [heap, heap + heapBytes) of the arena; false when it cannot start
//   shutdown     teardown, render stopped, before the heap range is freed
//   setDefaults  IOCTL_KX_RESET_MIXER
//   configure    KXMIX_* flags; `setupStatus` (may be null) gets the output set-up's result
//                (0, or 1 refused). With KXMIX_OUTPUT_SETUP only under the render lock.
//   insertEffect, removeEffect   the object service
//   reclaim      frees removed instances no render call can still hold, waiting up to
//                waitMs; returns how many still wait
//   registerEffect, withdrawEffect   outside plug-ins of the DSP station
//   silence      render thread: silence into the card rings for a render call that found
//                the render lock busy; returns the next card position
struct KxMixerHooks {
    bool (*init)(KxEngineContext& ctx, KernelAddr heap, std::uint32_t heapBytes) noexcept;
    void (*shutdown)(KxEngineContext& ctx) noexcept;
    void (*setDefaults)(KxEngineContext& ctx) noexcept;
    std::uint32_t (*configure)(KxEngineContext& ctx, std::uint32_t flags, std::uint32_t* setupStatus) noexcept;
    std::uint32_t (*insertEffect)(KxEngineContext& ctx, std::uint32_t id, std::uint32_t index,
                                  std::uint32_t kind) noexcept;
    std::uint32_t (*removeEffect)(KxEngineContext& ctx, std::uint32_t stage, std::uint32_t index,
                                  std::uint32_t kind) noexcept;
    std::size_t (*reclaim)(KxEngineContext& ctx, unsigned waitMs) noexcept;
    int (*registerEffect)(KxEngineContext& ctx, const tagKXEffectDescriptor& descriptor,
                          const KxEffectOps& ops) noexcept;
    bool (*withdrawEffect)(KxEngineContext& ctx, unsigned index, unsigned waitMs) noexcept;
    std::uint32_t (*silence)(KxEngineContext& ctx, std::uint32_t position, std::uint32_t samples) noexcept;
    std::uint32_t (*idleBlocks)(const KxEngineContext& ctx) noexcept;
};

// What the driver is built with (wiring.cpp).
KxRenderHooks KxWiredRenderHooks();
KxMixerHooks KxWiredMixerHooks();

// The body of the module's DriverEntry: dispatch routines, the device "\Device\Kxwave0"
// with its link "\DosDevices\Kxwave1", the caller-release routine. A failed device or
// link creation is reported (nothing is left behind).
NTSTATUS KxDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// The body of the exported KxDMusGetCallback.
KxDMusCallbackFn KxDMusGetCallbackEntry();

}  // namespace orbi::kx
