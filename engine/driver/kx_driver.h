// The engine driver as its module sees it: the driver entry, the outside client's export,
// and the tables through which the driver calls the renderer and the mixer.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"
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
struct KxRenderHooks {
    void (*render)(KxEngineContext& ctx, std::uint32_t ringPosition, std::uint32_t samples) noexcept;
    void (*resetState)(KxEngineContext& ctx) noexcept;
};

// The mixer's entries, called on the control thread (configure also from the engine reset,
// under the render lock).
struct KxMixerHooks {
    void (*init)(KxEngineContext& ctx) noexcept;         // once, from engine init
    void (*setDefaults)(KxEngineContext& ctx) noexcept;  // IOCTL_KX_RESET_MIXER
    std::uint32_t (*configure)(KxEngineContext& ctx, std::uint32_t flags) noexcept;  // KXMIX_* flags
    std::uint32_t (*insertEffect)(KxEngineContext& ctx, std::uint32_t id, std::uint32_t index,
                                  std::uint32_t kind) noexcept;
    std::uint32_t (*removeEffect)(KxEngineContext& ctx, std::uint32_t stage, std::uint32_t index,
                                  std::uint32_t kind) noexcept;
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
