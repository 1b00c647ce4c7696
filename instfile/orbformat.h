// File-level pieces of the Orb format that its reader and writer share (not exported).
#pragma once

#include <algorithm>
#include <cstdint>

#include "instfile/voxfile.h"
#include "platform/riff/riff.h"

namespace vox {

// The 17 file information strings: their ids and fixed stored lengths, by index.
inline constexpr FOURCC kInfoIds[kInfoStringCount] = {
    mmioFOURCC('I', 'A', 'R', 'L'), mmioFOURCC('I', 'A', 'R', 'T'), mmioFOURCC('I', 'C', 'M', 'S'),
    mmioFOURCC('I', 'C', 'M', 'T'), mmioFOURCC('I', 'C', 'O', 'P'), mmioFOURCC('I', 'C', 'R', 'D'),
    mmioFOURCC('I', 'E', 'N', 'G'), mmioFOURCC('I', 'G', 'N', 'R'), mmioFOURCC('I', 'K', 'E', 'Y'),
    mmioFOURCC('I', 'M', 'E', 'D'), mmioFOURCC('I', 'N', 'A', 'M'), mmioFOURCC('I', 'P', 'R', 'D'),
    mmioFOURCC('I', 'S', 'B', 'J'), mmioFOURCC('I', 'S', 'F', 'T'), mmioFOURCC('I', 'S', 'R', 'C'),
    mmioFOURCC('I', 'S', 'R', 'F'), mmioFOURCC('I', 'T', 'C', 'H'),
};
inline constexpr int kInfoLengths[kInfoStringCount] = {256, 128, 128, 1024, 128, 128, 128, 128, 128,
                                                       128, 128, 128, 128, 128, 128, 128, 128};
inline constexpr int kInfoSoftware = 13;  // ISFT

// Progress in percent; a count of nothing is done (never a division by zero).
inline int Percent(std::int64_t part, std::int64_t whole)
{
    if (whole <= 0)
        return 100;
    return static_cast<int>(std::clamp<std::int64_t>(part * 100 / whole, 0, 100));
}

}  // namespace vox
