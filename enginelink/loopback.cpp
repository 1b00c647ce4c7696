// The MIDI loopback thread of the message server and the command channel to it.
#include "enginelink/rl_loopback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "enginelink/rl_askers.h"
#include "enginelink/rl_log.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_registry.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "platform/base/waits_end.h"
#include "platform/ipc/ipc.h"
#include "platform/midi/midi.h"

namespace orbi::rl {

using namespace orbi::kx;

namespace {

constexpr unsigned kLoopDevices = 4;
constexpr DWORD kNameChars = 64;
constexpr DWORD kNoDevice = 0xFFFF;
constexpr DWORD kWaitSliceMs = 50;
constexpr std::size_t kLoopWordOffset = offsetof(tagKXGlobal_Objs, flags) + 2;  // +59733

// What the callback of one input reads: the output it feeds.
struct Instance {
    std::atomic<DWORD> output{0};
    std::atomic<HMIDIOUT> handle{nullptr};
};

// The loopback's state: the thread alone changes it; the input callbacks read the instance
// records and the rebuilding flag.
struct Loop {
    HMIDIOUT outputs[kLoopDevices] = {};
    unsigned outputCount = 0;
    HMIDIIN inputs[kLoopDevices] = {};
    unsigned inputCount = 0;
    Instance instances[kLoopDevices];
    BYTE route[kLoopDevices] = {0, 255, 255, 255};
    bool running = false;
    std::atomic<bool> rebuilding{false};
};

Loop g_loop;
std::thread g_thread;
std::atomic<bool> g_endRequested{false};

// The client processes that started or held the loop and have neither stopped it nor ended:
// the thread adds and drops them; the server thread reads them to learn whether one has ended.
std::mutex g_keepersLock;
std::vector<link::RlClientId> g_keepers;
std::atomic<bool> g_pruneWanted{false};

void WriteLoopWord(tagKXGlobal_Objs& block, WORD value)
{
    std::memcpy(reinterpret_cast<std::uint8_t*>(&block) + kLoopWordOffset, &value, sizeof value);
}

// --- Settings ------------------------------------------------------------------------------------
DWORD ReadSetting(const char* name) { return RlReadDword(HKEY_CURRENT_USER, kLoopSettingsKey, name, 0); }

void WriteSetting(const char* name, DWORD value) { RlWriteDword(HKEY_CURRENT_USER, kLoopSettingsKey, name, value); }

bool ReadBytes(const char* name, BYTE (&bytes)[kLoopDevices])
{
    BYTE read[kLoopDevices];
    if (RlReadBinary(HKEY_CURRENT_USER, kLoopSettingsKey, name, read, sizeof read) != sizeof read)
        return false;
    std::memcpy(bytes, read, sizeof read);
    return true;
}

void WriteBytes(const char* name, const BYTE (&bytes)[kLoopDevices])
{
    RlWriteBinary(HKEY_CURRENT_USER, kLoopSettingsKey, name, bytes, sizeof bytes);
}

std::string DeviceName(const char* prefix, unsigned i)
{
    char value[32];
    std::snprintf(value, sizeof value, "%s%u", prefix, i);
    char name[kNameChars + 1];
    RlReadUserString(kLoopSettingsKey, value, name, sizeof name);
    return name;
}

// The device whose product name is exactly `name`, searching from the highest id down.
UINT FindOutput(const std::string& name)
{
    for (UINT id = midiOutGetNumDevs(); id-- > 0;) {
        MIDIOUTCAPS caps{};
        if (midiOutGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
            return id;
    }
    return kNoDevice;
}

UINT FindInput(const std::string& name)
{
    for (UINT id = midiInGetNumDevs(); id-- > 0;) {
        MIDIINCAPS caps{};
        if (midiInGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
            return id;
    }
    return kNoDevice;
}

// The engine's limit on loopback inputs and outputs, never above the four the loop has.
unsigned EngineLimit(const tagKXGlobal_Objs& block)
{
    std::uint32_t limit;
    std::memcpy(&limit, &block.portCount, sizeof limit);
    return std::min<std::uint32_t>(limit, kLoopDevices);
}

// The output an input feeds: the first whose route byte names it, else output 0.
unsigned OutputOf(unsigned input)
{
    for (unsigned j = 0; j < kLoopDevices; ++j)
        if (g_loop.route[j] == input)
            return j;
    return 0;
}

void Bind(unsigned input)
{
    const unsigned j = OutputOf(input);
    g_loop.instances[input].output.store(j);
    g_loop.instances[input].handle.store(g_loop.outputs[j]);
}

void InputCallback(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
{
    if (message != MIM_DATA || g_loop.rebuilding.load(std::memory_order_acquire))
        return;
    if (HMIDIOUT out = reinterpret_cast<Instance*>(instance)->handle.load(std::memory_order_acquire))
        midiOutShortMsg(out, static_cast<DWORD>(param1));
}

// --- Commands ------------------------------------------------------------------------------------
WORD InputsOn()
{
    unsigned count = std::min<DWORD>(ReadSetting("NumMidiInDrv"), kLoopDevices);
    BYTE status[kLoopDevices] = {};
    ReadBytes("MidiInPortsStatus", status);
    WORD result = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (status[i] != kInputClosed && status[i] != kInputFailed && g_loop.inputs[i])
            continue;  // open and running: kept
        if (g_loop.inputs[i]) {
            midiInClose(g_loop.inputs[i]);
            g_loop.inputs[i] = nullptr;
        }
        Bind(i);
        HMIDIIN in = nullptr;
        if (midiInOpen(&in, FindInput(DeviceName("MidiInDrv", i)), reinterpret_cast<DWORD_PTR>(&InputCallback),
                       reinterpret_cast<DWORD_PTR>(&g_loop.instances[i]), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
            status[i] = kInputFailed;
            result = kLoopOpenFailed;
        } else {
            g_loop.inputs[i] = in;
            status[i] = kInputOpened;
        }
    }
    for (unsigned i = 0; i < count; ++i)
        if (status[i] == kInputOpened && midiInStart(g_loop.inputs[i]) == MMSYSERR_NOERROR)
            status[i] = kInputStarted;
    g_loop.inputCount = count;
    WriteBytes("MidiInPortsStatus", status);
    return result;
}

WORD InputsOff()
{
    for (HMIDIIN& in : g_loop.inputs) {
        if (!in)
            continue;
        midiInStop(in);
        midiInReset(in);
        midiInClose(in);
        in = nullptr;
    }
    g_loop.inputCount = 0;
    const BYTE closed[kLoopDevices] = {};
    WriteBytes("MidiInPortsStatus", closed);
    return 0;
}

WORD Stop()
{
    InputsOff();
    for (unsigned i = 0; i < kLoopDevices; ++i) {
        g_loop.instances[i].handle.store(nullptr);
        if (g_loop.outputs[i])
            midiOutClose(g_loop.outputs[i]);
        g_loop.outputs[i] = nullptr;
    }
    g_loop.outputCount = 0;
    g_loop.running = false;
    return 0;
}

// Which engine ports share a MIDI input: every port itself, and the ports of outputs fed by
// the same input.
void LinkPorts(tagKXGlobal_Objs& block, unsigned outputs)
{
    BYTE ports[kLoopDevices] = {0, 1, 2, 3};
    ReadBytes("PortsEnabled", ports);
    for (unsigned p = 0; p < kPorts; ++p)
        block.portRouting[p] = static_cast<std::uint8_t>(1u << p);
    for (unsigned i = 0; i < outputs; ++i) {
        if (ports[i] >= kPorts || g_loop.route[i] == 255)
            continue;
        for (unsigned j = 0; j < outputs; ++j)
            if (ports[j] < kPorts && g_loop.route[j] == g_loop.route[i])
                block.portRouting[ports[i]] |= static_cast<std::uint8_t>(1u << ports[j]);
    }
}

WORD Start(tagKXGlobal_Objs& block)
{
    g_loop.rebuilding.store(true, std::memory_order_release);
    if (g_loop.outputCount || g_loop.inputCount)
        Stop();  // devices a failed start left open
    const BYTE initial[kLoopDevices] = {0, 255, 255, 255};
    std::memcpy(g_loop.route, initial, sizeof initial);
    for (HMIDIOUT& out : g_loop.outputs)
        out = nullptr;

    DWORD outputs = ReadSetting("NumMidiOutDrv");
    DWORD inputs = ReadSetting("NumMidiInDrv");
    ReadBytes("RouteMap", g_loop.route);
    const unsigned limit = EngineLimit(block);
    bool changed = false;
    if (limit < inputs) {
        inputs = 1;
        changed = true;
    }
    if (limit < outputs || outputs == 0) {
        outputs = 1;
        changed = true;
    }
    for (BYTE& r : g_loop.route)
        if (r != 255 && r >= inputs) {
            r = 0;
            changed = true;
        }
    if (changed) {
        WriteBytes("RouteMap", g_loop.route);  // creates the key when it is missing
        WriteSetting("NumMidiInDrv", inputs);
        WriteSetting("NumMidiOutDrv", outputs);
    }
    LinkPorts(block, outputs);

    MMRESULT last = MMSYSERR_NOERROR;
    for (unsigned i = 0; i < outputs; ++i) {
        HMIDIOUT out = nullptr;
        last = midiOutOpen(&out, FindOutput(DeviceName("MidiOutDrv", i)), 0, 0, CALLBACK_NULL);
        g_loop.outputs[i] = last == MMSYSERR_NOERROR ? out : nullptr;
    }
    g_loop.outputCount = outputs;
    if (last != MMSYSERR_NOERROR)
        return static_cast<WORD>(last);  // the outputs stay open; rebuilding until the next start

    const WORD result = InputsOn();
    if (result != 0)
        Stop();
    g_loop.rebuilding.store(false, std::memory_order_release);
    return result;
}

WORD Reroute()
{
    if (!g_loop.running)
        return 0;
    BYTE route[kLoopDevices];
    std::memcpy(route, g_loop.route, sizeof route);
    if (!ReadBytes("RouteMap", route) || std::memcmp(route, g_loop.route, sizeof route) == 0)
        return 0;
    std::memcpy(g_loop.route, route, sizeof route);
    for (unsigned i = 0; i < kLoopDevices; ++i)
        if (g_loop.inputs[i])
            Bind(i);
    g_loop.rebuilding.store(false, std::memory_order_release);
    return 0;
}

// --- The clients that keep the loop ---------------------------------------------------------------
// After a command on the thread: a start, restart or hold of a running loop counts its
// signaller (a client process; the server's own commands count nobody), and a stop it sends
// drops it. The others stay counted while the loop is stopped: the owner may start it again
// for them.
void NoteKeeper(WORD code, const link::RlClientId& from)
{
    bool watch = false;
    {
        const std::lock_guard lock(g_keepersLock);
        const auto at = std::find(g_keepers.begin(), g_keepers.end(), from);
        if (code == kLoopStop) {
            if (from.start != 0 && at != g_keepers.end())
                g_keepers.erase(at);
            return;
        }
        const bool keeps = code == kLoopStart || code == kLoopRestart || code == kLoopHold;
        if (!g_loop.running || !keeps || from.start == 0 || at != g_keepers.end())
            return;
        g_keepers.push_back(from);
        watch = true;
    }
    if (watch) {
        RlLogPrintf("Information: MIDI loopback wanted by process %u.\r\n", static_cast<unsigned>(from.pid));
        RlWatchClients({from});  // an end already past is told to the server at once
    }
}

// On the thread: drops the keepers that have ended; when one has and none is left, the loop
// stops and closes its outputs (and with them the engine ports they opened).
void DropEndedKeepers()
{
    std::size_t ended = 0, left = 0;
    {
        const std::lock_guard lock(g_keepersLock);
        const auto gone = std::remove_if(g_keepers.begin(), g_keepers.end(),
                                         [](const link::RlClientId& k) { return !RlClientAlive(k); });
        ended = static_cast<std::size_t>(g_keepers.end() - gone);
        g_keepers.erase(gone, g_keepers.end());
        left = g_keepers.size();
    }
    if (ended == 0 || !g_loop.running)
        return;
    if (left != 0) {
        RlLogPrintf("Information: MIDI loopback kept: %u of the clients that started it still run.\r\n",
                    static_cast<unsigned>(left));
        return;
    }
    Stop();
    RlLogPrintf("Information: MIDI loopback stopped: every client that started it has ended.\r\n");
}

void Thread()
{
    HANDLE command = OpenEvent(EVENT_ALL_ACCESS, FALSE, kLoopCommandEvent);
    HANDLE ack = OpenEvent(EVENT_ALL_ACCESS, FALSE, kLoopAckEvent);
    tagKXGlobal_Objs* block = RlMappedBlock();
    Arena* arena = RlThisProcess().arena;
    if (!command || !ack || !block || !arena) {
        RlLogPrintf("MidiLoopBack Thread(): failed to find named events \r\n");
        if (command)
            CloseHandle(command);
        if (ack)
            CloseHandle(ack);
        return;
    }
    std::atomic<std::uint32_t>& sent = *arena->word(kKxWordMidiLoopCommand);
    std::atomic<std::uint32_t>& answered = *arena->word(kKxWordMidiLoopAnswer);
    while (WaitForSingleObject(command, INFINITE) == WAIT_OBJECT_0 && !g_endRequested.load()) {
        if (g_pruneWanted.exchange(false))
            DropEndedKeepers();
        const std::uint32_t c = sent.load(std::memory_order_acquire);
        if ((c >> 16) == (answered.load(std::memory_order_relaxed) >> 16))
            continue;  // nothing new: a signal without a command, or one answered already
        const WORD code = static_cast<WORD>(c & 0xFFFF);
        // The signaller waits under the loop lock until the answer: its process is the holder.
        const link::RlClientId from = RlLockHolder(*arena, kKxMutexMidiLoop);
        // The end comes only from this process's clean-up (g_endRequested), never from the word.
        const WORD result = code == kLoopEnd ? 0 : MidiLoopCommand(code);
        NoteKeeper(code, from);
        WriteLoopWord(*block, result);
        answered.store((c & 0xFFFF0000u) | result, std::memory_order_release);
        SetEvent(ack);
    }
    Stop();
    CloseHandle(command);
    CloseHandle(ack);
    RlLogPrintf("MidiLoopBack Thread(): terminating ... \r\n");
}

struct Events {
    HANDLE command = OpenEvent(EVENT_ALL_ACCESS, FALSE, kLoopCommandEvent);
    HANDLE ack = OpenEvent(EVENT_ALL_ACCESS, FALSE, kLoopAckEvent);
    ~Events()
    {
        if (command)
            CloseHandle(command);
        if (ack)
            CloseHandle(ack);
    }
};

// Waits on the answer event in slices until `done` holds, `ms` have passed or this process's
// waits have ended.
template <typename Done>
bool AwaitAnswer(HANDLE ack, DWORD ms, Done done)
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // The end of the waits is looked at in every slice: it may be set while this waits.
        if (std::chrono::steady_clock::now() >= std::min(bound, WaitsEnd()))
            return false;
        WaitForSingleObject(ack, kWaitSliceMs);
    }
    return true;
}

}  // namespace

void RlLoopClientsEnded()
{
    {
        const std::lock_guard lock(g_keepersLock);
        if (std::all_of(g_keepers.begin(), g_keepers.end(), RlClientAlive))
            return;
    }
    RlServer* server = RlTheServer();
    if (!server || !server->loopCommand || !g_thread.joinable())
        return;
    g_pruneWanted.store(true);
    SetEvent(server->loopCommand);
}

WORD MidiLoopCommand(WORD command)
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block)
        return 0;
    switch (command) {
    case kLoopStop:
        return Stop();
    case kLoopStart: {
        const WORD result = Start(*block);
        g_loop.running = result == 0;
        return result;
    }
    case kLoopReroute:
        return Reroute();
    case kLoopRestart:
        if (g_loop.running) {
            Stop();
            g_loop.running = Start(*block) == 0;
        }
        return 0;
    case kLoopInputsOn:
        return InputsOn();
    case kLoopInputsOff:
        return InputsOff();
    default:
        return 0;
    }
}

WORD SignalMidiLoop(WORD command) { return RlSignalMidiLoop(command, kLoopAnswerMs); }

WORD RlSignalMidiLoop(WORD command, DWORD answerMs)
{
    Events events;
    if (!events.command || !events.ack)
        return 0;
    tagKXGlobal_Objs* block = RlBlock();
    Arena* arena = RlThisProcess().arena;
    if (!block || !arena || command == kLoopEnd)
        return 0;
    const ArenaLock lock = arena->LockFor(kKxMutexMidiLoop, kLoopLockMs);
    if (lock == ArenaLock::Busy || lock == ArenaLock::Failed)
        return kRlBusy;
    std::atomic<std::uint32_t>& sent = *arena->word(kKxWordMidiLoopCommand);
    std::atomic<std::uint32_t>& answered = *arena->word(kKxWordMidiLoopAnswer);
    auto sameSequence = [&](std::uint32_t a) { return (a >> 16) == (answered.load(std::memory_order_acquire) >> 16); };
    WORD result = kRlBusy;
    // A command abandoned by a signaller that stopped waiting must be answered first: the
    // command word is not rewritten under the thread.
    if (AwaitAnswer(events.ack, answerMs, [&] { return sameSequence(sent.load()); })) {
        const std::uint32_t c = ((sent.load() >> 16) + 1) << 16 | command;
        WriteLoopWord(*block, command);
        sent.store(c, std::memory_order_release);
        SetEvent(events.command);
        if (AwaitAnswer(events.ack, answerMs, [&] { return sameSequence(c); }))
            result = static_cast<WORD>(answered.load(std::memory_order_acquire) & 0xFFFF);
    }
    arena->Unlock(kKxMutexMidiLoop);
    return result;
}

RlLoopbackStart RlCreateLoopbackThread()
{
    RlServer* server = RlTheServer();
    if (!server || !server->loopCommand || !server->loopAck)
        return RlLoopbackStart::Failed;
    // Events a process kept from an earlier server may still be signalled; a command left
    // unanswered (its signal goes with them) is answered busy, so that no signaller waits
    // for it. Both before the thread runs, so that no new command is taken for it.
    ResetEvent(server->loopCommand);
    ResetEvent(server->loopAck);
    if (Arena* arena = RlThisProcess().arena) {
        const std::uint32_t sent = arena->word(kKxWordMidiLoopCommand)->load(std::memory_order_acquire);
        std::atomic<std::uint32_t>& answered = *arena->word(kKxWordMidiLoopAnswer);
        if ((sent >> 16) != (answered.load() >> 16))
            answered.store((sent & 0xFFFF0000u) | kRlBusy, std::memory_order_release);
    }
    g_endRequested.store(false);
    try {
        g_thread = std::thread(Thread);
    } catch (...) {
        return RlLoopbackStart::Failed;
    }
    return RlLoopbackStart::Started;
}

void RlEndLoopbackThread()
{
    if (!g_thread.joinable())
        return;
    g_endRequested.store(true);
    if (tagKXGlobal_Objs* block = RlMappedBlock())
        WriteLoopWord(*block, kLoopEnd);
    if (RlServer* server = RlTheServer(); server && server->loopCommand)
        SetEvent(server->loopCommand);
    g_thread.join();
}

}  // namespace orbi::rl
