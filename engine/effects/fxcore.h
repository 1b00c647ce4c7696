// Building blocks shared by the built-in effects: Q15 products, leaky one-pole filters,
// delay-line stages (one-sample-delayed all-pass with damping), triangle oscillators,
// gliding line lengths, output smoothing, the three-band contour and the parameter laws.
// Everything here is render-thread safe: no allocation, no lock, no system call; all
// arithmetic is defined for every input (wraps or saturates, shift counts clamped).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/effects/fxtables.h"
#include "shared/fixedpoint.h"
#include "shared/kxeffects.h"

namespace orbi::kxfx {

namespace fx = orbi::fx;

// Samples of one stereo side to the other in the mixer buffers (2080 bytes).
constexpr std::uint32_t kSideStrideSamples = 520;
// Largest count the block routines take (one mixer block).
constexpr std::uint32_t kMaxBlockSamples = 32;

// Delay lines of the reverb and chorus: 16384 samples and a two-sample guard.
constexpr std::uint32_t kLineSamples = 16384;
constexpr std::uint32_t kLineMask = kLineSamples - 1;
constexpr std::uint32_t kLineGuardSamples = 2;
// Longest length a line may glide to: below the ring size, so a glide always ends.
constexpr std::uint32_t kMaxLineLength = kLineSamples - 4;

// Echo buffers of the reverb: 1024 samples each.
constexpr std::uint32_t kEchoSamples = 1024;
constexpr std::uint32_t kEchoMask = kEchoSamples - 1;

// ---- arithmetic ------------------------------------------------------------------------

// Q15 product of a 32-bit sample and a signed 16-bit gain, wrapping in 32 bits.
constexpr std::int32_t mul16(std::int32_t x, std::int32_t g) noexcept
{
    const std::int64_t hi = static_cast<std::int64_t>(x >> 16) * g;
    const std::int64_t lo = (static_cast<std::int64_t>(static_cast<std::uint32_t>(x) & 0xFFFFu) >> 1) * g >> 15;
    return fx::wrap32(2 * (hi + lo));
}

// Leaky one-pole: state += ((x - state) >> s) - (state >> leak); returns the new state.
constexpr std::int32_t lp(std::int32_t& state, std::int32_t x, int s, int leak) noexcept
{
    const std::int32_t rise = fx::sar32(fx::subWrap32(x, state), s);
    state = fx::subWrap32(fx::addWrap32(state, rise), fx::sar32(state, leak));
    return state;
}

// Upper 32 bits of a signed 64-bit product.
constexpr std::int64_t hi32(std::int64_t a, std::int64_t b) noexcept
{
    return (a * b) >> 32;
}

template <typename T>
constexpr void moveToward(T& current, T target, T step) noexcept
{
    if (current < target)
        current = target - current > step ? current + step : target;
    else if (current > target)
        current = current - target > step ? current - step : target;
}

// Signed Q15 gain halves of a stage gain record.
constexpr std::int32_t gainHigh(std::uint32_t word) noexcept
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(word >> 16));
}
constexpr KxFxStageGains packGains(std::int32_t g0, std::int32_t g1) noexcept
{
    const std::uint32_t a = static_cast<std::uint16_t>(g0);
    const std::uint32_t b = static_cast<std::uint16_t>(g1);
    return KxFxStageGains{a << 16, b << 16, a, b};
}

// ---- delay-line stage ------------------------------------------------------------------

// Working copy of one stage: indices in samples (masked), gains, damping and feedback.
struct Stage {
    std::int32_t* line = nullptr;   // kLineSamples + guard
    std::uint32_t w = 0;            // index of the newest sample
    std::uint32_t r = 0;            // read index; length = w - r
    std::int32_t g0 = 0;
    std::int32_t g1 = 0;
    std::uint32_t maskLo = 0;
    std::uint32_t maskHi = 0xFFFFFFFFu;
    int damp = 0;                   // 0 = no damping
    std::int32_t fb0 = 0, fb1 = 0;
    std::int32_t ds0 = 0, ds1 = 0;  // damping states

    std::uint32_t length() const noexcept { return (w - r) & kLineMask; }
};

// Plain pair at the read index (the guard makes r + 1 readable).
inline void readPair(const Stage& s, std::int32_t& e0, std::int32_t& e1) noexcept
{
    e0 = s.line[s.r];
    e1 = s.line[s.r + 1];
}

// Interpolated pair at base index b (masked here) with Q15 coefficient c.
inline void readInterp(const Stage& s, std::uint32_t b, std::int32_t c, std::int32_t& e0, std::int32_t& e1) noexcept
{
    b &= kLineMask;
    const std::int32_t p0 = s.line[b], p1 = s.line[b + 1], p2 = s.line[b + 2];
    e0 = fx::addWrap32(p0, mul16(fx::subWrap32(p1, p0), c));
    e1 = fx::addWrap32(p1, mul16(fx::subWrap32(p2, p1), c));
}

// One sample of a stage, given the pair read for it: y = e0 + g0 a0, v = x - g1 a1.
inline std::int32_t runStage(Stage& s, std::int32_t x, std::int32_t e0, std::int32_t e1) noexcept
{
    if (s.damp != 0) {
        e0 = lp(s.ds0, e0, s.damp, 8);
        e1 = lp(s.ds1, e1, s.damp, 8);
    }
    const std::int32_t a0 = fx::addWrap32(static_cast<std::int32_t>(static_cast<std::uint32_t>(e0) & s.maskLo), s.fb0);
    const std::int32_t a1 = fx::addWrap32(static_cast<std::int32_t>(static_cast<std::uint32_t>(e1) & s.maskHi), s.fb1);
    const std::int32_t y = fx::addWrap32(e0, mul16(a0, s.g0));
    const std::int32_t v = fx::subWrap32(x, mul16(a1, s.g1));
    s.r = (s.r + 1) & kLineMask;
    s.w = (s.w + 1) & kLineMask;
    s.line[s.w] = v;
    s.fb0 = v;
    s.fb1 = 0;
    return y;
}

inline std::int32_t stagePlain(Stage& s, std::int32_t x) noexcept
{
    std::int32_t e0, e1;
    readPair(s, e0, e1);
    return runStage(s, x, e0, e1);
}

inline std::int32_t stageInterp(Stage& s, std::int32_t x, std::int32_t offsetSamples, std::int32_t c) noexcept
{
    std::int32_t e0, e1;
    readInterp(s, s.r + static_cast<std::uint32_t>(offsetSamples), c, e0, e1);
    return runStage(s, x, e0, e1);
}

// Copies the first two samples of a line behind its end, so pair and interpolated reads
// need no wrap test.
inline void refreshGuard(std::int32_t* line) noexcept
{
    line[kLineSamples] = line[0];
    line[kLineSamples + 1] = line[1];
}

// Moves a line one sample toward a target length; true when it moved. Lengthening moves
// the read index back and, with blend, replaces the sample there by the mean of itself
// and its successor; shortening moves the write index back.
inline bool glideLine(Stage& s, std::uint32_t target, bool blend) noexcept
{
    const std::uint32_t len = s.length();
    if (len == target)
        return false;
    if (target < len) {
        s.w = (s.w - 1) & kLineMask;
    } else {
        s.r = (s.r - 1) & kLineMask;
        if (blend)
            s.line[s.r] = (s.line[s.r] >> 1) + (s.line[(s.r + 1) & kLineMask] >> 1);
    }
    return true;
}

// ---- triangle oscillator ---------------------------------------------------------------

struct Oscillator {
    std::uint32_t depth = 0;
    std::uint32_t step = 0;
    std::uint32_t phase = 0;
    std::uint32_t direction = 0;
    std::int32_t offset = 0;   // samples
    std::int32_t frac = 0;     // Q15

    void advance() noexcept
    {
        if (direction == 0) {
            if (phase > 0xFFFFFFFFu - step) {
                phase -= step;
                direction = 1;
            } else {
                phase += step;
            }
        } else {
            if (phase < step) {
                phase += step;
                direction = 0;
            } else {
                phase -= step;
            }
        }
        const std::uint32_t t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(depth) * phase) >> 32);
        offset = static_cast<std::int32_t>(t >> 16);
        frac = static_cast<std::int32_t>((t >> 1) & 32767u);
    }
};

// ---- output smoothing ------------------------------------------------------------------

// Shift of this sample's output smoothing, or -1 when smoothing is off. Updates the flags
// and the counter as one sample passes.
inline int smoothingShift(std::uint32_t& flags, std::uint32_t& counter) noexcept
{
    if ((flags & (kFlagSmoothing | kFlagRowSelected | kFlagTankGliding)) == 0)
        return -1;
    flags |= kFlagSmoothing;
    if (flags & kFlagTankGliding)
        counter = 0;
    if (counter < 0xFFFFFFFFu)
        ++counter;
    const bool selected = (flags & kFlagRowSelected) != 0;
    const int shift = (selected && counter < 20000) ? 6 : counter < 14000 ? 2 : 1;
    if (counter >= (selected ? 20000u : 16000u))
        flags &= ~(kFlagSmoothing | kFlagRowSelected);
    return shift;
}

inline std::int32_t smooth(std::int32_t& state, std::int32_t value, int shift) noexcept
{
    if (shift < 0) {
        state = value;
        return value;
    }
    return lp(state, value, shift, 6);
}

// ---- three-band contour ----------------------------------------------------------------

struct ContourGains {
    std::int32_t high = 0;
    std::int32_t low = 0;
    std::int32_t mid = 0;
};

// One channel of the contour: high band d = x - previous x, low band y = one-pole low-pass
// of x, mid band (x - y) - d. Returns the weighted sum, each product's upper half times 16,
// before the caller wraps or saturates it. It is computed as mid.x + (high - mid).d +
// (low - mid).y, the same sum, so equal band gains give exactly the single-gain product.
inline std::int64_t contour(std::int32_t x, std::int32_t& prev, std::int32_t& state, int k, const ContourGains& g) noexcept
{
    const std::int32_t d = fx::subWrap32(x, prev);
    prev = x;
    const std::int32_t y = lp(state, x, k, 8);
    const std::int64_t sum = hi32(x, g.mid) + hi32(d, static_cast<std::int64_t>(g.high) - g.mid) +
                             hi32(y, static_cast<std::int64_t>(g.low) - g.mid);
    return sum * 16;
}

// Saturates to 32 bits and reports whether it had to.
inline std::int32_t saturate(std::int64_t v, bool& clipped) noexcept
{
    const std::int32_t s = fx::sat32(v);
    if (s != v)
        clipped = true;
    return s;
}

// ---- parameter laws --------------------------------------------------------------------

// Register value as a number 0-127 (values above are clamped).
constexpr std::uint32_t regNumber(std::uint8_t v) noexcept
{
    return v > 127 ? 127u : v;
}

constexpr std::int32_t levelTarget(std::uint8_t v) noexcept
{
    return kLevelTable[regNumber(v)];
}

// Band gain law: index v - 8 above 8, else v; gain x 65536 (4096 x 65536 is unity).
constexpr std::int32_t bandGainTarget(std::uint8_t v) noexcept
{
    const std::uint32_t n = regNumber(v);
    const std::uint32_t i = n > 8 ? n - 8 : n;
    return kLevelTable[i] * 65536;
}

// Crossover law: low-pass shift k (0-12) of the contour.
constexpr std::uint32_t crossoverShift(std::uint8_t v) noexcept
{
    return static_cast<std::uint32_t>(kLevelTable[48 + regNumber(v) / 2] >> 11) & 15u;
}

// Input level law: the step added to a base input shift (five steps).
constexpr int inputLevelStep(std::uint8_t v) noexcept
{
    return v <= 64 ? 2 : v <= 80 ? 1 : v <= 96 ? 0 : v <= 112 ? -1 : -2;
}

constexpr std::uint32_t inputShift(std::uint32_t base, std::uint8_t v) noexcept
{
    const int s = static_cast<int>(base & 15u) + inputLevelStep(v);
    return s < 0 ? 0u : static_cast<std::uint32_t>(s);
}

// Maps v = 4 x register (0-508) through a pair of bounds: up to 256 between 4 x low and
// 256, above it between 256 and 4 x high. No mapping when the high bound is 0.
constexpr std::int32_t mapBounds(std::int32_t v, std::uint32_t low, std::uint32_t high) noexcept
{
    if (high == 0)
        return v;
    const std::int32_t lo = static_cast<std::int32_t>(low & 0x7Fu);
    const std::int32_t hi = static_cast<std::int32_t>(high & 0x7Fu);
    if (v <= 256)
        return 256 - ((256 - v) * (256 - 4 * lo)) / 256;
    return 256 + ((v - 256) * (4 * hi - 256)) / 256;
}

// Clears the clip indicator every 5000 calls.
inline void clipBlockTick(std::uint32_t& counter, std::uint32_t& modeWord) noexcept
{
    if (++counter >= 5000) {
        counter = 0;
        modeWord &= ~kModeClip;
    }
}

// Change detection: a register's cached copy marked as different.
constexpr std::uint8_t differentFrom(std::uint8_t v) noexcept
{
    return static_cast<std::uint8_t>((v + 1) & 0x7F);
}

// ---- instance access -------------------------------------------------------------------

inline std::uint8_t regValue(const std::uint8_t* inst, std::uint32_t offset) noexcept
{
    return inst[offset];
}

template <typename T>
inline T loadRecord(const void* p) noexcept
{
    T t;
    std::memcpy(&t, p, sizeof t);
    return t;
}

template <typename T>
inline void storeRecord(void* p, const T& t) noexcept
{
    std::memcpy(p, &t, sizeof t);
}

// Cleans a byte index of a ring: keeps it a multiple of 4 inside the ring; counts a change.
constexpr std::uint32_t cleanIndex(std::uint32_t raw, std::uint32_t byteMask, std::uint32_t& bad) noexcept
{
    const std::uint32_t clean = raw & byteMask & ~3u;
    if (clean != raw)
        ++bad;
    return clean;
}

// Cleans a shift count (0-31); counts a change.
constexpr int cleanShift(std::uint32_t raw, std::uint32_t& bad) noexcept
{
    if (raw > 31) {
        ++bad;
        return 31;
    }
    return static_cast<int>(raw);
}

}  // namespace orbi::kxfx
