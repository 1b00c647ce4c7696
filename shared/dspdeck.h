// The DSP station's kernel interface as the engine and the outside effect plug-ins reach
// it, and the entry tokens the engine hands to the station.
//
// Kernel modules run in one process (the kernel host), so the station object is called
// directly; what crosses a module boundary is named by tokens (platform/khost MakeToken):
//   - IOCTL_DSPDECK_GET_STATION answers a token of kind kDspdeckStationToken that names
//     the station's IDspdeckStation.
//   - tagKXRenderCallbacks carries a token of kind kKxRenderEntryToken naming a
//     KxRenderEntry and one of kind kKxResetEntryToken naming a KxResetEntry, both owned by
//     the engine. The station resolves them when they are attached and calls the entries
//     directly from then on; the engine detaches (Attach with null) before it frees
//     anything the entries use, and the station calls nothing after that Attach returns.
//   - tagKXEffectRegistry carries a token of kind kKxEffectRegistryToken naming the
//     engine's KxEffectRegistryEntry, by which the station appends and withdraws outside
//     effect plug-ins (same rules: nothing is called after the detaching Attach returns).
//   - An outside plug-in names each of its operations by a token of its own kind
//     (kKxEffectCreateToken, kKxEffectAuxToken, kKxEffectProcessToken); the engine
//     resolves them when the plug-in is appended and calls them until it is withdrawn.
//
// The engine attaches the effect registry, then the block, then the render entries, and
// detaches in the reverse order.
#pragma once

#include <cstdint>

#include "shared/kx_block.h"
#include "shared/kx_mixer.h"
#include "shared/kx_requests.h"

namespace orbi::kx {

constexpr std::uint32_t KxTokenKind(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

inline constexpr std::uint32_t kDspdeckStationToken = KxTokenKind("DSPS");
inline constexpr std::uint32_t kKxRenderEntryToken = KxTokenKind("KxRn");
inline constexpr std::uint32_t kKxResetEntryToken = KxTokenKind("KxRs");
inline constexpr std::uint32_t kKxEffectRegistryToken = KxTokenKind("KxFx");
inline constexpr std::uint32_t kKxEffectCreateToken = KxTokenKind("FxCr");
inline constexpr std::uint32_t kKxEffectAuxToken = KxTokenKind("FxAx");
inline constexpr std::uint32_t kKxEffectProcessToken = KxTokenKind("FxPr");

// The engine's render entry: renders `samples` (normally 128) into the card rings at ring
// position `position` (the station adds its ring base); (0, 0) renders nothing. Runs in
// the station's buffer callback, under the station's lock.
struct KxRenderEntry {
    void (*render)(std::uint32_t position, std::uint32_t samples) noexcept;
};
// The engine's reset entry, called by the station at every output start, after it has
// filled the hardware-output block and before the card starts. Returns 0, or
// kStationFormatRefused when the engine cannot serve that output format: the station then
// leaves the card closed and returns the status from Run.
struct KxResetEntry {
    std::uint32_t (*reset)() noexcept;
};

// The operations of an outside effect plug-in, each behind a token of its own kind. The
// engine hands `object` back to every call; all operations of one plug-in name the same
// object.
//   create  (control thread, before the insert becomes active): context value always 0,
//           the zero-filled instance, the slot's effect context.
//   aux     the third operation: kept, never called.
//   process (render thread, once per block per active, unbypassed insert; no allocation,
//           lock or system call): context value always 0, input and output the same
//           address, count 32; a stereo effect finds the other side 2080 bytes on.
struct KxEffectCreateEntry {
    void (*create)(void* object, std::uint32_t contextValue, void* instance, const KxEffectContext& context) noexcept;
    void* object;
};
struct KxEffectAuxEntry {
    void (*aux)(void* object) noexcept;
    void* object;
};
struct KxEffectProcessEntry {
    void (*process)(void* object, std::uint32_t contextValue, void* instance, std::int32_t* input,
                    std::int32_t* output, std::uint32_t count) noexcept;
    void* object;
};

// The engine's effect registry, called by the station on its own request paths (passive
// level, never under a spin lock) and from Attach kind kStationAttachBlock.
struct KxEffectRegistryEntry {
    // Appends an effect: flags, sizes, name, kind and id from the first 52 bytes of the
    // descriptor, the operation tokens at +52, +56 and +60 (0 = none). Returns the engine's
    // table index, or -1: table full, sizes refused, a token that does not resolve, or
    // operations of different objects.
    int (*add)(const tagKXEffectDescriptor& descriptor) noexcept;
    // Withdraws the entry an add returned: every insert of it is removed first. 0 when
    // nothing of it can be called any more (its code may go); kEffectWithdrawBusy while a
    // removed insert still waits for a render call to end (try again; the plug-in must stay
    // loaded), or for a built-in effect's index.
    std::uint32_t (*withdraw)(std::uint32_t index) noexcept;
};
inline constexpr std::uint32_t kEffectWithdrawBusy = 1;

// What an outside kernel effect plug-in offers the station: the first
// kEffectDescriptorPrefixBytes bytes of its descriptor and its three operations as tokens
// (create, the third operation, process), which the station stores at descriptor +52,
// +56 and +60.
class IKxEffectPlugin {
public:
    virtual void Describe(tagKXEffectDescriptor& descriptor) = 0;  // fills bytes 0-51
    virtual std::uint32_t CreateToken() = 0;
    virtual std::uint32_t AuxToken() = 0;
    virtual std::uint32_t ProcessToken() = 0;

protected:
    ~IKxEffectPlugin() = default;
};

// A plug-in object as AddPluginObject and RemovePluginObject receive it: null when it
// does not offer the effect plug-in interface.
class IDspdeckObject {
public:
    virtual IKxEffectPlugin* QueryEffectPlugin() = 0;

protected:
    ~IDspdeckObject() = default;
};

class IDspdeckStation {
public:
    // Kind kStationAttachBlock (or 0): pointer = the engine's tagKXGlobal_Objs (the station
    // then appends the plug-ins it holds through the effect registry); kind
    // kStationAttachCallbacks: pointer = a tagKXRenderCallbacks the station copies at once;
    // kind kStationAttachEffects: pointer = a tagKXEffectRegistry, copied at once.
    // A null pointer (or zero tokens) detaches: no further call reaches the engine.
    // Other kinds: nothing. Always 0.
    virtual std::uint32_t Attach(const void* pointer, std::uint32_t kind) = 0;
    // Appends the plug-in to the engine's effect table through the effect registry
    // (nothing without an attached block and registry, or when the engine refuses it).
    // Always 0.
    virtual std::uint32_t RegisterPlugin(IKxEffectPlugin* plugin) = 0;
    // kStationRunStart: fills tagKXHwOutput from the hardware settings, calls the reset
    // entry, starts the card; 0, kStationNoOutput, or the card's error. kStationRunStop:
    // stops and closes the card; 0. Other modes: 0, nothing.
    virtual std::uint32_t Run(std::uint32_t mode, std::uint32_t reserved) = 0;
    virtual std::uint32_t AddPluginObject(IDspdeckObject* object) = 0;
    // Withdraws the object's entries from the engine's effect table (their inserts are
    // removed by the engine). 0 when none of them can be called any more; non-zero when the
    // object holds no entry or one still waits (the station keeps it and may try again).
    virtual std::uint32_t RemovePluginObject(IDspdeckObject* object) = 0;

protected:
    ~IDspdeckStation() = default;
};

}  // namespace orbi::kx
