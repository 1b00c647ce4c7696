// The effect processor table: the 128-entry limit, lookup by id, the block's copy never
// trusted, outside plug-ins withdrawn.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/mixer/tests/mix_rig.h"
#include "engine/mixer/tests/probe_effect.h"

namespace {

using namespace orbi::kx;
using namespace orbi::kx::test;

TEST(KxEffectTable, HoldsAtMost128EntriesAndRefusesDescriptorsItCannotServe)
{
    MixRig rig;
    Probe probe;
    // Each refusal starts from a valid descriptor with one field spoiled, so the result can be put
    // down to that field.
    tagKXEffectDescriptor bad = Probe::Descriptor();
    bad.instanceSize = 0;
    EXPECT_EQ(KxRegisterEffect(rig.ctx(), bad, probe.Ops()), -1);
    bad = Probe::Descriptor();
    bad.paramSize = bad.instanceSize + 1;
    EXPECT_EQ(KxRegisterEffect(rig.ctx(), bad, probe.Ops()), -1) << "user mode would read past the instance";

    // The built-ins already hold the first entries, so the expected indices count from here.
    const unsigned first = rig.block().effectCount;
    // Only this registration brings an aux operation, which is what gives its descriptor an aux
    // token besides the other two.
    KxEffectOps withAux = probe.Ops();
    withAux.aux = [](void*) noexcept {};
    ASSERT_EQ(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x2000 + first), withAux), static_cast<int>(first));
    const tagKXEffectDescriptor shown = rig.block().effects[first];
    EXPECT_EQ(+shown.createToken, first + 1) << "tokens, not code addresses";
    EXPECT_EQ(+shown.auxToken, first + 1);
    EXPECT_EQ(+shown.processToken, first + 1);
    EXPECT_EQ(std::string(shown.name), "Probe");
    // Ids follow the index, so the last entry, 127, must show 0x2000 + 127 once the table is full.
    for (unsigned i = first + 1; i < kMaxEffects; ++i)
        ASSERT_EQ(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x2000 + i), probe.Ops()), static_cast<int>(i));
    // The id is new and the descriptor valid, so only the full table can be the reason for the
    // refusal.
    EXPECT_EQ(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x3000), probe.Ops()), -1);
    EXPECT_EQ(+rig.block().effectCount, 128u);
    EXPECT_EQ(+rig.block().effects[127].id, 0x2000u + 127);
}

TEST(KxEffectTable, TheLastEntryWithAnIdWinsAndTheBlocksCopyIsNeverTrusted)
{
    MixRig rig;
    // Both probes register under the same default id; which of them records a create or a call
    // tells which entry was used.
    Probe first, second;
    const int a = KxRegisterEffect(rig.ctx(), Probe::Descriptor(), first.Ops());
    const int b = KxRegisterEffect(rig.ctx(), Probe::Descriptor(), second.Ops());
    ASSERT_GE(a, 0);
    ASSERT_EQ(b, a + 1);

    // User mode (any process) scribbles over the shared descriptor and the count.
    tagKXEffectDescriptor& shown = rig.block().effects[b];
    shown.instanceSize = 4;
    shown.createToken = shown.processToken = 0x12345678;
    shown.id = 7;
    rig.block().effectCount = 0;

    // The block now shows id 7 at this index and a count of 0, so the insert can only succeed if
    // the lookup uses the engine's own table.
    ASSERT_EQ(InsertProbe(rig.ctx(), kProbeId, false, 0), 0);
    EXPECT_TRUE(first.creates.empty());
    ASSERT_EQ(second.creates.size(), 1u) << "the later entry with the id";
    // The slot's flags hold the effect's table index together with the state bits.
    EXPECT_EQ(+rig.Slot(false, 0, 0).flags, static_cast<std::uint32_t>(b) | kSlotInserted | kSlotActive);
    EXPECT_EQ(rig.mixer().heap.usedBytes(), kProbeInstanceBytes) << "the registered size, not the block's";
    // The process token in the block was overwritten too, yet the call must still reach the second
    // probe.
    rig.Block(rig.hw().rings[0].offset);
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(second.calls[0].contextValue, 0u);
    EXPECT_EQ(second.calls[0].count, 32u);
}

TEST(KxEffectTable, AWithdrawnPlugInLeavesItsPlaceAndItsInsertsGo)
{
    MixRig rig;
    Probe a, b;
    // With the four built-ins in place base is 4, so the two plug-ins take entries 4 and 5.
    const unsigned base = rig.block().effectCount;
    ASSERT_EQ(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x4001), a.Ops()), static_cast<int>(base));
    ASSERT_EQ(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x4002), b.Ops()), static_cast<int>(base + 1));
    // One plug-in sits on both a channel and a bus, so the withdrawal has to clear slots of both
    // kinds.
    ASSERT_EQ(InsertProbe(rig.ctx(), 0x4001, false, 0), 0);
    ASSERT_EQ(InsertProbe(rig.ctx(), 0x4001, true, 3), 0);
    ASSERT_EQ(InsertProbe(rig.ctx(), 0x4002, false, 1), 0);

    EXPECT_TRUE(KxWithdrawEffect(rig.ctx(), base, 0)) << "nothing renders: its inserts are gone at once";
    EXPECT_FALSE(KxWithdrawEffect(rig.ctx(), base, 0)) << "already withdrawn";
    EXPECT_EQ(+rig.Slot(false, 0, 0).flags, 0u);
    EXPECT_EQ(+rig.Slot(true, 3, 0).flags, 0u);
    // Lowering the count here would hide the live entry at base + 1, and moving that entry down
    // would break the index kept in its slot flags. The withdrawn entry therefore stays as a gap
    // with id 0.
    EXPECT_EQ(+rig.block().effectCount, base + 2) << "the later entry keeps its index";
    EXPECT_EQ(+rig.block().effects[base].id, 0u);
    EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), 0x4001, 0, kStageChannel), 0u);
    EXPECT_EQ(rig.mixer().heap.usedBytes(), kProbeInstanceBytes) << "only b's instance is left";

    // A block mixed after the withdrawal shows that the first plug-in is no longer called while
    // the second still is.
    rig.Block(rig.hw().rings[0].offset);
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(b.calls.size(), 1u);

    // Now both entries are dead, so the count drops by two, from 6 to 4 with the built-ins alone
    // before them.
    EXPECT_TRUE(KxWithdrawEffect(rig.ctx(), base + 1, 0));
    EXPECT_EQ(+rig.block().effectCount, base) << "dead entries at the end leave the count";
    EXPECT_EQ(rig.mixer().heap.usedBytes(), 0u);
    // The freed index is handed out again, and the same operations may be registered anew under
    // another id.
    EXPECT_EQ(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x4003), a.Ops()), static_cast<int>(base));
}

}  // namespace
