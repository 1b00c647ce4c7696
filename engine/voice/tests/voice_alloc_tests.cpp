// Voice allocation and stealing: free voices first, the stealing order with a full table at
// several polyphonies, recycled and reused voices, the headroom release, cuts, pair mode,
// the round robin and the governor. Every victim gets a fast release, never a cut.
#include <gtest/gtest.h>

#include "engine/voice/voice_alloc.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::KxTestEngine;

// Builds a voice table by hand, asks the allocator for a voice and checks both the returned index
// and what happened to the other voices. Sounding and FillAll write voice records directly, so a
// test that depends on the active count sets it in the shared block itself. Alloc then runs the
// allocator on channel 0 of port 0, which SetUp selects first. Stolen, Cut and CountForced read
// the outcome back from the same records, so they also see flags and rates left by an earlier
// step.
struct AllocTest : ::testing::Test {
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();

    void SetUp() override { engine.SelectChannel(0, 0); }

    // Writes only the fields listed here. Flags, one-shot, key group and the like keep whatever
    // the record held, so a test sets those after the call. Clearing kPlayReserved matters because
    // a reserved voice cannot be taken.
    tagKXVoice& Sounding(unsigned i, unsigned key, std::int32_t level, std::uint32_t age, unsigned channel = 0)
    {
        tagKXVoice& v = engine.voice(i);
        v.state = kStateSustain;
        v.keyHeld = kKeyDown;
        v.channel = static_cast<std::uint16_t>(channel);
        v.key = static_cast<std::uint16_t>(key);
        v.portState = engine.ctx.portStateAddrs[0];
        v.eg1Level = level;
        v.streamOrCount = age;
        v.playFlags = kPlayNoteOnMono & ~kPlayReserved;
        v.velocity = 64;
        return v;
    }
    // Levels rise by 0x10000 per index, so voice 0 is the quietest until a test changes it. Keys
    // stay within 40 to 69, below the high-key bound of 77 used further down.
    void FillAll(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            Sounding(i, 40 + i % 30, 0x40000000 + static_cast<std::int32_t>(i) * 0x10000, 50000);
    }
    std::uint16_t Alloc(unsigned key, bool normal = true, bool layered = false, std::uint16_t velocity = 100,
                        const tagRegion* region = nullptr)
    {
        return KxAllocVoice(engine.ctx, key, normal, layered, velocity, region);
    }
    // A steal and a cut leave the same key state and the same forced flag, so the release rate
    // alone tells them apart.
    static bool Stolen(const tagKXVoice& v)
    {
        return v.keyHeld == kKeyReleased && (v.voiceFlags & kVoiceForced) && v.eg1ReleaseRate == kStealReleaseRate;
    }
    static bool Cut(const tagKXVoice& v)
    {
        return v.keyHeld == kKeyReleased && (v.voiceFlags & kVoiceForced) && v.eg1ReleaseRate == kCutReleaseRate;
    }
    // Counts the flag whatever the rate, so cuts and flags planted by the test are included.
    unsigned CountForced(unsigned count) const
    {
        unsigned n = 0;
        for (unsigned i = 0; i < count; ++i)
            n += (engine.voice(i).voiceFlags & kVoiceForced) != 0;
        return n;
    }
};

TEST_F(AllocTest, TheFirstFreeAvailableVoiceWins)
{
    Sounding(0, 60, 0x10000000, 0);
    Sounding(1, 61, 0x10000000, 0);
    engine.voice(2).voiceFlags = kVoiceStreamService;  // being refilled: not available
    engine.voice(3).playFlags = kPlayReserved;         // being set up
    engine.voice(4).voiceFlags = kVoiceForced;         // a stolen voice whose release ended
    EXPECT_EQ(Alloc(62), 5);
    EXPECT_EQ(engine.ctx.allocCursor, 5);
    // The one forced voice is voice 4, flagged above by the test itself.
    EXPECT_EQ(CountForced(kVoices), 1u) << "headroom is plenty: nobody released";
}

// Every voice sounds: the quietest is reset and returned, the old high voice gets a steal release.
class StealTest : public AllocTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(StealTest, AFullTableStealsByTheFixedOrder)
{
    const unsigned polyphony = GetParam();
    b.polyphony = static_cast<std::uint16_t>(polyphony);
    b.voiceLimit = static_cast<std::uint16_t>(polyphony);
    b.activeVoices = static_cast<std::uint16_t>(polyphony);
    FillAll(polyphony);
    // FillAll gives the last voice the highest level, so without the override below it would be
    // the loudest, not the quietest.
    const unsigned quiet = polyphony - 1;
    tagKXVoice& q = engine.voice(quiet);
    q.eg1Level = 0x01000000;
    q.voiceFlags = kVoiceFilterOn | kVoiceStereoPair;
    q.playFlags2 = 2;
    // With a polyphony of 1 this is the same record as q. The level is then left alone so that the
    // voice stays quiet, and no second voice exists to be stolen.
    tagKXVoice& high = engine.voice(0);  // the old high voice: the victim of the fixed order
    high.key = 90;
    high.streamOrCount = 200000;
    if (polyphony > 1)
        high.eg1Level = 0x50000000;

    const std::uint16_t r = Alloc(60);
    EXPECT_EQ(r, quiet) << "the quietest available voice is reset and returned at once";
    EXPECT_EQ(q.playFlags, 0);
    EXPECT_EQ(q.playFlags2, 0);
    EXPECT_EQ(q.voiceFlags, 0u);
    EXPECT_EQ(engine.ctx.allocCursor, quiet);
    if (polyphony > 1) {
        EXPECT_TRUE(Stolen(high)) << "a fast release with rate 27104, not a cut";
        EXPECT_EQ(high.state, kStateSustain) << "it keeps sounding until its release ends";
    }
    // The returned voice has its flags reset, so only the victim can still count here.
    EXPECT_EQ(CountForced(polyphony), polyphony > 1 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Polyphony, StealTest, ::testing::Values(1u, 2u, 64u, 160u));

TEST_F(AllocTest, ReleaseTriggerVoicesGoFirstAndAFinishedStolenVoiceIsRecycled)
{
    b.polyphony = b.voiceLimit = b.activeVoices = 8;
    FillAll(8);
    tagKXVoice& rt = engine.voice(3);
    // The top bit of the velocity marks a release-trigger voice, and the lower bits hold its
    // velocity, here 50.
    rt.velocity = 0x8000 | 50;
    rt.streamOrCount = 30000;
    tagKXVoice& done = engine.voice(6);
    // Free but still flagged as forced, the state that is passed over while an ordinary free voice
    // exists. With the table full it is the one to recycle.
    done.state = kStateFree;
    done.voiceFlags = kVoiceForced;
    EXPECT_EQ(Alloc(70), 6) << "the stolen voice whose release ended is taken";
    EXPECT_TRUE(Stolen(rt)) << "and the release-trigger voice is released to make room";
}

TEST_F(AllocTest, ARepeatedKeyReusesItsOwnStolenVoiceAsItIs)
{
    b.polyphony = b.voiceLimit = b.activeVoices = 4;
    FillAll(4);
    tagKXVoice& old = engine.voice(2);
    // FillAll(4) uses keys 40 to 43, so only this voice matches key 64. Voice 0 is quieter, which
    // means an answer of 2 cannot come from the level.
    old.key = 64;
    old.voiceFlags = kVoiceForced;
    old.streamOrCount = 45000;
    old.playFlags = kPlaySampler | kPlayStreamed;
    EXPECT_EQ(Alloc(64), 2);
    EXPECT_EQ(old.playFlags, kPlaySampler | kPlayStreamed) << "taken as it is";
}

TEST_F(AllocTest, HeadroomBelowTheTransitionVoicesReleasesAQuietOldVoiceInAdvance)
{
    b.polyphony = b.voiceLimit = 16;
    b.activeVoices = 14;
    b.transitionVoices = 4;  // 16 - 14 = 2 < 4
    // Levels fall with the index here, down to 0x2F300000 at voice 13, so voices 5 and 9 below are
    // still the two quietest.
    for (unsigned i = 0; i < 14; ++i)
        Sounding(i, 50, 0x30000000 - static_cast<std::int32_t>(i) * 0x100000, 10000);
    Sounding(5, 80, 0x20000000, 170000);  // old and high: first pass
    Sounding(9, 80, 0x10000000, 170000);  // quieter: the one
    // A free voice is still returned. The release only prepares room for later notes.
    EXPECT_EQ(Alloc(60), 14);
    EXPECT_TRUE(Stolen(engine.voice(9)));
    EXPECT_EQ(CountForced(16), 1u);

    // With no voice old enough for the first passes, the quietest of all goes.
    for (unsigned i = 0; i < 16; ++i)
        engine.voice(i).voiceFlags = 0;
    // The key state and release rate of voice 9 survive from the first round, but its forced flag
    // was cleared, so Stolen passes only if it is released again.
    engine.voice(5).streamOrCount = engine.voice(9).streamOrCount = 0;
    engine.voice(14).state = kStateFree;
    engine.voice(15).state = kStateFree;
    EXPECT_EQ(Alloc(60), 14);
    EXPECT_TRUE(Stolen(engine.voice(9))) << "lowest level of any age";
}

TEST_F(AllocTest, WeightedLevelsSpareBassNotes)
{
    b.polyphony = b.voiceLimit = b.activeVoices = 3;
    Sounding(0, 70, 0x14000000, 90000);  // treble: its level as it is
    Sounding(1, 40, 0x10000000, 90000);  // quieter bass: weighted to 0x1FE00000, spared
    Sounding(2, 65, 0x7000000, 5000);    // too young to be the victim: the quietest, reused
    EXPECT_EQ(Alloc(60), 2);
    // By raw level voice 1 would go, 0x10000000 against 0x14000000. Weighted, it counts as
    // 0x1FE00000, so the treble voice is the lower one.
    EXPECT_TRUE(Stolen(engine.voice(0)));
    EXPECT_FALSE(Stolen(engine.voice(1)));
}

TEST_F(AllocTest, SelfMaskAndKeyGroupsCutWithTheCutRate)
{
    tagKXVoice& same = Sounding(0, 60, 0x40000000, 0);
    same.voiceFlags = kVoiceSelfMask;
    same.velocity = 80;
    tagKXVoice& group = Sounding(1, 62, 0x40000000, 0);
    group.keyGroup = 3;
    tagKXVoice& otherChannel = Sounding(2, 62, 0x40000000, 0, 5);
    otherChannel.keyGroup = 3;
    // Same key and channel as the new note, with velocity 64 from Sounding, which the 80 below
    // exceeds. Only the other port spares it.
    tagKXVoice& otherPort = Sounding(3, 60, 0x40000000, 0);
    otherPort.voiceFlags = kVoiceSelfMask;
    otherPort.portState = engine.ctx.portStateAddrs[1];
    tagRegion region{};
    region.keyGroup = 3;

    Alloc(60, true, false, 80, &region);  // same velocity: no self cut
    EXPECT_FALSE(Cut(same));
    EXPECT_TRUE(Cut(group)) << "key group 3";
    EXPECT_FALSE(Cut(otherChannel));
    EXPECT_FALSE(Cut(otherPort));

    // Undoes the first cut so that another one would show up again.
    group.keyHeld = kKeyDown;
    group.voiceFlags = 0;
    // Velocity 127 is above the 80 of the held voice, so the false second argument is what
    // prevents the self cut.
    Alloc(60, false, false, 127, &region);  // a release-trigger note makes no cuts
    EXPECT_FALSE(Cut(same));
    EXPECT_FALSE(Cut(group));

    region.keyGroup = 0;
    // The comparison is strict: 80 against 80 cut nothing, 81 does.
    Alloc(60, true, false, 81, &region);
    EXPECT_TRUE(Cut(same)) << "a harder repeat of a self-masked key";
    EXPECT_FALSE(Cut(group)) << "key group 0 cuts nothing";
}

TEST_F(AllocTest, PairModeUsesEvenOddPairs)
{
    b.waveManager.dwStatus |= kWmPairMode;
    b.polyphony = b.voiceLimit = 8;
    Sounding(0, 60, 0x40000000, 0);  // a mono note on the even voice of pair 0
    // Voices 2n and 2n + 1 form pair n, and both halves of a stereo note carry the pair flag,
    // which keeps a mono note out of that pair.
    Sounding(2, 61, 0x40000000, 0).voiceFlags = kVoiceStereoPair;  // a stereo note on pair 1
    Sounding(3, 61, 0x40000000, 0).voiceFlags = kVoiceStereoPair;
    EXPECT_EQ(Alloc(62), 1) << "a mono note takes the odd voice of a pair playing another mono note";
    // Makes the allocated voice sound by hand, since no set-up code runs in these tests.
    Sounding(1, 62, 0x40000000, 0);
    EXPECT_EQ(Alloc(63, true, true), 4) << "a stereo note takes an even voice whose partner is free";
    Sounding(5, 64, 0x40000000, 0);
    EXPECT_EQ(Alloc(65, true, true), 6) << "pair 2 has its odd voice busy";
}

TEST_F(AllocTest, ReservedAndLockedVoicesAreNeverTakenEvenByTheRoundRobin)
{
    b.polyphony = b.voiceLimit = 6;
    for (unsigned i = 0; i < 6; ++i) {
        tagKXVoice& v = Sounding(i, 60, 0x20000000, 90000);
        v.oneShot = 1;  // no preference pass takes one-shot voices
    }
    engine.ctx.allocCursor = 1;
    EXPECT_EQ(Alloc(50), 3) << "cursor + 2";
    engine.voice(5).voiceFlags = kVoiceStreamService;
    // Stepping past the end restarts at 0. It is not a modulo, as 7 mod 6 would give 1.
    EXPECT_EQ(Alloc(50), 0) << "3 + 2 is locked; + 2 once more wraps to 0";
    for (unsigned i = 0; i < 6; ++i)
        engine.voice(i).playFlags = kPlayReserved;
    // Callers have to be ready for kNoVoice, as even the last resort respects reservations.
    EXPECT_EQ(Alloc(50), kNoVoice) << "every voice reserved: none";
}

TEST_F(AllocTest, FarOverTheLimitAnotherVoiceIsReleased)
{
    b.polyphony = kVoices;
    b.voiceLimit = 64;
    b.activeVoices = 140;  // 64 - 140 < -64
    for (unsigned i = 0; i < kVoices; ++i)
        Sounding(i, 50, 0x30000000, 50000);
    engine.voice(7).eg1Level = 0x100000;   // reused
    engine.voice(20).key = 80;             // released in addition (key above 77)
    engine.voice(20).eg1Level = 0x2000000;
    // Two voices are affected by one call: the quietest is returned, and the high one is released
    // because 64 - 140 = -76.
    EXPECT_EQ(Alloc(60), 7);
    EXPECT_TRUE(Stolen(engine.voice(20)));
    b.activeVoices = 120;  // 64 - 120 = -56: not far enough
    // Overwrites the quiet voice with an ordinary one, so voice 7 no longer attracts the
    // allocator. Voice 20 keeps its forced flag from the first call.
    engine.voice(7) = engine.voice(8);
    engine.voice(21).key = 80;
    EXPECT_EQ(Alloc(60), 20) << "a voice already being stolen is reused first";
    EXPECT_FALSE(Stolen(engine.voice(21)));
}

TEST_F(AllocTest, GovernorLowersTheLimitWhenStreamsFallBehind)
{
    b.waveManager.dwStatus |= kWmGovernor;
    b.polyphony = kVoices;
    b.voiceLimit = 64;
    b.activeVoices = 20;
    b.loadLimit = 1000;
    b.transitionVoicesSetting = 8;
    tagKXVoice& v = Sounding(0, 60, 0x40000000, 0);
    v.playFlags = kPlaySampler | kPlayStreamed;
    v.playFlags2 = 3;
    v.pitchStep = 8192;
    KxAdjustVoiceLimit(engine.ctx);
    EXPECT_EQ(std::uint16_t{b.voiceLimit}, 42);
    EXPECT_EQ(std::uint16_t{b.transitionVoices}, 8) << "(42 / 8) x 2 = 10, capped by the setting";

    // The previous call lowered the limit, so it is put back before each new calculation.
    b.voiceLimit = 64;
    b.transitionVoicesSetting = 20;
    KxAdjustVoiceLimit(engine.ctx);
    // 42 / 8 is 5 in integer division, doubled to 10, and a setting of 20 no longer caps it.
    EXPECT_EQ(std::uint16_t{b.transitionVoices}, 10);

    // Load at the limit: the limit falls to the active voices; never below 4.
    v.playFlags2 = 0;
    b.voiceLimit = 64;
    b.loadLimit = 1;
    KxAdjustVoiceLimit(engine.ctx);
    EXPECT_EQ(std::uint16_t{b.voiceLimit}, 20);
    b.activeVoices = 2;
    KxAdjustVoiceLimit(engine.ctx);
    EXPECT_EQ(std::uint16_t{b.voiceLimit}, 4);
    // The formula alone would give (4 / 8) x 2 = 0, yet 2 voices are still expected.
    EXPECT_EQ(std::uint16_t{b.transitionVoices}, 2);

    // Run from the allocator only with the governor on and the GM cache off.
    b.voiceLimit = 64;
    b.waveManager.dwStatus |= kWmGmCache;
    Alloc(61);
    EXPECT_EQ(std::uint16_t{b.voiceLimit}, 64);
    b.waveManager.dwStatus &= ~kWmGmCache;
    Alloc(61);
    // The load limit of 1 and the 2 active voices are left from above, so a governor run shows as
    // a drop from 64 to 4.
    EXPECT_EQ(std::uint16_t{b.voiceLimit}, 4);
}

}  // namespace
