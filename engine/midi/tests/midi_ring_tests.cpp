// The MIDI event ring: a writer in another thread, full ring, download
// hold, index wrap, cleaning of untrusted words, routing and fan-out, the deferred queue of
// held channels and the guarded drain.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "engine/midi/tests/ring_test_support.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::KxTestEngine;
using namespace orbi::kx::ringtest;

TEST(KxMidiRing, WriterThreadEventsDrainInOrderAndComplete)
{
    KxTestEngine engine;
    constexpr std::uint32_t kCount = 200000;
    std::uint64_t refused = 0;
    std::thread writer([&] { refused = WriteSequence(engine.block(), kCount); });
    ReadSequence(engine.ctx, kCount);
    writer.join();
    EXPECT_EQ(KxMidiRingPending(engine.block()), 0u);
    // With 200,000 events through 1,023 places the writer met a full ring; it waited.
    RecordProperty("refused", std::to_string(refused));
}

TEST(KxMidiRing, FullRingRefusesAndCountsInsteadOfOverwriting)
{
    KxTestEngine engine;
    KxMidiRingWriter writer(engine.block());
    for (std::uint32_t n = 0; n < kMidiRingCapacity; ++n)
        ASSERT_TRUE(writer.Write(Encode(n))) << n;
    EXPECT_EQ(KxMidiRingPending(engine.block()), kMidiRingCapacity);
    EXPECT_FALSE(writer.Write(Encode(5000)));
    EXPECT_FALSE(writer.Write(Encode(5001)));
    EXPECT_EQ(writer.refused(), 2u);
    EXPECT_EQ(engine.block().outputFlags & kOutputRingWriting, 0u) << "the writing bit is cleared after every write";

    Recorder r;
    r.DrainPending(engine.ctx);
    ASSERT_EQ(r.seen.size(), kMidiRingCapacity);
    for (std::uint32_t n = 0; n < kMidiRingCapacity; ++n)
        ASSERT_EQ(Decode(r.seen[n]), n);
    EXPECT_TRUE(writer.Write(Encode(7))) << "room again once read";
}

TEST(KxMidiRing, DownloadHoldKeepsEventsAndItsEndDropsThem)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    KxMidiRingWriter writer(b);
    b.hold = 1;
    for (std::uint32_t n = 0; n < 5; ++n)
        writer.Write(Encode(n));

    Recorder r;
    r.Drain(engine.ctx, 5);
    KxDrainMidiForRender(engine.ctx);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(b.midiReadIndex, 0u) << "nothing consumed under the hold";
    EXPECT_EQ(KxMidiRingPending(b), 5u);

    b.legacyEventCount = 3;
    KxMidiRingReleaseHold(b);
    EXPECT_EQ(b.hold, 0u);
    EXPECT_EQ(b.legacyEventCount, 0u);
    EXPECT_EQ(KxMidiRingPending(b), 0u) << "events written during the hold are dropped";
    r.DrainPending(engine.ctx);
    EXPECT_TRUE(r.seen.empty());

    writer.Write(Encode(42));
    r.DrainPending(engine.ctx);
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(Decode(r.seen[0]), 42u);
}

TEST(KxMidiRing, IndicesWrapAndTheCountIsCappedAtWhatWasWritten)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    b.midiReadIndex = 1020;
    b.midiWriteIndex = 3;
    const unsigned slots[] = {1020, 1021, 1022, 1023, 0, 1, 2};
    for (unsigned i = 0; i < 7; ++i)
        b.midiRing[slots[i]] = Encode(i);
    EXPECT_EQ(KxMidiRingPending(b), 7u);

    Recorder r;
    r.Drain(engine.ctx, 1000);  // more than was written: only complete entries are read
    ASSERT_EQ(r.seen.size(), 7u);
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(Decode(r.seen[i]), i);
    EXPECT_EQ(b.midiReadIndex, 3u);

    // Index words out of range (any process may write them) are taken modulo 1,024.
    b.midiReadIndex = 0xFC00 | 5;
    b.midiWriteIndex = 0xFC00 | 6;
    b.midiRing[5] = Encode(99);
    r.seen.clear();
    r.Drain(engine.ctx, 1);
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(Decode(r.seen[0]), 99u);
    EXPECT_EQ(b.midiReadIndex, 6u);
}

TEST(KxMidiRing, UntrustedWordsAreCleanedAndBadPortsDropped)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    KxMidiRingWriter writer(b);
    writer.Write({0xFE93, 0xFFC0, 0x8085, 1});   // status 0x93 (direct flag kept), data to 7 bits
    writer.Write({0x0090, 60, 100, 4});           // routing index beyond the table
    writer.Write({0x0090, 60, 100, 0xFFFF});
    writer.Write({0x0190, 61, 1, 9});             // direct port 9: no engine port
    writer.Write({0x01C2, 0x01FF, 0x0080, 1});    // a program change's program: a byte
    Recorder r;
    r.DrainPending(engine.ctx);
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0], (Seen{1, 0x93, 3, 0x40, 0x05})) << "0xFE93 has the direct flag: port 1 itself";
    EXPECT_EQ(r.seen[1], (Seen{1, 0xC2, 2, 0xFF, 0x00})) << "program 255 reaches the dispatcher";
    EXPECT_EQ(engine.ctx.stats.ringEntriesDropped, 3u);
    EXPECT_EQ(b.midiReadIndex, 5u) << "dropped entries are consumed";
}

TEST(KxMidiRing, RoutingFansOutInPortOrderAndDirectEventsIgnoreIt)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    KxMidiRingWriter writer(b);
    b.portRouting[0] = 0x0F;
    b.portRouting[1] = 0;
    b.portRouting[2] = 0x01;
    writer.Write({0xB2, 7, 100, 0});   // routing 0x0F: ports 0, 1, 2, 3
    writer.Write({0xB2, 7, 101, 1});   // routing 0: dropped
    writer.Write({0x190, 60, 64, 2});  // direct: port 2 only, whatever its routing byte says
    writer.Write({0xFE, 0, 0, 2});     // active sensing through routing byte 2: port 0
    b.lastStatus[0] = 0x11;
    Recorder r;
    r.DrainPending(engine.ctx);
    const std::vector<Seen> want = {
        {0, 0xB2, 2, 7, 100}, {1, 0xB2, 2, 7, 100}, {2, 0xB2, 2, 7, 100}, {3, 0xB2, 2, 7, 100},
        {2, 0x90, 0, 60, 64}, {0, 0xFE, 14, 0, 0},
    };
    EXPECT_EQ(r.seen, want);
    EXPECT_EQ(b.lastStatus[0], 0xB2) << "0xFE is dispatched but never stored as the last status";
    EXPECT_EQ(b.lastStatus[1], 0xB2);
    EXPECT_EQ(b.lastStatus[2], 0x90);
    EXPECT_EQ(engine.ctx.stats.ringEntriesDropped, 1u);
}

TEST(KxMidiRing, NoteEventsOfAHeldChannelWaitForItsProgramChange)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    KxMidiRingWriter writer(b);
    b.pendingProgramChanges[3] = 1;
    writer.Write({0x93, 60, 100, 0});  // held: deferred
    writer.Write({0xB3, 7, 90, 0});    // control changes are not held
    writer.Write({0x83, 60, 0, 0});    // held
    writer.Write({0x40, 1, 2, 0});     // a data word on channel 0: not held (channel 0 is free)
    writer.Write({0x193, 62, 1, 0});   // direct-port note-on: the word is above 0x9F, not held
    Recorder r;
    r.DrainPending(engine.ctx);
    const std::vector<Seen> passed = {{0, 0xB3, 3, 7, 90}, {0, 0x40, 0, 1, 2}, {0, 0x93, 3, 62, 1}};
    EXPECT_EQ(r.seen, passed);
    EXPECT_EQ(KxDeferredEventCount(engine.ctx), 2u);
    r.seen.clear();

    // Still held: a retry pass moves the entries to the tail, unchanged and in order.
    r.Drain(engine.ctx, 0);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(KxDeferredEventCount(engine.ctx), 2u);

    b.pendingProgramChanges[3] = 0;
    r.Drain(engine.ctx, 0);
    const std::vector<Seen> want = {{0, 0x93, 3, 60, 100}, {0, 0x83, 3, 60, 0}};
    EXPECT_EQ(r.seen, want);
    EXPECT_EQ(KxDeferredEventCount(engine.ctx), 0u);

    // A stray data word on a held channel waits too (the whole word is compared with 0x9F).
    b.pendingProgramChanges[0] = 1;
    writer.Write({0x40, 1, 2, 0});
    r.seen.clear();
    r.DrainPending(engine.ctx);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(KxDeferredEventCount(engine.ctx), 1u);
}

TEST(KxMidiRing, AFullDeferredQueueDropsTheNewEventAndKeepsItsOwn)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    KxMidiRingWriter writer(b);
    b.pendingProgramChanges[0] = 1;
    for (unsigned k = 0; k < kDeferredSlots + 3; ++k)
        writer.Write({0x90, static_cast<std::uint16_t>(k), 100, 0});
    Recorder r;
    r.DrainPending(engine.ctx);
    EXPECT_EQ(KxDeferredEventCount(engine.ctx), kDeferredSlots);
    EXPECT_EQ(engine.ctx.stats.deferredDropped, 3u);

    b.pendingProgramChanges[0] = 0;
    r.Drain(engine.ctx, 0);
    ASSERT_EQ(r.seen.size(), kDeferredSlots);
    for (unsigned k = 0; k < kDeferredSlots; ++k)
        EXPECT_EQ(r.seen[k].data1, k) << "the first 32 held events, in order";
}

TEST(KxMidiRing, GuardedDrainRunsACallMadeDuringADrainAfterIt)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    KxMidiRingWriter writer(b);
    writer.Write({0xB0, 7, 33, 0});
    engine.ctx.guard.busy = true;  // as inside a running drain
    KxDrainMidiGuarded(engine.ctx, 1);
    EXPECT_EQ(b.midiReadIndex, 0u);
    EXPECT_EQ(engine.ctx.guard.pending, 1u);

    engine.ctx.guard.busy = false;
    writer.Write({0xB0, 7, 44, 0});
    KxDrainMidiGuarded(engine.ctx, 1);  // drains its own entry, then the one left pending
    EXPECT_EQ(b.midiReadIndex, 2u);
    EXPECT_EQ(b.ports[0].ccData.rows[7][0], 44);
    EXPECT_FALSE(engine.ctx.guard.busy);
    EXPECT_EQ(engine.ctx.guard.pending, 0u);
}

TEST(KxMidiRing, RenderDrainClearsTheDrainRequestOnlyWhenItDrains)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    b.drainRequest = 1;
    KxDrainMidiForRender(engine.ctx);
    EXPECT_EQ(b.drainRequest, 1) << "empty ring, empty deferred queue: nothing is called";

    KxMidiRingWriter(b).Write({0xB0, 10, 5, 0});
    KxDrainMidiForRender(engine.ctx);
    EXPECT_EQ(b.drainRequest, 0);
    EXPECT_EQ(b.ports[0].ccData.rows[10][0], 5);
}

}  // namespace
