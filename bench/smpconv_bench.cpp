// The Akai conversion: a program of 32 MB of sample words converted from a simulated drive
// (through the hardware layer's ASPI entry points) into wave files and one Orb instrument
// file. Goal: at least 50 MB/s of sample words.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "plugins/converters/smpconv/tests/conversion_fixture.h"
#include "testing/private_folders.h"

namespace {

using namespace smpconv_test;

constexpr std::uint32_t kWords = 1u << 20;  // 2 MB per sample
// With four zones in each keygroup this gives 16 samples, 32 MB of sample words in all.
constexpr unsigned kKeygroups = 4;

void BM_ConvertProgram32MB(benchmark::State& state)
{
    const orbi::testing::PrivateFolders folders;
    const auto previous = orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDOK; });
    akaiimg::Program big{"BIG", {}};
    std::vector<DiscSample> samples;
    std::uint16_t block = 200;
    for (unsigned k = 0; k < kKeygroups; ++k) {
        // Keygroups take adjoining octaves, 36 to 47 for the first and 72 to 83 for the last, and
        // each sample's pitch (42 for the first) lies inside its own range.
        akaiimg::Keygroup kg{static_cast<std::uint8_t>(36 + 12 * k), static_cast<std::uint8_t>(47 + 12 * k), {}};
        for (unsigned z = 0; z < 4; ++z) {
            const std::string name = "W" + std::to_string(4 * k + z);
            // The four ranges, 0 to 31 up to 96 to 127, meet without gap or overlap; the zone
            // finds its sample by the shared name.
            kg.zones.push_back({name, static_cast<std::uint8_t>(32 * z), static_cast<std::uint8_t>(32 * z + 31)});
            samples.push_back({name, {.words = kWords, .pitch = static_cast<std::uint8_t>(42 + 12 * k)}, block});
            // Rounds header plus words up to whole blocks, so the next sample starts past this
            // one's last, partly filled block. The running number must fit 16 bits.
            block = static_cast<std::uint16_t>(block + (kHeader + 2 * kWords + akaiimg::kBlock - 1) / akaiimg::kBlock);
        }
        big.keygroups.push_back(kg);
    }
    const std::string image = orbi::testing::scsi::PrivatePath("bench.img");
    DiscRig rig;
    if (!TestDisc({big}, samples).WriteFile(image) || !rig.Mount(image)) {
        state.SkipWithError("the disc does not mount");
        return;
    }
    for (auto _ : state) {
        // Choosing the folder and building the list are inside the timed loop, so their cost
        // counts too.
        rig.converter->OutputFolder().SetBase(FreshFolder("bench-out"));
        ProgramList list(*rig.reader, {0});
        if (rig.converter->RunConversion(list, 1, nullptr, false) != kConvOk) {
            state.SkipWithError(rig.converter->GetErrorText().c_str());
            break;
        }
    }
    // Counts sample words only, 33,554,432 bytes an iteration, without headers.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * samples.size() * 2 * kWords);
    rig.Unmount();
    SetAspiDrives(nullptr);
    orbi::SetPromptHandler(previous);
}
// Wall-clock time sets the rate, so waiting on file writes lowers it.
BENCHMARK(BM_ConvertProgram32MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
