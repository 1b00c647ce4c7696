// The General MIDI map file as the link library reads it: whatever the file holds, every
// name slot is either untouched (0xFF) or a terminated name without "/" or "..".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "enginelink/rl_gm_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orbi::rl;
    std::vector<std::uint8_t> bytes(data, data + size);
    std::FILE* f = size ? fmemopen(bytes.data(), bytes.size(), "rb") : nullptr;
    std::vector<std::uint8_t> map(kGmMapBytes);
    RlReadGmMap(f, map.data());
    if (f)
        std::fclose(f);
    for (unsigned i = 0; i < kGmMapSlots; ++i) {
        const auto* name = reinterpret_cast<const char*>(map.data() + i * kGmMapNameBytes);
        if (map[i * kGmMapNameBytes] == 0xFF)
            continue;
        const std::string_view s(name, strnlen(name, kGmMapNameBytes));
        if (s.size() == kGmMapNameBytes || s.find('/') != s.npos || s.find("..") != s.npos)
            std::abort();
    }
    return 0;
}
