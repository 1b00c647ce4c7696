#include "engine/driver/tests/probe.h"

#include <atomic>

#include "engine/driver/kx_engine.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::probe;

struct RenderCounters {
    std::atomic<std::uint32_t> calls{0}, lastPosition{0}, lastSamples{0}, whileDown{0}, withoutBlock{0}, resets{0};
} g_log;

void RecordRender(KxEngineContext& ctx, std::uint32_t position, std::uint32_t samples) noexcept
{
    g_log.calls.fetch_add(1);
    g_log.lastPosition.store(position);
    g_log.lastSamples.store(samples);
    if (!KxEngineIsUp(ctx))
        g_log.whileDown.fetch_add(1);
    if (!ctx.block || ctx.block->blockSize != kBlockBytes)
        g_log.withoutBlock.fetch_add(1);
}

void RecordReset(KxEngineContext&) noexcept { g_log.resets.fetch_add(1); }

void FailAcquisition(std::uint32_t nth)
{
    g_kx.failAt = nth ? g_kx.acquisitions + nth : 0;
}

std::uint32_t Acquisitions() { return g_kx.acquisitions; }

Holdings HoldingsOf(std::int32_t pid)
{
    const KxMemoryStats s =
        KxMemoryCounts(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(pid)), pid < 0);
    return Holdings{s.engine, s.allocations, s.locks, s.views, s.diagPages};
}

void Record()
{
    g_kx.render = KxRenderHooks{RecordRender, RecordReset};
}

RenderLog Log()
{
    return RenderLog{g_log.calls.load(), g_log.lastPosition.load(), g_log.lastSamples.load(), g_log.whileDown.load(),
                     g_log.withoutBlock.load(), g_log.resets.load()};
}

State Snapshot()
{
    State s{};
    if (KxDeviceExtension* e = g_kx.ext) {
        s.ringRead = e->ringRead;
        s.ringWrite = e->ringWrite;
        s.renderCredit = e->renderCredit;
        s.ringBlock = e->ringBlock;
        s.ringThreshold = e->ringThreshold;
        s.openFlags = e->openFlags;
    }
    s.stationConnected = KxStation() != nullptr;
    s.engineUp = KxEngineIsUp(g_kx.ctx);
    s.activePolyphony = g_kx.ctx.activePolyphony;
    s.masterVolume = g_kx.masterVolume;
    s.gmBound = g_kx.gmBound;
    s.renderSkipped = g_kx.renderSkipped.load();
    s.clientOpens = g_kx.clientOpens;
    s.clientMidiDropped = g_kx.clientMidiDropped.load();
    s.blockOffset = g_kx.block && g_kx.arena ? g_kx.arena->offsetOf(g_kx.block) : 0;
    return s;
}

void RunRingDpc()
{
    if (g_kx.ext)
        KxRingDpc(&g_kx.ext->ringDpc, g_kx.ext, nullptr, nullptr);
}

void SetWaits(long takeMs, long runMs, long clientMs)
{
    g_kx.mailboxTakeMs = takeMs;
    g_kx.mailboxRunMs = runMs;
    g_kx.clientWaitMs = clientMs;
}

const Interface g_interface{FailAcquisition, Acquisitions, HoldingsOf, Record, Log, Snapshot, RunRingDpc, SetWaits};

}  // namespace

extern "C" const Interface* KxProbeInterface() { return &g_interface; }
