// The outside kernel client through KxDMusGetCallback, with the message server double
// running the mailbox commands the engine posts for it.
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "engine/driver/tests/driver_fixture.h"
#include "engine/midi/midi_ring.h"
#include "platform/registry/registry.h"
#include "shared/kx_mailbox.h"
#include "testing/kx_server_double.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::Val;
using orbi::testing::KxDriverTest;
using orbi::testing::KxProbe;
using orbi::testing::KxServerDouble;

class ClientTest : public KxDriverTest {
protected:
    void SetUp() override
    {
        KxDriverTest::SetUp();
        callback = orbi::testing::KxClientCallback();
        ASSERT_NE(callback, nullptr);
    }
    void Up()
    {
        StartEngine();
        server.emplace(orbi::kh::HostArena(), *block, device);
        KxProbe().setWaits(2000, 5000, 2000);
    }
    void TearDown() override
    {
        server.reset();
        KxDriverTest::TearDown();
    }
    std::uint32_t Call(std::uint32_t command, void* p = nullptr) { return callback(command, p, nullptr); }
    std::uint32_t Count() const { return block->ports[0].openCount; }
    std::uint32_t Command() const { return block->mailbox.command; }
    std::size_t Opens() const
    {
        std::size_t n = 0;
        for (auto& s : server->Commands())
            n += s.code == (KXCMD_OPEN_PORT & 0xFFFF);
        return n;
    }

    KxDMusCallbackFn callback = nullptr;
    std::optional<KxServerDouble> server;
};

TEST_F(ClientTest, NothingHappensWhileTheEngineIsDown)
{
    std::uint32_t value = 0x5A5A5A5A;
    for (std::uint32_t command : {KXDMUS_QUERY, KXDMUS_GET_SAMPLE_RATE, KXDMUS_OPEN, KXDMUS_CLOSE}) {
        EXPECT_EQ(Call(command, &value), 0u);
        EXPECT_EQ(value, 0x5A5A5A5Au);
    }
}

TEST_F(ClientTest, QueryAndSampleRate)
{
    Up();
    std::uint32_t value = 0;
    EXPECT_EQ(Call(KXDMUS_QUERY, &value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(Call(KXDMUS_GET_SAMPLE_RATE, &value), 0u);
    EXPECT_EQ(value, 22050u);
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_LOCAL_MACHINE, "Software\\Halden\\Riverlink\\Configuration",
                                      "RiverlinkSamplingRate", 44100));
    EXPECT_EQ(Call(KXDMUS_GET_SAMPLE_RATE, &value), 0u);
    EXPECT_EQ(value, 44100u);
    RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Halden\\Riverlink");
    EXPECT_EQ(Call(3, &value), 0u);
    EXPECT_EQ(Call(99, &value), 0u);
}

// The server opens and closes port 0 for the client; each cycle leaves port 0's count as
// it found it, whether or not another open holds the port.
TEST_F(ClientTest, OpenCloseCyclesLeavePortZerosCountUnchanged)
{
    Up();
    for (std::uint32_t held : {0u, 1u}) {
        SCOPED_TRACE(held);
        if (held) {
            ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
        }
        const std::size_t opens = Opens();
        for (int cycle = 0; cycle < 3; ++cycle) {
            EXPECT_EQ(Call(KXDMUS_OPEN), 0u);
            EXPECT_EQ(Count(), held ? 2u : 0u);
            EXPECT_EQ(Call(KXDMUS_CLOSE), 0u);
            ASSERT_TRUE(orbi::testing::WaitUntil([&] { return !KxMailboxPending(orbi::kh::HostArena(), *block); }));
            EXPECT_EQ(Count(), held);
        }
        EXPECT_EQ(Opens(), opens + 3);
        EXPECT_EQ(KxProbe().state().clientOpens, 0u);
    }
    EXPECT_EQ(StationLog().runStops, 0u);  // the held open keeps the output running
    EXPECT_EQ(ClosePort(0), 0u);
    EXPECT_EQ(StationLog().runStops, 1u);
    for (const auto& s : server->Commands())
        EXPECT_EQ(s.pointer, 0u);  // port 0, open flags 0
}

// A close the server has not run yet is cancelled by the next open; a second close finds
// the mailbox busy; a close without an open posts nothing.
TEST_F(ClientTest, ACloseIsCancelledByTheNextOpenAndASecondCloseIsBusy)
{
    Up();
    EXPECT_EQ(Call(KXDMUS_CLOSE), 0u);
    EXPECT_EQ(Command(), 0u);
    EXPECT_EQ(Call(KXDMUS_OPEN), 0u);
    server->Pause(true);
    const std::size_t served = server->Served();
    EXPECT_EQ(Call(KXDMUS_CLOSE), 0u);
    EXPECT_EQ(Command(), kClientCloseCommand);
    EXPECT_EQ(Call(KXDMUS_CLOSE), kMailboxBusy);
    EXPECT_EQ(Call(KXDMUS_OPEN), 0u);
    EXPECT_EQ(Command(), 0u);
    EXPECT_FALSE(KxMailboxPending(orbi::kh::HostArena(), *block));
    server->Pause(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server->Served(), served);  // neither the close nor a second open ran
    EXPECT_EQ(KxProbe().state().clientOpens, 1u);
}

// An open that finds the mailbox busy waits for the client event or for the mailbox to
// become free, but not without end; the engine's own open runs either way.
TEST_F(ClientTest, AnOpenWaitsForABusyMailboxWithABound)
{
    Up();
    KxProbe().setWaits(100, 500, 150);
    server->Pause(true);
    KxMailboxWait wait;
    ASSERT_EQ(KxMailboxSend(orbi::kh::HostArena(), *block, KXCMD_CAPTURE_START, 0, 0, true, wait).status, 0u);
    EXPECT_EQ(Call(KXDMUS_OPEN), 0u);  // bounded: the server never frees the mailbox
    EXPECT_EQ(KxProbe().state().clientOpens, 0u);
    EXPECT_EQ(KxProbe().state().ringBlock, 256u);  // the engine's own client-mode open
    EXPECT_EQ(Opens(), 0u);

    // The mailbox becoming free ends the wait: the open is then posted and run.
    KxProbe().setWaits(2000, 5000, 5000);
    auto open = std::async(std::launch::async, [&] { return Call(KXDMUS_OPEN); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    server->Pause(false);
    EXPECT_EQ(open.get(), 0u);
    EXPECT_EQ(Opens(), 1u);
    EXPECT_EQ(KxProbe().state().clientOpens, 1u);

    // So does the client event.
    server->Pause(true);
    ASSERT_EQ(KxMailboxSend(orbi::kh::HostArena(), *block, KXCMD_CAPTURE_STOP, 0, 0, true, wait).status, 0u);
    KxProbe().setWaits(100, 500, 60000);
    auto waiting = std::async(std::launch::async, [&] { return Call(KXDMUS_OPEN); });
    // The open may not be waiting yet when the event comes (a busy machine): the event is
    // given again until the open returns, long before its own 60-s bound.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do
        Send(IOCTL_KX_SIGNAL_CLIENT_EVENT, nullptr, 0, nullptr, 0);
    while (waiting.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < giveUp);
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    server->Pause(false);
}

TEST_F(ClientTest, MidiMessagesEnterTheRingAsPortZeroAndAreProcessedUnlessHeld)
{
    Up();
    block->midiWriteIndex = 1023;
    block->midiReadIndex = 1023;
    std::uint8_t message[3] = {0xB0, 7, 100};  // volume 100 on channel 1
    EXPECT_EQ(Call(KXDMUS_MIDI_MESSAGE, message), 0u);
    const tagKXMidiEvent e = block->midiRing[1023];
    EXPECT_EQ(Val(e.status), 0xB0);
    EXPECT_EQ(Val(e.data1), 7);
    EXPECT_EQ(Val(e.data2), 100);
    EXPECT_EQ(Val(e.port), 0);
    EXPECT_EQ(Val(block->midiWriteIndex), 0);
    EXPECT_EQ(Val(block->midiReadIndex), 0);  // processed at once
    EXPECT_EQ(block->ports[0].ccData.rows[7][0], 100);

    block->hold = 1;  // a download is running
    message[2] = 50;
    EXPECT_EQ(Call(KXDMUS_MIDI_MESSAGE, message), 0u);
    EXPECT_EQ(Val(block->midiWriteIndex), 0);
    EXPECT_EQ(block->ports[0].ccData.rows[7][0], 100);
    EXPECT_EQ(KxProbe().state().clientMidiDropped, 1u);
    EXPECT_EQ(KxMidiRefusedCount(orbi::kh::HostArena()), 0u) << "the ring refused nothing";
}

// A full ring refuses the client's event as it refuses any writer's: counted where every
// process sees it.
TEST_F(ClientTest, AMidiMessageRefusedByAFullRingIsCountedInTheSharedCount)
{
    Up();
    const std::uint32_t before = KxMidiRefusedCount(orbi::kh::HostArena());
    block->midiReadIndex = 10;
    block->midiWriteIndex = 9;
    std::uint8_t message[3] = {0xB0, 7, 100};
    EXPECT_EQ(Call(KXDMUS_MIDI_MESSAGE, message), 0u);
    EXPECT_EQ(Val(block->midiWriteIndex), 9) << "nothing unread was overwritten";
    EXPECT_EQ(KxProbe().state().clientMidiDropped, 1u);
    EXPECT_EQ(KxMidiRefusedCount(orbi::kh::HostArena()), before + 1);
}

// A user process that keeps the MIDI ring's lock costs the client its event, not its call.
TEST_F(ClientTest, AMidiMessageIsDroppedWhileAnotherWriterKeepsTheRingLocked)
{
    Up();
    const std::uint16_t written = Val(block->midiWriteIndex);
    std::promise<void> release;
    std::promise<ArenaLock> held;
    std::thread writer([&] {
        held.set_value(orbi::kh::HostArena().Lock(kKxMutexMidiRing));
        release.get_future().wait();
        orbi::kh::HostArena().Unlock(kKxMutexMidiRing);
    });
    ASSERT_EQ(held.get_future().get(), ArenaLock::Locked);
    const std::uint32_t before = KxMidiRefusedCount(orbi::kh::HostArena());
    std::uint8_t message[3] = {0xB0, 7, 100};
    auto call = std::async(std::launch::async, [&] { return Call(KXDMUS_MIDI_MESSAGE, message); });
    const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    writer.join();
    ASSERT_TRUE(returned) << "the client call waited for the writer";
    EXPECT_EQ(call.get(), 0u);
    EXPECT_EQ(KxProbe().state().clientMidiDropped, 1u);
    EXPECT_EQ(KxMidiRefusedCount(orbi::kh::HostArena()), before + 1);
    EXPECT_EQ(Val(block->midiWriteIndex), written) << "nothing was written without the lock";
}

TEST_F(ClientTest, ReadAudioResynchronisesWhenNothingWasRendered)
{
    Up();
    ASSERT_EQ(Call(KXDMUS_OPEN), 0u);  // client mode: threshold 2,048
    KxProbe().stopRingTimer();         // only these reads move the ring
    const KernelAddr destination = orbi::kh::HostArena().Allocate(4096, MakeTag("Dest"), 0);
    auto* frames = orbi::testing::KxBytes(destination.offset, 4096);
    std::memset(frames, 0x55, 4096);
    KxDmusReadAudio request{destination.offset, 100};
    EXPECT_EQ(Call(KXDMUS_READ_AUDIO, &request), 0u);  // the render credit starts at 0: no resync
    EXPECT_EQ(KxProbe().state().ringRead, 200u);
    EXPECT_EQ(KxProbe().state().renderCredit, 4);
    EXPECT_EQ(frames[0], 0);
    EXPECT_EQ(frames[399], 0);
    EXPECT_EQ(frames[400], 0x55);
    EXPECT_EQ(Call(KXDMUS_READ_AUDIO, &request), 0u);  // credit 4: resync first
    EXPECT_EQ(KxProbe().state().ringRead, 200u);
    EXPECT_EQ(KxProbe().state().ringWrite, 2048u);

    block->flags &= ~kFlagsEngineUp;  // the link library rewrote the flags dword
    request.frames = 1000;
    EXPECT_EQ(Call(KXDMUS_READ_AUDIO, &request), 0u);
    EXPECT_EQ(frames[400], 0x55);
    EXPECT_EQ(KxProbe().state().ringRead, 200u);
}

}  // namespace
