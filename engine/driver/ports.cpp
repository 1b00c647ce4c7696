// MIDI ports and the DSP station link: port open counts, output start and stop, the
// station connection with the engine's entry tokens, and the client-mode ring DPC.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/driver/kx_engine.h"
#include "engine/midi/midi_ring.h"

namespace orbi::kx {
namespace {

constexpr const char16_t* kStationDevice = u"\\Device\\DSPDECK0";
constexpr std::uint32_t kMixBlockSamples = 32;  // samples the mixer takes per block
// Render calls (of 128 samples) in a row that mixed nothing before the card may sleep.
constexpr std::uint32_t kSleepAfterRenders = 16;

// The engine's render entry as the station calls it: nothing unless the engine is up. While
// something else holds the render lock (an engine reset, a mixer reset with the output
// set-up, the client's ring processing), and while a download holds the engine (block
// +24), the call renders silence into the card rings, so the card never replays what its
// ring held.
void StationRender(std::uint32_t position, std::uint32_t samples) noexcept
{
    const std::uint32_t idleRun = g_kx.idleRenders.exchange(0, std::memory_order_relaxed);
    if (!KxEngineIsUp(g_kx.ctx))
        return;
    if (!KeTryToAcquireSpinLockAtDpcLevel(&g_kx.renderLock)) {
        g_kx.renderSkipped.fetch_add(1, std::memory_order_relaxed);
        if (samples != 0)
            g_kx.mixer.silence(g_kx.ctx, position, samples);
        return;
    }
    if (KxEngineIsUp(g_kx.ctx)) {
        if (KxHoldWord(*g_kx.ctx.block).load(std::memory_order_acquire) != 0) {
            if (samples != 0)
                g_kx.mixer.silence(g_kx.ctx, position, samples);
        } else {
            const std::uint32_t before = g_kx.mixer.idleBlocks ? g_kx.mixer.idleBlocks(g_kx.ctx) : 0;
            g_kx.render.render(g_kx.ctx, position, samples);
            const std::uint32_t idle = g_kx.mixer.idleBlocks ? g_kx.mixer.idleBlocks(g_kx.ctx) - before : 0;
            if (samples != 0 && idle == samples / kMixBlockSamples && idleRun < kSleepAfterRenders)
                g_kx.idleRenders.store(idleRun + 1, std::memory_order_relaxed);
            else if (samples != 0 && idle == samples / kMixBlockSamples)
                g_kx.idleRenders.store(idleRun, std::memory_order_relaxed);
        }
    }
    KeReleaseSpinLockFromDpcLevel(&g_kx.renderLock);
}

// The card may sleep through the periods that follow: the last kSleepAfterRenders render
// calls mixed nothing (every block took the mixer's idle path) and nothing waits in the MIDI
// ring, the hold word or the capture flags. Card thread.
bool StationIdle() noexcept
{
    if (!KxEngineIsUp(g_kx.ctx) || g_kx.idleRenders.load(std::memory_order_relaxed) < kSleepAfterRenders)
        return false;
    tagKXGlobal_Objs& b = *g_kx.ctx.block;
    return KxMidiRingPending(b) == 0 && KxHoldWord(b).load(std::memory_order_acquire) == 0 &&
           !(std::atomic_ref<std::uint32_t>(b.captureFlags).load(std::memory_order_acquire) & kCaptureRunning);
}

std::uint32_t StationReset() noexcept
{
    if (!KxEngineIsUp(g_kx.ctx))
        return 0;
    return KxEngineResetLocked();
}

// The station's effect registry. Its calls come between the registry's attach and detach
// (engine init to teardown), so the mixer they reach exists; the mixer serialises them.
template <typename Entry>
const Entry* Operation(std::uint32_t token, std::uint32_t kind, bool& refused) noexcept
{
    if (token == 0)
        return nullptr;
    const auto* entry = static_cast<const Entry*>(orbi::kh::TokenTarget(token, kind));
    if (entry == nullptr || entry->object == nullptr)
        refused = true;
    return entry;
}

int EffectAdd(const tagKXEffectDescriptor& descriptor) noexcept
{
    bool refused = false;
    const auto* create = Operation<KxEffectCreateEntry>(descriptor.createToken, kKxEffectCreateToken, refused);
    const auto* aux = Operation<KxEffectAuxEntry>(descriptor.auxToken, kKxEffectAuxToken, refused);
    const auto* process = Operation<KxEffectProcessEntry>(descriptor.processToken, kKxEffectProcessToken, refused);
    if (refused)
        return -1;
    KxEffectOps ops;
    for (void* object : {create ? create->object : nullptr, aux ? aux->object : nullptr,
                         process ? process->object : nullptr}) {
        if (object != nullptr && ops.object != nullptr && object != ops.object)
            return -1;  // one object is handed back to every operation
        if (object != nullptr)
            ops.object = object;
    }
    ops.create = create ? create->create : nullptr;
    ops.aux = aux ? aux->aux : nullptr;
    ops.process = process ? process->process : nullptr;
    return g_kx.mixer.registerEffect(g_kx.ctx, descriptor, ops);
}

std::uint32_t EffectWithdraw(std::uint32_t index) noexcept
{
    if (index < kBuiltinEffectCount)
        return kEffectWithdrawBusy;
    if (g_kx.mixer.withdrawEffect(g_kx.ctx, index, kRequestReclaimWaitMs))
        return 0;
    // Not a live entry (withdrawn before): done once nothing removed waits any more.
    return g_kx.mixer.reclaim(g_kx.ctx, kRequestReclaimWaitMs) == 0 ? 0 : kEffectWithdrawBusy;
}

static_assert(std::is_same_v<decltype(KxEffectCreateEntry::create), KxEffectCreateOp>);
static_assert(std::is_same_v<decltype(KxEffectAuxEntry::aux), KxEffectAuxOp>);
static_assert(std::is_same_v<decltype(KxEffectProcessEntry::process), KxEffectProcessOp>);

KxRenderEntry g_renderEntry{StationRender, StationIdle};
KxResetEntry g_resetEntry{StationReset};
KxEffectRegistryEntry g_effectsEntry{EffectAdd, EffectWithdraw};

std::atomic_ref<std::uint32_t> OutputFlags(tagKXGlobal_Objs& b)
{
    return KxBlockWord<std::uint32_t>(b, offsetof(tagKXGlobal_Objs, outputFlags));
}
std::atomic_ref<std::uint16_t> EngineFlags(tagKXGlobal_Objs& b)
{
    return KxBlockWord<std::uint16_t>(b, offsetof(tagKXGlobal_Objs, engineFlags));
}

}  // namespace

void KxMakeEntryTokens()
{
    g_kx.renderToken = orbi::kh::MakeToken(&g_renderEntry, kKxRenderEntryToken);
    g_kx.resetToken = orbi::kh::MakeToken(&g_resetEntry, kKxResetEntryToken);
    g_kx.effectsToken = orbi::kh::MakeToken(&g_effectsEntry, kKxEffectRegistryToken);
}

void KxDropEntryTokens()
{
    orbi::kh::DropToken(g_kx.renderToken);
    orbi::kh::DropToken(g_kx.resetToken);
    orbi::kh::DropToken(g_kx.effectsToken);
    g_kx.renderToken = g_kx.resetToken = g_kx.effectsToken = 0;
}

bool KxAnyPortOpen()
{
    if (!g_kx.block)
        return false;
    for (unsigned p = 0; p < kPorts; ++p)
        if (g_kx.block->ports[p].openCount != 0)
            return true;
    return false;
}

IDspdeckStation* KxStation()
{
    auto* station = static_cast<IDspdeckStation*>(orbi::kh::TokenTarget(g_kx.stationToken, kDspdeckStationToken));
    if (g_kx.ext)
        g_kx.ext->station = station;
    return station;
}

std::uint32_t KxOpenPort(KxDeviceExtension* ext, std::uint32_t port, std::uint32_t flags)
{
    if (port >= kPorts || !g_kx.block)
        return kPortRefused;
    tagKXGlobal_Objs& b = *g_kx.block;
    if (KxAnyPortOpen()) {
        ++b.ports[port].openCount;
        return 0;
    }
    KxStopRingTimer(ext);
    KxEngineResetLocked();
    g_kx.ctx.activePolyphony = static_cast<std::uint16_t>(std::min<unsigned>(g_kx.ctx.block->polyphony, kVoices));
    ext->openFlags = flags;
    if (flags & kOpenStationMode) {
        OutputFlags(b).fetch_or(kOutputStationRunning);
        EngineFlags(b).fetch_or(kEngineMixerPath | kEngineSamplerMode);
        if (IDspdeckStation* station = KxStation()) {
            const std::uint32_t status = station->Run(kStationRunStart, 0);
            if (status != 0) {
                // Nothing started: the render path must not think the station runs.
                OutputFlags(b).fetch_and(~kOutputStationRunning);
                return status;
            }
        }
        b.peakVoices = 0;
        b.ports[port].openCount = 1;
        return 0;
    }
    EngineFlags(b).fetch_and(static_cast<std::uint16_t>(~kEngineMixerPath));
    ext->ringBlock = b.streamSampleRate == 44100 ? 512 : 256;
    ext->ringThreshold = ext->ringBlock * 8;
    KxStartRingTimer(ext, b.streamSampleRate);
    return 0;
}

std::uint32_t KxClosePort(KxDeviceExtension* ext, std::uint32_t port)
{
    if (port >= kPorts || !g_kx.block)
        return kPortRefused;
    tagKXGlobal_Objs& b = *g_kx.block;
    if (b.ports[port].openCount != 0)
        --b.ports[port].openCount;
    if (KxAnyPortOpen())
        return 0;
    std::uint32_t status = 0;
    if (ext->openFlags & kOpenStationMode) {
        if (IDspdeckStation* station = KxStation())
            status = station->Run(kStationRunStop, 0);
        OutputFlags(b).fetch_and(~kOutputStationRunning);
    } else {
        KxStopRingTimer(ext);
    }
    b.renderTiming = 0;
    b.blockCycles = 0;
    // Output has stopped: effects removed while it ran can go now.
    g_kx.mixer.reclaim(g_kx.ctx, 0);
    return status;
}

NTSTATUS KxConnectStation(KxDeviceExtension* ext)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kStationDevice);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(&name, 0, &file, &device);
    if (!NT_SUCCESS(status))
        return status;
    ext->station = nullptr;
    g_kx.stationToken = 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    ULONG token = 0;
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_DSPDECK_GET_STATION, device, nullptr, 0, &token, sizeof token,
                                             FALSE, &done, &iosb);
    if (!irp) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        IoGetNextIrpStackLocation(irp)->FileObject = file;
        status = IoCallDriver(device, irp);
        if (NT_SUCCESS(status)) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = iosb.Status;
        }
    }
    g_kx.stationToken = token;
    if (IDspdeckStation* station = KxStation()) {
        // The registry first: attaching the block appends the plug-ins the station holds.
        const tagKXEffectRegistry effects{g_kx.effectsToken};
        station->Attach(&effects, kStationAttachEffects);
        station->Attach(g_kx.block, kStationAttachBlock);
        const tagKXRenderCallbacks callbacks{g_kx.renderToken, g_kx.resetToken};
        station->Attach(&callbacks, kStationAttachCallbacks);
    }
    ObDereferenceObject(file);
    return status;
}

void KxDetachStation()
{
    IDspdeckStation* station = KxStation();
    if (!station)
        return;
    if (g_kx.block && (OutputFlags(*g_kx.block).load() & kOutputStationRunning)) {
        station->Run(kStationRunStop, 0);
        OutputFlags(*g_kx.block).fetch_and(~kOutputStationRunning);
    }
    const tagKXRenderCallbacks none{0, 0};
    station->Attach(&none, kStationAttachCallbacks);
    station->Attach(nullptr, kStationAttachBlock);
    const tagKXEffectRegistry noEffects{0};
    station->Attach(&noEffects, kStationAttachEffects);
}

void KxInitRingDpc(KxDeviceExtension* ext)
{
    KeInitializeDpc(&ext->ringDpc, KxRingDpc, ext);
    KeInitializeTimerEx(&ext->ringTimer, SynchronizationTimer);
    KeInitializeEvent(&ext->clientEvent, NotificationEvent, FALSE);
}

void KxStartRingTimer(KxDeviceExtension* ext, std::uint32_t rate)
{
    // About one ring block of stereo frames a tick, rounded down: the DPC renders only
    // while the ring holds no more than the threshold, so a tick early costs nothing.
    const std::uint32_t hz = rate >= 8000 ? rate : 44100;
    const LONG periodMs = std::max<LONG>(1, static_cast<LONG>(ext->ringBlock / 2 * 1000 / hz));
    LARGE_INTEGER due;
    due.QuadPart = -std::int64_t{periodMs} * 10000;
    KeSetTimerEx(&ext->ringTimer, due, periodMs, &ext->ringDpc);
}

void KxStopRingTimer(KxDeviceExtension* ext)
{
    KeCancelTimer(&ext->ringTimer);
    KeRemoveQueueDpc(&ext->ringDpc);
    KeFlushQueuedDpcs();  // a run in progress ends before the caller goes on
}

void KxRingDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* ext = static_cast<KxDeviceExtension*>(context);
    // The ring indices are shared with the client's reads, which take the render lock too;
    // a busy lock or an engine that is down leaves the ring to the next tick.
    if (!KxEngineIsUp(g_kx.ctx) || !KeTryToAcquireSpinLockAtDpcLevel(&g_kx.renderLock))
        return;
    const std::uint32_t fill = (ext->ringWrite - ext->ringRead) & (kClientRingSamples - 1);
    if (fill <= ext->ringThreshold && KxEngineIsUp(g_kx.ctx)) {
        g_kx.render.renderRing(g_kx.ctx, ext->clientRing, sizeof ext->clientRing, ext->ringWrite * 2,
                               ext->ringBlock * 2);
        ext->ringWrite = (ext->ringWrite + ext->ringBlock) & (kClientRingSamples - 1);
        --ext->renderCredit;
    }
    KeReleaseSpinLockFromDpcLevel(&g_kx.renderLock);
}

}  // namespace orbi::kx
