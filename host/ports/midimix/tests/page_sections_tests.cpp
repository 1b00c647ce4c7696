// The pages' performance sections: exact bytes, round trips, a target channel, old layouts.
#include <gtest/gtest.h>

#include "host/ports/midimix/control_surface.h"
#include "host/ports/midimix/midi_mixer.h"
#include "host/ports/midimix/page_sections.h"
#include "host/ports/midimix/tests/fake_engine.h"

using namespace orbi::host::midimix;
using namespace orbi::host::midimix::testing;

namespace {

std::int32_t At(const std::vector<std::uint8_t>& b, std::size_t index)
{
    const std::size_t i = index * 4;
    return static_cast<std::int32_t>(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24);
}

void Put(std::vector<std::uint8_t>& b, std::size_t index, std::int32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[index * 4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k));
}

}  // namespace

TEST(PageSections, MixerAssignmentsRoundTripInPortBlocks)
{
    RecordingEngine engine;
    DocumentSpy document;
    CMidiMixerLogic port0(0, &engine, nullptr);
    CMidiMixerLogic port2(2, &engine, nullptr);
    port0.Assign(kUpperSlider, 0, 64);
    port2.Assign(kFader, 15, 11);
    port2.Assign(kLowerSlider, 1, 122);
    const auto bytes = WriteMixerAssignments();
    ASSERT_EQ(bytes.size(), 768u);
    EXPECT_EQ(At(bytes, 0), 64);       // port 0 strip 0: upper, lower, fader
    EXPECT_EQ(At(bytes, 1), 10);
    EXPECT_EQ(At(bytes, 2), 7);
    EXPECT_EQ(At(bytes, 48 + 3 + 1), 122);  // the second block is port 2's
    EXPECT_EQ(At(bytes, 48 + 45 + 2), 11);
    for (std::size_t i = 96; i < 192; ++i)
        EXPECT_EQ(At(bytes, i), -1) << i;

    port0.OnNotify(1, -1);
    port2.OnNotify(1, -1);
    ASSERT_EQ(port2.Control(15, kFader).row, 7);
    ASSERT_TRUE(ReadMixerAssignments(bytes.data(), bytes.size(), -1));
    EXPECT_EQ(port0.Control(0, kUpperSlider).row, 64);
    EXPECT_EQ(port2.Control(15, kFader).row, 11);
    EXPECT_EQ(port2.Control(15, kFader).cell, 11 * 16 + 15);
    EXPECT_EQ(port2.Control(1, kLowerSlider).row, 122);
    EXPECT_EQ(WriteMixerAssignments(), bytes);

    // Dropped on channel 5: stored strip s goes to strip s + 5, each port from its own block.
    port0.OnNotify(1, -1);
    port2.OnNotify(1, -1);
    ASSERT_TRUE(ReadMixerAssignments(bytes.data(), bytes.size(), 5));
    EXPECT_EQ(port0.Control(5, kUpperSlider).row, 64);
    EXPECT_EQ(port0.Control(0, kUpperSlider).row, 121);
    EXPECT_EQ(port2.Control(6, kLowerSlider).row, 122);
    EXPECT_EQ(port2.Control(15, kFader).row, 7);  // stored strip 15 fell off the end

    // Rows outside the table are left alone; an empty payload does nothing.
    auto bad = bytes;
    Put(bad, 0, 5000);
    port0.OnNotify(1, -1);
    ASSERT_TRUE(ReadMixerAssignments(bad.data(), bad.size(), -1));
    EXPECT_EQ(port0.Control(0, kUpperSlider).row, 121);
    EXPECT_FALSE(ReadMixerAssignments(nullptr, 0, -1));
    EXPECT_EQ(engine.sent.size(), 0u);
}

TEST(PageSections, SurfaceBindingsRoundTripAndReadTheOlderLayout)
{
    RecordingEngine engine;
    DocumentSpy document;
    CControlSurfaceLogic port1(1, &engine, nullptr);
    CControlSurfaceLogic port3(3, &engine, nullptr);
    port1.SelectChannel(4);
    port1.Bind(2, 7);
    port3.SelectChannel(15);
    port3.Bind(15, 120);
    const auto bytes = WriteSurfaceBindings();
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(At(bytes, 2 * 16 + 4), 7);          // port 1 fader 3 channel 4
    EXPECT_EQ(At(bytes, 0), 1);
    EXPECT_EQ(At(bytes, 256 + 15 * 16 + 15), 120);  // second block: port 3
    EXPECT_EQ(At(bytes, 512), -1);

    port1.OnNotify(1, -1);
    port3.OnNotify(1, -1);
    ASSERT_TRUE(ReadSurfaceBindings(bytes.data(), bytes.size(), -1));
    EXPECT_EQ(port1.Fader(2).bound[4], 7);
    EXPECT_EQ(port1.Fader(2).user[4], 7);
    EXPECT_EQ(port1.Fader(2).cell[4], 7 * 16 + 4);
    EXPECT_EQ(port3.Fader(15).bound[15], 120);
    EXPECT_EQ(WriteSurfaceBindings(), bytes);

    // A target channel shifts the channels.
    port1.OnNotify(1, -1);
    ASSERT_TRUE(ReadSurfaceBindings(bytes.data(), bytes.size(), 3));
    EXPECT_EQ(port1.Fader(2).bound[7], 7);
    EXPECT_EQ(port1.Fader(2).bound[4], 2);  // the default row again

    // Older files: one row per fader, ports every 16 values, value 511 is -1.
    std::vector<std::uint8_t> old(4096, 0xFF);
    Put(old, 0, 64);       // port 1 fader 1
    Put(old, 16 + 15, 93); // port 3 fader 16
    port1.OnNotify(1, -1);
    port3.OnNotify(1, -1);
    ASSERT_TRUE(ReadSurfaceBindings(old.data(), old.size(), 2));
    EXPECT_EQ(port1.Fader(0).bound[2], 64);
    EXPECT_EQ(port1.Fader(0).bound[0], 1);
    EXPECT_EQ(port3.Fader(15).bound[2], 93);
    EXPECT_FALSE(ReadSurfaceBindings(old.data(), 4095, -1));
    EXPECT_TRUE(engine.sent.empty());
}
