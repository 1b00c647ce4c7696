/*
 * Checks that the effect records have the byte layout that other code reads by fixed offset. Each
 * test value-initializes a record, sets a few fields to recognisable values, turns the object into
 * raw bytes with bytesOf and compares those bytes at literal offsets. A field that is moved,
 * resized or padded differently then shows up at the wrong place.
 */
#include "shared/kxeffects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace orbi::kxfx {
namespace {

template <typename T>
std::vector<std::uint8_t> bytesOf(const T& t)
{
    std::vector<std::uint8_t> b(sizeof t);
    std::memcpy(b.data(), &t, sizeof t);
    return b;
}

// Reads four bytes from `at`, lowest first: 0x01020304 must appear as 04 03 02 01. The caller
// keeps at + 4 within the vector.
void expectLe32(const std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(b[at + i], (v >> (8 * i)) & 0xFF) << "offset " << at + i;
}

TEST(EffectRecords, ModFxBlockBytes)
{
    KxModFxBlock p{};
    p.flags = 0x01020304;
    p.word12 = 0x0BAD0F00;
    p.writeIndex[9] = 0x11111111;
    p.gains[4] = {0x55660000, 0x77880000, 0x5566, 0x7788};
    p.wetLevel = 0x12345678;
    p.osc[1].phase = 0xCAFEBABE;
    p.mask[1] = 0xFFFFFFFF;
    p.dampState[9].b = 0x0A0B0C0D;
    // Register constants are byte offsets in the block and each entry takes 8 bytes, value first
    // and link at +4, hence the subtraction and division.
    p.regs[(kRegRow - kModFxFirstReg) / 8].value = 63;
    p.regs[(kRegModSpeed - kModFxFirstReg) / 8].next = orbi::KernelAddr(0xDEADBEEF);
    p.clipBlocks = 4999;
    const auto b = bytesOf(p);
    expectLe32(b, 0, 0x01020304);
    expectLe32(b, 12, 0x0BAD0F00);
    expectLe32(b, 52, 0x11111111);
    // Gain entries are 16 bytes, so entry 4 starts at 96 + 64 = 160.
    expectLe32(b, 96 + 4 * 16, 0x55660000);
    expectLe32(b, 96 + 4 * 16 + 12, 0x7788);
    expectLe32(b, 272, 0x12345678);
    expectLe32(b, 368 + 12, 0xCAFEBABE);
    expectLe32(b, 392, 0xFFFFFFFF);
    expectLe32(b, 556 + 9 * 8 + 4, 0x0A0B0C0D);
    EXPECT_EQ(b[kRegRow], 63);
    expectLe32(b, kRegModSpeed + 4, 0xDEADBEEF);
    expectLe32(b, 848, 4999);
}

TEST(EffectRecords, TapDelayBlockBytes)
{
    KxTapDelayBlock p{};
    p.panStepTarget = 145730;
    p.writeIndex = 0x7FFFC;
    p.readIndex[3] = 0x40;
    p.feedbackGain[2] = {0x1000, 0x2000};
    p.baseLength[3] = 52920;
    p.contourLeft = -5;
    p.panDirection = 1;
    p.tone[3].b = 0x7E000000;
    p.gainTarget[0].b = 0x7FF8;
    p.callCounter = 77;
    p.regs[(tapReg(3, kTapLevel) - kTapFirstReg) / 8].value = 41;
    p.regs[(tapReg(2, kTapLength) - kTapFirstReg) / 8].next = orbi::KernelAddr(0x12345678);
    p.clipBlocks = 17;
    const auto b = bytesOf(p);
    expectLe32(b, 12, 145730);
    expectLe32(b, 16, 0x7FFFC);
    expectLe32(b, 68, 0x40);
    expectLe32(b, 112, 0x1000);
    expectLe32(b, 116, 0x2000);
    expectLe32(b, 140, 52920);
    expectLe32(b, 168, 0xFFFFFFFB);
    expectLe32(b, 340, 1);
    expectLe32(b, 400, 0x7E000000);
    expectLe32(b, 488, 0x7FF8);
    expectLe32(b, 524, 77);
    EXPECT_EQ(b[916], 41);
    // The link of tap 3's length register stays its own: the clip counter lives after the registers.
    expectLe32(b, 848, 0x12345678);
    expectLe32(b, 924, 17);
}

TEST(EffectRecords, RowBytes)
{
    KxEffectRow r{};
    // Copies 17 characters without the terminator.
    std::memcpy(r.name, "(0) Default Patch", 17);
    r.model = 25;
    r.values[0] = 63;
    r.values[31] = 127;
    const auto b = bytesOf(r);
    EXPECT_EQ(b[0], '(');
    EXPECT_EQ(b[33], 25);
    EXPECT_EQ(b[40], 63);
    EXPECT_EQ(b[71], 127);
}

}  // namespace
}  // namespace orbi::kxfx
