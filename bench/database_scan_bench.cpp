// The sound database's folder walk: 20,000 generated files (2,000 Orb files, 8,000 wave files
// with INFO texts, 10,000 other files) in 2,000 folders on a drive of the bench's own, walked
// into an empty database. Goal: 5,000 files a second or more by the clock (local disk, warm cache).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <sqlite3.h>

#include "host/core/util/settings.h"
#include "host/database/database.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "testing/riff_bytes.h"

namespace {

namespace rb = orbi::testing;

constexpr int kFolders = 2000;
constexpr int kOrbPerFolder = 1;
constexpr int kWavePerFolder = 4;
constexpr int kOtherPerFolder = 5;
// Works out to 2,000 * (1 + 4 + 5) = 20,000. The .txt files count here too, so the reported rate
// is of files walked, not of files stored.
constexpr int kFiles = kFolders * (kOrbPerFolder + kWavePerFolder + kOtherPerFolder);

// An Orb file of two instruments with GUIDs of their own.
rb::Bytes OrbFile(std::uint32_t n)
{
    rb::Bytes lins;
    for (std::uint32_t k = 0; k < 2; ++k) {
        // Four 32-bit values make the 16 bytes of a GUID. The pair (n, k) keeps it unique: n
        // differs for each file, k for each of its two instruments.
        const rb::Bytes guid = rb::Cat({rb::U32(n), rb::U32(k), rb::U32(0x0B0B0B0B), rb::U32(0x5EED5EED)});
        rb::Bytes ins = rb::List("INFO", rb::Chunk("INAM", rb::Cat({rb::Text("Piano " + std::to_string(n) + " layer " +
                                                                               std::to_string(k)),
                                                                     rb::U8(0)})));
        ins = rb::Cat({ins, rb::Chunk("dlid", guid), rb::Chunk("insh", rb::Zeros(12))});
        lins = rb::Cat({lins, rb::List("ins ", ins)});
    }
    // The count in "colh" has to match the number of "ins " lists built by the loop above, so
    // change both together.
    const rb::Bytes body = rb::Cat({rb::Chunk("vers", rb::Cat({rb::U32(0x00020000), rb::U32(0)})),
                                    rb::Chunk("colh", rb::U32(2)), rb::List("lins", lins)});
    return rb::Riff("DLS ", body);
}

rb::Bytes WaveFile(int n)
{
    // Mono 16-bit PCM at 44,100 Hz: 2 bytes a frame, hence 88,200 bytes a second. The 256 zero
    // bytes of data below are 128 silent frames.
    const rb::Bytes fmt = rb::Chunk("fmt ", rb::Cat({rb::U16(1), rb::U16(1), rb::U32(44100), rb::U32(88200),
                                                     rb::U16(2), rb::U16(16)}));
    // INFO texts are zero-terminated, so each one gets a closing zero byte inside its chunk.
    const auto field = [](const char* id, const std::string& text) {
        return rb::Chunk(id, rb::Cat({rb::Text(text), rb::U8(0)}));
    };
    const rb::Bytes info = rb::List("INFO", rb::Cat({field("INAM", "Snare hit " + std::to_string(n)),
                                                     field("ICMT", "Dry studio room take " + std::to_string(n % 97)),
                                                     field("IKEY", "drum;acoustic;kit")}));
    return rb::Chunk("RIFF", rb::Cat({rb::Text("WAVE"), fmt, info, rb::Chunk("data", rb::Zeros(256))}));
}

// A state folder and a drive C of the bench's own, with the files made once.
struct BenchTree {
    BenchTree()
    {
        // mkdtemp replaces the X's in place, so afterwards `pattern` holds the name of the folder
        // really made.
        std::string pattern = orbi::TempDirectory() + "/orbi-scan-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        top = orbi::CanonicalPath(pattern);
        ::setenv("ORBI_HOME", (top + "/home").c_str(), 1);
        drive = top + "/c";
        // Both counters run on across folders and are raised before use, so contents are numbered
        // from 1 and differ between files, while file names such as take0.wav recur in each
        // folder.
        int orb = 0;
        int wave = 0;
        for (int f = 0; f < kFolders; ++f) {
            // Fifty sets to a bank gives 40 banks; the last folder, f = 1999, is bank39/set1999.
            const std::string folder = drive + "/bank" + std::to_string(f / 50) + "/set" + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kOrbPerFolder; ++i)
                rb::WriteBytes(folder + "/inst" + std::to_string(i) + ".orb", OrbFile(static_cast<std::uint32_t>(++orb)));
            for (int i = 0; i < kWavePerFolder; ++i)
                rb::WriteBytes(folder + "/take" + std::to_string(i) + ".wav", WaveFile(++wave));
            for (int i = 0; i < kOtherPerFolder; ++i)
                std::ofstream(folder + "/notes" + std::to_string(i) + ".txt") << "session notes " << f;
        }
        orbi::DriveEntry entry;
        entry.folder = drive;
        entry.kind = DRIVE_FIXED;
        orbi::SetDriveEntry('C', entry);
    }
    ~BenchTree()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor. The
        // state folder lies under `top` and goes with it.
        std::error_code ec;
        std::filesystem::remove_all(top, ec);
    }
    std::string top;
    std::string drive;
};

void ForgetStore()
{
    // SQLite keeps its write-ahead log and shared memory in the -wal and -shm files beside the
    // database, so they must go with it. Call this only while no database object has the store
    // open.
    const std::string path = orbi::db::CSoundseekStore::DatabasePath();
    for (const char* end : {"", "-wal", "-shm"})
        ::unlink((path + end).c_str());
    ::unlink(orbi::db::CSoundseekDatabase::CounterPath().c_str());
}

// The files the database holds, counted through a connection of its own.
int HeldFiles()
{
    sqlite3* handle = nullptr;
    // Stays -1 if the database cannot be opened or queried, which tells a failure from an empty
    // table.
    int n = -1;
    if (sqlite3_open_v2(orbi::db::CSoundseekStore::DatabasePath().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT count(*) FROM fpo", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        // Finalizing a null statement does nothing, so a failed prepare needs no branch of its
        // own.
        sqlite3_finalize(st);
    }
    // Needed after a failed open too, since SQLite usually hands back a handle even then.
    sqlite3_close(handle);
    return n;
}

void BM_ScanFolderTree(benchmark::State& state)
{
    // Static, so that further calls of this function reuse the tree; it is removed at program
    // exit.
    static const BenchTree tree;
    // Warm: one walk before the timed ones.
    bool first = true;
    int indexed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ForgetStore();
        auto db = std::make_unique<orbi::db::CSoundseekDatabase>();
        if (db->Store().Open(true) != 0) {
            state.SkipWithError("the store does not open");
            return;
        }
        db->LoadScanFilters();
        if (first) {
            db->AddFolderTree(tree.drive.c_str(), false, nullptr);
            // The warming walk has filled the store, so it is closed, deleted and opened anew;
            // otherwise the first timed walk would meet files already indexed.
            db.reset();
            ForgetStore();
            db = std::make_unique<orbi::db::CSoundseekDatabase>();
            db->Store().Open(true);
            db->LoadScanFilters();
            first = false;
        }
        state.ResumeTiming();
        if (db->AddFolderTree(tree.drive.c_str(), false, nullptr) != 0) {
            state.SkipWithError("the walk stopped");
            return;
        }
        state.PauseTiming();
        // Closing the database stays outside the timing, and comes before HeldFiles opens its own
        // connection.
        db.reset();
        indexed = HeldFiles();
        state.ResumeTiming();
    }
    state.counters["files"] = kFiles;
    state.counters["indexed"] = indexed;  // the Orb and wave files: 10,000
    // The library multiplies kFiles by the iterations and divides by the total time: three walks
    // in 12 s give 60,000 / 12 = 5,000. UseRealTime below makes that wall-clock time.
    state.counters["files_per_second"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScanFolderTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
