// References of the render kernels written out from their formulas, one voice and one
// sample at a time in plain integer (or double) arithmetic with explicit wraps: the truth
// every kernel path is checked against.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace ref {

// --- 16-bit families

inline int Wrap16(long long v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF)); }
inline int TwiceHigh(int a, int b) { return Wrap16(2 * ((a * b) >> 16)); }  // 2 hi16(a x b)
inline int Read(const std::vector<std::uint8_t>& data, std::uint32_t byte)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[byte] | (data[byte + 1] << 8)));
}

struct Voice {
    std::uint32_t position, step;
    std::int32_t gain, gainSlope;
    int y1, y2, shift;
};

inline void FallGain(Voice& v)  // 32-bit wrap
{
    v.gain = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.gain) - static_cast<std::uint32_t>(v.gainSlope));
}

inline int Linear(int s0, int s1, std::uint32_t p) { return Wrap16(s0 + TwiceHigh(Wrap16(s1 - s0), (p & 0x1FFF) << 2)); }
inline int Table(int s0, int s1, std::uint32_t p)
{
    const int row = static_cast<int>((p >> 9) & 15);
    const int column = ((Wrap16(s1 - s0) >> 6) + 512) >> 1;
    return Wrap16(s0 + (row == 0 ? 0 : (column - 256) * (8 * row - 2)));
}
inline int Pole(int y, int x) { return Wrap16(y + (Wrap16(x - y) >> 1) - (y >> 6)); }

// Adds one sample of `family` into each word of `bus`; streamed families (4-8) read a ring
// of `ringBytes`.
inline void Render(unsigned family, bool table, Voice& v, const std::vector<std::uint8_t>& data,
                   std::uint32_t ringBytes, std::vector<std::int16_t>& bus)
{
    const bool streamed = family >= 4;
    for (std::int16_t& word : bus) {
        const std::uint32_t b = (v.position >> 12) & 0xFFFFE;
        const int s0 = Read(data, b);
        const int s1 = Read(data, streamed ? (b + 2) & (ringBytes - 1) : b + 2);
        const int x = (family == 0 && !table) ? Linear(s0, s1, v.position) : Table(s0, s1, v.position);
        int value = 0;
        switch (family) {
        case 0:
            FallGain(v);
            v.y1 = Wrap16(v.y1 + TwiceHigh(v.gain >> 16, Wrap16(x - v.y1)) - (v.y1 >> (table ? 6 : 2)));
            value = v.y1;
            break;
        case 1: case 4: value = x; break;
        case 2: case 7: value = s0; break;
        case 3:
            FallGain(v);
            value = TwiceHigh(x, v.gain >> 16);
            break;
        case 5: v.y1 = Pole(v.y1, x); v.y2 = Pole(v.y2, v.y1); value = v.y2; break;
        case 6: v.y1 = Pole(v.y1, x); value = v.y1; break;
        case 8: value = Wrap16((s0 >> 1) + (s1 >> 1)); break;
        }
        word = static_cast<std::int16_t>(Wrap16(word + (value >> v.shift)));
        v.position += v.step;
        if (streamed)
            v.position &= ringBytes * 4096 - 1;
    }
}


// --- High-quality family: eight-tap interpolation, gain, voice filter, float form

inline std::int32_t Wrap32(long long v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF)); }

// v x c / 32,768: 2 ((v >> 16) c + ((((v & 0xFFFF) >> 1) c) >> 15)), the sum 32-bit wrapping.
inline std::int32_t Mul15(std::int32_t v, std::int32_t c)
{
    const long long high = static_cast<long long>(v >> 16) * c;
    const long long low = (static_cast<long long>((v & 0xFFFF) >> 1) * c) >> 15;
    return Wrap32(2LL * Wrap32(high + low));
}

// S: the eight products of the samples from byte offset b on and the 16-bit taps, summed
// modulo 2^32.
inline std::int32_t Sum16(const std::uint8_t* data, std::uint32_t b, const std::int16_t* taps)
{
    long long s = 0;
    for (int k = 0; k < 8; ++k)
        s += static_cast<long long>(static_cast<std::int16_t>(data[b + 2 * k] | (data[b + 2 * k + 1] << 8))) * taps[k];
    return Wrap32(s);
}

// X: the products with the float taps added in tap order from zero, times the gain word and
// 0.25, rounded to nearest (ties to even: the default rounding mode).
inline std::int32_t FloatX(const std::uint8_t* data, std::uint32_t b, const float* taps, std::int32_t gainWord)
{
    double p = 0.0;
    for (int k = 0; k < 8; ++k)
        p += double(static_cast<std::int16_t>(data[b + 2 * k] | (data[b + 2 * k + 1] << 8))) * double(taps[k]);
    return static_cast<std::int32_t>(std::nearbyint(p * double(gainWord) * 0.25));
}

// The state-variable filter, one sample: returns the tap (0 low-pass, 1 band-pass,
// 2 high-pass, 3 band-reject) before the update, and the new low value in `lowNext`.
struct Svf {
    std::int32_t low = 0, band = 0, lowPrev = 0;
};
inline std::int32_t SvfTap(Svf& s, std::int32_t x, std::int32_t f, std::int32_t q, int type, std::int32_t& lowNext)
{
    const std::int32_t h = Wrap32(static_cast<long long>(x) - s.low - Mul15(s.band, q));
    lowNext = Wrap32(static_cast<long long>(s.lowPrev) + Mul15(s.band, f));
    const std::int32_t tap = type == 0 ? s.low : type == 1 ? s.band : type == 2 ? h : Wrap32(static_cast<long long>(s.low) + h);
    s.lowPrev = s.low;
    s.band = Wrap32(static_cast<long long>(s.band) + Mul15(h, f));
    s.low = lowNext;
    return tap;
}

}  // namespace ref
