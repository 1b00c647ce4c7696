// Instrument file library: CRC-32 fingerprints over a stream and WAV import.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "instfile/vox.h"

namespace {

// Writes a test file of `dataBytes` patterned bytes, behind a 44-byte header when `wav` is set,
// and returns its path. The process id in the name keeps parallel runs apart. The stream closes on
// return, so the data is flushed before the caller opens the file.
std::string MakeFile(const char* name, std::size_t dataBytes, bool wav)
{
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name +
                       std::to_string(::getpid());
    std::vector<char> data(dataBytes);
    // 131 is odd, so the low byte passes through all 256 values before it repeats.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131);
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };  // little-endian host
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    if (wav) {
        f.write("RIFF", 4);
        // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk, 8
        // for the data header, then the data. 4096 data bytes give 4132.
        u32(static_cast<std::uint32_t>(4 + 24 + 8 + dataBytes));
        f.write("WAVEfmt ", 8);
        u32(16);
        // PCM, stereo, 44100 Hz, 16 bits: 4 bytes per frame, hence 176400 per second.
        u16(1), u16(2), u32(44100), u32(176400), u16(4), u16(16);
        f.write("data", 4);
        u32(static_cast<std::uint32_t>(dataBytes));
    }
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
}

void BM_Crc32OfStream(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string path = MakeFile("vox-crc-", bytes, false);
    DWORD table[256];
    BuildCrc32Table(table);
    for (auto _ : state) {
        // Opened anew each time so that every pass reads from the start; open and close are part
        // of the measured time.
        HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
        benchmark::DoNotOptimize(Crc32OfStream(table, h, static_cast<DWORD>(bytes)));
        mmioClose(h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    ::unlink(path.c_str());
}
BENCHMARK(BM_Crc32OfStream)->Arg(1 << 20)->Arg(16 << 20);

void BM_LoadWaveFile(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string path = MakeFile("vox-wav-", bytes, true);
    for (auto _ : state) {
        // A fresh object per pass keeps one load from reusing the state of the last.
        CVoxWave w;
        benchmark::DoNotOptimize(w.LoadWaveFile(path.c_str(), 0, 1));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    ::unlink(path.c_str());
}
BENCHMARK(BM_LoadWaveFile)->Arg(4 << 10)->Arg(4 << 20);

}  // namespace
