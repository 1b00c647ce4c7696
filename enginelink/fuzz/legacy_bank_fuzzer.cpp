// The legacy bank "genmidi.rll" as the legacy player reads it: whatever the file holds, a
// program either loads with every sample address inside the slot buffer and the zones after
// its regions empty, or is refused with the parameter set empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enginelink/legacy_bank.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orbi;
    using namespace orbi::rl;
    const RlReadAt read = [&](std::uint64_t offset, void* out, std::uint32_t bytes) {
        if (offset > size || bytes > size - offset)
            return false;
        std::memcpy(out, data + offset, bytes);
        return true;
    };
    RlLegacyBankHeader header;
    if (RlReadLegacyBankHeader(read, header) && (header.slotBudget == 0 || header.slotBudget > kLegacyDefaultBudget))
        std::abort();
    constexpr std::uint32_t kBase = 0x100000;
    const std::uint32_t bufferBytes = 2 * header.slotBudget;
    std::vector<std::uint8_t> buffer(bufferBytes);
    // The first programs and both drum kits: records near the start of a small input.
    for (unsigned program : {0u, 1u, 2u, 127u}) {
        for (bool drums : {false, true}) {
            kx::tagKXGmInstrument out;
            const bool ok = RlLoadLegacyProgram(read, program, drums, buffer.data(), bufferBytes, KernelAddr(kBase), out);
            for (unsigned z = 0; z < kx::kGmZones; ++z) {
                const kx::tagKXGmZone zone = out.zones[z];
                if (!ok && zone.present != 0)
                    std::abort();
                if (z >= kLegacyMaxRegions && zone.present != 0)
                    std::abort();
                const std::uint32_t at = zone.samples.offset;
                if (ok && zone.present != 0 && (at < kBase || at - kBase > bufferBytes))
                    std::abort();
            }
        }
    }
    return 0;
}
