#include "engine/dsp/svf.h"

#include <array>

namespace orbi::kx {

const std::uint16_t kDampingLimit[kCutoffIndexMax + 1] = {
    883,   972,   1074,  1181,  1288,  1389,  1480,  1565,  1648,  1738,  1838,  1947,  2063,  2183,  2306,  2425,
    2537,  2639,  2727,  2806,  2868,  2923,  2975,  3033,  3106,  3188,  3276,  3361,  3436,  3496,  3541,  3579,
    3621,  3684,  3764,  3868,  3984,  4104,  4226,  4333,  4433,  4522,  4608,  4695,  4778,  4864,  4946,  5028,
    5108,  5185,  5261,  5332,  5408,  5476,  5546,  5613,  5678,  5747,  5807,  5872,  5931,  5991,  6052,  6109,
    6167,  6221,  6278,  6335,  6392,  6447,  6495,  6547,  6585,  6628,  6672,  6724,  6794,  6868,  6959,  7050,
    7145,  7239,  7324,  7404,  7477,  7553,  7625,  7700,  7774,  7840,  7913,  7970,  8032,  8093,  8157,  8237,
    8314,  8404,  8492,  8582,  8671,  8754,  8833,  8904,  8980,  9050,  9121,  9192,  9257,  9335,  9396,  9467,
    9531,  9589,  9647,  9694,  9746,  9800,  9869,  9951,  10042, 10137, 10217, 10284, 10308, 10319, 10327, 10333,
};

namespace {

// Indexed by resonance - 26 (resonance 26 to 127): full level up to resonance 50, then
// 522 less per step, down to 25,341 at 127.
constexpr int kGainFlatMax = 50;
constexpr int kGainStep = 522;

constexpr std::array<std::uint16_t, kResonanceMax - kResonanceNoGainMax + 1> MakeGainTable()
{
    std::array<std::uint16_t, kResonanceMax - kResonanceNoGainMax + 1> t{};
    for (int i = 0; i < int(t.size()); ++i) {
        const int r = i + kResonanceNoGainMax;
        t[i] = static_cast<std::uint16_t>(r <= kGainFlatMax ? 0xFFFF : 0xFFFF - kGainStep * (r - kGainFlatMax));
    }
    return t;
}
constexpr auto kResonanceGain = MakeGainTable();
static_assert(kResonanceGain.back() == 25341);

}  // namespace

std::uint16_t ResonanceGain(int resonance) noexcept
{
    resonance = fx::clamp(resonance, 0, kResonanceMax);
    return resonance <= kResonanceNoGainMax ? 0xFFFF : kResonanceGain[resonance - kResonanceNoGainMax];
}

std::uint16_t ResonanceTarget(int cutoffIndex, int resonance) noexcept
{
    cutoffIndex = fx::clamp(cutoffIndex, 0, kCutoffIndexMax);
    resonance = fx::clamp(resonance, 0, kResonanceMax);
    const int span = kCoefMax - kDampingLimit[cutoffIndex];
    return static_cast<std::uint16_t>(kCoefMax - ((resonance * span) >> 7));
}

FilterResonance KxFilterResonance(std::int32_t cutoffIndex, std::uint32_t filterWordB,
                                  std::uint16_t volumeBeforeResonance) noexcept
{
    const int resonance = static_cast<int>(filterWordB & 0x7F);
    FilterResonance out;
    out.resonanceTarget = ResonanceTarget(cutoffIndex, resonance);
    out.resonanceGain = ResonanceGain(resonance);
    out.volume = static_cast<std::uint16_t>((std::uint32_t{volumeBeforeResonance} * out.resonanceGain) >> 16);
    return out;
}

}  // namespace orbi::kx
