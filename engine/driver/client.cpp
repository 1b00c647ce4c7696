// The outside kernel client (KxDMusGetCallback / KxDMusCallback) and the kernel's writer
// of the command mailbox.
//
// A client call works on the block only while the engine is up: it counts itself in
// before it touches anything, and teardown waits for the calls in flight (each bounded by
// its own mailbox waits) before it takes the control lock.
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/driver/kx_engine.h"
#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "shared/kx_mailbox.h"

namespace orbi::kx {
namespace {

constexpr long kClientEventSliceMs = 5;

class ClientCall {
public:
    ClientCall()
    {
        g_kx.clientCalls.fetch_add(1);
        std::atomic_thread_fence(std::memory_order_seq_cst);  // pairs with the teardown's fence
        m_in = KxEngineIsUp(g_kx.ctx) && g_kx.block;
    }
    ~ClientCall() { g_kx.clientCalls.fetch_sub(1); }
    explicit operator bool() const { return m_in; }

private:
    bool m_in = false;
};

std::uint32_t ClientOpen()
{
    tagKXGlobal_Objs& b = *g_kx.block;
    // This callback's own close has not run yet: cancel it, port 0 stays open.
    if (KxMailboxWithdraw(*g_kx.arena, b, kClientCloseCommand)) {
        g_kx.clientOpens.fetch_add(1);
        return 0;
    }
    if (KxMailboxPending(*g_kx.arena, b))
        KxWaitClientEvent();
    if (KxPostMailbox(KXCMD_OPEN_PORT, 0, 0, false) == 0)
        g_kx.clientOpens.fetch_add(1);
    // The engine's own open sets the client ring up at a first open; when a port is open
    // the server's open has already counted port 0, and counting it again would keep the
    // output running after the client's close.
    KxControlScope lock;
    if (!KxAnyPortOpen())
        KxOpenPort(g_kx.ext, 0, 0);
    return 0;
}

std::uint32_t ClientClose()
{
    if (KxMailboxPending(*g_kx.arena, *g_kx.block))
        return kMailboxBusy;
    if (g_kx.clientOpens.load() == 0)
        return 0;  // no open of this client reached the server: nothing to close
    const std::uint32_t status = KxPostMailbox(KXCMD_CLOSE_PORT | kMailboxFromClient, 0, 0, true);
    if (status == 0)
        g_kx.clientOpens.fetch_sub(1);
    return status;
}

void ReadAudio(const void* p)
{
    if (!(g_kx.block->flags & kFlagsEngineUp))
        return;
    KxDmusReadAudio request;
    std::memcpy(&request, p, sizeof request);
    auto* out = static_cast<std::uint8_t*>(g_kx.arena->bytes(request.destination, std::uint64_t(request.frames) * 4));
    if (!out)
        return;
    KxDeviceExtension* ext = g_kx.ext;
    KIRQL old;
    KeAcquireSpinLock(&g_kx.renderLock, &old);  // the ring DPC moves the same indices
    if (ext->renderCredit > 2) {  // fewer than two ring blocks rendered since the last read
        ext->ringRead = 0;
        ext->ringWrite = ext->ringThreshold % kClientRingSamples;
    }
    std::uint32_t read = ext->ringRead & (kClientRingSamples - 1);
    for (std::uint32_t f = 0; f < request.frames; ++f) {
        const std::int16_t frame[2] = {ext->clientRing[read], ext->clientRing[read + 1]};
        std::memcpy(out + 4ull * f, frame, 4);
        read = (read + 2) & (kClientRingSamples - 1);
    }
    ext->ringRead = read;
    ext->renderCredit = 4;
    KeReleaseSpinLock(&g_kx.renderLock, old);
}

void MidiMessage(const void* p)
{
    std::uint8_t message[3];
    std::memcpy(message, p, sizeof message);
    tagKXGlobal_Objs& b = *g_kx.block;
    // During a download the ring is not drained and what is written is dropped at its end.
    if (KxHoldWord(b).load(std::memory_order_acquire) != 0) {
        g_kx.clientMidiDropped.fetch_add(1);
        return;
    }
    // User processes write the ring too: the client's event waits for their lock a
    // bounded time, and a refusal is counted where every process sees it.
    if (KxMidiRingPost(*g_kx.arena, b, tagKXMidiEvent{message[0], message[1], message[2], 0}) != KxMidiPost::Written) {
        g_kx.clientMidiDropped.fetch_add(1);
        return;
    }
    KIRQL old;
    KeAcquireSpinLock(&g_kx.renderLock, &old);  // never beside a render call
    // A download may have begun since the test above: the event then waits in the ring,
    // which the download's end clears.
    if (KxHoldWord(b).load(std::memory_order_acquire) == 0)
        KxProcessMidiQueue(g_kx.ctx, 1);
    else
        g_kx.clientMidiDropped.fetch_add(1);
    KeReleaseSpinLock(&g_kx.renderLock, old);
}

}  // namespace

std::uint32_t KxPostMailbox(std::uint32_t command, std::uint16_t argument, std::uint32_t pointer, bool noWait)
{
    if (!g_kx.block || !g_kx.arena)
        return kMailboxBusy;
    KxMailboxWait wait;
    wait.takeMs = g_kx.mailboxTakeMs;
    wait.runMs = g_kx.mailboxRunMs;
    return KxMailboxSend(*g_kx.arena, *g_kx.block, command, argument, pointer, noWait, wait).status;
}

void KxWaitClientEvent()
{
    KxDeviceExtension* ext = g_kx.ext;
    KeClearEvent(&ext->clientEvent);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_kx.clientWaitMs);
    while (KxMailboxPending(*g_kx.arena, *g_kx.block) && std::chrono::steady_clock::now() < until) {
        LARGE_INTEGER slice;
        slice.QuadPart = -kClientEventSliceMs * 10000LL;
        if (KeWaitForSingleObject(&ext->clientEvent, UserRequest, UserMode, TRUE, &slice) == STATUS_SUCCESS)
            break;
    }
    KeClearEvent(&ext->clientEvent);
}

void KxWaitForClientCalls()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);  // the engine is marked down before
    while (g_kx.clientCalls.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::uint32_t KxDMusCallback(std::uint32_t command, void* p, void*)
{
    ClientCall call;
    if (!call)
        return 0;  // the engine is down
    switch (command) {
    case KXDMUS_OPEN:
        return ClientOpen();
    case KXDMUS_CLOSE:
        return ClientClose();
    case KXDMUS_READ_AUDIO:
        if (p)
            ReadAudio(p);
        return 0;
    case KXDMUS_MIDI_MESSAGE:
        if (p)
            MidiMessage(p);
        return 0;
    case KXDMUS_GET_SAMPLE_RATE:
        if (p) {
            std::uint32_t rate = kDefaultSampleRate;
            KxReadRegistryDwordA(kRegistryMachineRootA, kRiverlinkKeyA, "RiverlinkSamplingRate", &rate);
            std::memcpy(p, &rate, 4);
        }
        return 0;
    case KXDMUS_QUERY:
        if (p) {
            const std::uint32_t present = 1;
            std::memcpy(p, &present, 4);
        }
        return 0;
    default:
        return 0;
    }
}

KxDMusCallbackFn KxDMusGetCallbackEntry() { return &KxDMusCallback; }

}  // namespace orbi::kx
