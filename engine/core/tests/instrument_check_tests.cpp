// The load-time check of an instrument's records, over instruments built by the test
// builder; and the builder's records read back as raw bytes at their fixed offsets.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/core/instrument_check.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxInstrumentBuilder;
using orbi::testing::KxTestArena;

// Copies the four bytes out because several record fields sit at offsets that are not multiples of
// 4, such as 1869, 6 and 82. The offset is not checked here, so the caller must keep it inside the
// arena.
std::uint32_t U32(const KxTestArena& a, std::uint32_t offset)
{
    std::uint32_t v;
    std::memcpy(&v, a.base() + offset, 4);
    return v;
}

// Members are built in the order they are declared, so the arena must stay above the builder, and
// the builder above the wave and loop it adds.
struct InstrumentCheckTest : ::testing::Test {
    KxTestArena arena{1 << 20};
    KxInstrumentBuilder b{arena, 0, 5};
    KernelAddr wave = b.AddWave(true, 512);
    KernelAddr loop = b.AddLoop(10, 20);
    KernelAddr c0, c1, list;

    void SetUp() override
    {
        tagParameters p = DefaultParameters();
        p.loops = loop;
        c0 = b.AddCase(wave, p);
        // The second case has no wave and is marked disabled. The check still reports no fault for
        // the untouched instrument, so a disabled case without a wave counts as valid.
        c1 = b.AddCase(KernelAddr(), DefaultParameters(), kRegionDisabled);
        // One velocity dimension of 1 bit selects between two cases, so c0 takes value 0 and c1
        // value 1.
        list = b.AddKeyRegion(60, 62, {{kDimVelocity, 1}}, {c0, c1});
    }
    KxRecordCheck Check() const { return KxCheckInstrument(arena.View(), b.instrument()); }
};

TEST_F(InstrumentCheckTest, BuilderRecordsSitAtTheirOffsetsAsArenaOffsets)
{
    const std::uint32_t inst = b.instrument().offset;
    // The instrument holds one 4-byte list address per key from offset 1224. Key 61 lies in the
    // region 60 to 62 and shares its list; key 63 lies outside and stays 0.
    EXPECT_EQ(U32(arena, inst + 1224 + 4 * 61), list.offset);
    EXPECT_EQ(U32(arena, inst + 1224 + 4 * 63), 0u);
    EXPECT_EQ(U32(arena, inst + 1869), inst) << "own kernel address";
    EXPECT_EQ(U32(arena, inst + 560), 5u);
    EXPECT_EQ(arena.base()[list.offset + 4], kDimVelocity);
    EXPECT_EQ(arena.base()[list.offset + 5], 1);
    EXPECT_EQ(U32(arena, list.offset + 172), c0.offset);
    EXPECT_EQ(U32(arena, list.offset + 176), c1.offset);
    const std::uint32_t art = U32(arena, c0.offset + 6);
    EXPECT_EQ(art, c0.offset + 30) << "articulation right behind its case";
    EXPECT_EQ(U32(arena, c0.offset + 26), wave.offset);
    EXPECT_EQ(U32(arena, art + 24), loop.offset);
    EXPECT_EQ(U32(arena, loop.offset + 8), 10u);
    EXPECT_EQ(U32(arena, loop.offset + 12), 20u);
    EXPECT_EQ(arena.base()[wave.offset] & kDeckStereo, kDeckStereo);
    EXPECT_EQ(U32(arena, wave.offset + 82), 512u);
    // The left preload follows the 106-byte wave record, and the right one starts 512 bytes later,
    // the length stored at offset 82.
    EXPECT_EQ(U32(arena, wave.offset + 90), wave.offset + 106);
    EXPECT_EQ(U32(arena, wave.offset + 98), wave.offset + 106 + 512);
    EXPECT_EQ(Check().fault, KxRecordFault::None);
}

TEST_F(InstrumentCheckTest, EachUnresolvedAddressOrBadFieldIsFound)
{
    struct Case {
        const char* what;
        std::uint32_t offset;  // where to write
        std::uint32_t value;
        KxRecordFault fault;
        unsigned caseIndex;
    };
    // Read before any row spoils a record, since the articulation row overwrites the address this
    // comes from.
    const std::uint32_t art = b.Case(c0).articulation.offset;
    // Each row overwrites one 32-bit field. The arena is 1 MiB, so 0xFFFFFF00 and a length of 1 <<
    // 30 both run past its end, while 16 and 3 are not null but fall in the reserved first page.
    // Only the row that hits the second case address, at 172 + 4, expects case index 1.
    const Case cases[] = {
        {"key list outside", b.instrument().offset + 1224 + 4 * 60, 0xFFFFFF00u, KxRecordFault::KeyRegion, 0},
        {"key list in page 0", b.instrument().offset + 1224 + 4 * 60, 16, KxRecordFault::KeyRegion, 0},
        {"case outside", list.offset + 172 + 4, 0xFFFFFF00u, KxRecordFault::Case, 1},
        {"articulation outside", c0.offset + 6, 3, KxRecordFault::Articulation, 0},
        {"wave outside", c0.offset + 26, 0xFFFFFF00u, KxRecordFault::Wave, 0},
        {"preload outside", wave.offset + 90, 0xFFFFFF00u, KxRecordFault::Wave, 0},
        {"right preload outside", wave.offset + 98, 0, KxRecordFault::Wave, 0},
        {"preload too long", wave.offset + 82, 1u << 30, KxRecordFault::Wave, 0},
        {"loop outside", art + 24, 0xFFFFFF00u, KxRecordFault::Loop, 0},
        {"engine model 9", art + 140, 9, KxRecordFault::EngineModel, 0},
        {"engine model 11", art + 140, 11, KxRecordFault::EngineModel, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t saved;
        // The old value goes back at the end of the pass, so a row meets just its own fault.
        std::memcpy(&saved, arena.base() + c.offset, 4);
        std::memcpy(arena.base() + c.offset, &c.value, 4);
        const KxRecordCheck r = Check();
        EXPECT_EQ(r.fault, c.fault) << c.what;
        // Keys 60 to 62 share one list, so the fault is expected at the lowest of them.
        EXPECT_EQ(r.key, 60) << c.what;
        EXPECT_EQ(r.caseIndex, c.caseIndex) << c.what;
        std::memcpy(arena.base() + c.offset, &saved, 4);
    }
    EXPECT_EQ(Check().fault, KxRecordFault::None);
    EXPECT_EQ(KxCheckInstrument(arena.View(), KernelAddr(0xFFFFFF00u)).fault, KxRecordFault::Instrument);
}

TEST_F(InstrumentCheckTest, DimensionBitsMustFitFiveBits)
{
    tagKXKeyRegion& k = arena.At<tagKXKeyRegion>(list);
    struct Dim { std::uint8_t bits, start; };
    struct Case { Dim d0, d1; bool ok; };
    // What counts is where a dimension ends: start plus bits may reach 5 but not pass it. One bit
    // at 4 ends at 5 and passes, one bit at 5 ends at 6 and fails, and a dimension of 0 bits
    // passes whatever its start.
    const Case cases[] = {
        {{1, 0}, {4, 1}, true}, {{5, 0}, {0, 0}, true}, {{3, 0}, {3, 3}, false}, {{1, 4}, {0, 0}, true},
        {{1, 5}, {0, 0}, false}, {{2, 4}, {0, 0}, false}, {{6, 0}, {0, 0}, false}, {{0, 9}, {0, 0}, true},
    };
    for (const Case& c : cases) {
        k.link.dimensions[0].bitCount = c.d0.bits;
        k.link.dimensions[0].startBit = c.d0.start;
        // The list was built with one dimension, so the second slot gets a controller here along
        // with its bits.
        k.link.dimensions[1].controller = 1;
        k.link.dimensions[1].bitCount = c.d1.bits;
        k.link.dimensions[1].startBit = c.d1.start;
        EXPECT_EQ(Check().fault == KxRecordFault::None, c.ok)
            << int(c.d0.bits) << "@" << int(c.d0.start) << " " << int(c.d1.bits) << "@" << int(c.d1.start);
    }
}

}  // namespace
