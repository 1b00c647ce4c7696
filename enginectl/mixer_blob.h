// The mixer state blob that performance files store (version 0x00020005, little-endian):
// the controls, insert slots and outputs of 32 input channels and 8 aux buses, the
// parameter blocks of every slot in use, the master output values and the MIDI channel
// routing of the four ports.
//
// The blob carries no sizes of its own: a slot's parameter block is as long as the running
// engine's descriptor of the slot's effect index says. The reader therefore asks for each
// slot in use, and refuses the whole blob when a slot names an effect the engine does not
// have, when any field lies past the end, or when the tail is damaged: nothing of a refused
// blob reaches the engine. Engine links inside the registers (+4 of each 8-byte register)
// are written as 0 and never read back; the 4 reserved bytes of each slot record are
// written as 0 and ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "shared/kx_mixer.h"

namespace orbi::kxctl {

inline constexpr std::uint32_t kMixerBlobVersion = 0x00020005;
inline constexpr std::uint32_t kMixerBlobMajor = 2;
inline constexpr std::uint32_t kMixerBlobMinorWithMasters = 2;  // below: no master values or routing
inline constexpr std::size_t kMixerBlobChannelControls = 89;    // tagVChannel bytes 0-88
inline constexpr std::size_t kMixerBlobBusControls = 16;        // tagABus bytes 0-15
inline constexpr std::size_t kMixerBlobChannelBytes = 125;
inline constexpr std::size_t kMixerBlobBusBytes = 52;
inline constexpr std::size_t kMixerBlobFixedBytes = 4428;       // up to the parameter blocks
inline constexpr std::size_t kMixerBlobTailBytes = 98;          // masters and routing of four ports
inline constexpr std::uint8_t kMixerBlobMasterCount = 32;
inline constexpr unsigned kMixerBlobPorts = 4;
inline constexpr unsigned kMixerBlobRouting = 16;
// The largest parameter block a blob may carry for one slot.
inline constexpr std::uint32_t kMixerBlobMaxParamBytes = 64 * 1024;

struct KxMixerBlobSlot {
    std::uint32_t word = 0;             // slot word: index, kSlotActive, bus and bypass bits
    std::vector<std::uint8_t> params;   // only for a slot in use
    bool operator==(const KxMixerBlobSlot&) const = default;
};

template <std::size_t Controls>
struct KxMixerBlobStage {
    std::array<std::uint8_t, Controls> controls{};
    std::array<KxMixerBlobSlot, kx::kSlotsPerStage> slots{};
    std::uint32_t output = 0;
    bool operator==(const KxMixerBlobStage&) const = default;
};

struct KxMixerBlob {
    std::uint32_t version = kMixerBlobVersion;
    std::uint32_t inputsInUse = 0;  // stored, not restored
    std::uint32_t busesInUse = 0;
    std::array<KxMixerBlobStage<kMixerBlobChannelControls>, kx::kMixInputs> channels{};
    std::array<KxMixerBlobStage<kMixerBlobBusControls>, kx::kAuxBuses> buses{};
    bool hasMasters = true;  // false for minor versions below 2
    std::array<std::uint8_t, kMixerBlobMasterCount> masters{};
    std::uint8_t portCount = kMixerBlobPorts;
    std::array<std::array<std::uint8_t, kMixerBlobRouting>, kMixerBlobPorts> routing{};
    bool operator==(const KxMixerBlob&) const = default;
};

// A slot word in use: kSlotActive set.
constexpr bool KxBlobSlotInUse(std::uint32_t word) { return (word & kx::kSlotActive) != 0; }

// The parameter block size of an effect index, or nothing when the engine has no such
// effect (or its sizes are not believable).
using KxEffectParamSize = std::function<std::optional<std::uint32_t>(std::uint32_t effectIndex)>;

enum class KxBlobRead { Ok, OtherMajor, Damaged };

// Reads `size` bytes. Ok: `out` holds the blob. OtherMajor: only `out.version` is set.
// Damaged: too short, a slot in use without a known effect, a bad tail; `out` is unspecified.
// Bytes after the blob are ignored.
KxBlobRead KxReadMixerBlob(const std::uint8_t* data, std::size_t size, const KxEffectParamSize& paramSize,
                           KxMixerBlob& out);

// The bytes the blob takes, and its bytes (the exact size above). Register links are written
// as 0; parameter blocks in channel then bus order, slots 0-3.
std::size_t KxMixerBlobSize(const KxMixerBlob& blob);
void KxWriteMixerBlob(const KxMixerBlob& blob, std::uint8_t* out);

}  // namespace orbi::kxctl
