// MIDI ports and the DSP station link: port open counts, output start and stop, the
// station connection with the engine's entry tokens, and the client-mode ring DPC.
#include <cstring>

#include "engine/driver/kx_engine.h"

namespace orbi::kx {
namespace {

constexpr const char16_t* kStationDevice = u"\\Device\\DSPDECK0";

// The engine's render entry as the station calls it: nothing unless the engine is up and
// no other ring processing holds the render lock.
void StationRender(std::uint32_t position, std::uint32_t samples) noexcept
{
    if (!KxEngineIsUp(g_kx.ctx))
        return;
    if (!KeTryToAcquireSpinLockAtDpcLevel(&g_kx.renderLock)) {
        g_kx.renderSkipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (KxEngineIsUp(g_kx.ctx))
        g_kx.render.render(g_kx.ctx, position, samples);
    KeReleaseSpinLockFromDpcLevel(&g_kx.renderLock);
}

std::uint32_t StationReset() noexcept
{
    if (!KxEngineIsUp(g_kx.ctx))
        return 0;
    return KxEngineResetLocked();
}

KxRenderEntry g_renderEntry{StationRender};
KxResetEntry g_resetEntry{StationReset};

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
}

void KxDropEntryTokens()
{
    orbi::kh::DropToken(g_kx.renderToken);
    orbi::kh::DropToken(g_kx.resetToken);
    g_kx.renderToken = g_kx.resetToken = 0;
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
    }
    b.renderTiming = 0;
    b.blockCycles = 0;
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
}

void KxInitRingDpc(KxDeviceExtension* ext)
{
    KeInitializeDpc(&ext->ringDpc, KxRingDpc, ext);
    KeInitializeTimerEx(&ext->ringTimer, SynchronizationTimer);
    KeInitializeEvent(&ext->clientEvent, NotificationEvent, FALSE);
}

void KxRingDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* ext = static_cast<KxDeviceExtension*>(context);
    const std::uint32_t fill = (ext->ringWrite - ext->ringRead) & (kClientRingSamples - 1);
    if (fill > ext->ringThreshold)
        return;
    if (KxEngineIsUp(g_kx.ctx) && KeTryToAcquireSpinLockAtDpcLevel(&g_kx.renderLock)) {
        // The position names the ring sample the block starts at.
        g_kx.render.render(g_kx.ctx, ext->ringWrite, ext->ringBlock / 2);
        KeReleaseSpinLockFromDpcLevel(&g_kx.renderLock);
    }
    ext->ringWrite = (ext->ringWrite + ext->ringBlock) & (kClientRingSamples - 1);
    --ext->renderCredit;
}

}  // namespace orbi::kx
