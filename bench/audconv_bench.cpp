// Ripping an audio track from a simulated drive: the hardware layer's real ASPI entry points
// over a disc whose sectors are generated, 27 sectors a request, into a wave file in a local
// folder. Counter x_realtime: seconds of audio per second of ripping. Goal: at least 50.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "plugins/converters/audconv/audconv_core.h"
#include "testing/cd_audio.h"
#include "testing/scsi_disc.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTrackSectors = 13500;  // three minutes

void BM_RipThreeMinuteTrack(benchmark::State& state)
{
    std::string pattern = (fs::temp_directory_path() / "audconv_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ::setenv("ORBI_HOME", pattern.c_str(), 1);
    auto disc = std::make_shared<orbi::testing::scsi::Disc>();
    orbi::testing::cd::InsertAudio(*disc, {kTrackSectors});
    SetAspiDrives(std::make_unique<orbi::testing::scsi::DiscDrives>(
        std::vector<orbi::testing::scsi::DiscDrive>{{'E', {0, 0, 1, 0}, disc}}));
    orbi::audconv::CdDrives drives;
    if (!drives.FindOrAddDrive(orbi::conv::PackScsiAddress('E', 0, 0, 1)) || !drives.ReadToc()) {
        state.SkipWithError("the simulated drive did not answer");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = orbi::audconv::ConvertTrack(drives, 1, {"Bench", pattern}, {});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!outcome.written)
            state.SkipWithError(outcome.error.c_str());
    }
    const double audio = double(kTrackSectors) / orbi::audconv::kSectorsPerSecond * double(state.iterations());
    state.counters["x_realtime"] = seconds > 0 ? audio / seconds : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTrackSectors * 2352);
    SetAspiDrives(nullptr);
    fs::remove_all(pattern);
}
BENCHMARK(BM_RipThreeMinuteTrack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
