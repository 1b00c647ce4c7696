/*
 * Exercises a four-tap delay effect by writing its register bytes, rendering blocks and comparing
 * either the rendered samples or the record read back from the instance. The usual path is
 * tapDelay(), register writes, settle() to let glides finish, then run() with a generated input.
 * block() returns a copy of the record, so it has to be called again after each render. Ring
 * distances are bytes of 4-byte samples, which is why they are shifted right by two and masked
 * before a comparison.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/effects/presets.h"
#include "engine/effects/tapdelay.h"
#include "engine/effects/tests/fxtest.h"

namespace orbi::kxfx {
namespace {

using test::Effect;

KxTapDelayBlock block(Effect& e)
{
    return loadRecord<KxTapDelayBlock>(e.inst());
}

// A tap delay past its first two calls (row 0 loaded twice), ready for its registers.
std::unique_ptr<Effect> tapDelay(unsigned row = 0, std::uint32_t mode = kContextModeBus)
{
    auto e = std::make_unique<Effect>(kTapDelayId, mode);
    e->silence(32);
    e->reg(kTapRegRow) = static_cast<std::uint8_t>(row);
    e->silence(64);
    return e;
}

// Renders silence until the smoothing, row-selected and gliding flags are all clear. The bound of
// 400 passes of 2048 samples ends the wait even if a flag stays set. Clearing the output makes
// index 0 the first sample of the next run.
void settle(Effect& e)
{
    for (int i = 0; i < 400; ++i) {
        e.silence(32 * 64);
        if ((block(e).flags & (kFlagSmoothing | kFlagRowSelected | kFlagTankGliding)) == 0)
            break;
    }
    e.clearOutput();
}

void setTap(Effect& e, unsigned tap, std::uint8_t length, std::uint8_t feedback, std::uint8_t tone, std::uint8_t pan,
            std::uint8_t level)
{
    e.reg(tapReg(tap, kTapLength)) = length;
    e.reg(tapReg(tap, kTapFeedback)) = feedback;
    e.reg(tapReg(tap, kTapTone)) = tone;
    e.reg(tapReg(tap, kTapPan)) = pan;
    e.reg(tapReg(tap, kTapLevel)) = level;
}

// Flat contour: the three bands at one gain pass an impulse as an impulse.
void flatContour(Effect& e)
{
    e.reg(kTapRegHigh) = e.reg(kTapRegMid) = e.reg(kTapRegLow) = 72;
}

// Delay in samples for a length register: bytes first, then a division by four. For 50, 4 x 50 x
// 52920 >> 8 is 41343 bytes, and >> 2 gives 10335 samples.
std::uint32_t expectedLength(std::uint8_t reg)
{
    return ((4u * reg * 52920u) >> 8) >> 2;  // the model's base length, no bounds
}

TEST(TapDelay, TapsSoundAtTheirSetTimes)
{
    const std::uint8_t lengths[4] = {10, 25, 50, 90};
    auto e = tapDelay();
    e->reg(kTapRegMode) = 0;
    flatContour(*e);
    for (unsigned t = 0; t < 4; ++t)
        setTap(*e, t, lengths[t], 0, 127, (t % 2) ? 127 : 0, 127);
    settle(*e);
    const KxTapDelayBlock p = block(*e);
    for (unsigned t = 0; t < 4; ++t)
        EXPECT_EQ(((p.writeIndex - p.readIndex[t]) >> 2) & kTapRingMask, expectedLength(lengths[t])) << t;

    // The longest tap, register 90, sounds after 18604 samples, so a run of 20032 holds all four
    // clicks.
    e->run(20000 + 32, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{i == 0 ? 1 << 26 : 0, 0}; });
    // Taps 1 and 3 are panned hard left, 2 and 4 hard right: two clicks on each side.
    auto clicks = [](const std::vector<std::int32_t>& y) {
        std::vector<std::size_t> at;
        const std::int32_t peak = *std::max_element(y.begin(), y.end());
        for (std::size_t i = 0; i < y.size(); ++i)
            if (y[i] > peak / 2)
                at.push_back(i);
        return at;
    };
    EXPECT_EQ(clicks(e->outL), (std::vector<std::size_t>{expectedLength(lengths[0]), expectedLength(lengths[2])}));
    EXPECT_EQ(clicks(e->outR), (std::vector<std::size_t>{expectedLength(lengths[1]), expectedLength(lengths[3])}));
}

TEST(TapDelay, LengthChangesGlideAndLandOnTheNewTime)
{
    auto e = tapDelay();
    e->reg(kTapRegMode) = 0;
    setTap(*e, 2, 50, 0, 127, 0, 127);
    settle(*e);
    e->reg(tapReg(2, kTapLength)) = 30;
    e->silence(32 * 10);
    const std::uint32_t mid = ((block(*e).writeIndex - block(*e).readIndex[2]) >> 2) & kTapRingMask;
    EXPECT_LT(mid, expectedLength(50));
    EXPECT_GT(mid, expectedLength(30));
    // The change bit of tap t is bit 27 - t, so index 2 uses bit 25; it has to stay set while the
    // glide is under way.
    EXPECT_TRUE(block(*e).flags & (1u << 25));
    settle(*e);
    EXPECT_EQ(((block(*e).writeIndex - block(*e).readIndex[2]) >> 2) & kTapRingMask, expectedLength(30));
}

TEST(TapDelay, FeedbackGainsNeverSumPastTheLimit)
{
    auto e = tapDelay();
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> reg(0, 127);
    for (int change = 0; change < 300; ++change) {
        for (unsigned t = 0; t < 4; ++t) {
            // About 31 percent of the draws (40 of 128) force full feedback, which presses the sum
            // against the limit often.
            e->reg(tapReg(t, kTapFeedback)) = static_cast<std::uint8_t>(reg(rng) < 40 ? 127 : reg(rng));
            e->reg(tapReg(t, kTapLevel)) = static_cast<std::uint8_t>(reg(rng));
        }
        // Between 1 and 37 blocks pass before the next change, so new targets also arrive while
        // gains are still moving. The sums of current gains (a) and of targets (b) must both hold
        // after each call.
        for (int b = 0; b < 1 + change % 37; ++b) {
            e->silence(32);
            const KxTapDelayBlock p = block(*e);
            std::uint32_t current = 0, target = 0;
            for (unsigned t = 0; t < 4; ++t) {
                current += p.feedbackGain[t].a;
                target += p.feedbackGain[t].b;
            }
            ASSERT_LE(current, kTapFeedbackLimit);
            ASSERT_LE(target, kTapFeedbackLimit);
        }
    }
    // The law: feedback 124-127 alike; a tap at level 0 keeps (min(feedback, 124) x 2) & 0x7FF0.
    auto target = [&](std::uint8_t feedback, std::uint8_t level) {
        for (unsigned t = 0; t < 4; ++t)
            setTap(*e, t, 0, t == 0 ? feedback : 0, 127, 64, t == 0 ? level : 0);
        e->silence(32 * 4);
        return block(*e).feedbackGain[0].b;
    };
    EXPECT_EQ(target(124, 50), target(127, 50));
    // 7 x 2 is 14, and the mask drops the low four bits, leaving 0; 100 gives 200, masked to 192.
    // At level 127 the factor is 128, so 124 x 128 x 2 is 31744.
    EXPECT_EQ(target(7, 0), 0u);
    EXPECT_EQ(target(100, 0), 200u & 0x7FF0u);
    EXPECT_EQ(target(124, 127), (124u * 128 * 2) & 0x7FF0u);
}

TEST(TapDelay, FullFeedbackStillDies)
{
    auto e = tapDelay();
    e->reg(kTapRegMode) = 0;
    for (unsigned t = 0; t < 4; ++t)
        setTap(*e, t, static_cast<std::uint8_t>(3 + 2 * t), 127, 127, 64, 127);
    settle(*e);
    e->run(44100 * 6, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{i < 32 ? 1 << 27 : 0, 0}; });
    // Energy of the first second against that of the sixth; the seconds between add 0. The ratio
    // of 1e-3 asks for a fall of more than 30 dB.
    double early = 0, late = 0;
    for (std::size_t i = 0; i < e->outL.size(); ++i)
        (i < 44100 ? early : late) += i < 44100 || i >= 5 * 44100 ? double(e->outL[i]) * e->outL[i] : 0;
    EXPECT_LT(late, early * 1e-3);
}

TEST(TapDelay, AutoPanMovesAToneBetweenTheSidesAtTheSetRate)
{
    for (std::uint8_t speed : {20, 44, 90}) {
        auto e = tapDelay(3);  // "Auto Pan (single)": tap 1 passes the input to the auto-panner
        EXPECT_EQ(e->reg(kTapRegDryLevel), 0);
        e->reg(kTapRegPanSpeed) = speed;
        const double w = 2 * M_PI * 1000 / 44100;
        e->run(44100 * 10, [&](std::size_t i) {
            const auto s = static_cast<std::int32_t>(std::lround((1 << 27) * std::sin(w * i)));
            return std::pair<std::int32_t, std::int32_t>{s, s};
        });
        // Balance per 128-sample window once the speed has glided to its target.
        std::vector<double> balance;
        for (std::size_t i = 44100 * 4; i + 128 <= e->outL.size(); i += 128) {
            double l = 0, r = 0;
            for (std::size_t j = i; j < i + 128; ++j) {
                l += double(e->outL[j]) * e->outL[j];
                r += double(e->outR[j]) * e->outR[j];
            }
            balance.push_back((std::sqrt(l) - std::sqrt(r)) / (std::sqrt(l) + std::sqrt(r) + 1));
        }
        EXPECT_GT(*std::max_element(balance.begin(), balance.end()), 0.5) << int(speed);
        EXPECT_LT(*std::min_element(balance.begin(), balance.end()), -0.5) << int(speed);
        // A step from -0.1 to 0.3 crosses zero a quarter of the way, so 0.25 is added to the index
        // of the earlier window.
        std::vector<double> rising;  // interpolated crossings from right to left
        for (std::size_t i = 1; i < balance.size(); ++i)
            if (balance[i - 1] < 0 && balance[i] >= 0)
                rising.push_back(double(i - 1) + balance[i - 1] / (balance[i - 1] - balance[i]));
        ASSERT_GE(rising.size(), 4u) << int(speed);
        const double period = 128.0 * (rising.back() - rising.front()) / double(rising.size() - 1);
        // One slow update (4 blocks) moves the triangle's phase by one step; at each end it
        // dithers through 26 overflows, one every other update, before it turns.
        const double step = (speed + 1.0) * 2870784.0;
        // At speed 20 the step is 60286464 and 2^32 / step is about 71.24, so one sweep takes
        // about 122.24 updates of 128 samples and a full period about 31294 samples. The six
        // measured seconds then hold eight periods, enough for four crossings.
        const double expected = 128.0 * 2 * (4294967296.0 / step - 1 + 2 * 26);
        EXPECT_NEAR(period, expected, 0.05 * expected) << int(speed);
    }
}

TEST(TapDelay, SilentTapsContributeNeitherOutputNorFeedback)
{
    // The two renders differ only in the length and feedback of three taps at level 0, so
    // identical samples show that those settings do not reach the sound.
    auto render = [](std::uint8_t otherLength, std::uint8_t otherFeedback) {
        auto e = tapDelay();
        e->reg(kTapRegMode) = 0;
        setTap(*e, 0, 20, 40, 100, 30, 127);
        for (unsigned t = 1; t < 4; ++t)
            setTap(*e, t, otherLength, otherFeedback, 127, 64, 0);
        settle(*e);
        e->run(32 * 400, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{(i % 333) << 18, 0}; });
        return e->outL;
    };
    EXPECT_EQ(render(5, 0), render(60, 127));
}

TEST(TapDelay, RowsAfterSixAreTheDefaultPatch)
{
    auto render = [](unsigned row) {
        auto e = tapDelay(5);  // both histories alike: another row first, then the one under test
        e->reg(kTapRegRow) = static_cast<std::uint8_t>(row);
        settle(*e);
        e->run(32 * 400, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{(i % 101) << 20, (i % 77) << 20}; });
        return std::make_pair(e->outL, e->outR);
    };
    const auto row0 = render(0);
    EXPECT_EQ(render(7), row0);
    EXPECT_EQ(render(63), row0);
    EXPECT_NE(render(6), row0);
}

TEST(TapDelay, CreateDefaultsAndDamagedState)
{
    Effect channel(kTapDelayId, 1), bus(kTapDelayId, kContextModeBus);
    EXPECT_EQ(channel.reg(kTapRegDryLevel), 65);
    EXPECT_EQ(bus.reg(kTapRegDryLevel), 0);
    EXPECT_EQ(channel.reg(kTapRegInputLevel), 64);
    EXPECT_EQ(channel.field<std::uint32_t>(0), 4u);

    auto e = tapDelay();
    std::mt19937 rng(5);
    // Fills the words from offset 4 up to the registers with random bits. The flags word at offset
    // 0 and the registers themselves keep their values.
    for (std::uint32_t off = 4; off < kTapFirstReg; off += 4)
        e->setField<std::uint32_t>(off, rng());
    e->run(32 * 300, [](std::size_t i) { return std::pair<std::int32_t, std::int32_t>{(i % 50) << 22, 0}; });
    EXPECT_GT(EffectBadValues(e->inst(), kTapDelayId), 0u);
    const KxTapDelayBlock p = block(*e);
    std::uint32_t sum = 0;
    for (unsigned t = 0; t < 4; ++t)
        sum += p.feedbackGain[t].a;
    EXPECT_LE(sum, kTapFeedbackLimit);
    // With no bit outside the shifted mask, the write index is a multiple of four and lies inside
    // the ring.
    EXPECT_EQ(p.writeIndex & ~(kTapRingMask << 2), 0u);
}

TEST(TapDelay, OverlongTapsAreClampedSoTheirGlideEnds)
{
    auto e = tapDelay();
    settle(*e);
    e->setField<std::uint32_t>(128, 0xFFFFFFF0u);  // tap 1's base length, damaged
    e->reg(tapReg(0, kTapLength)) = 127;
    e->silence(32);
    // Waits at most 40000 calls, about 29 seconds of sound; the check after the loop fails if the
    // glide is still running by then.
    for (int i = 0; i < 40000 && (block(*e).flags & kFlagTankGliding) != 0; ++i)
        e->silence(32);
    EXPECT_EQ(block(*e).flags & kFlagTankGliding, 0u);
    EXPECT_EQ(((block(*e).writeIndex - block(*e).readIndex[0]) >> 2) & kTapRingMask, kTapMaxLength);
}

// What an editor does while the engine renders: a new base length (bytes) and then the tap's
// change bit, both atomically, every millisecond of rendered sound for ten seconds. Every tap
// ends at the length last written: no call's write-back undoes an editor's write.
TEST(TapDelay, EditorLengthWritesDuringRenderingAllLand)
{
    auto e = tapDelay();
    e->reg(kTapRegMode) = 0;
    for (unsigned t = 0; t < 4; ++t)
        setTap(*e, t, 64, 0, 127, 64, 100);
    settle(*e);

    constexpr std::size_t kSamples = 441000, kStep = 44;
    std::atomic<std::size_t> rendered{0};
    std::atomic<bool> done{false};
    std::uint32_t last[4] = {};
    std::thread editor([&] {
        std::mt19937 rng(11);
        auto& flags = *reinterpret_cast<std::uint32_t*>(e->inst());
        for (std::size_t next = kStep; !done.load(); next += kStep) {
            // The editor is paced by rendered samples, not by a clock: 44 samples are about a
            // millisecond at 44100 Hz. Testing done as well lets it leave the wait once rendering
            // has ended.
            while (rendered.load() < next && !done.load())
                std::this_thread::yield();
            const unsigned t = rng() % 4;
            last[t] = (500 + rng() % 20000) * 4;
            std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(e->inst() + 128 + 4 * t))
                .store(last[t], std::memory_order_release);
            // The length is stored before the bit, so a reader that sees the bit with acquire
            // order also sees the new length. fetch_or leaves the other flag bits as they are.
            std::atomic_ref<std::uint32_t>(flags).fetch_or(1u << (27 - t), std::memory_order_acq_rel);
        }
    });
    for (std::size_t n = 0; n < kSamples; n += 32) {
        e->silence(32);
        rendered.store(n + 32);
    }
    done.store(true);
    // The editor can write once more after done is set, so the join has to come before the
    // settling that lands this last length.
    editor.join();
    e->clearOutput();
    settle(*e);
    const KxTapDelayBlock p = block(*e);
    for (unsigned t = 0; t < 4; ++t) {
        ASSERT_NE(last[t], 0u) << t;
        EXPECT_EQ(p.baseLength[t], last[t]) << t;
        EXPECT_EQ(((p.writeIndex - p.readIndex[t]) >> 2) & kTapRingMask, last[t] / 4) << t;
    }
    EXPECT_EQ(p.flags & kFlagTankGliding, 0u);
}

TEST(TapDelay, ReadyWordIsSetByTheFirstCall)
{
    // The word reads 0 after creation and holds the effect's own id once a block has been
    // rendered.
    for (std::uint32_t id : {kTapDelayId, kReverbId, kChorusId}) {
        Effect e(id, kContextModeBus);
        const std::uint32_t at = id == kTapDelayId ? kTapDelayReadyOffset : kModFxReadyOffset;
        EXPECT_EQ(e.field<std::uint32_t>(at), 0u) << id;
        e.silence(32);
        EXPECT_EQ(e.field<std::uint32_t>(at), id) << id;
    }
}

}  // namespace
}  // namespace orbi::kxfx
