// File-level pieces of the Orb format that its reader and writer share (not exported).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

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

// The writer's marks in the file information, stamped by every writer of the form: an
// empty artist (IART) or commissioner (ICMS) becomes the default writer, the software
// string (ISFT) names this editor and its version.
inline constexpr int kInfoArtist = 1;
inline constexpr int kInfoCommissioned = 2;
inline constexpr char kDefaultWriter[] = "Corvane Instrument Writer";
inline constexpr char kSoftwareName[] = "OrbiStudio Instrument Editor";
inline constexpr int kWriterMajor = 2, kWriterMinor = 0;
inline void StampWriterInfo(std::string (&info)[kInfoStringCount])
{
    if (info[kInfoArtist].empty())
        info[kInfoArtist] = kDefaultWriter;
    if (info[kInfoCommissioned].empty())
        info[kInfoCommissioned] = kDefaultWriter;
    info[kInfoSoftware] = std::string(kSoftwareName) + " " + std::to_string(kWriterMajor) + "." +
                          std::to_string(kWriterMinor);
}

// Files whose "vers" is above 2.0 are not read.
inline constexpr DWORD kMaxReadableVersion = 0x00020000;
inline std::string NewerVersionMessage(DWORD most)
{
    return "This version " + std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) +
           " file cannot be read by this version of the Instrument Editor.";
}

// Progress in percent; a count of nothing is done (never a division by zero).
inline int Percent(std::int64_t part, std::int64_t whole)
{
    if (whole <= 0)
        return 100;
    return static_cast<int>(std::clamp<std::int64_t>(part * 100 / whole, 0, 100));
}

}  // namespace vox
