/*
 * Checks the fixed-point helpers where integer arithmetic is easiest to get wrong: at the limits
 * of 16, 32 and 64 bits, at shift counts outside the word, and in the rounding of negative
 * results. Narrowing and shifting run from tables whose rows feed one input to several helpers, so
 * wrapping and saturating answers can be compared side by side. Sums and products are checked one
 * expression at a time. A closing static_assert makes the build itself fail if three of the
 * helpers stop being usable in constant expressions.
 */
#include "shared/fixedpoint.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace orbi::fx;

TEST(FixedPoint, WrapAndSaturateAtTheLimits)
{
    struct Case { std::int64_t in; std::int16_t w16; std::int16_t s16; std::int32_t s32; };
    const Case cases[] = {
        {0, 0, 0, 0},
        {32767, 32767, 32767, 32767},
        {32768, -32768, 32767, 32768},
        {-32768, -32768, -32768, -32768},
        {-32769, 32767, -32768, -32769},
        {65535, -1, 32767, 65535},
        {65536, 0, 32767, 65536},
        {-1, -1, -1, -1},
        {INT32_MAX, -1, 32767, INT32_MAX},
        {INT32_MIN, 0, -32768, INT32_MIN},
        {std::int64_t(INT32_MAX) + 1, 0, 32767, INT32_MAX},
        {std::int64_t(INT32_MIN) - 1, -1, -32768, INT32_MIN},
        {INT64_MAX, -1, 32767, INT32_MAX},
        {INT64_MIN, 0, -32768, INT32_MIN},
    };
    for (const auto& c : cases) {
        // wrap16 takes a 32-bit argument, so for wider inputs the cast would already have changed
        // the value; the w16 column of those rows is not checked.
        if (c.in >= INT32_MIN && c.in <= INT32_MAX) {
            EXPECT_EQ(wrap16(static_cast<std::int32_t>(c.in)), c.w16) << c.in;
        }
        EXPECT_EQ(sat16(c.in), c.s16) << c.in;
        EXPECT_EQ(sat32(c.in), c.s32) << c.in;
    }
    EXPECT_EQ(wrap32(std::int64_t(INT32_MAX) + 1), INT32_MIN);
    EXPECT_EQ(wrap32(0x1'0000'0005LL), 5);
}

TEST(FixedPoint, SumsWrapOrSaturateAcrossSignChanges)
{
    EXPECT_EQ(addWrap32(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(subWrap32(INT32_MIN, 1), INT32_MAX);
    EXPECT_EQ(addSat32(INT32_MAX, 1), INT32_MAX);
    EXPECT_EQ(addSat32(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(addSat32(INT32_MAX, INT32_MIN), -1);
    EXPECT_EQ(subSat32(INT32_MIN, 1), INT32_MIN);
    // The true result is 2^31, one above the maximum. Negating the second operand and adding would
    // not do, because -INT32_MIN does not fit in 32 bits.
    EXPECT_EQ(subSat32(0, INT32_MIN), INT32_MAX);
    EXPECT_EQ(addSat16(32000, 1000), 32767);
    EXPECT_EQ(addSat16(-32000, -1000), -32768);
    EXPECT_EQ(addSat16(-5, 3), -2);
}

TEST(FixedPoint, ShiftCountsAreClamped)
{
    struct Case { std::int32_t v; int shift; std::int32_t sar; std::int32_t shl; std::uint32_t shr; };
    // Counts above 31 leave only the sign for sar and zero for shl and shr, and a negative count
    // acts as 0. Plain C++ shifts by such counts are undefined. Right shifts of negative values
    // round down: -0x12345678 >> 15 is -0x2469, not -0x2468.
    const Case cases[] = {
        {-0x12345678, 0, -0x12345678, -0x12345678, 0xEDCBA988u},
        {-0x12345678, 15, -0x2469, static_cast<std::int32_t>(0xD4C40000u), 0x1DB97u},
        {-0x12345678, 16, -0x1235, static_cast<std::int32_t>(0xA9880000u), 0xEDCBu},
        {-0x12345678, 31, -1, 0, 1u},
        {-0x12345678, 32, -1, 0, 0u},
        {-0x12345678, 40, -1, 0, 0u},
        {0x12345678, 31, 0, 0, 0u},
        {0x12345678, 63, 0, 0, 0u},
        {0x12345678, -3, 0x12345678, 0x12345678, 0x12345678u},
        {INT32_MIN, 31, -1, 0, 1u},
        {1, 31, 0, INT32_MIN, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sar32(c.v, c.shift), c.sar) << c.v << " >> " << c.shift;
        EXPECT_EQ(shl32(c.v, c.shift), c.shl) << c.v << " << " << c.shift;
        EXPECT_EQ(shr32(static_cast<std::uint32_t>(c.v), c.shift), c.shr) << c.v << " >>> " << c.shift;
    }
    EXPECT_EQ(sar64(INT64_MIN, 64), -1);
    EXPECT_EQ(sar64(INT64_MAX, 200), 0);
    EXPECT_EQ(shlSat32(0x40000000, 1), INT32_MAX);
    EXPECT_EQ(shlSat32(-0x40000000, 1), INT32_MIN);
    // Doubling gives -0x80000002, two below the minimum, so this one is clamped; the line above
    // lands exactly on the minimum.
    EXPECT_EQ(shlSat32(-0x40000001, 1), INT32_MIN);
    EXPECT_EQ(shlSat32(3, 2), 12);
    EXPECT_EQ(shlSat32(-3, 40), INT32_MIN);
    EXPECT_EQ(shlSat32(0, 40), 0);
}

TEST(FixedPoint, ProductsKeepEveryBit)
{
    EXPECT_EQ(mulHigh16(INT16_MIN, INT16_MIN), 0x4000);
    EXPECT_EQ(mulHigh16(INT16_MAX, INT16_MAX), 0x3FFF);
    // The product is -0x3FFF8000; dropping 16 bits rounds down to -0x4000.
    EXPECT_EQ(mulHigh16(INT16_MIN, INT16_MAX), -0x4000);
    EXPECT_EQ(mulHigh16(-1, 1), -1);  // floor, like the hardware
    EXPECT_EQ(mulHigh16(1, 1), 0);
    EXPECT_EQ(mul64(INT32_MIN, INT32_MIN), 0x4000000000000000LL);
    EXPECT_EQ(mul64(INT32_MAX, -1), -static_cast<std::int64_t>(INT32_MAX));
    EXPECT_EQ(mulU64(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFE00000001ull);
    EXPECT_EQ(mulHigh32(INT32_MIN, INT32_MIN), 0x40000000);
    EXPECT_EQ(mulHigh32(-1, 1), -1);
    EXPECT_EQ(mulShift(0x7FFF0000, 0x4000, 14), 0x7FFF0000);
    // The product is 2^62 - 2^32 + 1, whose low 32 bits are 1.
    EXPECT_EQ(mulShift(INT32_MAX, INT32_MAX, 0), 1);  // wraps, never overflows
    EXPECT_EQ(mulShiftSat(INT32_MAX, INT32_MAX, 0), INT32_MAX);
    EXPECT_EQ(mulShiftSat(INT32_MIN, INT32_MAX, 16), INT32_MIN);
    EXPECT_EQ(mulShiftSat(-0x10000, 0x10000, 16), -0x10000);
    EXPECT_EQ(clamp(200, 0, 127), 127);
    EXPECT_EQ(clamp(-1, 0, 127), 0);
}

static_assert(sat16(40000) == 32767 && wrap16(0x18000) == -32768 && sar32(-1, 99) == -1);

}  // namespace
