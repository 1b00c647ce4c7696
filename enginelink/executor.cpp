// The command mailbox's executor: MessageHandler, run by the message server's loop on its
// one thread for each mailbox command and each WM_KX_SERVICE message. Commands whose work
// belongs to a later part of the library reach it through rl_seams.h.
#include "platform/base/card_gate.h"
#include "enginelink/rl_executor.h"

#include <atomic>
#include <cstring>
#include <functional>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_askers.h"
#include "enginelink/rl_instruments.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_frame.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_mixer_state.h"
#include "enginelink/rl_registry.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "enginelink/rl_streaming.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

using namespace orbi::kx;

constexpr WORD kBadArgument = 0x15;
// What RlSendCommand returns when this process is not attached as a client or the mailbox reports
// a nonzero status.
constexpr WORD kBusy = 0x12;
constexpr std::uint32_t kWmLegacyStreaming = kWmGmCache;  // wave manager flag bit 9
constexpr long kCommandRunMs = 60000;
constexpr long kLoadRunMs = 600000;           // downloads and frees of large files

// The server thread's class and thread priority (the server thread only).
RlPriority g_priority;

// Clients and the server change different bits of this shared word, so updates go through atomic
// and/or operations that leave the other bits alone.
std::atomic_ref<std::uint32_t> Status(tagKXGlobal_Objs& block)
{
    return std::atomic_ref<std::uint32_t>(block.waveManager.dwStatus);
}

// Done mark and result go out in one store, so whoever sees the mark has the result with it. Only
// 16 bits survive: 0x12345 arrives as 0x2345.
void StoreResult(tagKXGlobal_Objs& block, DWORD result)
{
    block.mailbox.result = kMailboxDone | (result & 0xFFFF);
}

// Download, free and free-all run at normal class; afterwards the thread's scheduling is
// exactly what it was, the pending bit is cleared and streaming gets one pass.
void NormalClass(tagKXGlobal_Objs& block, const std::function<WORD()>& op)
{
    // The result is stored after the frame has finished, so the sender is answered once scheduling
    // is restored and the streaming pass is over.
    StoreResult(block, RlNormalClassFrame(op));
}

void ServiceProgramChange(tagKXGlobal_Objs& block)
{
    tagKXProgramChange entry;
    // At most one entry is handled per call. The channel is cut to 0 to 15, so 0x13 becomes 3.
    if (RlTakeProgramChange(block, entry) && entry.program <= 127)  // never queued above 127
        RlServiceProgramChange(entry.channel & 0xF, entry.program, 1);
}

void ApplyPriority(tagKXGlobal_Objs& block)
{
    // Goes by the current bit, not by which call posted the message: if a stop quickly follows a
    // start, both messages lead to normal class.
    if (Status(block).load() & kWmStreaming) {
        // The registry holds an unsigned DWORD that is read as signed, so 0xFFFFFFFF means -1.
        const auto value = static_cast<std::int32_t>(RlReadDword(HKEY_LOCAL_MACHINE, kSynthKey, "SequencerPriority", 0));
        g_priority = RlSequencerPriority(value);
        RlApplyPriority(g_priority);
        RlServiceStreams();
    } else {
        // Streaming stopped: the server is back at normal class.
        g_priority.cls = RlClass::Normal;
        // Only the class was reset; the thread part of g_priority keeps the value chosen while
        // streaming.
        RlApplyPriority(g_priority);
    }
}

// These are posted messages that no sender waits on, so nothing is stored in the mailbox here.
void Service(tagKXGlobal_Objs& block, WORD subCode)
{
    switch (subCode) {
    case KXCMD_SERVICE_PROGRAM_CHANGES:
        ServiceProgramChange(block);
        break;
    case KXCMD_APPLY_PRIORITY:
        ApplyPriority(block);
        break;
    case KXCMD_SERVICE_STREAMS:
        RlServiceStreamsPosted();
        break;
    case KXCMD_BACKUP_READ:
        RlBackupReadPolyphony();
        break;
    case KXCMD_SERVICE_ASKERS:
        RlServiceAskers();
        break;
    default:  // KXCMD_MAILBOX_WAKE (the loop has run the mailbox already), 0x4002, anything else
        break;
    }
}

// Works on a copy made with memcpy, which needs no particular alignment of the slot in the shared
// block.
tagKXEffectSlot SlotAt(const tagKXEffectSlot* slots, unsigned stage)
{
    tagKXEffectSlot s;
    std::memcpy(&s, &slots[stage], sizeof s);
    return s;
}

bool AllSlotsUsed(const tagKXEffectSlot* slots)
{
    for (unsigned stage = 0; stage < kSlotsPerStage; ++stage)
        if (SlotAt(slots, stage).flags == 0)
            return false;
    return true;
}

// The engine puts the effect into the stage's first free slot and keeps the instance in its
// own tables; the slot words in the block only show what it did.
DWORD AddEffect(bool bus, WORD index, DWORD effectId)
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    // The index is checked against the table it selects before a slot address is formed from it.
    if (!block || index >= (bus ? kAuxBuses : kMixInputs))
        return kBadArgument;
    const tagKXEffectSlot* slots = bus ? block->buses[index].slots : block->channels[index].slots;
    if (RlBindEffectSlot(bus, index, effectId) == 0)
        return 0;
    // Read after the binding: 1 means no free slot is left, 4 means there is still room. A binding
    // that fails has already returned 0.
    return AllSlotsUsed(slots) ? 1 : 4;
}

// Returns 0 once the arguments pass the check, whatever became of the request. The last argument
// tells the engine the kind: 4 for a bus, 1 for an insert.
DWORD FreeEffect(bool bus, WORD index, DWORD stage)
{
    if (index >= (bus ? kAuxBuses : kMixInputs) || stage >= kSlotsPerStage)
        return kBadArgument;
    RlObjectService(KXOBJ_REMOVE_EFFECT, {stage, index, bus ? 4u : 1u}, nullptr);
    return 0;
}

void PostToServer(tagKXGlobal_Objs& block, DWORD subCode)
{
    const DWORD thread = block.mailbox.serverThread;
    // A thread id of 0 means no server has published itself, and nothing is posted.
    if (thread)
        PostThreadMessage(thread, WM_KX_SERVICE, subCode, 0);
}

}  // namespace

WORD RlNormalClassFrame(const std::function<WORD()>& op)
{
    // Saved before the class changes, so the restore below puts back the real state of the thread
    // and not what g_priority says it should be.
    const RlSchedState saved = RlGetSched(0);
    RlApplyPriority({RlClass::Normal, g_priority.thread});
    const WORD result = op ? op() : 0;
    RlSetSched(saved);
    if (tagKXGlobal_Objs* block = RlMappedBlock()) {
        // Ends the pending state that RlSendCommand set before posting a download or free.
        Status(*block).fetch_and(~kWmDownloadPending);
        if (Status(*block).load() & kWmStreaming)
            RlServiceStreams();
    }
    return result;
}

RlPriority RlCurrentPriority() { return g_priority; }

void RlNotifyWindows(WORD code, DWORD value)
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block || !(Status(*block).load() & kWmNotify))
        return;
    // Empty entries are skipped, not taken as the end of the list, so a window in a later entry is
    // still told.
    for (unsigned i = 0; i < 5; ++i) {
        std::uint32_t window = 0;
        std::memcpy(&window, &block->waveManager.notifyWindows[i], sizeof window);
        if (window)
            ipc::PostWindowMessage(window, WM_KX_NOTIFY, code, static_cast<LPARAM>(value));
    }
}

void RlStartKXManager()
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block)
        return;
    block->waveManager.streamServiceState = 0;
    // The bit must be set before the post below, because ApplyPriority reads it on the server's
    // thread. With the legacy flag set, no priority change is posted.
    Status(*block).fetch_or(kWmStreaming);
    RlNotifyWindows(KXN_ENGINE_STATE, 1);
    if (!(Status(*block).load() & kWmLegacyStreaming))
        PostToServer(*block, KXCMD_APPLY_PRIORITY);
}

void RlStopKXManager()
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block)
        return;
    // Cleared before the post for the same reason. Here the post goes out whatever the legacy flag
    // says.
    Status(*block).fetch_and(~kWmStreaming);
    RlNotifyWindows(KXN_ENGINE_STATE, 0);
    // Only the server's own thread changes: it returns to normal class when it sees this.
    PostToServer(*block, KXCMD_APPLY_PRIORITY);
}

DWORD RlAddInsertEffect(WORD channel, DWORD effectId) { return AddEffect(false, channel, effectId); }
DWORD RlAddBusEffect(WORD bus, DWORD effectId) { return AddEffect(true, bus, effectId); }
DWORD RlFreeInsertEffect(WORD channel, DWORD stage) { return FreeEffect(false, channel, stage); }
DWORD RlFreeBusEffect(WORD bus, DWORD stage) { return FreeEffect(true, bus, stage); }

WORD RlSendCommand(DWORD command, WORD argument, DWORD pointer, bool noWait)
{
    tagKXGlobal_Objs* block = RlBlock();
    Arena* arena = nullptr;
    {
        RlProcess& p = RlThisProcess();
        const std::lock_guard lock(p.lock);
        // For the server the arena stays null, so the call ends with kBusy below.
        if (p.state == RlAttach::Client)  // the server never waits for itself
            arena = p.arena;
    }
    if (!block || !arena)
        return kBusy;
    const DWORD code = command & kMailboxCodeMask;
    KxMailboxWait wait;
    const bool load = code == KXCMD_DOWNLOAD_INSTRUMENT || code == KXCMD_FREE_INSTRUMENT ||
                      code == KXCMD_FREE_ALL_INSTRUMENTS || code == KXCMD_PRELOAD;
    // Loading commands get ten minutes to run instead of one, since large files can take that
    // long.
    wait.runMs = load ? kLoadRunMs : kCommandRunMs;
    // Marks the download as pending through the beforePost hook. RlNormalClassFrame on the server
    // clears the bit after the work.
    if (code == KXCMD_DOWNLOAD_INSTRUMENT || code == KXCMD_FREE_INSTRUMENT)
        wait.beforePost = [block] { Status(*block).fetch_or(kWmDownloadPending); };
    // The callbacks hold references to locals of this function, so they must not be called after
    // KxMailboxSend returns.
    std::atomic<bool> noServer{false};
    wait.wake = [&] {
        // Only an invalid thread id proves the server gone. Another failure, such as a full
        // message queue, leaves the wait running.
        if (!PostThreadMessage(block->mailbox.serverThread, WM_KX_SERVICE, KXCMD_MAILBOX_WAKE, 0) &&
            GetLastError() == ERROR_INVALID_THREAD_ID)
            noServer = true;
    };
    wait.serverGone = [&] { return noServer.load() || !RlServerAlive(); };
    const KxMailboxReply reply = KxMailboxSend(*arena, *block, command, argument, pointer, noWait, wait);
    if (reply.status != 0)
        return kBusy;
    // With noWait, 0 means the command was handed over, not that it succeeded.
    return noWait ? 0 : static_cast<WORD>(reply.result & 0xFFFF);
}

}  // namespace orbi::rl

using namespace orbi;
using namespace orbi::rl;

// Returns 0 on each path; a command's outcome travels through the mailbox result instead.
RIVLINK_API int MessageHandler(WORD command, WORD argument, DWORD pointer)
{
    tagKXGlobal_Objs* block = RlTheServer() ? RlMappedBlock() : nullptr;
    if (!block)
        return 0;
    // Held until the function returns, so it covers service messages and mailbox commands alike.
    const orbi::CardGateScope gate(RlCardGate());
    if (command == kx::WM_KX_SERVICE) {
        Service(*block, argument);
        return 0;
    }
    switch (command) {
    case kx::KXCMD_OPEN_PORT:  // port 0, no voice cap, the pointer's flags
        StoreResult(*block, OpenRiverlinkMidiEx(0, pointer));
        break;
    case kx::KXCMD_CLOSE_PORT:
        StoreResult(*block, CloseRiverlinkMidi(pointer));
        // Comes after the result is stored, so the client closing its port does not wait for this
        // work.
        RlServiceAskers();  // instruments kept for this port's channels
        break;
    case kx::KXCMD_DOWNLOAD_INSTRUMENT: {
        const Arena* arena = RlMappedArena();
        const link::RlClientId asker = arena ? RlMailboxAsker(*arena) : link::RlClientId{};
        // The capture by reference is sound because NormalClass runs the operation before it
        // returns.
        NormalClass(*block, [&asker] { return static_cast<WORD>(RlDownloadFor(asker)); });
        RlWatchAskers();
        break;
    }
    case kx::KXCMD_FREE_INSTRUMENT:
        NormalClass(*block, [pointer] { return RlFreeInstrument(pointer); });
        break;
    case kx::KXCMD_CAPTURE_START:
        StoreResult(*block, RlCaptureStart());
        break;
    case kx::KXCMD_CAPTURE_STOP:
        // Stop and reset answer first and work afterwards, whereas a capture start reports its own
        // result.
        StoreResult(*block, 0);
        RlCaptureStop();
        break;
    case kx::KXCMD_CAPTURE_RESET:
        StoreResult(*block, 0);
        RlCaptureReset();
        break;
    case kx::KXCMD_PRELOAD:
        // Stored only after the preload has run, so a waiting sender is held for the whole load.
        RlPreloadInstruments(pointer);
        StoreResult(*block, 0);
        break;
    case kx::KXCMD_FREE_INSERT:
        StoreResult(*block, RlFreeInsertEffect(argument, pointer));
        break;
    case kx::KXCMD_ADD_INSERT:
        StoreResult(*block, RlAddInsertEffect(argument, pointer));
        break;
    case kx::KXCMD_FREE_BUS_EFFECT:
        StoreResult(*block, RlFreeBusEffect(argument, pointer));
        break;
    case kx::KXCMD_ADD_BUS_EFFECT:
        StoreResult(*block, RlAddBusEffect(argument, pointer));
        break;
    case kx::KXCMD_FREE_ALL_INSTRUMENTS:
        NormalClass(*block, [] { return RlFreeAllInstruments(); });
        break;
    case kx::KXCMD_SET_POLYPHONY:
        StoreResult(*block, SetRiverlinkControl(RLC_POLYPHONY, argument, pointer));
        break;
    case kx::KXCMD_RIVERLINK_CONTROL:
        // The roles are swapped here: the low word of the pointer is passed first and the argument
        // second.
        StoreResult(*block, RlServerControl(static_cast<WORD>(pointer), argument));
        break;
    case kx::KXCMD_LOADING_REQUIREMENTS:
        NormalClass(*block, [pointer] { return RlServeLoadingRequirements(pointer); });
        break;
    default:  // 0x8001, 0x8004, 0x800F and every code outside the table: no result stored
        break;
    }
    return 0;
}
