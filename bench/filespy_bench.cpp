// The file monitor's CPU cost per file-system event: the worker thread's CPU time over
// the events it read, for bursts of new files in a watched folder (lines written) and,
// with fanotify, for files in another folder of the same filesystem (events dropped).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/base/base.h"
#include "platform/filespy/monitor.h"
#include "platform/filespy/sources.h"

namespace {

using namespace orbi::filespy;

std::string Scratch()
{
    std::string pattern = orbi::TempDirectory() + "/orbi-filespy-bench-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    return orbi::CanonicalPath(pattern);
}

void Touch(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << 'x';
}

// Waits until the monitor has written `lines` lines in all.
bool WaitForLines(Monitor& monitor, std::uint64_t lines)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (monitor.Stats().linesWritten < lines) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// range(0): 0 inotify, 1 fanotify; range(1): files per burst; range(2): 1 = files in a
// folder of the same filesystem that is not watched, 2 = files on the watched drive outside
// the sound database's included folder (one watched file ends each burst).
void BM_FileSpyEvents(benchmark::State& state)
{
    const Backend backend = state.range(0) ? Backend::Fanotify : Backend::Inotify;
    const int files = static_cast<int>(state.range(1));
    const bool unwatched = state.range(2) != 0;
    const bool outsideIncluded = state.range(2) == 2;
    if (backend == Backend::Fanotify) {
        auto probe = MakeFanotifySource(nullptr);
        if (!probe || !probe->Accepts(orbi::TempDirectory())) {
            state.SkipWithError("fanotify filesystem marks are not permitted here");
            return;
        }
    }
    const std::string base = Scratch();
    const std::string root = base + "/root", other = base + "/other";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(other);
    orbi::SetDriveFolder('E', outsideIncluded ? base : root);
    MonitorOptions options;
    options.backend = backend;
    Monitor monitor(options);
    if (outsideIncluded)
        monitor.SetFolders({orbi::filespy::DatabaseFolders::Mode::Include, {root}});
    monitor.SetDrives(1u << 4);
    monitor.SetTypes(".ORB;.WAV;");
    monitor.Enable(base + "/scope");

    std::uint64_t events = 0, cpuNs = 0, lines = 0;
    int burst = 0;
    for (auto _ : state) {
        const MonitorStats before = monitor.Stats();
        const std::string folder = (unwatched ? other : root) + "/b" + std::to_string(burst++);
        std::filesystem::create_directory(folder);
        if (!unwatched && !WaitForLines(monitor, before.linesWritten + 1)) {  // the folder's own line
            state.SkipWithError("the folder's line did not come");
            break;
        }
        const std::uint64_t target = monitor.Stats().linesWritten + (unwatched ? 1 : files);
        for (int i = 0; i < files; ++i)
            Touch(folder + "/f" + std::to_string(i) + ".wav");
        if (unwatched)
            Touch(root + "/end" + std::to_string(burst) + ".orb");
        if (!WaitForLines(monitor, target)) {
            state.SkipWithError("lines missing");
            break;
        }
        const MonitorStats after = monitor.Stats();
        events += after.events - before.events;
        cpuNs += after.workerCpuNs - before.workerCpuNs;
        lines += after.linesWritten - before.linesWritten;
    }
    state.counters["events"] = benchmark::Counter(static_cast<double>(events));
    state.counters["cpu_ns_per_event"] = benchmark::Counter(events ? static_cast<double>(cpuNs) / events : 0.0);
    state.counters["lines"] = benchmark::Counter(static_cast<double>(lines));
    state.counters["cpu_us_per_burst"] = benchmark::Counter(static_cast<double>(cpuNs) / 1000.0 / burst);
    monitor.Disable();
    orbi::SetDriveFolder('E', "");
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

BENCHMARK(BM_FileSpyEvents)
    ->ArgNames({"fanotify", "files", "unwatched"})
    ->Args({0, 1, 0})
    ->Args({0, 1000, 0})
    ->Args({1, 1, 0})
    ->Args({1, 1000, 0})
    ->Args({1, 1000, 1})
    ->Args({0, 1000, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
