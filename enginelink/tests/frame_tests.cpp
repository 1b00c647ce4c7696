// The server's start and stop in this process: what InitDriver writes into the block and the
// log, failed starts that leave nothing behind, CleanupDriver twice, the polyphony backup
// read, the sample budget.
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_frame.h"
#include "enginelink/rl_log.h"
#include "enginelink/rl_state.h"
#include "enginelink/wave_memory.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "shared/kx_requests.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using orbi::testing::Val;
namespace rt = orbi::testing;

// Each test gets its quiet settings first and then picks its own driver folder with StartHost, or
// starts no host at all. The clean-up is the same whether the start worked, failed or was already
// undone in the test body, so tests may return early on an ASSERT without leaving a server or a
// kernel host to the next one.
class Start : public ::testing::Test {
protected:
    void SetUp() override { rt::WriteQuietStartSettings(); }
    // ASSERT_EQ returns from the function it stands in, so a failed host start ends this helper
    // only and the test body goes on to its next line.
    void StartHost(const char* folder) { ASSERT_EQ(rt::StartRivlinkHost(folder, false), STATUS_SUCCESS); }
    void TearDown() override
    {
        // The server goes down while its kernel host still runs; kh::Stop then takes away the host
        // whose drivers and arena the server was using.
        CleanupDriver();
        kh::Stop();
    }
    // Builds one expected log line from the same string table the server uses, so the tests pin
    // ids and order but not the wording. The kind is taken as given: "Error   " brings its own
    // padding. There is a space before the line end.
    static std::string Event(const char* kind, UINT id)
    {
        return std::string(kind) + " " + std::to_string(id) + " - " + RlStrings().Get(id) + " \r\n";
    }
};

TEST_F(Start, InitDriverStartsTheEngineAndWritesItsFields)
{
    StartHost(rt::kRivlinkDrivers);
    // Written before InitDriver, because the start turns it into the kFlagsWdm bit checked below.
    reg::WriteDword(HKEY_CURRENT_USER, kRiverlinkKey, "WDMDriver", 1);
    kx::tagKXGlobal_Objs* block = InitDriver();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(IsSynthesizerLoaded(), 1);
    EXPECT_TRUE(kh::DriverLoaded(kEngineService));
    EXPECT_TRUE(kh::DriverLoaded(kStationService));
    EXPECT_EQ(RlSharedFlags(), kSharedDriverLoaded | kSharedEngineUp | kSharedServing);

    Arena& arena = kh::HostArena();
    // Addresses in the block are compared as arena offsets: the block names its own offset, and
    // its text buffer lies 47215 bytes further on.
    const std::uint32_t self = arena.offsetOf(block);
    EXPECT_EQ(Val(block->blockSize), kx::kBlockBytes);
    EXPECT_EQ(Val(block->serverBlock).offset, self);
    EXPECT_EQ(Val(block->textBufferAddr).offset, self + 47215);
    EXPECT_EQ(block->textBuffer[0], '\0');
    // The thread that calls InitDriver becomes the server thread. The backup-read tests depend on
    // this, since they find the retries in their own message queue.
    EXPECT_EQ(Val(block->mailbox.serverThread), GetCurrentThreadId());
    auto* entry = static_cast<RivlinkHandlerEntry*>(kh::TokenTarget(Val(block->mailbox.handlerToken), kRivlinkHandlerToken));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->handler, &MessageHandler);
    // A token resolves only under the kind it was made for: the handler token looked up as a
    // module token gives null.
    EXPECT_EQ(kh::TokenTarget(Val(block->mailbox.handlerToken), kRivlinkModuleToken), nullptr);
    EXPECT_EQ(kh::TokenTarget(Val(block->linkModuleToken), kRivlinkModuleToken), &RlStrings());
    EXPECT_EQ(Val(block->flags), kx::kFlagsWdm | kx::kFlagsMixerRestored);  // cleared, then the WDM bit; kx.dat tried

    const kx::tagKXWaveManager& wm = block->waveManager;
    EXPECT_EQ(Val(wm.signature), 22175u);
    EXPECT_EQ(Val(wm.dwStatus), 0x81u);
    EXPECT_EQ(Val(wm.layoutVersion), 1876u);
    EXPECT_EQ(Val(wm.streamServiceState), 0u);
    EXPECT_EQ(Val(wm.allocationMode), 1u);
    // The field has 32 bits, so physical memory is held at 0xFFFFFFFF: a machine with 16 GiB shows
    // 4294967295. The sample budget is compared with a result computed from the full 64-bit
    // figure.
    const std::uint64_t physical = std::uint64_t(sysconf(_SC_PHYS_PAGES)) * std::uint64_t(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(Val(wm.physicalMemory), std::min<std::uint64_t>(physical, 0xFFFFFFFFu));
    EXPECT_EQ(Val(wm.sampleBudget), link::RlSampleBudget(physical, arena.size()));
    EXPECT_LE(Val(wm.sampleBudget), arena.size());
    EXPECT_EQ(Val(wm.sampleInUse), 0u);
    EXPECT_EQ(Val(wm.percentFree), 100u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Val(wm.notifyWindows[i]), 0u);

    const std::uint16_t flags = Val(block->engineFlags);
    EXPECT_TRUE(flags & kx::kEngineLinkStarted);
    EXPECT_FALSE(flags & kx::kEngineOldWindows);
    // The processor class depends on the machine running the test, so it is worked out here again
    // instead of being written as a constant; the voice limit then follows from that class and the
    // block's polyphony.
    const RlProcessorClass pc = RlClassifyProcessor(RlMeasureCpuClock(), RlHostCpu());
    EXPECT_EQ((flags & kx::kEngineMmx) != 0, pc.mmx);
    EXPECT_EQ(Val(block->loadLimit), RlVoiceLimit(pc.cls, Val(block->polyphony)));
    EXPECT_EQ(block->gmState2[2], 1u);  // legacy mode off: byte 47919

    EXPECT_EQ(CleanupDriver(), 1);
    EXPECT_EQ(IsSynthesizerLoaded(), 0);
    EXPECT_FALSE(kh::DriverLoaded(kEngineService));
    EXPECT_FALSE(kh::DriverLoaded(kStationService));
    EXPECT_FALSE(rt::ServiceExists(kEngineService));
    EXPECT_FALSE(rt::ServiceExists(kStationService));
    EXPECT_EQ(RlSharedFlags(), 0u);
    EXPECT_EQ(CleanupDriver(), 1);  // the second only runs the unload
    EXPECT_EQ(RlSharedFlags(), 0u);
    EXPECT_NE(InitDriver(), nullptr);  // and the server can start again
}

TEST_F(Start, TheLogTellsTheStartInOrder)
{
    StartHost(rt::kRivlinkDrivers);
    ASSERT_NE(InitDriver(), nullptr);
    // The whole log is compared, so an extra, missing or moved line fails the test. The header
    // stands first because the first line written is an event line.
    EXPECT_EQ(rt::ReadLog(), std::string(kLogHeader) + Event("Progress", 790) + Event("Progress", 788) +
                                      Event("Progress", 789) + "Max. Backup reads of registry is set to 3\r\n" +
                                      "BackupRead:  Polyphony is correct - no need to reread registry!! (0 iterations)\r\n" +
                                      Event("Progress", 791) + "rivlink32: MidiLoopback thread succeeded.\r\n");
}

TEST_F(Start, WithoutAlertUserOnlyThePrintfLinesAreWritten)
{
    StartHost(rt::kRivlinkDrivers);
    // Must be set before the start. The expected text then lacks the event lines and the header
    // too.
    reg::WriteDword(HKEY_CURRENT_USER, kRiverlinkKey, "AlertUser", 0);
    ASSERT_NE(InitDriver(), nullptr);
    EXPECT_EQ(rt::ReadLog(), "Max. Backup reads of registry is set to 3\r\n"
                                  "BackupRead:  Polyphony is correct - no need to reread registry!! (0 iterations)\r\n"
                                  "rivlink32: MidiLoopback thread succeeded.\r\n");
}

TEST_F(Start, AFailedStationStartLeavesNothingLoaded)
{
    // With this folder the station driver is the one that fails to load, so the start has to undo
    // an engine that is already up: its service, its flags and its arena block.
    StartHost(rt::kRivlinkNoStation);
    EXPECT_EQ(InitDriver(), nullptr);
    EXPECT_EQ(IsSynthesizerLoaded(), 0);
    EXPECT_EQ(RlSharedFlags(), 0u);
    EXPECT_FALSE(kh::DriverLoaded(kEngineService));
    EXPECT_FALSE(kh::DriverLoaded(kStationService));
    EXPECT_FALSE(rt::ServiceExists(kEngineService));
    EXPECT_FALSE(rt::ServiceExists(kStationService));
    EXPECT_EQ(kh::HostArena().Stats().blockCount, 0u) << "the engine freed its block again";
    // The first line was a printf line, so the log has no header.
    EXPECT_EQ(rt::ReadLog(), "DSPDECK.SYS failed to load.\r\nDSPDECK.SYS failed to load on second iteration.\r\n" +
                                      Event("Error   ", 533));
}

TEST_F(Start, AMissingEngineDriverFailsBeforeAnyEvent)
{
    // The temporary folder stands in as a driver folder without KX.SYS. The engine comes first in
    // the start, so the log names KX.SYS twice, and event 533 of the failed station start does not
    // appear.
    ASSERT_EQ(rt::StartRivlinkHost(::testing::TempDir().c_str(), false), STATUS_SUCCESS);
    EXPECT_EQ(InitDriver(), nullptr);
    EXPECT_EQ(RlSharedFlags(), 0u);
    EXPECT_FALSE(rt::ServiceExists(kEngineService));
    EXPECT_EQ(rt::ReadLog(), "KX.SYS failed to load.\r\nKX.SYS failed to load on second iteration.\r\n");
}

TEST_F(Start, InitDriverStartsAKernelHostWhenThisProcessHasNone)
{
    EXPECT_FALSE(kh::IsHostProcess());
    // The host's own module folder is the program's: no drivers there, so the start fails and
    // the host it started goes again.
    EXPECT_EQ(InitDriver(), nullptr);
    EXPECT_FALSE(kh::IsHostProcess());
}

void DeleteSynthKey()
{
    // Removes the Settings key with all below it, so that the backup read finds no polyphony. The
    // tests call this before InitDriver, which does the first read.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteTree(key, "Settings");
    RegCloseKey(key);
}

TEST_F(Start, TheBackupReadRetriesOnTheServerThreadThenGivesUp)
{
    StartHost(rt::kRivlinkDrivers);
    DeleteSynthKey();
    reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, "NumBackupReads", 2);
    ASSERT_NE(InitDriver(), nullptr);
    // The first retry comes at once, each later one with a write to the machine root; the
    // budget bounds them.
    int tries = 0;
    DWORD writes = 0;
    // Nothing else dispatches messages on this thread, so the condition pumps the queue itself
    // each time it is polled. With a budget of 2, the first retry makes tries 1, the write of Tick
    // = 1 brings the second, and that one logs the failure.
    const bool gaveUp = rt::WaitUntil([&] {
        MSG msg;
        bool handled = false;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            EXPECT_EQ(msg.message, kx::WM_KX_SERVICE);
            EXPECT_EQ(msg.wParam, kx::KXCMD_BACKUP_READ);
            MessageHandler(kx::WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
            ++tries;
            handled = true;
        }
        // One write for each pass that handled a retry, with a new value each time, so the writes
        // keep step with the retries.
        if (handled && tries >= 1)
            reg::WriteDword(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Scratch", "Tick", ++writes);
        return rt::ReadLog().find("BackupRead:  Failed after 2 times") != std::string::npos;
    }, 30000);
    EXPECT_TRUE(gaveUp);
    EXPECT_EQ(tries, 2);
    EXPECT_NE(rt::ReadLog().find("BackupRead:  Failed after 2 times - polyphony will be defaulted.\r\n"),
              std::string::npos);

    // Once the key is there, a different polyphony reloads the streaming configuration.
    reg::WriteDword(HKEY_LOCAL_MACHINE, kSynthKey, "Polyphony", 32);
    // Called directly, without a message. The log line still counts 2 iterations, the number
    // already used up.
    RlBackupReadPolyphony();
    EXPECT_NE(rt::ReadLog().find("BackupRead:  Polyphony is incorrect - I will reread registry!! ( 2 iterations)\r\n"),
              std::string::npos);
}

// No timer spends the budget while nothing is written: writes to the user root and time pass
// without a retry, and the key written to the machine root much later is still found.
TEST_F(Start, TheBackupReadWaitsForAWriteToTheMachineRoot)
{
    StartHost(rt::kRivlinkDrivers);
    DeleteSynthKey();
    reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, "NumBackupReads", 2);
    ASSERT_NE(InitDriver(), nullptr);
    int tries = 0;
    // Empties the queue and counts what it handled, so tries is the number of retries run so far.
    const auto pump = [&] {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            MessageHandler(kx::WM_KX_SERVICE, static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
            ++tries;
        }
    };
    ASSERT_TRUE(rt::WaitUntil([&] { pump(); return tries >= 1; }, 30000)) << "the first retry comes at once";
    // Durable writes to the user root, each taking a while: a timer would have spent the
    // last read meanwhile.
    for (DWORD i = 0; i < 300; ++i) {
        reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\Scratch", "Tick", i);
        // Pumping after each write makes a retry caused by the user root show up in tries.
        pump();
    }
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(rt::ReadLog().find("BackupRead:  Failed after"), std::string::npos);

    // One of the two reads is still left; this write to the machine root brings it, and it finds
    // 32, hence "( 2 iterations)".
    reg::WriteDword(HKEY_LOCAL_MACHINE, kSynthKey, "Polyphony", 32);
    EXPECT_TRUE(rt::WaitUntil([&] {
        pump();
        return rt::ReadLog().find("BackupRead:  Polyphony is incorrect - I will reread registry!! ( 2 iterations)\r\n") !=
               std::string::npos;
    }, 30000)) << rt::ReadLog();
}

TEST(SampleBudget, TheLargerHalfOfAtMost4GiBAndNeverMoreThanTheArena)
{
    struct Case {
        std::uint64_t physical, arena;
        std::uint32_t budget;
    };
    // An odd size gives the larger half: 5 gives 3, and 0xFFFFFFFF gives 0x80000000. 64 GiB first
    // counts as 4 GiB, whose half is 2 GiB; with an arena of 256 MiB the arena's size is the
    // result.
    const Case cases[] = {
        {std::uint64_t{3} << 30, 0xF0000000, 0x60000000},
        {5, 0xF0000000, 3},
        {0xFFFFFFFF, 0xF0000000, 0x80000000},
        {std::uint64_t{4} << 30, 0xF0000000, 0x80000000},   // wrapped to 0 before
        {std::uint64_t{64} << 30, 0xF0000000, 0x80000000},
        {std::uint64_t{64} << 30, std::uint64_t{256} << 20, 256u << 20},
        {0, 0xF0000000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(link::RlSampleBudget(c.physical, c.arena), c.budget) << c.physical << " " << c.arena;
}

TEST(NoEngine, KillMsgAndIsSynthesizerLoadedWithoutABlock)
{
    // Earlier cases' servers ran on this thread and left their own service posts in its queue.
    MSG msg;
    // The queue must be empty here, or the check after KillMsg could not tell a message it posted
    // from an older one.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    }
    EXPECT_EQ(IsSynthesizerLoaded(), 0);
    EXPECT_EQ(KillMsg(), 0);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(MessageHandler(0x800F, 0, 0), 0);  // no server: nothing runs
}

}  // namespace
