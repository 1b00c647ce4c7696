// The library frame: the server's start (InitDriver) and stop (CleanupDriver), the
// engine-manager fields of the block, the polyphony backup read, and the two entry points
// every process has (IsSynthesizerLoaded, KillMsg).
#include "enginelink/rl_frame.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unistd.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_capture.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_instruments.h"
#include "enginelink/rl_later.h"
#include "enginelink/rl_askers.h"
#include "enginelink/rl_log.h"
#include "enginelink/rl_registry.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "enginelink/rl_streaming.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/khost.h"
#include "platform/midi/midi.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

const RivlinkHandlerEntry g_handlerEntry{&MessageHandler};
constexpr unsigned kBackupReadMaxWaitMs = 1000;  // between backup reads where the registry cannot be watched
std::atomic<int> g_mixerSaveError{0};  // of the last stop's save of kx.dat

std::uint64_t PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
}

void SetEngineFlags(tagKXGlobal_Objs& block, std::uint16_t set, std::uint16_t clear)
{
    std::atomic_ref<std::uint16_t> flags(block.engineFlags);
    std::uint16_t v = flags.load(std::memory_order_relaxed);
    while (!flags.compare_exchange_weak(v, static_cast<std::uint16_t>((v & ~clear) | set))) {
    }
}

void CloseEvent(HANDLE& event)
{
    if (event)
        CloseHandle(event);
    event = nullptr;
}

// The two loopback events and the thread between them; none of this ends the start.
void StartLoopback(RlServer& server)
{
    server.loopCommand = CreateEvent(nullptr, FALSE, FALSE, "MIDILOOPEVENTCMD");
    server.loopAck = CreateEvent(nullptr, FALSE, FALSE, "MIDILOOPEVENTACK");
    if (!server.loopCommand || !server.loopAck) {
        RlLogPrintf("rivlink32: Trouble creating synch events.\r\n");
        return;
    }
    switch (RlCreateLoopbackThread()) {
    case RlLoopbackStart::Started:
        server.loopThread = true;
        RlLogPrintf("rivlink32: MidiLoopback thread succeeded.\r\n");
        break;
    case RlLoopbackStart::Failed:
        RlLogPrintf("rivlink32: Trouble creating thread.\r\n");
        break;
    case RlLoopbackStart::NotBuilt:
        break;
    }
}

void StopHostIfOurs()
{
    RlServer* server = RlTheServer();
    if (server && server->startedHost) {
        kh::Stop();
        server->startedHost = false;
    }
}

}  // namespace

void RlInitEngineManager(tagKXGlobal_Objs& block, std::uint32_t mhz, const RlCpu& cpu, std::uint64_t physicalBytes)
{
    kx::tagKXWaveManager& wm = block.waveManager;
    block.loadLimit = 8;
    wm.signature = kx::kWaveManagerSignature;
    SetEngineFlags(block, kx::kEngineLinkStarted, 0);
    block.textBufferAddr = ServerAddr(block.serverBlock.offset + offsetof(tagKXGlobal_Objs, textBuffer));
    std::memset(block.textBuffer, 0, sizeof block.textBuffer);
    RlResetWaveManager(0);
    wm.layoutVersion = kx::kWaveManagerVersion;
    std::atomic_ref<std::uint32_t>(wm.dwStatus).store(kx::kWmStarted | kx::kWmGovernor);
    wm.streamServiceState = 0;
    wm.allocationMode = 1;
    RlSetPhysicalMemory(physicalBytes);  // +25410, +25414; the reset cleared +25418 and +25426
    const RlProcessorClass pc = RlClassifyProcessor(mhz, cpu);
    block.loadLimit = RlVoiceLimit(pc.cls, block.polyphony);
    SetEngineFlags(block, pc.mmx ? kx::kEngineMmx : 0, pc.mmx ? 0 : kx::kEngineMmx);
    SetEngineFlags(block, 0, kx::kEngineOldWindows);  // no system this runs on is Windows 95 or NT 4
}

void RlBackupReadPolyphony()
{
    RlServer* server = RlTheServer();
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!server || !block)
        return;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSynthKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        if (server->backupReadsLeft > 0) {
            // Tried again when the machine root is next written: the key may come only when
            // the settings are first applied, long after the start.
            RlPostServiceOnRegistryChange(server->thread, kx::KXCMD_BACKUP_READ, HKEY_LOCAL_MACHINE,
                                          kBackupReadMaxWaitMs);
            --server->backupReadsLeft;
        } else {
            RlLogPrintf("BackupRead:  Failed after %d times - polyphony will be defaulted.\r\n",
                        static_cast<int>(server->backupReadsTotal));
        }
        return;
    }
    DWORD type = 0, value = 0, size = sizeof value;
    const std::uint16_t current = block->polyphony;
    DWORD polyphony = current;
    if (RegQueryValueEx(key, "Polyphony", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
        polyphony = value;
    const int used = static_cast<int>(server->backupReadsTotal - server->backupReadsLeft);
    if (polyphony == current) {
        RlLogPrintf("BackupRead:  Polyphony is correct - no need to reread registry!! (%d iterations)\r\n", used);
    } else {
        RlLogPrintf("BackupRead:  Polyphony is incorrect - I will reread registry!! ( %d iterations)\r\n", used);
        RlReadStreamConfig();
    }
    RegCloseKey(key);
}

}  // namespace orbi::rl

using namespace orbi;
using namespace orbi::rl;

RIVLINK_API kx::tagKXGlobal_Objs* InitDriver()
{
    RlProcess& p = RlThisProcess();
    if (RlTheServer() && p.state == RlAttach::Server)
        return p.block.load();  // already up

    // The thread's queue exists before its id is published.
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);
    midiOutGetNumDevs();  // brings the MIDI output services up; the count is not used

    RlServer& server = RlBeginServer();
    if (!kh::IsHostProcess()) {
        if (!NT_SUCCESS(kh::Start()))
            return nullptr;
        server.startedHost = true;
    }
    if (!RlRecreateSharedState() || !RlLoadDrivers()) {
        StopHostIfOurs();
        RlEndServer();
        return nullptr;
    }
    RlLogEvent(IDS_PROGRESS_USERMODEINIT, kLogProgress);
    tagKXGlobal_Objs* block = p.block.load();
    if (!block) {
        RlLogEvent(IDS_ERROR_ALLOCATEOBJ, kLogError);
        CleanupDriver();
        return nullptr;
    }
    RlLogEvent(IDS_PROGRESS_ALLOCATEOBJ, kLogProgress);

    if (!server.moduleToken)
        server.moduleToken = kh::MakeToken(const_cast<StringTable*>(&RlStrings()), kRivlinkModuleToken);
    if (!server.handlerToken)
        server.handlerToken = kh::MakeToken(const_cast<RivlinkHandlerEntry*>(&g_handlerEntry), kRivlinkHandlerToken);
    block->linkModuleToken = server.moduleToken;
    block->mailbox.handlerToken = server.handlerToken;
    block->mailbox.serverThread = server.thread;
    block->serverBlock = ServerAddr(p.view);

    block->flags = RlReadUserDword(kRiverlinkKey, "WDMDriver") != 0 ? kx::kFlagsWdm : 0;

    if (!p.arena || !RlStartInstruments(*block, *p.arena)) {
        RlLogEvent(IDS_ERROR_ALLOCATEOBJ, kLogError);
        CleanupDriver();
        return nullptr;
    }
    RlInitEngineManager(*block, RlMeasureCpuClock(), RlHostCpu(), PhysicalMemory());

    if (RlInitLegacySynth() != 0) {
        RlLogEvent(IDS_ERROR_INITRIVLINK, kLogError);
        CleanupDriver();
        return nullptr;
    }
    RlLoadMixerState();

    server.backupReadsTotal = RlReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, "NumBackupReads", kDefaultBackupReads);
    server.backupReadsLeft = server.backupReadsTotal;
    RlLogPrintf("Max. Backup reads of registry is set to %d\r\n", static_cast<int>(server.backupReadsTotal));
    RlBackupReadPolyphony();

    RlLogEvent(IDS_PROGRESS_INITRIVLINK, kLogProgress);
    StartLoopback(server);
    RlSetSharedFlags(kSharedServing, 0);  // clients attach from here on
    return block;
}

RIVLINK_API int CleanupDriver()
{
    RlProcess& p = RlThisProcess();
    RlServer* server = RlTheServer();
    tagKXGlobal_Objs* block = p.state == RlAttach::Server ? p.block.load() : nullptr;
    if (block && server) {
        if (server->loopThread) {
            RlEndLoopbackThread();
            server->loopThread = false;
        }
        RlReleaseLegacyBuffers();  // nothing unless the start set up the legacy player
        g_mixerSaveError.store(RlSaveMixerState());
        RlCaptureFinishAtStop();  // a capture still running keeps what it has, in a whole file
    }
    if (server) {
        CloseEvent(server->loopCommand);
        CloseEvent(server->loopAck);
    }
    // The drivers go once the last handle on their devices closes. A failed start is tried
    // again and needs them gone first; a server that served and stops for good waits for
    // them only while no client still holds them (a client's handle would keep the stop
    // waiting to no purpose).
    const bool served = (RlSharedFlags() & kSharedServing) != 0;
    const bool clientsHold = served && RlCountMappedProcesses() > 0;
    RlStopLaterPosts();
    RlStopAskerWatch();
    RlUnloadDrivers(!clientsHold);
    RlCaptureForget();
    RlStopStreaming();
    RlStopInstruments();  // frees nothing: the engine's shutdown took back what the server locked
    if (server) {
        if (server->handlerToken)
            kh::DropToken(server->handlerToken);
        if (server->moduleToken)
            kh::DropToken(server->moduleToken);
        StopHostIfOurs();
        RlEndServer();
    }
    return 1;
}

RIVLINK_API int MixerStateSaveError() { return g_mixerSaveError.load(); }

RIVLINK_API int IsSynthesizerLoaded() { return RlBlock() != nullptr ? 1 : 0; }

RIVLINK_API int IsEngineServing() { return RlEngineServing() ? 1 : 0; }

RIVLINK_API int AttachEngineAgain() { return RlAttachAgain() ? 1 : 0; }

RIVLINK_API int KillMsg()
{
    RlProcess& p = RlThisProcess();
    tagKXGlobal_Objs* block = RlBlock();
    if (!block)
        return 0;
    if (RlCountMappedProcesses() < 1)
        return 1;
    const DWORD thread = block->mailbox.serverThread;
    DWORD server = 0;
    {
        const std::lock_guard lock(p.lock);
        server = p.state == RlAttach::Server ? (RlTheServer() ? RlTheServer()->thread : 0) : p.serverThread;
    }
    RlUnmapGlobalBlock();
    RlLogPrintf("Information: Closing down msgpump32 thread\r\n");
    if (thread == 0)
        return 0;
    // The block's thread id is anyone's to write: only the thread the server published is told.
    if (thread != server) {
        RlLogPrintf("KillMsg: thread %u is not the message server's; nothing posted.\r\n", static_cast<unsigned>(thread));
        return 0;
    }
    PostThreadMessage(thread, kx::WM_KX_SHUTDOWN, 0, 0);
    return 0;
}
