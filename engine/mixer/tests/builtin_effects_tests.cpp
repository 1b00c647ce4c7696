// The four built-in effects in the effect table: their entries, and every one of them
// processing through the table (on a channel pair and on a bus) exactly as when it is called
// directly.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/effects/effects.h"
#include "engine/mixer/tests/mix_rig.h"
#include "engine/mixer/tests/probe_effect.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;

// The expected values are spelled out here, not read from kBuiltinEffects, so a change to an id,
// name or size in that table fails the test.
TEST(KxBuiltinEffects, TheBuiltInEffectsHoldIndicesZeroToThree)
{
    MixRig rig;
    ASSERT_TRUE(rig.ok);
    tagKXGlobal_Objs& b = rig.block();
    // The unary plus turns the shared block's field into a temporary, so gtest does not bind a
    // reference to it; the other field checks do the same.
    EXPECT_EQ(+b.effectCount, 4u);
    struct Row { std::uint32_t id; const char* name; std::uint32_t instance, params; };
    // Names are compared whole, including the space that ends the third one.
    const Row rows[] = {
        {256, "TQE1 Reverb/Multi (Stereo)", 734744, 1288},
        {257, "TQE2 Chorus/Mod (Stereo)", 734744, 1288},
        {258, "TQE3 Tap/Delay (Stereo) ", 722536, 1432},
        {259, "TQE4 EQ (Stereo Contour)", 13760, 1288},
    };
    for (unsigned i = 0; i < 4; ++i) {
        const tagKXEffectDescriptor d = b.effects[i];
        EXPECT_EQ(+d.id, +rows[i].id) << i;
        EXPECT_EQ(std::string(d.name), rows[i].name) << i;
        EXPECT_EQ(+d.flags, 3u) << i;
        EXPECT_EQ(+d.kind, 3u) << i;
        EXPECT_EQ(+d.instanceSize, rows[i].instance) << i;
        EXPECT_EQ(+d.paramSize, rows[i].params) << i;
        EXPECT_EQ(+d.createToken, i + 1) << "tokens, not code addresses";
        EXPECT_EQ(+d.processToken, i + 1);
        // The built-ins come without an aux operation, so this token stays at the none value while
        // create and process carry index plus one.
        EXPECT_EQ(+d.auxToken, kEffectTokenNone);
    }
    EXPECT_EQ(+b.effects[4].id, 0u);
}

// A built-in effect called directly, as the reference.
class Reference {
public:
    Reference(unsigned builtin, std::uint32_t mode) : m_effect(orbi::kxfx::kBuiltinEffects[builtin])
    {
        // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
        // up: 734744 bytes become 734784, while 13760 is already 215 units of 64.
        const std::size_t bytes = (m_effect.instanceBytes + 63) / 64 * 64;
        m_instance.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes)));
        // Zeroing gives the bytes that create leaves alone a defined value, which the later memcmp
        // against the mixer's instance relies on.
        std::memset(m_instance.get(), 0, bytes);
        m_effect.create(m_instance.get(), mode);
    }
    // One block in place; the right side kMixBufferSamples on.
    void Block(std::int32_t* left) { m_effect.process(m_instance.get(), left, kMixBlock); }
    const std::uint8_t* instance() const { return m_instance.get(); }

private:
    // Memory from aligned_alloc has to go back through free; the default deleter would call delete
    // on it.
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    const orbi::kxfx::BuiltinEffect& m_effect;
    std::unique_ptr<std::uint8_t, Free> m_instance;
};

// A pure function of its arguments, so the mixer's buffers and the reference can be filled
// separately with identical samples.
std::int32_t Input(unsigned block, unsigned i, unsigned side)
{
    // A few tones and steps, well inside the mixer's range.
    const std::int32_t t = static_cast<std::int32_t>(block * kMixBlock + i);
    // The remainder lies in 0 to 200000, so the first term stays within 100000000 either way, and
    // the step on the first sample of every fifth block lifts the peak to at most 190000000, which
    // fits 32 bits. Block 0, left side: sample 0 gives -100000000 + 90000000 = -10000000, sample 1
    // gives 4729000.
    return ((t * (side ? 7919 : 104729)) % 200001 - 100000) * 1000 + (block % 5 == 0 && i == 0 ? 90000000 : 0);
}

TEST(KxBuiltinEffects, EveryBuiltInEffectProcessesThroughTheTableAsWhenCalledDirectly)
{
    for (unsigned builtin = 0; builtin < 4; ++builtin) {
        SCOPED_TRACE(builtin);
        MixRig rig;
        rig.block().inputChannelCount = 4;
        const std::uint32_t id = orbi::kxfx::kBuiltinEffects[builtin].id;
        // On pair 1 (channels 2 and 3), and on bus 1 behind a probe that records the bus's
        // block before the effect runs.
        Probe tap;
        ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), tap.Ops()), 0);
        std::vector<std::vector<std::int32_t>> busIn;
        // The copy runs from the start of the left block to the end of the right one, gap
        // included, so the right side keeps its distance of kMixBufferSamples.
        tap.action = [&](const ProbeCall&, std::int32_t* block) {
            busIn.emplace_back(block, block + kMixBufferSamples + kMixBlock);
        };
        ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), id, 2, kStageChannel), 1u);
        // The probe must go in first: it takes stage 0 and the effect stage 1, which is why the
        // bus instance is looked up at stage 1 below.
        ASSERT_EQ(InsertProbe(rig.ctx(), kProbeId, true, 1), 0);
        ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), id, 1, kContextBus), 1u);
        // Pair 1 sends to bus 1 at unity, before the fader.
        for (unsigned c : {2u, 3u}) {
            rig.block().channels[c].send[1].value = 96;
            rig.block().channels[c].postFader[1] = 0;
        }

        // Effects carry state from block to block, so channel and bus need a reference each,
        // created with the matching context and fed the same blocks in the same order.
        Reference onChannel(builtin, kContextChannel), onBus(builtin, kContextBus);
        if (builtin == 0) {
            EXPECT_EQ(rig.Instance(false, 2, 0)[orbi::kxfx::kRegDryLevel], 65) << "reverb dry level on a channel";
            EXPECT_EQ(rig.Instance(true, 1, 1)[orbi::kxfx::kRegDryLevel], 0) << "and on a bus";
        }
        const std::uint32_t paramBytes = orbi::kxfx::kBuiltinEffects[builtin].paramBytes;
        // The parameters are the first paramBytes of an instance. They are compared before the
        // first block, so this checks what create alone set up.
        EXPECT_EQ(std::memcmp(rig.Instance(false, 2, 0), onChannel.instance(), paramBytes), 0);
        EXPECT_EQ(std::memcmp(rig.Instance(true, 1, 1), onBus.instance(), paramBytes), 0);

        std::uint32_t out = rig.hw().rings[0].offset;
        std::vector<std::int32_t> ref(2 * kMixBufferSamples);
        for (unsigned blk = 0; blk < 48; ++blk) {
            // The offset in samples goes round 16 blocks: block 15 is at 480, block 16 back at 0.
            // The mixer takes it in bytes, hence 4 * o.
            const unsigned o = 32 * (blk % 16);
            for (unsigned i = 0; i < kMixBlock; ++i) {
                rig.Channel(2, o)[i] = Input(blk, i, 0);
                rig.Channel(3, o)[i] = Input(blk, i, 1);
            }
            // The bus pass at the end of the previous round left its output in ref, so the channel
            // input has to be written again.
            for (unsigned i = 0; i < kMixBlock; ++i) {
                ref[i] = Input(blk, i, 0);
                ref[kMixBufferSamples + i] = Input(blk, i, 1);
            }
            out = rig.Block(out, 4 * o, 0, {1});
            onChannel.Block(ref.data());
            for (unsigned i = 0; i < kMixBlock; ++i) {
                ASSERT_EQ(rig.Channel(2, o)[i], ref[i]) << "block " << blk << " sample " << i;
                ASSERT_EQ(rig.Channel(3, o)[i], ref[kMixBufferSamples + i]) << "block " << blk << " sample " << i;
            }
            // Exactly one probe call per block; otherwise back() could be the input of another
            // block.
            ASSERT_EQ(busIn.size(), blk + 1);
            // Starting from the recorded bus input keeps the sends' gain arithmetic out of the
            // comparison, so only the effect itself is compared.
            std::copy(busIn.back().begin(), busIn.back().end(), ref.begin());
            onBus.Block(ref.data());
            for (unsigned i = 0; i < kMixBlock; ++i) {
                ASSERT_EQ(rig.Bus(1, 0, o)[i], ref[i]) << "bus block " << blk << " sample " << i;
                ASSERT_EQ(rig.Bus(1, 1, o)[i], ref[kMixBufferSamples + i]) << "bus block " << blk << " sample " << i;
            }
        }
        // Without this check, a bus that stayed silent could let the comparisons above pass while
        // proving little.
        EXPECT_TRUE(std::any_of(busIn.begin(), busIn.end(),
                                [](const auto& v) { return std::any_of(v.begin(), v.end(), [](auto x) { return x != 0; }); }))
            << "the bus was fed";
    }
}

}  // namespace
