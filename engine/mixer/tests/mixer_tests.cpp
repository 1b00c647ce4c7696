// The mixer model: defaults and configuration, routing reset, insert and remove, freeing of
// removed instances, controller chains, stereo inserts, bypass, what the block's slot words
// may and may not decide, and the order of the work in one block.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "engine/midi/channel_state.h"
#include "engine/mixer/mix_tables.h"
#include "engine/mixer/tests/mix_rig.h"
#include "engine/mixer/tests/probe_effect.h"
#include "shared/fixedpoint.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using namespace orbi::kx::test;

// The index goes into each message so that a failure inside a loop over the strips names the one
// that broke. The unary plus yields a temporary value, so the gtest macro, which takes its
// arguments by reference, does not bind to the structure's field itself.
void ExpectChannelDefaults(const tagVChannel& c, unsigned index)
{
    EXPECT_EQ(+c.output, 0u) << index;
    EXPECT_EQ(c.volume.value, 96) << index;
    // Neighbouring channels form a stereo pair: the even one sits hard left and the odd one hard
    // right, so channel 4 expects 0 and channel 5 expects 127.
    EXPECT_EQ(c.pan.value, index % 2 ? 127 : 0) << index;
    for (unsigned s = 0; s < kAuxBuses; ++s) {
        // 255 lies above the 0 to 127 level range and means that the send is off. The send tests
        // in output_stage_tests.cpp rely on it: a bus fed only by default sends must stay at zero.
        EXPECT_EQ(c.send[s].value, 255) << index;
        EXPECT_EQ(c.postFader[s], 1) << index;
    }
}

// Moves the controls away from their defaults so that a later reset has something visible to undo.
// It leaves the effect slots alone, so effects inserted before the call are still there
// afterwards. One send and one fader switch per channel stand for the others.
void Scribble(tagKXGlobal_Objs& b, tagKXHwOutput& hw)
{
    b.inputChannelCount = 32;
    b.auxBusCount = 3;
    for (tagVChannel& c : b.channels) {
        c.meter = 77;
        c.output = 5;
        c.volume.value = 3;
        // The bound bit is combined with low bits so that a caller can tell a reset that keeps the
        // whole binding (the value is still there) from one that drops it (the bound bit is
        // cleared).
        c.volume.binding = kMaregBound | 2;
        c.pan.value = 50;
        c.send[4].value = 9;
        c.postFader[4] = 0;
    }
    for (tagABus& bus : b.buses) {
        bus.output = 2;
        bus.returnLeft.value = 1;
        bus.returnRight.binding = kMaregBound;
    }
    for (tagMAREG& l : hw.outputLevel)
        l.value = 4;
}

// The state after construction is compared with the defaults first. Then the block is filled with
// effects and wrong values and KxMixerSetDefaults has to bring it back. Unlike a
// KXMIX_CHANNEL_CONTROLS reset through KxMixerConfigure, this one keeps the register bindings.
TEST(KxMixerModel, InitAndResetGiveTheDefaultsAndFreeEveryEffect)
{
    MixRig rig;
    ASSERT_TRUE(rig.ok);
    tagKXGlobal_Objs& b = rig.block();
    EXPECT_EQ(+b.inputChannelCount, 2u);
    EXPECT_EQ(+b.auxBusCount, 8u);
    for (unsigned c = 0; c < kMixInputs; ++c)
        ExpectChannelDefaults(b.channels[c], c);
    for (const tagABus& bus : b.buses) {
        EXPECT_EQ(+bus.output, 0u);
        EXPECT_EQ(bus.returnLeft.value, 96);
        EXPECT_EQ(bus.returnRight.value, 96);
    }
    for (const tagMAREG& l : rig.hw().outputLevel)
        EXPECT_EQ(l.value, 127);

    Probe probe;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 4, kStageChannel), 1u);
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 6, kContextBus), 1u);
    // Without this check the zero at the end of the test would prove nothing, because the heap
    // might never have been used.
    EXPECT_GT(rig.mixer().heap.usedBytes(), 0u);
    Scribble(b, rig.hw());
    KxMixerSetDefaults(rig.ctx());
    EXPECT_EQ(+b.inputChannelCount, 2u);
    EXPECT_EQ(+b.auxBusCount, 8u);
    for (unsigned c = 0; c < kMixInputs; ++c) {
        ExpectChannelDefaults(b.channels[c], c);
        EXPECT_EQ(b.channels[c].meter, 77) << "meters are left alone";
        EXPECT_EQ(b.channels[c].volume.binding, kMaregBound | 2) << "and bindings";
    }
    EXPECT_EQ(b.buses[7].returnLeft.value, 96);
    EXPECT_EQ(rig.hw().outputLevel[31].value, 127);
    EXPECT_EQ(+rig.Slot(false, 4, 0).flags, 0u);
    // An instance offset of 0 is the null address of an empty slot. One channel slot and one bus
    // slot are checked because they live in different tables.
    EXPECT_EQ(+rig.Slot(true, 6, 0).instance.offset, 0u);
    EXPECT_EQ(rig.mixer().heap.usedBytes(), 0u) << "the reset frees the instances it drops";
}

// The return value tells whether a flag other than the output set-up was handled.
// KXMIX_OUTPUT_SETUP alone gives 0, as does 0x1000, which selects nothing. The combined word 0x5C3
// gives a plain 1, not a count.
TEST(KxMixerModel, ConfigureReportsEveryFlagButTheOutputSetup)
{
    MixRig rig;
    struct Case { std::uint32_t flags, result; };
    for (const Case c : {Case{KXMIX_OUTPUT_SETUP, 0}, Case{0, 0}, Case{KXMIX_ROUTING, 1}, Case{KXMIX_CHANNEL_CONTROLS, 1},
                         Case{KXMIX_CHANNEL_SLOTS, 1}, Case{KXMIX_BUS_CONTROLS, 1}, Case{KXMIX_BUS_SLOTS, 1},
                         Case{KXMIX_OUTPUT_LEVELS, 1}, Case{0x5C3, 1}, Case{0x1000, 0}})
        EXPECT_EQ(KxMixerConfigure(rig.ctx(), +c.flags), c.result) << std::hex << c.flags;

    // Without a hardware-output block nothing is configured.
    KxMixerShutdown(rig.ctx());
    // The block is detached between a shutdown and a new init. Init still succeeds without it, so
    // the refusal has to come from KxMixerConfigure itself.
    rig.block().hwOutput = KernelAddr();
    ASSERT_TRUE(KxMixerInit(rig.ctx(), rig.heap, MixRig::kDefaultHeap));
    // 5 differs from the default of 96, so a reset that ran in spite of the 0 result would show up
    // here.
    rig.block().channels[0].volume.value = 5;
    EXPECT_EQ(KxMixerConfigure(rig.ctx(), 0x5C3), 0u);
    EXPECT_EQ(rig.block().channels[0].volume.value, 5);
}

// A chain of two registers is built by hand and then taken apart by two partial resets. The
// channel reset must unlink the first register and leave the second reachable; the bus reset then
// empties the chain. Slots go last, with their own flag.
TEST(KxMixerModel, ControlResetsDropBindingsAndLeaveTheRestAlone)
{
    MixRig rig;
    tagKXGlobal_Objs& b = rig.block();
    Probe probe;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 0, kStageChannel), 1u);
    Scribble(b, rig.hw());

    // Controller 7 of port 1, channel 3: channel 5's volume, then bus 2's left return.
    const std::uint32_t base = rig.ctx().blockAddr.offset;
    // Chain links are arena offsets, not pointers, so the address is built from the block's base:
    // five strips on, plus 1 because the volume register starts at byte 1 of a strip. The return
    // needs no such addend, since it is the first field of its bus.
    const std::uint32_t volume = base + offsetof(tagKXGlobal_Objs, channels) + 5 * sizeof(tagVChannel) + 1;
    const std::uint32_t ret = base + offsetof(tagKXGlobal_Objs, buses) + 2 * sizeof(tagABus);
    rig.ctx().watches[1]->heads[7][3] = KernelAddr(volume);
    b.channels[5].volume.next = KernelAddr(ret);
    b.buses[2].returnLeft.binding = kMaregBound | 1;

    EXPECT_EQ(KxMixerConfigure(rig.ctx(), KXMIX_CHANNEL_CONTROLS), 1u);
    for (unsigned c = 0; c < kMixInputs; ++c) {
        ExpectChannelDefaults(b.channels[c], c);
        // Only the bound bit is tested. The other bits of the binding carry no meaning once it is
        // clear, so the test does not fix what they hold.
        EXPECT_EQ(b.channels[c].volume.binding & kMaregBound, 0) << c;
    }
    EXPECT_EQ(+rig.ctx().watches[1]->heads[7][3].offset, ret) << "the dropped register left its chain";
    EXPECT_NE(+rig.Slot(false, 0, 0).flags, 0u) << "slots untouched";
    EXPECT_EQ(b.buses[2].returnLeft.value, 1) << "buses untouched";

    EXPECT_EQ(KxMixerConfigure(rig.ctx(), KXMIX_BUS_CONTROLS | KXMIX_OUTPUT_LEVELS), 1u);
    EXPECT_EQ(b.buses[2].returnLeft.value, 96);
    EXPECT_EQ(b.buses[2].returnLeft.binding & kMaregBound, 0);
    EXPECT_EQ(+b.buses[2].output, 0u);
    // With both registers gone the list head must be 0, the end-of-chain value. A head left behind
    // would send the next controller 7 message into a register that is no longer bound.
    EXPECT_EQ(+rig.ctx().watches[1]->heads[7][3].offset, 0u);
    EXPECT_EQ(rig.hw().outputLevel[9].value, 127);
    EXPECT_NE(+rig.Slot(false, 0, 0).flags, 0u);

    EXPECT_EQ(KxMixerConfigure(rig.ctx(), KXMIX_CHANNEL_SLOTS), 1u);
    EXPECT_EQ(+rig.Slot(false, 0, 0).flags, 0u);
    EXPECT_EQ(rig.mixer().heap.usedBytes(), 0u) << "instances are freed, not dropped";
}

// Inputs are counted in channels but routing works in pairs, so the count is halved and rounded
// down: 9 inputs give 4 pairs. MIDI channels below the pair count keep their own pair number, and
// the rest fall back to pair 0.
TEST(KxMixerModel, RoutingResetFollowsTheInputCountAndDropsEveryBinding)
{
    MixRig rig;
    struct Case { std::uint32_t inputs; unsigned pairs; };
    for (const Case c : {Case{2, 1}, Case{32, 16}, Case{9, 4}, Case{0, 0}}) {
        rig.block().inputChannelCount = c.inputs;
        for (unsigned p = 0; p < kPorts; ++p) {
            // 99 is larger than the highest pair number expected below, so an entry that the reset
            // skipped cannot pass by chance.
            std::fill(std::begin(rig.block().ports[p].channelRouting), std::end(rig.block().ports[p].channelRouting), 99);
            rig.ctx().watches[p]->heads[120][15] = KernelAddr(4096);
        }
        EXPECT_EQ(KxMixerConfigure(rig.ctx(), KXMIX_ROUTING), 1u);
        for (unsigned p = 0; p < kPorts; ++p) {
            for (unsigned j = 0; j < kChannels; ++j)
                EXPECT_EQ(rig.block().ports[p].channelRouting[j], j < c.pairs ? j : 0) << c.inputs << " " << j;
            EXPECT_EQ(+rig.ctx().watches[p]->heads[120][15].offset, 0u);
        }
    }
}

TEST(KxMixerSlots, InsertFillsTheFirstFreeSlotAndRemoveEmptiesIt)
{
    MixRig rig;
    Probe probe;
    const int index = KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops());
    ASSERT_GE(index, 0);
    // A slot's flag word holds the effect's registration index in its low bits and the state bits
    // above it, which is why the index is kept from the registration call.
    const auto flags = static_cast<std::uint32_t>(index) | kSlotInserted | kSlotActive;
    for (unsigned s = 0; s < 4; ++s)
        ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 5, kStageChannel), 1u) << s;
    // The level is taken after the fourth insert so that the refused fifth one can be shown to
    // leave no allocation behind.
    const std::uint32_t used = rig.mixer().heap.usedBytes();
    EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 5, kStageChannel), 0u) << "four slots used";
    EXPECT_EQ(rig.mixer().heap.usedBytes(), used);
    for (unsigned s = 0; s < 4; ++s) {
        const tagKXEffectSlot slot = rig.Slot(false, 5, s);
        EXPECT_EQ(+slot.flags, flags) << s;
        EXPECT_NE(+slot.instance.offset, 0u);
        EXPECT_EQ(+slot.instanceUser.offset, +slot.instance.offset) << "one arena, one address";
    }
    ASSERT_EQ(probe.creates.size(), 4u);
    const KxEffectContext c = probe.creates[0];
    EXPECT_EQ(c.mode, kContextChannel);
    EXPECT_EQ(c.outputRate, 44100u);
    EXPECT_EQ(c.stride, kMixStrideBytes);
    EXPECT_EQ(c.outputChannels, 2u);
    EXPECT_EQ(c.ownerIndex, 5u);

    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 7, kContextBus), 1u);
    // A bus slot differs from a channel slot in the extra kSlotOnBus bit; the index and the two
    // state bits are the same.
    EXPECT_EQ(+rig.Slot(true, 7, 0).flags, flags | kSlotOnBus);
    EXPECT_EQ(probe.creates.back().mode, kContextBus);
    EXPECT_EQ(probe.creates.back().ownerIndex, 7u);
    EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 7, 9), 1u) << "any kind but 1 is a bus";
    EXPECT_NE(+rig.Slot(true, 7, 1).flags, 0u);

    // Refusals.
    EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), 0x9999, 0, kStageChannel), 0u) << "unknown id";
    // 32 and 8 are the first numbers past the last channel (31) and the last bus (7), so these
    // calls hold the upper limits exactly. Slot 4 below does the same for the four slots of an
    // owner.
    EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 32, kStageChannel), 0u);
    EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 8, kContextBus), 0u);
    EXPECT_EQ(KxMixerRemoveEffect(rig.ctx(), 4, 5, kStageChannel), 0u);
    EXPECT_EQ(KxMixerRemoveEffect(rig.ctx(), 0, 32, kStageChannel), 0u);
    EXPECT_EQ(KxMixerRemoveEffect(rig.ctx(), 0, 6, kStageChannel), 0u) << "empty slot";

    // Remove a middle stage; the next insert takes it, zero-filled again.
    std::uint8_t* instance = rig.Instance(false, 5, 1);
    // The pattern has to be written while the instance is still alive, because the removal frees
    // the memory. If the next insert did not clear the block, 0xEE would still be found in it. The
    // check at the end starts at byte 24 and leaves the first bytes out.
    std::memset(instance, 0xEE, kProbeInstanceBytes);
    ASSERT_EQ(KxMixerRemoveEffect(rig.ctx(), 1, 5, kStageChannel), 1u);
    EXPECT_EQ(+rig.Slot(false, 5, 1).flags, 0u);
    EXPECT_EQ(+rig.Slot(false, 5, 1).instance.offset, 0u);
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 5, kStageChannel), 1u);
    ASSERT_EQ(rig.Instance(false, 5, 1), instance) << "the freed block comes back";
    EXPECT_TRUE(std::all_of(instance + 24, instance + kProbeInstanceBytes, [](std::uint8_t v) { return v == 0; }));
}

// The heap has 1,048,576 bytes and the large effect takes 734,744, which leaves at most 313,832:
// too little for a second one, but plenty for a small one. The failed insert must leave slot 1
// empty, so the small effect lands there.
TEST(KxMixerSlots, AnInsertWithoutMemoryLeavesTheSlotFree)
{
    MixRig rig(HwSetup{}, 1u << 20);
    Probe big, small;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x60, true, 734744), big.Ops()), 0);
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x61), small.Ops()), 0);
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), 0x60, 0, kStageChannel), 1u);
    EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), 0x60, 0, kStageChannel), 0u);
    EXPECT_EQ(+rig.Slot(false, 0, 1).flags, 0u);
    // The count stays at 1 because the memory is obtained before the effect's create function is
    // called; a failed insert never reaches it.
    EXPECT_EQ(big.creates.size(), 1u);
    EXPECT_EQ(KxMixerInsertEffect(rig.ctx(), 0x61, 0, kStageChannel), 1u) << "a small one still fits";
    EXPECT_NE(+rig.Slot(false, 0, 1).flags, 0u);

    // A mixer without an instance heap is a valid set-up: the rig comes up and registration works,
    // and only inserting fails.
    MixRig none(HwSetup{}, 0);
    ASSERT_TRUE(none.ok);
    ASSERT_GE(KxRegisterEffect(none.ctx(), Probe::Descriptor(0x61), small.Ops()), 0);
    EXPECT_EQ(KxMixerInsertEffect(none.ctx(), 0x61, 0, kStageChannel), 0u) << "no instance memory at all";
}

// Removal empties the slot at once, but the memory may still be in use by a render call that
// picked the instance up earlier. The three parts cover no call in flight, a call that is still
// open, and a call that ends while the control side waits for it.
TEST(KxMixerSlots, ARemovedInstanceIsFreedOnlyWhenNoRenderCallCanHoldIt)
{
    MixRig rig;
    Probe probe;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);

    // Render idle: freed at once.
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 0, kStageChannel), 1u);
    ASSERT_EQ(KxMixerRemoveEffect(rig.ctx(), 0, 0, kStageChannel), 1u);
    EXPECT_EQ(rig.mixer().heap.usedBytes(), 0u);

    // A render call in flight keeps it; it goes once that call has ended.
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 0, kStageChannel), 1u);
    {
        // The guard marks a render call as running for the length of this scope; its destructor at
        // the closing brace is what lets the next reclaim free the instance.
        const KxRenderInFlight inCall(rig.ctx().render);
        ASSERT_EQ(KxMixerRemoveEffect(rig.ctx(), 0, 0, kStageChannel), 1u);
        EXPECT_EQ(+rig.Slot(false, 0, 0).flags, 0u) << "the slot is free at once";
        EXPECT_EQ(rig.mixer().heap.usedBytes(), kProbeInstanceBytes);
        // The result is the number of instances still waiting to be freed. A wait of 0 makes the
        // call try once and return.
        EXPECT_EQ(KxMixerReclaim(rig.ctx(), 0), 1u);
        ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 0, kStageChannel), 1u) << "the slot is reusable at once";
        // Two blocks are in use: the removed instance held back for the open call, and the one
        // just inserted in the same slot.
        EXPECT_EQ(rig.mixer().heap.usedBytes(), 2 * kProbeInstanceBytes);
    }
    EXPECT_EQ(KxMixerReclaim(rig.ctx(), 0), 0u);
    EXPECT_EQ(rig.mixer().heap.usedBytes(), kProbeInstanceBytes);

    // A waiting reclaim returns when the render thread leaves its call.
    std::atomic<bool> entered{false};
    std::thread render([&] {
        const KxRenderInFlight inCall(rig.ctx().render);
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    // The removal must not start before the other thread is inside its call. Otherwise the
    // instance would be freed at once, and the waiting path would go untested.
    while (!entered)
        std::this_thread::yield();
    ASSERT_EQ(KxMixerRemoveEffect(rig.ctx(), 0, 0, kStageChannel), 1u);
    EXPECT_EQ(KxMixerReclaim(rig.ctx(), 5000), 0u);
    // Checked before the join, so it is the wait inside KxMixerReclaim that makes this hold and
    // not the end of the thread.
    EXPECT_EQ(rig.mixer().heap.usedBytes(), 0u);
    render.join();
}

// The middle link of a three-register chain lies inside the effect's instance. Removing the effect
// must join its two neighbours before the memory is freed, or the next controller message would
// follow a link into a freed block.
TEST(KxMixerSlots, ARemovedEffectsRegistersLeaveTheControllerChains)
{
    MixRig rig;
    Probe probe;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), kProbeId, 2, kStageChannel), 1u);
    tagKXGlobal_Objs& b = rig.block();
    const std::uint32_t base = rig.ctx().blockAddr.offset;
    const std::uint32_t volume = base + offsetof(tagKXGlobal_Objs, channels) + 1;  // channel 0
    const std::uint32_t inside = rig.Slot(false, 2, 0).instance.offset + 40;       // a register of the effect
    const std::uint32_t ret = base + offsetof(tagKXGlobal_Objs, buses);             // bus 0 left return
    // Controller 7, port 0, channel 0: volume -> the effect's register -> the return.
    rig.ctx().watches[0]->heads[7][0] = KernelAddr(volume);
    b.channels[0].volume.next = KernelAddr(inside);
    tagMAREG reg{};
    reg.binding = kMaregBound;
    reg.controller = 7;
    reg.next = KernelAddr(ret);
    // The register is built in a local variable and copied as bytes, so the place inside the
    // instance needs no particular alignment.
    std::memcpy(rig.engine.arena.base() + inside, &reg, sizeof reg);

    ASSERT_EQ(KxMixerRemoveEffect(rig.ctx(), 0, 2, kStageChannel), 1u);
    EXPECT_EQ(+b.channels[0].volume.next.offset, ret);

    // A controller store now walks volume -> return only (under AddressSanitizer the freed
    // instance is poisoned: a write into it would be reported).
    rig.engine.SelectChannel(0, 0);
    KxStoreController(rig.ctx(), 7, 77);
    EXPECT_EQ(b.channels[0].volume.value, 77);
    EXPECT_EQ(b.buses[0].returnLeft.value, 77);
    // A zero here shows that the walk met no link it had to turn down; the chain was repaired, not
    // just cut short at a bad address.
    EXPECT_EQ(rig.ctx().stats.registerLinksRefused, 0u);
}

// Channels 2 and 3 are pair 1. A stereo effect on channel 3 gets channel 2's buffer, where the
// pair starts, while a mono effect on the same channel gets channel 3's own. The block offset of
// 256 bytes equals 64 samples, hence the 64 in the expected addresses.
TEST(KxMixerSlots, AStereoInsertOnAnOddChannelProcessesThePairFromTheEvenBuffer)
{
    MixRig rig;
    rig.block().inputChannelCount = 4;
    Probe stereo, mono;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x10), stereo.Ops()), 0);
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x11, false), mono.Ops()), 0);
    ASSERT_EQ(InsertProbe(rig.ctx(), 0x10, false, 3), 0);
    ASSERT_EQ(InsertProbe(rig.ctx(), 0x11, false, 3), 1);
    // The empty list marks no pair as active, so the active mark found below can only have come
    // from the inserts.
    rig.Block(rig.hw().rings[0].offset, 256, 0, {});
    ASSERT_EQ(stereo.calls.size(), 1u);
    EXPECT_EQ(stereo.calls[0].input, rig.Channel(2, 64));
    ASSERT_EQ(mono.calls.size(), 1u);
    EXPECT_EQ(mono.calls[0].input, rig.Channel(3, 64));
    EXPECT_EQ(rig.mixer().pairActive[1], 1) << "an insert marks its pair active";
    EXPECT_EQ(rig.mixer().pairActive[0], 0);

    ASSERT_EQ(InsertProbe(rig.ctx(), 0x10, false, 2), 0);
    stereo.calls.clear();
    rig.Block(rig.hw().rings[0].offset);
    ASSERT_EQ(stereo.calls.size(), 2u) << "on both channels: the pair twice";
    EXPECT_EQ(stereo.calls[0].input, stereo.calls[1].input);
}

// The flag is changed straight in the shared block, and the mixer has to notice it at the next
// block. Byte 48 surviving shows that the instance was kept and not created anew when the bypass
// ended.
TEST(KxMixerSlots, BypassSkipsASlotAndKeepsItsState)
{
    MixRig rig;
    Probe probe;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);
    ASSERT_EQ(InsertProbe(rig.ctx(), kProbeId, false, 0), 0);
    std::uint8_t* instance = rig.Instance(false, 0, 0);
    instance[48] = 0x5C;  // a parameter the user set

    tagKXEffectSlot& slot = rig.block().channels[0].slots[0];
    slot.flags = slot.flags | kSlotBypass;
    rig.Blocks(3);
    EXPECT_TRUE(probe.calls.empty());
    slot.flags = slot.flags & ~kSlotBypass;
    rig.Blocks(2);
    EXPECT_EQ(probe.calls.size(), 2u);
    EXPECT_EQ(instance[48], 0x5C);
}

// An effect runs only if the words in the block agree with what the engine itself recorded at the
// insert. So clearing or altering the words can stop an effect, and restoring them lets it go on,
// but writing words into a slot that had no insert starts nothing.
TEST(KxMixerSlots, TheBlocksSlotWordsAloneNeverStartAnything)
{
    MixRig rig;
    Probe probe;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);
    ASSERT_EQ(InsertProbe(rig.ctx(), kProbeId, false, 0), 0);
    tagKXEffectSlot& slot = rig.block().channels[0].slots[0];

    // User mode clears an active slot's words (say, by restoring a saved mixer state): it
    // stops running; the engine still owns the instance.
    const tagKXEffectSlot kept = slot;
    slot = tagKXEffectSlot{};
    rig.Blocks(2);
    EXPECT_TRUE(probe.calls.empty());
    // Words that name another effect do not run it either.
    slot = kept;
    // Adding 1 changes the index to that of another effect, and the mask keeps the word otherwise
    // well formed. Only the mismatch with the engine's record can stop the call.
    slot.flags = (kept.flags + 1) & (kSlotIndexMask | kSlotInserted | kSlotActive);
    rig.Blocks(1);
    EXPECT_TRUE(probe.calls.empty());
    slot = kept;
    rig.Blocks(1);
    EXPECT_EQ(probe.calls.size(), 1u);

    // Words copied into a free slot (a stale instance address) run nothing, and an insert
    // takes that slot and rewrites them.
    Probe other;
    const int second = KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x62), other.Ops());
    ASSERT_GE(second, 0);
    tagKXEffectSlot& stale = rig.block().channels[1].slots[0];
    stale = kept;
    probe.calls.clear();
    rig.Blocks(1);
    EXPECT_EQ(probe.calls.size(), 1u) << "only the real insert";
    // Although the words claim an occupied slot, the insert takes slot 0. Whether a slot is free
    // is decided by the engine's record and not by the block.
    ASSERT_EQ(KxMixerInsertEffect(rig.ctx(), 0x62, 1, kStageChannel), 1u);
    EXPECT_EQ(+stale.flags, static_cast<std::uint32_t>(second) | kSlotInserted | kSlotActive);
    EXPECT_NE(+stale.instance.offset, +kept.instance.offset);
}

// The input count is 2, yet the slot on channel 30 has to run. The effect without a process
// function is created and keeps its slot, but is not called and leaves its pair idle: channel 12
// is pair 6, channel 30 is pair 15.
TEST(KxMixerSlots, SlotsAboveTheInputCountRunAndAnEffectWithoutProcessNeverDoes)
{
    MixRig rig;
    Probe probe, silent;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(), probe.Ops()), 0);
    KxEffectOps noProcess = silent.Ops();
    noProcess.process = nullptr;
    const int index = KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x77), noProcess);
    ASSERT_GE(index, 0);
    EXPECT_EQ(+rig.block().effects[index].processToken, kEffectTokenNone);
    ASSERT_EQ(+rig.block().inputChannelCount, 2u);
    ASSERT_EQ(InsertProbe(rig.ctx(), kProbeId, false, 30), 0);
    ASSERT_EQ(InsertProbe(rig.ctx(), 0x77, false, 12), 0);
    EXPECT_NE(+rig.Slot(false, 12, 0).flags, 0u) << "it keeps its slot";
    ASSERT_EQ(silent.creates.size(), 1u);
    rig.Block(rig.hw().rings[0].offset, 0, 0, {});
    EXPECT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0].owner, 30u);
    EXPECT_TRUE(silent.calls.empty());
    EXPECT_EQ(rig.mixer().pairActive[6], 0) << "and does not mark its pair";
    EXPECT_EQ(rig.mixer().pairActive[15], 1);
}

// ---------------------------------------------------------------------------
// The order of one block's work.

struct OrderRig : MixRig {
    OrderRig() : MixRig(HwSetup{{0}, 2, 32})
    {
        block().inputChannelCount = 4;
        block().auxBusCount = 2;
        // Channel 0 sends to bus 0, channel 1 to bus 1 (both before the fader).
        block().channels[0].send[0].value = 96;
        block().channels[0].postFader[0] = 0;
        block().channels[1].send[1].value = 96;
        block().channels[1].postFader[1] = 0;
        // Settle every gain: controls picked up with the pairs idle, returns ramped.
        std::uint32_t out = hw().rings[0].offset;
        // 264 blocks of 32 samples are 8,448 samples. A return gain that climbs by 2 per sample
        // needs 8,192 of them to get from 0 to 16,384, so the ramps are over before a test looks
        // at the output.
        for (unsigned b = 0; b < 264; ++b)
            out = Block(out, 0, 0, {});
    }
};

// Channels lie 100,000 apart and a block spans only 31 x 1,001 = 31,031, so no value occurs in two
// channels and a swapped buffer is noticed.
std::int32_t ChannelInput(unsigned c, unsigned i) { return static_cast<std::int32_t>((c + 1) * 100000 + i * 1001); }
// The result depends on the order of the stages: stage 0 then 1 turns x into 9x + 35, while 1 then
// 0 would give 9x + 49.
std::int32_t ChannelStage(std::int32_t x, unsigned stage) { return 3 * x + static_cast<std::int32_t>(stage + 1) * 7; }
// Models a gain stage: multiply, drop 15 bits, then shift back up with saturation. A gain of
// 16,384 with shift 1 is unity except that the lowest bit is lost, so 5 becomes 4.
std::int32_t Scaled(std::int32_t x, std::int32_t g, int shift) { return fx::shlSat32(fx::mulShiftSat(x, g, 15), shift); }

// The effect's callback looks at the mix and the card while the block is being processed, so the
// order is proved from the inside as well as by the list of calls. Different stage counts per
// owner show that stages are the outer loop and owners the inner one.
TEST(KxMixerProcess, ChannelStagesThenStripsThenBusStagesThenReturnsThenTheCard)
{
    OrderRig rig;
    Probe mono;
    ASSERT_GE(KxRegisterEffect(rig.ctx(), Probe::Descriptor(0x20, false), mono.Ops()), 0);
    struct Insert { bool bus; unsigned owner, count; };
    for (const Insert in : {Insert{false, 0, 2}, Insert{false, 1, 1}, Insert{false, 3, 3}, Insert{true, 0, 2},
                            Insert{true, 1, 1}})
        for (unsigned s = 0; s < in.count; ++s)
            ASSERT_EQ(InsertProbe(rig.ctx(), 0x20, in.bus, in.owner), static_cast<int>(s));

    constexpr unsigned o = 96;  // block offset 384 bytes
    const std::uint32_t out = rig.hw().rings[0].offset + 1024;
    rig.MarkRings();
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned i = 0; i < kMixBlock; ++i)
            rig.Channel(c, o)[i] = ChannelInput(c, i);
    // The sends of this rig are taken before the fader, so the table value for the send level is
    // the whole gain.
    const std::int32_t sendGain = kMixVolume[96];
    constexpr std::int32_t kBusValue = 1 << 24;
    unsigned busChecks = 0;
    mono.action = [&](const ProbeCall& call, std::int32_t* x) {
        const bool cardUntouched = rig.Ring32(0, 1024) == static_cast<std::int32_t>(0xA5A5A5A5);
        EXPECT_TRUE(cardUntouched) << "the card is written last";
        if (!call.bus) {
            // The block starts from a mix of 0, and the inputs are not zero, so a strip that had
            // already run would leave something here.
            EXPECT_EQ(rig.Out(0, 0, o)[0], 0) << "strips run after every channel stage";
            for (unsigned i = 0; i < kMixBlock; ++i)
                x[i] = ChannelStage(x[i], call.stage);
            return;
        }
        if (call.stage == 0) {
            // Sends came from the channels after all their stages; the strips already mixed.
            std::int32_t ch0 = ChannelInput(0, 5);
            ch0 = ChannelStage(ChannelStage(ch0, 0), 1);
            if (call.owner == 0) {
                EXPECT_EQ(x[5], Scaled(ch0, sendGain, 2));
                // For sample 5, channel 0 holds 105,005; stage 0 makes it 315,022 and stage 1
                // makes it 945,080. Channel 2 has no insert and adds 305,005, so the left mix
                // reads 1,250,085.
                EXPECT_EQ(rig.Out(0, 0, o)[5], ch0 + ChannelInput(2, 5)) << "both pairs at unity, no return yet";
            }
            ++busChecks;
            for (unsigned i = 0; i < kMixBlock; ++i) {
                x[i] = kBusValue;
                // The right side of a bus lies kMixBufferSamples after the left one. Opposite
                // signs make exchanged sides visible in the returns.
                x[kMixBufferSamples + i] = -kBusValue;
            }
        } else {
            for (unsigned i = 0; i < kMixBlock; ++i)
                x[i] += 3;
        }
    };
    const std::uint32_t next = rig.Block(out, 4 * o, 0, {0, 1});

    // The calls: channel stage 0 (channels 0, 1, 3), stage 1 (0, 3), stage 2 (3), then bus
    // stage 0 (0, 1), stage 1 (0).
    std::vector<std::tuple<bool, unsigned, unsigned>> order;
    for (const ProbeCall& c : mono.calls)
        order.emplace_back(c.bus, c.stage, c.owner);
    const std::vector<std::tuple<bool, unsigned, unsigned>> expected = {
        {false, 0, 0}, {false, 0, 1}, {false, 0, 3}, {false, 1, 0}, {false, 1, 3}, {false, 2, 3},
        {true, 0, 0},  {true, 0, 1},  {true, 1, 0}};
    EXPECT_EQ(order, expected);
    // Guards against the checks above being skipped: stage 0 must have been seen once on each of
    // the two buses.
    EXPECT_EQ(busChecks, 2u);

    // The card: strips of both pairs (unity) plus the returns of the buses as the bus
    // stages left them, x 4.
    for (unsigned i = 0; i < kMixBlock; ++i) {
        std::int32_t c[4];
        for (unsigned ch = 0; ch < 4; ++ch)
            c[ch] = ChannelInput(ch, i);
        c[0] = ChannelStage(ChannelStage(c[0], 0), 1);
        c[1] = ChannelStage(c[1], 0);
        c[3] = ChannelStage(ChannelStage(ChannelStage(c[3], 0), 1), 2);
        // Bus 0's second stage added 3, but the return gain loses the lowest bit, so 16,777,219
        // arrives as 16,777,218. Only the left side differs, because that stage wrote only its own
        // buffer.
        const std::int32_t left = c[0] + c[2] + Scaled(kBusValue + 3, kUnityGain, 1) + Scaled(kBusValue, kUnityGain, 1);
        const std::int32_t right = c[1] + c[3] + Scaled(-kBusValue, kUnityGain, 1) + Scaled(-kBusValue, kUnityGain, 1);
        ASSERT_EQ(rig.Ring32(0, 1024 + 8 * i), fx::shlSat32(left, 2)) << i;
        ASSERT_EQ(rig.Ring32(0, 1024 + 8 * i + 4), fx::shlSat32(right, 2)) << i;
    }
    // 32 frames of two 4-byte samples are 256 bytes.
    EXPECT_EQ(next, out + 256);
}

}  // namespace
