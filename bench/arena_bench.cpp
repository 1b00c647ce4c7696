// The arena's memfd: reserving the whole size at once against growing it as needed.
// Both map the whole capacity once; they differ in when the file gets its size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "platform/arena/arena.h"

namespace {

// Reserve: one arena of the given size, created and mapped (what the host does at start).
void BM_ArenaCreateReserved(benchmark::State& state)
{
    auto capacity = static_cast<std::uint64_t>(state.range(0)) << 20;
    for (auto _ : state)
        benchmark::DoNotOptimize(orbi::Arena::Create(capacity));
}
BENCHMARK(BM_ArenaCreateReserved)->Arg(64)->Arg(1024)->Arg(3840);

// Grow: what each growth step costs (one ftruncate of 1 MiB; every client would also
// have to learn the new size before touching the new bytes).
void BM_MemfdGrowStep(benchmark::State& state)
{
    int fd = memfd_create("grow", MFD_CLOEXEC);
    off_t size = 0;
    for (auto _ : state) {
        size += 1 << 20;
        if (size > (off_t(3) << 30)) {
            state.PauseTiming();
            size = 1 << 20;
            if (ftruncate(fd, 0) != 0)
                state.SkipWithError("ftruncate");
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(ftruncate(fd, size));
    }
    close(fd);
}
BENCHMARK(BM_MemfdGrowStep);

// Either way, memory becomes real when first touched: the cost per 4 KiB page.
void BM_ArenaFirstTouch(benchmark::State& state)
{
    auto arena = orbi::Arena::Create(1ull << 30);
    std::uint32_t offset = orbi::kArenaFirstAllocation;
    for (auto _ : state) {
        if (offset + orbi::kArenaPageBytes > arena->size()) {
            state.PauseTiming();
            arena = orbi::Arena::Create(1ull << 30);
            offset = orbi::kArenaFirstAllocation;
            state.ResumeTiming();
        }
        *static_cast<volatile char*>(arena->bytes(offset, 1)) = 1;
        offset += orbi::kArenaPageBytes;
    }
}
BENCHMARK(BM_ArenaFirstTouch);

void BM_ArenaAllocateFree(benchmark::State& state)
{
    auto arena = orbi::Arena::Create(256 << 20);
    std::vector<orbi::KernelAddr> live;
    auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i)
            live.push_back(arena->Allocate(size, orbi::MakeTag("Bnch"), 1));
        for (auto a : live)
            arena->Free(a);
        live.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_ArenaAllocateFree)->Arg(100)->Arg(1889)->Arg(1 << 20);

// Instrument pools: page-aligned whole pages at the rotating place, written (so freeing them
// gives pages back), among a few packed blocks that stay.
void BM_ArenaRotatingPoolAllocateFree(benchmark::State& state)
{
    auto arena = orbi::Arena::Create(256 << 20);
    for (int i = 0; i < 512; ++i)
        arena->Allocate(100 + 37 * i, orbi::MakeTag("Keep"), 2);
    std::vector<orbi::KernelAddr> live;
    const auto size = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            live.push_back(arena->Allocate(size, orbi::MakeTag("Pool"), 1, orbi::kArenaPageBytes,
                                           orbi::Arena::Placement::Rotating));
            *static_cast<volatile char*>(arena->bytes(live.back().offset, 1)) = 1;
        }
        for (auto a : live)
            arena->Free(a);
        live.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_ArenaRotatingPoolAllocateFree)->Arg(3 * 4096)->Arg(64 * 4096);

}  // namespace
