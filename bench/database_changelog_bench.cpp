// The sound database's change log applied: 10,000 wave files with INFO texts in 200 folders,
// indexed once; each round every file is written again (its time moved on) and the log holds
// 100,000 lines for them, ten per file, as an editor that saves often leaves it. The rate of
// lines applied is printed beside a walk of the same files into an empty database.
// Goal: the 100,000-line log in under 5 s on a quiet machine (local disk, warm cache), and no
// slower than the walk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/core/util/settings.h"
#include "host/database/database.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "shared/filespy_log.h"
#include "testing/riff_bytes.h"

namespace {

namespace rb = orbi::testing;

constexpr int kFolders = 200;
constexpr int kWavePerFolder = 50;
constexpr int kFiles = kFolders * kWavePerFolder;
constexpr int kLinesPerFile = 10;
constexpr int kLines = kFiles * kLinesPerFile;

rb::Bytes WaveFile(int n)
{
    const rb::Bytes fmt = rb::Chunk("fmt ", rb::Cat({rb::U16(1), rb::U16(1), rb::U32(44100), rb::U32(88200),
                                                     rb::U16(2), rb::U16(16)}));
    const auto field = [](const char* id, const std::string& text) {
        return rb::Chunk(id, rb::Cat({rb::Text(text), rb::U8(0)}));
    };
    const rb::Bytes info = rb::List("INFO", rb::Cat({field("INAM", "Cello phrase " + std::to_string(n)),
                                                     field("ICMT", "Hall take " + std::to_string(n % 89)),
                                                     field("IKEY", "strings;bowed;legato")}));
    return rb::Chunk("RIFF", rb::Cat({rb::Text("WAVE"), fmt, info, rb::Chunk("data", rb::Zeros(256))}));
}

// A state folder and a drive C of the bench's own, with the files made once.
struct BenchTree {
    BenchTree()
    {
        std::string pattern = orbi::TempDirectory() + "/orbi-changelog-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        top = orbi::CanonicalPath(pattern);
        ::setenv("ORBI_HOME", (top + "/home").c_str(), 1);
        drive = top + "/c";
        int wave = 0;
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = drive + "/library" + std::to_string(f / 20) + "/session" + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kWavePerFolder; ++i) {
                files.push_back(folder + "/take" + std::to_string(i) + ".wav");
                rb::WriteBytes(files.back(), WaveFile(++wave));
            }
        }
        orbi::DriveEntry entry;
        entry.folder = drive;
        entry.kind = DRIVE_FIXED;
        orbi::SetDriveEntry('C', entry);
        // Ten lines per file, the files in turn, as saves of many files interleave.
        for (int round = 0; round < kLinesPerFile; ++round)
            for (const std::string& file : files)
                log += orbi::filespy::FormatLine(orbi::filespy::kOpChanged, file).value_or("");
    }
    ~BenchTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(top, ec);
    }
    // Every file written again: its time one second on.
    void TouchAll()
    {
        ++generation;
        for (const std::string& file : files) {
            const timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + generation, 0}};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
    }
    std::string top;
    std::string drive;
    std::vector<std::string> files;
    std::string log;
    int generation = 0;
};

BenchTree& Tree()
{
    static BenchTree tree;
    return tree;
}

void ForgetStore()
{
    const std::string path = orbi::db::CSoundseekStore::DatabasePath();
    for (const char* end : {"", "-wal", "-shm"})
        ::unlink((path + end).c_str());
    ::unlink(orbi::db::CSoundseekDatabase::CounterPath().c_str());
}

std::unique_ptr<orbi::db::CSoundseekDatabase> OpenDatabase()
{
    auto db = std::make_unique<orbi::db::CSoundseekDatabase>();
    if (db->Store().Open(true) != 0)
        return nullptr;
    db->LoadScanFilters();
    return db;
}

void BM_ApplyChangeLog(benchmark::State& state)
{
    BenchTree& tree = Tree();
    ForgetStore();
    auto db = OpenDatabase();
    if (!db || db->AddFolderTree(tree.drive.c_str(), false, nullptr) != 0) {
        state.SkipWithError("the database was not built");
        return;
    }
    const std::string logPath = db->ChangeLogPath();
    for (auto _ : state) {
        state.PauseTiming();
        tree.TouchAll();
        std::ofstream(logPath, std::ios::binary | std::ios::trunc) << tree.log;
        state.ResumeTiming();
        db->SpyScan(false, nullptr);
        state.PauseTiming();
        if (std::filesystem::exists(logPath) || std::filesystem::exists(logPath + ".tmp")) {
            state.SkipWithError("the log was not applied");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["lines"] = kLines;
    state.counters["files"] = kFiles;
    state.counters["lines_per_second"] = benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["files_per_second"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ApplyChangeLog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same files walked into an empty database: what a rebuild of them costs.
void BM_WalkSameFiles(benchmark::State& state)
{
    BenchTree& tree = Tree();
    for (auto _ : state) {
        state.PauseTiming();
        ForgetStore();
        auto db = OpenDatabase();
        if (!db) {
            state.SkipWithError("the store does not open");
            return;
        }
        state.ResumeTiming();
        db->AddFolderTree(tree.drive.c_str(), false, nullptr);
    }
    state.counters["files_per_second"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WalkSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
