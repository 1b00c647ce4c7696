// What the document's sources share: limits and texts, and the walk over the cells of a
// file's regions.
#pragma once

#include "instfile/vox.h"

namespace orbiedit {

inline constexpr ULONG kNoWave = 0xFFFFFFFF;
inline constexpr int kMaxSavedInstruments = 128;
inline constexpr char kOrbFilter[] = "OrbiStudio files (*.orb)";
inline constexpr int kInfoArtist = 1;
inline constexpr int kInfoCommissioned = 2;
inline constexpr int kInfoCreationDate = 5;
inline constexpr int kInfoSoftware = 13;

// The cell indexes a region uses: those whose bits lie inside its dimensions' masks.
inline ULONG DimensionBits(const CVoxRegion* region)
{
    ULONG bits = 0;
    for (int d = 0; d < kRegionDimensions; ++d)
        bits |= region->GetDimension(d).mask;
    return bits;
}

// Calls fn(instrument, region, cell) for every cell index 0-31 that a region uses,
// instrument by instrument and region by region, until fn returns false. False when stopped.
template <typename Fn>
bool ForEachCell(const CVoxFile& file, Fn&& fn)
{
    for (int i = 0; i < file.GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = file.GetInstrument(i);
        for (int r = 0; r < inst->GetRegionCount(); ++r) {
            CVoxRegion* region = inst->GetRegion(r);
            const ULONG bits = DimensionBits(region);
            for (int c = 0; c < kRegionMaxCells; ++c)
                if ((static_cast<ULONG>(c) & ~bits) == 0 && !fn(inst, region, c))
                    return false;
        }
    }
    return true;
}

}  // namespace orbiedit
