/*
 * Gives tests a table of functions that drive and observe the driver's global state, g_kx. Record
 * and RecordMixer zero a set of atomic counters and then put counting functions into the render or
 * mixer hooks of g_kx, so they must run before the calls a test wants to see. Log, Mixer and
 * Snapshot copy counters and driver state out by value. The remaining entries act on g_kx
 * directly: the render lock word, the failure point for acquisitions, the ring DPC and its timer,
 * and the wait times.
 */
#include "engine/driver/tests/probe.h"

#include <atomic>

#include "engine/driver/kx_engine.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::probe;

// Atomics, because render calls can come from another thread while a test reads. Each field is
// loaded on its own, so a log taken during a call can mix old and new values.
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

// The ring DPC's render: position and samples as byte offset and bytes in the client ring.
void RecordRing(KxEngineContext& ctx, std::int16_t*, std::uint32_t, std::uint32_t offset, std::uint32_t bytes) noexcept
{
    RecordRender(ctx, offset, bytes);
}

void RecordReset(KxEngineContext&) noexcept { g_log.resets.fetch_add(1); }

struct MixerCounters {
    std::atomic<std::uint32_t> inits{0}, defaults{0}, configures{0}, inserts{0}, removes{0}, lastFlags{0};
    std::atomic<std::uint32_t> lastArgs[3] = {};
    std::atomic<std::uint32_t> result{0};
} g_mixer;

// Init and everything but the four recorded entries stay the real mixer's, so what init
// made, teardown frees.
bool MixerInit(KxEngineContext& ctx, orbi::KernelAddr heap, std::uint32_t heapBytes) noexcept
{
    g_mixer.inits.fetch_add(1);
    // Goes to the wired hooks, since g_kx.mixer.init is this very function once RecordMixer has
    // run and would recurse.
    return KxWiredMixerHooks().init(ctx, heap, heapBytes);
}
void MixerDefaults(KxEngineContext&) noexcept { g_mixer.defaults.fetch_add(1); }
std::uint32_t MixerConfigure(KxEngineContext&, std::uint32_t flags, std::uint32_t* setupStatus) noexcept
{
    g_mixer.configures.fetch_add(1);
    g_mixer.lastFlags.store(flags);
    // The status pointer may be null. Zero is written whatever result was chosen, so a test can
    // have configure return an error with a clean set-up status.
    if (setupStatus)
        *setupStatus = 0;
    return g_mixer.result.load();
}
void Args(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept
{
    // Insert and remove share these slots, so only the later call's arguments remain; the first is
    // an id after an insert and a stage after a remove.
    g_mixer.lastArgs[0].store(a);
    g_mixer.lastArgs[1].store(b);
    g_mixer.lastArgs[2].store(c);
}
std::uint32_t MixerInsert(KxEngineContext&, std::uint32_t id, std::uint32_t index, std::uint32_t kind) noexcept
{
    g_mixer.inserts.fetch_add(1);
    Args(id, index, kind);
    return g_mixer.result.load();
}
std::uint32_t MixerRemove(KxEngineContext&, std::uint32_t stage, std::uint32_t index, std::uint32_t kind) noexcept
{
    g_mixer.removes.fetch_add(1);
    Args(stage, index, kind);
    return g_mixer.result.load();
}

void RecordMixer(std::uint32_t result)
{
    for (auto* c : {&g_mixer.inits, &g_mixer.defaults, &g_mixer.configures, &g_mixer.inserts, &g_mixer.removes,
                    &g_mixer.lastFlags, &g_mixer.lastArgs[0], &g_mixer.lastArgs[1], &g_mixer.lastArgs[2]})
        c->store(0);
    g_mixer.result.store(result);
    KxMixerHooks hooks = KxWiredMixerHooks();
    hooks.init = MixerInit;
    hooks.setDefaults = MixerDefaults;
    hooks.configure = MixerConfigure;
    hooks.insertEffect = MixerInsert;
    hooks.removeEffect = MixerRemove;
    g_kx.mixer = hooks;
}

void HoldRenderLock(std::uint32_t held)
{
    // Writes the lock word outright without acquiring it, so 0 frees the lock even if a render
    // call holds it. Call this only while no render is in progress.
    std::atomic_ref<KSPIN_LOCK>(g_kx.renderLock).store(held ? 1 : 0, std::memory_order_release);
}

MixerLog Mixer()
{
    return MixerLog{g_mixer.inits.load(),      g_mixer.defaults.load(),    g_mixer.configures.load(),
                    g_mixer.inserts.load(),    g_mixer.removes.load(),     g_mixer.lastFlags.load(),
                    {g_mixer.lastArgs[0].load(), g_mixer.lastArgs[1].load(), g_mixer.lastArgs[2].load()}};
}

void FailAcquisition(std::uint32_t nth)
{
    // Turns a relative count into an absolute one: with 40 acquisitions so far, nth 3 sets failAt
    // to 43.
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
    // Cleared before the hooks go in, so the first recorded call is not wiped.
    for (auto* c : {&g_log.calls, &g_log.lastPosition, &g_log.lastSamples, &g_log.whileDown, &g_log.withoutBlock,
                    &g_log.resets})
        c->store(0);
    g_kx.render = KxRenderHooks{RecordRender, RecordReset, RecordRing};
}

RenderLog Log()
{
    return RenderLog{g_log.calls.load(), g_log.lastPosition.load(), g_log.lastSamples.load(), g_log.whileDown.load(),
                     g_log.withoutBlock.load(), g_log.resets.load()};
}

State Snapshot()
{
    // Zeroed first, so the ring fields read 0 when there is no device extension.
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
    s.clientOpens = g_kx.clientOpens.load();
    s.clientMidiDropped = g_kx.clientMidiDropped.load();
    s.blockOffset = g_kx.block && g_kx.arena ? g_kx.arena->offsetOf(g_kx.block) : 0;
    return s;
}

void RunRingDpc()
{
    // Runs on the caller's thread, so the DPC's work is finished on return.
    if (g_kx.ext)
        KxRingDpc(&g_kx.ext->ringDpc, g_kx.ext, nullptr, nullptr);
}

void StopRingTimer()
{
    if (g_kx.ext)
        KxStopRingTimer(g_kx.ext);
}

void SetWaits(long takeMs, long runMs, long clientMs)
{
    // All three are overwritten, so pass the current value for any that should stay.
    g_kx.mailboxTakeMs = takeMs;
    g_kx.mailboxRunMs = runMs;
    g_kx.clientWaitMs = clientMs;
}

// Filled by position, in the member order of Interface. Several entries share a signature, so
// swapping two of them would still compile.
const Interface g_interface{FailAcquisition, Acquisitions, HoldingsOf, Record,      Log,   Snapshot,
                            RunRingDpc,      StopRingTimer, SetWaits,  RecordMixer, Mixer, HoldRenderLock};

}  // namespace

extern "C" const Interface* KxProbeInterface() { return &g_interface; }
