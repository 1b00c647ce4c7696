/*
 * Runs the engine in a child process and lets the test process attach to it, drive it and read
 * back what it received. The two halves meet through a named ready event, the engine's shared
 * block and three files in the home directory. The child writes its thread id before it signals
 * ready, and the records and the refused count only after its message loop ends. A test therefore
 * calls Start, plays, calls Stop, and only then reads Records and Refused.
 */
#include "midiout/tests/engine_server.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <thread>

#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/midi/midi.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/kx_ring_recorder.h"

namespace orbi::midiout::testing {
namespace {

using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr const char* kReady = "orbimidi.server.ready";
constexpr DWORD kWaitMs = 30000;

std::string RecordsPath() { return PathJoin(HomeDirectory(), "orbimidi-records.bin"); }
std::string SummaryPath() { return PathJoin(HomeDirectory(), "orbimidi-summary.txt"); }
std::string ThreadPath() { return PathJoin(HomeDirectory(), "orbimidi-server-thread.txt"); }

// The engine link library from the drivers folder, as the message server and the driver
// load it (one copy per process).
void* LinkLibrary()
{
    // Opened once per process; a failed load is remembered too, and Entry then returns null for
    // every name.
    static void* dl = dlopen((std::string(ORBI_DRIVER_DIR) + "/rivlink32.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    return dl;
}

template <typename Fn>
Fn Entry(const char* name)
{
    void* dl = LinkLibrary();
    return dl ? reinterpret_cast<Fn>(dlsym(dl, name)) : nullptr;
}

}  // namespace

// Exit codes tell which step failed: 2 the host, 3 the link library's start, 4 the request
// handler, 5 the missing play event. These returns come before the ready signal, so Start waits
// out its 30 seconds and returns false; Stop then collects the code.
ORBI_TEST_CHILD(orbimidi_engine_server)
{
    MSG msg;
    PeekMessage(&msg, 0, 0, 0, PM_REMOVE);  // the thread's queue, before anyone posts to it
    if (rt::StartRivlinkHost(rt::kRivlinkDrivers, true) != STATUS_SUCCESS)
        return 2;
    auto init = Entry<tagKXGlobal_Objs* (*)()>("InitDriver");
    auto cleanup = Entry<int (*)()>("CleanupDriver");
    tagKXGlobal_Objs* block = init ? init() : nullptr;
    if (!block || !cleanup)
        return 3;
    auto* entry = static_cast<RivlinkHandlerEntry*>(kh::TokenTarget(block->mailbox.handlerToken, kRivlinkHandlerToken));
    if (!entry)
        return 4;
    // Written before ready is signalled, so it cannot overwrite an open counted for the test
    // process.
    const std::uint32_t open = 1;
    std::memcpy(&block->ports[0].openCount, &open, 4);
    // "loop": the loopback's outputs are the driver's devices; a scripted input plays five
    // keys when the test signals.
    std::shared_ptr<midi::VirtualMidiIn> keys;
    std::thread player;
    HANDLE play = nullptr;
    if (args.at(0) == "loop") {
        midi::SetMidiDriverModules(ORBI_DRIVER_DIR, {"orbimidi"});
        keys = midi::AddVirtualMidiIn(kKeysDevice);
        play = OpenEvent(EVENT_ALL_ACCESS, FALSE, kPlayKeys);
        if (!play)
            return 5;
        player = std::thread([&] {
            if (WaitForSingleObject(play, kWaitMs) != WAIT_OBJECT_0)
                return;
            // Note-ons with velocity 0x40 and the key in the second byte: key 40 (0x28) gives
            // 0x402890, key 44 gives 0x402C90.
            for (DWORD i = 0; i < 5; ++i)
                keys->Send(0x400090 | (40 + i) << 8);
        });
    }
    auto drain = std::make_unique<rt::KxRingRecorder>(*block);
    // The temporary stream closes at the end of this statement, so the id is complete in the file
    // before ready is signalled.
    std::ofstream(ThreadPath()) << GetCurrentThreadId() << '\n';
    const Arena& arena = kh::HostArena();
    if (HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, kReady)) {
        SetEvent(ready);
        CloseHandle(ready);
    }
    bool quit = false;
    while (!quit && GetMessage(&msg, 0, 0, 0) > 0) {
        // Any message wakes the loop and gets the mailbox served. The shutdown message is tested
        // last, so requests already waiting are still handled in that final round.
        KxMailboxServe(arena, *block, [&](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
            entry->handler(code, argument, pointer);
        });
        // This message carries a request in its own parameters, which goes to the same handler as
        // the mailbox's.
        if (msg.message == WM_KX_SERVICE)
            entry->handler(WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
        quit = msg.message == WM_KX_SHUTDOWN;
    }
    if (player.joinable()) {
        SetEvent(play);  // a test that never played ends the player
        player.join();
    }
    if (play)
        CloseHandle(play);
    // The recorder works on the block, so it stops before cleanup and the host's end.
    const std::vector<RingRecord> records = drain->Stop();
    std::ofstream(RecordsPath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(RingRecord)));
    // Read while the host still runs, since the count lives in its arena.
    std::ofstream(SummaryPath()) << KxMidiRefusedCount(arena) << '\n';
    cleanup();
    midi::RemoveVirtualMidiDevices();
    kh::Stop();
    return 0;
}

EngineServer::~EngineServer()
{
    if (m_pid > 0)
        Stop();
}

bool EngineServer::Start(const char* mode)
{
    rt::WriteQuietStartSettings();
    HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, kReady);
    m_pid = rt::SpawnChild("orbimidi_engine_server", {mode});
    const bool started = m_pid > 0 && ready && WaitForSingleObject(ready, kWaitMs) == WAIT_OBJECT_0;
    if (ready)
        CloseHandle(ready);
    // m_pid stays set, so Stop or the destructor still collects the child.
    if (!started)
        return false;
    auto loaded = Entry<int (*)()>("IsSynthesizerLoaded");
    auto control = Entry<WORD (*)(WORD, WORD, void*)>("GetRiverlinkControl");
    if (!loaded || !control || loaded() != 1)
        return false;
    return control(RLC_GET_GLOBAL_OBJS, 0, &m_block) == 0 && m_block;
}

int EngineServer::Stop()
{
    if (m_pid <= 0)
        return -1;
    // As a client stops the server: this process lets go of the engine (its device connection
    // too, which the server's stop would otherwise wait for) and asks the server to end.
    auto kill = Entry<int (*)()>("KillMsg");
    DWORD thread = 0;
    std::ifstream(ThreadPath()) >> thread;
    // KillMsg is called only when this process has attached. If it is not called, is absent or
    // returns nonzero, the shutdown is posted straight to the server's thread; an id of 0 means no
    // file was read and nothing is posted.
    if ((!m_block || !kill || kill() != 0) && thread)
        PostThreadMessage(thread, WM_KX_SHUTDOWN, 0, 0);
    const int rc = rt::WaitChild(m_pid);
    // A second Stop now returns -1, and with the block gone OpenCount and Pending return 0.
    m_pid = -1;
    m_block = nullptr;
    return rc;
}

WORD EngineServer::SetControl(WORD code, WORD value, DWORD argument) const
{
    auto set = Entry<WORD (*)(WORD, WORD, DWORD)>("SetRiverlinkControl");
    return set ? set(code, value, argument) : 0xFFFF;
}

std::uint32_t EngineServer::OpenCount(unsigned port) const
{
    std::uint32_t n = 0;
    if (m_block)
        std::memcpy(&n, &m_block->ports[port].openCount, 4);
    return n;
}

unsigned EngineServer::Pending() const { return m_block ? KxMidiRingPending(*m_block) : 0; }

std::vector<RingRecord> EngineServer::Records() const
{
    std::ifstream in(RecordsPath(), std::ios::binary);
    std::vector<RingRecord> records;
    RingRecord r;
    // Stops at the first incomplete record. A missing file gives an empty list, just as a run
    // without events does.
    while (in.read(reinterpret_cast<char*>(&r), sizeof r))
        records.push_back(r);
    return records;
}

std::uint32_t EngineServer::Refused() const
{
    // Extraction from a missing or empty file leaves the value alone, so the result is 0xFFFFFFFF
    // and not a false zero.
    std::uint32_t refused = ~0u;
    std::ifstream(SummaryPath()) >> refused;
    return refused;
}

bool WaitFor(const std::function<bool()>& done, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The condition is tested before the deadline, so it runs at least once and still counts if it
    // came true during the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orbi::midiout::testing
