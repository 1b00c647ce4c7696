// The native file importer's walks over a 10,000-file disc: the probe when the only listed
// file is the last one met (goal: at most 50 ms) and the scan that builds the record tree
// (goal: at most 1 s). The tree: 100 folders of 100 files, in a temporary folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/converters/orbconv/native_files.h"

namespace {

namespace fs = std::filesystem;

class Disc {
public:
    Disc(const char* name, const char* extension)
        : m_root(fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_root);
        for (int f = 0; f < 100; ++f) {
            const fs::path folder = m_root / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < 100; ++i)
                std::ofstream(folder / ("file" + std::to_string(i) + extension)) << "x";
        }
    }
    ~Disc() { fs::remove_all(m_root); }
    std::string Root() const { return m_root.string(); }
    fs::path m_root;
};

// Nothing listed but one file, placed where the walk meets it last: after every folder the
// walk visits (the last entry of the last folder in the file system's order).
void BM_ProbeMatchLast(benchmark::State& state)
{
    Disc disc("orbconv-probe", ".txt");
    fs::path lastFolder;
    for (const auto& e : fs::directory_iterator(disc.m_root))
        lastFolder = e.path();
    fs::remove(lastFolder / "file99.txt");
    std::ofstream(lastFolder / "zz.orb") << "x";
    for (auto _ : state)
        benchmark::DoNotOptimize(orbi::orbconv::ProbeFolder(disc.Root()));
}
BENCHMARK(BM_ProbeMatchLast)->Unit(benchmark::kMillisecond);

void BM_ScanTenThousandFiles(benchmark::State& state)
{
    Disc disc("orbconv-scan", ".orb");
    for (auto _ : state) {
        orbi::orbconv::NativeFileRecord root;
        orbi::orbconv::SetRecord(root, orbi::orbconv::kKindDisc, "G:\\", disc.Root(), 0, nullptr, 0);
        benchmark::DoNotOptimize(orbi::orbconv::ScanFolder(disc.Root(), root, 0, nullptr, 0));
    }
}
BENCHMARK(BM_ScanTenThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace
