// The output stage: the unity shortcut and the general path, pan, ramps, sends before and
// after the fader, returns, meters, out-of-range values, the card writer for one, two and
// sixteen outputs, the hold bit, the capture tap, dither at the card and refused set-ups.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "engine/mixer/mix_tables.h"
#include "engine/mixer/output_stage.h"
#include "engine/mixer/tests/mix_rig.h"
#include "engine/mixer/tests/probe_effect.h"
#include "engine/render/render.h"
#include "shared/fixedpoint.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::kx::test;

// The word that four of the marker bytes form; finding it means that the ring was not written
// there.
constexpr std::int32_t kMarked = static_cast<std::int32_t>(0xA5A5A5A5);

// The scalar reference for the mixer's products. Strips and returns use shift 1, where 16,384 is
// unity; sends use shift 2, where 8,192 is.
std::int32_t Scaled(std::int32_t x, std::int32_t g, int shift) { return fx::shlSat32(fx::mulShiftSat(x, g, 15), shift); }
// The card gets four times the mix with saturation, so a mix of 1 << 30 already ends at the
// largest 32-bit value.
std::int32_t Card(std::int32_t mix) { return fx::shlSat32(mix, 2); }

// The expected strip gain: ((V x pan) >> 15) x M >> 15, + 2 on a direct route when
// non-zero, limited and made even.
std::int32_t StripGain(unsigned volume, unsigned panEntry, unsigned level, bool direct)
{
    // The order of the two shifts matters, since each drops a fraction. For volume 96, a hard pan
    // and full level the evened product is 16,382, which is the gain of a cross route; the direct
    // route's extra 2 lifts it to exactly 16,384.
    std::int64_t g = ((std::int64_t{kMixVolume[volume]} * kMixPan[panEntry]) >> 15) * kMixVolume[level] >> 15;
    // A product of 0 stays 0, so a muted or fully panned-away channel is silent and does not leak
    // at a gain of 2.
    if (direct && g != 0)
        g += 2;
    // Even targets suit a ramp that moves by 2 per sample: it lands on the target and cannot step
    // over it.
    return static_cast<std::int32_t>(std::min<std::int64_t>(g, 32766)) & ~1;
}

// Gains settle: controls are read with the pairs idle (current = target at once) and the
// returns ramp to their targets.
void Settle(MixRig& rig, unsigned blocks = 264)
{
    std::uint32_t out = rig.hw().rings[0].offset;
    // The position returned by one block has to be handed to the next one, because the mixer wraps
    // it inside the ring. Four blocks are enough for the strip controls, which are read at every
    // fourth block; the default of 264 also covers a return's ramp to 16,384.
    for (unsigned b = 0; b < blocks; ++b)
        out = rig.Block(out, 0, 0, {});
}

// The offset o counts samples, while the block call takes bytes, so a fill at 32 belongs to a
// block at 128. The value function is a plain function pointer and can hold no captured state.
void FillChannel(MixRig& rig, unsigned c, unsigned o, std::int32_t (*f)(unsigned c, unsigned i))
{
    for (unsigned i = 0; i < kMixBlock; ++i)
        rig.Channel(c, o)[i] = f(c, i);
}

std::int32_t Odd(unsigned c, unsigned i)
{
    // The sign alternates from sample to sample, and the term in c keeps the two channels of a
    // pair apart. Channel 0 starts with 3 and then -123,460.
    return static_cast<std::int32_t>((i % 2 ? -1 : 1) * (static_cast<std::int32_t>(i) * 123457 + 3 + 2 * c));
}

// The four gains of a pair are even to left, even to right, odd to left and odd to right. At the
// defaults the direct ones are unity and the cross ones 0, the one case in which samples are added
// without a multiplication and so keep their lowest bit.
TEST(KxOutputStrips, DefaultSettingsPassAPairBitExactly)
{
    MixRig rig(HwSetup{{0}, 2, 32});
    Settle(rig, 4);
    const KxGain* g = rig.mixer().pairGains[0];
    EXPECT_EQ(g[0].target, kUnityGain);
    EXPECT_EQ(g[3].target, kUnityGain);
    EXPECT_EQ(g[1].target, 0);
    EXPECT_EQ(g[2].target, 0);

    FillChannel(rig, 0, 0, Odd);
    FillChannel(rig, 1, 0, Odd);
    rig.Channel(0)[7] = 1 << 30;  // saturates at the card
    rig.MarkRings();
    // The mix starts at 5 and not at 0, which shows that the strips add to what is already there.
    rig.Block(rig.hw().rings[0].offset, 0, 5);
    for (unsigned i = 0; i < kMixBlock; ++i) {
        EXPECT_EQ(rig.Out(0, 0)[i], 5 + rig.Channel(0)[i]) << i;
        EXPECT_EQ(rig.Out(0, 1)[i], 5 + rig.Channel(1)[i]) << i;
        EXPECT_EQ(rig.Ring32(0, 8 * i), Card(5 + rig.Channel(0)[i])) << i;
        EXPECT_EQ(rig.Ring32(0, 8 * i + 4), Card(5 + rig.Channel(1)[i])) << i;
    }
    EXPECT_EQ(rig.Ring32(0, 8 * 7), INT32_MAX);
}

// Only the odd channel's pan changes, but the whole pair leaves the shortcut, so the even channel
// is now rounded too although its own gain is still unity.
TEST(KxOutputStrips, TheGeneralPathMultipliesWhereTheUnityCaseAdds)
{
    // Both channels hard left: odd->left is 16382, so the pair leaves the unity case and the
    // even channel's 16384 becomes (x * 16384) >> 15, doubled: its lowest bit goes.
    MixRig rig(HwSetup{{0}, 2, 32});
    rig.block().channels[1].pan.value = 0;
    Settle(rig, 4);
    const KxGain* g = rig.mixer().pairGains[0];
    ASSERT_EQ(g[0].target, StripGain(96, 127, 127, true));
    ASSERT_EQ(g[0].target, kUnityGain);
    ASSERT_EQ(g[2].target, StripGain(96, 127, 127, false));
    ASSERT_EQ(g[2].target, 16382);
    ASSERT_EQ(g[3].target, 0);

    FillChannel(rig, 0, 0, Odd);
    FillChannel(rig, 1, 0, Odd);
    rig.Block(rig.hw().rings[0].offset, 0, 0);
    for (unsigned i = 0; i < kMixBlock; ++i) {
        const std::int32_t e = rig.Channel(0)[i], d = rig.Channel(1)[i];
        // Both channels now land on the left side. The odd one uses 16,382, since the extra 2
        // belongs only to its direct route, which is the right side.
        EXPECT_EQ(rig.Out(0, 0)[i], Scaled(e, kUnityGain, 1) + Scaled(d, 16382, 1)) << i;
        EXPECT_EQ(rig.Out(0, 1)[i], 0) << i;
    }
    // Sample 0 of channel 0 is 3: the product shifted down is 1, and doubled it is 2.
    EXPECT_NE(Scaled(rig.Channel(0)[0], kUnityGain, 1), rig.Channel(0)[0]) << "odd samples show the difference";
}

// Samples at the edges of the products' halves and of saturation, for the settled gains'
// block paths.
std::int32_t Edge(unsigned c, unsigned i)
{
    // The extremes of the range, the values around 0x8000 and 0x10000 where the low half carries
    // into the high half, and those around a half, a quarter and an eighth of full scale where the
    // doublings begin to saturate.
    static constexpr std::int32_t kEdges[kMixBlock] = {
        INT32_MIN, INT32_MAX, -1, 1, 0x7FFF, 0x8000, 0xFFFF, 0x10000, -0x8000, -0x8001, 0x7FFF8000,
        static_cast<std::int32_t>(0x80008000), static_cast<std::int32_t>(0x8000FFFF), 0x3FFFFFFF, 0x40000000,
        -0x40000000, -0x40000001, 0x1FFFFFFF, 0x20000000, -0x20000000, -0x20000001, 0x0FFFFFFF, 0x10000000,
        -0x10000000, -0x10000001, 0x7FFFFFFE, INT32_MIN + 1, 0x12348765, -0x5678ABCD, 0x4000, -0x4001, 0};
    // Each channel starts five places further on, so the two channels of a pair meet with
    // different edge values: at sample 0, INT32_MIN meets 0x8000.
    return kEdges[(i + 5 * c) % kMixBlock];
}

TEST(KxOutputStrips, SettledGainsMatchTheScalarFormulasAtTheEdges)
{
    // Both channels hard left (16384 and 16382 to the left), sends after and before the
    // fader (8194, 16386) and a full one: every product, doubling and sum at its limits.
    MixRig rig(HwSetup{{0}, 2, 32});
    tagKXGlobal_Objs& b = rig.block();
    b.channels[1].pan.value = 0;
    b.channels[0].send[0].value = 96;
    b.channels[1].send[0].value = 96;
    b.channels[1].postFader[0] = 0;
    b.channels[0].send[1].value = 127;
    b.channels[0].postFader[1] = 0;
    // A bus count of 0 keeps the returns out of the output mix, so the strips' sums can be checked
    // on their own while the buses are still filled.
    b.auxBusCount = 0;  // the buses are read here, not returned
    Settle(rig, 8);
    const KxGain* g = rig.mixer().pairGains[0];
    ASSERT_EQ(g[0].current, kUnityGain);
    ASSERT_EQ(g[2].current, 16382);
    // The first index is the channel and the second the bus.
    const std::int32_t s0 = rig.mixer().sendGains[0][0].current, s1 = rig.mixer().sendGains[1][0].current;
    const std::int32_t s2 = rig.mixer().sendGains[0][1].current;
    ASSERT_EQ(s0, 8194);
    ASSERT_EQ(s1, 16386);
    ASSERT_EQ(s2, kMixVolume[127] & ~1);

    // The two large seeds start the mix near half of full scale on either side, so adding the
    // strips runs into both saturation limits.
    for (const std::int32_t seed : {0, 1 << 30, -(1 << 30) - 7}) {
        SCOPED_TRACE(seed);
        FillChannel(rig, 0, 0, Edge);
        FillChannel(rig, 1, 0, Edge);
        rig.Block(rig.hw().rings[0].offset, 0, seed, {0});
        for (unsigned i = 0; i < kMixBlock; ++i) {
            const std::int32_t e = rig.Channel(0)[i], d = rig.Channel(1)[i];
            // Saturation makes the order count: the even channel is added to the seed and limited,
            // and only then is the odd one added. Summing the two channels first could give
            // another result whenever the first addition overflows.
            EXPECT_EQ(rig.Out(0, 0)[i], fx::addSat32(fx::addSat32(seed, Scaled(e, kUnityGain, 1)), Scaled(d, 16382, 1)))
                << i;
            EXPECT_EQ(rig.Out(0, 1)[i], seed) << i;
            EXPECT_EQ(rig.Bus(0, 0)[i], Scaled(e, s0, 2)) << i;
            EXPECT_EQ(rig.Bus(0, 1)[i], Scaled(d, s1, 2)) << i;
            EXPECT_EQ(rig.Bus(1, 0)[i], Scaled(e, s2, 2)) << i;
        }
    }
}

// Pan uses two entries of one table: the right side reads the entry at the pan value and the left
// side the entry at 127 minus it. There is no exact centre, so pan 64 is slightly louder on the
// right.
TEST(KxOutputStrips, ACentredPanFollowsThePanTable)
{
    MixRig rig;
    rig.block().channels[0].pan.value = 64;
    rig.block().channels[1].pan.value = 64;
    Settle(rig, 4);
    const KxGain* g = rig.mixer().pairGains[0];
    // Left of pan 64 is entry 63 (23220), right entry 64 (23478); not 23736 each.
    EXPECT_EQ(g[0].target, StripGain(96, 63, 127, true));
    EXPECT_EQ(g[1].target, StripGain(96, 64, 127, false));
    EXPECT_EQ(g[2].target, StripGain(96, 63, 127, false));
    EXPECT_EQ(g[3].target, StripGain(96, 64, 127, true));
    // The literal values pin the result independently of StripGain, which reads the same tables as
    // the mixer. For the left side (16,386 x 23,220) >> 15 is 11,611 before the output level and
    // the direct route's 2 are applied.
    EXPECT_EQ(g[0].target, 11612);
    EXPECT_EQ(g[1].target, 11738);
}

TEST(KxOutputStrips, GainsMoveTwoPerSampleAndLevelZeroSilencesWithinTheRamp)
{
    MixRig rig;
    Settle(rig, 4);
    constexpr std::int32_t x = 1 << 20;
    for (unsigned c : {0u, 1u})
        std::fill_n(rig.Channel(c), kMixBlock, x);
    // The output levels come in pairs, left then right, so register 0 touches only the left side
    // and the right one must keep its full level throughout.
    rig.hw().outputLevel[0].value = 0;  // output 0 left
    std::vector<std::int32_t> left, right;
    std::uint32_t out = rig.hw().rings[0].offset;
    // Up to 4 blocks pass until the change is read, 8,192 / 32 = 256 blocks hold the ramp, and 2
    // more show that the output stays silent afterwards.
    for (unsigned b = 0; b < 4 + 8192 / 32 + 2; ++b) {
        out = rig.Block(out, 0, 0);
        left.insert(left.end(), rig.Out(0, 0), rig.Out(0, 0) + kMixBlock);
        right.insert(right.end(), rig.Out(0, 1), rig.Out(0, 1) + kMixBlock);
    }
    // The strip counter stood at 4: the change is read at the 4th block from here. That
    // block still takes the unity case (every gain 0 or 16384), adding at full level while the
    // gain already moves; the general path takes over from the next block.
    const std::size_t start = 3 * kMixBlock;
    for (std::size_t k = 0; k < start + kMixBlock; ++k)
        ASSERT_EQ(left[k], x) << k;
    // The gain has already moved before the sample is multiplied, hence k + 1. The first sample
    // checked, k = 32, uses 16,384 - 66 = 16,318, and the last, k = 8,191, uses 0.
    for (std::size_t k = kMixBlock; k < 8192; ++k)
        ASSERT_EQ(left[start + k], Scaled(x, kUnityGain - 2 * static_cast<std::int32_t>(k + 1), 1)) << k;
    for (std::size_t k = start + 8192; k < left.size(); ++k)
        ASSERT_EQ(left[k], 0) << k;
    for (std::size_t k = 0; k < right.size(); ++k)
        ASSERT_EQ(right[k], x) << "the other side keeps its gain " << k;
}

// Channels 0 and 2 feed the left side of bus 0 and channel 1 its right side. The three show a send
// that follows the volume, one that does not, and one that still feeds its bus while its own fader
// is down.
TEST(KxOutputSends, SendsFollowTheFaderOrNotAndLaterPairsAdd)
{
    MixRig rig;
    tagKXGlobal_Objs& b = rig.block();
    b.inputChannelCount = 4;
    b.channels[0].send[0].value = 96;   // after the fader, volume 96: 8194
    b.channels[1].send[0].value = 96;
    b.channels[1].postFader[0] = 0;     // before the fader: 16386
    b.channels[2].send[0].value = 96;
    b.channels[2].postFader[0] = 0;
    b.channels[2].volume.value = 0;     // still feeds
    b.channels[3].send[0].value = 0;    // off
    b.channels[3].send[1].value = 200;  // off
    b.channels[3].postFader[1] = 0;
    Settle(rig, 8);
    // After the fader the send level is multiplied by the volume: 16,386 x 16,386 >> 15 is 8,194.
    // Before the fader the 16,386 is used as it stands, so it is about twice as loud.
    const std::int32_t post = (kMixVolume[96] * kMixVolume[96]) >> 15;
    EXPECT_EQ(post, 8194);
    EXPECT_EQ(rig.mixer().sendGains[0][0].current, post);
    EXPECT_EQ(rig.mixer().sendGains[1][0].current, 16386);
    EXPECT_EQ(rig.mixer().sendGains[2][0].current, 16386);
    EXPECT_EQ(rig.mixer().sendGains[3][0].current, 0);
    EXPECT_EQ(rig.mixer().sendGains[3][1].current, 0);

    for (unsigned c = 0; c < 4; ++c)
        FillChannel(rig, c, 32, Odd);
    for (unsigned bus = 0; bus < kAuxBuses; ++bus)
        for (unsigned side = 0; side < 2; ++side)
            std::fill_n(rig.Bus(bus, side, 32), kMixBlock, 12345);
    rig.Block(rig.hw().rings[0].offset, 128, 0, {0, 1});
    for (unsigned i = 0; i < kMixBlock; ++i) {
        const std::int32_t* c[4] = {rig.Channel(0, 32), rig.Channel(1, 32), rig.Channel(2, 32), rig.Channel(3, 32)};
        EXPECT_EQ(rig.Bus(0, 0, 32)[i], fx::addSat32(Scaled(c[0][i], post, 2), Scaled(c[2][i], 16386, 2))) << i;
        // Channel 3 is also an odd channel, but its send to this bus is at 0, which leaves channel
        // 1 alone on the right.
        EXPECT_EQ(rig.Bus(0, 1, 32)[i], Scaled(c[1][i], 16386, 2)) << i;
        for (unsigned bus = 1; bus < kAuxBuses; ++bus)
            for (unsigned side = 0; side < 2; ++side)
                ASSERT_EQ(rig.Bus(bus, side, 32)[i], 0) << bus << " " << side << " " << i;
    }
    EXPECT_EQ(Scaled(1 << 20, 8192, 2), 1 << 20) << "8192 is a unity send";
}

// The input counts cover the normal case, none, an odd count with no full pair, and 33, one more
// than there are channels. In each of them the buses must end at zero and the output mix must stay
// as it was seeded.
TEST(KxOutputSends, SilentPairsStillStartEveryBusFromZeroAndReturnsAddNothing)
{
    struct Case { std::uint32_t inputs; };
    for (const Case c : {Case{2}, Case{0}, Case{1}, Case{33}}) {
        SCOPED_TRACE(c.inputs);
        MixRig rig;
        // The full path's send passes: the idle path leaves buses nobody reads as they are
        // (idle_path_tests.cpp holds it to the full path's output).
        KxMixerSetIdleSkip(rig.ctx(), false);
        rig.block().inputChannelCount = c.inputs;
        // The sends are open, so a bus stays at zero because nothing is playing and not because
        // its sends are off.
        for (tagVChannel& ch : rig.block().channels)
            ch.send[5].value = 96;
        Settle(rig);
        for (unsigned bus = 0; bus < kAuxBuses; ++bus)
            for (unsigned side = 0; side < 2; ++side)
                std::fill_n(rig.Bus(bus, side, 64), kMixBlock, 999);
        rig.Block(rig.hw().rings[0].offset, 256, 77, {});
        for (unsigned bus = 0; bus < kAuxBuses; ++bus)
            for (unsigned side = 0; side < 2; ++side)
                for (unsigned i = 0; i < kMixBlock; ++i)
                    ASSERT_EQ(rig.Bus(bus, side, 64)[i], 0) << bus << " " << side << " " << i;
        for (unsigned i = 0; i < kMixBlock; ++i) {
            // The returns have ramped up by now, so the untouched 77 shows that they read buses
            // that were cleared in this same block.
            ASSERT_EQ(rig.Out(0, 0, 64)[i], 77);
            ASSERT_EQ(rig.Out(0, 1, 64)[i], 77);
        }
    }
}

// A probe on each of four buses writes known values, so no channel has to play. Buses 0 and 2 go
// to output 0 and bus 1 to output 1; bus 3 lies past the count of 3.
TEST(KxOutputReturns, EachBusReturnsIntoItsOutputUpToTheBusCount)
{
    MixRig rig(HwSetup{{0, 1}, 2, 32});
    tagKXGlobal_Objs& b = rig.block();
    b.auxBusCount = 3;
    b.buses[1].output = 1;
    b.buses[2].returnLeft.value = 127;
    Probe probe;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);
    for (unsigned bus : {0u, 1u, 2u, 3u})
        ASSERT_EQ(InsertProbe(rig.ctx(), kProbeId, true, bus), 0);
    // The callback fills the left buffer of the stereo effect and, kMixBufferSamples further on,
    // the right one. The two sides differ in size and sign, so a mix-up between sides or buses
    // changes the sum.
    probe.action = [](const ProbeCall& call, std::int32_t* x) {
        for (unsigned i = 0; i < kMixBlock; ++i) {
            x[i] = static_cast<std::int32_t>((call.owner + 1) * 1000001 + i);
            x[kMixBufferSamples + i] = -static_cast<std::int32_t>((call.owner + 1) * 3001 + i);
        }
    };
    // 520 blocks are 16,640 samples, a little more than the 16,382 steps of 2 that the loud gain
    // needs.
    Settle(rig, 520);  // the loud return ramps 16,382 samples
    const KxGain* g = rig.mixer().busGains[0];
    EXPECT_EQ(g[0].current, kUnityGain) << "96 with output level 127";
    // A return gain is the bus level times the output level, limited to 32,766 and cut to a
    // multiple of 4. Strip gains are only made even. That cut is why level 96 lands on exactly
    // 16,384 here without an added 2.
    const std::int32_t loud = static_cast<std::int32_t>(std::min<std::int64_t>((std::int64_t{kMixVolume[127]} * kMixVolume[127]) >> 15, 32766)) & ~3;
    EXPECT_EQ(rig.mixer().busGains[2][0].current, loud);

    rig.Block(rig.hw().rings[0].offset, 0, 0, {});
    for (unsigned i = 0; i < kMixBlock; ++i) {
        const auto bl = [&](unsigned bus) { return static_cast<std::int32_t>((bus + 1) * 1000001 + i); };
        const auto br = [&](unsigned bus) { return -static_cast<std::int32_t>((bus + 1) * 3001 + i); };
        // Bus 3 still has its default output 0, so its values would appear in this sum if the
        // count did not hold it back.
        EXPECT_EQ(rig.Out(0, 0)[i], Scaled(bl(0), kUnityGain, 1) + Scaled(bl(2), loud, 1)) << i;
        EXPECT_EQ(rig.Out(0, 1)[i], Scaled(br(0), kUnityGain, 1) + Scaled(br(2), kUnityGain, 1)) << i;
        EXPECT_EQ(rig.Out(1, 0)[i], Scaled(bl(1), kUnityGain, 1)) << "bus 3 is beyond the count " << i;
        EXPECT_EQ(rig.Out(1, 1)[i], Scaled(br(1), kUnityGain, 1)) << i;
    }
}

// Channel meters are refreshed together with the strip controls at every 4th block, output meters
// at every 8th call of the returns. The test stops one block short of each point, sets the samples
// and then checks that the meter moved just then.
TEST(KxOutputMeters, ChannelAndOutputMetersFollowTheirLaws)
{
    MixRig rig(HwSetup{{0}, 2, 32});
    tagKXGlobal_Objs& b = rig.block();
    b.channels[0].volume.value = 100;
    b.channels[0].meter = 40;
    b.channels[1].meter = 90;
    rig.hw().meters[0] = 20;
    rig.hw().meters[1] = 500;  // out of range: taken as 127
    Settle(rig, 3);
    // The 4th block reads the channel controls and meters; the 8th the output meters.
    rig.Channel(0)[0] = 0x01234567;
    rig.Channel(1)[0] = -0x00800000;  // (x >> 16) x V >> 22 is -1: counted as 0
    rig.Block(rig.hw().rings[0].offset, 0, 0, {0});
    const auto channelMeter = [](std::int32_t x, unsigned volume, unsigned old) {
        std::int32_t v = ((x >> 16) * kMixVolume[volume]) >> 22;
        if (v == -1)
            v = 0;
        const unsigned a = static_cast<unsigned>(std::abs(v));
        // The level grows by 8 per step plus 2 for every second step, up to 127: a = 5 gives 40 +
        // 4 = 44.
        const unsigned m = a >= 128 ? 127 : std::min(8 * a + 2 * (a >> 1), 127u);
        // The meter is smoothed: one eighth of the new reading and seven eighths of the old value.
        return (kMixMeter[m] + 7 * old) >> 3;
    };
    EXPECT_EQ(b.channels[0].meter, channelMeter(0x01234567, 100, 40));
    EXPECT_EQ(b.channels[1].meter, channelMeter(-0x00800000, 96, 90));
    EXPECT_NE(b.channels[0].meter, 40);

    for (unsigned k = 0; k < 3; ++k)
        rig.Block(rig.hw().rings[0].offset, 0, 0, {});
    EXPECT_EQ(+rig.hw().meters[0], 20u) << "seven blocks: not yet";
    EXPECT_EQ(+rig.hw().meters[1], 500u);
    // The 8th returns call reads the mixes as the returns left them (the buses are silent).
    const std::int32_t seeds[4] = {0x10000000, -0x7000000, 3, 0x1FFFFFFF};
    for (unsigned k = 0; k < 4; ++k) {
        // The meter looks at samples 0, 2, 4 and 6 of the block, so the values go there. The right
        // side gets them with the opposite sign, to show how negative sums round.
        rig.Out(0, 0)[2 * k] = seeds[k];
        rig.Out(0, 1)[2 * k] = -seeds[k];
    }
    // The returns stage is called directly, as the 8th call. A whole block would build the mixes
    // again and lose the values just written.
    KxMixAuxReturns(rig.ctx(), rig.mixer(), 0);
    const auto outputMeter = [&](int sign, std::uint32_t old) {
        std::int64_t v = 0;
        for (unsigned k = 0; k < 4; ++k)
            v += (sign * seeds[k]) >> 2;
        // The shift rounds down, so the sides differ although the values only change sign: the
        // left sum gives 10 and level 80, the right one gives -11 and level 88.
        v >>= 24;
        const unsigned level = static_cast<unsigned>(std::min<std::int64_t>(8 * std::llabs(v), 127));
        return (kMixMeter[level] + 3 * std::min<std::uint32_t>(old, 127)) >> 2;
    };
    EXPECT_EQ(+rig.hw().meters[0], outputMeter(1, 20));
    EXPECT_EQ(+rig.hw().meters[1], outputMeter(-1, 500));
    EXPECT_NE(+rig.hw().meters[0], 20u);
}

TEST(KxOutputStrips, OutOfRangeValuesAreCleanedWhereTheyAreUsed)
{
    MixRig rig(HwSetup{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}});
    // 20 active outputs claimed: 16 are served, nothing past the 32 registers and meters.
    rig.hw().activeOutputs = 20;
    // Sixteen bytes right behind the hardware block get a pattern. If 20 outputs were served, the
    // registers and meters for the last four would be reached past the tables' ends, and this
    // pattern helps to notice a write there.
    std::uint8_t* after = reinterpret_cast<std::uint8_t*>(&rig.hw()) + sizeof(tagKXHwOutput);
    std::memset(after, 0x3C, 16);
    KxMixerConfigure(rig.ctx(), KXMIX_OUTPUT_SETUP);
    EXPECT_EQ(rig.mixer().geometry.outputs, 16u);

    tagKXGlobal_Objs& b = rig.block();
    b.inputChannelCount = 4;
    b.channels[0].volume.value = 200;  // taken as 127
    b.channels[0].pan.value = 255;     // taken as 127
    // 16 is the first number past the last output, 15, so this is the exact limit. The strip is
    // left out and counted, not moved to another output.
    b.channels[2].output = 16;         // no such output: pair 1 is not mixed
    b.buses[0].output = 40;
    Settle(rig, 16);
    const KxGain* g = rig.mixer().pairGains[0];
    EXPECT_EQ(g[0].target, 0) << "hard right";
    EXPECT_EQ(g[1].target, StripGain(127, 127, 127, false));
    EXPECT_GT(rig.mixer().stats.outputsRefused, 0u);
    // Pair 1 plays loudly, so zeros on the sixteen outputs mean that it was really dropped.
    std::fill_n(rig.Channel(2), kMixBlock, 1 << 20);
    rig.Block(rig.hw().rings[0].offset, 0, 0, {1});
    for (unsigned j = 0; j < 16; ++j)
        EXPECT_EQ(rig.Out(j, 0)[0], 0) << j;
    EXPECT_TRUE(std::all_of(after, after + 16, [](std::uint8_t v) { return v == 0x3C; }));
}

// ---------------------------------------------------------------------------
// The card writer.

struct OutputCase {
    std::vector<unsigned> enabled;
    // With 2, left and right alternate inside one ring; with 1, each side has a ring of its own.
    std::uint32_t channelsPerRing;
    std::uint32_t bitWidth;
};

// The top part tells the channel, the middle the sample, and the lowest bits the channel again.
// The step of 0x8000 becomes 0x20000 after the card's factor of 4, so neighbouring samples still
// differ by 2 in a 16-bit frame.
std::int32_t PairValue(unsigned c, unsigned i) { return static_cast<std::int32_t>((c + 1) * 0x10000 * 4 + i * 0x8000 + c); }

TEST(KxOutputWriter, FillsTheRingsOfOneTwoAndSixteenOutputsAsTheEnableMapSays)
{
    std::vector<unsigned> all(16);
    std::iota(all.begin(), all.end(), 0u);
    const OutputCase cases[] = {
        {{0}, 2, 16}, {{4}, 2, 32}, {{1, 5}, 2, 16}, {{3, 7}, 1, 32}, {all, 2, 16}, {all, 1, 32}, {{}, 2, 16},
    };
    for (const OutputCase& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.enabled.size() << " outputs, " << t.channelsPerRing << " per ring, "
                                          << t.bitWidth << " bits");
        MixRig rig(HwSetup{t.enabled, t.channelsPerRing, t.bitWidth});
        // An empty enable map still gives one output, so the last case expects 1 and not 0.
        const unsigned outputs = std::max<unsigned>(1, static_cast<unsigned>(t.enabled.size()));
        ASSERT_EQ(rig.mixer().geometry.outputs, outputs);
        rig.block().inputChannelCount = 32;
        // The sixteen pairs are dealt out in turn: with two outputs, pairs 0, 2, 4 and so on go to
        // output 0 and the odd ones to output 1.
        for (unsigned k = 0; k < kMixPairs; ++k)
            rig.block().channels[2 * k].output = k % outputs;
        Settle(rig, 4);
        for (unsigned c = 0; c < kMixInputs; ++c)
            FillChannel(rig, c, 0, PairValue);
        rig.MarkRings();
        const unsigned sample = t.bitWidth == 16 ? 2 : 4;
        const unsigned frame = sample * t.channelsPerRing;
        // Sixteen frames before the end, so the first half of the block fills the ring's tail and
        // the second half continues at its start. The returned position is therefore 16 frames
        // past the start.
        const std::uint32_t start = rig.ringBytes - 16 * frame;  // the block wraps halfway
        const std::uint32_t next =
            rig.Block(rig.hw().rings[0].offset + start, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        EXPECT_EQ(next, +rig.hw().rings[0].offset + 16 * frame);

        for (unsigned j = 0; j < outputs; ++j)
            for (unsigned side = 0; side < 2; ++side)
                for (unsigned i = 0; i < kMixBlock; ++i) {
                    std::int32_t mix = 0;
                    for (unsigned k = j; k < kMixPairs; k += outputs)
                        mix = fx::addSat32(mix, PairValue(2 * k + side, i));
                    const std::int32_t card = Card(mix);
                    // With two channels per ring, output j uses ring j. With one, it uses rings 2j
                    // and 2j + 1, so the right side of output 1 is found in ring 3.
                    const unsigned ring = t.channelsPerRing == 2 ? j : 2 * j + side;
                    const std::uint32_t at = start + i * frame + (t.channelsPerRing == 2 ? side * sample : 0);
                    if (t.bitWidth == 16)
                        ASSERT_EQ(rig.Ring16(ring, at), static_cast<std::int16_t>(card >> 16)) << j << " " << side << " " << i;
                    else
                        ASSERT_EQ(rig.Ring32(ring, at), card) << j << " " << side << " " << i;
                }
        // Nothing else in the rings in use, and rings beyond them untouched.
        const unsigned used = outputs * (t.channelsPerRing == 2 ? 1 : 2);
        for (unsigned r = 0; r < 32; ++r) {
            const std::uint8_t* ring = rig.engine.arena.base() + rig.rings[r].offset;
            // The wrapped block covers the first 16 frames and the last 16, so only the stretch
            // between them must still hold the marker.
            for (std::uint32_t at = 16 * frame; at < start; at += 4)
                ASSERT_EQ(ring[at], 0xA5) << r << " " << at;
            if (r >= used) {
                for (std::uint32_t at = 0; at < rig.ringBytes; at += 64)
                    ASSERT_EQ(ring[at], 0xA5) << "ring " << r << " is not in use";
            }
        }
    }
}

TEST(KxOutputWriter, SixteenBitFramesAreTheHighHalfOfFourTimesTheMixSaturated)
{
    // A pair at its defaults passes the channels to the output bit-exactly; the block
    // straight in the ring and wrapping halfway, with and without a 16-bit capture.
    for (const bool wraps : {false, true})
        for (const bool captured : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (wraps ? "wrapping" : "straight") << (captured ? ", captured" : ""));
            MixRig rig(HwSetup{{0}, 2, 16});
            Settle(rig, 4);
            const KernelAddr buffer = rig.engine.arena.Allocate(4096, 64);
            if (captured) {
                tagKXGlobal_Objs& b = rig.block();
                b.captureBuffer = buffer;
                // The limit is the offset of the buffer's last byte, one less than its size.
                b.captureWrapLimit = 4095;
                b.captureOutputPairs = 1;
                b.captureFlags = kCaptureOpen | kCaptureRunning | kCaptureStereo | kCapture16Bit;
            }
            FillChannel(rig, 0, 0, Edge);
            FillChannel(rig, 1, 0, Edge);
            rig.MarkRings();
            // A stereo 16-bit frame has 4 bytes, so the wrapping case starts 64 bytes before the
            // end and the 128-byte block is split in two halves.
            const std::uint32_t start = wraps ? rig.ringBytes - 16 * 4 : 256;
            rig.Block(rig.hw().rings[0].offset + start, 0, 0);
            const std::uint8_t* tap = rig.engine.arena.base() + buffer.offset;
            for (unsigned i = 0; i < kMixBlock; ++i)
                for (unsigned side = 0; side < 2; ++side) {
                    // A sample of 0x4000 becomes 0x10000 and gives 1, while -1 becomes -4 and
                    // still gives -1, since the shift rounds down. 0x3FFFFFFF is beyond a quarter
                    // of the positive range and saturates.
                    const auto want = static_cast<std::int16_t>(Card(rig.Channel(side)[i]) >> 16);
                    ASSERT_EQ(rig.Ring16(0, (start + 4 * i + 2 * side) % rig.ringBytes), want) << side << " " << i;
                    if (captured) {
                        std::int16_t got;
                        std::memcpy(&got, tap + 4 * i + 2 * side, 2);
                        ASSERT_EQ(got, want) << side << " " << i;
                    }
                }
            const std::uint8_t* ring = rig.engine.arena.base() + rig.rings[0].offset;
            EXPECT_EQ(ring[(start + 128) % rig.ringBytes], 0xA5) << "nothing past the block";
            EXPECT_EQ(ring[(start + rig.ringBytes - 1) % rig.ringBytes], 0xA5) << "nothing before it";
        }
}

// The three positions are the first byte after the ring, a frame before it, and one inside it that
// falls in the middle of a 4-byte frame. Each comes back unchanged and is counted.
TEST(KxOutputWriter, APositionOutsideTheFirstRingWritesNothing)
{
    MixRig rig;
    rig.MarkRings();
    const std::uint32_t base = rig.hw().rings[0].offset;
    for (const std::uint32_t out : {base + rig.ringBytes, base - 4, base + 2})
        EXPECT_EQ(rig.Block(out), out);
    EXPECT_EQ(rig.mixer().stats.positionsRefused, 3u);
    EXPECT_EQ(rig.Ring16(0, 0), static_cast<std::int16_t>(0xA5A5));
}

// The hold replaces the whole block with zeros but still advances the position, so the card goes
// on playing silence. Effects, the seeded mix and the count that times the control reads are left
// as they are, and the next block without the bit carries on from there.
TEST(KxOutputWriter, UnderTheHoldBitTheCardGetsSilenceAndNothingElseRuns)
{
    MixRig rig;
    Settle(rig, 4);
    Probe probe;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);
    ASSERT_EQ(InsertProbe(rig.ctx(), kProbeId, false, 0), 0);
    rig.block().engineFlags |= kEngineMixerHold;
    std::fill_n(rig.Channel(0), kMixBlock, 1 << 24);
    rig.MarkRings();
    const std::uint32_t counter = rig.mixer().stripCounter;
    const std::uint32_t out = rig.hw().rings[0].offset + 512;
    EXPECT_EQ(rig.Block(out, 0, 12345), out + 128) << "the card position moves on";
    for (unsigned i = 0; i < 2 * kMixBlock; ++i)
        ASSERT_EQ(rig.Ring16(0, 512 + 2 * i), 0) << i;
    EXPECT_TRUE(probe.calls.empty());
    EXPECT_EQ(rig.mixer().stripCounter, counter);

    rig.block().engineFlags &= ~kEngineMixerHold;
    rig.Block(out, 0, 0);
    EXPECT_EQ(probe.calls.size(), 1u);
    // 1 << 24 times 4 is 1 << 26, whose high half is 1,024.
    EXPECT_EQ(rig.Ring16(0, 512), static_cast<std::int16_t>(Card(1 << 24) >> 16));
}

// ---------------------------------------------------------------------------
// The capture tap.

struct CaptureRig : MixRig {
    KernelAddr buffer;
    // Builds a rig whose capture is already running. The limit is the last byte offset in use, and
    // the position lets a test begin part-way into the buffer.
    explicit CaptureRig(std::uint32_t flags, std::uint32_t limit, std::uint32_t bufferBytes, std::uint32_t position = 0)
        : MixRig(HwSetup{{0}, 2, 32})
    {
        // 64 more bytes than the test asked for are allocated and filled with 0xEE, so a write
        // past the buffer's end stays inside the arena and can be seen.
        buffer = engine.arena.Allocate(bufferBytes + 64, 64);
        std::memset(engine.arena.base() + buffer.offset, 0xEE, bufferBytes + 64);
        tagKXGlobal_Objs& b = block();
        b.captureFlags = kCaptureOpen | kCaptureRunning | kCaptureStereo | flags;
        b.captureOutputPairs = 1;
        b.captureWrapLimit = limit;
        b.capturePosition = position;
        b.captureBuffer = buffer;
        b.captureBufferServer = ToServer(buffer);
    }
    std::uint8_t* Captured(std::uint32_t at) { return engine.arena.base() + buffer.offset + at; }
};

// Five blocks go through a buffer that holds four, so the last one lands at the start again. Each
// captured sample is compared with the one in the card's ring and not with a calculated value.
TEST(KxCaptureTap, SixteenAndTwentyFourBitFramesHoldWhatTheCardGets)
{
    for (const bool bits24 : {false, true}) {
        SCOPED_TRACE(bits24);
        const unsigned frame = bits24 ? 6 : 4;
        CaptureRig rig(bits24 ? kCapture24Bit : kCapture16Bit, 4 * 32 * frame - 1, 4 * 32 * frame);
        // Capture is paused while the gains settle, or those four blocks would move the position
        // and the byte count before the comparison starts.
        rig.block().captureFlags &= ~kCaptureRunning;
        Settle(rig, 4);
        rig.block().captureFlags |= kCaptureRunning;
        std::uint32_t out = rig.hw().rings[0].offset;
        for (unsigned blk = 0; blk < 5; ++blk) {
            for (unsigned i = 0; i < kMixBlock; ++i) {
                rig.Channel(0)[i] = static_cast<std::int32_t>(blk * 0x01010101u + i * 0x00123456u);
                rig.Channel(1)[i] = -static_cast<std::int32_t>(blk * 0x00707070u + i * 0x00345678u);
            }
            // Read before the block runs, because the block moves the position on.
            const std::uint32_t position = rig.block().capturePosition;
            const std::uint32_t at = out - rig.hw().rings[0].offset;
            out = rig.Block(out, 0, 0x1357);
            for (unsigned i = 0; i < kMixBlock; ++i)
                for (unsigned side = 0; side < 2; ++side) {
                    const std::int32_t card = rig.Ring32(0, at + 8 * i + 4 * side);
                    // A 24-bit sample takes three bytes, lowest first: a card value of 0x12345678
                    // is stored as 56 34 12. Its upper 16 bits therefore start at byte 1, where a
                    // 16-bit sample has them at byte 0.
                    const std::uint8_t* f = rig.Captured(position + i * frame + side * (frame / 2));
                    std::int16_t high;
                    std::memcpy(&high, f + (bits24 ? 1 : 0), 2);
                    ASSERT_EQ(high, static_cast<std::int16_t>(card >> 16)) << blk << " " << i << " " << side;
                    if (bits24) {
                        ASSERT_EQ(f[0], static_cast<std::uint8_t>(card >> 8)) << "low byte first";
                    }
                }
            // The byte count is a running total and does not wrap with the position: after five
            // 16-bit blocks it is 640 while the position is back at 128.
            EXPECT_EQ(+rig.block().captureByteCount, (blk + 1) * 32 * frame);
        }
        EXPECT_EQ(+rig.block().capturePosition, 32 * frame) << "the 4th block wrapped to 0";
        EXPECT_EQ(*rig.Captured(4 * 32 * frame), 0xEE) << "nothing past the buffer";
    }
}

TEST(KxCaptureTap, ThePositionWrapsAtTheLimitAndNeverWritesPastTheBuffer)
{
    // Wrap limit 999 (a 1,000-byte buffer, allocated as 1,024): from 0 the 8th block wraps.
    CaptureRig fits(kCapture16Bit, 999, 1024);
    for (unsigned blk = 0; blk < 8; ++blk) {
        // Each block adds 32 frames of 4 bytes. The 8th starts at 896 and ends at 1,024, past the
        // limit of 999 but still within the allocated size, so it is written and the position
        // returns to 0.
        EXPECT_EQ(+fits.block().capturePosition, 128 * blk);
        fits.Block(fits.hw().rings[0].offset);
    }
    EXPECT_EQ(+fits.block().capturePosition, 0u);
    EXPECT_EQ(fits.mixer().stats.captureRefused, 0u);

    // From 4 the 8th block would end 4 bytes past the buffer: not written, restart at 0.
    CaptureRig shifted(kCapture16Bit, 999, 1024, 4);
    for (unsigned blk = 0; blk < 7; ++blk)
        shifted.Block(shifted.hw().rings[0].offset);
    // Seven blocks from 4 end at 900. One more would end at 1,028, so it is refused as a whole
    // instead of being split or shortened.
    EXPECT_EQ(+shifted.block().capturePosition, 4u + 7 * 128);
    shifted.Block(shifted.hw().rings[0].offset);
    EXPECT_EQ(+shifted.block().capturePosition, 0u);
    EXPECT_EQ(shifted.mixer().stats.captureRefused, 1u);
    EXPECT_EQ(*shifted.Captured(1024), 0xEE);
    // The refused block is not counted, so the total stays at 896.
    EXPECT_EQ(+shifted.block().captureByteCount, 7u * 128);

    // A position beyond the limit, or a buffer outside the arena, captures nothing.
    CaptureRig beyond(kCapture16Bit, 999, 1024, 5000);
    // A position past the limit is not clipped: the block is dropped, the refusal is counted, and
    // the next one may start at 0.
    beyond.Block(beyond.hw().rings[0].offset);
    EXPECT_EQ(+beyond.block().capturePosition, 0u);
    beyond.block().captureBuffer = KernelAddr(0xFFFFF000);
    beyond.Block(beyond.hw().rings[0].offset);
    EXPECT_EQ(beyond.mixer().stats.captureRefused, 2u);
    EXPECT_EQ(+beyond.block().captureByteCount, 0u);
}

// ---------------------------------------------------------------------------
// Dither at the card, through the block frame.

TEST(KxOutputDither, SilenceAtTheCardIsTriangularDitherWithoutBias)
{
    constexpr unsigned kBlocks = 1u << 15;  // 2^20 samples per side
    for (const std::uint32_t bits : {16u, 32u}) {
        SCOPED_TRACE(bits);
        MixRig rig(HwSetup{{0}, 2, bits});
        rig.block().outputFlags |= kOutputStationRunning;
        std::int64_t sum = 0;
        std::vector<std::uint64_t> bins(8);
        std::uint32_t position = rig.hw().rings[0].offset;
        for (unsigned b = 0; b < kBlocks; ++b) {
            const std::uint32_t at = position - rig.hw().rings[0].offset;
            position = KxRenderBlock(rig.ctx(), position);
            for (unsigned i = 0; i < 2 * kMixBlock; ++i) {
                if (bits == 16) {
                    sum += rig.Ring16(0, at + 2 * i);
                } else {
                    // The division undoes the card's factor of 4. It is exact, because the values
                    // are far from saturation and so are multiples of 4.
                    const std::int32_t d = rig.Ring32(0, at + 4 * i) / 4;
                    ASSERT_GE(d, 8192 - 16384);
                    ASSERT_LT(d, 8192 + 16384);
                    // Moving the range up by 8,192 makes it start at 0, and eight bins of 4,096
                    // cover it. The peak at 8,192 is where bin 4 begins.
                    ++bins[static_cast<unsigned>(d + 8192) / 4096];
                }
            }
        }
        const double n = 2.0 * kMixBlock * kBlocks;
        if (bits == 16) {
            // The dither is centred on 8,192, which the card's factor turns into 32,768: half a
            // 16-bit step. This offsets the rounding down of the shift to 16 bits, so the mean
            // comes out at 0 and not half a step low.
            EXPECT_NEAR(sum / n, 0.0, 0.01) << "mean in card LSB";
        } else {
            // Triangular on [-8192, 24576): bin k holds (2k + 1) / 32 of the mass below the
            // peak and (15 - 2k) / 32 above it.
            for (unsigned k = 0; k < 8; ++k) {
                // This gives 1, 3, 5, 7, 7, 5, 3 and 1 thirty-seconds, which add up to the whole.
                const double expected = (k < 4 ? 2.0 * k + 1 : 15.0 - 2.0 * k) / 32.0;
                EXPECT_NEAR(bins[k] / n, expected, 0.005) << "bin " << k;
            }
        }
    }
}

// Covers the reasons for refusing an output set-up and how the result travels back. The return
// value speaks for the other flags, and the separate out parameter tells whether the set-up itself
// failed.
TEST(KxOutputSetup, RefusedSetUpsServeNoOutput)
{
    MixRig unequal(HwSetup{{0}, 2, 16, 8192, 44100});
    unequal.hw().engineRate = 32000;
    // 9 is neither of the two results, so finding 0 or 1 later proves that the call wrote the
    // variable.
    std::uint32_t setup = 9;
    // The refusal reaches the caller; the other flags are still handled.
    EXPECT_EQ(KxMixerConfigure(unequal.ctx(), KXMIX_OUTPUT_SETUP | KXMIX_OUTPUT_LEVELS, &setup), 1u);
    EXPECT_EQ(setup, 1u);
    EXPECT_EQ(unequal.mixer().geometry.outputs, 0u);
    unequal.MarkRings();
    const std::uint32_t out = unequal.hw().rings[0].offset;
    // With no output served, a block has nowhere to write and hands the position back unchanged.
    EXPECT_EQ(unequal.Block(out), out);
    EXPECT_EQ(unequal.Ring16(0, 0), static_cast<std::int16_t>(0xA5A5));

    struct Case { std::uint32_t perRing, mask; };
    // Three or no channels per ring are refused. So are a mask that is not a power of two minus 1
    // and a ring of 64 bytes, which is shorter than one 128-byte block.
    for (const Case c : {Case{3, 8191}, Case{0, 8191}, Case{2, 8190}, Case{2, 63}}) {
        MixRig rig;
        rig.hw().channelsPerRing = c.perRing;
        rig.hw().ringMask = c.mask;
        EXPECT_EQ(KxOutputSetup(rig.ctx(), rig.mixer()), 1u) << c.perRing << " " << c.mask;
        EXPECT_EQ(rig.mixer().geometry.outputs, 0u);
    }

    // A ring outside the arena: the outputs before it are served.
    MixRig partial(HwSetup{{0, 1, 2}});
    partial.hw().rings[1] = KernelAddr(0xFFFFF000);
    KxMixerConfigure(partial.ctx(), KXMIX_OUTPUT_SETUP);
    // Serving stops at the first bad ring. Output 2 has a good one but is not served either, so
    // the outputs in use stay numbered without a gap.
    EXPECT_EQ(partial.mixer().geometry.outputs, 1u);

    // The render positions start again at every set-up.
    MixRig rig;
    rig.ctx().render.mix.readPhase = 12345;
    rig.ctx().render.mix.writePosition = 444;
    setup = 9;
    EXPECT_EQ(KxMixerConfigure(rig.ctx(), KXMIX_OUTPUT_SETUP, &setup), 0u);
    EXPECT_EQ(setup, 0u);
    setup = 9;
    EXPECT_EQ(KxMixerConfigure(rig.ctx(), KXMIX_ROUTING, &setup), 1u);
    EXPECT_EQ(setup, 0u) << "no set-up asked for";
    EXPECT_EQ(rig.ctx().render.mix.readPhase, 0u);
    EXPECT_EQ(rig.ctx().render.mix.writePosition, 0u);
    EXPECT_EQ(rig.ctx().render.mix.phaseIncrement, 1u << 26);
    EXPECT_EQ(rig.ctx().engineRate, 44100u);
}

// A refused set-up must be found out before anything is stored, or rendering would go on with half
// of the new state. The fields get values that a successful set-up would replace, so a change in
// one of them shows an early write.
TEST(KxOutputSetup, ARefusedSetUpLeavesTheRenderPositionsAndRates)
{
    struct Case {
        const char* what;
        std::uint32_t engineRate, perRing, mask;
    };
    for (const Case c : {Case{"unequal rates", 32000, 2, 8191}, Case{"three channels a ring", 44100, 3, 8191},
                         Case{"ring not a power of two", 44100, 2, 8190}}) {
        MixRig rig;
        KxMixPositions& mix = rig.ctx().render.mix;
        mix.readPhase = 12345;
        mix.writePosition = 444;
        mix.phaseIncrement = 777;
        mix.engineRate = 22050;
        rig.ctx().engineRate = 22050;
        rig.hw().engineRate = c.engineRate;
        rig.hw().channelsPerRing = c.perRing;
        rig.hw().ringMask = c.mask;
        std::uint32_t setup = 9;
        KxMixerConfigure(rig.ctx(), KXMIX_OUTPUT_SETUP, &setup);
        EXPECT_EQ(setup, 1u) << c.what;
        EXPECT_EQ(mix.readPhase, 12345u) << c.what;
        EXPECT_EQ(mix.writePosition, 444u) << c.what;
        EXPECT_EQ(mix.phaseIncrement, 777u) << c.what;
        EXPECT_EQ(mix.engineRate, 22050u) << c.what;
        EXPECT_EQ(rig.ctx().engineRate, 22050u) << c.what;
    }
}

// Silence for a render call that cannot render: whole blocks into every ring the way the
// writer addresses them, the mixes untouched; nothing while an output set-up holds the
// geometry.
TEST(KxOutputSilence, WholeBlocksOfZerosIntoEveryRingUnlessASetUpIsUnderWay)
{
    MixRig rig(HwSetup{{0, 3}, 1, 24});
    ASSERT_EQ(rig.mixer().geometry.outputs, 2u);
    std::fill_n(rig.Out(0, 0), kMixBlock, 77);
    rig.MarkRings();
    const std::uint32_t base = rig.hw().rings[0].offset;
    // 24-bit output uses 4-byte samples here, and with one channel per ring a block takes 128
    // bytes in every ring.
    const std::uint32_t start = base + 8192 - 4 * 32;  // the second block wraps to the ring's start
    // 100 samples hold three whole blocks of 32; the remaining 4 are not written. The first block
    // fills the ring's end and the other two its start, which puts the next position at 256.
    EXPECT_EQ(KxMixerSilence(rig.ctx(), start, 100), base + 2 * 4 * 32) << "three whole blocks";
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned i = 0; i < 96; ++i)
            ASSERT_EQ(rig.Ring32(r, 8192 - 128 + 4 * i), 0) << r << " " << i;
        // The words just before and just after the three blocks must still carry the marker, which
        // holds the length to exactly 96 samples.
        EXPECT_EQ(rig.Ring32(r, 8192 - 132), kMarked) << r;
        EXPECT_EQ(rig.Ring32(r, 256), kMarked) << r;
    }
    EXPECT_EQ(rig.Out(0, 0)[0], 77);

    rig.MarkRings();
    // The test takes the flag itself to stand for a set-up in progress. The silence call does not
    // wait for it: it returns the same position, writes nothing and counts the refusal.
    rig.mixer().geometryBusy.test_and_set();
    EXPECT_EQ(KxMixerSilence(rig.ctx(), base, 128), base);
    rig.mixer().geometryBusy.clear();
    EXPECT_EQ(rig.Ring32(0, 0), kMarked);
    EXPECT_EQ(rig.mixer().stats.silenceRefused, 1u);
}

}  // namespace
