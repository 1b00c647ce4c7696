// The sound database: combining two result sets of 100,000 files each (AND, OR, NOT; flat and
// per instrument with two instruments a file), goal 20 ms or less each; the store: 100,000
// files with 10 keywords each written in sections of one folder's 100 files, goal 5,000 files
// a second or more, and a keyword search of a word with 10,000 links, goal 20 ms or less; a
// three-word search line run over that database with the whole database as scope, goal p99
// 100 ms or less (the scope set kept between lines, and built again for each line).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "host/core/util/settings.h"
#include "host/database/database.h"
#include "host/database/result_set.h"
#include "host/database/store.h"
#include "platform/registry/registry.h"

namespace {

using orbi::db::CResultSet;

constexpr int kMembers = 100000;

// Members first, first + 2, ...: two such sets overlap in half their members.
std::unique_ptr<CResultSet> MakeSet(bool perInstrument, int first)
{
    auto set = std::make_unique<CResultSet>();
    for (int i = 0; i < kMembers; ++i) {
        const std::int32_t file = first + 2 * i;
        if (perInstrument) {
            set->Add(file, 2 * file);
            set->Add(file, 2 * file + (i & 1));
        } else {
            set->AddFlat(file);
        }
    }
    return set;
}

void BM_Combine(benchmark::State& state)
{
    const bool perInstrument = state.range(0) != 0;
    const int op = static_cast<int>(state.range(1));
    for (auto _ : state) {
        // Both fresh, so that the other set's membership index is built inside the timing.
        state.PauseTiming();
        auto left = MakeSet(perInstrument, 0);
        auto right = MakeSet(perInstrument, kMembers);
        state.ResumeTiming();
        left->Combine(right.get(), op, false);
        benchmark::DoNotOptimize(left->Size());
        state.PauseTiming();
        left.reset();
        right.reset();
        state.ResumeTiming();
    }
}
// Mode (0 flat, 1 per instrument) and operator (0 AND, 4 OR, 5 NOT).
BENCHMARK(BM_Combine)
    ->ArgsProduct({{0, 1}, {0, 4, 5}})
    ->ArgNames({"perInstrument", "op"})
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
constexpr int kFiles = 100000;
constexpr int kFilesPerFolder = 100;

// A state folder of the bench's own, made before anything asks for it and removed at the end.
struct BenchHome {
    BenchHome()
    {
        std::string pattern = orbi::TempDirectory() + "/orbi-db-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        ::setenv("ORBI_HOME", folder.c_str(), 1);
    }
    ~BenchHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string folder;
};
const BenchHome g_home;

void ForgetStore()
{
    const std::string path = orbi::db::CSoundseekStore::DatabasePath();
    for (const char* end : {"", "-wal", "-shm"})
        ::unlink((path + end).c_str());
    RegDeleteTree(HKEY_CURRENT_USER, orbi::host::kSettingsKey);
}

// Each file: the word "HOT" on every tenth file (10,000 links), and nine words drawn from a
// vocabulary of 5,000.
std::unique_ptr<orbi::db::SoundseekIndexEntry> MakeEntry(int i, std::int32_t folder)
{
    using namespace orbi::db;
    auto file = std::make_unique<SoundseekFileRecord>();
    file->id = kFirstNumber + 1000 + i;
    file->parentId = folder;
    file->path = "/bench/f" + std::to_string(folder) + "/file" + std::to_string(i) + ".wav";
    file->fileName = "file" + std::to_string(i) + ".wav";
    file->typeCode = kTypeWave;
    auto words = std::make_unique<SoundseekKeywordSet>(file->id, kNone);
    words->AddKeyword(i % 10 == 0 ? "HOT" : "COLD");
    for (int k = 1; k < 10; ++k)
        words->AddKeyword("W" + std::to_string((i * 7 + k * 131) % 5000));
    auto entry = std::make_unique<SoundseekIndexEntry>(std::move(file), std::move(words));
    auto folderRecord = std::make_unique<SoundseekFolderRecord>();
    folderRecord->id = folder;
    folderRecord->parentId = kRootNumber;
    folderRecord->path = "/bench/f" + std::to_string(folder) + "/";
    folderRecord->SetName("f" + std::to_string(folder));
    entry->SetFolder(std::move(folderRecord));
    return entry;
}

// Fills a fresh store; false on any failure.
bool Fill(orbi::db::CSoundseekStore& store)
{
    for (int first = 0; first < kFiles; first += kFilesPerFolder) {
        if (store.BeginSection() != 0)
            return false;
        const std::int32_t folder = first / kFilesPerFolder + 1;
        for (int i = first; i < first + kFilesPerFolder; ++i)
            if (store.StoreIndexEntry(*MakeEntry(i, folder)) != orbi::db::kStatusAdded)
                return false;
        if (store.EndSection(true) != 0)
            return false;
    }
    return true;
}

struct BenchStore {
    orbi::db::CSoundseekFileServices services;
    std::int32_t next = orbi::db::kFirstNumber + 1000 + kFiles;
    orbi::db::CSoundseekStore store{services, [this] { return next++; }};
};

void BM_StoreFiles(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ForgetStore();
        auto bench = std::make_unique<BenchStore>();
        if (bench->store.Open(true) != 0) {
            state.SkipWithError("open");
            return;
        }
        state.ResumeTiming();
        if (!Fill(bench->store)) {
            state.SkipWithError("store");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_StoreFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SearchKeyword(benchmark::State& state)
{
    static std::unique_ptr<BenchStore> filled;
    if (!filled) {
        ForgetStore();
        filled = std::make_unique<BenchStore>();
        if (filled->store.Open(true) != 0 || !Fill(filled->store)) {
            state.SkipWithError("fill");
            return;
        }
    }
    const bool wholeFiles = state.range(0) != 0;
    int hits = 0;
    for (auto _ : state)
        hits = filled->store.SearchKeyword("hot", 0, 0, wholeFiles)->Size();
    if (hits != kFiles / 10)
        state.SkipWithError("wrong hit count");
}
BENCHMARK(BM_SearchKeyword)->Arg(1)->Arg(0)->ArgName("wholeFiles")->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The filled store (1,000,000 keyword links) under a manager of its own.
orbi::db::CSoundseekDatabase* FilledDatabase()
{
    static std::unique_ptr<orbi::db::CSoundseekDatabase> db;
    static bool tried = false;
    if (!tried) {
        tried = true;
        ForgetStore();
        bool filled = false;
        {
            BenchStore bench;
            filled = bench.store.Open(true) == 0 && Fill(bench.store);
        }
        if (filled) {
            db = std::make_unique<orbi::db::CSoundseekDatabase>();
            if (db->Store().Open(false) != 0)
                db.reset();
            else
                db->CollectScopeFolders(orbi::db::kRootNumber);
        }
    }
    return db.get();
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

const char* const kLines[] = {"HOT W131 W262", "COLD OR HOT NOT W131"};

// Line (0 AND of three words, 1 COLD OR HOT NOT a word), mode (0 flat, 1 per instrument), and
// whether each line builds its scope set again (as after a change of the database).
void BM_RunSearch(benchmark::State& state)
{
    using namespace orbi::db;
    CSoundseekDatabase* db = FilledDatabase();
    if (!db) {
        state.SkipWithError("fill");
        return;
    }
    const char* line = kLines[state.range(0)];
    const bool newScope = state.range(2) != 0;
    CSoundseekSearch search;
    search.showAllInstruments = state.range(1) == 0;
    std::vector<double> ms;
    int hits = -1;
    for (auto _ : state) {
        if (newScope)
            db->SetFolderListStale();
        const auto start = std::chrono::steady_clock::now();
        search.ClearWords();
        CSoundseekDatabase::ParseQuery(line, search);
        search.SetScope(kRootNumber);
        CResultSet* result = db->RunSearch(search);
        hits = result ? result->Size() : 0;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (search.scopeCount != kFiles || hits <= 0)
        state.SkipWithError("wrong scope or no hits");
    state.counters["hits"] = hits;
    state.counters["p50_ms"] = Percentile(ms, 0.5);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
}
BENCHMARK(BM_RunSearch)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"line", "perInstrument", "newScope"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
