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

#include "platform/base/base.h"
#include "shared/dspdeck_requests.h"
#include "shared/kx_block.h"
#include "shared/kx_mixer.h"
#include "shared/kx_requests.h"

struct DRIVER_OBJECT;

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
//
// `idle` (on the card's thread, between render calls; may be null): true when the render
// calls that follow add nothing until something changes (nothing sounds, nothing waits), so
// a clock-paced card may sleep through them and make them later (platform/base/card_gate.h).
struct KxRenderEntry {
    void (*render)(std::uint32_t position, std::uint32_t samples) noexcept;
    bool (*idle)() noexcept = nullptr;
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

// Interface ids (QueryInterface of the station and client objects, and what a plug-in
// object is asked for).
// {FFFFFFFF-EEEE-DDDD-81B0-0060083316C1}
inline constexpr GUID IID_IDspdeckStation = {0xFFFFFFFF, 0xEEEE, 0xDDDD, {0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
// {CE33E9C0-242B-11D5-BDD4-00E029095C67}
inline constexpr GUID IID_IDspdeckClient = {0xCE33E9C0, 0x242B, 0x11D5, {0xBD, 0xD4, 0x00, 0xE0, 0x29, 0x09, 0x5C, 0x67}};
// {A84DE5A0-AF0D-11D4-BDD4-00E0290E2E99}
inline constexpr GUID IID_IKxEffectPlugin = {0xA84DE5A0, 0xAF0D, 0x11D4, {0xBD, 0xD4, 0x00, 0xE0, 0x29, 0x0E, 0x2E, 0x99}};
// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline constexpr std::uint32_t kBroadcastCode = 257;  // IKxEffectPlugin::Notify code of a broadcast
inline constexpr std::uint32_t kPluginStereo = 0x1;   // descriptor flags the plug-in call reads
inline constexpr std::uint32_t kPluginMono = 0x4;

class IDspdeckClient;

// What an outside kernel effect plug-in offers the station: its slots 3, 4, 5, 8 and 9, and
// its three operations as tokens (create, the third operation, process), which the station
// stores at descriptor +52, +56 and +60. The plug-in's code must stay loaded until the
// station's RemovePluginObject has answered 0 for it.
class IKxEffectPlugin {
public:
    // Slot 3: the station's client object, handed over at registration.
    virtual void SetClient(IDspdeckClient* client, std::uint32_t reserved) = 0;
    // Slot 4: fills bytes 0-51 (13 dwords) of the descriptor.
    virtual void Describe(tagKXEffectDescriptor& descriptor) = 0;
    // Slot 5: a processing call (the station's CallPlugin); `record` +12 holds 2 (stereo)
    // or 1 as the descriptor's flags say.
    virtual void Call(std::uint32_t argument, std::uint8_t* record) = 0;
    // Slot 8: a filter command from user mode; `buffer` holds the caller's data and takes the
    // reply, `size` is its length in and the reply's length out (at most the length in).
    virtual void FilterCommand(std::uint32_t command, std::uint32_t instance, std::uint8_t* buffer,
                               std::uint32_t* size) = 0;
    // Slot 9: a broadcast reaching a client callback registered with this plug-in as its
    // object: (client id, kBroadcastCode, the four values).
    virtual void Notify(std::uint32_t clientId, std::uint32_t code, const std::uint32_t* values) = 0;
    virtual std::uint32_t CreateToken() = 0;
    virtual std::uint32_t AuxToken() = 0;
    virtual std::uint32_t ProcessToken() = 0;

protected:
    ~IKxEffectPlugin() = default;
};

// A plug-in object as AddPluginObject and RemovePluginObject receive it: asked for
// IID_IKxEffectPlugin (null when it does not offer it).
class IDspdeckObject {
public:
    virtual IKxEffectPlugin* QueryEffectPlugin() = 0;

protected:
    ~IDspdeckObject() = default;
};

// The client object handed to every plug-in: slot 0 QueryInterface, 1 AddRef, 2 Release,
// 3 returns 0, 4 RegisterCallback, 5 returns 0.
class IDspdeckClient {
public:
    // STATUS_SUCCESS with `out` = this for IID_IUnknown and IID_IDspdeckClient, else
    // STATUS_INVALID_PARAMETER with `out` null.
    virtual NTSTATUS QueryInterface(const GUID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    virtual std::uint32_t Reserved3() = 0;
    // -1 when `callback` or `id` is 0. On: sets bit 4 of the engine flags (+59731) and lists
    // the callback once per id (0). Off: drops the id's entry, and clears the bit when none
    // is left (0).
    virtual std::int32_t RegisterCallback(std::uint32_t callback, std::uint32_t id, IKxEffectPlugin* object,
                                          std::uint32_t on) = 0;
    virtual std::uint32_t Reserved5() = 0;

protected:
    ~IDspdeckClient() = default;
};

class IDspdeckStation {
public:
    // Slot 0: as IDspdeckClient::QueryInterface, for IID_IUnknown and IID_IDspdeckStation.
    virtual NTSTATUS QueryInterface(const GUID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;   // slot 1
    virtual std::uint32_t Release() = 0;  // slot 2
    // Slot 3. Kind kStationAttachBlock (or 0): pointer = the engine's tagKXGlobal_Objs (the
    // station then appends the plug-ins it holds through the effect registry, each once);
    // kind kStationAttachCallbacks: pointer = a tagKXRenderCallbacks the station copies at
    // once; kind kStationAttachEffects: pointer = a tagKXEffectRegistry, copied at once.
    // A null pointer (or zero tokens) detaches: no further call reaches the engine.
    // Other kinds: nothing. Always 0.
    virtual std::uint32_t Attach(const void* pointer, std::uint32_t kind) = 0;
    // Slot 4: appends the plug-in to the engine's effect table through the effect registry
    // (nothing without an attached block and registry, when the engine refuses it, or when
    // the engine's index would be 64 or more). Always 0.
    virtual std::uint32_t RegisterPlugin(IKxEffectPlugin* plugin) = 0;
    // Slot 5: the plug-in object behind an engine effect index (null above 63 or none).
    virtual std::uint32_t GetPlugin(std::uint32_t index, IKxEffectPlugin** out) = 0;
    // Slot 6: a processing call into the plug-in of an effect index; -1 when there is none.
    virtual std::int32_t CallPlugin(std::uint32_t index, std::uint32_t argument, std::uint8_t* record) = 0;
    // Slot 7: calls every registered client callback's object (Notify).
    virtual std::uint32_t Broadcast(const std::uint32_t* values) = 0;
    // Slot 8: -1 when no plug-in object holds the index; else drops the client id's entry.
    virtual std::int32_t RemoveClient(std::uint32_t index, std::uint32_t id) = 0;
    // Slot 9. kStationRunStart: fills tagKXHwOutput from the hardware settings, calls the
    // reset entry, starts the card; 0, kStationNoOutput, or the card's error.
    // kStationRunStop: stops and closes the card; 0. Other modes: 0, nothing.
    virtual std::uint32_t Run(std::uint32_t mode, std::uint32_t reserved) = 0;
    // Slot 10: the driver's create, close and device-control entries complete at once.
    virtual std::uint32_t FillMajorTable(DRIVER_OBJECT* driver) = 0;
    // Slot 11: calls function(value, 0, 0); 0.
    virtual std::uint32_t CallBack(std::uint32_t unused1, std::uint32_t value,
                                   void (*function)(std::uint32_t, std::uint32_t, std::uint32_t),
                                   std::uint32_t unused2, std::uint32_t unused3) = 0;
    // Slot 12: registers the object when it offers IID_IKxEffectPlugin, and keeps it.
    virtual std::uint32_t AddPluginObject(IDspdeckObject* object) = 0;
    // Slot 13: withdraws the object's entries from the engine's effect table (their inserts
    // are removed by the engine). 0 when none of them can be called any more; non-zero when
    // the object holds no entry or one still waits (the station keeps it and may try again).
    virtual std::uint32_t RemovePluginObject(IDspdeckObject* object) = 0;

protected:
    ~IDspdeckStation() = default;
};

}  // namespace orbi::kx
