// Which byte row of a port's channel state (tagKXPortState::byteRows) holds a MIDI
// controller's value. Shared by the controller handlers, the region lookup's controller
// dimensions and the modulation sources. Constant data; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "shared/kx_block.h"

namespace orbi::kx {

namespace detail {
constexpr std::array<std::int8_t, 128> MakeControllerRows()
{
    std::array<std::int8_t, 128> rows{};
    for (auto& r : rows)
        r = -1;
    const std::pair<unsigned, unsigned> map[] = {
        {64, kRowSustain}, {1, kRowModWheel}, {2, kRowBreath}, {4, kRowFoot}, {67, kRowSoftPedal},
        {5, kRowPortamentoTime}, {12, kRowCc12}, {13, kRowCc13}, {16, kRowCc16}, {17, kRowCc17},
        {18, kRowCc18}, {19, kRowCc19}, {65, kRowCc65}, {66, kRowCc66}, {80, kRowCc80},
        {81, kRowCc81}, {82, kRowCc82}, {83, kRowCc83}, {91, kRowCc91}, {92, kRowCc92},
        {93, kRowCc93}, {94, kRowCc94}, {95, kRowCc95},
    };
    for (const auto& [controller, row] : map)
        rows[controller] = static_cast<std::int8_t>(row);
    return rows;
}
inline constexpr std::array<std::int8_t, 128> kRowOfController = MakeControllerRows();
}  // namespace detail

// The byte row of a controller 0-127, or -1 when it has none.
constexpr int KxControllerRow(unsigned controller) noexcept
{
    return controller < detail::kRowOfController.size() ? detail::kRowOfController[controller] : -1;
}

// A channel's byte of a modulation source row code (the rows of the attenuation control
// and the envelope rate scaling): rows 0-24 are controller values, 31 reads the pan; the
// word rows 25-30 hold no controller value and read 0.
inline std::uint8_t KxSourceRowValue(const tagKXPortState& ps, unsigned row, unsigned channel) noexcept
{
    channel &= 0x0F;
    if (row <= kRowKeyboard)
        return ps.byteRows[row][channel] & 0x7F;
    if (row == 31)
        return ps.pan[channel] & 0x7F;
    return 0;
}

}  // namespace orbi::kx
