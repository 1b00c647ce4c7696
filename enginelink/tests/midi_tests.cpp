// The MIDI entry points and the engine controls in a server of this process: the event
// ring as writers fill it, running status, bank selects, the program-change queue, ports,
// every control code, General MIDI mode with its map file; and a process without engine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/midi/midi_ring.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"
#include "testing/child.h"

namespace orbi::kx {
// Ring entries compared and printed by value (found by argument lookup).
bool operator==(const tagKXMidiEvent& a, const tagKXMidiEvent& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The line ends with std::dec because std::hex sticks to the stream: without it, numbers printed
// later in the same failure message would come out in hex too.
std::ostream& operator<<(std::ostream& os, const tagKXMidiEvent& e)
{
    return os << "{" << std::hex << unsigned(e.status) << " " << unsigned(e.data1) << " " << unsigned(e.data2)
              << " port " << unsigned(e.port) << std::dec << "}";
}
}  // namespace orbi::kx

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
using orbi::testing::Val;
namespace rt = orbi::testing;

constexpr const char* kConfigurationKey = "Software\\Halden\\Riverlink\\Configuration";

// Each test runs against a host started in SetUp and looks at it from two sides: through the
// exported calls, and through block, the state those calls work on, which the tests read and also
// write to set up a case. Nothing in the block carries over, since TearDown stops the host, but
// state kept in the process itself does.
class Midi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written before the host starts, so that the start finds these settings.
        rt::WriteQuietStartSettings();
        // A failed ASSERT here skips the test body, but googletest still runs TearDown, so
        // CleanupDriver and Stop can also run after a start that went only part of the way.
        ASSERT_EQ(rt::StartRivlinkHost(rt::kRivlinkDrivers, false), STATUS_SUCCESS);
        block = InitDriver();
        ASSERT_NE(block, nullptr);
        // Read after InitDriver, which attaches this process; the refused-event counter and the
        // conversions between offsets and pointers go through this arena.
        arena = RlThisProcess().arena;
        ASSERT_NE(arena, nullptr);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: this process detaches while the host still runs, then the host
        // stops. block and arena must not be used after this.
        CleanupDriver();
        kh::Stop();
    }

    // A port counted open by the engine's own bookkeeping, without the engine's render timer
    // (which would drain the ring under the test).
    void MarkOpen(unsigned port, std::uint32_t count = 1)
    {
        // Copied bytewise, so the write asks nothing of the field's alignment. A count of 0 marks
        // the port closed again.
        std::memcpy(&block->ports[port].openCount, &count, sizeof count);
    }
    unsigned Pending() { return KxMidiRingPending(*block); }
    std::uint16_t WriteIndex() { return KxMidiWriteIndex(*block).load(); }
    // The index is masked, so a running count may be passed as well as a position in the ring.
    tagKXMidiEvent Entry(unsigned index) { return block->midiRing[index & kMidiRingMask]; }
    // Plays the engine's part as the ring's reader. Equal indices mean an empty ring; otherwise
    // entries are taken from read up to write, across the wrap. With read 1022 and write 1 it
    // returns entries 1022, 1023 and 0, in that order.
    std::vector<tagKXMidiEvent> Drain()
    {
        std::vector<tagKXMidiEvent> out;
        std::uint16_t read = KxMidiReadIndex(*block).load();
        // Loaded once: an event written after this point stays in the ring for the next call.
        const std::uint16_t write = WriteIndex();
        while (read != write) {
            out.push_back(block->midiRing[read]);
            read = (read + 1) & kMidiRingMask;
        }
        // Stored after the copying, because moving the read index is what gives the entries back
        // to the writers.
        KxMidiReadIndex(*block).store(read);
        return out;
    }
    // The counter lives in the arena and not in the block, so tests compare it with a reading
    // taken earlier instead of with 0.
    std::uint32_t Refused() { return KxMidiRefusedCount(*arena); }
    std::uint32_t Bank(unsigned port, unsigned channel) { return Val(block->ports[port].channelBank[channel]); }

    tagKXGlobal_Objs* block = nullptr;
    Arena* arena = nullptr;
};

tagKXMidiEvent Event(std::uint16_t status, std::uint16_t d1, std::uint16_t d2, std::uint16_t port)
{
    return tagKXMidiEvent{status, d1, d2, port};
}

// --- Events --------------------------------------------------------------------------------------

TEST_F(Midi, EventsWaitForAnOpenPortOrStreaming)
{
    // Dropping an event for lack of a listener is not an error for the caller: the call returns 0,
    // and only the ring shows the difference.
    EXPECT_EQ(SendRiverlinkMidi(0, 0x90, 60, 100), 0);
    EXPECT_EQ(Pending(), 0u) << "nothing open: dropped";
    // Port 2 is opened while the event below goes to port 1, which shows that the check asks
    // whether some port is open, not whether the addressed one is.
    MarkOpen(2);
    EXPECT_EQ(SendRiverlinkMidi(1, 0x91, 61, 101), 0);
    EXPECT_EQ(Drain(), (std::vector<tagKXMidiEvent>{Event(0x91, 61, 101, 1)})) << "any open port lets every port's events in";
    // Closes the port again, so that sampler mode alone has to let the next event in.
    MarkOpen(2, 0);
    // Sets one bit atomically and leaves the other engine flags as they are.
    std::atomic_ref<std::uint16_t>(block->engineFlags).fetch_or(kEngineSamplerMode);
    EXPECT_EQ(SendRiverlinkMidi(3, 0x80, 62, 0), 0);
    EXPECT_EQ(Drain(), (std::vector<tagKXMidiEvent>{Event(0x80, 62, 0, 3)})) << "streaming through the station";
    // Sampler mode is still on here. The cache bit beside it makes the same event as before be
    // dropped.
    std::atomic_ref<std::uint32_t>(block->waveManager.dwStatus).fetch_or(kWmGmCache);
    EXPECT_EQ(SendRiverlinkMidi(3, 0x80, 62, 0), 0);
    EXPECT_EQ(Pending(), 0u) << "legacy streaming does not count";
}

TEST_F(Midi, RefusedArgumentsAndBlockedChannels)
{
    MarkOpen(0);
    // Ports run from 0 to 3. The port is open-independent here: port 0 is marked open, so the
    // refusals come from the arguments and not from a lack of listeners.
    EXPECT_EQ(SendRiverlinkMidi(4, 0x90, 60, 100), kRlBadArgument);
    EXPECT_EQ(SendRiverlinkMidiEx(4, 0x643C90), kRlBadArgument);
    EXPECT_EQ(SendRiverlinkMidi(0, 0x3C, 60, 100), kRlBadArgument) << "a status without bit 7";
    // 0x290 is 0x90 with bit 9 set. Bit 8 alone would pass, as the direct-port test shows with
    // 0x190.
    EXPECT_EQ(SendRiverlinkMidi(0, 0x290, 60, 100), kRlBadArgument) << "bits above the direct-port flag";
    // The argument packs the port from bit 24 up and the voice cap below it, so this asks for port
    // 4 with 160 voices.
    EXPECT_EQ(OpenRiverlinkMidiEx(4u << 24 | 160, 0), kRlBadArgument);
    EXPECT_EQ(CloseRiverlinkMidi(4), kRlBadArgument);
    // The pending count doubles as the blocking mark: this one value means blocked and not a
    // number of changes. The table is indexed by channel without a port, so the channel is blocked
    // on every port.
    block->pendingProgramChanges[5] = kChannelUnavailable;
    EXPECT_EQ(SendRiverlinkMidi(0, 0x95, 60, 100), 0);
    EXPECT_EQ(Pending(), 0u) << "a blocked channel takes nothing";
    // Data bytes are cut to 7 bits.
    EXPECT_EQ(SendRiverlinkMidi(0, 0x94, 0xBC, 0xE4), 0);
    // 0xBC & 0x7F is 0x3C and 0xE4 & 0x7F is 0x64, so out-of-range data is masked and sent instead
    // of being refused.
    EXPECT_EQ(Drain(), (std::vector<tagKXMidiEvent>{Event(0x94, 0x3C, 0x64, 0)}));
}

TEST_F(Midi, RunningStatusIsKeptPerPort)
{
    // Running status lives in this process, not in the server: earlier cases left theirs. A
    // tune request clears a port's status; with no port open it posts nothing.
    for (DWORD port : {0u, 1u})
        ASSERT_EQ(SendRiverlinkMidiEx(port, 0xF6), 0);
    // Makes sure that the two resets left nothing behind, as the Drain below compares the whole
    // content of the ring.
    ASSERT_EQ(Pending(), 0u);
    MarkOpen(0);
    // packed holds the bytes from the lowest up: 0x643C90 is status 0x90, data 0x3C and 0x64.
    // Under running status the status byte is missing and the data moves down one place, so 0x6440
    // is data 0x40 and 0x64.
    struct Step {
        DWORD port, packed;
    };
    // The two ports alternate on purpose: a single status shared by both would turn port 0's
    // running notes into controllers of port 1's last message.
    const Step steps[] = {
        {0, 0x643C90},  // note on
        {0, 0x6440},    // running: note on 0x40
        {1, 0x6441},    // port 1 has no status yet: dropped
        {1, 0x7F07B1},  // controller on port 1
        {0, 0xF8},      // clock: port 0 keeps its status
        {0, 0x0042},    // running note on, velocity 0
        {1, 0x0008},    // running controller on port 1
        {0, 0xF6},      // tune request clears port 0's status
        {0, 0x6443},    // dropped
    };
    for (const Step& s : steps)
        EXPECT_EQ(SendRiverlinkMidiEx(s.port, s.packed), 0);
    // Nine steps give seven events. The third step has no status to run on, and neither has the
    // ninth, after the tune request. A running message is stored with its status filled in, so the
    // reader never needs to know about running status.
    EXPECT_EQ(Drain(), (std::vector<tagKXMidiEvent>{Event(0x90, 0x3C, 0x64, 0), Event(0x90, 0x40, 0x64, 0),
                                                    Event(0xB1, 0x07, 0x7F, 1), Event(0xF8, 0, 0, 0),
                                                    Event(0x90, 0x42, 0, 0), Event(0xB1, 0x08, 0, 1),
                                                    Event(0xF6, 0, 0, 0)}));
}

TEST_F(Midi, AFullRingRefusesAndCountsAndWrapsOnceRead)
{
    MarkOpen(0);
    // Taken as a baseline, since the checks below are about how far this test moves the counter.
    const std::uint32_t refusedBefore = Refused();
    // The loop number is split over both data bytes, so every entry is different: i = 300 gives
    // data 44 and 3. The 1 added to the second byte keeps the velocity from being 0.
    for (unsigned i = 0; i < kMidiRingCapacity; ++i)
        ASSERT_EQ(SendRiverlinkMidi(0, 0x90, i & 0x7F, 1 + (i >> 7)), 0);
    EXPECT_EQ(Pending(), kMidiRingCapacity);
    // The ring has 1,024 entries but holds 1,023 events. One entry stays free, because a write
    // index that caught up with the read index would look like an empty ring.
    EXPECT_EQ(WriteIndex(), kMidiRingCapacity);
    EXPECT_EQ(Refused(), refusedBefore);
    // The next event finds no room: refused and counted, the first event still there.
    EXPECT_EQ(SendRiverlinkMidi(0, 0x91, 1, 1), 0);
    EXPECT_EQ(Refused(), refusedBefore + 1);
    EXPECT_EQ(Entry(0), Event(0x90, 0, 1, 0));
    EXPECT_EQ(Pending(), kMidiRingCapacity);
    // Once the engine has read one, the ring takes the next into entry 1,023 and wraps to 0.
    KxMidiReadIndex(*block).store(1);
    // With read index 1 and write index 1023 there is one free place again; storing there moves
    // the write index to 1024 & 1023 = 0.
    EXPECT_EQ(SendRiverlinkMidi(0, 0x92, 2, 2), 0);
    EXPECT_EQ(Entry(1023), Event(0x92, 2, 2, 0));
    EXPECT_EQ(WriteIndex(), 0u);
    // Write index 0 and read index 1 is the full state again: one more event would move the write
    // index onto the read index, and 1,023 waiting events would read as none.
    EXPECT_EQ(SendRiverlinkMidi(0, 0x92, 3, 3), 0);
    EXPECT_EQ(Refused(), refusedBefore + 2) << "entry 0 is unread yet";
}

TEST_F(Midi, BankSelectStaysInThePortBlock)
{
    MarkOpen(0);
    // Controller 0 is the bank's MSB and controller 32 its LSB; status 0xB3 addresses channel 3.
    // The bank is MSB * 128 + LSB, here 1 * 128 + 5 = 133.
    EXPECT_EQ(SendRiverlinkMidi(2, 0xB3, 0, 1), 0);
    EXPECT_EQ(SendRiverlinkMidi(2, 0xB3, 32, 5), 0);
    EXPECT_EQ(Bank(2, 3), 133u);
    // The controller table is indexed by controller first and channel second.
    EXPECT_EQ(block->ports[2].ccData.rows[0][3], 1);
    EXPECT_EQ(block->ports[2].ccData.rows[32][3], 5);
    EXPECT_EQ(Pending(), 0u) << "bank selects never reach the ring";
    EXPECT_EQ(SendRiverlinkMidi(2, 0xB3, 0, 2), 0);
    // 2 * 128 + 5 = 261: the LSB of the earlier select is still in force.
    EXPECT_EQ(Bank(2, 3), 261u) << "the MSB replaces bits 7-13 and keeps the LSB";
    // A locked channel keeps its bank; the controller table still takes the value.
    block->ports[2].channelFlags[4] = kChannelBankLocked;
    EXPECT_EQ(SendRiverlinkMidi(2, 0xB4, 32, 9), 0);
    EXPECT_EQ(Bank(2, 4), 0u);
    EXPECT_EQ(block->ports[2].ccData.rows[32][4], 9);
    // Other controllers go into the ring.
    EXPECT_EQ(SendRiverlinkMidi(2, 0xB3, 7, 100), 0);
    // The drain proves both halves at once: the volume change arrived, and none of the four bank
    // selects before it did.
    EXPECT_EQ(Drain(), (std::vector<tagKXMidiEvent>{Event(0xB3, 7, 100, 2)}));
}

// --- Program changes ----------------------------------------------------------------------------

TEST_F(Midi, ProgramChangesAreQueuedForTheServerAndWrittenToTheRing)
{
    MarkOpen(0);
    // Two changes on one channel are both kept: the queue does not merge them, and the channel's
    // count goes to 2.
    EXPECT_EQ(SendRiverlinkMidi(1, 0xC3, 17, 0), 0);
    EXPECT_EQ(SendRiverlinkMidi(1, 0xC3, 18, 0), 0);
    // 0x148 & 0xFF is 0x48, which is 72 and below 128, so it is queued. The program is cut to 8
    // bits and not to 7 like other data bytes, which is why 200 and 255 below pass unchanged.
    EXPECT_EQ(SendRiverlinkMidi(2, 0xC4, 0x148, 0), 0);  // a byte: program 72
    // Programs of 128 and above reach the engine uncut (255 empties the channel) but are
    // not queued.
    EXPECT_EQ(SendRiverlinkMidi(2, 0xC5, 200, 0), 0);
    EXPECT_EQ(SendRiverlinkMidi(0, 0xC6, 255, 0), 0);
    EXPECT_EQ(block->pendingProgramChanges[3], 2);
    EXPECT_EQ(block->pendingProgramChanges[4], 1);
    EXPECT_EQ(block->pendingProgramChanges[5], 0);
    EXPECT_EQ(block->pendingProgramChanges[6], 0);
    EXPECT_EQ(RlQueuedProgramChanges(*block), 3u);
    // The ring gets all five changes, the queue just the three below 128: queue and ring are
    // filled independently.
    EXPECT_EQ(Drain(), (std::vector<tagKXMidiEvent>{Event(0xC3, 17, 0, 1), Event(0xC3, 18, 0, 1), Event(0xC4, 72, 0, 2),
                                                   Event(0xC5, 200, 0, 2), Event(0xC6, 255, 0, 0)}));

    tagKXProgramChange e{};
    const std::pair<unsigned, unsigned> expected[] = {{3, 17}, {3, 18}, {4, 72}};
    for (const auto& [channel, program] : expected) {
        ASSERT_TRUE(RlTakeProgramChange(*block, e));
        // The queue entry splits the status byte: the kind stands in status with the channel bits
        // cleared, the channel in a field of its own.
        EXPECT_EQ(Val(e.status), 0xC0u);
        EXPECT_EQ(Val(e.channel), channel);
        EXPECT_EQ(Val(e.program), program);
        EXPECT_EQ(Val(e.port), channel == 3 ? 1u : 2u);
    }
    // An empty queue answers false.
    EXPECT_FALSE(RlTakeProgramChange(*block, e));

    // Servicing lowers the channel's count, never below 0; reaching 0 asks for a drain.
    block->drainRequest = 0;
    // The count was 2, and taking the entries above did not lower it. It falls when the work is
    // reported as done, so it covers changes taken but not yet serviced.
    RlProgramChangesServiced(*block, 3, 1);
    EXPECT_EQ(block->pendingProgramChanges[3], 1);
    EXPECT_EQ(block->drainRequest, 0);
    // Servicing 5 with 1 outstanding stops at 0 instead of wrapping round, and reaching 0 raises
    // drainRequest.
    RlProgramChangesServiced(*block, 3, 5);
    EXPECT_EQ(block->pendingProgramChanges[3], 0);
    EXPECT_EQ(block->drainRequest, 1);
    RlProgramChangesServiced(*block, 3, 1);
    EXPECT_EQ(block->pendingProgramChanges[3], 0);
    block->pendingProgramChanges[6] = kChannelUnavailable;
    // The blocking mark is not a count and must not be lowered: one step down would turn it into
    // 254 pending changes and unblock the channel.
    RlProgramChangesServiced(*block, 6, 1);
    EXPECT_EQ(block->pendingProgramChanges[6], kChannelUnavailable) << "a blocked channel stays blocked";
}

TEST_F(Midi, TheQueueRefusesWhatItCannotHold)
{
    MarkOpen(0);
    // A channel that does not queue program changes, and a count that would reach the
    // blocking value: refused, but the change still reaches the ring.
    block->ports[0].channelFlags[1] = kChannelNoGmQueue;
    EXPECT_EQ(SendRiverlinkMidi(0, 0xC1, 5, 0), 0);
    // 254 is the highest real count, as one more would give the value that blocks the channel.
    block->pendingProgramChanges[2] = 254;
    EXPECT_EQ(SendRiverlinkMidi(0, 0xC2, 5, 0), 0);
    EXPECT_EQ(block->pendingProgramChanges[1], 0);
    EXPECT_EQ(block->pendingProgramChanges[2], 254);
    EXPECT_EQ(RlQueuedProgramChanges(*block), 0u);
    // Both changes were kept out of the queue, yet both stand in the ring.
    EXPECT_EQ(Drain().size(), 2u);
    // Called directly, since a MIDI status byte has four channel bits and could not express
    // channel 16.
    EXPECT_FALSE(RlQueueProgramChange(*block, 0, 16, 1)) << "channel 16";
    EXPECT_FALSE(RlQueueProgramChange(*block, 4, 0, 1)) << "port 4";
    EXPECT_FALSE(RlQueueProgramChange(*block, 0, 0, 128)) << "program 128";

    // A full queue: 1,024 entries, then refusals; the channel count does not move.
    block->ports[0].channelFlags[1] = 0;
    // Both obstacles set up above are taken away, so that the size of the queue is the one limit
    // left.
    block->pendingProgramChanges[2] = 0;
    unsigned queued = 0;
    // The 1,034 attempts are spread over 16 channels. Each channel ends at 1,024 / 16 = 64 pending
    // changes, far below 254, so the ten refusals come from the full queue and not from a
    // channel's count.
    for (unsigned i = 0; i < kProgramQueueEntries + 10; ++i)
        queued += RlQueueProgramChange(*block, 0, i % 16, i & 0x7F) ? 1 : 0;
    EXPECT_EQ(queued, kProgramQueueEntries);
    EXPECT_EQ(RlQueuedProgramChanges(*block), kProgramQueueEntries);
    unsigned counts = 0;
    for (unsigned ch = 0; ch < 16; ++ch)
        counts += block->pendingProgramChanges[ch];
    // The sum over the channels equals the entries queued: a refused change must not leave its
    // channel's count raised, as nothing would ever be serviced to lower it.
    EXPECT_EQ(counts, kProgramQueueEntries);
    // Entries come back in order; the queue then takes new ones again.
    tagKXProgramChange e{};
    for (unsigned i = 0; i < kProgramQueueEntries; ++i) {
        ASSERT_TRUE(RlTakeProgramChange(*block, e));
        EXPECT_EQ(Val(e.program), i & 0x7F) << i;
    }
    EXPECT_TRUE(RlQueueProgramChange(*block, 0, 0, 1));
    ASSERT_TRUE(RlTakeProgramChange(*block, e));
    // 1,025 entries have been taken since the start, and 1,025 modulo 1,024 is 1. Unlike the event
    // ring, the queue uses all of its 1,024 entries.
    EXPECT_EQ(Val(block->programQueueRead), 1u) << "indices wrap modulo 1,024";
}

TEST_F(Midi, TheDirectPortFlagKeepsTheMessageItsKind)
{
    MarkOpen(0);
    // 0x1C5 is the flag, bit 8, over status 0xC5: program change on channel 5.
    EXPECT_EQ(SendRiverlinkMidi(2, 0x1C5, 9, 0), 0);
    EXPECT_EQ(block->pendingProgramChanges[5], 1) << "queued as the program change it is";
    tagKXProgramChange e{};
    ASSERT_TRUE(RlTakeProgramChange(*block, e));
    // The flag is stripped for the queue, while the ring entry checked below keeps it.
    EXPECT_EQ(Val(e.status), 0xC0u);
    EXPECT_EQ(Val(e.program), 9u);
    EXPECT_EQ(Val(e.port), 2u);
    EXPECT_EQ(SendRiverlinkMidi(1, 0x1B0, 32, 3), 0);
    EXPECT_EQ(Bank(1, 0), 3u) << "a bank select with the flag stays in the port block";
    EXPECT_EQ(SendRiverlinkMidi(3, 0x190, 60, 100), 0);
    // Two events for three messages: the bank select between them is missing here, flag or not.
    EXPECT_EQ(Drain(), (std::vector<tagKXMidiEvent>{Event(0x1C5, 9, 0, 2), Event(0x190, 60, 100, 3)}))
        << "the flag reaches the engine, which takes the port as the engine port";
}

TEST_F(Midi, ProgramChangesWhileStreamingAreNotifiedNotQueued)
{
    auto window = ipc::WindowEndpoint::Create();
    ASSERT_TRUE(window);
    block->waveManager.notifyWindows[2] = window->id();
    std::atomic_ref<std::uint32_t>(block->waveManager.dwStatus).fetch_or(kWmNotify);
    // No port is open in this test. Sampler mode is what lets the events in, and it also turns
    // queueing into notifying.
    std::atomic_ref<std::uint16_t>(block->engineFlags).fetch_or(kEngineSamplerMode);
    EXPECT_EQ(SendRiverlinkMidi(3, 0xC9, 33, 44), 0);
    EXPECT_EQ(RlQueuedProgramChanges(*block), 0u);
    EXPECT_EQ(Drain(), (std::vector<tagKXMidiEvent>{Event(0xC9, 33, 44, 3)}));
    MSG m{};
    // The notification is received through a window endpoint and may arrive later than the call
    // returns, hence the wait of up to 5,000 ms.
    ASSERT_TRUE(rt::WaitUntil([&] { return window->Receive(&m); }, 5000));
    EXPECT_EQ(m.message, WM_KX_NOTIFY);
    EXPECT_EQ(m.wParam, KXN_PROGRAM_CHANGE);
    // The message is packed with the status lowest, then both data bytes, then the port:
    // 0x032C21C9 for port 3, data 33 and 44.
    EXPECT_EQ(static_cast<DWORD>(m.lParam), 3u << 24 | 44u << 16 | 33u << 8 | 0xC9u);
    EXPECT_EQ(SendRiverlinkMidi(1, 0x1C9, 33, 44), 0);
    ASSERT_TRUE(rt::WaitUntil([&] { return window->Receive(&m); }, 5000));
    EXPECT_EQ(static_cast<DWORD>(m.lParam), 1u << 24 | 44u << 16 | 33u << 8 | 0xC9u) << "the status byte alone";
}

TEST_F(Midi, GeneralMidiPercussionProgramChangesOnlyReachTheRing)
{
    MarkOpen(0);
    // Set together with the General MIDI mode bit below. In this state a change on channel 9 is
    // kept out of the queue, while the same change on channel 8 is queued.
    block->gmState = 9;
    std::uint32_t flags = kGmPlayerGmMode;
    std::memcpy(&block->gmPlayerFlags, &flags, 4);
    EXPECT_EQ(SendRiverlinkMidi(0, 0xC9, 1, 0), 0);
    EXPECT_EQ(RlQueuedProgramChanges(*block), 0u);
    EXPECT_EQ(SendRiverlinkMidi(0, 0xC8, 1, 0), 0);
    EXPECT_EQ(RlQueuedProgramChanges(*block), 1u);
    // Both changes reach the ring, including the one that was not queued.
    EXPECT_EQ(Drain().size(), 2u);
}

// --- Ports -----------------------------------------------------------------------------------------

TEST_F(Midi, PortsOpenThroughTheEngineWithTheirVoiceCap)
{
    auto window = ipc::WindowEndpoint::Create();
    block->waveManager.notifyWindows[0] = window->id();
    std::atomic_ref<std::uint32_t>(block->waveManager.dwStatus).fetch_or(kWmNotify);
    // Station mode: the engine runs the station's output, which only this test drives.
    EXPECT_EQ(OpenRiverlinkMidiEx(1u << 24 | 200, kOpenStationMode), 0);
    // The open call carried port 1 in its top byte and 200 voices below; the count goes up by one,
    // and the cap is limited to 160.
    EXPECT_EQ(Val(block->ports[1].openCount), 1u);
    EXPECT_EQ(Val(block->portPolyphonyCap), 160u);
    EXPECT_TRUE(Val(block->waveManager.dwStatus) & kWmStreaming) << "the first streaming port starts the manager";
    // Opening the same port again raises its count to 2 and replaces the cap, even with a smaller
    // one.
    EXPECT_EQ(OpenRiverlinkMidiEx(1u << 24 | 40, kOpenStationMode), 0);
    EXPECT_EQ(Val(block->ports[1].openCount), 2u);
    EXPECT_EQ(Val(block->portPolyphonyCap), 40u);
    std::vector<std::pair<WPARAM, LPARAM>> got;
    MSG m{};
    // Two opens give three messages, so the loop collects until all have come: the engine's state
    // change once, for the start, and a port message for each open.
    ASSERT_TRUE(rt::WaitUntil([&] {
        while (window->Receive(&m))
            got.push_back({m.wParam, m.lParam});
        return got.size() >= 3;
    }, 5000));
    // The order is part of the check: the start of streaming is reported before the port that
    // caused it.
    EXPECT_EQ(got[0], std::make_pair(WPARAM{KXN_ENGINE_STATE}, LPARAM{1}));
    EXPECT_EQ(got[1], std::make_pair(WPARAM{KXN_PORT_OPENED}, LPARAM{0}));
    EXPECT_EQ(got[2], std::make_pair(WPARAM{KXN_PORT_OPENED}, LPARAM{0}));

    // The first of two closes lowers the count to 1, which keeps streaming running; every open
    // needs its own close.
    EXPECT_EQ(CloseRiverlinkMidi(1), 0);
    EXPECT_TRUE(Val(block->waveManager.dwStatus) & kWmStreaming);
    EXPECT_EQ(CloseRiverlinkMidi(1), 0);
    EXPECT_EQ(Val(block->ports[1].openCount), 0u);
    EXPECT_FALSE(Val(block->waveManager.dwStatus) & kWmStreaming) << "the last close stops it";
}

// --- Controls ------------------------------------------------------------------------------------

template <typename T>
T Get(WORD code, WORD value = 0)
{
    // The control writes its answer through an untyped pointer, so T must have the width that the
    // code writes: a 16-bit T for a 32-bit answer would be overrun. Starting from zero gives a
    // failed call a defined result.
    T v{};
    EXPECT_EQ(GetRiverlinkControl(code, value, &v), 0) << "code " << code;
    return v;
}

TEST_F(Midi, StreamingSettingsAndTheirRegistryValues)
{
    EXPECT_EQ(SetRiverlinkControl(RLC_STREAM_MODE, 1, 0), 0);
    EXPECT_EQ(Val(block->streamMode), 1u);
    EXPECT_EQ(Get<std::uint16_t>(RLC_STREAM_MODE), 1u);

    // With the key gone, the gets below must answer with the defaults, 22050 and 128, and they
    // store these in the block as well.
    RegDeleteTree(HKEY_LOCAL_MACHINE, kConfigurationKey);
    EXPECT_EQ(Get<std::uint16_t>(RLC_SAMPLING_RATE), 22050u);
    EXPECT_EQ(Val(block->streamSampleRate), 22050u);
    EXPECT_EQ(Get<std::uint16_t>(RLC_FRAME_SIZE), 128u);
    EXPECT_EQ(Val(block->streamFrameSize), 128u);
    reg::WriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", 1);  // the key exists now
    EXPECT_EQ(SetRiverlinkControl(RLC_SAMPLING_RATE, 44100, 0), 0);
    EXPECT_EQ(SetRiverlinkControl(RLC_FRAME_SIZE, 256, 0), 0);
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "RiverlinkSamplingRate", 0), 44100u);
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "RiverlinkFrameSize", 0), 256u);
    // A value that no registry entry holds: if the get answered from the block, it would return 1.
    block->streamSampleRate = 1;
    EXPECT_EQ(Get<std::uint16_t>(RLC_SAMPLING_RATE), 44100u);
    EXPECT_EQ(Val(block->streamSampleRate), 44100u) << "a get refreshes the block from the registry";

    EXPECT_EQ(Get<std::uint32_t>(RLC_GET_LEGACY_MODE), 1u);
    EXPECT_EQ(SetRiverlinkControl(RLC_SET_LEGACY_MODE, 0, 0), 0);
    EXPECT_EQ(Get<std::uint32_t>(RLC_GET_LEGACY_MODE), 0u);
    // These codes write their answer through the pointer, so a null one is refused and not
    // ignored.
    EXPECT_EQ(GetRiverlinkControl(RLC_GET_LEGACY_MODE, 0, nullptr), kRlBadArgument);
    EXPECT_EQ(GetRiverlinkControl(RLC_GM_CACHE_STATE, 0, nullptr), kRlBadArgument);
    EXPECT_EQ(GetRiverlinkControl(RLC_STREAM_MODE, 0, nullptr), kRlBadArgument);
}

TEST_F(Midi, VoiceAndEffectSettings)
{
    // Sets the base for the next check: transition voices are limited to half the polyphony, so 50
    // becomes 64 / 2 = 32, while 10 passes unchanged.
    block->polyphony = 64;
    EXPECT_EQ(SetRiverlinkControl(RLC_TRANSITION_VOICES, 50, 0), 0);
    EXPECT_EQ(Val(block->transitionVoices), 32u);
    EXPECT_EQ(Val(block->transitionVoicesSetting), 32u);
    EXPECT_EQ(Get<std::uint16_t>(RLC_TRANSITION_VOICES), 32u);
    EXPECT_EQ(SetRiverlinkControl(RLC_TRANSITION_VOICES, 10, 0), 0);
    EXPECT_EQ(Get<std::uint16_t>(RLC_TRANSITION_VOICES), 10u);

    EXPECT_EQ(SetRiverlinkControl(RLC_POLYPHONY, 100, 0), 0);
    EXPECT_EQ(Val(block->polyphony), 100u);
    EXPECT_EQ(Get<std::uint16_t>(RLC_POLYPHONY), 100u);
    // Polyphony above 160 is refused and the old value stays. The port cap below treats the same
    // excess differently: 200 is accepted and cut to 160.
    EXPECT_EQ(SetRiverlinkControl(RLC_POLYPHONY, 161, 0), kRlBadArgument);
    EXPECT_EQ(Val(block->polyphony), 100u);

    EXPECT_EQ(SetRiverlinkControl(RLC_POLYPHONY_CAP, 200, 0), 0);
    EXPECT_EQ(Val(block->portPolyphonyCap), 160u);
    EXPECT_EQ(SetRiverlinkControl(RLC_POLYPHONY_CAP, 99, 0), 0);
    EXPECT_EQ(Get<std::uint16_t>(RLC_POLYPHONY_CAP), 99u);

    EXPECT_EQ(SetRiverlinkControl(RLC_DITHER_ENABLE, 0, 0), 0);
    EXPECT_TRUE(Val(block->engineFlags) & kEngineDitherOff);
    EXPECT_EQ(Get<std::uint32_t>(RLC_DITHER_ENABLE), 0u);
    EXPECT_EQ(SetRiverlinkControl(RLC_DITHER_ENABLE, 1, 0), 0);
    EXPECT_FALSE(Val(block->engineFlags) & kEngineDitherOff);
    EXPECT_EQ(Get<std::uint32_t>(RLC_DITHER_ENABLE), 1u);

    // The pairs sit on the class borders: 86 to 255 is class 1, 43 to 85 class 2, 0 to 42 class 3.
    // A get returns one value per class, 128, 64 or 16, and not the argument that was set.
    const std::pair<DWORD, std::uint16_t> quality[] = {{86, 1}, {85, 2}, {43, 2}, {42, 3}, {0, 3}, {255, 1}};
    for (const auto& [argument, cls] : quality) {
        EXPECT_EQ(SetRiverlinkControl(RLC_EFFECT_QUALITY, 0, argument), 0);
        EXPECT_EQ(Val(block->effectQuality), cls) << argument;
        EXPECT_EQ(Get<std::uint32_t>(RLC_EFFECT_QUALITY), cls == 1 ? 128u : cls == 2 ? 64u : 16u);
    }

    // Gives each preset row its own content. The values wrap at 256 near the end of the last row
    // (5 * 44 + 43 = 263 becomes 7), but the rows still differ from their first byte on.
    for (unsigned row = 0; row < 6; ++row)
        for (unsigned b = 0; b < 44; ++b)
            block->gmEffectPresets[row][b] = static_cast<std::uint8_t>(row * 44 + b);
    // Presets 1-6 as the engine numbers them: preset n is row n - 1.
    EXPECT_EQ(SetRiverlinkControl(RLC_GM_EFFECT_PRESET, 0, 6), 0);
    EXPECT_EQ(Get<std::uint32_t>(RLC_GM_EFFECT_PRESET), 6u);
    // A row has 44 bytes, of which the first 42 are compared with the parameters.
    EXPECT_EQ(std::memcmp(block->gmEffectParams, block->gmEffectPresets[5], 42), 0);
    EXPECT_EQ(SetRiverlinkControl(RLC_GM_EFFECT_PRESET, 0, 1), 0);
    EXPECT_EQ(std::memcmp(block->gmEffectParams, block->gmEffectPresets[0], 42), 0);
    EXPECT_EQ(SetRiverlinkControl(RLC_GM_EFFECT_PRESET, 0, 7), kRlBadArgument);
    EXPECT_EQ(Val(block->gmEffectPreset), 1u) << "a preset past the table changes nothing";
    EXPECT_EQ(SetRiverlinkControl(RLC_GM_EFFECT_PRESET, 0, 0), 0);  // effects off: nothing copied
    EXPECT_EQ(Val(block->gmEffectPreset), 0u);
    EXPECT_EQ(std::memcmp(block->gmEffectParams, block->gmEffectPresets[0], 42), 0);

    // The cache's state is the player's flag (+48274 bit 9) alone.
    EXPECT_EQ(Get<std::uint32_t>(RLC_GM_CACHE_STATE), 0u);
    std::uint32_t gm = kGmPlayerCacheActive;
    std::memcpy(&block->gmPlayerFlags, &gm, 4);
    EXPECT_EQ(Get<std::uint32_t>(RLC_GM_CACHE_STATE), 1u);
    // The opposite pattern, every bit but the one asked for, shows that no other flag leaks into
    // the answer.
    gm = ~kGmPlayerCacheActive;
    std::memcpy(&block->gmPlayerFlags, &gm, 4);
    EXPECT_EQ(Get<std::uint32_t>(RLC_GM_CACHE_STATE), 0u);
    gm = 0;
    std::memcpy(&block->gmPlayerFlags, &gm, 4);

    // The setting is kept in 16 bits: 0x10007 is stored as 7.
    EXPECT_EQ(SetRiverlinkControl(RLC_IDLE_SETTING, 0, 0x10007), 0);
    EXPECT_EQ(Get<std::uint32_t>(RLC_IDLE_SETTING), 7u);
    MarkOpen(3);
    // A change that comes while a port is open is ignored without an error; the get after it is
    // what shows the old value.
    EXPECT_EQ(SetRiverlinkControl(RLC_IDLE_SETTING, 0, 9), 0);
    EXPECT_EQ(Get<std::uint32_t>(RLC_IDLE_SETTING), 7u) << "not while a port is open";

    // These codes are accepted without doing anything for the caller: both calls return 0, and the
    // get does not even mind a null pointer.
    for (WORD code : {3, 5, 6, 7, 8, 19, 0x0FFF}) {
        EXPECT_EQ(SetRiverlinkControl(code, 1, 1), 0);
        EXPECT_EQ(GetRiverlinkControl(code, 1, nullptr), 0);
    }
}

TEST_F(Midi, LegacyStateInTheConfigurationKeyOrTheKeyItNames)
{
    // The state has three cases, tried in turn: no key means off, a key without the value means
    // on, and otherwise the stored value decides.
    RegDeleteTree(HKEY_LOCAL_MACHINE, kConfigurationKey);
    EXPECT_EQ(Get<std::uint16_t>(RLC_LEGACY_STATE), 0u) << "no configuration key";
    reg::WriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", 1);
    EXPECT_EQ(Get<std::uint16_t>(RLC_LEGACY_STATE), 1u) << "no value: on";
    // The low byte of 0x100 is 0, so this switches off. The default of 9 in the next read shows
    // that a 0 was really stored.
    EXPECT_EQ(SetRiverlinkControl(RLC_LEGACY_STATE, 0x100, 0), 0);
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "RiverlinkEnabled", 9), 0u) << "the low byte";
    EXPECT_EQ(Get<std::uint16_t>(RLC_LEGACY_STATE), 0u);

    // Once HardwareKey names a key, the state moves there. The 0 stored in the configuration key
    // no longer counts, so the answer goes back to on.
    reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "HardwareKey", "Software\\Vendor\\Card");
    EXPECT_EQ(Get<std::uint16_t>(RLC_LEGACY_STATE), 1u) << "the named key has no value";
    EXPECT_EQ(SetRiverlinkControl(RLC_LEGACY_STATE, 0, 0), 0);
    std::vector<BYTE> bytes;
    // In the named key the value is a single binary byte, unlike the DWORD in the configuration
    // key.
    EXPECT_TRUE(reg::ReadBinary(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Card", "RiverlinkEnabled", bytes));
    EXPECT_EQ(bytes, std::vector<BYTE>{0});
    EXPECT_EQ(Get<std::uint16_t>(RLC_LEGACY_STATE), 0u);

    reg::WriteString(HKEY_LOCAL_MACHINE, kConfigurationKey, "HardwareKey", "Software\\..\\..\\Elsewhere");
    EXPECT_EQ(SetRiverlinkControl(RLC_LEGACY_STATE, 0, 0), 0);
    // The set before it returned 0 although it switched nothing off; the answer is the one for a
    // missing value.
    EXPECT_EQ(Get<std::uint16_t>(RLC_LEGACY_STATE), 1u) << "a key path that climbs out is not followed";
}

TEST_F(Midi, ExtendedControls)
{
    RlcStatus status{};
    EXPECT_EQ(GetRiverlinkControl(RLC_QUERY_STATUS, 0, &status), 0);
    EXPECT_EQ(status.waveManagerFlags, Val(block->waveManager.dwStatus));
    EXPECT_EQ(status.layoutVersion, 1876u);
    EXPECT_EQ(status.loadedInstruments, Val(block->waveManager.loadedInstruments));

    // Filled with ones, so that the zero expected in reserved shows that the call wrote the field.
    RlcInterface in{1, 1, 1};
    EXPECT_EQ(GetRiverlinkControl(RLC_OPEN_INTERFACE, 0, &in), 0);
    // This interface answers with arena offsets, not pointers: the block's own offset plus the
    // place of each part within it.
    const std::uint32_t self = arena->offsetOf(block);
    EXPECT_EQ(in.reserved, 0u);
    EXPECT_EQ(in.waveManager, self + 25304);
    EXPECT_EQ(in.engineBlock, self + 16);
    // The interface can be open once at a time. A second open is refused until a close, and a
    // close with nothing open is refused as well; the pair at the end shows that it can be opened
    // again and leaves it closed.
    EXPECT_EQ(GetRiverlinkControl(RLC_OPEN_INTERFACE, 0, &in), kRlInterfaceOpen);
    EXPECT_EQ(SetRiverlinkControl(RLC_CLOSE_INTERFACE, 0, 0), 0);
    EXPECT_EQ(SetRiverlinkControl(RLC_CLOSE_INTERFACE, 0, 0), kRlNotAvailable);
    EXPECT_EQ(GetRiverlinkControl(RLC_OPEN_INTERFACE, 0, &in), 0);
    EXPECT_EQ(SetRiverlinkControl(RLC_CLOSE_INTERFACE, 0, 0), 0);

    // The same parts as above, this time as pointers valid in this process.
    EXPECT_EQ(Get<void*>(RLC_GET_GLOBAL_OBJS), block);
    EXPECT_EQ(Get<void*>(RLC_GET_WAVE_MANAGER), &block->waveManager);
    EXPECT_EQ(Get<void*>(RLC_GET_ENGINE_BLOCK), reinterpret_cast<std::uint8_t*>(block) + 16);
    EXPECT_EQ(Get<void*>(RLC_GET_GM_BLOCK), reinterpret_cast<std::uint8_t*>(block) + 48272);
    EXPECT_EQ(Get<std::uint16_t>(RLC_GET_VERSION), 1876u);
    // 0x40 is bit 6 alone, and the get returns it as 1 and not as 0x40.
    std::uint32_t gm = 0x40;
    std::memcpy(&block->gmPlayerFlags, &gm, 4);
    EXPECT_EQ(Get<std::uint16_t>(RLC_GET_GM_FLAG6), 1u);

    // Suspending shows in two places, the block's hold and bit 0x20 of the manager's status, and
    // resuming has to clear both.
    EXPECT_EQ(SetRiverlinkControl(RLC_SUSPEND, 0, 0), 0);
    EXPECT_EQ(Val(block->hold), 1u);
    EXPECT_TRUE(Val(block->waveManager.dwStatus) & 0x20);
    EXPECT_EQ(SetRiverlinkControl(RLC_RESUME, 0, 0), 0);
    EXPECT_EQ(Val(block->hold), 0u);
    EXPECT_FALSE(Val(block->waveManager.dwStatus) & 0x20);
    EXPECT_EQ(SetRiverlinkControl(RLC_STREAM_SYNC, 0, 0), 0);

    // Codes that need a pointer refuse a null one and refuse set.
    for (WORD code : {RLC_QUERY_STATUS, RLC_OPEN_INTERFACE, RLC_GET_WAVE_MANAGER, RLC_GET_ENGINE_BLOCK,
                      RLC_GET_GM_FLAG6, RLC_GET_GM_BLOCK, RLC_GET_LOADING_REQUIREMENTS, RLC_GET_GLOBAL_OBJS,
                      RLC_GET_VERSION}) {
        EXPECT_EQ(GetRiverlinkControl(code, 0, nullptr), kRlBadArgument) << std::hex << code;
        EXPECT_EQ(SetRiverlinkControl(code, 0, 0), kRlBadArgument) << std::hex << code;
    }
    // These codes are accepted and answer 0, in contrast to the pointer codes above, which refuse
    // a set.
    for (WORD code : {0x1001, 0x100E, 0x1010, 0x1011, 0x1012, 0x1013, 0x1014, 0x1018, 0x1019, 0x2000, 0xFFFF})
        EXPECT_EQ(SetRiverlinkControl(code, 0, 0), 0) << std::hex << code;
    EXPECT_EQ(SetRiverlinkControl(RLC_MIDI_LOOP, kLoopEnd, 0), kRlBadArgument) << "the loopback's end is the server's";
}

TEST_F(Midi, FindRegionsNeedsStreamingAndARecord)
{
    std::uint8_t out[kRlcFindRegionsOutputBytes];
    RlcFindRegions request{0, 0, 0, 100, out};
    EXPECT_EQ(GetRiverlinkControl(RLC_FIND_REGIONS, 0, &request), kRlNotAvailable);
    // Streaming is still off here, yet the answer is a bad argument: the pointer is checked before
    // the streaming state.
    EXPECT_EQ(GetRiverlinkControl(RLC_FIND_REGIONS, 0, nullptr), kRlBadArgument);
    std::atomic_ref<std::uint32_t>(block->waveManager.dwStatus).fetch_or(kWmStreaming);
    EXPECT_EQ(GetRiverlinkControl(RLC_FIND_REGIONS, 0, &request), kRlBadArgument) << "no region list at offset 0";

    // A region list in engine memory, its two cells split by the mod wheel of port 0's channel 4.
    const KernelAddr list = arena->Allocate(sizeof(tagKXKeyRegion), MakeTag("Test"), 0);
    // One allocation for both cells. Each is a tagRegion directly followed by its tagParameters,
    // to which the articulation address set below points.
    const KernelAddr cells = arena->Allocate(2 * (sizeof(tagRegion) + sizeof(tagParameters)), MakeTag("Test"), 0);
    ASSERT_TRUE(list && cells);
    auto& region = *arena->at<tagKXKeyRegion>(list);
    region = tagKXKeyRegion{};
    region.link.caseCount = 2;
    region.link.dimensions[0] = tagKXDimension{1, 1, 0, 1, {}};
    for (unsigned c = 0; c < 2; ++c) {
        const std::uint32_t at = cells.offset + c * (sizeof(tagRegion) + sizeof(tagParameters));
        std::memset(arena->bytes(at, sizeof(tagRegion) + sizeof(tagParameters)), 0, sizeof(tagRegion) + sizeof(tagParameters));
        auto* cell = static_cast<tagRegion*>(arena->bytes(at, sizeof(tagRegion)));
        cell->articulation = KernelAddr(at + sizeof(tagRegion));
        // The list refers to its cells by arena address, as everything in the arena does, so no
        // pointer of this process is stored.
        region.cases[c] = KernelAddr(at);
    }
    // The port's state is held as a 4-byte arena offset; at() turns it into a pointer that this
    // process can use.
    std::uint32_t stateAddr;
    std::memcpy(&stateAddr, &block->ports[0].portState, 4);
    auto* state = arena->at<tagKXPortState>(stateAddr);
    ASSERT_NE(state, nullptr);
    // 100 lies in the upper half of 0 to 127, so the dimension's single bit is 1 and selects the
    // second cell. With the start bit moved to 5 below, the same bit counts 1 << 5 = 32, past the
    // two cells of the list.
    state->byteRows[kRowModWheel][4] = 100;
    request = RlcFindRegions{list.offset, 0, 4, 100, out};
    // Filled with a value that no check expects, so that bytes the call left alone cannot pass for
    // results.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(GetRiverlinkControl(RLC_FIND_REGIONS, 0, &request), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 1);
    region.link.dimensions[0].startBit = 5;  // cell 32: nothing sounds
    EXPECT_EQ(GetRiverlinkControl(RLC_FIND_REGIONS, 0, &request), 0);
    EXPECT_EQ(out[0], 0);
    request.channel = 16;
    EXPECT_EQ(GetRiverlinkControl(RLC_FIND_REGIONS, 0, &request), kRlBadArgument);
}

// --- General MIDI mode ---------------------------------------------------------------------------

struct MapEntry {
    std::uint32_t unused;
    std::uint32_t index;
    char name[64];
    std::uint8_t record[48];
};
// The entries are written to the file as raw memory, so the struct must match the file layout
// without padding: 4 + 4 + 64 + 48 = 120 bytes.
static_assert(sizeof(MapEntry) == 120);

MapEntry MapRecord(std::uint32_t index, const char* name, std::uint8_t fill)
{
    MapEntry e{};
    e.index = index;
    // strncpy fills the rest of the field with zeros, so no stray bytes reach the file; a name of
    // 64 characters or more would be left without terminator.
    std::strncpy(e.name, name, sizeof e.name);
    // The fill marks the record, which lets the test recognise later which file entry a record in
    // the map came from.
    std::memset(e.record, fill, sizeof e.record);
    return e;
}

TEST_F(Midi, GeneralMidiModeLoadsTheMapFile)
{
    const std::string path = PathJoin(HomeDirectory(), "genmidi.map");
    {
        // The inner block closes the stream, and with that flushes the file, before the engine is
        // asked to read it.
        std::ofstream f(path, std::ios::binary);
        const std::uint32_t count = 10;  // more than the file holds: the read stops at its end
        f.write(reinterpret_cast<const char*>(&count), 4);
        // Index 129 is the last one the map has room for and 130 the first past it; the next two
        // names contain path separators. Of the six entries, those with indices 0, 129 and 7 are
        // kept.
        MapEntry entries[] = {MapRecord(0, "piano.orb", 1),    MapRecord(129, "drums.orb", 2),
                              MapRecord(130, "past.orb", 3),   MapRecord(5, "../escape.orb", 4),
                              MapRecord(6, "sub/dir.orb", 5), MapRecord(7, "", 6)};
        std::memset(entries[5].name, 'n', sizeof entries[5].name);  // no terminator
        f.write(reinterpret_cast<const char*>(entries), sizeof entries);
        f.write("partial", 7);
    }
    // The control has no argument for a path, so the file name goes through the block's text
    // buffer. Clearing it first supplies the terminator that the copy below leaves out.
    std::memset(block->textBuffer, 0, sizeof block->textBuffer);
    std::memcpy(block->textBuffer, path.data(), path.size());

    EXPECT_EQ(SetRiverlinkControl(RLC_GM_MODE, 1, 0), 0);
    EXPECT_TRUE(Val(block->gmPlayerFlags) & kGmPlayerGmMode);
    EXPECT_EQ(Val(block->ports[0].channelFlags[9]) & 0x2, 0x2u) << "port 0: map loaded";
    const std::uint32_t mapAddr = Val(block->preloadState);
    ASSERT_NE(mapAddr, 0u);
    // The map is 130 names of 64 bytes, 8,320 in all, followed by 130 records of 48 bytes: 8,320 +
    // 6,240 = 14,560.
    const auto* map = static_cast<const std::uint8_t*>(arena->bytes(mapAddr, 14560));
    ASSERT_NE(map, nullptr);
    // Bounded by the 64 bytes of a slot, because an unused slot holds 0xFF and no terminator.
    auto name = [&](unsigned i) { return std::string(reinterpret_cast<const char*>(map + 64 * i), strnlen(reinterpret_cast<const char*>(map + 64 * i), 64)); };
    auto record = [&](unsigned i) { return map[8320 + 48 * i]; };
    EXPECT_EQ(name(0), "piano.orb");
    EXPECT_EQ(record(0), 1);
    EXPECT_EQ(name(129), "drums.orb");
    EXPECT_EQ(record(129), 2);
    EXPECT_EQ(map[64 * 5], 0xFF) << "a name with .. is not kept";
    EXPECT_EQ(map[64 * 6], 0xFF) << "a name with / is not kept";
    // The file gave 64 characters without an end; 63 are kept, and the last byte becomes the
    // terminator.
    EXPECT_EQ(name(7), std::string(63, 'n')) << "names are terminated";
    EXPECT_EQ(record(7), 6);
    // No entry of the file names index 1, so its slot still has the 0xFF fill that marks an empty
    // one.
    EXPECT_EQ(map[64 * 1], 0xFF);
    // Searching the whole map works because the fills 3, 4 and 5 occur neither in the names nor in
    // the 0xFF fill nor in the kept records.
    for (std::uint8_t skipped : {3, 4, 5})
        EXPECT_EQ(std::count(map, map + 14560, skipped), 0) << "the record of a skipped entry, fill " << unsigned(skipped);

    // On again with the map there and the mode on: only port 0's flag.
    std::uint32_t portFlags = 0;
    // Cleared by hand, so that the flag seen below must come from the second call. The unchanged
    // map address shows that the file was not loaded again.
    std::memcpy(&block->ports[0].channelFlags[9], &portFlags, 4);
    EXPECT_EQ(SetRiverlinkControl(RLC_GM_MODE, 1, 0), 0);
    EXPECT_EQ(Val(block->preloadState), mapAddr);
    EXPECT_EQ(Val(block->ports[0].channelFlags[9]) & 0x2, 0x2u);

    // Switching off undoes all of it: the mode bit, the map's address, port 0's flag and the
    // allocation itself.
    EXPECT_EQ(SetRiverlinkControl(RLC_GM_MODE, 0, 0), 0);
    EXPECT_FALSE(Val(block->gmPlayerFlags) & kGmPlayerGmMode);
    EXPECT_EQ(Val(block->preloadState), 0u);
    EXPECT_EQ(Val(block->ports[0].channelFlags[9]) & 0x2, 0u);
    EXPECT_FALSE(arena->Find(mapAddr)) << "the map is freed";
}

// --- A process without engine -------------------------------------------------------------------

ORBI_TEST_CHILD(midi_without_engine)
{
    int failures = 0;
    // Failures are counted and printed, not asserted: the child hands its count back, and the
    // parent expects 0.
    auto expect = [&](bool ok, const char* what, unsigned code) {
        if (!ok) {
            std::fprintf(stderr, "%s: code 0x%x\n", what, code);
            ++failures;
        }
    };
    std::uint32_t out = 0;
    for (WORD code = 0; code <= 18; ++code) {
        // Without an engine the basic codes answer busy, with the legacy state as the exception:
        // it succeeds, for set and get alike.
        const WORD want = code == RLC_LEGACY_STATE ? 0 : kRlBusy;
        expect(SetRiverlinkControl(code, 1, 1) == want, "set", code);
        expect(GetRiverlinkControl(code, 1, &out) == want, "get", code);
    }
    for (WORD code = 0x1000; code <= 0x1017; ++code) {
        // These two are answered without an engine, so they are left out of the loop and checked
        // below.
        if (code == RLC_GET_GLOBAL_OBJS || code == RLC_GET_VERSION)
            continue;
        expect(SetRiverlinkControl(code, 1, 1) == kRlNotAvailable, "set", code);
        expect(GetRiverlinkControl(code, 1, &out) == kRlNotAvailable, "get", code);
    }
    // Starts as a non-null pointer, so that the null expected afterwards must have been written by
    // the call.
    void* objs = &out;
    expect(GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &objs) == 0 && objs == nullptr, "global objs", RLC_GET_GLOBAL_OBJS);
    std::uint16_t version = 0;
    expect(GetRiverlinkControl(RLC_GET_VERSION, 0, &version) == 0 && version == 1876, "version", RLC_GET_VERSION);
    expect(OpenRiverlinkMidiEx(0, 0) == kRlNotAvailable, "open", 0);
    expect(CloseRiverlinkMidi(0) == kRlNotAvailable, "close", 0);
    expect(SendRiverlinkMidi(0, 0x90, 60, 100) == kRlNotAvailable, "send", 0);
    expect(SendRiverlinkMidiEx(0, 0x643C90) == kRlNotAvailable, "send ex", 0);
    expect(IsSynthesizerLoaded() == 0, "loaded", 0);
    return failures;
}

TEST(MidiWithoutEngine, EveryCodeAnswersItsNoEngineCode)
{
    // No host is started, and the checks run in a child process, because this one may have been
    // attached by earlier tests.
    rt::WriteQuietStartSettings();
    EXPECT_EQ(rt::RunChild("midi_without_engine"), 0);
}

}  // namespace
