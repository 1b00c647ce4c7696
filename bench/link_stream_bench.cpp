// The disk streaming service: its refill throughput from a warm file next to a plain
// sequential read of the same file in the same run (goal: at least 0.8 of it), and what it
// costs to keep N voices fed at +24 semitones (four samples a step) for one second of audio
// at 44,100 Hz, driven by the engine's own stream bookkeeping.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/dsp/taps.h"
#include "engine/render/hq_shared.h"
#include "enginelink/stream_service.h"
#include "enginelink/tests/stream_harness.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr std::uint32_t kWaveFrames = 16u << 20;  // 32 MiB of mono samples
constexpr std::uint32_t kQuarter = rt::kHarnessQuarter;
constexpr unsigned kRefillVoices = 16;

std::string Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string f = std::string(tmp && *tmp ? tmp : "/tmp") + "/link-stream-bench";
    std::filesystem::create_directories(f);
    return f;
}

// A long wave looped over nearly all of it, so that voices stream it without end.
struct Setup {
    rt::StreamHarness harness{kVoices, Folder()};
    std::uint32_t token = 0;
    std::string path;
    Setup()
    {
        token = harness.AddWave(rt::RawWave(kWaveFrames, false, 40000, kWaveFrames - 40000));
        path = harness.FilePath(token);
    }
};

Setup& Shared()
{
    static Setup s;
    return s;
}

// The plain read: the wave's file front to back in refill-sized pieces.
void BM_PlainSequentialRead(benchmark::State& state)
{
    Setup& s = Shared();
    const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buffer(kQuarter);
    std::uint64_t offset = 0, bytes = 0;
    const std::uint64_t size = std::filesystem::file_size(s.path);
    for (auto _ : state) {
        if (offset + kQuarter > size)
            offset = 0;
        if (::pread(fd, buffer.data(), kQuarter, static_cast<off_t>(offset)) != kQuarter)
            state.SkipWithError("short read");
        offset += kQuarter;
        bytes += kQuarter;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    ::close(fd);
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMicrosecond);

// Refills: every voice has one quarter consumed, then one service run serves them all.
void BM_ServiceRefills(benchmark::State& state)
{
    Setup& s = Shared();
    rt::StreamHarness& h = s.harness;
    for (unsigned v = 0; v < kRefillVoices; ++v)
        h.NoteOn(v, s.token, 0x2000);
    h.block().polyphony = kRefillVoices;
    h.service().Run();  // first fills
    const std::uint64_t before = h.service().stats().bytesRead;
    for (auto _ : state) {
        for (unsigned v = 0; v < kRefillVoices; ++v)
            h.voice(v).playFlags2 = 1;
        h.service().Run();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(h.service().stats().bytesRead - before));
}
BENCHMARK(BM_ServiceRefills)->Unit(benchmark::kMicrosecond);

// One second of audio for N voices at +24 semitones: blocks of 128 samples, each voice moving
// 512 samples a block through the engine's bookkeeping, a service run after every block. The
// time is the service's alone: below one second per iteration it keeps them fed.
void BM_VoicesAtPlus24(benchmark::State& state)
{
    Setup& s = Shared();
    rt::StreamHarness& h = s.harness;
    const unsigned voices = static_cast<unsigned>(state.range(0));
    h.block().polyphony = static_cast<std::uint16_t>(voices);
    constexpr std::uint32_t kStep = 0x8000;
    constexpr unsigned kBlock = 128;
    constexpr unsigned kBlocksPerSecond = 44100 / kBlock;
    for (unsigned v = 0; v < voices; ++v)
        h.NoteOn(v, s.token, kStep);
    std::uint64_t behind = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (unsigned b = 0; b < kBlocksPerSecond; ++b) {
            for (unsigned v = 0; v < voices; ++v) {
                tagKXVoice& voice = h.voice(v);
                voice.position = (voice.position + kStep * kBlock) & voice.ringPosMask;
                KxHqStreamTail(voice, SampleByteOffset(voice.position));
            }
            const auto t0 = std::chrono::steady_clock::now();
            h.service().Run();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            for (unsigned v = 0; v < voices; ++v)
                behind += h.voice(v).playFlags2 >= 3 ? 1 : 0;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["voices"] = voices;
    state.counters["blocks_behind"] = static_cast<double>(behind);
    state.counters["MB_read"] = static_cast<double>(h.service().stats().bytesRead) / 1e6;
}
BENCHMARK(BM_VoicesAtPlus24)->Arg(16)->Arg(64)->Arg(160)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
