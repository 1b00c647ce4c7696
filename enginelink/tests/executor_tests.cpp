// The mailbox's executor in a server of this process: the command table and its results, the
// effect slot commands on the engine's mixer, the normal-class frame, the WM_KX_SERVICE
// sub-codes, notifications and the streaming manager's start and stop.
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_frame.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
using orbi::testing::Val;
namespace rt = orbi::testing;

// Commands go straight to MessageHandler on the test's thread, so a result can be read as soon as
// Run returns. Every test starts a host and driver of its own, which keeps slots, status bits and
// queue positions from leaking into the next one.
class Executor : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::WriteQuietStartSettings();
        ASSERT_EQ(rt::StartRivlinkHost(rt::kRivlinkDrivers, false), STATUS_SUCCESS);
        block = InitDriver();
        ASSERT_NE(block, nullptr);
        // The slot tests use effect 0 and effect effectCount - 1; with an empty table the second
        // index would wrap below zero.
        ASSERT_GT(Val(block->effectCount), 0u);
    }
    void TearDown() override
    {
        CleanupDriver();
        kh::Stop();
    }
    // One mailbox command as the server's loop runs it: the result dword afterwards.
    std::uint32_t Run(std::uint32_t code, std::uint16_t argument, std::uint32_t pointer)
    {
        // Cleared first, so that a command which stores nothing reads as 0 and not as the result
        // of the command before it.
        block->mailbox.result = 0;
        MessageHandler(static_cast<WORD>(code), argument, pointer);
        return Val(block->mailbox.result);
    }
    // Reads the first four bytes of a slot as one dword: the effect table index in the low 16
    // bits, the marks for its use above them. A free slot reads 0.
    std::uint32_t SlotFlags(bool bus, unsigned index, unsigned stage)
    {
        const tagKXEffectSlot* slots = bus ? block->buses[index].slots : block->channels[index].slots;
        std::uint32_t flags;
        std::memcpy(&flags, &slots[stage], 4);
        return flags;
    }
    std::uint32_t EffectId(unsigned index) { return Val(block->effects[index].id); }
    std::uint32_t Status() { return Val(block->waveManager.dwStatus); }
    // Replaces the whole dword, so callers build the new value from Status() to keep the other
    // bits.
    void SetStatus(std::uint32_t v) { block->waveManager.dwStatus = v; }

    tagKXGlobal_Objs* block = nullptr;
};

TEST_F(Executor, EveryCommandOfTheTableStoresItsResult)
{
    struct Case {
        std::uint32_t code;
        std::uint16_t argument;
        std::uint32_t pointer;
        std::uint32_t result;  // the result dword; 0 = nothing stored
    };
    // The rows run in order on one server: the close finds the port the row before it opened. Bit
    // 16 says that a result was stored and the low word holds the code, so success is 0x10000 and
    // a refusal such as 0x15 reads 0x10015.
    const Case cases[] = {
        {0x8001, 0, 0, 0},
        {KXCMD_OPEN_PORT, 0, 4, 0x10000},         // port 0 through the station
        {KXCMD_CLOSE_PORT, 0, 0, 0x10000},
        {0x8004, 0, 0, 0},
        {KXCMD_DOWNLOAD_INSTRUMENT, 0, 0, 0x10100},  // the request names no file: the check fails
        {KXCMD_FREE_INSTRUMENT, 0, 0x12345, 0x10015},  // no record has this handle
        {KXCMD_CAPTURE_START, 0, 0, 0x10015},  // no capture opened: not ready
        {KXCMD_CAPTURE_STOP, 0, 0, 0x10000},
        {KXCMD_CAPTURE_RESET, 0, 0, 0x10000},
        {KXCMD_PRELOAD, 0, 0, 0x10000},
        {KXCMD_FREE_INSERT, 3, 1, 0x10000},
        {KXCMD_FREE_BUS_EFFECT, 3, 1, 0x10000},
        {0x800F, 0, 0, 0},
        {KXCMD_FREE_ALL_INSTRUMENTS, 0, 0, 0x10000},
        {KXCMD_SET_POLYPHONY, 32, 0, 0x10000},
        {KXCMD_SET_POLYPHONY, 161, 0, 0x10015},
        {KXCMD_RIVERLINK_CONTROL, 0, RLC_RESET_WAVE_MANAGER, 0x10000},
        {KXCMD_RIVERLINK_CONTROL, 0, RLC_STREAM_MODE, 0x10015},  // a control any process runs itself
        {KXCMD_LOADING_REQUIREMENTS, 0, 0, 0x10015},  // no payload
        {0x8014, 0, 0, 0},
        {0x1234, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.code, c.argument, c.pointer), c.result) << std::hex << c.code;
    // Still the 32 of the accepted row: the refused 161 left the polyphony alone.
    EXPECT_EQ(Val(block->polyphony), 32u);
}

TEST_F(Executor, DownloadAndFreeClearThePendingBit)
{
    // The download names no file and fails, as in the table above, yet the pending bit has to go:
    // clearing it does not depend on success.
    for (std::uint32_t code : {KXCMD_DOWNLOAD_INSTRUMENT, KXCMD_FREE_INSTRUMENT, KXCMD_FREE_ALL_INSTRUMENTS}) {
        SetStatus(Status() | kWmDownloadPending);
        Run(code, 0, 0);
        EXPECT_EQ(Status() & kWmDownloadPending, 0u) << std::hex << code;
    }
    SetStatus(Status() | kWmDownloadPending);
    Run(KXCMD_CAPTURE_START, 0, 0);  // only the normal-class frame clears it
    EXPECT_NE(Status() & kWmDownloadPending, 0u);
}

TEST_F(Executor, InsertEffectsFillTheFourSlotsAndAFifthIsRefused)
{
    const std::uint32_t id = EffectId(0);
    // The command names only the channel, and the lowest free slot is taken, so the add of each
    // round must appear in the slot with that round's number.
    for (unsigned stage = 0; stage < 4; ++stage) {
        EXPECT_EQ(Run(KXCMD_ADD_INSERT, 6, id), 0x10000u) << stage;
        EXPECT_EQ(SlotFlags(false, 6, stage) & 0x30000, 0x30000u) << stage;
        EXPECT_EQ(SlotFlags(false, 6, stage) & 0xFFFF, 0u) << stage;  // effect table index 0
    }
    // The whole channel is compared byte by byte, which also catches a write outside the four
    // slots.
    std::uint8_t before[sizeof(tagVChannel)];
    std::memcpy(before, &block->channels[6], sizeof before);
    EXPECT_EQ(Run(KXCMD_ADD_INSERT, 6, id), 0x10001u);
    EXPECT_EQ(std::memcmp(before, &block->channels[6], sizeof before), 0) << "the fifth changes nothing";

    // Slot 2 becomes a hole and the slots around it do not move up. The next add then fills the
    // hole, because it is the lowest free slot.
    EXPECT_EQ(Run(KXCMD_FREE_INSERT, 6, 2), 0x10000u);
    EXPECT_EQ(SlotFlags(false, 6, 2), 0u);
    EXPECT_NE(SlotFlags(false, 6, 1), 0u);
    EXPECT_EQ(Run(KXCMD_ADD_INSERT, 6, id), 0x10000u);  // the freed slot is taken again
    EXPECT_NE(SlotFlags(false, 6, 2), 0u);
    EXPECT_EQ(SlotFlags(false, 7, 0), 0u);  // the neighbour untouched
}

TEST_F(Executor, BusEffectsAreMarkedAsBusSlots)
{
    // The last effect is used because its index is not 0 when the table has several entries; index
    // 0 could not be told from an index that was left unset.
    const std::uint32_t id = EffectId(Val(block->effectCount) - 1);
    EXPECT_EQ(Run(KXCMD_ADD_BUS_EFFECT, 7, id), 0x10000u);
    EXPECT_EQ(SlotFlags(true, 7, 0) & 0x70000, 0x70000u);  // in use, on a bus
    EXPECT_EQ(SlotFlags(true, 7, 0) & 0xFFFF, Val(block->effectCount) - 1);
    EXPECT_EQ(Run(KXCMD_FREE_BUS_EFFECT, 7, 0), 0x10000u);
    EXPECT_EQ(SlotFlags(true, 7, 0), 0u);
}

TEST_F(Executor, SlotCommandsRefuseWhatLiesOutsideTheMixer)
{
    EXPECT_EQ(Run(KXCMD_ADD_INSERT, 0, 0xDEADBEEF), 0x10004u);  // no effect with this id
    EXPECT_EQ(SlotFlags(false, 0, 0), 0u);
    // Each number is the first one past its range: channels run from 0 to 31, buses from 0 to 7
    // and slots from 0 to 3. 0xFFFF is the largest argument and would pass as -1 in a signed
    // comparison.
    EXPECT_EQ(Run(KXCMD_ADD_INSERT, 32, EffectId(0)), 0x10015u);
    EXPECT_EQ(Run(KXCMD_ADD_BUS_EFFECT, 8, EffectId(0)), 0x10015u);
    EXPECT_EQ(Run(KXCMD_FREE_INSERT, 32, 0), 0x10015u);
    EXPECT_EQ(Run(KXCMD_FREE_INSERT, 0, 4), 0x10015u);
    EXPECT_EQ(Run(KXCMD_FREE_BUS_EFFECT, 0xFFFF, 0), 0x10015u);
}

// The download's frame: normal class while it runs, then exactly the scheduling from before.
TEST_F(Executor, TheNormalClassFrameRestoresTheSchedulingExactly)
{
    // The test starts from a nice level other than 0, so that restoring the old level differs from
    // merely ending at normal. Going below 0 needs a right; without it the run uses 4.
    const bool privileged = setpriority(PRIO_PROCESS, 0, -3) == 0;
    if (!privileged) {
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 4), 0);
    }
    const RlSchedState before = RlGetSched(0);
    RlSchedState during;
    // The frame hands back what its body returns, here 0x33, and the body records the scheduling
    // in force while it runs.
    EXPECT_EQ(RlNormalClassFrame([&] {
                  during = RlGetSched(0);
                  return WORD{0x33};
              }),
              0x33);
    EXPECT_EQ(RlGetSched(0), before);
    // From nice 4 a run without the right cannot climb to the normal level, so the state inside
    // the frame is checked only for a privileged one.
    if (privileged) {
        // Normal class with the server's thread priority kept (an earlier case may have set it).
        EXPECT_EQ(during, RlSchedFor({RlClass::Normal, RlCurrentPriority().thread}));
    }

    // The same check through the real command, from real-time scheduling. The download fails for
    // want of a file but still passes through the frame. Where the system refuses SCHED_FIFO this
    // part is left out.
    sched_param fifo{};
    fifo.sched_priority = 7;
    if (sched_setscheduler(0, SCHED_FIFO, &fifo) == 0) {
        const RlSchedState rt = RlGetSched(0);
        Run(KXCMD_DOWNLOAD_INSTRUMENT, 0, 0);
        EXPECT_EQ(RlGetSched(0), rt);
        EXPECT_EQ(rt.policy, SCHED_FIFO);
        sched_param none{};
        sched_setscheduler(0, SCHED_OTHER, &none);
    }
    setpriority(PRIO_PROCESS, 0, 0);
}

TEST(SequencerPriority, TheTableFromTheSettingToClassAndThreadPriority)
{
    const RlPriority rtNormal{RlClass::RealTime, kThreadNormal}, rtLowest{RlClass::RealTime, kThreadLowest};
    const RlPriority highHighest{RlClass::High, kThreadHighest}, highNormal{RlClass::High, kThreadNormal};
    const RlPriority highLowest{RlClass::High, kThreadLowest}, normalHighest{RlClass::Normal, kThreadHighest};
    const RlPriority normal{RlClass::Normal, kThreadNormal};
    // The position is the setting: 0 is real-time normal, 1 to 6 real-time lowest, 7 to 9 high
    // highest, 10 to 12 high normal, 13 high lowest, 14 and 15 normal highest, 16 to 20 normal.
    const RlPriority expected[] = {rtNormal,   rtLowest,   rtLowest,      rtLowest,      rtLowest,  rtLowest,
                                   rtLowest,   highHighest, highHighest,  highHighest,   highNormal, highNormal,
                                   highNormal, highLowest, normalHighest, normalHighest, normal,     normal,
                                   normal,     normal,     normal};
    for (int v = 0; v <= 20; ++v)
        EXPECT_TRUE(RlSequencerPriority(v) == expected[v]) << v;
    // Settings outside 0 to 20 are clamped to the nearer end: -5 acts as 0 and 1000 as 20.
    EXPECT_TRUE(RlSequencerPriority(-5) == rtNormal);
    EXPECT_TRUE(RlSequencerPriority(1000) == normal);
    EXPECT_TRUE(RlSequencerPriority(8) == highHighest);
    EXPECT_TRUE(RlSequencerPriority(13) == highLowest);
    EXPECT_TRUE(RlSequencerPriority(20) == normal);
}

TEST(SequencerPriority, ClassesBecomeLinuxSchedulingByTheirBasePriority)
{
    struct Case {
        RlPriority p;
        int policy, priority, nice;
    };
    // The numbers follow from the Win32 base priorities: 24 for real-time, 13 for high and 8 for
    // normal, with 2 added for highest and 2 taken off for lowest. Nice is 8 minus the base, so
    // high highest is 8 - 15 = -7. Real-time becomes FIFO at the base minus 15, so 24 gives 9 and
    // 22 gives 7.
    const Case cases[] = {
        {{RlClass::RealTime, kThreadNormal}, SCHED_FIFO, 9, 0},
        {{RlClass::RealTime, kThreadLowest}, SCHED_FIFO, 7, 0},
        {{RlClass::High, kThreadHighest}, SCHED_OTHER, 0, -7},
        {{RlClass::High, kThreadNormal}, SCHED_OTHER, 0, -5},
        {{RlClass::High, kThreadLowest}, SCHED_OTHER, 0, -3},
        {{RlClass::Normal, kThreadHighest}, SCHED_OTHER, 0, -2},
        {{RlClass::Normal, kThreadNormal}, SCHED_OTHER, 0, 0},
    };
    for (const Case& c : cases) {
        const RlSchedState s = RlSchedFor(c.p);
        EXPECT_EQ(s.policy, c.policy);
        EXPECT_EQ(s.priority, c.priority);
        EXPECT_EQ(s.nice, c.nice);
    }
}

// Without the right to real-time scheduling or lower nice levels, the server keeps the
// nearest level it may have: where it is, never a lower priority than before.
TEST(SequencerPriority, AUserWithoutSchedulingRightsKeepsItsLevel)
{
    // Dropped rights and limits cannot be taken back, so they are given up in a child process. It
    // reports through its exit code, one value per stage, and leaves by _exit so that the test
    // framework's own exit work does not run twice.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Start from level 0 (the run may be under nice); only a privileged run can go back.
        if (geteuid() == 0 && setpriority(PRIO_PROCESS, 0, 0) != 0)
            _exit(10);
        // The group goes first: once the user id has changed, the process may no longer change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        const rlimit none{0, 0};
        setrlimit(RLIMIT_NICE, &none);
        setrlimit(RLIMIT_RTPRIO, &none);
        // Starting at nice 5, say, the step to 2 below would itself need a right, so the parent
        // turns code 11 into a skip.
        if (RlGetSched(0).nice != 0)
            _exit(11);
        RlSchedState s = RlApplyPriority({RlClass::Normal, kThreadLowest});  // nice 2: always allowed
        if (s.nice != 2)
            _exit(12);
        // Real-time normal has base 24, which as a nice level would be 8 - 24 = -16. Both forms
        // are refused, and the level of 2 from the step before must survive.
        s = RlApplyPriority({RlClass::RealTime, kThreadNormal});  // neither FIFO nor nice -16
        if (s.policy != SCHED_OTHER || s.nice != 2)
            _exit(13);
        s = RlApplyPriority({RlClass::Normal, kThreadNormal});  // nor back to 0
        _exit(s.policy == SCHED_OTHER && s.nice == 2 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to read, so that case is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 11)
        GTEST_SKIP() << "runs under nice without the right to return to level 0";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Executor, ApplyPriorityFollowsTheSettingOnlyWhileStreaming)
{
    // Only a probe for the right to lower nice; the level goes straight back to 0.
    const bool privileged = setpriority(PRIO_PROCESS, 0, -1) == 0;
    setpriority(PRIO_PROCESS, 0, 0);
    reg::WriteDword(HKEY_LOCAL_MACHINE, kSynthKey, "SequencerPriority", 8);
    SetStatus(Status() | kWmStreaming);
    MessageHandler(WM_KX_SERVICE, KXCMD_APPLY_PRIORITY, 0);
    // The recorded priority is checked with or without the right; the scheduling the kernel
    // granted is compared only when the run is privileged.
    EXPECT_TRUE(RlCurrentPriority() == (RlPriority{RlClass::High, kThreadHighest}));
    if (privileged) {
        EXPECT_EQ(RlGetSched(0), RlSchedFor({RlClass::High, kThreadHighest}));
    }

    SetStatus(Status() & ~kWmStreaming);
    MessageHandler(WM_KX_SERVICE, KXCMD_APPLY_PRIORITY, 0);  // streaming stopped: normal class
    // Only the class falls back. The thread priority stays at highest, so the nice level goes from
    // -7 to -2 and not to 0.
    EXPECT_TRUE(RlCurrentPriority() == (RlPriority{RlClass::Normal, kThreadHighest}));
    if (privileged) {
        EXPECT_EQ(RlGetSched(0), RlSchedFor({RlClass::Normal, kThreadHighest}));
    }
    setpriority(PRIO_PROCESS, 0, 0);
}

TEST_F(Executor, QueuedProgramChangesAreTakenOneAtATime)
{
    block->programQueueCount = 2;
    // The last of the queue's 1024 entries, so that taking one change has to wrap the read
    // position to 0.
    block->programQueueRead = 1023;
    tagKXProgramChange change{0xC0, 3, 5, 0};
    block->programQueue[1023] = change;
    MessageHandler(WM_KX_SERVICE, KXCMD_SERVICE_PROGRAM_CHANGES, 0);
    EXPECT_EQ(Val(block->programQueueCount), 1u);
    EXPECT_EQ(Val(block->programQueueRead), 0u);  // wrapped
    block->programQueueRead = 5000;               // any process may write it: masked
    MessageHandler(WM_KX_SERVICE, KXCMD_SERVICE_PROGRAM_CHANGES, 0);
    EXPECT_EQ(Val(block->programQueueCount), 0u);
    // 5000 & 1023 is 904: that entry is taken and the position moves on to 905.
    EXPECT_EQ(Val(block->programQueueRead), (5000u & 1023u) + 1);
    MessageHandler(WM_KX_SERVICE, KXCMD_SERVICE_PROGRAM_CHANGES, 0);  // empty: nothing moves
    EXPECT_EQ(Val(block->programQueueCount), 0u);
    for (WORD sub : {WORD{0x4002}, WORD{0x4010}, WORD{0x400D}, WORD{0x1234}})
        MessageHandler(WM_KX_SERVICE, sub, 0);
    EXPECT_EQ(Val(block->mailbox.result), 0u);
}

TEST_F(Executor, NotificationsReachTheRegisteredWindowsOnlyWhileOn)
{
    auto first = ipc::WindowEndpoint::Create();
    auto second = ipc::WindowEndpoint::Create();
    ASSERT_TRUE(first && second);
    // Entries 1 and 4 leave gaps before and between them, so the walk has to go on past empty
    // entries.
    block->waveManager.notifyWindows[1] = first->id();
    block->waveManager.notifyWindows[4] = second->id();
    SetStatus(Status() & ~kWmNotify);
    RlNotifyWindows(KXN_PROGRESS, 40);
    MSG msg;
    EXPECT_FALSE(first->Receive(&msg));
    EXPECT_FALSE(second->Receive(&msg));

    SetStatus(Status() | kWmNotify);
    // A different number from the silent call: a late delivery of that one would show up as 40.
    RlNotifyWindows(KXN_PROGRESS, 41);
    for (auto* w : {first.get(), second.get()}) {
        ASSERT_TRUE(rt::WaitUntil([&] { return w->Receive(&msg); }));
        EXPECT_EQ(msg.message, WM_KX_NOTIFY);
        EXPECT_EQ(msg.wParam, KXN_PROGRESS);
        EXPECT_EQ(msg.lParam, 41);
        // One notification gives each window exactly one message.
        EXPECT_FALSE(w->Receive(&msg));
    }
}

TEST_F(Executor, TheStreamingManagerStartsAndStops)
{
    auto window = ipc::WindowEndpoint::Create();
    ASSERT_TRUE(window);
    block->waveManager.notifyWindows[0] = window->id();
    // A leftover value, so that the reset to 0 at the start can be seen.
    block->waveManager.streamServiceState = 9;
    SetStatus(Status() | kWmNotify);
    MSG msg;
    // Empties the thread's queue, so that the next message found there is the one the manager's
    // start posted.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    }

    RlStartKXManager();
    EXPECT_NE(Status() & kWmStreaming, 0u);
    EXPECT_EQ(Val(block->waveManager.streamServiceState), 0u);
    ASSERT_TRUE(rt::WaitUntil([&] { return window->Receive(&msg); }));
    EXPECT_EQ(msg.wParam, KXN_ENGINE_STATE);
    EXPECT_EQ(msg.lParam, 1);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));  // the server thread is told to apply the priority
    EXPECT_EQ(msg.message, WM_KX_SERVICE);
    EXPECT_EQ(msg.wParam, KXCMD_APPLY_PRIORITY);

    RlStopKXManager();
    EXPECT_EQ(Status() & kWmStreaming, 0u);
    ASSERT_TRUE(rt::WaitUntil([&] { return window->Receive(&msg); }));
    EXPECT_EQ(msg.lParam, 0);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, KXCMD_APPLY_PRIORITY);

    SetStatus(Status() | kWmGmCache);  // legacy streaming: no priority change
    // The stop's message was taken out above, so an empty queue here shows that this start posted
    // nothing.
    RlStartKXManager();
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

}  // namespace
