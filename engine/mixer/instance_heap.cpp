/*
 * First-fit allocator that hands out arena offsets and keeps its records in two ordered maps, one
 * of free ranges and one of live blocks. Reset must supply a range first; until then the free map
 * is empty and Allocate returns 0. A block passes between the maps as a map node where possible,
 * which limits where memory can run out. Poisoning follows each change, and does nothing without
 * AddressSanitizer.
 */
#include "engine/mixer/instance_heap.h"

#include <iterator>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace orbi::kx {

namespace {

// Worked in 64 bits so that sizes near 4 GiB do not wrap to 0; 100 becomes 128.
constexpr std::uint64_t RoundUp(std::uint64_t v) { return (v + kInstanceAlignment - 1) & ~std::uint64_t{kInstanceAlignment - 1}; }

}  // namespace

KxInstanceHeap::~KxInstanceHeap() { Poison(m_begin, m_end - m_begin, false); }

void KxInstanceHeap::Poison([[maybe_unused]] std::uint32_t offset, [[maybe_unused]] std::uint32_t bytes,
                            [[maybe_unused]] bool poisoned) const
{
#if defined(__SANITIZE_ADDRESS__)
    if (m_base == nullptr || bytes == 0)
        return;
    if (poisoned)
        ASAN_POISON_MEMORY_REGION(m_base + offset, bytes);
    else
        ASAN_UNPOISON_MEMORY_REGION(m_base + offset, bytes);
#endif
}

void KxInstanceHeap::Reset(std::uint8_t* base, std::uint32_t offset, std::uint32_t bytes)
{
    // Must run before the members change, since it needs the old base and range.
    Poison(m_begin, m_end - m_begin, false);
    m_base = base;
    m_free.clear();
    m_live.clear();
    m_used = 0;
    const std::uint64_t begin = RoundUp(offset);
    // Offset 100 with 1000 bytes gives 128 to 1088, so 960 usable bytes.
    const std::uint64_t end = (std::uint64_t{offset} + bytes) & ~std::uint64_t{kInstanceAlignment - 1};
    // A range too small for one aligned block, or ending beyond 32 bits, leaves the free map
    // empty.
    if (end <= begin || end > 0xFFFFFFFFu) {
        m_begin = m_end = 0;
        return;
    }
    m_begin = static_cast<std::uint32_t>(begin);
    m_end = static_cast<std::uint32_t>(end);
    m_free.emplace(m_begin, m_end - m_begin);
    Poison(m_begin, m_end - m_begin, true);
}

std::uint32_t KxInstanceHeap::Allocate(std::uint32_t bytes)
{
    if (bytes == 0)
        return 0;
    const std::uint64_t need = RoundUp(bytes);
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->second < need)
            continue;
        const std::uint32_t at = it->first;
        const std::uint32_t rest = it->second - static_cast<std::uint32_t>(need);
        // The remainder is recorded before the found block is touched. Asking 100 bytes of a free
        // block of 960 at 128 returns 128 and leaves 832 at 256.
        if (rest != 0) {
            // The only node this needs is the rest's; a failure changes nothing.
            try {
                m_free.emplace(at + static_cast<std::uint32_t>(need), rest);
            } catch (const std::bad_alloc&) {
                return 0;
            }
        }
        // Reusing the free block's node for the live map needs no allocation, so nothing can fail
        // from here on.
        auto node = m_free.extract(it);
        node.mapped() = static_cast<std::uint32_t>(need);
        m_live.insert(std::move(node));
        m_used += static_cast<std::uint32_t>(need);
        Poison(at, static_cast<std::uint32_t>(need), false);
        return at;
    }
    return 0;
}

bool KxInstanceHeap::Free(std::uint32_t offset)
{
    const auto live = m_live.find(offset);
    if (live == m_live.end())
        return false;
    const std::uint32_t size = live->second;
    m_used -= size;
    Poison(offset, size, true);
    // Finds the first free range after the block; the one before it is the only other possible
    // neighbour. Joining both keeps free ranges from ever touching.
    auto next = m_free.lower_bound(offset);
    const bool joinsNext = next != m_free.end() && next->first == offset + size;
    auto prev = next == m_free.begin() ? m_free.end() : std::prev(next);
    const bool joinsPrev = prev != m_free.end() && prev->first + prev->second == offset;
    // Nodes are moved, never allocated: freeing cannot fail.
    if (joinsPrev) {
        // Freeing 128 bytes at 256 between free ranges 128 to 256 and 384 to 512 leaves one range
        // of 384 bytes at 128.
        prev->second += size;
        if (joinsNext) {
            prev->second += next->second;
            m_free.erase(next);
        }
        m_live.erase(live);
    } else if (joinsNext) {
        // A map key cannot change in place, so the node is taken out, moved down to the freed
        // offset and put back.
        auto node = m_free.extract(next);
        node.key() = offset;
        node.mapped() += size;
        m_free.insert(std::move(node));
        m_live.erase(live);
    } else {
        m_free.insert(m_live.extract(live));
    }
    return true;
}

}  // namespace orbi::kx
