// The pages' performance providers: rows by port, strip, slot and channel; notifications
// reach the pages.
#include <gtest/gtest.h>

#include "host/ports/midimix/control_surface.h"
#include "host/ports/midimix/midi_mixer.h"
#include "host/ports/midimix/page_sections.h"
#include "host/ports/midimix/tests/fake_engine.h"

using namespace orbi::host;
using namespace orbi::host::midimix;
using namespace orbi::host::midimix::testing;

// Checks the two section objects that read and set the pages' row assignments by port, strip or
// fader, and channel. A page enters a shared table by port when it is constructed, and the
// sections find it there. Setting a row changes the assignment only; the cell follows at the
// refresh notification, and no MIDI is sent. Bad indexes read as unset and are ignored when set.
TEST(PageSections, MixerAssignmentsByPortStripAndSlot)
{
    RecordingEngine engine;
    DocumentSpy document;
    CMidiMixerSections& sections = MidiMixerSections();
    CMidiMixerLogic port2(2, &engine, nullptr);
    EXPECT_FALSE(sections.HasMidiMixer(0));
    EXPECT_TRUE(sections.HasMidiMixer(2));
    EXPECT_FALSE(sections.HasMidiMixer(4));
    port2.Assign(kUpperSlider, 3, 64);
    // Counting starts afresh, so the check at the end covers only what the sections did, not the
    // direct Assign.
    document.modifiedCalls = 0;
    EXPECT_EQ(sections.GetAssignment(2, 3, perf::MidiMixerSlot::Upper), 64);
    EXPECT_EQ(sections.GetAssignment(2, 3, perf::MidiMixerSlot::Lower), 10);
    EXPECT_EQ(sections.GetAssignment(2, 3, perf::MidiMixerSlot::Fader), 7);
    EXPECT_EQ(sections.GetAssignment(2, 16, perf::MidiMixerSlot::Fader), perf::kPerfUnset);
    // Port 1 has no page in this test, which reads the same as a strip out of range.
    EXPECT_EQ(sections.GetAssignment(1, 0, perf::MidiMixerSlot::Fader), perf::kPerfUnset);

    port2.OnNotify(1, -1);
    sections.SetAssignment(2, 15, perf::MidiMixerSlot::Fader, 11);
    sections.SetAssignment(2, 0, perf::MidiMixerSlot::Lower, 5000);  // not a row: ignored
    sections.SetAssignment(2, 16, perf::MidiMixerSlot::Lower, 1);
    sections.SetAssignment(0, 0, perf::MidiMixerSlot::Lower, 1);     // no page
    EXPECT_EQ(port2.Control(15, kFader).row, 11);
    EXPECT_EQ(port2.Control(0, kLowerSlider).row, 10);
    EXPECT_EQ(port2.Control(15, kFader).cell, 7 * 16 + 15);  // until notification 14
    sections.OnPanelNotify(2, perf::kPerfNotifyRefresh, perf::kPerfNotifyAll);
    // The refresh moves the cell from 7 * 16 + 15 = 127 to 11 * 16 + 15 = 191, in step with the
    // new row.
    EXPECT_EQ(port2.Control(15, kFader).cell, 11 * 16 + 15);
    EXPECT_EQ(document.modifiedCalls, 0);
    EXPECT_TRUE(engine.sent.empty());
}

TEST(PageSections, SurfaceUserRowsByPortFaderAndChannel)
{
    RecordingEngine engine;
    DocumentSpy document;
    CControlSurfaceSections& sections = ControlSurfaceSections();
    CControlSurfaceLogic port1(1, &engine, nullptr);
    EXPECT_TRUE(sections.HasControlSurface(1));
    EXPECT_FALSE(sections.HasControlSurface(3));
    port1.SelectChannel(4);
    // Bind acts on the selected channel only: channel 4 gets row 7 while channel 5 still has row 2
    // on the same fader.
    port1.Bind(2, 7);
    EXPECT_EQ(sections.GetUserRow(1, 2, 4), 7);
    EXPECT_EQ(sections.GetUserRow(1, 2, 5), 2);
    EXPECT_EQ(sections.GetUserRow(1, 2, 16), perf::kPerfUnset);
    EXPECT_EQ(sections.GetUserRow(3, 2, 4), perf::kPerfUnset);

    // A stored user row binds the fader on that channel; notification 14 moves the cells.
    engine.instruments[9] = {MakeGuid(3), "Pad", {1, 64}};
    port1.SelectChannel(9);
    // The fader must start out automatic here, so that the stored row is seen to take over from
    // the instrument's own binding.
    ASSERT_TRUE(port1.IsAutomatic(1));
    sections.SetUserRow(1, 1, 9, 93);
    sections.SetUserRow(1, 1, 10, 9999);  // ignored
    EXPECT_EQ(port1.Fader(1).bound[9], 93);
    EXPECT_EQ(port1.Fader(1).user[9], 93);
    EXPECT_EQ(port1.Fader(1).bound[10], 4);
    sections.OnPanelNotify(1, perf::kPerfNotifyRefresh, perf::kPerfNotifyAll);
    EXPECT_EQ(port1.Fader(1).cell[9], 93 * 16 + 9);
    EXPECT_TRUE(engine.sent.empty());
}

TEST(PageSections, LabelReloadSelectsTheChannelAgain)
{
    RecordingEngine engine;
    CControlSurfaceLogic port0(0, &engine, nullptr);
    engine.instruments[0] = {MakeGuid(1), "Pad", {}};
    // The instrument arrived after the last selection: a reload finds it and its labels.
    EXPECT_EQ(port0.Labels(), nullptr);
    // The call names no page: it reaches the live surface and selects its channel again, which
    // looks the instrument up anew.
    FaderLabelsReloaded();
    EXPECT_NE(port0.Labels(), nullptr);
}
