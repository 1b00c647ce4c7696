/*
 * Fills a caller's buffer from a counted list in a binary file: a name table first, then a record
 * table, both indexed by slot.
 */
#include "enginelink/rl_gm_map.h"

#include <cstring>
#include <string_view>

namespace orbi::rl {

namespace {

// A name that would reach outside the library folder is not kept.
bool SafeMapName(const char* name)
{
    const std::string_view s(name, strnlen(name, kGmMapNameBytes));
    return s.find('/') == std::string_view::npos && s.find("..") == std::string_view::npos;
}

}  // namespace

void RlReadGmMap(std::FILE* file, std::uint8_t* map)
{
    // Slots that no accepted entry fills keep 0xFF, as does the whole map when the file or its
    // count is missing.
    std::memset(map, 0xFF, kGmMapBytes);
    std::uint32_t count = 0;
    if (!file || std::fread(&count, sizeof count, 1, file) != 1)
        return;
    struct {
        std::uint32_t unused;
        std::uint32_t index;
        char name[kGmMapNameBytes];
        std::uint8_t record[kGmMapRecordBytes];
    } entry;
    static_assert(sizeof entry == 120);
    // A count larger than the file holds ends at the first short read; entries already copied
    // stay.
    for (std::uint32_t i = 0; i < count && std::fread(&entry, sizeof entry, 1, file) == 1; ++i) {
        if (entry.index >= kGmMapSlots)
            continue;
        entry.name[kGmMapNameBytes - 1] = '\0';
        if (!SafeMapName(entry.name))
            continue;
        // The index check above bounds both copies; a repeated index overwrites the earlier entry.
        std::memcpy(map + entry.index * kGmMapNameBytes, entry.name, kGmMapNameBytes);
        std::memcpy(map + kGmMapSlots * kGmMapNameBytes + entry.index * kGmMapRecordBytes, entry.record,
                    kGmMapRecordBytes);
    }
}

}  // namespace orbi::rl
