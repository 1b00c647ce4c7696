// The 16-bit points of a sine for the test fixtures' waves and samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace orbi::testing {

// `cycles` cycles of `period` points each, peak `amplitude`, starting at 0 going up.
inline std::vector<std::int16_t> SinePoints(unsigned period, unsigned cycles, int amplitude)
{
    constexpr double kPi = 3.14159265358979323846;
    std::vector<std::int16_t> points;
    points.reserve(std::size_t{period} * cycles);
    for (unsigned i = 0; i < cycles * period; ++i)
        points.push_back(static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * kPi * i / period))));
    return points;
}

}  // namespace orbi::testing
