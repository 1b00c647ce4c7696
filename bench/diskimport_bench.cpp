// Joining a library's parts on a local disk: three parts of 64 MiB from folders pinned as
// CD-ROM drive F, swapped at the insert prompts, joined in 4 MiB blocks into one file beside
// them. Counter MBps: megabytes (2^20 bytes) joined per second. Goal: at least 200.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/base/base.h"
#include "plugins/converters/diskimport/diskimport_core.h"

namespace {

namespace fs = std::filesystem;
using namespace orbi::diskimport;

constexpr std::size_t kPartBytes = std::size_t{64} << 20;
constexpr int kDiscs = 3;

struct SwappingUi : ImportUi {
    fs::path top;
    void Status(const std::string&) override {}
    void Progress(int) override {}
    bool AskInsert(int disc, const std::string&) override
    {
        orbi::SetDriveEntry('F', orbi::DriveEntry{(top / ("disc" + std::to_string(disc))).string(), DRIVE_CDROM, "", ""});
        return true;
    }
    void Error(const std::string&) override {}
};

void BM_JoinThreeParts(benchmark::State& state)
{
    // Beside the build (a local disk), not in a RAM-backed temporary folder.
    const fs::path top = fs::current_path() / ("diskimport_bench_" + std::to_string(::getpid()));
    fs::remove_all(top);
    std::vector<char> data(kPartBytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + (i >> 12));
    ImportJob job;
    job.root = "F:\\";
    job.folder = (top / "out").string();
    job.descriptor.discCount = kDiscs;
    job.descriptor.outputName = "Library.orb";
    for (int d = 1; d <= kDiscs; ++d) {
        const fs::path disc = top / ("disc" + std::to_string(d));
        fs::create_directories(disc);
        const std::string name = "part" + std::to_string(d) + ".or!";
        const int fd = ::open((disc / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            state.SkipWithError("the parts could not be written");
            return;
        }
        ::fsync(fd);
        ::close(fd);
        job.descriptor.discNames.push_back(name);
    }
    fs::create_directories(top / "out");
    SwappingUi ui;
    ui.top = top;
    std::atomic<bool> cancel{false};
    double seconds = 0;
    for (auto _ : state) {
        ui.AskInsert(1, "");
        const auto start = std::chrono::steady_clock::now();
        if (RunImport(job, ui, cancel) != ImportEnd::kDone)
            state.SkipWithError("the join failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mb = double(kPartBytes >> 20) * kDiscs * double(state.iterations());
    state.counters["MBps"] = seconds > 0 ? mb / seconds : 0;
    fs::remove_all(top);
}
BENCHMARK(BM_JoinThreeParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
