// The effect processors the engine knows: a table private to the engine, indexed by the
// position of the effect's descriptor in the shared block's table (block +75571, count at
// +75567). The shared descriptors only describe an effect to user mode: their operation
// fields hold tokens (the entry's index + 1, 0 = no operation), and the engine takes id,
// flags, sizes and operations only from its own copy, never back from the block.
//
// Entries are appended and never move, so an index stays valid for the slots that hold it.
// A withdrawn outside plug-in leaves a dead entry (shared descriptor cleared) in its place;
// the count drops past dead entries at the end of the table.
//
// Thread: control, under the mixer's control lock. The render path reads nothing here: an
// active slot carries its own copy of what it calls.
#pragma once

#include <array>
#include <cstdint>

#include "shared/kx_block.h"
#include "shared/kx_mixer.h"

namespace orbi::kx {

// An effect's operations as the engine calls them. `object` is handed back to every call
// (an outside plug-in's own object; the built-in effect's record for the built-ins).
//   create  (control thread, before the slot becomes active): context value always 0, the
//           zero-filled instance, the effect context of the slot.
//   process (render thread, once per block per active, unbypassed slot; noexcept, no
//           allocation, lock or system call): context value always 0, input and output the
//           same address (the current block of the channel, or of the bus's left half; a
//           stereo effect finds the other side kMixStrideBytes further on), count 32.
//   aux     the third operation of an outside plug-in: kept, never called.
using KxEffectCreateOp = void (*)(void* object, std::uint32_t contextValue, void* instance,
                                  const KxEffectContext& context) noexcept;
using KxEffectProcessOp = void (*)(void* object, std::uint32_t contextValue, void* instance, std::int32_t* input,
                                   std::int32_t* output, std::uint32_t count) noexcept;
using KxEffectAuxOp = void (*)(void* object) noexcept;

struct KxEffectOps {
    void* object = nullptr;
    KxEffectCreateOp create = nullptr;
    KxEffectAuxOp aux = nullptr;
    KxEffectProcessOp process = nullptr;
};

inline constexpr std::uint32_t kEffectTokenNone = 0;

struct KxEffectEntry {
    bool live = false;
    std::uint32_t id = 0;
    std::uint32_t flags = 0;          // kEffectStereo, kEffectBuiltIn, ...
    std::uint32_t instanceBytes = 0;  // allocated zero-filled per insertion
    std::uint32_t paramBytes = 0;     // leading bytes user mode edits; at most instanceBytes
    KxEffectOps ops;
};

class KxEffectTable {
public:
    // Empties the table and the block's copy (count 0, descriptors zeroed).
    void Clear(tagKXGlobal_Objs& block) noexcept;

    // Appends an effect described by the first 52 bytes of `descriptor` (flags, sizes,
    // name, kind, id) and `ops`, and publishes its descriptor with tokens in the block.
    // Returns the new index, or -1 when the table holds 128 entries or the descriptor
    // cannot be served (instance size 0, parameter block larger than the instance).
    int Append(tagKXGlobal_Objs& block, const tagKXEffectDescriptor& descriptor, const KxEffectOps& ops) noexcept;

    // Marks an entry dead and clears its shared descriptor; the count drops past trailing
    // dead entries. False for an index that is not a live entry.
    bool Withdraw(tagKXGlobal_Objs& block, unsigned index) noexcept;

    // The index of the last live entry with this id, or -1.
    int Find(std::uint32_t id) const noexcept;
    // A live entry, or null.
    const KxEffectEntry* At(unsigned index) const noexcept;
    unsigned count() const noexcept { return m_count; }

private:
    void PublishCount(tagKXGlobal_Objs& block) const noexcept;

    std::array<KxEffectEntry, kMaxEffects> m_entries{};
    unsigned m_count = 0;
};

// The built-in effects hold the table's first indices (registered first, at mixer init).
inline constexpr unsigned kBuiltinEffectCount = 4;

// The operations of the four built-in effects (engine/effects), in registration order, and
// their descriptors as the block shows them.
KxEffectOps KxBuiltinEffectOps(unsigned builtin) noexcept;
tagKXEffectDescriptor KxBuiltinEffectDescriptor(unsigned builtin) noexcept;

}  // namespace orbi::kx
