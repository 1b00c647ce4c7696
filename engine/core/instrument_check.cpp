/*
 * Walks an instrument from its per-key region lists down to each case and the articulation, loop
 * and wave records behind it, stopping at the first fault. The entry point covers the instrument
 * and key levels; a helper judges one case and returns a bare fault code, to which the caller adds
 * key and case index. Nothing is written to the arena.
 */
#include "engine/core/instrument_check.h"

namespace orbi::kx {

namespace {

// The 5-bit case index width the dimensions use; 0 when they do not fit it.
bool DimensionsFit(const tagKXLinkBlock& link, unsigned& caseBits) noexcept
{
    unsigned sum = 0;
    for (const tagKXDimension& d : link.dimensions) {
        if (d.bitCount == 0)
            continue;
        // Start bit 3 with 2 bits ends at 5 and fits; start bit 4 with 2 bits ends at 6 and is
        // refused.
        if (d.bitCount > kMaxDimensionBits || d.startBit + d.bitCount > kMaxDimensionBits)
            return false;
        sum += d.bitCount;
    }
    caseBits = sum;
    return sum <= kMaxDimensionBits;
}

KxRecordFault CheckCase(const KxArenaView& arena, KernelAddr caseAddr) noexcept
{
    const tagRegion* region = arena.At<tagRegion>(caseAddr);
    if (region == nullptr)
        return KxRecordFault::Case;
    // An articulation is mandatory: offset 0 lies in the reserved first page and resolves to null,
    // whereas a loop or wave offset of 0 means none and is skipped.
    const tagParameters* art = arena.At<tagParameters>(region->articulation);
    if (art == nullptr)
        return KxRecordFault::Articulation;
    if (art->loops.offset != 0 && arena.At<tagKXLoop>(art->loops) == nullptr)
        return KxRecordFault::Loop;
    if (!KxKnownEngineModel(art->art.engineModel))
        return KxRecordFault::EngineModel;
    if (region->wave.offset != 0) {
        const tagKXDeck* deck = arena.At<tagKXDeck>(region->wave);
        if (deck == nullptr || !arena.Contains(deck->left.offset, deck->preloadBytes))
            return KxRecordFault::Wave;
        if ((deck->flags & kDeckStereo) && !arena.Contains(deck->right.offset, deck->preloadBytes))
            return KxRecordFault::Wave;
    }
    return KxRecordFault::None;
}

}  // namespace

KxRecordCheck KxCheckInstrument(const KxArenaView& arena, KernelAddr instrument) noexcept
{
    const tagKXWave* wave = arena.At<tagKXWave>(instrument);
    if (wave == nullptr)
        return {KxRecordFault::Instrument, 0, 0};
    for (unsigned key = 0; key < kKeys; ++key) {
        const KernelAddr listAddr = wave->keyRegions[key];
        if (listAddr.offset == 0)
            continue;
        const auto k = static_cast<std::uint8_t>(key);
        const tagKXKeyRegion* list = arena.At<tagKXKeyRegion>(listAddr);
        if (list == nullptr)
            return {KxRecordFault::KeyRegion, k, 0};
        unsigned caseBits = 0;
        if (!DimensionsFit(list->link, caseBits))
            return {KxRecordFault::Dimensions, k, 0};
        // Walks every slot whatever the dimension bits add up to, so a non-zero address must
        // resolve even where no index selects it.
        for (unsigned c = 0; c < kMaxCases; ++c) {
            if (list->cases[c].offset == 0)
                continue;
            const KxRecordFault f = CheckCase(arena, list->cases[c]);
            if (f != KxRecordFault::None)
                return {f, k, static_cast<std::uint8_t>(c)};
        }
    }
    return {};
}

}  // namespace orbi::kx
