// Fuzzes the Orb file reader: every input is loaded as an instrument file; one that
// loads is saved elsewhere and must load again with the same instruments (those with
// regions of their own) and stored waves.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "instfile/fuzz/fuzz_input.h"
#include "instfile/vox.h"

namespace {

std::string g_dir;


// Instruments with regions of their own (foreign regions are not written).
int OwnInstruments(const CVoxFile& f)
{
    int n = 0;
    for (int i = 0; i < f.GetInstrumentCount(); ++i)
        n += f.GetInstrument(i)->GetRegionCount() > 0;
    return n;
}

int StoredWaves(const CVoxFile& f)
{
    int n = 0;
    for (int i = 0; i < f.GetWaveCount(); ++i)
        n += !f.GetWave(i)->IsDeleted();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = MakeFuzzScratch("orb-fuzz", IDYES);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in = g_dir + "/in.orb";
    const std::string out = g_dir + "/out.orb";
    if (!WriteFuzzInput(in, data, size))
        return 0;
    CVoxFile file;
    if (!file.Load(in.c_str(), nullptr, nullptr))
        return 0;
    // Exercise the region model on what was read.
    for (int i = 0; i < file.GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = file.GetInstrument(i);
        for (int r = 0; r < inst->GetRegionCount(); ++r) {
            CVoxRegion* region = inst->GetRegion(r);
            region->GetSubregion();
            region->GetVelocityCases(0, 0xFFFFFFFF);
            inst->GetSampleCount(file.GetWaveCount(), nullptr);
        }
    }
    std::filesystem::remove(out);
    if (!file.Save(out.c_str(), nullptr, nullptr))
        return 0;
    CVoxFile back;
    if (!back.Load(out.c_str(), nullptr, nullptr) || OwnInstruments(back) != OwnInstruments(file) ||
        StoredWaves(back) != StoredWaves(file))
        std::abort();
    return 0;
}
