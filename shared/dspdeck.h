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

// The engine's render entry: renders `samples` (normally 128) into the card rings at ring
// position `position` (the station adds its ring base); (0, 0) renders nothing. Runs in
// the station's buffer callback, under the station's lock.
struct KxRenderEntry {
    void (*render)(std::uint32_t position, std::uint32_t samples) noexcept;
};
// The engine's reset entry, called by the station at every output start, before the card
// starts. Returns the mixer configuration status.
struct KxResetEntry {
    std::uint32_t (*reset)() noexcept;
};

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
    // Kind kStationAttachBlock (or 0): pointer = the engine's tagKXGlobal_Objs; kind
    // kStationAttachCallbacks: pointer = a tagKXRenderCallbacks the station copies at once.
    // A null pointer (or zero tokens) detaches: no further call reaches the engine.
    // Other kinds: nothing. Always 0.
    virtual std::uint32_t Attach(const void* pointer, std::uint32_t kind) = 0;
    // Appends the plug-in to the engine's effect table (nothing without an attached block
    // or with a full table). Always 0.
    virtual std::uint32_t RegisterPlugin(IKxEffectPlugin* plugin) = 0;
    // kStationRunStart: fills tagKXHwOutput from the hardware settings, calls the reset
    // entry, starts the card; 0, kStationNoOutput, or the card's error. kStationRunStop:
    // stops and closes the card; 0. Other modes: 0, nothing.
    virtual std::uint32_t Run(std::uint32_t mode, std::uint32_t reserved) = 0;
    virtual std::uint32_t AddPluginObject(IDspdeckObject* object) = 0;
    // Removes the object's entries from the engine's effect table; refused (non-zero,
    // nothing changes) while an insert slot uses one of them or an entry after them.
    virtual std::uint32_t RemovePluginObject(IDspdeckObject* object) = 0;

protected:
    ~IDspdeckStation() = default;
};

}  // namespace orbi::kx
