// Fuzzes the SoundFont 2 importer: every input is imported as a ".sf2" file. What an
// import leaves must hold together (every instrument with regions and no foreign ones
// left, every case naming a stored wave or none); it is saved as an Orb file and must
// load again with the same instruments and stored waves.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "instfile/fuzz/fuzz_input.h"
#include "instfile/vox.h"

namespace {

std::string g_dir;

int StoredWaves(const CVoxFile& f)
{
    int n = 0;
    for (int i = 0; i < f.GetWaveCount(); ++i)
        n += !f.GetWave(i)->IsDeleted();
    return n;
}

void CheckImported(const CVoxFile& f)
{
    for (int i = 0; i < f.GetInstrumentCount(); ++i) {
        const CVoxInstrument* inst = f.GetInstrument(i);
        if (inst->GetRegionCount() == 0 || inst->GetForeignRegionCount() != 0)
            std::abort();
        for (int r = 0; r < inst->GetRegionCount(); ++r) {
            const CVoxRegion* region = inst->GetRegion(r);
            if (region->GetTotalBits() > kRegionMaxBits || region->GetMinKey() > region->GetMaxKey() ||
                region->GetMaxKey() > 127 ||
                region->GetSubregionCount() != static_cast<int>(region->GetLinkBlock().caseCount))
                std::abort();
            for (int c = 0; c < region->GetSubregionCount(); ++c) {
                const int w = region->GetWaveIndex(c);
                const CVoxWave* wave = f.GetWave(w);
                if (w != -1 && (!wave || wave->IsDeleted()))
                    std::abort();
                const CVoxLoop& loop = region->GetSubregion(c)->Loop();
                if (wave && static_cast<std::uint64_t>(loop.startFrame) + loop.lengthFrames > wave->GetSampleCount())
                    std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = MakeFuzzScratch("sf2-fuzz", IDYES);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in = g_dir + "/in.sf2";
    const std::string out = g_dir + "/out.orb";
    if (!WriteFuzzInput(in, data, size))
        return 0;
    CVoxFile file;
    if (!file.Load(in.c_str(), nullptr, nullptr))
        return 0;
    CheckImported(file);
    std::filesystem::remove(out);
    if (!file.Save(out.c_str(), nullptr, nullptr))
        return 0;
    CVoxFile back;
    if (!back.Load(out.c_str(), nullptr, nullptr) || back.GetInstrumentCount() != file.GetInstrumentCount() ||
        StoredWaves(back) != StoredWaves(file))
        std::abort();
    return 0;
}
