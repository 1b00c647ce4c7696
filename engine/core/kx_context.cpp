/*
 * Turns the addresses stored in the shared block into the context's direct pointers, and keeps the
 * list of arena ranges where controller-linked registers may lie. Attaching empties that list and
 * enters the block's own ranges, so further ranges have to be added after it. The register test
 * answers from the list alone.
 */
#include "engine/core/kx_context.h"

#include <cstring>

namespace orbi::kx {

// The 4 GiB cap keeps every in-range offset within 32 bits, so the cast in OffsetOf loses nothing.
KxArenaView::KxArenaView(std::uint8_t* base, std::uint64_t size) noexcept
    : m_base(base), m_size(base == nullptr ? 0 : (size < kArenaViewMaxBytes ? size : kArenaViewMaxBytes))
{
}

std::uint32_t KxArenaView::OffsetOf(const void* p) const noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    if (m_base == nullptr || b < m_base + kArenaReservedBytes || b >= m_base + m_size)
        return 0;
    return static_cast<std::uint32_t>(b - m_base);
}

namespace {

bool Aligned(const void* p) noexcept
{
    return reinterpret_cast<std::uintptr_t>(p) % kBlockAlignment == 0;
}

}  // namespace

bool KxContextAttach(KxEngineContext& ctx, const KxArenaView& arena, KernelAddr blockAddr) noexcept
{
    auto* block = arena.At<tagKXGlobal_Objs>(blockAddr);
    if (block == nullptr || !Aligned(block) || block->blockSize != kBlockBytes)
        return false;
    auto* voices = static_cast<tagKXVoice*>(arena.Bytes(block->voiceTable.offset, kVoiceTableBytes));
    if (voices == nullptr || !Aligned(voices))
        return false;

    // Collected in locals first, so a port that does not resolve returns before ctx is touched.
    tagKXPortState* states[kPorts] = {};
    tagKXControllerWatch* watches[kPorts] = {};
    KernelAddr stateAddrs[kPorts];
    for (unsigned p = 0; p < kPorts; ++p) {
        const tagKXPortBlock& port = block->ports[p];
        stateAddrs[p] = port.portState;
        states[p] = arena.At<tagKXPortState>(port.portState);
        watches[p] = arena.At<tagKXControllerWatch>(port.controllerWatch);
        if (states[p] == nullptr || watches[p] == nullptr)
            return false;
    }

    ctx.arena = arena;
    ctx.block = block;
    ctx.blockAddr = blockAddr;
    ctx.voices = voices;
    ctx.voicesAddr = block->voiceTable;
    ctx.idle = {};  // nothing is known of a table just attached: every record is read
    for (unsigned p = 0; p < kPorts; ++p) {
        ctx.portStates[p] = states[p];
        ctx.portStateAddrs[p] = stateAddrs[p];
        ctx.watches[p] = watches[p];
    }
    // ctx.arena must be set by now, because KxAddRegisterArea checks ranges against it.
    ctx.registerAreaCount = 0;
    const std::uint32_t mixerStart = blockAddr.offset + offsetof(tagKXGlobal_Objs, channels);
    const std::uint32_t mixerEnd = blockAddr.offset + offsetof(tagKXGlobal_Objs, hwOutput);
    KxAddRegisterArea(ctx, KernelAddr(mixerStart), mixerEnd - mixerStart);
    // Optional: when this address does not resolve, the area is left out and attaching still
    // succeeds.
    if (arena.At<tagKXHwOutput>(block->hwOutput) != nullptr)
        KxAddRegisterArea(ctx, block->hwOutput, sizeof(tagKXHwOutput));
    return true;
}

bool KxAddRegisterArea(KxEngineContext& ctx, KernelAddr offset, std::uint32_t bytes) noexcept
{
    // The minimum size keeps the subtraction in KxIsRegister from wrapping.
    if (ctx.registerAreaCount >= kMaxRegisterAreas || bytes < sizeof(tagMAREG) ||
        !ctx.arena.Contains(offset.offset, bytes))
        return false;
    ctx.registerAreas[ctx.registerAreaCount++] = KxRegisterArea{offset.offset, bytes};
    return true;
}

bool KxIsRegister(const KxEngineContext& ctx, std::uint32_t offset) noexcept
{
    for (unsigned i = 0; i < ctx.registerAreaCount; ++i) {
        const KxRegisterArea& a = ctx.registerAreas[i];
        // Testing the start first keeps the unsigned difference from wrapping. For 8-byte
        // registers, an area of 24 bytes at 10000 accepts 10016 (16 <= 16) and refuses 10017.
        if (offset >= a.offset && offset - a.offset <= a.bytes - sizeof(tagMAREG))
            return true;
    }
    return false;
}

}  // namespace orbi::kx
