// Orb 1.0 files for the upgrader's tests: written by the instrument file library, then made to
// look like version 1.0 (the version set to 1.0, the loading requirements and the fingerprints
// turned into filler).
#pragma once

#include <cstring>
#include <string>

#include "platform/riff/riff.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace orbi::host::testing {

inline bool WriteOrb10(const std::string& path, int instruments, int regionsPerInstrument, int waves)
{
    if (!orbi::testing::WriteOrbFile(orbi::testing::BasicOrbPlan(instruments, regionsPerInstrument, waves), path))
        return false;
    orbi::testing::Bytes b = orbi::testing::ReadBytes(path);
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = orbi::riff::GetU32(&b[at + 4]);
        if (std::memcmp(&b[at], "vers", 4) == 0 && size >= 8)
            orbi::riff::PutU32(&b[at + 8], 0x10000);
        if (std::memcmp(&b[at], "einf", 4) == 0 || std::memcmp(&b[at], "3crc", 4) == 0)
            std::memcpy(&b[at], "JUNK", 4);
        at += 8 + size + (size & 1);
    }
    orbi::testing::WriteBytes(path, b);
    return true;
}

}  // namespace orbi::host::testing
