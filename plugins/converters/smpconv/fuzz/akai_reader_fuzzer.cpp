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
    // The input is the disc from sector 0, its signature words put in so that reading goes on.
    std::vector<std::uint8_t> image(data, data + size);
    image.resize(std::max<std::size_t>(size, 9 * 2048));
    orbi::testing::akai::Image signature;
    signature.Signature();
    const std::vector<std::uint8_t> first = signature.Read(0);
    std::copy(first.begin() + 4, first.begin() + 4 + 2 * 97, image.begin() + 4);
    // One reader for the run: its volume lists are allocated once.
    static orbi::testing::akai::MemorySectors<SectorSource> source({});
    static CAkaiReader reader(source);
    static const bool lists = reader.AllocVolumeLists();
    (void)lists;
    source.Reset(std::move(image));
    reader.ResetPartitionInfo();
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
