// The MIDI entry points every process with the engine's block mapped uses: open and close
// an engine port, write events into the engine's event ring (through the ring's one writer,
// under its lock), keep bank selects in the port blocks, and queue program changes for the
// message server.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/midi/midi_ring.h"
#include "platform/base/card_gate.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_state.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/midi/midi.h"
#include "shared/kx_requests.h"

namespace orbi::rl {

using namespace orbi::kx;

namespace {

constexpr std::uint16_t kStreamingFlag = kEngineSamplerMode;  // word 18 bit 10: DSP-station streaming
constexpr std::uint32_t kLegacyStreaming = kWmGmCache;        // wave manager flag bit 9

// Running status per engine port, for this process (one feeding thread per port expected;
// the bytes are atomic so that two threads at worst mix their statuses, never tear).
std::atomic<std::uint8_t> g_runningStatus[kPorts];

std::uint16_t EngineFlags(tagKXGlobal_Objs& block)
{
    return std::atomic_ref<std::uint16_t>(block.engineFlags).load(std::memory_order_relaxed);
}

std::uint32_t WaveManagerFlags(tagKXGlobal_Objs& block)
{
    return std::atomic_ref<std::uint32_t>(block.waveManager.dwStatus).load(std::memory_order_relaxed);
}

std::uint32_t OpenCount(const tagKXGlobal_Objs& block, unsigned port)
{
    std::uint32_t count;
    std::memcpy(&count, reinterpret_cast<const std::uint8_t*>(&block.ports[port]) + offsetof(tagKXPortBlock, openCount),
                sizeof count);
    return count;
}

std::atomic_ref<std::uint8_t> PendingCount(tagKXGlobal_Objs& block, unsigned channel)
{
    return std::atomic_ref<std::uint8_t>(block.pendingProgramChanges[channel & 0x0F]);
}

// The server thread as this process learned it (never the block's word, which anyone writes).
DWORD ServerThread()
{
    if (RlServer* server = RlTheServer())
        return server->thread;
    return RlThisProcess().serverThread;
}

WORD PortRequest(DWORD code, unsigned port, DWORD flags)
{
    const HANDLE device = RlThisProcess().device;
    if (device == INVALID_HANDLE_VALUE)
        return kRlNotAvailable;
    KxPortRequest in{port, flags};
    std::uint32_t status = kRlNotAvailable;  // the engine writes its status in place; without a block it writes none
    ULONG_PTR info = 0;
    if (!NT_SUCCESS(devio::Control(device, code, &in, sizeof in, &status, sizeof status, &info)))
        return kRlNotAvailable;
    return static_cast<WORD>(status);
}

// Bank select: the controller table keeps the value; the channel's bank word takes it
// unless the channel's bank is locked.
void StoreBankSelect(tagKXGlobal_Objs& block, unsigned port, unsigned channel, unsigned controller, unsigned value)
{
    tagKXPortBlock& p = block.ports[port];
    p.ccData.rows[controller][channel] = static_cast<std::uint8_t>(value);
    std::uint32_t flags, bank;
    std::memcpy(&flags, &p.channelFlags[channel], sizeof flags);
    if (flags & kChannelBankLocked)
        return;
    std::memcpy(&bank, &p.channelBank[channel], sizeof bank);
    if (controller == 0)
        bank = (bank & 0x7F) | (value & 0x7F) << 7;
    else
        bank = (bank & 0x3F80) | (value & 0x7F);
    std::memcpy(&p.channelBank[channel], &bank, sizeof bank);
}

}  // namespace

bool RlAnyPortOpen(const tagKXGlobal_Objs& block)
{
    for (unsigned p = 0; p < kPorts; ++p)
        if (OpenCount(block, p) != 0)
            return true;
    return false;
}

bool RlIsOnlyOpenPort(const tagKXGlobal_Objs& block, unsigned port)
{
    std::uint64_t total = 0;
    for (unsigned p = 0; p < kPorts; ++p)
        total += OpenCount(block, p);
    return port < kPorts && total == 1 && OpenCount(block, port) != 0;
}

// --- Program-change queue -----------------------------------------------------------------
// The count, write and read words (+8850, +8854, +8858) are not naturally aligned: every
// process reads and writes them only under the queue lock of the arena's control page.

bool RlQueueProgramChange(tagKXGlobal_Objs& block, unsigned port, unsigned channel, unsigned program)
{
    Arena* arena = RlThisProcess().arena;
    if (!arena || port >= kPorts || channel >= kChannels || program > 127)
        return false;
    std::uint32_t flags;
    std::memcpy(&flags, &block.ports[port].channelFlags[channel], sizeof flags);
    if (flags & kChannelNoGmQueue)
        return false;
    const ArenaLock lock = arena->LockFor(kKxMutexProgramQueue, kRlQueueLockMs);
    if (lock == ArenaLock::Busy || lock == ArenaLock::Failed)
        return false;
    bool queued = false;
    std::uint32_t count = block.programQueueCount;
    if (count < kProgramQueueEntries) {
        auto pending = PendingCount(block, channel);
        std::uint8_t v = pending.load();
        while (v < kChannelUnavailable - 1 && !pending.compare_exchange_weak(v, static_cast<std::uint8_t>(v + 1))) {
        }
        if (v < kChannelUnavailable - 1) {
            const std::uint32_t write = block.programQueueWrite & (kProgramQueueEntries - 1);
            const tagKXProgramChange entry{0xC0, channel, program, port};
            std::memcpy(&block.programQueue[write], &entry, sizeof entry);
            block.programQueueWrite = (write + 1) & (kProgramQueueEntries - 1);
            block.programQueueCount = count + 1;
            queued = true;
        }
    }
    arena->Unlock(kKxMutexProgramQueue);
    if (queued)
        if (const DWORD thread = ServerThread())
            PostThreadMessage(thread, WM_KX_SERVICE, KXCMD_MAILBOX_WAKE, 0);
    return queued;
}

bool RlTakeProgramChange(tagKXGlobal_Objs& block, tagKXProgramChange& entry)
{
    Arena* arena = RlThisProcess().arena;
    if (!arena)
        return false;
    const ArenaLock lock = arena->LockFor(kKxMutexProgramQueue, kRlQueueLockMs);
    if (lock == ArenaLock::Busy || lock == ArenaLock::Failed)
        return false;
    const std::uint32_t stored = block.programQueueCount;  // by value: the field is packed
    const std::uint32_t count = std::min<std::uint32_t>(stored, kProgramQueueEntries);
    bool taken = false;
    if (count != 0) {
        const std::uint32_t read = block.programQueueRead & (kProgramQueueEntries - 1);
        std::memcpy(&entry, &block.programQueue[read], sizeof entry);
        block.programQueueRead = (read + 1) & (kProgramQueueEntries - 1);
        block.programQueueCount = count - 1;
        taken = true;
    }
    arena->Unlock(kKxMutexProgramQueue);
    return taken;
}

std::uint32_t RlQueuedProgramChanges(tagKXGlobal_Objs& block)
{
    Arena* arena = RlThisProcess().arena;
    if (!arena)
        return 0;
    const ArenaLock lock = arena->LockFor(kKxMutexProgramQueue, kRlQueueLockMs);
    if (lock == ArenaLock::Busy || lock == ArenaLock::Failed)
        return 0;
    const std::uint32_t stored = block.programQueueCount;  // by value: the field is packed
    const std::uint32_t count = std::min<std::uint32_t>(stored, kProgramQueueEntries);
    arena->Unlock(kKxMutexProgramQueue);
    return count;
}

void RlProgramChangesServiced(tagKXGlobal_Objs& block, unsigned channel, unsigned count)
{
    auto pending = PendingCount(block, channel);
    std::uint8_t v = pending.load();
    std::uint8_t next;
    do {
        if (v == 0 || v == kChannelUnavailable)
            return;
        next = static_cast<std::uint8_t>(v > count ? v - count : 0);
    } while (!pending.compare_exchange_weak(v, next));
    if (next == 0)
        std::atomic_ref<std::uint8_t>(block.drainRequest).store(1);
}

}  // namespace orbi::rl

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;

RIVLINK_API WORD OpenRiverlinkMidiEx(DWORD portAndCap, DWORD flags)
{
    const orbi::CardGateScope gate(RlCardGate());
    tagKXGlobal_Objs* block = RlBlock();
    if (!block)
        return kRlNotAvailable;
    const unsigned port = (portAndCap >> 24) & 0x7F;
    if (port >= kPorts)
        return kRlBadArgument;
    block->portPolyphonyCap = std::min<DWORD>(portAndCap & 0xFFFF, kRlMaxPolyphony);
    const WORD status = PortRequest(IOCTL_KX_OPEN_PORT, port, flags);
    if (status != 0)
        return status;
    if (!RlServerAlive())
        return kRlNotAvailable;  // the server ended while the open was under way
    if (RlIsOnlyOpenPort(*block, port) && (EngineFlags(*block) & kStreamingFlag))
        RlStartKXManager();
    RlNotifyWindows(KXN_PORT_OPENED, 0);
    return 0;
}

RIVLINK_API WORD CloseRiverlinkMidi(DWORD port)
{
    const orbi::CardGateScope gate(RlCardGate());
    tagKXGlobal_Objs* block = RlBlock();
    if (!block)
        return kRlNotAvailable;
    if (port >= kPorts)
        return kRlBadArgument;
    if (RlIsOnlyOpenPort(*block, port) && (EngineFlags(*block) & kStreamingFlag))
        RlStopKXManager();
    return PortRequest(IOCTL_KX_CLOSE_PORT, port, 0);
}

RIVLINK_API WORD SendRiverlinkMidi(DWORD port, DWORD status, DWORD data1, DWORD data2)
{
    const orbi::CardGateScope gate(RlCardGate());
    // The liveness check first: a client whose server has died drops the block here and
    // never writes into the dead engine's ring.
    tagKXGlobal_Objs* block = RlBlock();
    Arena* arena = block ? RlThisProcess().arena : nullptr;
    if (!block || !arena)
        return kRlNotAvailable;  // no engine (any more) in this process: the event goes nowhere
    // Bit 8 of the status (kEventDirectPort) sends to engine port `port` itself, past the
    // routing table; the message is classified by the status byte below it.
    if (port >= kPorts || (status & ~(kEventDirectPort | 0xFFu)) || !(status & 0x80))
        return kRlBadArgument;
    // Data bytes are 7 bits, but a program change's program may be 128-255: those are not
    // queued for the server, and the engine takes 255 as "no instrument on the channel".
    data1 &= (status & 0xF0) == 0xC0 ? 0xFFu : 0x7Fu;
    data2 &= 0x7F;
    const unsigned channel = status & 0x0F;
    if (PendingCount(*block, channel).load(std::memory_order_relaxed) == kChannelUnavailable)
        return 0;
    const bool streaming = (EngineFlags(*block) & kStreamingFlag) && !(WaveManagerFlags(*block) & kLegacyStreaming);
    if (!RlAnyPortOpen(*block) && !streaming)
        return 0;

    const unsigned kind = status & 0xF0;
    if (kind == 0xB0 && (data1 == 0 || data1 == 32)) {
        StoreBankSelect(*block, port, channel, data1, data2);
        return 0;
    }
    if (kind == 0xC0) {
        std::uint32_t gmFlags;
        std::memcpy(&gmFlags, &block->gmPlayerFlags, sizeof gmFlags);
        const bool gmPercussion = (gmFlags & kGmPlayerGmMode) && channel == block->gmState;
        if (!gmPercussion) {
            if (streaming)
                RlNotifyWindows(KXN_PROGRAM_CHANGE, port << 24 | data2 << 16 | data1 << 8 | (status & 0xFF));
            else
                RlQueueProgramChange(*block, port, channel, data1);
        }
    }
    const tagKXMidiEvent event{static_cast<std::uint16_t>(status), static_cast<std::uint16_t>(data1),
                               static_cast<std::uint16_t>(data2), static_cast<std::uint16_t>(port)};
    KxMidiRingPost(*arena, *block, event);  // a refusal is counted in the arena's control page
    return 0;
}

RIVLINK_API WORD SendRiverlinkMidiEx(DWORD port, DWORD packed)
{
    if (port >= kPorts)
        return kRlBadArgument;
    std::uint8_t status = g_runningStatus[port].load(std::memory_order_relaxed);
    const DWORD message = midi::ResolveRunningStatus(packed, status);
    g_runningStatus[port].store(status, std::memory_order_relaxed);
    if (message == 0)
        return 0;  // data without a status
    return SendRiverlinkMidi(port, message & 0xFF, (message >> 8) & 0xFF, (message >> 16) & 0xFF);
}
