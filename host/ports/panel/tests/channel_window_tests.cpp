// The channel window's logic and its popups' logic against a recording engine.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/core/util/settings.h"
#include "host/ports/panel/panel_codes.h"
#include "host/ports/panel/tests/panel_fakes.h"
#include "platform/base/base.h"

namespace {

using namespace orbi::host;
using namespace orbi::host::ports;
using namespace orbi::host::ports::testing;
namespace fs = std::filesystem;

constexpr int kRowHeight = 23;  // the row bitmap's height

// Each test gets fresh recorders. The logic made here keeps using `engine` and `host`, which
// outlive it because the tests hold it in a local variable.
struct ChannelWindowTest : ::testing::Test {
    RecordingEngine engine;
    RecordingChannelHost host;

    std::unique_ptr<CChannelWindowLogic> Make(int port = 1, int selected = 0, bool withEngine = true)
    {
        auto w = std::make_unique<CChannelWindowLogic>(port, selected, withEngine ? &engine : nullptr, host);
        w->Layout(400, CChannelWindowLogic::kHeight, kRowHeight);
        // The focus is given up front because a double click without it does nothing but take it.
        w->SetFocus(true);
        return w;
    }
    // A point inside a row, `fromRight` pixels left of its right edge.
    static std::pair<int, int> Inside(const CChannelWindowLogic& w, int channel, int fromRight = 50)
    {
        // Five pixels below the top lies well inside a 23-pixel row. The default of 50 pixels from
        // the right stays clear of the 30-pixel marker area, where a press opens the popup instead
        // of starting a drag.
        const PanelRect& r = w.Row(channel).rect;
        return {r.right - fromRight, r.top + 5};
    }
};

TEST_F(ChannelWindowTest, RowsFormFourColumnsOfFourAndPointsBetweenRowsHitNone)
{
    auto w = Make();
    // Four columns of (400 - 4) / 4 pixels each: the last ends inside the 400-pixel window.
    const int lefts[4] = {2, 103, 204, 305};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Channels run down a column before moving right, so channel 4 heads the second column
            // and channel 7 ends it.
            const PanelRect& row = w->Row(4 * c + r).rect;
            EXPECT_EQ(row.left, lefts[c]) << "channel " << 4 * c + r;
            // Rows are 93 pixels wide and start 101 apart, which leaves 8 pixels between columns.
            // The last column ends at 305 + 93 = 398.
            EXPECT_EQ(row.Width(), 93);
            EXPECT_LE(row.right, 400);
            // Rows start 29 pixels apart: the tops are 2, 31, 60 and 89, and the last row ends at
            // 112.
            EXPECT_EQ(row.top, 2 + r * (kRowHeight + 6));
            EXPECT_EQ(row.Height(), kRowHeight);
        }
    EXPECT_EQ(w->ChannelFromPoint(104, 2), 4);
    // The last pixel of channel 7's row: its right edge is 103 + 93 = 196 and its bottom 89 + 23 =
    // 112, both exclusive, and the point is (195, 111).
    EXPECT_EQ(w->ChannelFromPoint(195, 2 + 3 * 29 + 22), 7);
    // y is 28, in the gap between the first row's bottom at 25 and the next top at 31.
    EXPECT_EQ(w->ChannelFromPoint(50, 2 + kRowHeight + 3), -1) << "between rows 1 and 2";
    EXPECT_EQ(w->ChannelFromPoint(100, 10), -1) << "between columns";
    EXPECT_EQ(w->ChannelFromPoint(50, 0), -1) << "above the first row";
}

TEST_F(ChannelWindowTest, AMissingRowBitmapStillGivesRowsOfAtLeastOnePixel)
{
    CChannelWindowLogic w(0, 0, &engine, host);
    // A height of 0 counts as 1, so the second row starts at 2 + 1 + 6 = 9 and the first still
    // covers y = 2.
    w.Layout(400, 114, 0);
    EXPECT_EQ(w.Row(1).rect.top, 2 + 1 + 6);
    EXPECT_EQ(w.ChannelFromPoint(10, 2), 0);
}

TEST_F(ChannelWindowTest, NamesComeFromTheEngineHostAndReadUnavailableWithoutOne)
{
    // The fake engine's tables are indexed by port * 16 + channel; this is port 1, channel 3.
    engine.names[1 * 16 + 3] = "Grand Piano";
    engine.names[1 * 16 + 4] = std::string(100, 'x');
    auto w = Make(1);
    EXPECT_EQ(w->Row(3).name, "Grand Piano");
    EXPECT_EQ(w->Row(4).name, std::string(63, 'x')) << "63 characters at most";
    // A channel the engine has no name for reads as an empty string, which keeps it distinct from
    // "Unavailable", the text for a missing engine.
    EXPECT_EQ(w->Row(5).name, "");
    CChannelWindowLogic none(1, 0, nullptr, host);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(none.Row(ch).name, "Unavailable");
}

TEST_F(ChannelWindowTest, DraggingBelowOrAboveTheRowStepsTheProgram)
{
    auto w = Make(2, 6);
    const PanelRect row = w->Row(6).rect;
    const auto [x, y] = Inside(*w, 6);
    w->MouseDown(x, y);
    // The drag state is the channel plus one, so 0 can mean that no drag is running even though
    // channel 0 exists.
    EXPECT_EQ(w->DragState(), 7);
    ASSERT_EQ(host.events.back(), "drag");

    // The distance below the row picks the program, three pixels to a step: 7 / 3 gives 2, 380 / 3
    // gives 126, and 400 / 3 gives 133, which is held at 127. Any height above the row gives 255,
    // the value the popup's detach command also sends. The row itself, with its bottom coordinate
    // included, sends nothing.
    struct Case {
        int y;
        const char* sent;  // null: nothing
    } cases[] = {
        {row.bottom + 7, "pc 2 6 2"},   {row.bottom + 400, "pc 2 6 127"}, {row.top - 1, "pc 2 6 255"},
        {row.top - 300, "pc 2 6 255"},  {row.top + 3, nullptr},          {row.bottom, nullptr},
        {row.bottom + 1, "pc 2 6 0"},   {row.bottom + 383, "pc 2 6 127"}, {row.bottom + 380, "pc 2 6 126"},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that one message per move is checked. The two cases above the
        // row both expect 255, so a repeated value is sent again and not suppressed.
        engine.calls.clear();
        w->MouseMove(x, c.y, true);
        if (c.sent)
            EXPECT_EQ(engine.calls, std::vector<std::string>{c.sent}) << "y " << c.y;
        else
            EXPECT_TRUE(engine.calls.empty()) << "y " << c.y;
    }
    engine.calls.clear();
    // The last argument tells whether the mouse is captured. Without the capture a move is ignored
    // even while the drag state is set.
    w->MouseMove(x, row.bottom + 30, false);
    EXPECT_TRUE(engine.calls.empty()) << "no capture, no drag";

    w->MouseUp(true);
    EXPECT_EQ(host.events.back(), "drop");
    EXPECT_EQ(w->DragState(), 0);
    // Capture alone is not enough either: once the button is up, the state is 0 and the move has
    // no row to act for.
    w->MouseMove(x, row.bottom + 30, true);
    EXPECT_TRUE(engine.calls.empty()) << "the drag has ended";
}

TEST_F(ChannelWindowTest, DraggingWithoutAnEngineHostSendsNothing)
{
    CChannelWindowLogic w(0, 0, nullptr, host);
    w.Layout(400, 114, kRowHeight);
    w.SetFocus(true);
    w.MouseDown(20, 10);
    // The row ends at 25, so this move is far enough below it to send a program if there were an
    // engine.
    w.MouseMove(20, 200, true);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(ChannelWindowTest, ClickingARowSelectsAndAnnouncesItAndTheMarkerAreaOpensThePopup)
{
    auto w = Make(0, 0);
    // Cleared after the setup, so only what the click causes is compared.
    host.events.clear();
    host.invalid.clear();
    const auto [x, y] = Inside(*w, 9, 10);  // in the rightmost 30 pixels
    w->MouseDown(x, y);
    EXPECT_EQ(w->SelectedChannel(), 9);
    // The selection is announced before the popup opens, so the popup comes up for the channel
    // that is already selected.
    EXPECT_EQ(host.events, (std::vector<std::string>{"panel 7 9", "popup 9"}));
    EXPECT_EQ(w->DragState(), 0) << "no drag from the marker area";
    // The marker is drawn only on the selected row, so a change of selection has to repaint two
    // rows: one to remove it and one to draw it.
    ASSERT_EQ(host.invalid.size(), 2u) << "the old and the new row";
    EXPECT_EQ(host.invalid[0], w->Row(0).rect);
    EXPECT_EQ(host.invalid[1], w->Row(9).rect);

    // Selecting another row while the popup is open refreshes it for that row.
    host.events.clear();
    w->Select(2);
    EXPECT_EQ(host.events, (std::vector<std::string>{"panel 7 2", "refresh 2"}));
    host.events.clear();
    w->Select(2);
    EXPECT_TRUE(host.events.empty()) << "already selected";
}

TEST_F(ChannelWindowTest, DoubleClickInTheMarkerAreaSelectsWithoutADialog)
{
    auto w = Make(1, 0);
    host.events.clear();
    // 29 pixels from the right edge is just inside the 30-pixel marker area; the loading test uses
    // 40, just outside it.
    const auto [x, y] = Inside(*w, 5, 29);
    w->DoubleClick(x, y);
    EXPECT_EQ(w->SelectedChannel(), 5);
    EXPECT_EQ(host.events, std::vector<std::string>{"panel 7 5"});
    EXPECT_TRUE(engine.loads.empty());
}

TEST_F(ChannelWindowTest, DoubleClickWithoutTheFocusOnlyTakesIt)
{
    // Built by hand because Make() gives the focus, and this test needs a window without it.
    CChannelWindowLogic w(1, 0, &engine, host);
    w.Layout(400, 114, kRowHeight);
    const auto [x, y] = Inside(w, 3);
    w.DoubleClick(x, y);
    EXPECT_EQ(host.events, std::vector<std::string>{"focus"});
    // The click lands on channel 3, yet the selection stays at 0: the click that brings the focus
    // is used up by it.
    EXPECT_EQ(w.SelectedChannel(), 0);
    EXPECT_TRUE(w.HasFocus());
}

TEST_F(ChannelWindowTest, DoubleClickLoadsTheChosenFileOntoTheChannelAndRemembersItsFolder)
{
    const fs::path folder = fs::path(orbi::HomeDirectory()) / "orbs";
    fs::create_directories(folder / "more");
    ASSERT_TRUE(WriteSettingString(kSettingLastOrbDirectory, folder.string()));
    // This file is never created. The request is built from the chosen path alone, and only its
    // parent folder has to exist for the later dialogs to start there.
    host.chosen = (folder / "more" / "piano.orb").string();

    auto w = Make(1, 0);
    host.events.clear();
    const auto [x, y] = Inside(*w, 2, 40);  // just left of the marker area
    w->DoubleClick(x, y);
    EXPECT_EQ(host.events, (std::vector<std::string>{"panel 7 2",
                                                     "dialog 'Select a OrbiStudio file to load...' "
                                                     "'OrbiStudio Files|*.orb|'"}));
    EXPECT_EQ(host.dialogFolder, folder.string());
    // The channel is the row that was clicked and the port is the one the window was made for; the
    // double click selects the row first and then loads onto it.
    PortLoadRequest expected;
    expected.path = *host.chosen;
    expected.instrument = -1;
    expected.channel = 2;
    expected.port = 1;
    expected.bank = 0;
    expected.program = -1;
    ASSERT_EQ(engine.loads.size(), 1u);
    EXPECT_EQ(engine.loads[0], expected);
    EXPECT_EQ(engine.Calls("queue").size() + engine.Calls("start").size(), 2u);
    // The start must be the last call, because the request has to be in the queue before loading
    // begins.
    EXPECT_EQ(engine.calls.back(), "start");
    // What is remembered is the folder of the chosen file, not the folder the dialog was opened
    // in.
    EXPECT_EQ(ReadSettingString(kSettingLastOrbDirectory, ""), (folder / "more").string());

    // Cancelled: nothing loads, the folder the dialog started in stays.
    host.chosen.reset();
    engine.loads.clear();
    // This row is already selected, and a double click on it still opens the dialog.
    w->DoubleClick(x, y);
    EXPECT_TRUE(engine.loads.empty());
    EXPECT_EQ(host.dialogFolder, (folder / "more").string());
    EXPECT_EQ(ReadSettingString(kSettingLastOrbDirectory, ""), (folder / "more").string());

    // A remembered folder that is gone: the dialog starts anywhere.
    ASSERT_TRUE(WriteSettingString(kSettingLastOrbDirectory, (folder / "gone").string()));
    w->DoubleClick(x, y);
    EXPECT_EQ(host.dialogFolder, "");
}

TEST_F(ChannelWindowTest, NotificationsRereadExactlyTheChannelsTheyName)
{
    auto w = Make(1, 0);
    RecordingPainter painter;
    // Uses up the first full paint. Without it the first case would draw all sixteen rows instead
    // of the two it names.
    w->Paint(painter);

    struct Case {
        int code, argument;
        // The channels that must be read again. For freed channels the argument is a bit mask:
        // 0x8001 has bits 0 and 15 set, which gives channels 0 and 15. The other codes that name a
        // channel carry its number, and 16 and -1 are out of range and ignored. A reload of
        // everything disregards its argument.
        std::vector<int> channels;
    } cases[] = {
        {kNotifyChannelsFreed, 0x8001, {0, 15}},
        {kNotifyInstrumentLoaded, 16, {}},
        {kNotifyInstrumentLoaded, -1, {}},
        {kNotifyInstrumentLoaded, 4, {4}},
        {kNotifyProgramChange, 11, {11}},
        {kNotifyInstrumentFreed, 0, {0}},
        {kNotifyReloadAll, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {kNotifyMeterTick, -1, {}},
        {kNotifySelectedChannel, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " argument " + std::to_string(c.argument));
        engine.calls.clear();
        host.invalid.clear();
        painter.ops.clear();
        w->Notify(c.code, c.argument);
        std::vector<std::string> reads;
        // One read per named channel, on port 1 and in ascending order. A read for another channel
        // would fail the comparison too.
        for (int ch : c.channels)
            reads.push_back("name 1 " + std::to_string(ch));
        EXPECT_EQ(engine.calls, reads);
        if (c.channels.empty()) {
            EXPECT_TRUE(host.invalid.empty()) << "nothing to repaint";
            continue;
        }
        ASSERT_EQ(host.invalid.size(), 1u);
        // Even a single channel invalidates the whole client area. The saving comes in Paint,
        // which draws just the rows marked as changed.
        EXPECT_EQ(host.invalid[0], w->Client());
        w->Paint(painter);
        std::vector<std::string> drawn;
        // The channel number is looked for because every drawn row has one: it counts from 1 and
        // takes the 24 pixels from left + 8 to left + 32.
        for (int ch : c.channels)
            drawn.push_back("text 1 " + Str({w->Row(ch).rect.left + 8, w->Row(ch).rect.top + 4,
                                             w->Row(ch).rect.left + 32, w->Row(ch).rect.bottom}) +
                            " '" + std::to_string(ch + 1) + "' FFFFFF 0");
        EXPECT_EQ(painter.With("FFFFFF"), drawn) << "only those rows are drawn";
        EXPECT_TRUE(painter.With("tile").empty()) << "no background";
    }
}

TEST_F(ChannelWindowTest, HidingThePanelParksTheOpenPopupAndShowingBringsItBack)
{
    auto w = Make();
    // Set on the fake directly, since no click opened the popup here.
    host.popupVisible = true;
    host.events.clear();
    w->Notify(kNotifyPageHidden, -1);
    w->Notify(kNotifyPageShown, -1);
    // The second show finds nothing parked and must not show the popup again.
    w->Notify(kNotifyPageShown, -1);
    EXPECT_EQ(host.events, (std::vector<std::string>{"hide popup", "show popup"}));

    host.events.clear();
    // Channel 0 is selected, so a routing change on channel 1 does not concern the popup. The one
    // on channel 0 does, and so does the loaded instrument on channel 5, because a reread
    // refreshes the popup whichever channel it was for.
    w->Notify(kNotifyRoutingChanged, 1);
    w->Notify(kNotifyRoutingChanged, 0);
    w->Notify(kNotifyInstrumentLoaded, 5);
    EXPECT_EQ(host.events, (std::vector<std::string>{"refresh 0", "refresh 0"}))
        << "routing of the selected channel, and a reread";
}

TEST_F(ChannelWindowTest, PaintingDrawsBackgroundRowsNamesAndTheSelectedMarker)
{
    engine.names[0 * 16 + 0] = "Strings";
    engine.names[0 * 16 + 12] = "Choir";
    auto w = Make(0, 12);
    RecordingPainter painter;
    w->Paint(painter);
    // The order is part of the check: the background and the two lines come first, as they would
    // cover rows drawn before them.
    EXPECT_EQ(painter.ops[0], "tile 6 0,0,400,114");
    EXPECT_EQ(painter.ops[1], "line 0-400@111 C0C0C0");
    EXPECT_EQ(painter.ops[2], "line 0-400@112 808080");
    const PanelRect r = w->Row(12).rect;  // column 3, row 0
    // Two pieces for each of the sixteen rows, the body and the right cap.
    EXPECT_EQ(painter.With("sprite 5").size(), 32u);
    // The name starts at 2 + 32 = 34, where the box of the channel number ends.
    EXPECT_EQ(painter.With("'Strings'"), std::vector<std::string>{"text 1 34,6,61,25 'Strings' 9CCECE 1"});
    const auto row12 = painter.With(" " + Str({r.left, r.top, r.left + 65, r.bottom}));
    ASSERT_EQ(row12.size(), 1u);
    // The body covers 65 pixels, 305 to 370, and the cap the remaining 28 up to 398, which
    // together make the row's 93.
    EXPECT_EQ(row12[0], "sprite 5 0,0 305,2,370,25");
    EXPECT_EQ(painter.With("sprite 5 558,0 370,2,398,25").size(), 1u) << "the right cap";
    // Channel 12 is shown as 13, so its marker starts 17 pixels into the row (305 + 17 = 322). The
    // one-digit channel further down has it at 12 (2 + 12 = 14).
    EXPECT_EQ(painter.With("text 0"), std::vector<std::string>{"text 0 322,6,347,25 '4' 94DE84 0"})
        << "the marker on the selected row, further right for two-digit channels";

    painter.ops.clear();
    // Painting clears what was pending, so a second paint without a change draws nothing.
    w->Paint(painter);
    EXPECT_TRUE(painter.ops.empty()) << "nothing pending";
    w->Select(1);
    w->Paint(painter);
    EXPECT_EQ(painter.With("text 0"), std::vector<std::string>{"text 0 14,35,39,54 '4' 94DE84 0"});
    // Only a row's body is cut from 0,0 of the bitmap, so this counts rows and leaves the caps
    // out.
    EXPECT_EQ(painter.With("sprite 5 0,0").size(), 2u) << "the old and the new row only";
}

// ---------------------------------------------------------------------------------------------
// Popups

struct PopupTest : ::testing::Test {
    RecordingEngine engine;
    RecordingPopupHost host;
    fs::path folder = fs::path(orbi::HomeDirectory()) / "instruments";

    // Makes a real file, because the help lookup and the popup both check what is on disk, and
    // returns its full path.
    std::string Touch(const std::string& name)
    {
        fs::create_directories(folder);
        const auto path = (folder / name).string();
        std::ofstream(path) << "x";
        return path;
    }
};

TEST_F(PopupTest, TheHelpFileBesideAnInstrumentIsFoundInEitherCase)
{
    struct Case {
        std::vector<const char*> beside;
        const char* found;  // empty: none
    } cases[] = {
        {{"piano.CHM"}, "piano.CHM"},
        {{"piano.chm"}, "piano.chm"},
        {{"piano.HLP"}, "piano.HLP"},
        {{"piano.hlp"}, "piano.hlp"},
        {{"piano.HLP", "piano.CHM"}, "piano.CHM"},
        {{"piano.hlp", "piano.chm"}, "piano.chm"},
        {{"piano.txt"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so a help file left by the previous one cannot be found.
        fs::remove_all(folder);
        const std::string orb = Touch("piano.orb");
        for (const char* f : c.beside)
            Touch(f);
        // The path comes back in the spelling the file has on disk. When both kinds are present,
        // CHM wins over HLP.
        EXPECT_EQ(FindInstrumentHelp(orb), *c.found ? (folder / c.found).string() : "")
            << (c.beside.empty() ? "nothing" : c.beside[0]);
    }
    // Two characters are too short to hold a dot and a three-letter extension, so there is no name
    // to look for.
    EXPECT_EQ(FindInstrumentHelp("ab"), "");
}

TEST_F(PopupTest, RefreshFormatsTheChannelAndEnablesItsCommands)
{
    const std::string orb = Touch("piano.orb");
    Touch("piano.chm");
    engine.instruments[2 * 16 + 5] = PortInstrument{7, 12, 0, "Grand", orb, {}};
    // The channel is in use, and this is what allows detaching.
    engine.freeChannels[2 * 16 + 5] = false;
    engine.banks[2 * 16 + 5] = 3;
    // Routing value 2 stands for the third input pair: 2 * 2 + 1 = 5, so inputs 5 and 6 are shown.
    engine.routing[5] = 2;
    engine.inputOutputs[4] = 1;  // mixer input 2r = 4 plays to output 1
    // Output numbers count only the enabled pairs, here 0, 3 and 6. Output 1 is therefore pair 3,
    // shown as 2 * 3 + 1 = 7 and 8.
    std::array<DWORD, kOutputPairs> map{};
    map[0] = 1;
    map[3] = 1;
    map[6] = 1;
    engine.enableMap = map;
    engine.adapter = "WAV file";
    ASSERT_TRUE(WriteSettingString(kSettingPatchEditor, "Orbiedit"));

    CChannelInfoLogic info(2, &engine, host);
    const ChannelInfo& i = info.Refresh(5);
    // Port and channel are shown counting from 1, while the bank is shown as the engine gives it.
    EXPECT_EQ(i.port, "3");
    EXPECT_EQ(i.channel, "6");
    EXPECT_EQ(i.bank, "3");
    EXPECT_EQ(i.mixerInputs, "5, 6");
    EXPECT_EQ(i.outputMapping, "7, 8     (WAV file)") << "the second enabled pair";
    EXPECT_EQ(i.instrument, "(12), Grand");
    EXPECT_EQ(i.instrumentPath, orb);
    EXPECT_EQ(i.helpPath, (folder / "piano.chm").string());
    EXPECT_TRUE(i.canDetach && i.canEdit && i.canHelp);

    EXPECT_TRUE(info.Command(kCmdDetachInstrument));
    EXPECT_TRUE(info.Command(kCmdEditInstrument));
    EXPECT_TRUE(info.Command(kCmdShowInstrumentHelp));
    EXPECT_FALSE(info.Command(1));
    // Detaching is a program change to 255 on the channel last refreshed.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"pc 2 5 255"});
    EXPECT_EQ(host.events, (std::vector<std::string>{"edit " + orb + " 2 5", "open " + (folder / "piano.chm").string()}));

    // No output of that number, no editor configured, the file gone.
    engine.inputOutputs[4] = 3;
    ASSERT_TRUE(WriteSettingString(kSettingPatchEditor, ""));
    fs::remove(orb);
    const ChannelInfo& j = info.Refresh(5);
    EXPECT_EQ(j.outputMapping, "---, ---");
    EXPECT_EQ(j.instrument, "empty");
    EXPECT_TRUE(j.instrumentPath.empty() && j.helpPath.empty());
    EXPECT_FALSE(j.canEdit || j.canHelp);
    // The engine still holds the channel, so it can be detached although its file is gone and the
    // instrument reads as empty.
    EXPECT_TRUE(j.canDetach);
    host.events.clear();
    info.Command(kCmdEditInstrument);
    info.Command(kCmdShowInstrumentHelp);
    // The commands check the same conditions as the enabled flags, so calling one that is disabled
    // reaches neither the editor nor the help.
    EXPECT_TRUE(host.events.empty());

    // The routing cannot be read.
    engine.routingReadable = false;
    // Without the routing there is no input to look up an output for, so both lines fall back to
    // dashes.
    EXPECT_EQ(info.Refresh(5).mixerInputs, "---, ---");
    EXPECT_EQ(info.Info().outputMapping, "---, ---");
}

TEST_F(PopupTest, WithoutAnEngineHostThePopupShowsDashesAndDoesNothing)
{
    CChannelInfoLogic info(0, nullptr, host);
    const ChannelInfo& i = info.Refresh(0);
    EXPECT_EQ(i.bank, "---");
    EXPECT_EQ(i.mixerInputs, "---, ---");
    EXPECT_EQ(i.outputMapping, "---, ---");
    EXPECT_EQ(i.instrument, "empty");
    EXPECT_FALSE(i.canDetach || i.canEdit || i.canHelp);
    info.Command(kCmdDetachInstrument);
    EXPECT_TRUE(info.InstrumentMenu().empty());
    // The index has no menu entry behind it, as the menu is empty without an engine.
    info.ChooseInstrument(0);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(PopupTest, TheInstrumentMenuListsTheLoadedInstrumentsAndAChoiceSetsBankThenProgram)
{
    engine.loadedList = {PortInstrument{1, 4, 2, "Bass", "/a/b/bass.orb", {}},
                         PortInstrument{2, 9, 0, "Lead", "lead.orb", {}}};
    CChannelInfoLogic info(3, &engine, host);
    // Sets the channel that ChooseInstrument acts on.
    info.Refresh(7);
    // An entry is the program, the name and, after a tab, the file name without its folder; a path
    // that has no folder is shown whole.
    EXPECT_EQ(info.InstrumentMenu(), (std::vector<std::string>{"4, Bass\t -bass.orb", "9, Lead\t -lead.orb"}));
    info.ChooseInstrument(0);
    // The menu has two entries, so index 2 is past its end and sends nothing.
    info.ChooseInstrument(2);
    // The bank goes first because in MIDI a bank select takes effect with the next program change.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"bank 3 7 2", "pc 3 7 4"}));
}

TEST_F(PopupTest, TheRoutingPopupListsInputPairsAndAppliesAChangedChoice)
{
    engine.mixerInputs = 6;
    engine.routing[9] = 1;
    CRoutingLogic routing(1, &engine, host);
    // Neither a valid entry nor the -1 for none, so the checks below prove that Open wrote it.
    int selected = -2;
    EXPECT_EQ(routing.Open(9, &selected),
              (std::vector<std::string>{"Mixer Inputs 1, 2", "Mixer Inputs 3, 4", "Mixer Inputs 5, 6"}));
    EXPECT_EQ(selected, 1);
    EXPECT_FALSE(routing.Apply(1)) << "unchanged";
    EXPECT_TRUE(engine.Calls("route").empty());
    EXPECT_TRUE(routing.Apply(2));
    // The routing is sent as a whole: after the port come the values of all sixteen channels, with
    // only channel 9 changed to 2.
    EXPECT_EQ(engine.Calls("route"), std::vector<std::string>{"route 1 0 0 0 0 0 0 0 0 0 2 0 0 0 0 0 0"});
    EXPECT_EQ(host.events, (std::vector<std::string>{"port 1 15 9", "dsp 15 -1"}));

    CRoutingLogic none(1, nullptr, host);
    EXPECT_EQ(none.Open(0, &selected).size(), 1u) << "one entry without an engine host";
    EXPECT_EQ(selected, -1);
    EXPECT_FALSE(none.Apply(0));
}

}  // namespace
