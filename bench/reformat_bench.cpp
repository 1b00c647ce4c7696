// Sample reformatting: the in-process 24-to-16-bit reducer (a stereo file, with and
// without dithering) and the compressed wave packet codec (encode and decode).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "instfile/converters/dxlcodec.h"
#include "instfile/reformat.h"

namespace {

// The process id keeps runs at the same time apart: "reduce-" in process 1234 gives
// reduce-1234.wav.
std::string TempPath(const char* name)
{
    return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name +
           std::to_string(::getpid()) + ".wav";
}

// A 24-bit stereo PCM file of `frames` frames of a tone.
void WriteWide(const std::string& path, std::size_t frames)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };  // little-endian host
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // Two channels of three bytes each: 1,048,576 frames make 6,291,456 bytes.
    const std::uint32_t bytes = static_cast<std::uint32_t>(frames * 6);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk with
    // its header, 8 for the data chunk's header, then the samples.
    u32(4 + 24 + 8 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    // PCM, two channels, sample rate, bytes per second, bytes per frame, bits per sample.
    u16(1), u16(2), u32(44100), u32(44100 * 6), u16(6), u16(24);
    f.write("data", 4);
    u32(bytes);
    // Counts samples, not frames, so left and right take successive points of the same sine.
    for (std::size_t i = 0; i < frames * 2; ++i) {
        // The peak of 6,000,000 stays below the 24-bit limit of 8,388,607, so the low three bytes
        // hold the whole signed value.
        const auto v = static_cast<std::int32_t>(6000000 * std::sin(0.001 * static_cast<double>(i)));
        f.write(reinterpret_cast<const char*>(&v), 3);
    }
}

// The input is written once, outside the timing; each pass reads it again with a new reformatter.
void BM_ReduceTo16(benchmark::State& state)
{
    const std::size_t frames = 1 << 20;
    const std::string path = TempPath("reduce-");
    WriteWide(path, frames);
    // Local strings because the call is given writable character pointers.
    std::string dither = state.range(0) ? "1" : "0", t1 = kW2416Token1, t2 = kW2416Token2;
    for (auto _ : state)
        benchmark::DoNotOptimize(CSampleReformatter().W2416(path.c_str(), dither.data(), t1.data(), t2.data()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
    ::unlink(path.c_str());
    ::unlink(vox::ConverterOutputName(path, "!.wav").c_str());
}
BENCHMARK(BM_ReduceTo16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The noise starts from a fixed state, so every run encodes the same data; its first sample is
// 15496.
std::vector<std::int16_t> Tone(std::size_t samples, bool noisy)
{
    std::vector<std::int16_t> out(samples);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;
        // The high half is used because the low bits of such a generator repeat after short
        // periods.
        out[i] = noisy ? static_cast<std::int16_t>(state >> 16)
                       : static_cast<std::int16_t>(20000 * std::sin(0.01 * static_cast<double>(i)));
    }
    return out;
}

// Argument 0 encodes a smooth tone, 1 encodes noise, which is far less predictable.
void BM_PacketEncode(benchmark::State& state)
{
    const std::vector<std::int16_t> samples = Tone(1 << 20, state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(vox::dxl::Encode(samples.data(), samples.size(), 1, 16));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_PacketEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PacketDecode(benchmark::State& state)
{
    const std::vector<std::int16_t> samples = Tone(1 << 20, state.range(0) != 0);
    // Encoded once before the loop, so only decoding is timed.
    const vox::dxl::Encoded e = vox::dxl::Encode(samples.data(), samples.size(), 1, 16);
    std::vector<std::int16_t> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(vox::dxl::Decode(e.data.data(), e.data.size(), e.kxav.data(), e.kxav.size(), 1, out));
    // Counts decoded samples, not compressed bytes, so the rate compares directly with
    // BM_PacketEncode.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_PacketDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
