// The MIDI control surface page's logic against a recording engine.
#include <gtest/gtest.h>

#include "host/core/app/panel_notify.h"
#include "host/ports/midimix/control_surface.h"
#include "host/ports/midimix/tests/fake_engine.h"

using namespace orbi::host;
using namespace orbi::host::midimix;
using namespace orbi::host::midimix::testing;

namespace {

// The member order matters: the surface is declared last, so it is destroyed first, while the
// engine, the host and the document spy still exist. The spy registers itself as the performance
// document when constructed, which is how edits made through the surface reach
// `document.modified`.
struct SurfaceFixture : ::testing::Test {
    RecordingEngine engine;
    BeepHost host;
    DocumentSpy document;
    std::unique_ptr<CControlSurfaceLogic> surface;
    // On a second call the new surface is built before the assignment destroys the old one, so two
    // surfaces for port 2 exist for a moment. The old one's destructor must therefore leave the
    // newer one registered under the port.
    void Make() { surface = std::make_unique<CControlSurfaceLogic>(2, &engine, &host); }
    void SetUp() override { Make(); }
    void Type(const std::string& text)
    {
        for (char c : text)
            surface->OnChar(c);
    }
};

}  // namespace

TEST_F(SurfaceFixture, StartsFromTheSnapshotWithoutSendingAnything)
{
    // Cells are indexed by controller times 16 plus channel, so these two writes land at 16 and
    // 1535. SetUp has already built a surface over zeroed cells, and Make() is needed again
    // because the values are taken up during construction.
    engine.cells[1 * 16 + 0] = 33;   // fader 1 (Mod) on channel 0
    engine.cells[95 * 16 + 15] = 7;  // fader 16 (FX 5) on channel 15
    Make();
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_EQ(ControlSurfaceOfPort(2), surface.get());
    EXPECT_EQ(surface->Fader(0).value[0], 33);
    EXPECT_EQ(surface->Fader(15).value[15], 7);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 16; ++c) {
            // `bound` is the row in effect, `user` the row kept as the user's choice, and
            // `automatic` the row taken from the instrument, with -1 for none. With no instrument
            // the first two agree on every channel.
            EXPECT_EQ(surface->Fader(i).bound[c], kSurfaceDefaults[static_cast<std::size_t>(i)].row);
            EXPECT_EQ(surface->Fader(i).user[c], kSurfaceDefaults[static_cast<std::size_t>(i)].row);
            EXPECT_EQ(surface->Fader(i).automatic[c], -1);
        }
    // Notification 1 rebinds the defaults, again without a burst of sends.
    surface->Bind(3, 7);
    // Fader 3 was moved to row 7 just above and must come back to 16, its entry in the defaults.
    surface->OnNotify(1, -1);
    EXPECT_EQ(surface->Fader(3).bound[0], 16);
    EXPECT_TRUE(engine.sent.empty());
    // Without a snapshot the values are the defaults.
    CControlSurfaceLogic bare(3, nullptr, nullptr);
    // Faders 0-7 start at 0 and 8-15 at 127, so indexes 7 and 8 check both sides of the boundary.
    // Null engine and host pointers are accepted here, and port 3 keeps this surface apart from
    // the fixture's.
    EXPECT_EQ(bare.Fader(8).value[4], 127);
    EXPECT_EQ(bare.Fader(7).value[4], 0);
    surface.reset();
    EXPECT_EQ(ControlSurfaceOfPort(2), nullptr);
}

TEST_F(SurfaceFixture, DefaultRowsAreTheListedControllers)
{
    const int rows[16] = {1, 4, 2, 16, 17, 18, 19, 91, 92, 93, 80, 81, 82, 83, 94, 95};
    const char* names[16] = {"Mod",   "Foot",  "Breath", "GPC 1", "GPC 2", "GPC 3", "GPC 4", "FX 1",
                             "FX 2",  "FX 3",  "GPC 5",  "GPC 6", "GPC 7", "GPC 8", "FX 4",  "FX 5"};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(kSurfaceDefaults[static_cast<std::size_t>(i)].row, rows[i]);
        EXPECT_EQ(kSurfaceDefaults[static_cast<std::size_t>(i)].value, i < 8 ? 0 : 127);
        // The names come from the controller table and not from the defaults, so renumbering a row
        // on either side shows up here.
        EXPECT_STREQ(ControllerRow(rows[i])->shortName, names[i]);
    }
}

TEST_F(SurfaceFixture, SetValueSendsOnTheGivenChannel)
{
    // The channel comes first and the fader second, the reverse of what the Bind(fader, row) calls
    // might suggest. Channel 4 gives the status byte 0xB0 + 4 = 0xB4, and fader 0 is bound to
    // controller 1.
    surface->SetValue(4, 0, 90, true);
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB4, 1, 90}}));
    EXPECT_EQ(engine.cells[1 * 16 + 4], 90);
    // Setting the value a fader already has sends nothing.
    surface->SetValue(4, 0, 90, true);
    EXPECT_TRUE(engine.Take().empty());
    // Channels run from 0 to 15, so 16 is the first one refused.
    surface->SetValue(4, 16, 90, true);
    EXPECT_TRUE(engine.Take().empty());
    surface->Bind(5, 122);
    // Row 122 accepts 52 to 76, so 100 is clamped to 76 before sending. The row takes three
    // messages: controllers 100 and 101 select the parameter, then controller 6 carries the value.
    surface->SetValue(0, 5, 100, true);
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB0, 100, 2}, {0xB0, 101, 0}, {0xB0, 6, 76}}));
    for (const Sent& s : engine.sent)
        EXPECT_EQ(s.port, 2);
}

TEST_F(SurfaceFixture, DimensionControllersBindTheFirstFadersAndGoAgain)
{
    // The controllers are given out of order on purpose. The engine reports them as flags by
    // number, so the lowest, 1, goes to fader 0 and 64 to fader 1.
    engine.instruments[0] = {MakeGuid(1), "Pad", {64, 1}};
    surface->SelectChannel(0);
    EXPECT_EQ(surface->Fader(0).bound[0], 1);
    EXPECT_EQ(surface->Fader(1).bound[0], 64);
    EXPECT_EQ(surface->Fader(1).user[0], 4);
    // The cell offset follows the bound row and not the user's: 64 * 16 is channel 0 of controller
    // 64, where the user row 4 would give 64.
    EXPECT_EQ(surface->Fader(1).cell[0], 64 * 16);
    EXPECT_TRUE(surface->IsAutomatic(0));
    EXPECT_TRUE(surface->IsAutomatic(1));
    EXPECT_FALSE(surface->IsAutomatic(2));
    // Automatic faders are drawn on the lit track.
    RecordingPainter painter;
    surface->Paint(painter, 912, 300);
    int lit = 0;
    for (const auto& op : painter.ops)
        if (op.kind == 'B' && op.bitmap == 1)
            ++lit;
    EXPECT_EQ(lit, 2);

    // A channel whose instrument has none keeps the user rows there.
    engine.instruments[1] = {MakeGuid(2), "Piano", {}};
    // Notification 7 selects the channel given as its argument.
    surface->OnNotify(7, 1);
    EXPECT_EQ(surface->SelectedChannel(), 1);
    EXPECT_EQ(surface->Fader(1).bound[1], 4);
    EXPECT_EQ(surface->Fader(1).bound[0], 64);  // channel 0 keeps its bindings

    // The instrument on channel 0 replaced by one without dimension controllers.
    surface->OnNotify(7, 0);
    // The instrument has to change before notification 4 is sent, because the surface asks the
    // engine for the controllers while handling it. Fader 1 is the telling one: it drops from 64
    // to its user row 4, while fader 0 shows row 1 either way.
    engine.instruments[0].dimensionControllers.clear();
    surface->OnNotify(4, 0);
    EXPECT_EQ(surface->Fader(0).bound[0], 1);
    EXPECT_EQ(surface->Fader(1).bound[0], 4);
    EXPECT_EQ(surface->Fader(1).automatic[0], -1);
    EXPECT_EQ(surface->Fader(1).cell[0], 4 * 16);
    EXPECT_TRUE(engine.sent.empty());
}

TEST_F(SurfaceFixture, ChoosingTheAutomaticRowKeepsTheUserRow)
{
    engine.instruments[0] = {MakeGuid(1), "Pad", {1, 64}};
    surface->SelectChannel(0);
    surface->Bind(1, 7);  // the user's choice over the automatic row
    EXPECT_EQ(surface->Fader(1).user[0], 7);
    EXPECT_FALSE(surface->IsAutomatic(1));
    // Cleared after the Bind above, so that the flag checked further down can only come from the
    // choice made in the popup.
    SetDocumentModified(false);
    surface->OnButtonDown(57 + 10, surface->Fader(1).controllerLabel.top + 3);
    ASSERT_TRUE(surface->ControllerPopup().IsShown());
    EXPECT_EQ(surface->ControllerPopup().Selection(), 7);
    // Row 64 is this fader's automatic row, so choosing it returns the fader to automatic and
    // leaves 7 as the user row. Storing 64 there would lose the user's choice once the instrument
    // no longer supplies a row.
    surface->ControllerPopup().OnSelectionChange(64);
    EXPECT_EQ(surface->Fader(1).bound[0], 64);
    EXPECT_EQ(surface->Fader(1).user[0], 7);
    EXPECT_TRUE(surface->IsAutomatic(1));
    EXPECT_TRUE(document.modified);
    // The bound row again: nothing.
    SetDocumentModified(false);
    surface->Bind(1, 64);
    EXPECT_FALSE(document.modified);
}

TEST_F(SurfaceFixture, LabelsHoldTwelveCharactersAndSplitInTwoLines)
{
    // Labels are filed under the instrument's GUID, so typing needs an instrument on the selected
    // channel. Selecting the channel is enough to add its record to the list.
    engine.instruments[0] = {MakeGuid(1), "Pad", {}};
    surface->SelectChannel(0);
    ASSERT_NE(surface->Labels(), nullptr);
    EXPECT_EQ(engine.labels.GetCount(), 1);
    Type("abcdefghijkl");
    EXPECT_EQ(surface->Label(0), "abcdefghijkl");
    EXPECT_EQ(surface->Mode(), kSurfaceTyping);
    EXPECT_TRUE(document.modified);
    EXPECT_EQ(host.beeps, 0);
    // The thirteenth character is refused with a beep and leaves the text as it was.
    Type("m");
    EXPECT_EQ(host.beeps, 1);
    EXPECT_EQ(surface->Label(0), "abcdefghijkl");
    surface->OnChar('\b');
    EXPECT_EQ(surface->Label(0), "abcdefghijk");
    // Escape ends typing but keeps the text: the eleven characters left by the backspace are
    // painted further down as "abcdef" and "ghijk".
    surface->OnChar(0x1B);
    EXPECT_EQ(surface->Mode(), kSurfaceIdle);

    surface->OnKey(PageKey::Tab, false);
    // The carriage return is stored as a line feed and takes one of the twelve characters.
    Type("abcd\refgh");
    EXPECT_EQ(surface->Label(1), "abcd\nefgh");
    // A line feed decides the split and stays at the end of the first part. Without one the first
    // six characters form the first line, so "abcdefg" gives "abcdef" and "g".
    EXPECT_EQ(SplitLabel("abcd\nefgh"), (std::pair<std::string, std::string>{"abcd\n", "efgh"}));
    EXPECT_EQ(SplitLabel("abcdefg"), (std::pair<std::string, std::string>{"abcdef", "g"}));
    EXPECT_EQ(SplitLabel("Type\nHere"), (std::pair<std::string, std::string>{"Type\n", "Here"}));
    EXPECT_EQ(SplitLabel(""), (std::pair<std::string, std::string>{"", ""}));

    // Painted: the current fader left-aligned in black, the others grey and centred; empty
    // labels say "Type\nHere" on the current fader and "empty" elsewhere.
    surface->Invalidate();
    RecordingPainter painter;
    surface->Paint(painter, 912, 300);
    const auto one = painter.Texts(surface->Fader(1).textLabel);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].text, "abcd\n");
    EXPECT_EQ(one[1].text, "efgh");
    EXPECT_EQ(one[0].rgb, 0u);
    EXPECT_EQ(one[0].flags, unsigned(kTextLeft));
    EXPECT_EQ(one[1].rect.top, surface->Fader(1).textLabel.top + 15);
    const auto zero = painter.Texts(surface->Fader(0).textLabel);
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(zero[0].text, "abcdef");
    EXPECT_EQ(zero[1].text, "ghijk");
    EXPECT_EQ(zero[0].rgb, Rgb(96, 96, 96));
    EXPECT_EQ(zero[0].flags, unsigned(kTextCentre | kTextEllipsis));
    const auto five = painter.Texts(surface->Fader(5).textLabel);
    ASSERT_EQ(five.size(), 2u);
    EXPECT_EQ(five[0].text, "empty");
    surface->OnKey(PageKey::Tab, false);
    surface->Invalidate();
    RecordingPainter next;
    surface->Paint(next, 912, 300);
    const auto two = next.Texts(surface->Fader(2).textLabel);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].text + two[1].text, "Type\nHere");
}

TEST_F(SurfaceFixture, WithoutAnInstrumentThereAreNoLabels)
{
    // Channel 3 has no instrument, hence no GUID to file labels under. Typing is then ignored
    // without entering the typing mode or marking the document.
    surface->SelectChannel(3);
    EXPECT_EQ(surface->Labels(), nullptr);
    Type("abc");
    EXPECT_EQ(surface->Mode(), kSurfaceIdle);
    EXPECT_FALSE(document.modified);
    RecordingPainter painter;
    surface->Paint(painter, 912, 300);
    for (const auto& op : painter.ops)
        EXPECT_NE(op.bitmap, 37);
}

TEST_F(SurfaceFixture, ReplacedLabelRecordsAreFoundAgainByGuid)
{
    engine.instruments[0] = {MakeGuid(1), "Pad", {}};
    surface->SelectChannel(0);
    Type("old");
    // What a performance load does to the list: the record removed and a new one added.
    auto replacement = std::make_unique<FaderLabelRecord>();
    std::memset(replacement.get(), 0, sizeof(FaderLabelRecord));
    replacement->instrument = MakeGuid(1);
    SetFaderLabel(*replacement, 0, "new");
    // The surface has used this record already, so a pointer kept from before would now refer to a
    // removed one. Removing before adding also leaves a single record for the GUID.
    ASSERT_TRUE(engine.labels.Remove(MakeGuid(1)));
    engine.labels.Add(std::move(replacement));
    EXPECT_EQ(surface->Label(0), "new");
    // Typing must append to the replacement record: "new" becomes "newer", and nothing of "old"
    // returns.
    Type("er");
    EXPECT_EQ(surface->Label(0), "newer");
    surface->Invalidate();
    RecordingPainter painter;
    surface->Paint(painter, 912, 300);
    surface->OnFaderLabelsReloaded();
    EXPECT_EQ(surface->Label(0), "newer");
    EXPECT_EQ(engine.labels.GetCount(), 1);
}

TEST_F(SurfaceFixture, ShiftEndOnPanSweepsToItsDefault)
{
    surface->Bind(0, 10);
    surface->SetValue(0, 0, 100, true);
    // Discards the message from SetValue so that only the sweep is counted.
    engine.Take();
    surface->OnKey(PageKey::End, true);
    const auto sent = engine.Take();
    // The sweep sends each step on the way from 100 to the default 64 and not just the end value:
    // 99 down to 64 is 36 messages.
    ASSERT_EQ(sent.size(), 36u);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], (ShortMidi{0xB0, 10, static_cast<std::uint8_t>(99 - i)}));
    EXPECT_EQ(surface->Fader(0).value[0], 64);
    surface->OnKey(PageKey::Home, false);
    // Home goes up to the maximum, again step by step: 65 to 127 is 63 messages.
    EXPECT_EQ(engine.Take().size(), 63u);
    surface->OnKey(PageKey::Down, false);
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB0, 10, 126}}));
    // Shift+Tab on fader 0 wraps round to the last fader.
    surface->OnKey(PageKey::Tab, true);
    EXPECT_EQ(surface->CurrentFader(), 15);
}

TEST_F(SurfaceFixture, MeterTicksFollowTheSnapshotOnlyWhileShown)
{
    // Changes the engine's byte behind the surface's back, as the surface was built while it was
    // still 0. A hidden surface ignores the tick and keeps showing 0.
    engine.cells[1 * 16 + 0] = 55;
    surface->OnNotify(6, 0);
    EXPECT_EQ(surface->Fader(0).value[0], 0);
    surface->SetVisible(true);
    RecordingPainter painter;
    // Painting first uses up the redraw flags raised by becoming visible, so the flags checked
    // below come from the tick alone.
    surface->Paint(painter, 912, 300);  // nothing pending
    EXPECT_TRUE(surface->OnNotify(6, 0));
    EXPECT_EQ(surface->RedrawFlags(), unsigned(kSurfaceFaders));
    EXPECT_EQ(surface->Fader(0).value[0], 55);
}

TEST_F(SurfaceFixture, MouseDragAndHelp)
{
    surface->OnSize(912, 300, false);
    const Rect thumb = surface->Thumb(3);
    EXPECT_EQ(surface->HelpContext(thumb.left + 1, thumb.top + 1), 0x70000 + 62103);
    EXPECT_EQ(surface->HelpContext(3, 290), 0x60000 + 62093);
    surface->OnButtonDown(thumb.left + 1, thumb.top + 1);
    EXPECT_EQ(surface->CurrentFader(), 3);
    EXPECT_EQ(surface->Mode(), kSurfaceOperated);
    // Only the vertical position counts during a drag: x is 0 here, well away from fader 3. The
    // top of the track is the maximum, 127.
    surface->OnMouseMove(0, surface->Fader(3).track.top, false);
    EXPECT_EQ(engine.Take(), (std::vector<ShortMidi>{{0xB0, 16, 127}}));
    surface->OnButtonUp();
    // After the release the same kind of move sends nothing.
    surface->OnMouseMove(0, surface->Fader(3).track.bottom, false);
    EXPECT_TRUE(engine.Take().empty());
    // 300 pixels: the faders grew by 60 (two steps) below the natural 212.
    EXPECT_EQ(surface->StripBottom(), 272);
    EXPECT_EQ(surface->Fader(3).track.Height(), SkinHeight(0) + 60);
    // A window lower than the natural height does not shrink the strips below 212.
    surface->OnSize(912, 200, false);
    EXPECT_EQ(surface->StripBottom(), 212);
}

TEST_F(SurfaceFixture, AReloadTakesTheControllerBytesOfTheEngineThatServesThen)
{
    engine.cells[1 * 16 + 0] = 33;  // fader 1 (Mod) on channel 0
    Make();
    EXPECT_EQ(surface->Fader(0).value[0], 33);
    // The server was started again: its engine keeps its bytes elsewhere.
    engine.restarted = true;
    engine.restartedCells[1 * 16 + 0] = 44;
    // The surface must ask the engine for its cells again here. The fake now answers with its
    // second table, where the value is 44.
    surface->OnNotify(kPanelNotifyReload, -1);
    EXPECT_EQ(surface->Fader(0).value[0], 44);
    surface->SetValue(0, 0, 90, true);
    EXPECT_EQ(engine.restartedCells[1 * 16 + 0], 90);
    // The old table still holds 33, which shows that the write went through the newly fetched
    // pointer.
    EXPECT_EQ(engine.cells[1 * 16 + 0], 33);
}
