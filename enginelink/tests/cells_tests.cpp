// The dimension cell lookup over small region lists built in a test arena: the controller
// rows of every dimension code, velocity zones, gates, stereo and layer groups, and the
// lists that sound nothing.
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "enginelink/rl_midi.h"
#include "testing/kx_fixture.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::DefaultParameters;
using orbi::testing::KxInstrumentBuilder;
using orbi::testing::KxTestEngine;

constexpr unsigned kChannel = 5;

class Cells : public ::testing::Test {
protected:
    KxTestEngine engine;
    KxInstrumentBuilder builder{engine.arena, 0, 0};

    KernelAddr Cell(unsigned upperVelocity = 0, unsigned gate = 0)
    {
        tagParameters p = DefaultParameters();
        p.art.upperVelocity = upperVelocity;
        p.art.keyboardWord = (p.art.keyboardWord & ~(0xFu << kKeyboardBypassShift)) | gate << kKeyboardBypassShift;
        return builder.AddCase(KernelAddr(), p);
    }
    std::vector<KernelAddr> Plain(unsigned n)
    {
        std::vector<KernelAddr> v;
        for (unsigned i = 0; i < n; ++i)
            v.push_back(Cell());
        return v;
    }
    tagKXKeyRegion& List(KernelAddr a) { return engine.arena.At<tagKXKeyRegion>(a); }
    std::uint8_t& Row(unsigned row) { return engine.portState(0).byteRows[row][kChannel]; }

    // The lookup's answer and its output bytes (count, then the entries).
    std::pair<int, std::vector<std::uint8_t>> Lookup(KernelAddr list, unsigned velocity = 100, bool noteOn = true)
    {
        std::uint8_t out[kRlcFindRegionsOutputBytes];
        std::memset(out, 0xEE, sizeof out);
        const int rc = rl::RlLookupCells(engine.arena.base(), engine.arena.size(), List(list), engine.portState(0),
                                         engine.ctx.portStateAddrs[0], engine.ctx.voices, kChannel, 64, velocity,
                                         noteOn, out);
        std::vector<std::uint8_t> bytes;
        if (rc == 0) {
            unsigned n = 1;
            while (n < sizeof out && out[n] != 0xEE)
                ++n;
            bytes.assign(out, out + n);
        } else {
            EXPECT_EQ(out[0], 0xEE) << "nothing is written when no cell sounds";
        }
        return {rc, bytes};
    }
    using Bytes = std::vector<std::uint8_t>;
};

// Every controller code a dimension may name, with the channel-state row it reads.
TEST_F(Cells, EachControllerCodeReadsItsRow)
{
    const std::pair<std::uint8_t, unsigned> table[] = {
        {64, 0},  {1, 1},   {2, 2},   {4, 3},   {67, 4},  {5, 5},   {12, 6},  {13, 7},  {16, 8},
        {17, 9},  {18, 10}, {19, 11}, {65, 12}, {66, 13}, {80, 14}, {81, 15}, {82, 16}, {83, 17},
        {91, 18}, {92, 19}, {93, 20}, {94, 21}, {95, 22}, {131, 23}, {133, 24},
    };
    static_assert(std::size(table) == 25);
    for (const auto& [code, row] : table) {
        SCOPED_TRACE(::testing::Message() << "controller code " << unsigned(code) << ", row " << row);
        const KernelAddr list = builder.AddKeyRegion(0, 127, {{code, 1}}, Plain(2));
        for (unsigned r = 0; r < 25; ++r)
            Row(r) = 0;
        EXPECT_EQ(Lookup(list), std::make_pair(0, Bytes{1, 0}));
        // Every other row at its top: still cell 0.
        for (unsigned r = 0; r < 25; ++r)
            Row(r) = r == row ? 0 : 127;
        EXPECT_EQ(Lookup(list), std::make_pair(0, Bytes{1, 0}));
        for (unsigned r = 0; r < 25; ++r)
            Row(r) = 0;
        Row(row) = 64;  // the upper half of a one-bit split
        EXPECT_EQ(Lookup(list), std::make_pair(0, Bytes{1, 1}));
        Row(row) = 0;
    }
}

TEST_F(Cells, ModWheelWithTwoBitsSplitsIntoQuarters)
{
    const KernelAddr list = builder.AddKeyRegion(0, 127, {{1, 2}}, Plain(4));
    const std::pair<unsigned, std::uint8_t> cases[] = {{0, 0},  {31, 0},  {32, 1},  {63, 1},
                                                       {64, 2}, {95, 2},  {96, 3},  {127, 3}};
    for (const auto& [wheel, cell] : cases) {
        Row(kRowModWheel) = static_cast<std::uint8_t>(wheel);
        EXPECT_EQ(Lookup(list), std::make_pair(0, Bytes{1, cell})) << "mod wheel " << wheel;
    }
}

TEST_F(Cells, VelocityZonesFollowTheCellsUpperBounds)
{
    const KernelAddr list = builder.AddKeyRegion(0, 127, {{kDimVelocity, 2}}, {Cell(40), Cell(80), Cell(127)});
    const std::pair<unsigned, std::uint8_t> cases[] = {{1, 0}, {40, 0}, {41, 1}, {80, 1}, {81, 2}, {127, 2}};
    for (const auto& [velocity, zone] : cases)
        EXPECT_EQ(Lookup(list, velocity), std::make_pair(0, Bytes{1, zone})) << "velocity " << velocity;

    // Without bounds the velocity splits evenly.
    const KernelAddr even = builder.AddKeyRegion(0, 127, {{kDimVelocity, 2}}, Plain(4));
    EXPECT_EQ(Lookup(even, 81), std::make_pair(0, Bytes{1, 2}));
    EXPECT_EQ(Lookup(even, 31), std::make_pair(0, Bytes{1, 0}));
}

TEST_F(Cells, AGatedCellCountsOnlyWhileItsControllerIsDown)
{
    // Cell 1 is gated by controller 94 (gate nibble 1), cell 3 by controller 95 (nibble 2).
    const KernelAddr list = builder.AddKeyRegion(0, 127, {{1, 2}}, {Cell(), Cell(0, 1), Cell(), Cell(0, 2)});
    Row(kRowModWheel) = 40;  // cell 1
    Row(kRowCc94) = 63;
    Row(kRowCc95) = 0;
    EXPECT_EQ(Lookup(list), std::make_pair(0, Bytes{1, 0}));
    Row(kRowCc94) = 64;
    EXPECT_EQ(Lookup(list), std::make_pair(0, Bytes{1, 1}));
    Row(kRowModWheel) = 127;  // cell 3
    EXPECT_EQ(Lookup(list), std::make_pair(0, Bytes{1, 0}));
    Row(kRowCc95) = 100;
    EXPECT_EQ(Lookup(list), std::make_pair(0, Bytes{1, 3}));
}

TEST_F(Cells, StereoAndLayerEnumerateTheSimultaneousCells)
{
    // Stereo: left and right.
    EXPECT_EQ(Lookup(builder.AddKeyRegion(0, 127, {{kDimStereo, 1}}, Plain(2))), std::make_pair(0, Bytes{2, 0, 1}));
    // Layers alone: each layer's cell followed by the marker.
    EXPECT_EQ(Lookup(builder.AddKeyRegion(0, 127, {{kDimLayer, 1}}, Plain(2))),
              std::make_pair(0, Bytes{2, 0, 255, 1, 255}));
    // Stereo with two layers: four cells.
    EXPECT_EQ(Lookup(builder.AddKeyRegion(0, 127, {{kDimStereo, 1}, {kDimLayer, 1}}, Plain(4))),
              std::make_pair(0, Bytes{4, 0, 1, 2, 3}));
    // Stereo and a mod-wheel split: the wheel picks the pair.
    const KernelAddr wheel = builder.AddKeyRegion(0, 127, {{kDimStereo, 1}, {1, 1}}, Plain(4));
    Row(kRowModWheel) = 100;
    EXPECT_EQ(Lookup(wheel), std::make_pair(0, Bytes{2, 2, 3}));
}

TEST_F(Cells, AReleaseTriggerSoundsOnlyForANoteOff)
{
    const KernelAddr list = builder.AddKeyRegion(0, 127, {{kDimReleaseTrigger, 1}}, Plain(2));
    EXPECT_EQ(Lookup(list, 100, true), std::make_pair(0, Bytes{1, 0}));
    EXPECT_EQ(Lookup(list, 100, false), std::make_pair(0, Bytes{1, 1}));
    Row(kRowSustain) = 64;  // held by the pedal: no release cell
    EXPECT_EQ(Lookup(list, 100, false).first, 1);
    // A note-off without a release-trigger dimension sounds nothing.
    EXPECT_EQ(Lookup(builder.AddKeyRegion(0, 127, {{1, 1}}, Plain(2)), 100, false).first, 1);
}

TEST_F(Cells, ACellIndexOf32OrDimensionBitsThatDoNotFitSoundNothing)
{
    const KernelAddr list = builder.AddKeyRegion(0, 127, {{1, 1}}, Plain(2));
    List(list).link.dimensions[0].startBit = 5;  // the upper half of the wheel: cell 32
    List(list).link.dimensions[0].mask = 0x20;
    Row(kRowModWheel) = 127;
    EXPECT_EQ(Lookup(list).first, 1);
    Row(kRowModWheel) = 0;
    EXPECT_EQ(Lookup(list).first, 1) << "a list whose bits reach past cell 31 is refused whatever the value";

    const KernelAddr wide = builder.AddKeyRegion(0, 127, {{1, 3}, {2, 3}}, Plain(32));
    EXPECT_EQ(Lookup(wide).first, 1) << "six bits in all";
}

}  // namespace
