// Fuzzes the Orb file reader: every input is loaded as an instrument file. A load that
// answers success without marking the object damaged must have met a sound chunk tree
// (checked here on the input's bytes, apart from the library), and a damaged one must
// have said so. One that loads is saved elsewhere and must load again with the same
// instruments (those with regions of their own) and stored waves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "instfile/fuzz/fuzz_input.h"
#include "instfile/vox.h"

namespace {

std::string g_dir;
int g_prompts = 0;

std::uint32_t U32At(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool IsContainer(const std::uint8_t* id)
{
    return std::memcmp(id, "RIFF", 4) == 0 || std::memcmp(id, "LIST", 4) == 0;
}

// Every chunk inside [from, end) lies whole inside it, every list holds its type, no list
// ends in bytes too few for a chunk header, and lists nest at most `depth` deep.
bool SoundList(const std::uint8_t* data, std::size_t from, std::size_t end, int depth)
{
    std::size_t at = from;
    while (at < end) {
        if (end - at < 8)
            return false;
        const std::uint64_t size = U32At(data + at + 4);
        const std::uint64_t body = at + 8;
        if (body + size > end)
            return false;
        if (IsContainer(data + at) && (size < 4 || depth == 0 || !SoundList(data, body + 4, body + size, depth - 1)))
            return false;
        at = body + size + (size & 1);
    }
    return true;
}

// The first form "DLS " at the top level of the file fits the file and its tree is sound.
bool SoundOrb(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at + 12 <= size;) {
        std::uint64_t length = U32At(data + at + 4);
        if (std::memcmp(data + at, "RIFF", 4) == 0 && std::memcmp(data + at + 8, "DLS ", 4) == 0) {
            if (length == 0 && at == 0)
                length = size - 8;  // the reader repairs a zero form size on disk
            return at + 8 + length <= size && length >= 4 && SoundList(data, at + 12, at + 8 + length, 62);
        }
        if (at + 8 + length > size || (IsContainer(data + at) && length < 4))
            return false;
        at += 8 + length + (length & 1);
    }
    return false;
}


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
    orbi::SetPromptHandler([](const orbi::PromptRequest&) {
        ++g_prompts;
        return IDYES;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in = g_dir + "/in.orb";
    const std::string out = g_dir + "/out.orb";
    if (!WriteFuzzInput(in, data, size))
        return 0;
    CVoxFile file;
    g_prompts = 0;
    if (!file.Load(in.c_str(), nullptr, nullptr))
        return 0;
    // Success without the damaged mark: every chunk the file declares was whole.
    if (!file.IsDamaged() && !SoundOrb(data, size))
        std::abort();
    if (file.IsDamaged() && g_prompts == 0)
        std::abort();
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
