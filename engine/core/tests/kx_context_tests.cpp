// The engine context: the checked arena view, attaching to a block, register areas, and
// the depth-to-shift rule shared by note start and the controller handlers.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "engine/core/kx_context.h"
#include "engine/core/voice_params.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::KxTestEngine;

TEST(KxArenaView, RefusesTheFirstTwoPagesAndAnythingPastTheEnd)
{
    // Four pages, 16384 bytes, of which the first two are refused. The alignment lets the voice
    // record at 16000, a multiple of 64, be addressed through a typed pointer.
    alignas(64) static std::uint8_t memory[4 * 4096];
    const KxArenaView view(memory, sizeof memory);
    struct Case { std::uint32_t offset; std::uint64_t length; bool ok; };
    // The long lengths guard against a wrapping sum: 12288 + UINT64_MAX wraps to 12287 in 64 bits,
    // and 9000 + 0xFFFFFFFF to 8999 in 32 bits, and both would look as if they were inside. An
    // empty range may start exactly at the end, 16384, but not beyond it.
    const Case cases[] = {
        {0, 1, false}, {1, 4, false}, {4095, 2, false},              // none, and the reserved page
        {4096, 1, false}, {8191, 1, false}, {8190, 4, false},        // the locks' page
        {8192, 1, true}, {8192, 8192, true}, {8192, 8193, false},   // exactly to the end, one past
        {16383, 1, true}, {16384, 1, false}, {16384, 0, true}, {16385, 0, false},
        {12288, UINT64_MAX, false}, {UINT32_MAX, 1, false}, {9000, 0xFFFFFFFFull, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view.Bytes(c.offset, c.length) != nullptr, c.ok) << c.offset << " + " << c.length;
    EXPECT_EQ(view.At<tagKXVoice>(16384 - 384), reinterpret_cast<tagKXVoice*>(memory + 16384 - 384));
    EXPECT_EQ(view.At<tagKXVoice>(16384 - 383), nullptr);
    // The way back from pointer to offset gives 0, the offset of no object, for the two refused
    // pages and for the end pointer.
    EXPECT_EQ(view.OffsetOf(memory + 9000), 9000u);
    EXPECT_EQ(view.OffsetOf(memory + 5000), 0u);
    EXPECT_EQ(view.OffsetOf(memory + 10), 0u);
    EXPECT_EQ(view.OffsetOf(memory + sizeof memory), 0u);
    EXPECT_EQ(KxArenaView().Bytes(8192, 1), nullptr) << "an empty view resolves nothing";
}

TEST(KxContext, AttachTakesTheEnginesObjectsFromTheBlockOnce)
{
    KxTestEngine engine;
    const KxEngineContext& ctx = engine.ctx;
    tagKXGlobal_Objs& b = engine.block();
    EXPECT_EQ(ctx.voices, &engine.arena.At<tagKXVoice>(b.voiceTable));
    // The context keeps both forms for a port: the address, to match against the one stored in a
    // voice, and the resolved pointer, for access.
    for (unsigned p = 0; p < kPorts; ++p) {
        EXPECT_EQ(ctx.portStateAddrs[p], b.ports[p].portState);
        EXPECT_EQ(ctx.portStates[p], &engine.arena.At<tagKXPortState>(b.ports[p].portState));
        EXPECT_EQ(ctx.watches[p], &engine.arena.At<tagKXControllerWatch>(b.ports[p].controllerWatch));
    }
    // Later writes to the block's address fields do not move the engine's objects.
    b.ports[1].portState = KernelAddr(4096);
    b.voiceTable = KernelAddr(4096);
    tagKXVoice v{};
    // A voice finds its port by comparing its stored address with those taken at attach. The
    // original address still matches, while 4096, which the block now holds for port 1, matches
    // nothing.
    v.portState = ctx.portStateAddrs[1];
    EXPECT_EQ(KxVoicePortState(ctx, v), ctx.portStates[1]);
    v.portState = KernelAddr(4096);
    EXPECT_EQ(KxVoicePortState(ctx, v), nullptr);
    v.portState = KernelAddr();
    EXPECT_EQ(KxPortOfVoice(ctx, v), -1);

    // Register areas: the block's mixer records and the hardware-output block.
    const std::uint32_t mixer = ctx.blockAddr.offset + offsetof(tagKXGlobal_Objs, channels);
    // The channel records end where the hardware-output member begins, so the area's end is taken
    // from that member's offset.
    const std::uint32_t mixerEnd = ctx.blockAddr.offset + offsetof(tagKXGlobal_Objs, hwOutput);
    EXPECT_TRUE(KxIsRegister(ctx, mixer));
    // A register is 8 bytes wide, so the last one that fits starts 8 bytes before the end.
    EXPECT_TRUE(KxIsRegister(ctx, mixerEnd - 8));
    EXPECT_FALSE(KxIsRegister(ctx, mixerEnd - 7)) << "straddles the end of the area";
    EXPECT_FALSE(KxIsRegister(ctx, mixer - 1));
    EXPECT_TRUE(KxIsRegister(ctx, b.hwOutput.offset + offsetof(tagKXHwOutput, outputLevel)));
    EXPECT_FALSE(KxIsRegister(ctx, ctx.portStateAddrs[0].offset));
}

TEST(KxContext, AttachRefusesWhatDoesNotResolve)
{
    KxTestEngine engine;
    tagKXGlobal_Objs& b = engine.block();
    const KxArenaView view = engine.arena.View();
    const KernelAddr blockAddr = engine.ctx.blockAddr;
    KxEngineContext ctx;
    // The unspoiled block must attach first, otherwise the refusals below would prove nothing
    // about the field each one changes.
    ASSERT_TRUE(KxContextAttach(ctx, view, blockAddr));

    // Saves the whole block, spoils one thing, expects the attach to fail and puts the block back,
    // so that the faults do not add up.
    auto refuses = [&](const char* what, auto&& spoil) {
        std::unique_ptr<std::uint8_t[]> saved(new std::uint8_t[sizeof b]);
        std::memcpy(saved.get(), &b, sizeof b);
        spoil();
        // A new context per attempt, so the null block checked below cannot be confused with the
        // result of an earlier attach.
        KxEngineContext fresh;
        EXPECT_FALSE(KxContextAttach(fresh, view, blockAddr)) << what;
        EXPECT_EQ(fresh.block, nullptr) << what;
        std::memcpy(&b, saved.get(), sizeof b);
    };
    refuses("layout mark", [&] { b.blockSize = 88830; });
    // The table still starts inside the arena, 1000 bytes before its end, so testing the start
    // address alone would not catch this.
    refuses("voice table past the end", [&] { b.voiceTable = KernelAddr(static_cast<std::uint32_t>(view.size() - 1000)); });
    refuses("voice table misaligned", [&] { b.voiceTable = KernelAddr(b.voiceTable.offset + 4); });
    refuses("no port state", [&] { b.ports[3].portState = KernelAddr(); });
    // Address 8 is not null but lies in the reserved first page.
    refuses("no controller watch", [&] { b.ports[2].controllerWatch = KernelAddr(8); });
    KxEngineContext other;
    EXPECT_FALSE(KxContextAttach(other, view, KernelAddr(blockAddr.offset + 8))) << "misaligned block";
    EXPECT_FALSE(KxContextAttach(other, view, KernelAddr())) << "no block";
    EXPECT_TRUE(KxContextAttach(other, view, blockAddr)) << "the block itself was restored";
}

TEST(KxContext, RegisterAreaTableIsBounded)
{
    KxTestEngine engine;
    KxEngineContext& ctx = engine.ctx;
    const KernelAddr extra = engine.arena.Allocate(64);
    // Only 4 of the 64 bytes would lie inside the arena.
    EXPECT_FALSE(KxAddRegisterArea(ctx, KernelAddr(static_cast<std::uint32_t>(engine.arena.size() - 4)), 64));
    EXPECT_FALSE(KxAddRegisterArea(ctx, extra, 4)) << "smaller than one register";
    EXPECT_FALSE(KxIsRegister(ctx, extra.offset));
    EXPECT_TRUE(KxAddRegisterArea(ctx, extra, 64));
    // The area holds eight registers of 8 bytes, and the last starts at 56.
    EXPECT_TRUE(KxIsRegister(ctx, extra.offset + 56));
    // Adding the same area again takes a further entry each time, which is what lets this loop
    // fill the table. An add that merged duplicates would leave it running without end.
    while (ctx.registerAreaCount < kMaxRegisterAreas)
        ASSERT_TRUE(KxAddRegisterArea(ctx, extra, 64));
    EXPECT_FALSE(KxAddRegisterArea(ctx, extra, 64));
}

TEST(KxDepthToShift, BitLengthRule)
{
    // The shift is 12 minus the bit length of the magnitude, held at 1 or more: 20 needs 5 bits
    // and gives 7, 1023 needs 10 and gives 2, 2048 needs 12 and would give 0. Depth 0 stands apart
    // with 16. INT32_MIN is listed because its magnitude does not fit a signed 32-bit value.
    struct Case { std::int32_t depth; std::uint16_t shift; };
    const Case cases[] = {
        {0, 16}, {1, 11}, {-1, 11}, {2, 10}, {3, 10}, {16, 7}, {-20, 7}, {51, 6}, {1023, 2}, {1024, 1},
        {2047, 1}, {2048, 1}, {INT32_MAX, 1}, {INT32_MIN, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KxDepthToShift(c.depth), c.shift) << c.depth;
}

}  // namespace
