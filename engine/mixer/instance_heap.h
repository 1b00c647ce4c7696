// The memory effect instances live in: one range of the arena, fixed when the mixer starts,
// handed out first fit in 64-byte aligned blocks. Every process maps the arena, so an
// instance's kernel address and the user address of the process that inserted it are the
// same offset. The bookkeeping is the engine's own (never in the arena).
//
// Under AddressSanitizer, bytes that are not in a live block are poisoned, so anything that
// still touches a freed instance is reported.
//
// Thread: control (the mixer's control lock held). Never on the render path.
#pragma once

#include <cstdint>
#include <map>

namespace orbi::kx {

inline constexpr std::uint32_t kInstanceAlignment = 64;  // bytes

class KxInstanceHeap {
public:
    KxInstanceHeap() = default;
    ~KxInstanceHeap();
    KxInstanceHeap(const KxInstanceHeap&) = delete;
    KxInstanceHeap& operator=(const KxInstanceHeap&) = delete;

    // The range [offset, offset + bytes) of the arena at `base` + offset; both are rounded
    // inwards to the alignment. An empty range hands out nothing. The destructor gives the
    // range back as it found it (unpoisoned).
    void Reset(std::uint8_t* base, std::uint32_t offset, std::uint32_t bytes);

    // The arena offset of `bytes` bytes (rounded up to the alignment), 0 when nothing fits.
    // The caller clears them.
    std::uint32_t Allocate(std::uint32_t bytes);
    // Gives a block back; false (nothing changes) for an offset that is not a live block.
    bool Free(std::uint32_t offset);

    std::uint32_t begin() const { return m_begin; }
    std::uint32_t bytes() const { return m_end - m_begin; }
    std::uint32_t usedBytes() const { return m_used; }
    std::size_t liveBlocks() const { return m_live.size(); }

private:
    void Poison(std::uint32_t offset, std::uint32_t bytes, bool poisoned) const;

    std::uint8_t* m_base = nullptr;
    std::uint32_t m_begin = 0;
    std::uint32_t m_end = 0;
    std::uint32_t m_used = 0;
    std::map<std::uint32_t, std::uint32_t> m_free;  // offset -> bytes, coalesced
    std::map<std::uint32_t, std::uint32_t> m_live;  // offset -> bytes
};

}  // namespace orbi::kx
