// The MIDI loopback in a server of this process, with virtual MIDI devices: commands through
// the two named events, the settings it corrects, port links, inputs that fail, and
// signallers that race.
#include <atomic>
#include <chrono>
#include <fstream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_loopback.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/base/waits_end.h"
#include "platform/ipc/ipc.h"
#include "platform/midi/midi.h"
#include "platform/registry/registry.h"
#include "testing/child.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
using orbi::testing::Val;
namespace rt = orbi::testing;
using namespace std::chrono_literals;

// Settings key the loop reads its device names, counts and routes from, and writes its corrections
// and MidiInPortsStatus back to. SetUp deletes it, so each test starts without settings.
constexpr const char* kKey = "SOFTWARE\\Halden\\Kestrel\\Settings";
constexpr const char* kPort1 = "Corvane MidiOut: Port 1";
constexpr const char* kPort2 = "Corvane MidiOut: Port 2";

using Bytes = std::vector<BYTE>;

Bytes ReadBytes(const char* name)
{
    Bytes b;
    reg::ReadBinary(HKEY_CURRENT_USER, kKey, name, b);
    return b;
}

// Runs the server side in the test process: the kernel host comes first, then InitDriver, which
// yields the shared block and starts the loop thread. Tests write settings, command the loop, and
// read the results from the registry, the virtual devices and the block's MIDI ring.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::WriteQuietStartSettings();
        RegDeleteTree(HKEY_CURRENT_USER, kKey);
        ASSERT_EQ(rt::StartRivlinkHost(rt::kRivlinkDrivers, false), STATUS_SUCCESS);
        block = InitDriver();
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(RlTheServer()->loopThread);
        std::uint32_t open = 1;  // port 0 counted open, without the engine's render timer
        // Copied bytewise because the field of the packed block may be misaligned.
        std::memcpy(&block->ports[0].openCount, &open, 4);
    }
    void TearDown() override
    {
        // The driver is cleaned up while the kernel host still runs, and the virtual devices go
        // last, once nothing of the loop can use them.
        CleanupDriver();
        kh::Stop();
        midi::RemoveVirtualMidiDevices();
    }

    // An output that plays engine port `port`, as the MIDI output driver's devices do.
    std::shared_ptr<midi::VirtualMidiOut> EnginePort(const char* name, DWORD port)
    {
        midi::VirtualMidiOutOptions o;
        // The port is captured by value because the device calls the sink long after this function
        // has returned.
        o.sink = [port](DWORD message) { SendRiverlinkMidiEx(port, message); };
        return midi::AddVirtualMidiOut(name, o);
    }
    // Byte i of `route` is the input that feeds output i, with 255 for none; byte i of `ports` is
    // the engine port output i drives. So {0, 0, 255, 255} sends input 0 to outputs 0 and 1.
    void Settings(DWORD outputs, DWORD inputs, Bytes route, Bytes ports = {0, 1, 2, 3})
    {
        reg::WriteDword(HKEY_CURRENT_USER, kKey, "NumMidiOutDrv", outputs);
        reg::WriteDword(HKEY_CURRENT_USER, kKey, "NumMidiInDrv", inputs);
        reg::WriteBinary(HKEY_CURRENT_USER, kKey, "RouteMap", route.data(), route.size());
        reg::WriteBinary(HKEY_CURRENT_USER, kKey, "PortsEnabled", ports.data(), ports.size());
    }
    void Name(const char* prefix, unsigned i, const char* name)
    {
        // The index is appended to the prefix: "MidiInDrv" and 1 give "MidiInDrv1".
        reg::WriteString(HKEY_CURRENT_USER, kKey, std::string(prefix) + std::to_string(i), name);
    }
    // Takes the public control path and returns the loop's answer, 0 for success.
    WORD Loop(WORD command) { return SetRiverlinkControl(RLC_MIDI_LOOP, command, 0); }
    // Stands in for the engine's reader: it copies the entries between the read and write index,
    // wrapping with the ring's mask, then stores the read index. A second call therefore returns
    // only what came later, and equal indices mean an empty ring.
    std::vector<tagKXMidiEvent> Drain()
    {
        std::vector<tagKXMidiEvent> out;
        std::uint16_t read = KxMidiReadIndex(*block).load();
        const std::uint16_t write = KxMidiWriteIndex(*block).load();
        for (; read != write; read = (read + 1) & kMidiRingMask)
            out.push_back(block->midiRing[read]);
        KxMidiReadIndex(*block).store(read);
        return out;
    }

    tagKXGlobal_Objs* block = nullptr;
};

TEST_F(Loopback, AScriptedInputPlaysTheEnginePortOfItsOutput)
{
    auto out = EnginePort(kPort2, 1);
    auto keys = midi::AddVirtualMidiIn("Keys:In");
    // Output 0 takes input 0 and drives engine port 1, so the events below must carry port 1
    // although the output's index is 0.
    Settings(1, 1, {0, 255, 255, 255}, {1, 0, 2, 3});
    Name("MidiOutDrv", 0, kPort2);
    Name("MidiInDrv", 0, "Keys:In");

    EXPECT_EQ(Loop(kLoopStart), 0);
    EXPECT_TRUE(keys->isOpen());
    EXPECT_TRUE(out->isOpen());
    EXPECT_EQ(ReadBytes("MidiInPortsStatus"), (Bytes{kInputStarted, 0, 0, 0}));
    // A short MIDI message holds the status in its low byte, then the key, then the velocity: key
    // 40 gives 0x502890.
    for (DWORD key = 40; key < 50; ++key)
        ASSERT_TRUE(keys->Send(0x500090 | key << 8));
    // Delivery has to finish before the ring is read, or the drain could miss the last notes.
    ASSERT_TRUE(keys->WaitDelivered(10s));
    const std::vector<tagKXMidiEvent> events = Drain();
    ASSERT_EQ(events.size(), 10u);
    for (unsigned i = 0; i < events.size(); ++i) {
        EXPECT_EQ(Val(events[i].status), 0x90u);
        EXPECT_EQ(Val(events[i].data1), 40u + i);
        EXPECT_EQ(Val(events[i].data2), 0x50u);
        EXPECT_EQ(Val(events[i].port), 1u) << "the port output 0 drives";
    }
    // The loop's word in the block: its low half is the engine's, the high half the last answer.
    EXPECT_EQ(Val(block->flags) >> 16, 0u);

    EXPECT_EQ(Loop(kLoopInputsOff), 0);
    EXPECT_FALSE(keys->isOpen());
    EXPECT_EQ(ReadBytes("MidiInPortsStatus"), (Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(keys->Send(0x500090));
    EXPECT_EQ(Loop(kLoopInputsOn), 0);
    EXPECT_TRUE(keys->isOpen());
    EXPECT_EQ(keys->opens(), 2u);
    EXPECT_EQ(ReadBytes("MidiInPortsStatus"), (Bytes{kInputStarted, 0, 0, 0}));

    EXPECT_EQ(Loop(kLoopRestart), 0);
    EXPECT_EQ(keys->opens(), 3u);
    // Only the second open of the output, against the third of the input: switching the inputs off
    // and on left the output open, and the restart reopened both.
    EXPECT_EQ(out->opens(), 2u);
    EXPECT_TRUE(keys->isOpen());

    EXPECT_EQ(Loop(kLoopStop), 0);
    EXPECT_FALSE(keys->isOpen());
    EXPECT_FALSE(out->isOpen());
    EXPECT_EQ(Loop(kLoopRestart), 0) << "restart while stopped does nothing";
    EXPECT_FALSE(keys->isOpen());
    EXPECT_EQ(keys->opens(), 3u);
    EXPECT_EQ(Loop(2), 0) << "an unknown command";
}

TEST_F(Loopback, SettingsThatDoNotFitAreCorrectedAndWrittenBack)
{
    auto out = EnginePort(kPort1, 0);
    // No output and nine inputs both end as one. Route entries 3 and 2 then name inputs that do
    // not exist and become 0, while 255 and the valid 0 stay, giving {0, 0, 255, 0}.
    Settings(0, 9, {3, 2, 255, 0});
    Name("MidiOutDrv", 0, kPort1);
    EXPECT_EQ(Loop(kLoopStart), kLoopOpenFailed) << "input 0 names no device";
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kKey, "NumMidiOutDrv", 7), 1u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kKey, "NumMidiInDrv", 7), 1u);
    EXPECT_EQ(ReadBytes("RouteMap"), (Bytes{0, 0, 255, 0}));
    EXPECT_FALSE(out->isOpen()) << "a start whose inputs fail stops everything";
    EXPECT_EQ(ReadBytes("MidiInPortsStatus"), (Bytes{0, 0, 0, 0}));
}

TEST_F(Loopback, OneInputFeedingTwoOutputsLinksTheirPorts)
{
    auto a = EnginePort(kPort1, 0);
    auto b = EnginePort(kPort2, 1);
    auto keys = midi::AddVirtualMidiIn("Keys:In");
    Settings(2, 1, {0, 0, 255, 255}, {0, 1, 2, 3});
    Name("MidiOutDrv", 0, kPort1);
    Name("MidiOutDrv", 1, kPort2);
    Name("MidiInDrv", 0, "Keys:In");
    EXPECT_EQ(Loop(kLoopStart), 0);
    // Each entry is a mask of linked ports. Ports 0 and 1 share input 0, so both hold bits 0 and 1
    // (0x3); ports 2 and 3 hold only their own bits, 0x4 and 0x8.
    EXPECT_EQ(block->portRouting[0], 0x3);
    EXPECT_EQ(block->portRouting[1], 0x3);
    EXPECT_EQ(block->portRouting[2], 0x4);
    EXPECT_EQ(block->portRouting[3], 0x8);
    ASSERT_TRUE(keys->Send(0x7F3C90));
    ASSERT_TRUE(keys->WaitDelivered(10s));
    // The note goes out once, to output 0 alone; the second port is reached through the link in
    // portRouting, not by a second message.
    EXPECT_EQ(a->messages(), (std::vector<DWORD>{0x7F3C90})) << "the first output routed from input 0";
    EXPECT_TRUE(b->messages().empty());

    // Reroute: input 0 now feeds output 1 only.
    const Bytes route{255, 0, 255, 255};
    reg::WriteBinary(HKEY_CURRENT_USER, kKey, "RouteMap", route.data(), route.size());
    EXPECT_EQ(Loop(kLoopReroute), 0);
    ASSERT_TRUE(keys->Send(0x7F3D90));
    ASSERT_TRUE(keys->WaitDelivered(10s));
    EXPECT_EQ(b->messages(), (std::vector<DWORD>{0x7F3D90}));
    EXPECT_EQ(a->messages().size(), 1u);
    const std::vector<tagKXMidiEvent> events = Drain();
    // Two notes sent make two ring entries, so neither was doubled for the linked port; the second
    // carries port 1 because of the reroute.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(Val(events[0].port), 0u);
    EXPECT_EQ(Val(events[1].port), 1u);
}

TEST_F(Loopback, AnInputThatCannotOpenIsMarkedFailed)
{
    auto out = EnginePort(kPort1, 0);
    auto good = midi::AddVirtualMidiIn("Good:In");
    auto busy = midi::AddVirtualMidiIn("Busy:In", {.openResult = MMSYSERR_ALLOCATED});
    Settings(1, 1, {0, 255, 255, 255});
    Name("MidiOutDrv", 0, kPort1);
    Name("MidiInDrv", 0, "Good:In");
    Name("MidiInDrv", 1, "Busy:In");
    // The start sees one input and succeeds. The busy input counts only after the number is
    // raised, so its failure meets a loop that is already running.
    EXPECT_EQ(Loop(kLoopStart), 0);
    reg::WriteDword(HKEY_CURRENT_USER, kKey, "NumMidiInDrv", 2);
    // Unlike a start, switching the inputs on keeps what already works when one input fails, and
    // only the status byte of the failed one changes.
    EXPECT_EQ(Loop(kLoopInputsOn), kLoopOpenFailed);
    EXPECT_EQ(ReadBytes("MidiInPortsStatus"), (Bytes{kInputStarted, kInputFailed, 0, 0}));
    EXPECT_TRUE(good->isOpen()) << "the other inputs stay open and started";
    EXPECT_EQ(good->opens(), 1u) << "a started input is not opened again";
    EXPECT_TRUE(out->isOpen());
}

TEST_F(Loopback, AnOutputThatCannotOpenAnswersItsErrorAndOpensNoInput)
{
    auto keys = midi::AddVirtualMidiIn("Keys:In");
    Settings(1, 1, {0, 255, 255, 255});
    Name("MidiOutDrv", 0, "No Such Device");
    Name("MidiInDrv", 0, "Keys:In");
    // The answer is the device error of the output itself, not kLoopOpenFailed, which stands for
    // failed inputs. Outputs open first, so the input is never touched.
    EXPECT_EQ(Loop(kLoopStart), MMSYSERR_BADDEVICEID);
    EXPECT_FALSE(keys->isOpen());
    auto out = EnginePort(kPort1, 0);
    Name("MidiOutDrv", 0, kPort1);
    EXPECT_EQ(Loop(kLoopStart), 0) << "the next start rebuilds";
    EXPECT_TRUE(keys->isOpen());
}

TEST_F(Loopback, RacingSignallersEachGetTheirOwnAnswer)
{
    auto out = EnginePort(kPort1, 0);
    midi::AddVirtualMidiIn("Good:In");
    midi::AddVirtualMidiIn("Busy:In", {.openResult = MMSYSERR_ALLOCATED});
    Settings(1, 2, {0, 255, 255, 255});
    Name("MidiOutDrv", 0, kPort1);
    Name("MidiInDrv", 0, "Good:In");
    Name("MidiInDrv", 1, "Busy:In");
    // Inputs on answers 18 (input 1 fails), inputs off answers 0: each caller must see its own.
    std::atomic<int> wrong{0};
    // Both threads command the same loop with different expected answers, so an answer handed to
    // the wrong caller is counted in `wrong`.
    auto run = [&](WORD command, WORD want) {
        for (int i = 0; i < 100; ++i)
            if (SignalMidiLoop(command) != want)
                ++wrong;
    };
    std::thread on(run, kLoopInputsOn, kLoopOpenFailed);
    std::thread off(run, kLoopInputsOff, 0);
    on.join();
    off.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Loopback, AnEndCommandWrittenByAnotherProcessDoesNotEndTheThread)
{
    Arena* arena = RlThisProcess().arena;
    std::atomic<std::uint32_t>& command = *arena->word(kKxWordMidiLoopCommand);
    // The high half of the word is a sequence number and the low half the command. Raising the
    // number makes this a new command: a high half of 5 becomes 6. The word is written directly
    // because the control path refuses kLoopEnd.
    command.store(((command.load() >> 16) + 1) << 16 | kLoopEnd);
    HANDLE event = OpenEvent(EVENT_ALL_ACCESS, FALSE, kLoopCommandEvent);
    ASSERT_NE(event, nullptr);
    SetEvent(event);
    CloseHandle(event);
    EXPECT_EQ(Loop(kLoopRestart), 0) << "the thread still answers";
    EXPECT_EQ(Loop(2), 0);
}

TEST_F(Loopback, WithoutAnAnsweringThreadSignallersGiveUpInTime)
{
    RlEndLoopbackThread();
    // The server's record of the thread is set by hand, here and after the new thread starts,
    // because the test ends and creates the thread itself.
    RlTheServer()->loopThread = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RlSignalMidiLoop(kLoopRestart, 300), kRlBusy);
    EXPECT_EQ(RlSignalMidiLoop(kLoopRestart, 300), kRlBusy) << "the first command is still unanswered";
    // Two bounds of 300 ms make about 0.6 s; five seconds leaves room for a slow machine and still
    // catches a wait without a bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // A new thread drops what was left unanswered; commands go through again.
    ASSERT_EQ(RlCreateLoopbackThread(), RlLoopbackStart::Started);
    RlTheServer()->loopThread = true;
    EXPECT_EQ(Loop(kLoopRestart), 0);
}

// A signaller already waiting for an answer that does not come gives up once its process's
// waits end (as a stop signal ends them), long before its own bound.
TEST_F(Loopback, ASignallerWaitingForAnAnswerGivesUpWhenItsProcesssWaitsEnd)
{
    // The end of the waits lasts as long as its process.
    if (!rt::InCaseOfItsOwn()) {
        // The first pass only starts this case again in a child process; there the condition is
        // false and the body below runs.
        EXPECT_TRUE(rt::RunCaseInItsOwnProcess());
        return;
    }
    RlEndLoopbackThread();
    RlTheServer()->loopThread = false;
    // The later limits are fractions of this bound: 15 s for the signaller to fall asleep, and 30
    // s for it to return. Returning within 30 s cannot be the 60 s bound running out.
    constexpr DWORD kLongAnswerMs = 60000;
    std::atomic<std::uint32_t>& command = *RlThisProcess().arena->word(kKxWordMidiLoopCommand);
    // Taken before the signaller starts, so a changed word proves that its command was written.
    const std::uint32_t before = command.load();
    std::atomic<pid_t> tid{0};
    std::atomic<WORD> result{0};
    std::thread signaller([&] {
        tid = gettid();
        result = RlSignalMidiLoop(kLoopRestart, kLongAnswerMs);
    });
    // Its command written, it sleeps on the answer: then the waits end.
    const auto sleepingOnTheAnswer = [&] {
        // For a blocked thread this file begins with the number of its system call; for a running
        // one it holds the word "running", so reading a number fails. The changed command word
        // rules out a sleep before the command was written.
        std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
        long number = -1;
        return command.load() != before && tid.load() != 0 && (in >> number) &&
               (number == SYS_futex || number == SYS_poll || number == SYS_ppoll || number == SYS_clock_nanosleep ||
                number == SYS_nanosleep);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongAnswerMs / 4);
    while (!sleepingOnTheAnswer() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Checked again after the loop, because the loop also ends when its deadline passes.
    EXPECT_TRUE(sleepingOnTheAnswer()) << "the signaller never waited for its answer";
    const auto ended = std::chrono::steady_clock::now();
    // The given time is already reached, so the waits of this process end at once.
    orbi::EndWaitsBy(ended);
    signaller.join();
    EXPECT_EQ(result.load(), kRlBusy);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::milliseconds(kLongAnswerMs / 2))
        << "the wait went on after the process's waits ended";
}

// Runs in a process where no server has created the loop's events; exit code 0 means the signal
// answered 0.
ORBI_TEST_CHILD(loop_without_events)
{
    return SignalMidiLoop(kLoopStart) == 0 ? 0 : 1;
}

TEST(LoopbackWithoutServer, SignallingWithoutTheEventsAnswers0)
{
    EXPECT_EQ(rt::RunChild("loop_without_events"), 0);
}

}  // namespace
