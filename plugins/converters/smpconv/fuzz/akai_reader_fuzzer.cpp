// The Akai reader over an image held in memory: every operation on every partition and
// volume the image names.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/converters/smpconv/akai_reader.h"
#include "testing/akai_image.h"

using namespace orbi::smpconv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDOK; });
        return true;
    }();
    (void)quiet;
    // The input is the start of the disc; sector 0 gets the signature so that reading goes on.
    orbi::testing::akai::Image seed;
    seed.Signature();
    std::vector<std::uint8_t> image = seed.Flat();
    image.resize(std::max<std::size_t>(image.size(), size + 2048 * 8));
    std::copy(data, data + size, image.begin() + 2048 * 8);
    orbi::testing::akai::MemorySectors<SectorSource> source(std::move(image));
    CAkaiReader reader(source);
    reader.AllocVolumeLists();
    WORD partitions = 0;
    if (!reader.GetPartitionCount(partitions))
        return 0;
    std::vector<BYTE> program(kAkaiProgramBytes);
    for (WORD p = 0; p < std::min<WORD>(partitions, 2); ++p) {
        if (!reader.ReadVolumeList(p))
            continue;
        for (WORD v = 0; v < 4; ++v) {
            AkaiVolumeEntry* vol = reader.GetVolInfo(p, v);
            if (!vol)
                continue;
            for (unsigned i = 0; i < std::min<unsigned>(vol->programCount, 4); ++i) {
                reader.GetProgBlock(p, vol->programs[i].firstBlock, program.data());
                AkaiProgramInfo info;
                reader.GetProgInfo(p, v, vol->programs[i].firstBlock, info);
            }
            std::vector<BYTE> sample;
            if (vol->sampleCount) {
                const DWORD size = std::min<DWORD>(vol->samples[0].size, 1 << 16);
                reader.ReadSampleFile(p, vol->samples[0].firstBlock, size, sample);
            }
        }
    }
    return 0;
}
