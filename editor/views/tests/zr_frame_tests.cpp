// The instrument window in this process on the offscreen platform, against a recording
// engine: channel claims and the two combo boxes, the pane layout kept in the settings, Undo's
// texts and the reload after a wave undo, New instrument, the panes given later, and the File
// information and Instrument properties dialogs as the frame runs them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QClipboard>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <map>
#include <set>
#include <fstream>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include "editor/document/clipboard_formats.h"
#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/models/art_page_rules.h"
#include "editor/models/zr_frame_logic.h"
#include "editor/views/custom_controls.h"
#include "editor/views/inst_tree_view.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/grid_dimension_grid.h"
#include "editor/views/art_sheet.h"
#include "editor/views/art_sheet_pages.h"
#include "editor/views/main_frame.h"
#include "editor/views/region_view.h"
#include "editor/views/samp_tree_dialogs.h"
#include "editor/views/samp_tree_drag.h"
#include "editor/views/samp_tree_view.h"
#include "editor/views/editor_shell.h"
#include "editor/views/zr_frame.h"
#include "editor/views/zr_frame_dialogs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "instfile/instrument.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"
#include "instfile/region.h"
#include "testing/registry_reset.h"

namespace {

using namespace orbiedit;
using orbi::host::ui::FindControl;
namespace rt = orbi::testing;

// What the engine was asked, and how it answers.
struct EngineLog {
    // Entries keep the order of the calls and the engine's zero-based numbers, so Channel 4 on
    // Port 3 in the window is logged as "bank 2 3 7".
    std::vector<std::string> midi;  // "bank p c b", "program p c x"
    int downloads = 0;
    // Counts successful starts of the MIDI loop over all engines that share this log. The cases
    // read it first and check the difference, so they do not depend on how many starts opening the
    // windows took.
    int loopStarts = 0;
    // Also decides whether WriteGlobalParameters accepts a write. It starts false, so a case must
    // set it before a click can select a program or a dialog can write live.
    bool loaded = false;  // every instrument is found in the engine, at bank 7 patch 9
    // Joined with the test for bank 7 and patch 9 in HoldsInstrumentAt, so any other location is
    // answered with no even while this is true.
    bool holds = true;    // an instrument is at the bank and patch asked about
    // Filled only by writes made while `loaded` is set. The bytes are kept as they came, so a case
    // can check the position and byte order of each value.
    std::vector<std::pair<std::string, GlobalParmsBytes>> globals;  // path, bytes
};

// Answers without any device and notes the calls the cases care about. The log is shared and not
// owned, because the factory makes a new engine on each call while the case reads one common
// record that must outlive them all.
class RecordingEngine final : public IDocEngine {
public:
    explicit RecordingEngine(std::shared_ptr<EngineLog> log) : m_log(std::move(log)) {}
    bool InstrumentOnChannel(int, int, EngineChannelInstrument&) override { return false; }
    bool ChannelBankPatch(int, int, int&, int&) override { return false; }
    void BlockInstrument(int, int, bool) override {}
    // Reports success for any request, so a count of zero in a case means the window never asked,
    // not that the engine refused.
    bool DownloadInstrument(int, const std::string&, int, int) override
    {
        ++m_log->downloads;
        return true;
    }
    void UnloadFile(const std::string&) override {}
    bool HasConnection() override { return true; }
    bool HasPort(int) override { return true; }
    // Succeeds at once and empties the error text, so callers see a clean start and only the
    // counter tells that a start took place.
    bool StartMidiLoop(std::string& error) override
    {
        error.clear();
        ++m_log->loopStarts;
        return true;
    }
    bool IsMidiLoopRunning() override { return true; }
    // Ignores which instrument is asked about: once `loaded` is set, each one is at bank 7, patch
    // 9, which is where the 7 and 9 in the expected MIDI entries come from. The outputs are left
    // untouched on a false answer.
    bool FindLoaded(const GUID&, const std::string&, int& bank, int& patch) override
    {
        if (!m_log->loaded)
            return false;
        bank = 7;
        patch = 9;
        return true;
    }
    int ChannelBank(int, int) override { return -1; }
    // The bank and the program change go into the same list, so a comparison with the whole list
    // also checks that the bank is sent before the program.
    bool SetChannelBank(int port, int channel, int bank) override
    {
        m_log->midi.push_back("bank " + std::to_string(port) + " " + std::to_string(channel) + " " + std::to_string(bank));
        return true;
    }
    bool ProgramChange(int port, int channel, int program) override
    {
        m_log->midi.push_back("program " + std::to_string(port) + " " + std::to_string(channel) + " " +
                              std::to_string(program));
        return true;
    }
    bool HoldsInstrumentAt(int bank, int patch) override { return m_log->holds && bank == 7 && patch == 9; }
    // Refuses while nothing is loaded and then logs nothing, so the size of `globals` equals the
    // number of writes that got through.
    bool WriteGlobalParameters(const GUID&, const std::string& path, const std::array<std::uint8_t, 12>& bytes) override
    {
        if (!m_log->loaded)
            return false;
        m_log->globals.emplace_back(path, bytes);
        return true;
    }

private:
    std::shared_ptr<EngineLog> m_log;
};

// Gives each case an empty registry, the recording engine, a prompt handler that answers without
// showing a box, and a main frame that is really shown. The engine factory, prompt handler and
// note settings are global to the process, so they are set up again for each case.
class InstrumentWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSplashWnd::EnableSplashScreen(false);
        // A frame opens with the place and pane sizes the last closed one wrote: each case starts
        // from a registry nobody wrote (a main frame never shown closes its frames with the
        // panes at the sizes they had before any layout).
        orbi::testing::EmptyRegistry();
        // With middle C in octave 4, note 60 reads as C4. The expected names rest on this: 36 is
        // C2, 48 is C3, 50 is D3 and 72 is C5.
        CVoxWave::SetMiddleCOctave(4);
        CVoxWave::SetUnityNoteAdjust(0);
        // The lambda holds its own copy of the shared pointer, so an engine made late still has a
        // valid log. The factory must be in place before the main frame is built and documents are
        // opened.
        m_previous = SetEngineFactory([log = log] { return std::make_unique<RecordingEngine>(log); });
        // Notes the text and gives the default answer of the box's style, so nothing blocks on a
        // message. The handler captures the fixture, which is why TearDown has to take it out
        // again.
        m_oldPrompts = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r.text);
            return orbi::PromptDefaultAnswer(r.style);
        });
        // Both warnings are off so that a save or a reload in a case does not add prompts of its
        // own to the list that the cases compare exactly.
        settings.warnOnReload = false;
        settings.warnOnFullSave = false;
        main = std::make_unique<CMainFrame>(settings, false);
        main->resize(1100, 760);
        main->Progress()->SetShowDelay(0);
        main->show();
        // The stand-in engine has no MIDI loop: that message comes once the window shows.
        QCoreApplication::processEvents();
        // Drops what was said during start-up, so a case that expects an empty list, or an exact
        // one, sees just its own messages.
        prompts.clear();
    }
    void TearDown() override
    {
        // The main frame goes first, while the recording engine and the prompt handler are still
        // installed. In the other order a window closing now could reach the previous engine
        // factory or show a real box.
        main.reset();
        SetEngineFactory(m_previous);
        orbi::SetPromptHandler(m_oldPrompts);
    }
    // Writes the plan into the home directory and returns the full path. The default plan gives
    // two instruments with two regions each and two waves, numbers that many cases count on.
    std::string File(const std::string& name, const rt::OrbPlan& plan = rt::BasicOrbPlan(2, 2, 2))
    {
        const std::string path = orbi::PathJoin(orbi::HomeDirectory(), name);
        EXPECT_TRUE(rt::WriteOrbFile(plan, path));
        return path;
    }
    // Returns null when the document could not be opened. Opening the same name twice in a case
    // would write the file again under the open document, so cases use different names.
    CZrFrame* Open(const std::string& name)
    {
        CZrDoc* doc = main->OpenDocument(File(name));
        return doc ? main->FrameOf(doc) : nullptr;
    }
    // Compares whole texts, not parts of them, so a message with a number or name in it must be
    // given complete.
    bool Saw(const char* text) const { return std::find(prompts.begin(), prompts.end(), text) != prompts.end(); }
    // Reads the text the user sees in the combo box. Cases compare it beside Channel(), because a
    // refused choice must put back the box as well as leave the number alone.
    static QString ChannelShown(CZrFrame* f) { return f->ToolBar()->Channels()->currentText(); }
    static QString PortShown(CZrFrame* f) { return f->ToolBar()->Ports()->currentText(); }
    // The window becomes the main frame's active child.
    void Activate(CZrFrame* f)
    {
        main->activateWindow();
        f->mdiArea()->setActiveSubWindow(f);
        // Activation and focus changes arrive as events, so they are run here before the case
        // sends commands or clicks to the window.
        QApplication::processEvents();
    }
    // A click on the instrument's item in the window's tree.
    static void ClickInstrument(CZrFrame* f, int index)
    {
        CInstTreeView* tree = f->InstrumentTree();
        ASSERT_NE(tree, nullptr);
        InstTreeNode* node = tree->NodeOf(f->Doc().File().GetInstrument(index));
        ASSERT_NE(node, nullptr);
        const QModelIndex at = tree->Model().IndexOf(node);
        // The item must be scrolled into view first, as visualRect gives viewport coordinates and
        // a click on a rectangle outside the viewport would not reach the item.
        tree->scrollTo(at);
        const QRect r = tree->visualRect(at);
        // A failed assertion in this helper ends the helper only, not the calling case, which then
        // fails on its own expectations.
        ASSERT_TRUE(r.isValid());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    }
    static bool Enabled(CZrFrame* f, int command)
    {
        // The states are refreshed first, since an action keeps what the last update gave it and
        // would otherwise answer for an earlier moment.
        f->Router()->UpdateAll();
        return f->Router()->Action(command)->isEnabled();
    }

    std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
    std::vector<std::string> prompts;
    // The main frame works on this object and not on a copy: a case changes a setting here and the
    // next window obeys it, and closing a window writes back into it. It is declared before `main`
    // so that it outlives it.
    EditorSettings settings;
    std::unique_ptr<CMainFrame> main;

private:
    EngineFactory m_previous;
    orbi::PromptHandler m_oldPrompts;
};

// Channels are handed out in order of opening. The seventeenth window finds none, opens all the
// same without a message, and may not load until the user gives it a free slot.
TEST_F(InstrumentWindow, SeventeenDocumentsTakeTheSixteenChannelsOfPortOneAndTheLastHasNone)
{
    std::vector<CZrFrame*> frames;
    for (int i = 0; i < 17; ++i) {
        frames.push_back(Open("doc" + std::to_string(i) + ".orb"));
        ASSERT_NE(frames.back(), nullptr) << i;
    }
    for (int i = 0; i < 16; ++i) {
        // Inside, channels and ports count from 0 while the boxes count from 1, so the first
        // window holds slot (0, 0) and shows "Channel 1" and "Port 1".
        EXPECT_EQ(frames[i]->Channel(), i);
        EXPECT_EQ(frames[i]->Port(), 0);
        EXPECT_EQ(main->Slots().At(i, 0), frames[i]->SlotKey());
        EXPECT_EQ(ChannelShown(frames[i]), QStringLiteral("Channel %1").arg(i + 1));
        EXPECT_EQ(PortShown(frames[i]), QStringLiteral("Port 1"));
    }
    CZrFrame* last = frames[16];
    // -1 stands for no channel and is shown as "-". The absence of prompts matters too: opening a
    // file without a free channel is not an error.
    EXPECT_EQ(last->Channel(), -1);
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(ChannelShown(last), QStringLiteral("-"));
    EXPECT_FALSE(Enabled(last, kCmdLoadFile));
    // The command refuses by itself as well, so running it past the disabled menu item does
    // nothing.
    EXPECT_FALSE(last->ExecuteCommand(kCmdLoadFile));
    EXPECT_TRUE(Enabled(frames[3], kCmdLoadFile));

    // An instrument the engine holds, chosen while the channel is "-": no MIDI.
    log->loaded = true;
    ClickInstrument(last, 1);
    // The click still makes the instrument current; only the MIDI part is left out while there is
    // no channel.
    EXPECT_EQ(last->Doc().GetCurrentInstrument(), last->Doc().File().GetInstrument(1));
    EXPECT_TRUE(log->midi.empty());
    // On a channel of its own it selects the program there.
    Q_EMIT last->ToolBar()->Ports()->activated(2);  // without a channel the port is just taken
    EXPECT_EQ(last->Port(), 2);
    // Item 0 of the channel box is "-", so item 4 is "Channel 4", which is channel 3 inside.
    // Emitting the signal stands for the user's choice in the box.
    Q_EMIT last->ToolBar()->Channels()->activated(4);
    EXPECT_EQ(last->Channel(), 3);
    EXPECT_EQ(main->Slots().At(3, 2), last->SlotKey());
    ClickInstrument(last, 0);
    // Port 2 and channel 3 come from the two choices above, 7 and 9 from the engine. The bank goes
    // first because a program change takes effect within the bank last selected.
    EXPECT_EQ(log->midi, (std::vector<std::string>{"bank 2 3 7", "program 2 3 9"}));
}


// A download asked for (the start's -d, a second start's hand-over) for a window that found no
// free channel: nothing is loaded and the window says why.
TEST_F(InstrumentWindow, ADownloadAskedForAWindowWithNoChannelSaysWhy)
{
    for (int i = 0; i < 16; ++i)
        ASSERT_NE(Open("doc" + std::to_string(i) + ".orb"), nullptr) << i;
    // The wish is left with the channel slots before the window is opened, and is taken up once
    // that window has become active.
    main->Slots().SetPendingDownload(true);
    CZrFrame* last = Open("last.orb");
    ASSERT_NE(last, nullptr);
    Activate(last);
    EXPECT_EQ(last->Channel(), -1);
    // The wish is used up even though nothing could be loaded. Were it left standing, a window
    // activated later could take it for its own.
    EXPECT_FALSE(main->Slots().PendingDownload());
    EXPECT_EQ(log->downloads, 0);
    EXPECT_TRUE(Saw(kNoChannelLoadText));
}

// A handed-over request names a channel and a port. If that slot is taken, the window falls back
// to the first free channel of port 1 and does not look for another one on the requested port.
TEST_F(InstrumentWindow, AHandedOverChannelAndPortOrTheFirstFreeChannelOfPortOne)
{
    HandOver request;
    // These numbers count from 0, so 5 and 2 appear in the boxes as "Channel 6" and "Port 3".
    request.channel = 5;  // "-c5 -p2"
    request.port = 2;
    request.path = File("a.orb");
    main->HandOverFile(request);
    request.path = File("b.orb");
    main->HandOverFile(request);  // the slot is taken now
    ASSERT_EQ(main->DocumentCount(), 2);
    CZrFrame* a = main->FrameOf(main->Document(0));
    CZrFrame* b = main->FrameOf(main->Document(1));
    EXPECT_EQ(ChannelShown(a), QStringLiteral("Channel 6"));
    EXPECT_EQ(PortShown(a), QStringLiteral("Port 3"));
    EXPECT_EQ(main->Slots().At(5, 2), a->SlotKey());
    EXPECT_EQ(ChannelShown(b), QStringLiteral("Channel 1"));
    EXPECT_EQ(PortShown(b), QStringLiteral("Port 1"));
    // The second window gets (0, 0) because the first one sits at (5, 2), which leaves the whole
    // of port 1 free.
    EXPECT_EQ(main->Slots().At(0, 0), b->SlotKey());
    EXPECT_EQ(main->Slots().PendingChannel(), 0);
}

TEST_F(InstrumentWindow, ChannelAndPortChoicesRefuseSlotsOfOtherWindows)
{
    CZrFrame* frame = Open("a.orb");
    ASSERT_NE(frame, nullptr);
    // A slot's owner is just an address, so seventeen bytes serve as seventeen other windows. The
    // first sixteen fill port index 1 and the last takes channel index 4 on port index 0.
    static char others[17];
    for (int c = 0; c < 16; ++c)
        ASSERT_TRUE(main->Slots().ClaimSlot(&others[c], c, 1));  // port 2 all taken
    ASSERT_TRUE(main->Slots().ClaimSlot(&others[16], 4, 0));

    // No channel is free on that port, so the choice is refused as a whole: the old slot is kept
    // and the box goes back to "Port 1".
    Q_EMIT frame->ToolBar()->Ports()->activated(1);
    EXPECT_TRUE(Saw(kPortFullText));
    EXPECT_EQ(frame->Port(), 0);
    EXPECT_EQ(PortShown(frame), QStringLiteral("Port 1"));
    EXPECT_EQ(main->Slots().At(0, 0), frame->SlotKey());

    // Item 5 means channel index 4, which others[16] holds on the frame's present port.
    Q_EMIT frame->ToolBar()->Channels()->activated(5);  // channel 5: another window's
    EXPECT_TRUE(Saw(kChannelInUseText));
    EXPECT_EQ(frame->Channel(), 0);
    EXPECT_EQ(ChannelShown(frame), QStringLiteral("Channel 1"));

    Q_EMIT frame->ToolBar()->Ports()->activated(2);  // its channel is free there
    EXPECT_EQ(main->Slots().At(0, 2), frame->SlotKey());
    // A move must give up the old slot as well as claim the new one, or channel 1 of port 1 would
    // stay blocked for other windows.
    EXPECT_EQ(main->Slots().At(0, 0), nullptr);
    ASSERT_TRUE(main->Slots().ClaimSlot(&others[0], 0, 3));
    Q_EMIT frame->ToolBar()->Ports()->activated(3);  // taken there: the first free one
    // Channel 0 is held by another owner on port index 3, so the window takes channel 1 there.
    // Changing the port can thus change the channel too.
    EXPECT_EQ(frame->Channel(), 1);
    EXPECT_EQ(frame->Port(), 3);
    EXPECT_EQ(ChannelShown(frame), QStringLiteral("Channel 2"));
    EXPECT_EQ(PortShown(frame), QStringLiteral("Port 4"));

    Q_EMIT frame->ToolBar()->Channels()->activated(0);  // "-"
    int c = 0, p = 0;
    // Choosing "-" releases the slot itself and does not just change what is shown, so the
    // window's key is found nowhere.
    EXPECT_FALSE(main->Slots().SlotOf(frame->SlotKey(), c, p));
    EXPECT_EQ(frame->Channel(), -1);
    EXPECT_FALSE(Enabled(frame, kCmdLoadFile));
    // No window closes for these made-up owners, so their slots are given back by hand.
    for (int i = 0; i < 17; ++i)
        main->Slots().ReleaseSlots(&others[i]);
}

TEST_F(InstrumentWindow, LayoutOfFiveNumbersGivesTheDefaultsAndClosingWritesTheGeometry)
{
    // Opens a window under the given layout, returns the sizes of its outer and inner panes in one
    // list and closes it. Closing writes DocLayout anew, which is why each call stores its own
    // text first and why the calls do not disturb each other.
    const auto sizesWith = [this](const char* layout, const std::string& name) {
        orbi::reg::WriteString(HKEY_CURRENT_USER, kGeneralKey, "DocLayout", layout);
        CZrFrame* frame = Open(name);
        EXPECT_NE(frame, nullptr);
        // The splitters get their final sizes only after the pending layout events have run.
        QApplication::processEvents();
        const QList<int> sizes = frame->OuterSplitter()->sizes() + frame->InnerSplitter()->sizes();
        EXPECT_TRUE(frame->close());
        return sizes;
    };
    const QList<int> defaults = sizesWith("", "a.orb");
    // Five numbers are one too few, and the text is then dropped as a whole: the four good leading
    // values must not be applied, or the sizes would differ from the defaults.
    EXPECT_EQ(sizesWith("120, 300, 130, 200, 500", "b.orb"), defaults);
    // Six numbers are accepted. This also shows that the stored text has an effect at all, without
    // which the comparison above would prove nothing.
    EXPECT_NE(sizesWith("200, 100, 200, 500, 300, 380", "c.orb"), defaults);

    // The closed window wrote its place and its panes.
    const auto position = ParseDocPosition(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "DocPosition", ""));
    ASSERT_TRUE(position.has_value());
    int numbers[6];
    // sscanf returns how many numbers it read, so 6 means that the closed window wrote a complete
    // layout which the next window can use.
    EXPECT_EQ(std::sscanf(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "DocLayout", "").c_str(),
                          "%d, %d, %d, %d, %d, %d", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &numbers[4],
                          &numbers[5]),
              6);
    EXPECT_TRUE(settings.maximizeChildren) << "it was maximised";

    // Not maximised: the frame takes the position kept, and is at least 550 wider than the
    // instrument tree and 460 high.
    settings.maximizeChildren = false;
    orbi::reg::WriteString(HKEY_CURRENT_USER, kGeneralKey, "DocPosition", "12, 14, 800, 520");
    CZrFrame* frame = Open("d.orb");
    EXPECT_EQ(frame->geometry(), QRect(12, 14, 800, 520));
    // The minimum follows the real width of the instrument pane and is not a constant, so it has
    // to be worked out from the splitter.
    EXPECT_EQ(frame->minimumWidth(), frame->OuterSplitter()->sizes()[0] + 550);
    EXPECT_EQ(frame->minimumHeight(), 460);
    frame->InstrumentPaneWidth(400);
    // 400 for the pane and 550 for the rest make 950, more than the present 800, so the frame is
    // widened. Its position stays.
    EXPECT_EQ(frame->width(), 950);
    EXPECT_EQ(frame->pos(), QPoint(12, 14));
    // 100 + 550 = 650 is less than the present 950, so the width is kept.
    frame->InstrumentPaneWidth(100);
    EXPECT_EQ(frame->width(), 950) << "never narrowed";
    ASSERT_TRUE(frame->close());
    EXPECT_FALSE(settings.maximizeChildren);
    // The text holds x, y, width and height. The width is the 950 reached by growing, while the
    // other three are as they were read.
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "DocPosition", ""), "12, 14, 950, 520");
}

// Follows the Undo item through three kinds of undo. Each new save replaces the text, running the
// command turns "Undo" into "Redo", and undoing a change of audio also sends the instrument to the
// engine again.
TEST_F(InstrumentWindow, UndoTextsFollowTheKindsAndAWaveUndoLoadsTheFileAgain)
{
    CZrFrame* frame = Open("a.orb");
    CZrDoc& doc = frame->Doc();
    // Updates the window's router before reading, since the text is set during an update and not
    // at the moment the undo is saved.
    const auto text = [frame] {
        frame->Router()->UpdateAll();
        return frame->Router()->Action(kCmdUndo)->text().toStdString();
    };
    EXPECT_EQ(text(), "Undo\tCtrl+Z");
    EXPECT_FALSE(Enabled(frame, kCmdUndo));
    doc.SelectInstrument(doc.File().GetInstrument(0));
    doc.SaveInstrumentUndo(0, 0);
    EXPECT_EQ(text(), "Undo instrument edit\tCtrl+Z");
    // The main frame's Edit menu runs the active window's Undo.
    EXPECT_TRUE(main->ExecuteCommand(kCmdUndo));
    EXPECT_EQ(text(), "Redo instrument edit\tCtrl+Z");
    // The main frame has a router and actions of its own, which need their own update. Its text
    // carries the "&" of a menu item, the window's does not.
    main->Router()->UpdateAll();
    // The menu's item with its mnemonic.
    EXPECT_EQ(main->Router()->Action(kCmdUndo)->text().toStdString(), "&Redo instrument edit\tCtrl+Z");
    doc.SaveSamplePropertiesUndo(doc.GetWave(0), 0);
    EXPECT_EQ(text(), "Undo wave properties\tCtrl+Z");
    EXPECT_TRUE(frame->ExecuteCommand(kCmdUndo));
    EXPECT_EQ(text(), "Redo wave properties\tCtrl+Z");

    // A wave's audio exchanged while the first instrument is in the engine: loaded again.
    CVoxWave* old = doc.GetWave(0);
    auto* copy = new CVoxWave;
    ASSERT_TRUE(copy->Duplicate(*old));
    // The undo is saved before the wave is exchanged, because it has to hold the pool as it was
    // with the old wave.
    doc.SaveSampleUndo(old, 0);
    doc.ReplacePoolWave(0, copy);
    EXPECT_EQ(text(), "Undo sample edit\tCtrl+Z");
    // Set just before the undo: the reload depends on the engine holding the instrument, and the
    // earlier steps ran without it.
    log->loaded = true;
    const int loopStarts = log->loopStarts;
    EXPECT_TRUE(frame->ExecuteCommand(kCmdUndo));
    EXPECT_EQ(text(), "Redo sample edit\tCtrl+Z");
    // The start of the loop is the visible trace of the reload here, and exactly one more start
    // shows that it ran once.
    EXPECT_EQ(log->loopStarts, loopStarts + 1) << "LoadDocument ran";
    EXPECT_EQ(frame->ToolBar()->LiveIconId(), kIconLive);
}

// Gaining the focus does two things at different times: the mark on the wave goes at once, while
// the MIDI loop is started later from the event loop.
TEST_F(InstrumentWindow, FocusForgetsTheOutsideEditedWaveAndStartsTheLoopAgainLater)
{
    CZrFrame* frame = Open("a.orb");
    const int before = log->loopStarts;
    frame->SetOutsideEditedWave(frame->Doc().GetWave(0));
    // Called directly, so the case does not depend on the platform moving the focus.
    frame->OnFocus();
    EXPECT_EQ(frame->OutsideEditedWave(), nullptr);
    EXPECT_EQ(log->loopStarts, before) << "not at once";
    // Events are pumped until the start has come, with half a minute as the limit. The comparison
    // is for exactly one start, so a second one during the wait would not pass unnoticed.
    EXPECT_TRUE(rt::PumpUntil([&] { return log->loopStarts == before + 1; }, 30000));
}

// A 16-bit mono PCM file of `frames` frames at 44,100 Hz, its modification time set to
// `seconds`.
void WriteWav(const std::string& path, std::uint32_t frames, long seconds)
{
    // The four underscores hold the place of the RIFF size, which is known only after all the
    // samples have been added and is filled in near the end.
    std::string bytes = "RIFF____WAVEfmt ";
    const auto u32 = [&bytes](std::uint32_t v) {
        // WAV numbers are little-endian, so the low byte goes first whatever the order of the
        // machine: 44100 is 0xAC44 and is written as 44 AC 00 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto u16 = [&bytes](std::uint16_t v) {
        bytes.push_back(static_cast<char>(v));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    // The format block takes 16 bytes: PCM, one channel, 44100 frames a second, 88200 bytes a
    // second (44100 frames of 2 bytes), 2 bytes a frame and 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    bytes += "data";
    u32(frames * 2);
    // A rising ramp gives audio that is not silent. The cast makes it wrap: frame 676 would be
    // 65572 and is stored as 36.
    for (std::uint32_t i = 0; i < frames; ++i)
        u16(static_cast<std::uint16_t>(i * 97));
    // The RIFF size leaves out the first 8 bytes. With the 44-byte header, 1000 frames make a file
    // of 2044 bytes and a size of 2036.
    const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<char>(riff >> (8 * i));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // The time must be set after that, or the write would replace it with the present one.
    std::ofstream(path, std::ios::binary) << bytes;
    // The first entry is the access time and the second the modification time, both with zero
    // nanoseconds. A chosen time lets a case make a file count as changed without waiting for the
    // clock.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The wave is read again only if its file changed on disk. The first focus finds it as it was and
// leaves the document alone, the second finds a longer and newer file and takes it in.
TEST_F(InstrumentWindow, AnOutsideEditedWaveIsReadAgainWhenItsFileChanged)
{
    CZrFrame* frame = Open("a.orb");
    CZrDoc& doc = frame->Doc();
    const std::string wav = orbi::PathJoin(orbi::HomeDirectory(), "outside.wav");
    WriteWav(wav, 1000, 1000000);
    int index = -1;
    CVoxWave* wave = doc.AddWaveFromFile(wav.c_str(), "outside", &index, 0);
    ASSERT_NE(wave, nullptr);
    // Adding a wave changes the document, so the mark is cleared here. Otherwise the next check
    // could not tell whether the focus had set it.
    doc.SetModified(0, 0, 0);

    frame->SetOutsideEditedWave(wave);  // unchanged on disk: nothing marked
    frame->OnFocus();
    EXPECT_FALSE(doc.IsModified());

    WriteWav(wav, 1500, 2000000);  // the outside editor wrote a longer file
    // The mark has to be set again, because the focus before this one has already forgotten the
    // wave.
    frame->SetOutsideEditedWave(wave);
    frame->OnFocus();
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.File().IsResized());
    EXPECT_TRUE(doc.File().IsUnsynced());
    EXPECT_EQ(frame->ToolBar()->SizeIconId(), kIconResized);
    // 1500 frames of 2 bytes each, so the size of the new audio is seen in the wave itself and not
    // just in the flags.
    EXPECT_EQ(wave->GetDataSize(), 3000u);
}

TEST_F(InstrumentWindow, TheFileMenusSaveWritesTheActiveWindowsDocument)
{
    CZrFrame* frame = Open("a.orb");
    Open("b.orb");
    // The second document was opened later, so the first window is made active again: Save must go
    // by the active window and not by the last one opened.
    main->MdiArea()->setActiveSubWindow(frame);
    CZrDoc& doc = frame->Doc();
    doc.File().GetInstrument(0)->SetName("Renamed");
    // The name was changed straight in the file object, past the document, so the mark is set by
    // hand.
    doc.SetModified(1, 0, 0);
    EXPECT_TRUE(main->ExecuteCommand(kCmdSave));
    EXPECT_FALSE(doc.IsModified());
    CVoxFile reread;
    // Loaded into a separate object from disk, which shows that the change was really written and
    // is not just held in memory.
    ASSERT_TRUE(reread.Load(doc.GetPathName().c_str(), nullptr, nullptr));
    EXPECT_STREQ(reread.GetInstrument(0)->GetName(), "Renamed");
    EXPECT_FALSE(main->Document(1)->IsModified());
}

// The main frame's close (a stop signal's) arriving while a save lets the events run comes
// once the save has ended: no window or document goes under the save, and then every window
// closes and goes.
TEST_F(InstrumentWindow, AFrameCloseDuringASaveComesOnceTheSaveHasEnded)
{
    CZrFrame* frame = Open("a.orb");
    // A QPointer turns null when its object is destroyed, so the case can ask whether a window is
    // gone without touching freed memory.
    const QPointer<CZrFrame> other = Open("b.orb");
    main->MdiArea()->setActiveSubWindow(frame);
    const QPointer<CZrFrame> saving = frame;
    CZrDoc& doc = frame->Doc();
    doc.SetModified(1, 0, 0);
    bool closed = false, duringSave = false, goneUnderSave = false;
    QObject::connect(main.get(), &CMainFrame::frameClosed, main.get(), [&] { closed = true; });
    // With an interval of 0 it fires whenever events are run. It waits for the moment when the
    // save itself lets events run, as that cannot be reached from straight-line code.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!doc.IsSaving())
            return;
        // Stopped first, because events are run again a few lines below and the timer would
        // otherwise enter this function a second time.
        closer.stop();
        duringSave = true;
        main->close();
        // Gives a close that was not held back the chance to do its work now, so that the check
        // after it would notice.
        QCoreApplication::processEvents();
        goneUnderSave = !other || !saving || closed;
    });
    closer.start(0);
    EXPECT_TRUE(main->ExecuteCommand(kCmdSave));
    closer.stop();
    // If the save ran no events, the close was never tried and the checks below would pass without
    // having tested anything.
    ASSERT_TRUE(duringSave) << "the save let no event run";
    EXPECT_FALSE(goneUnderSave) << "a window went, or the frame closed, while the save was under way";
    EXPECT_FALSE(doc.IsModified());
    // The held-back close is carried out from the event loop after the command has returned, so it
    // is waited for. The reference `doc` is not used from here on, as its document goes with the
    // windows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed; })) << "the close was lost";
    EXPECT_EQ(main->DocumentCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !saving && !other; })) << "the closed windows stay";
}

TEST_F(InstrumentWindow, NewInstrumentCancelledLeavesTheDocumentUnmodified)
{
    CZrFrame* frame = Open("a.orb");
    CZrDoc& doc = frame->Doc();
    ASSERT_FALSE(doc.IsModified());
    const int count = doc.File().GetInstrumentCount();
    // Opens the dialog through the command, which blocks until the dialog is closed, and hands the
    // dialog to `act` from inside that wait. The result tells whether the dialog ever appeared, so
    // a command that opens nothing fails the case.
    const auto run = [frame](const std::function<void(CInstrumentPropertiesDlg*)>& act) {
        bool seen = false;
        rt::WhileModal([frame] { frame->ExecuteCommand(kCmdNewInstrument); },
                       [&] {
                           auto* dialog = qobject_cast<CInstrumentPropertiesDlg*>(QApplication::activeModalWidget());
                           // Returning false means not yet: the check is called again until the
                           // dialog is the active modal widget.
                           if (!dialog)
                               return false;
                           seen = true;
                           act(dialog);
                           return true;
                       });
        return seen;
    };
    ASSERT_TRUE(run([](CInstrumentPropertiesDlg* d) { d->reject(); }));
    // Cancel must leave no trace. The document's mark and the file's own flags are checked
    // separately, since a new instrument that is added and then removed could leave either of them
    // set.
    EXPECT_EQ(doc.File().GetInstrumentCount(), count);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_FALSE(doc.File().IsModified());
    EXPECT_FALSE(doc.File().IsResized());

    ASSERT_TRUE(run([](CInstrumentPropertiesDlg* d) {
        // Control 1090 is the name field. The bank and the patch are left as the dialog offers
        // them.
        qobject_cast<QLineEdit*>(FindControl(d, 1090))->setText(QStringLiteral("Fresh"));
        d->accept();
    }));
    ASSERT_EQ(doc.File().GetInstrumentCount(), count + 1);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(doc.File().IsResized());
    CVoxInstrument* fresh = doc.File().GetInstrument(doc.File().GetInstrumentCount() - 1);
    EXPECT_STREQ(fresh->GetName(), "Fresh");
    EXPECT_EQ(fresh->GetBank(), 0u);
    // The two instruments of the file hold patches 0 and 1 of bank 0, so the count, 2, is also the
    // first free patch.
    EXPECT_EQ(fresh->GetPatch(), static_cast<ULONG>(count)) << "the first free location";
    EXPECT_EQ(doc.GetCurrentInstrument(), fresh);
}

// Without a region pane the commands meant for it are disabled. Once a pane is given, the frame
// passes commands, macros and notices on to it, takes the check marks from its answers and asks it
// for its help number.
TEST_F(InstrumentWindow, PanesGivenLaterTakeTheCommandsAndHelp)
{
    // Keeps the last value of each call. It starts with parameter 3 and drag method 1, so a
    // command for another value shows a real change.
    struct Region : QWidget, IZrRegionPane {
        int param = 3, method = 1, macro = -1, notice = 0;
        void SetDisplayParam(int p) override { param = p; }
        int DisplayParam() const override { return param; }
        void SetDragMethod(int m) override { method = m; }
        int DragMethod() const override { return method; }
        void ApplyMacro(int m) override { macro = m; }
        void RegionNotice(int code) override { notice = code; }
        int HelpIdAt(const QPoint&) const override { return 77; }
    };
    CZrFrame* frame = Open("a.orb");
    EXPECT_FALSE(Enabled(frame, kCmdFirstParam + 5)) << "kept for the region view";
    EXPECT_FALSE(Enabled(frame, kCmdFirstDragMethod));
    EXPECT_TRUE(Enabled(frame, kCmdImportSamples)) << "the sample tree is the sample pane";
    EXPECT_FALSE(Enabled(frame, kCmdConvertWavePool));
    auto* region = new Region;
    frame->SetRegionPane(region);
    EXPECT_EQ(frame->RegionPane(), region);
    EXPECT_TRUE(frame->ExecuteCommand(kCmdFirstParam + 5));
    // The parameter is the command's distance from the first one: kCmdFirstParam + 5 gives 5.
    EXPECT_EQ(region->param, 5);
    frame->Router()->UpdateAll();
    EXPECT_TRUE(frame->Router()->Action(kCmdFirstParam + 5)->isChecked());
    EXPECT_FALSE(frame->Router()->Action(kCmdFirstParam + 3)->isChecked());
    EXPECT_TRUE(frame->ExecuteCommand(kCmdFirstDragMethod + 3));
    // Drag methods count from 1 and the commands from 0, so the command 3 after the first one
    // selects method 4.
    EXPECT_EQ(region->method, 4);
    frame->Router()->UpdateAll();
    EXPECT_TRUE(frame->Router()->Action(kCmdLastDragMethod)->isChecked());
    frame->ApplyMacro(2);
    frame->NotifyRegionView(0x8007);
    EXPECT_EQ(region->macro, 2);
    EXPECT_EQ(region->notice, 0x8007);

    // The new pane has no final place until the layout has run, and the help lookups below go by
    // position.
    QApplication::processEvents();
    // HelpIdAt takes a point of the frame, so each widget's centre is mapped from its own
    // coordinates.
    const auto centre = [frame](QWidget* w) { return w->mapTo(frame, w->rect().center()); };
    EXPECT_EQ(frame->HelpIdAt(centre(frame->InstrumentPane())), kHelpInstrumentTree);
    EXPECT_EQ(frame->HelpIdAt(centre(frame->SamplePane())), kHelpSampleTree);
    // 77 comes from the pane itself. The two trees and the tool bar are answered by the frame with
    // numbers of its own.
    EXPECT_EQ(frame->HelpIdAt(centre(region)), 77);
    EXPECT_EQ(frame->HelpIdAt(centre(frame->ToolBar()->Ports())), kHelpToolBar);
}

// --- File information ----------------------------------------------------------------------

TEST_F(InstrumentWindow, FileInformationShowsSixteenStringsAndOkWritesAndMarksThem)
{
    CZrFrame* frame = Open("a.orb");
    CZrDoc& doc = frame->Doc();
    // Gives one string a known content, so the change made in the dialog replaces a text and does
    // not just fill empty ones.
    doc.File().SetInfoString(10, "Old name");
    bool seen = false;
    rt::WhileModal([frame] { frame->ExecuteCommand(kCmdFileInfo); },
                   [&] {
                       auto* dialog = qobject_cast<CFileInfoDlg*>(QApplication::activeModalWidget());
                       if (!dialog)
                           return false;
                       seen = true;
                       for (int i = 0; i < kInfoRowCount; ++i) {
                           const InfoRow& row = kInfoRows[static_cast<std::size_t>(i)];
                           // Looks up each field by its control number and compares it with the
                           // one the dialog gives for that row, so the two ways of reaching a
                           // field must agree.
                           QWidget* edit = FindControl(dialog, row.editId);
                           EXPECT_EQ(edit, dialog->Edit(i)) << row.label;
                           bool labelled = false;
                           // The label is found through its buddy, which is what makes its
                           // mnemonic lead to the right field, so both the text and the link are
                           // checked.
                           for (QLabel* label : dialog->findChildren<QLabel*>())
                               labelled = labelled || (label->buddy() == edit && label->text() == QString::fromUtf8(row.label));
                           EXPECT_TRUE(labelled) << row.label;
                           if (auto* line = qobject_cast<QLineEdit*>(edit)) {
                               EXPECT_EQ(line->maxLength(), row.longest) << row.label;
                               EXPECT_EQ(line->isReadOnly(), row.readOnly) << row.label;
                               // Each text carries the string's index and not the row's number. If
                               // two rows were mixed up, the wrong text would appear in the file
                               // below.
                               line->setText(QStringLiteral("text %1").arg(row.index));
                           } else {
                               qobject_cast<QPlainTextEdit*>(edit)->setPlainText(QStringLiteral("text %1").arg(row.index));
                           }
                       }
                       // Rows and strings are numbered differently: row 9 edits string 10.
                       EXPECT_EQ(dialog->Text(9), QStringLiteral("text 10"));
                       dialog->accept();
                       return true;
                   });
    ASSERT_TRUE(seen);
    for (const InfoRow& row : kInfoRows)
        EXPECT_EQ(std::string(doc.File().GetInfoString(row.index)), "text " + std::to_string(row.index));
    EXPECT_TRUE(doc.IsModified()) << "a changed string marks the document";

    // Unchanged: not marked; comments over 1024 characters refused.
    doc.SetModified(0, 0, 0);
    // accept() is called without running the dialog, which is enough to put it through its checks
    // and its writing.
    CFileInfoDlg same(doc, frame);
    same.accept();
    EXPECT_FALSE(doc.IsModified());
    CFileInfoDlg longer(doc, frame);
    // One character more than the 1024 allowed, so the limit is tested at its edge.
    qobject_cast<QPlainTextEdit*>(FindControl(&longer, 1020))->setPlainText(QString(1025, QLatin1Char('x')));
    longer.accept();
    // A refused OK leaves the dialog without the Accepted result, and string 3 keeps the text of
    // the first round.
    EXPECT_NE(longer.result(), QDialog::Accepted);
    EXPECT_TRUE(Saw("Enter no more than 1024 characters."));
    EXPECT_EQ(std::string(doc.File().GetInfoString(3)), "text 3");
}

// --- Instrument properties ---------------------------------------------------------------------

class Properties : public InstrumentWindow {
protected:
    // A drum kit on bank 5 patch 0, another on bank 5 patch 1, a melodic instrument on bank 5
    // patch 1.
    CZrDoc& OpenKits()
    {
        rt::OrbPlan plan = rt::BasicOrbPlan(3, 1, 1);
        const char* names[3] = {"Kit A", "Kit B", "Melodic"};
        // Kit B and the melodic instrument share bank 5, patch 1. They can stand side by side
        // because being a drum kit is part of the bank number: 0x80000005 against 5.
        const int patches[3] = {0, 1, 1};
        for (int i = 0; i < 3; ++i) {
            plan.instruments[i].name = names[i];
            plan.instruments[i].bank = 5;
            plan.instruments[i].patch = patches[i];
            plan.instruments[i].drums = i < 2;
        }
        CZrDoc* doc = main->OpenDocument(File("kits.orb", plan));
        EXPECT_NE(doc, nullptr);
        return *doc;
    }
    // Cases ask by name and so do not depend on the order of the instruments in the opened file.
    // The first match wins, and null means there is none.
    static CVoxInstrument* Named(CZrDoc& doc, const char* name)
    {
        for (int i = 0; i < doc.File().GetInstrumentCount(); ++i)
            if (std::string(doc.File().GetInstrument(i)->GetName()) == name)
                return doc.File().GetInstrument(i);
        return nullptr;
    }
    template <class T>
    static T* Get(QWidget* dialog, int id)
    {
        // Gives null both for an unknown number and for a control of another class.
        return qobject_cast<T*>(FindControl(dialog, id));
    }
};

TEST_F(Properties, UntickingDrumMovesTheKitToTheMelodicBankUnlessTaken)
{
    CZrDoc& doc = OpenKits();
    CVoxInstrument* a = Named(doc, "Kit A");
    ASSERT_NE(a, nullptr);
    CInstrumentPropertiesDlg dialog(*a, doc, nullptr);
    // The field shows the bank without the drum bit, so 0x80000005 reads as 5, and the bit is
    // shown as the tick.
    EXPECT_EQ(Get<QLineEdit>(&dialog, 1082)->text(), QStringLiteral("5"));
    EXPECT_TRUE(Get<QCheckBox>(&dialog, 1743)->isChecked());
    Get<QCheckBox>(&dialog, 1743)->setChecked(false);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Clearing the drum bit takes the kit from 0x80000005 to 5. Patch 0 is free there, because the
    // melodic instrument has patch 1.
    EXPECT_EQ(a->GetBank(), 5u);
    EXPECT_EQ(a->GetPatch(), 0u);
    EXPECT_TRUE(doc.IsModified());

    CVoxInstrument* b = Named(doc, "Kit B");
    CInstrumentPropertiesDlg taken(*b, doc, nullptr);
    // Shown this time, as the refusal selects the text of the patch field for the user.
    taken.show();
    Get<QCheckBox>(&taken, 1743)->setChecked(false);
    // Without the drum bit Kit B would land on bank 5, patch 1, where the melodic instrument
    // already is.
    EXPECT_FALSE(taken.Apply());
    EXPECT_TRUE(Saw(kLocationInUseText));
    EXPECT_EQ(Get<QLineEdit>(&taken, 1083)->selectedText(), QStringLiteral("1")) << "the patch is selected";
    // The check comes before the writing, so a refused Apply leaves the instrument with its top
    // bit still set.
    EXPECT_EQ(b->GetBank(), 0x80000005u) << "still the drum kit";
}

TEST_F(Properties, TheBoostStandsForMinusSixAndTheKeysAreNoteNames)
{
    CZrDoc& doc = OpenKits();
    CVoxInstrument* melodic = Named(doc, "Melodic");
    // -6 is not shown as a number: the box is ticked instead, and the attenuation field stands
    // disabled at 0.
    melodic->m_attenuation = -6;
    melodic->m_keyStart = 36;
    melodic->m_keyEnd = 48;
    CInstrumentPropertiesDlg dialog(*melodic, doc, nullptr);
    auto* attenuation = Get<QLineEdit>(&dialog, 1086);
    auto* boost = Get<QCheckBox>(&dialog, 1710);
    EXPECT_TRUE(boost->isChecked());
    EXPECT_FALSE(attenuation->isEnabled());
    EXPECT_EQ(attenuation->text(), QStringLiteral("0"));
    auto* start = Get<QLineEdit>(&dialog, 1726);
    auto* end = Get<QLineEdit>(&dialog, 1727);
    EXPECT_EQ(start->text(), QStringLiteral("C2"));
    EXPECT_EQ(end->text(), QStringLiteral("C3"));

    // Note names read as the edit loses the focus.
    QFocusEvent out(QEvent::FocusOut);
    start->setText(QStringLiteral("c4"));
    // The focus event is sent straight to the field, so the text is read without having to move
    // the real focus.
    QApplication::sendEvent(start, &out);
    EXPECT_EQ(start->text(), QStringLiteral("C4"));
    // The typed "c4" is rewritten as "C4", and the key and the position of the spin button both
    // follow it to 60.
    EXPECT_EQ(dialog.KeyStart(), 60);
    EXPECT_EQ(Get<CAccelSpinButton>(&dialog, kIdKeyStartSpin)->Position(), 60);
    start->setText(QStringLiteral("H4"));
    QApplication::sendEvent(start, &out);
    // H is no note name here, so the field goes back to the last good key and the key does not
    // change.
    EXPECT_EQ(start->text(), QStringLiteral("C4")) << "ignored";
    EXPECT_EQ(dialog.KeyStart(), 60);
    // The key end's spin tells its position with 0x800A.
    orbi::host::ui::NotifyEvent notice(kIdKeyEndSpin, 0x800A, 50);
    QApplication::sendEvent(&dialog, &notice);
    EXPECT_EQ(dialog.KeyEnd(), 50);
    // 50 is two half steps above C3 (48), hence D3.
    EXPECT_EQ(end->text(), QStringLiteral("D3"));
    // The start is 60 by now and the end 50, so the range is the wrong way round and nothing is
    // written.
    EXPECT_FALSE(dialog.Apply()) << "end below start";
    EXPECT_TRUE(Saw(kKeyOrderText));
    // No focus event follows, so the dialog must read the text itself when it is applied. The
    // final 72 shows that it does.
    end->setText(QStringLiteral("C5"));
    auto* name = Get<QLineEdit>(&dialog, 1090);
    name->clear();
    EXPECT_FALSE(dialog.Apply());
    EXPECT_TRUE(Saw(kBlankNameText));
    name->setText(QStringLiteral("Melodic"));
    attenuation->setText(QStringLiteral("97"));
    // The range ends at 96, so 97 is the first value refused.
    EXPECT_FALSE(dialog.Apply()) << "a boxed value outside its range";
    EXPECT_TRUE(Saw("Please enter an integer between 0 and 96."));

    // Unticked: the attenuation is 0 and OK stores 0.
    boost->click();
    EXPECT_TRUE(attenuation->isEnabled());
    EXPECT_EQ(attenuation->text(), QStringLiteral("0"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The dialog began with -6 stored. Unticking the box alone replaces it, with the 0 that the
    // field shows.
    EXPECT_EQ(melodic->m_attenuation, 0);
    EXPECT_EQ(melodic->m_keyStart, 60);
    EXPECT_EQ(melodic->m_keyEnd, 72);
}

// An imported SoundFont's or plain DLS instrument's bend range is the channel's (the song's RPN
// 0): its field is empty and says so, OK keeps it, a number gives the instrument a range of its
// own and an emptied field gives it back to the song.
TEST_F(Properties, AnInstrumentThatKeepsTheChannelsBendRangeShowsAnEmptyFieldThatOkKeeps)
{
    CZrDoc& doc = OpenKits();
    CVoxInstrument* melodic = Named(doc, "Melodic");
    constexpr short kChannels = static_cast<short>(orbi::kx::kBendRangeOfChannel);
    struct Case {
        short stored;
        const char* shown;
        const char* typed;  // null: the field as shown
        short kept;
    };
    // Each row holds the stored value, the text shown for it, what is typed, and the value left
    // after OK. The 20 is turned into the one word that stands for the channel's range, a typed
    // space counts as an empty field, and a stored 0 is a real range of its own and not an empty
    // one.
    const Case cases[] = {
        {kChannels, "", nullptr, kChannels},
        {20, "", nullptr, kChannels},  // any word above 12 leaves the channel's range
        {kChannels, "", "5", 5},
        {7, "7", nullptr, 7},
        {7, "7", " ", kChannels},
        {0, "0", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        melodic->m_bendRange = c.stored;
        // A new dialog for each row, since the field is filled from the instrument when the dialog
        // is made.
        CInstrumentPropertiesDlg dialog(*melodic, doc, nullptr);
        auto* bend = Get<QLineEdit>(&dialog, 1088);
        EXPECT_EQ(bend->text(), QString::fromUtf8(c.shown));
        // Checked on each row, so the hint is present even while a number hides it and is there as
        // soon as the field is emptied.
        EXPECT_FALSE(bend->placeholderText().isEmpty()) << "an empty field says whose range it is";
        if (c.typed)
            bend->setText(QString::fromUtf8(c.typed));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(melodic->m_bendRange, c.kept);
    }
}

TEST_F(Properties, ApplyWritesTheInstrumentWideValuesIntoTheEnginesCopy)
{
    CZrDoc& doc = OpenKits();
    CVoxInstrument* melodic = Named(doc, "Melodic");
    {
        // Kept in a block of its own, so this dialog is gone before the engine's answer changes
        // and the next one is made.
        CInstrumentPropertiesDlg notLoaded(*melodic, doc, nullptr);
        EXPECT_FALSE(Get<QPushButton>(&notLoaded, kIdApply)->isEnabled()) << "the engine does not hold it";
    }
    log->loaded = true;
    CInstrumentPropertiesDlg dialog(*melodic, doc, nullptr);
    EXPECT_TRUE(Get<QPushButton>(&dialog, kIdApply)->isEnabled());
    Get<QLineEdit>(&dialog, 1086)->setText(QStringLiteral("12"));
    Get<QLineEdit>(&dialog, 1087)->setText(QStringLiteral("-100"));
    Get<QCheckBox>(&dialog, 1725)->setChecked(true);
    // Apply writes the values to the instrument and to the engine while the dialog stays open.
    // WroteLive() then tells that the engine's copy was reached.
    Get<QPushButton>(&dialog, kIdApply)->click();
    EXPECT_TRUE(dialog.WroteLive());
    EXPECT_EQ(melodic->m_attenuation, 12);
    ASSERT_EQ(log->globals.size(), 1u);
    EXPECT_EQ(log->globals[0].first, doc.GetPathName());
    const GlobalParmsBytes& bytes = log->globals[0].second;
    EXPECT_EQ(bytes[2], 12);
    // -100 as a 16-bit two's complement number is 0xFF9C, stored with the low byte first: 9C in
    // byte 6 and FF in byte 7.
    EXPECT_EQ(bytes[6], 0x9C);  // -100
    EXPECT_EQ(bytes[7], 0xFF);
    // Bytes 10 and 11 form one word of flags, low byte first, so bit 0 is found in byte 10 and bit
    // 15 is the top bit of byte 11.
    EXPECT_EQ(bytes[10] & 1, 1) << "piano release";
    EXPECT_EQ(bytes[11] & 0x80, 0) << "bit 15 clear";
}

}  // namespace

namespace {

// The instrument tree as the window's instrument pane: banks and instruments of the opened
// file, a click that makes one current and plays it on the window's channel, and Copy in one
// window pasted through the main frame's Edit commands into another.
TEST_F(InstrumentWindow, TheInstrumentTreeIsTheWindowsInstrumentPane)
{
    CZrFrame* a = Open("a.orb");
    // One instrument against two in the first file, so the counts after the paste show which
    // document was changed.
    CZrDoc* docB = main->OpenDocument(File("b.orb", rt::BasicOrbPlan(1, 2, 2)));
    ASSERT_NE(docB, nullptr);
    CZrFrame* b = main->FrameOf(docB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    CInstTreeView* tree = a->InstrumentTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(a->InstrumentPane(), tree);
    const CVoxFile& file = a->Doc().File();
    ASSERT_EQ(file.GetInstrumentCount(), 2);
    // Instruments that share a bank hang under one node. The set holds the distinct banks, and its
    // size must equal the number of top-level nodes.
    std::set<ULONG> banks;
    for (int i = 0; i < file.GetInstrumentCount(); ++i) {
        banks.insert(file.GetInstrument(i)->GetBank());
        InstTreeNode* node = tree->NodeOf(file.GetInstrument(i));
        ASSERT_NE(node, nullptr) << i;
        ASSERT_NE(node->parent, nullptr);
        // Each instrument's parent has to be a bank node with the instrument's own bank number,
        // which rules out one filed under the wrong bank.
        EXPECT_TRUE(node->parent->bank);
        EXPECT_EQ(node->parent->bankKey, file.GetInstrument(i)->GetBank());
        EXPECT_EQ(tree->Model().IndexOf(node).data(Qt::DisplayRole).toString().contains(
                      QString::fromUtf8(file.GetInstrument(i)->GetName())),
                  true);
    }
    EXPECT_EQ(tree->Model().Root().children.size(), banks.size());

    // A click on the second instrument: current, and its program selected on channel 1, port 1.
    log->loaded = true;
    log->midi.clear();
    Activate(a);
    ClickInstrument(a, 1);
    EXPECT_EQ(a->Doc().GetCurrentInstrument(), file.GetInstrument(1));
    // The Edit menu's commands go to the active view, so Copy below depends on the click having
    // made the tree active.
    EXPECT_EQ(a->ActiveView(), tree);
    EXPECT_EQ(log->midi, (std::vector<std::string>{"bank 0 0 7", "program 0 0 9"}));

    // Copy through the main frame's Edit menu while the tree is the active view.
    EXPECT_TRUE(main->ExecuteCommand(kCmdTreeCopy));
    ASSERT_NE(QApplication::clipboard()->mimeData(), nullptr);
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->formats().isEmpty());

    // Paste in the other window, into the bank of its first instrument.
    Activate(b);
    ClickInstrument(b, 0);
    EXPECT_EQ(b->ActiveView(), b->InstrumentTree());
    // The pasted instrument is appended, so the old count is also its index.
    const int before = b->Doc().File().GetInstrumentCount();
    EXPECT_TRUE(main->ExecuteCommand(kCmdTreePaste));
    EXPECT_EQ(b->Doc().File().GetInstrumentCount(), before + 1);
    EXPECT_NE(b->InstrumentTree()->NodeOf(b->Doc().File().GetInstrument(before)), nullptr);
    // Pasting must leave the source alone: it was a copy and not a cut.
    EXPECT_EQ(a->Doc().File().GetInstrumentCount(), 2);
    // The clipboard outlives the case, and what is left on it would enable Paste in later ones.
    QApplication::clipboard()->clear();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The sample tree as the window's sample pane.

namespace {

// The file and folder choices and File exists answers, scripted.
class ScriptedChooser final : public ISampTreeChooser {
public:
    // Puts itself in place of the tree's chooser for as long as it lives and puts the previous one
    // back when it goes. A case therefore declares it before the commands that ask for files or
    // folders.
    ScriptedChooser() { m_previous = CSampTreeView::SetChooser(this); }
    ~ScriptedChooser() override { CSampTreeView::SetChooser(m_previous); }
    // Returns the list the case has set, whatever title and selection mode are asked for.
    std::vector<std::string> OpenFiles(const std::string&, bool) override { return files; }
    std::string ChooseFolder(const std::string& title) override
    {
        titles.push_back(title);
        return folder;
    }
    std::string SaveFile(const std::string&) override { return {}; }
    // Gives one fixed answer and notes each question. The number of questions shows whether an
    // answer given for all of them was remembered.
    FileExistsAnswer FileExists(const std::string& path) override
    {
        asked.push_back(path);
        return answer;
    }
    std::vector<std::string> files;
    std::string folder;
    std::vector<std::string> titles;
    std::vector<std::string> asked;
    FileExistsAnswer answer = FileExistsAnswer::No;

private:
    ISampTreeChooser* m_previous;
};

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Creates one level only, so the parent must exist. The path comes back in either case, which lets
// calls be nested in assignments.
std::string MakeDir(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return path;
}

// Builds a file with one instrument whose one region has a single case. `mapped` is the index of
// the wave that case plays: 2 ties the third name to the region, and the default -1 ties none.
rt::OrbPlan NamedWaves(std::vector<std::string> names, int mapped = -1)
{
    rt::OrbPlan plan = rt::BasicOrbPlan(1, 1, static_cast<int>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        plan.waves[i].name = names[i];
        plan.waves[i].unityNote = 60;
    }
    plan.instruments[0].regions.resize(1);
    plan.instruments[0].regions[0].caseWaves = {mapped};
    return plan;
}

}  // namespace

// Imports a single file and a folder into the tree, then exports them again, with group names that
// a file system would not take, and with samples that share one name.
TEST_F(InstrumentWindow, TheSampleTreeImportsFilesAndAFolderAndExportsWithEscapedNames)
{
    ScriptedChooser chooser;
    CZrFrame* frame = Open("a.orb");
    ASSERT_NE(frame, nullptr);
    CSampTreeView* tree = frame->SampleTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(frame->SamplePane(), tree);
    CVoxFile& file = frame->Doc().File();
    ASSERT_EQ(tree->topLevelItemCount(), file.GetWaveGroupCount());
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);

    const std::string home = orbi::HomeDirectory();
    const std::string drums = MakeDir(home + "/drums");
    MakeDir(drums + "/inner");
    WriteWav(drums + "/kick.wav", 40, 1000);
    // The capital extension must be recognised like the small one.
    WriteWav(drums + "/Snare.WAV", 50, 1000);
    // A folder inside the folder is not followed, so this file must not be counted below.
    WriteWav(drums + "/inner/deep.wav", 50, 1000);
    std::ofstream(drums + "/packed.dxl") << "x";
    WriteWav(home + "/lone.wav", 60, 1000);
    const int before = file.GetWaveCount();
    // The last path leads to no file and is passed over. Three waves arrive: lone, kick and Snare,
    // while deep.wav and packed.dxl stay out.
    tree->ImportPaths({home + "/lone.wav", drums, home + "/notes.txt"}, tree->topLevelItem(0));
    ASSERT_EQ(file.GetWaveCount(), before + 3);
    EXPECT_STREQ(file.GetWave(before)->GetName(), "lone");
    // A single file goes into the group it is dropped on, whereas a folder becomes a group of its
    // own with the folder's name.
    EXPECT_EQ(file.GetWave(before)->GetGroup(), 0);
    const int group = file.GetWave(before + 1)->GetGroup();
    EXPECT_STREQ(file.GetWaveGroupName(group), "drums");
    EXPECT_EQ(file.GetWave(before + 2)->GetGroup(), group);
    // The last wave imported becomes the current one.
    EXPECT_EQ(frame->CurrentSample(), before + 2);
    QTreeWidgetItem* drumsItem = tree->GroupItem(group);
    ASSERT_NE(drumsItem, nullptr);
    ASSERT_EQ(drumsItem->childCount(), 2);
    EXPECT_EQ(drumsItem->child(0)->text(0), QStringLiteral("kick"));
    EXPECT_EQ(drumsItem->child(1)->text(0), QStringLiteral("Snare"));

    // Export as folder: the group's name escaped.
    file.SetWaveGroupName(group, "a/b:c");
    // The group was renamed in the file object, past the tree, so the tree has to be filled again
    // before it is used.
    tree->Rebuild();
    const std::string out = MakeDir(home + "/out");
    chooser.folder = out;
    tree->SelectItemOnly(tree->GroupItem(group));
    prompts.clear();
    EXPECT_TRUE(tree->OnCommand(kCmdExportAsFolder));
    // "/" is written as ^f and ":" as ^c, which turns "a/b:c" into "a^fb^cc". Without this the
    // slash would split the name into two folders.
    EXPECT_TRUE(Exists(out + "/a^fb^cc/kick.wav"));
    EXPECT_TRUE(Exists(out + "/a^fb^cc/Snare.wav"));
    EXPECT_TRUE(Saw("Export complete."));
    CVoxWave reread;
    ASSERT_TRUE(reread.LoadWaveFile((out + "/a^fb^cc/kick.wav").c_str(), 0, 1));
    // Reading the exported file back gives the 40 frames that were written, so its audio is whole
    // and not just its name present.
    EXPECT_EQ(reread.GetSampleCount(), 40u);

    // Three samples of one name into one folder: the second asks, No to all holds for the
    // third; then Yes to all writes the rest without asking.
    for (int i = 0; i < file.GetWaveCount(); ++i)
        if (file.GetWave(i)->GetGroup() == 0)
            file.GetWave(i)->SetName("same");
    tree->Rebuild();
    // The two waves of the file and "lone" share group 0.
    ASSERT_EQ(tree->GroupItem(0)->childCount(), 3);
    const std::string same = MakeDir(home + "/same");
    chooser.folder = same;
    chooser.answer = FileExistsAnswer::NoToAll;
    tree->SelectItemOnly(tree->GroupItem(0));
    EXPECT_TRUE(tree->OnCommand(kCmdExportFolderSamples));
    // The first sample finds an empty folder and is written without a question. The second asks,
    // and the answer also settles the third.
    EXPECT_EQ(chooser.asked, (std::vector<std::string>{same + "/same.wav"}));
    chooser.asked.clear();
    chooser.answer = FileExistsAnswer::YesToAll;
    EXPECT_TRUE(tree->OnCommand(kCmdExportFolderSamples));
    // Now same.wav is already there, so the first sample asks at once, and Yes to all covers the
    // other two.
    EXPECT_EQ(chooser.asked.size(), 1u);
    EXPECT_EQ(chooser.titles.back(), "Choose the folder for the exported .wav files.");

    // Two new groups.
    EXPECT_TRUE(tree->OnCommand(kCmdNewSampleGroup));
    EXPECT_TRUE(tree->OnCommand(kCmdNewSampleGroup));
    EXPECT_STREQ(file.GetWaveGroupName(file.GetWaveGroupCount() - 2), "New Group");
    // A name already in use gets a number, so that the two new groups can be told apart.
    EXPECT_STREQ(file.GetWaveGroupName(file.GetWaveGroupCount() - 1), "New Group (2)");
}

TEST_F(InstrumentWindow, SamplePropertiesChecksWritesPitchAndLoopAndUndoRestores)
{
    // 5 is binary 101: bits 0 and 2 tick the first and third boxes and leave the second one empty.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "WsmpPropFlags", 5);
    CZrDoc* doc = main->OpenDocument(File("p.orb", NamedWaves({"p"})));
    ASSERT_NE(doc, nullptr);
    CZrFrame* frame = main->FrameOf(doc);
    CSampTreeView* tree = frame->SampleTree();
    CVoxWave* wave = frame->Doc().File().GetWave(0);
    ASSERT_EQ(wave->GetUnityNote(), 60u);
    const unsigned long length = wave->GetSampleCount();
    tree->SelectItemOnly(tree->SampleItem(0));
    // Gives null until the dialog is up, which keeps the checks below waiting.
    const auto dialog = [] { return qobject_cast<CSamplePropertiesDlg*>(QApplication::activeModalWidget()); };

    // Cancel still writes the boxes as left.
    orbi::testing::WhileModal([&] { tree->OnCommand(kCmdSampleProperties); },
                              [&] {
                                  CSamplePropertiesDlg* d = dialog();
                                  if (!d)
                                      return false;
                                  EXPECT_TRUE(d->UpdateBox(0)->isChecked());
                                  EXPECT_FALSE(d->UpdateBox(1)->isChecked());
                                  EXPECT_TRUE(d->UpdateBox(2)->isChecked());
                                  d->UpdateBox(2)->setChecked(false);
                                  d->reject();
                                  return true;
                              });
    // With the third box unticked, 101 becomes 001. The fallback 9 differs from any expected
    // value, so a value that was never written would show.
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "WsmpPropFlags", 9), 1u);
    EXPECT_EQ(wave->GetUnityNote(), 60u);

    // OK refuses each bad entry with its text, then takes unity 62, fine -20 and a loop.
    prompts.clear();
    orbi::testing::WhileModal([&] { tree->OnCommand(kCmdSampleProperties); },
                              [&] {
                                  CSamplePropertiesDlg* d = dialog();
                                  if (!d)
                                      return false;
                                  // 50 is the highest fine tune allowed, so 51 is refused and the
                                  // focus goes back to its field.
                                  d->FineEdit()->setText(QStringLiteral("51"));
                                  d->accept();
                                  EXPECT_EQ(d->focusWidget(), d->FineEdit());
                                  d->FineEdit()->setText(QStringLiteral("-20"));
                                  d->EnableBox()->setChecked(true);
                                  // A loop that starts and ends on the same frame is refused, not
                                  // just one that runs backwards.
                                  d->StartEdit()->setText(QStringLiteral("8"));
                                  d->EndEdit()->setText(QStringLiteral("8"));
                                  d->accept();
                                  d->StartEdit()->setText(QStringLiteral("3"));
                                  // One past the length, which tests the limit at its edge.
                                  d->EndEdit()->setText(QString::number(length + 1));
                                  d->accept();
                                  // Three refused OKs have not closed the dialog, so the entries
                                  // can be corrected in place.
                                  EXPECT_TRUE(d->isVisible());
                                  d->EndEdit()->setText(QStringLiteral("9"));
                                  // The note's up-down: a right click on its upper arrow is an
                                  // octave, shown as a note name; 127 is its limit.
                                  CAccelSpinButton* spin = d->NoteSpin();
                                  EXPECT_EQ(spin->Upper(), 127);
                                  EXPECT_EQ(spin->RightClickStep(), 12);
                                  // One pixel below the top is the upper arrow. The right button
                                  // moves by 12 instead of 1, from 60 to 72.
                                  QTest::mouseClick(spin, Qt::RightButton, {}, QPoint(spin->width() / 2, 1));
                                  char octave[16] = {};
                                  CVoxWave::NotenumToString(72, octave, sizeof octave);
                                  EXPECT_EQ(d->unityNote, 72);
                                  EXPECT_EQ(d->NoteEdit()->text(), QString::fromLatin1(octave));
                                  EXPECT_EQ(d->FineSpin()->Lower(), -49);
                                  EXPECT_EQ(d->FineSpin()->Upper(), 50);
                                  EXPECT_EQ(d->FineSpin()->RightClickStep(), 10);
                                  char note[16] = {};
                                  CVoxWave::NotenumToString(62, note, sizeof note);
                                  // The name is made with the same function the dialog uses, so
                                  // the case does not depend on how notes are spelled.
                                  d->NoteEdit()->setText(QString::fromLatin1(note));
                                  d->accept();
                                  return true;
                              });
    // Exactly three messages in this order: one for each bad entry, and none for the last OK.
    EXPECT_EQ(prompts, (std::vector<std::string>{
                           "Please enter a value between -49 and 50", "The loop start must precede the loop end.",
                           "The loop end cannot exceed the sample length, which is " + std::to_string(length)}));
    // 62 less 20 cents, kept as 61 and 80 cents.
    EXPECT_EQ(wave->GetUnityCents(), 6180);
    ASSERT_EQ(wave->GetLoopCount(), 1);
    EXPECT_EQ(wave->GetLoop(0)->startFrame, 3u);
    // Both ends belong to the loop: from frame 3 to frame 9 is 9 - 3 + 1 = 7 frames.
    EXPECT_EQ(wave->GetLoop(0)->lengthFrames, 7u);

    // Undo of the wave properties restores 60 and offers Redo.
    EXPECT_EQ(static_cast<int>(frame->Doc().GetUndoKind()), 5);
    EXPECT_TRUE(frame->ExecuteCommand(kCmdUndo));
    EXPECT_EQ(frame->Doc().File().GetWave(0)->GetUnityNote(), 60u);
    frame->Router()->UpdateAll();
    EXPECT_EQ(frame->Router()->Action(kCmdUndo)->text(), QStringLiteral("Redo wave properties\tCtrl+Z"));
}

TEST_F(InstrumentWindow, ReplaceAllInAFolderWithOneFileMissingCountsItWithoutAMessage)
{
    ScriptedChooser chooser;
    CZrDoc* doc = main->OpenDocument(File("r.orb", NamedWaves({"w0", "w1", "w2"})));
    ASSERT_NE(doc, nullptr);
    CSampTreeView* tree = main->FrameOf(doc)->SampleTree();
    const std::string from = MakeDir(orbi::HomeDirectory() + "/new");
    // The two files differ in length, 100 and 120 frames, so a wave replaced from the wrong file
    // would be noticed. There is none for w1.
    WriteWav(from + "/w0.wav", 100, 1000);
    WriteWav(from + "/w2.wav", 120, 1000);
    chooser.folder = from;
    tree->SelectItemOnly(tree->GroupItem(0));
    prompts.clear();
    EXPECT_TRUE(tree->OnCommand(kCmdReplaceAllInFolder));
    // The list holds only the closing count, so the sample without a file did not raise a message
    // of its own.
    EXPECT_EQ(prompts, (std::vector<std::string>{"Replaced 2 of 3 samples in this folder"}));
    EXPECT_EQ(doc->File().GetWave(0)->GetSampleCount(), 100u);
    // The wave takes the new audio and keeps its name.
    EXPECT_STREQ(doc->File().GetWave(0)->GetName(), "w0");
    EXPECT_EQ(doc->File().GetWave(2)->GetSampleCount(), 120u);
    EXPECT_NE(doc->File().GetWave(1)->GetSampleCount(), 100u);
}

TEST_F(InstrumentWindow, ReplaceCopiesTheNewWavesPropertiesIntoItsCasesOnlyWithThePreference)
{
    ScriptedChooser chooser;
    const std::string from = MakeDir(orbi::HomeDirectory() + "/replacement");
    WriteWav(from + "/fresh.wav", 90, 1000);  // no unity note: it gets 60
    chooser.files = {from + "/fresh.wav"};
    // The region's case starts with unity note 50 and the new wave gets 60. Without the preference
    // the 50 stays, with it the 60 is copied over.
    const struct {
        bool preference;
        int unity;
    } cases[] = {{false, 50}, {true, 60}};
    for (const auto& c : cases) {
        // The wave is mapped to the region here, as only a case that plays the replaced wave can
        // receive its properties.
        CZrDoc* doc = main->OpenDocument(File(c.preference ? "with.orb" : "without.orb", NamedWaves({"old"}, 0)));
        ASSERT_NE(doc, nullptr);
        main->Settings().updateAfterReplace = c.preference;
        CVoxSubregion* cell = doc->File().GetInstrument(0)->GetRegion(0)->GetSubregion(0);
        cell->SetParam(ARTPARAM_UNITY_NOTE, 50);
        CSampTreeView* tree = main->FrameOf(doc)->SampleTree();
        tree->SelectItemOnly(tree->SampleItem(0));
        EXPECT_TRUE(tree->OnCommand(kCmdReplaceSample));
        // The wave itself is replaced in both rounds; the preference governs only the region's
        // case.
        EXPECT_EQ(doc->File().GetWave(0)->GetSampleCount(), 90u);
        EXPECT_EQ(doc->File().GetWave(0)->GetUnityNote(), 60u);
        EXPECT_EQ(static_cast<int>(cell->GetParam(ARTPARAM_UNITY_NOTE)), c.unity) << c.preference;
    }
}

// The folder is deleted sample by sample, with a question for a mapped one. No stops at that
// point, and what has been deleted before it stays deleted.
TEST_F(InstrumentWindow, DeletingAFolderWhoseThirdSampleIsMappedStopsThereOnNo)
{
    CZrDoc* doc = main->OpenDocument(File("d.orb", NamedWaves({"a", "b", "c", "d"}, 2)));
    ASSERT_NE(doc, nullptr);
    CSampTreeView* tree = main->FrameOf(doc)->SampleTree();
    tree->SelectItemOnly(tree->GroupItem(0));
    prompts.clear();
    std::string asked;
    // Two questions come in turn. The one about the folder goes through the prompt handler and is
    // answered there, while the one about the mapped sample is a dialog of its own and has to be
    // clicked.
    orbi::testing::WhileModal([&] { tree->OnCommand(kCmdTreeDelete); },
                              [&] {
                                  auto* box = qobject_cast<CMappedSampleDlg*>(QApplication::activeModalWidget());
                                  if (!box)
                                      return false;
                                  EXPECT_EQ(box->windowTitle(), QStringLiteral("Deleting a mapped sample"));
                                  asked = qobject_cast<QLabel*>(FindControl(box, 1146))->text().toStdString();
                                  auto* no = qobject_cast<QPushButton*>(FindControl(box, IDCANCEL));
                                  // No is the default button, so pressing Enter without reading
                                  // does not delete a sample that is in use.
                                  EXPECT_TRUE(no->isDefault());
                                  no->click();
                                  return true;
                              });
    char low[8] = {}, high[8] = {};
    const CVoxRegion* region = doc->File().GetInstrument(0)->GetRegion(0);
    CVoxWave::NotenumToString(region->GetMinKey(), low, sizeof low);
    CVoxWave::NotenumToString(region->GetMaxKey(), high, sizeof high);
    EXPECT_EQ(asked, "\"c\" is mapped to instrument \"" + std::string(doc->File().GetInstrument(0)->GetName()) +
                         "\" at notes " + low + "-" + high + ".  Are you sure you want to delete it?");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], "Are you sure you want to delete folder \"" +
                              std::string(doc->File().GetWaveGroupName(0)) + "\" (4 waves)?");
    // The waves remain in the pool and are only marked, so their indexes still hold after the
    // deletion.
    EXPECT_TRUE(doc->File().GetWave(0)->IsDeleted());
    EXPECT_TRUE(doc->File().GetWave(1)->IsDeleted());
    EXPECT_FALSE(doc->File().GetWave(2)->IsDeleted());
    EXPECT_FALSE(doc->File().GetWave(3)->IsDeleted());
    ASSERT_NE(tree->GroupItem(0), nullptr);
    // The folder stays as well, with the mapped sample and the one after it.
    EXPECT_EQ(tree->GroupItem(0)->childCount(), 2);
}

// Hands the wave's file to an outside program, waits until that program has changed it, and takes
// the result back when the window regains the focus. The undo saved at the start gives the old
// audio back.
TEST_F(InstrumentWindow, EditAudioHandsTheWaveToTheEditorAndTakesItBackOnFocus)
{
    CZrDoc* doc = main->OpenDocument(File("e.orb", NamedWaves({"voice"})));
    ASSERT_NE(doc, nullptr);
    CZrFrame* frame = main->FrameOf(doc);
    CSampTreeView* tree = frame->SampleTree();
    tree->SelectItemOnly(tree->SampleItem(0));
    const unsigned long frames = doc->File().GetWave(0)->GetSampleCount();

    // No editor named; then one that cannot start: the loop is started again.
    prompts.clear();
    main->Settings().audioEditor.clear();
    EXPECT_TRUE(tree->OnCommand(kCmdEditAudio));
    main->Settings().audioEditor = orbi::HomeDirectory() + "/missing-editor";
    // Taken after the first attempt, so the difference belongs to the editor that could not be
    // started.
    const int starts = log->loopStarts;
    EXPECT_TRUE(tree->OnCommand(kCmdEditAudio));
    EXPECT_EQ(prompts, (std::vector<std::string>{
                           "Please select an audio editor in the Preferences.",
                           "The preferred audio editor could not be launched.  Please check this setting in the Preferences"}));
    EXPECT_EQ(log->loopStarts, starts + 1);
    // After a failed start no wave may stay marked, or the next focus would look for changes
    // nobody made.
    EXPECT_EQ(frame->OutsideEditedWave(), nullptr);

    // A stand-in editor that writes other samples into the file it is given and ends.
    const std::string home = orbi::HomeDirectory();
    WriteWav(home + "/edited.wav", 77, 5000);
    const std::string editor = home + "/editor";
    // The script copies the prepared file over the one it is given as its argument and then sets
    // the time to 5000. The time comes last, so seeing it means that the copy is complete.
    std::ofstream(editor) << "#!/bin/sh\ncp \"" << home << "/edited.wav\" \"$1\"\ntouch -d @5000 \"$1\"\n";
    // The script needs the right to be executed, or it would be just another editor that cannot be
    // started.
    ASSERT_EQ(::chmod(editor.c_str(), 0700), 0);
    main->Settings().audioEditor = editor;
    EXPECT_TRUE(tree->OnCommand(kCmdEditAudio));
    CVoxWave* wave = doc->File().GetWave(0);
    // Marked as soon as the editor runs, so that a focus gained later knows which wave to look at.
    ASSERT_EQ(frame->OutsideEditedWave(), wave);
    EXPECT_EQ(static_cast<int>(doc->GetUndoKind()), 3);
    const std::string path = wave->GetWavPath();
    struct stat st {};
    // The editor is a separate process and the command does not wait for it, so the file is
    // watched until the script's last step shows.
    ASSERT_TRUE(rt::PumpUntil([&] { return ::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == 5000; }, 30000));

    // The window regains the focus: the wave is read again and the loop starts later.
    bool restarted = false;
    // Connected before the focus is given, so that the signal cannot be missed.
    QObject::connect(frame, &CZrFrame::midiLoopRestarted, [&] { restarted = true; });
    frame->OnFocus();
    EXPECT_EQ(wave->GetSampleCount(), 77u);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(frame->OutsideEditedWave(), nullptr);
    EXPECT_TRUE(rt::PumpUntil([&] { return restarted; }, 30000));

    // Undo of the sample edit gives the old audio back.
    EXPECT_TRUE(frame->ExecuteCommand(kCmdUndo));
    // The count was taken before the edit, so this tells the old audio from the 77 frames of the
    // edited file.
    EXPECT_EQ(doc->File().GetWave(0)->GetSampleCount(), frames);
}

TEST_F(InstrumentWindow, SamplesCopiedInOneWindowArePastedInAnotherThroughTheEditMenu)
{
    CZrDoc* a = main->OpenDocument(File("ca.orb", NamedWaves({"one", "two", "three"})));
    CZrDoc* b = main->OpenDocument(File("cb.orb", NamedWaves({"other"})));
    ASSERT_TRUE(a && b);
    CZrFrame* fa = main->FrameOf(a);
    CZrFrame* fb = main->FrameOf(b);
    // Makes the window active and selects one sample with a real click, which also makes its tree
    // the active view and so the target of the Edit menu.
    const auto clickSample = [this](CZrFrame* f, int wave) {
        main->activateWindow();
        f->mdiArea()->setActiveSubWindow(f);
        CSampTreeView* tree = f->SampleTree();
        QTreeWidgetItem* item = tree->SampleItem(wave);
        ASSERT_NE(item, nullptr);
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        EXPECT_EQ(f->ActiveView(), tree);
        EXPECT_EQ(f->CurrentSample(), wave);
    };
    clickSample(fa, 1);
    QTest::mouseClick(fa->SampleTree()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      fa->SampleTree()->visualItemRect(fa->SampleTree()->SampleItem(2)).center());
    // Two samples are marked by the second click with Ctrl, and the menu text turns to the plural.
    EXPECT_EQ(fa->SampleTree()->CommandState(kCmdTreeCopy).text, "Copy samples\tCtrl+C");
    EXPECT_TRUE(main->ExecuteCommand(kCmdTreeCopy));

    clickSample(fb, 0);
    EXPECT_EQ(fb->SampleTree()->CommandState(kCmdTreePaste).text, "Paste sample(s)\tCtrl+V");
    EXPECT_TRUE(main->ExecuteCommand(kCmdTreePaste));
    // Collected by name, so the check does not depend on the order in which the samples arrive. A
    // name that came twice would leave the map with fewer than three entries.
    std::map<std::string, unsigned long> pasted;
    for (int i = 0; i < b->File().GetWaveCount(); ++i)
        pasted[b->File().GetWave(i)->GetName()] = b->File().GetWave(i)->GetSampleCount();
    ASSERT_EQ(pasted.size(), 3u);
    EXPECT_EQ(pasted.count("other"), 1u);
    // The length is compared with the source, which shows that each name came with its own audio.
    EXPECT_EQ(pasted["two"], a->File().GetWave(1)->GetSampleCount());
    EXPECT_EQ(pasted["three"], a->File().GetWave(2)->GetSampleCount());
    EXPECT_NE(fb->SampleTree()->SampleItem(2), nullptr);
    EXPECT_EQ(a->File().GetWaveCount(), 3);
    QApplication::clipboard()->clear();
}

TEST_F(InstrumentWindow, CutOfAFolderCopiesItsSamplesAndDeletesThemAndTheFolder)
{
    CZrDoc* a = main->OpenDocument(File("cut.orb", NamedWaves({"x", "y"})));
    ASSERT_NE(a, nullptr);
    std::string name = "Spare";
    const int spare = a->AddWaveGroup(name);
    CVoxFile& file = a->File();
    // Both waves are moved by hand and the tree is filled again, so the folder to be cut has
    // samples in it.
    file.GetWave(0)->SetGroup(spare);
    file.GetWave(1)->SetGroup(spare);
    CSampTreeView* tree = main->FrameOf(a)->SampleTree();
    tree->Rebuild();
    tree->SelectItemOnly(tree->GroupItem(spare));
    EXPECT_EQ(tree->CommandState(kCmdTreeCut).text, "Cut folder\tCtrl+X");
    EXPECT_TRUE(tree->OnCommand(kCmdTreeCut));
    // A cut wave keeps its place in the pool and is only marked as deleted, so both can still be
    // asked for by index.
    EXPECT_TRUE(file.GetWave(0)->IsDeleted());
    EXPECT_TRUE(file.GetWave(1)->IsDeleted());
    EXPECT_EQ(tree->GroupItem(spare), nullptr);
    // What lies on the clipboard for a folder is the set of its samples.
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(
        QString::fromStdString(clip::FormatMime(clip::Format::Waveset))));
    QApplication::clipboard()->clear();
}

// A drag carries no audio, just an index, the serial number of the document and a flag for the
// right button. The reader uses the serial number to tell whether the block comes from its own
// document.
TEST_F(InstrumentWindow, ASampleOrAGroupIsDraggedAsItsTwelveByteIndexBlock)
{
    CZrDoc* doc = main->OpenDocument(File("drag.orb", NamedWaves({"a", "b"})));
    CZrDoc* other = main->OpenDocument(File("other.orb", NamedWaves({"c"})));
    ASSERT_TRUE(doc && other);
    CSampTreeView* tree = main->FrameOf(doc)->SampleTree();
    const QString waveMime = QString::fromStdString(clip::FormatMime(clip::Format::WaveIndex));
    const QString groupMime = QString::fromStdString(clip::FormatMime(clip::Format::WavegroupIndex));
    // One case for each kind of item. They differ in the button as well, so both values of the
    // flag pass through writing and reading.
    const struct {
        QTreeWidgetItem* item;
        QString mime, absent;
        SampleDragKind kind;
        std::uint32_t index;
        bool right;
    } cases[] = {{tree->SampleItem(1), waveMime, groupMime, SampleDragKind::Wave, 1, false},
                 {tree->GroupItem(0), groupMime, waveMime, SampleDragKind::Group, 0, true}};
    for (const auto& c : cases) {
        ASSERT_NE(c.item, nullptr);
        std::unique_ptr<QMimeData> data(tree->DragData(c.item, c.right));
        ASSERT_NE(data, nullptr);
        // Just one of the two formats may be present, as the receiver goes by it to tell a sample
        // from a group.
        EXPECT_FALSE(data->hasFormat(c.absent));
        const QByteArray bytes = data->data(c.mime);
        // The three values are encoded here on their own and compared byte for byte with what the
        // tree wrote.
        const std::vector<std::uint8_t> expected =
            clip::EncodeIndex({c.index, clip::DocumentSerial(doc), c.right ? 1u : 0u});
        ASSERT_EQ(bytes.size(), 12);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
        SampleDrag read;
        ASSERT_TRUE(ReadSampleDrag(data.get(), read));
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.Index(), static_cast<int>(c.index));
        EXPECT_EQ(read.RightButton(), c.right);
        EXPECT_TRUE(read.From(doc));
        // Another open document must not take the index for one of its own, since the same number
        // means a different sample there.
        EXPECT_FALSE(read.From(other));
    }
    // Without the writer's token the block is not taken.
    QMimeData bare;
    bare.setData(waveMime, QByteArray(12, '\0'));
    SampleDrag read;
    EXPECT_FALSE(ReadSampleDrag(&bare, read));
}

TEST_F(InstrumentWindow, ASampleDroppedOnAGroupMovesThereAndAnotherDocumentRefusesIt)
{
    CZrDoc* a = main->OpenDocument(File("move.orb", NamedWaves({"a", "b"})));
    CZrDoc* b = main->OpenDocument(File("elsewhere.orb", NamedWaves({"c"})));
    ASSERT_TRUE(a && b);
    std::string name = "Spare";
    const int spare = a->AddWaveGroup(name);
    CZrFrame* frame = main->FrameOf(a);
    CSampTreeView* tree = frame->SampleTree();
    tree->Rebuild();
    // Adding the group changed the document, so the mark is cleared and the one checked at the end
    // comes from the move.
    a->SetModified(0, 0, 0);
    std::unique_ptr<QMimeData> data(tree->DragData(tree->SampleItem(1), false));
    ASSERT_NE(data, nullptr);
    // Sends the events of a drag in their real order: enter, move and, if asked for, drop. It
    // returns the action the tree settled on, or IgnoreAction if it refused. The drop is sent only
    // after an accepted move, as a window system would do.
    const auto send = [](CSampTreeView* t, QTreeWidgetItem* over, const QMimeData* d, bool drop) {
        // Without an item the point lies two pixels above the bottom of the viewport, below the
        // few items these trees have.
        const QPoint at = over ? t->visualItemRect(over).center() : QPoint(t->viewport()->width() / 2, t->viewport()->height() - 2);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, d, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, d, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &move);
        if (!move.isAccepted() || !drop)
            return move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, d, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &dropped);
        return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
    };
    // Over a sample or empty space a wave index is refused; over a group it moves.
    EXPECT_EQ(send(tree, tree->SampleItem(0), data.get(), false), Qt::IgnoreAction);
    EXPECT_EQ(send(tree, nullptr, data.get(), false), Qt::IgnoreAction);
    EXPECT_EQ(send(tree, tree->GroupItem(spare), data.get(), true), Qt::MoveAction);
    EXPECT_EQ(a->File().GetWave(1)->GetGroup(), spare);
    ASSERT_EQ(tree->GroupItem(spare)->childCount(), 1);
    // The moved sample gets a new item in the other group, and the caret and the current sample
    // follow it there.
    EXPECT_EQ(tree->Caret(), tree->GroupItem(spare)->child(0));
    EXPECT_EQ(CSampTreeView::Value(tree->Caret()), 1);
    EXPECT_EQ(frame->CurrentSample(), 1);
    EXPECT_TRUE(a->IsModified());

    // The same block dropped on the other document's group: refused with its message.
    CSampTreeView* other = main->FrameOf(b)->SampleTree();
    prompts.clear();
    EXPECT_EQ(send(other, other->GroupItem(0), data.get(), true), Qt::IgnoreAction);
    // The message appears once, though the tree saw an enter and a move before the drop.
    EXPECT_EQ(prompts, (std::vector<std::string>{"Dragging samples between documents is not supported: use copy/paste"}));
    EXPECT_EQ(b->File().GetWaveCount(), 1);
    EXPECT_EQ(a->File().GetWave(1)->GetGroup(), spare);
}

TEST_F(InstrumentWindow, TheSampleTreesPopupsPicturesAndLabelEdits)
{
    rt::OrbPlan plan = NamedWaves({"mono", "wide"});
    // The second wave is stereo, which gives it the other picture checked below.
    plan.waves[1].channels = 2;
    CZrDoc* doc = main->OpenDocument(File("menu.orb", plan));
    ASSERT_NE(doc, nullptr);
    CZrFrame* frame = main->FrameOf(doc);
    CSampTreeView* tree = frame->SampleTree();
    // Writes a menu as a list of texts, with "-" for a separator and "(off) " before a disabled
    // entry, so one comparison covers order, wording and state.
    const auto texts = [](QMenu* menu) {
        std::vector<std::string> out;
        for (QAction* a : menu->actions())
            out.push_back(a->isSeparator() ? "-" : (a->isEnabled() ? "" : "(off) ") + a->text().toStdString());
        return out;
    };
    const auto at = [tree](QTreeWidgetItem* item) { return tree->visualItemRect(item).center(); };

    // A right click on a group: "SampleGroup"; on a sample: "Sample", and the sample is current.
    std::unique_ptr<QMenu> menu = tree->ContextMenu(at(tree->GroupItem(0)));
    EXPECT_EQ(tree->Caret(), tree->GroupItem(0));
    EXPECT_EQ(texts(menu.get()),
              (std::vector<std::string>{"Import samples", "Import directory", "Replace all in folder", "-",
                                        "Export samples", "Export as folder", "Export all sample folders", "-",
                                        "New sample group", "-", "Cut folder\tCtrl+X", "Copy folder\tCtrl+C",
                                        "(off) Paste\tCtrl+V", "Delete folder\tDel"}));
    // With nothing on the clipboard, Paste must be off in the sample's popup too.
    QApplication::clipboard()->clear();
    menu = tree->ContextMenu(at(tree->SampleItem(1)));
    EXPECT_EQ(tree->Caret(), tree->SampleItem(1));
    EXPECT_EQ(frame->CurrentSample(), 1);
    EXPECT_EQ(texts(menu.get()),
              (std::vector<std::string>{"Properties", "Edit audio", "Replace sample", "-", "Import samples",
                                        "Import directory", "Export sample", "-", "Cut sample\tCtrl+X",
                                        "Copy sample\tCtrl+C", "(off) Paste\tCtrl+V", "Delete sample\tDel", "-",
                                        "New sample group"}));
    // On a marked sample of a multi-selection the caret and the marks stay.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, at(tree->SampleItem(0)));
    ASSERT_TRUE(tree->Selection().MultiSelection());
    const TreeItemId caret = tree->Selection().Caret();
    menu = tree->ContextMenu(at(tree->SampleItem(1)));
    // A right click on a marked sample must not reduce the selection to that sample, or the
    // popup's commands would reach just one of them.
    EXPECT_EQ(tree->Selection().Caret(), caret);
    EXPECT_TRUE(tree->Selection().IsMarked(reinterpret_cast<TreeItemId>(tree->SampleItem(1))));
    // Entry 8 is Cut in the sample's popup, counting the separators. Its text is now in the
    // plural.
    EXPECT_EQ(menu->actions()[8]->text(), QStringLiteral("Cut samples\tCtrl+X"));
    // A popup command runs: New sample group from the menu.
    const int groups = doc->File().GetWaveGroupCount();
    menu = tree->ContextMenu(at(tree->GroupItem(0)));
    // In the group's popup entry 8 is "New sample group", again with the separators counted.
    menu->actions()[8]->trigger();
    EXPECT_EQ(doc->File().GetWaveGroupCount(), groups + 1);

    // Pictures: the yellow folder, a red wave, two red waves; black is transparent.
    tree->Rebuild();
    // Renders the icon at the picture's size and brings both to one pixel format, since images of
    // different formats would not compare as equal.
    const auto same = [](const QIcon& icon, const QPixmap& image) {
        return icon.pixmap(image.size()).toImage().convertToFormat(QImage::Format_ARGB32) ==
               image.toImage().convertToFormat(QImage::Format_ARGB32);
    };
    EXPECT_TRUE(same(tree->GroupItem(0)->icon(0), tree->Image(0)));
    EXPECT_TRUE(same(tree->SampleItem(0)->icon(0), tree->Image(2)));
    EXPECT_TRUE(same(tree->SampleItem(1)->icon(0), tree->Image(4)));
    // Compares each of the four pictures with the next, and the last with the first, so no two
    // neighbours in this ring are the same.
    for (int i = 2; i <= 5; ++i) {
        EXPECT_NE(tree->Image(i).toImage(), tree->Image(i == 5 ? 2 : i + 1).toImage()) << i;
        EXPECT_EQ(qAlpha(tree->Image(i).toImage().pixel(0, 0)), 0) << i;
    }

    // The label box takes 64 characters; after the focus went elsewhere one edit is refused.
    tree->SelectItemOnly(tree->SampleItem(0));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F2);
    auto* box = qobject_cast<QLineEdit*>(tree->indexWidget(tree->currentIndex()));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->maxLength(), 64);
    QTest::keyClicks(box, QString(70, QLatin1Char('n')));
    QTest::keyClick(box, Qt::Key_Return);
    // The editor is taken away from the event loop after Enter, so the case waits for it to go
    // before it reads the name.
    ASSERT_TRUE(rt::PumpUntil([&] { return tree->indexWidget(tree->currentIndex()) == nullptr; }, 10000));
    EXPECT_EQ(std::string(doc->File().GetWave(0)->GetName()), std::string(64, 'n'));
    EXPECT_TRUE(doc->IsModified());
    // Says that the focus left because another window became active. The next F2 is then
    // swallowed, and the one after it opens the editor as usual.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(tree, &out);
    QTest::keyClick(tree, Qt::Key_F2);
    EXPECT_EQ(tree->indexWidget(tree->currentIndex()), nullptr);
    QTest::keyClick(tree, Qt::Key_F2);
    EXPECT_NE(tree->indexWidget(tree->currentIndex()), nullptr);
    QTest::keyClick(tree->indexWidget(tree->currentIndex()), Qt::Key_Escape);
    ASSERT_TRUE(rt::PumpUntil([&] { return tree->indexWidget(tree->currentIndex()) == nullptr; }, 10000));

    // A renamed group takes its place by name.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    // The group's index is kept, as its place in the tree is about to change while the index stays
    // the same.
    const int first = CSampTreeView::Value(tree->topLevelItem(0));
    tree->SelectItemOnly(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_F2);
    box = qobject_cast<QLineEdit*>(tree->indexWidget(tree->currentIndex()));
    ASSERT_NE(box, nullptr);
    // "zz last" sorts behind the other group's name, so the renamed item must move from the first
    // place to the second, taking its samples with it.
    box->setText(QStringLiteral("zz last"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(rt::PumpUntil([&] { return tree->indexWidget(tree->currentIndex()) == nullptr; }, 10000));
    EXPECT_STREQ(doc->File().GetWaveGroupName(first), "zz last");
    EXPECT_EQ(CSampTreeView::Value(tree->topLevelItem(1)), first);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 2);
}

namespace {

// The region view in the window asks the program: the "r" switch shows the fine sample start
// offset field, and the Mix/layer page's MODE button opens the multi-crossfade editor.
TEST_F(InstrumentWindow, TheRegionViewsSheetAsksTheProgramForItsSwitchAndCrossfadeEditor)
{
    // Installed before the window is opened, as the factory supplies the panes of new windows. The
    // previous one is kept and put back at the end, since it is shared by all frames.
    const CZrFrame::PaneFactory previous = InstallRegionView();
    // The switch is set on the main frame before the window and its sheet exist, and the sheet
    // finds it through its host.
    main->SetFineStartOffset(true);
    CZrFrame* window = Open("sheet.orb");
    ASSERT_NE(window, nullptr);
    auto* view = qobject_cast<CRegionFormView*>(window->RegionPane());
    ASSERT_NE(view, nullptr) << "the region pane is not the region view";
    CArticulationSheet* sheet = view->Sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->Host(), main.get());
    sheet->setCurrentIndex(kArtPageMix);
    auto* mix = static_cast<CArtEditsPage*>(sheet->Page(kArtPageMix));
    ASSERT_NE(mix->Control(kIdFineStartOffset), nullptr);
    EXPECT_FALSE(mix->Control(kIdFineStartOffset)->isHidden()) << "the field is shown only with the switch";
    // No editor exists yet, so the one found after the click must have come from the button.
    EXPECT_EQ(main->CrossfadeEditor(), nullptr);
    auto* mode = qobject_cast<QAbstractButton*>(mix->Control(kIdMixMode));
    ASSERT_NE(mode, nullptr);
    mode->click();
    ASSERT_NE(main->CrossfadeEditor(), nullptr) << "MODE did not reach the crossfade editor";
    EXPECT_TRUE(main->CrossfadeEditor()->isVisible());
    CZrFrame::SetPaneFactory(previous);
}

}  // namespace

namespace {

// The region view's editing keys while its keyboard graph has the focus, and the Edit menu's
// commands once the region view is the window's active pane.
TEST_F(InstrumentWindow, TheRegionViewsKeysAndTheEditMenuReachItsRegionCommands)
{
    const CZrFrame::PaneFactory previous = InstallRegionView();
    CZrFrame* window = Open("regions.orb");
    ASSERT_NE(window, nullptr);
    auto* view = qobject_cast<CRegionFormView*>(window->RegionPane());
    ASSERT_NE(view, nullptr);
    Activate(window);
    CVoxInstrument* inst = window->Doc().GetCurrentInstrument();
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->GetRegionCount(), 2);
    RegionSelection first;
    first.Set(0, true);
    // Only the first region is selected, so the cut below must leave exactly one of the two.
    view->Graph()->SelectRegions(first);
    view->Graph()->setFocus();
    QApplication::processEvents();
    // A window too small for the form grows until the form fits in its pane.
    window->showNormal();
    // Takes the frame's own share, its size less the view's, and adds 300 by 200, so that the view
    // ends up too small for its form.
    window->resize(window->width() - view->width() + 300, window->height() - view->height() + 200);
    QApplication::processEvents();
    // Makes sure that the view really is too small, or the growth checked next would prove
    // nothing.
    ASSERT_LT(view->width(), 627);
    view->FitFrameToForm();
    // The frame's new size reaches the view through layout events, so both measures are waited
    // for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->width() >= 627 && view->height() >= 396; }, 5000))
        << view->width() << " x " << view->height();

    // Ctrl+X is pressed in the keyboard graph, which has the focus, and still has to reach the
    // region view's Cut.
    QTest::keyClick(view->Graph(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(inst->GetRegionCount(), 1);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QString::fromStdString(clip::FormatMime(clip::Format::RegionSet))));
    EXPECT_EQ(window->Doc().GetUndoKind(), UndoKind::InstrumentUndo);

    EXPECT_TRUE(main->ExecuteCommand(57637));  // Edit > Paste, through the window to the region view
    ASSERT_EQ(inst->GetRegionCount(), 2);
    // Region 0 was the one cut. After the paste the first region again starts at key 0, so it came
    // back to the front and was not added at the end.
    EXPECT_EQ(inst->GetRegion(0)->GetMinKey(), 0);
    QApplication::clipboard()->clear();
    CZrFrame::SetPaneFactory(previous);
}

}  // namespace

namespace {

// The region view as the instrument window shows it, at the editor's default window size.
class RegionViewWindow : public InstrumentWindow {
protected:
    CRegionFormView* OpenView(const std::string& name)
    {
        // The previous factory is kept for TearDown, and the flag beside it tells that there is
        // one to put back.
        m_previousPanes = InstallRegionView();
        m_installed = true;
        window = Open(name);
        EXPECT_NE(window, nullptr);
        if (!window)
            return nullptr;
        Activate(window);
        auto* view = qobject_cast<CRegionFormView*>(window->RegionPane());
        // The cases click at positions inside the view, which are valid only once it is on the
        // screen and laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        QApplication::processEvents();
        return view;
    }
    void TearDown() override
    {
        // The base closes the main frame first, so no window is alive when the pane factory
        // changes back.
        InstrumentWindow::TearDown();
        if (m_installed)
            CZrFrame::SetPaneFactory(m_previousPanes);
    }
    // The point of the keyboard graph on the boundary left of `note`, halfway down its columns.
    static QPoint Boundary(CKeyboardGraph* graph, int note)
    {
        const KbRect& g = graph->Model().Layout().graph;
        return QPoint(graph->Model().NoteX(note), (g.top + g.bottom) / 2);
    }
    // A press, two moves and a release. The stop halfway makes it a movement with a path, not a
    // jump from one point to the other.
    static void Drag(QWidget* w, QPoint from, QPoint to)
    {
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(w, (from + to) / 2);
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    }

    CZrFrame* window = nullptr;

private:
    CZrFrame::PaneFactory m_previousPanes;
    bool m_installed = false;
};

// Transpose from the region popup, then the Sampler page's "Apply sampler info": the page
// shows the transposed unity note and its Apply keeps it.
TEST_F(RegionViewWindow, ApplySamplerInfoAfterTransposeKeepsTheTransposition)
{
    CRegionFormView* view = OpenView("transpose.orb");
    ASSERT_NE(view, nullptr);
    CArticulationSheet* sheet = view->Sheet();
    QTabBar* tabs = sheet->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(kArtPageSampler).center());
    ASSERT_EQ(sheet->currentIndex(), kArtPageSampler);
    CVoxSubregion* cell = view->DimGrid()->GetCurrentSubregion();
    ASSERT_NE(cell, nullptr);
    const int unity = cell->GetUnityNote();
    // Leaves room for going five notes down, so the result is not changed by the lower end of the
    // note range.
    ASSERT_GE(unity, 10);
    CVoxRegion* region = view->DimGrid()->Model().Region();
    CKeyboardGraph* graph = view->Graph();
    // The middle of the region's keys, moved two pixels to the right, because the boundary itself
    // would count as the edge between two columns.
    const QPoint inside = Boundary(graph, (region->GetMinKey() + region->GetMaxKey() + 1) / 2) + QPoint(2, 0);
    QTest::mouseClick(graph, Qt::LeftButton, {}, inside);
    ASSERT_TRUE(view->GetRegionSelection().Test(window->Doc().GetCurrentInstrument()->GetRegionIndex(region)));
    // The popup's entry opens the dialog; five half steps up, then OK.
    bool picked = false;
    // The press comes before the wait and the release inside it: the popup opens on the release
    // and blocks there until an entry has been picked.
    QTest::mousePress(graph, Qt::RightButton, {}, inside);
    rt::WhileModal([&] { QTest::mouseRelease(graph, Qt::RightButton, {}, inside); },
                   [&] {
                       // Works in two steps. First the entry is picked from the popup, with false
                       // returned so that the check is called again, and then the dialog opened by
                       // that entry is filled in.
                       if (!picked) {
                           picked = rt::PickMenuEntry("Transpose...");
                           return false;
                       }
                       QWidget* dialog = QApplication::activeModalWidget();
                       auto* half = dialog ? qobject_cast<QLineEdit*>(FindControl(dialog, 1800)) : nullptr;
                       if (!half)
                           return false;
                       half->setText("5");
                       QTest::keyClick(half, Qt::Key_Return);
                       return true;
                   });
    // Going up five half steps lowers the unity note by five: a sample with unity note 60 gets 55
    // and so sounds five half steps higher on the same key.
    ASSERT_EQ(cell->GetUnityNote(), unity - 5);
    auto* page = sheet->Page(kArtPageSampler);
    auto* shown = qobject_cast<QLineEdit*>(page->Control(kIdUnityNote));
    ASSERT_NE(shown, nullptr);
    // The page has to be refreshed by the command. Apply writes what the page shows, so an old
    // note left there would put back the value from before.
    EXPECT_EQ(shown->text().toStdString(), NoteName(unity - 5)) << "the page still shows the note before the command";
    auto* apply = qobject_cast<QPushButton*>(page->Control(kIdApplySampler));
    ASSERT_NE(apply, nullptr);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(cell->GetUnityNote(), unity - 5) << "Apply sampler info undid the transposition";
}

// Every control of every sheet page lies inside the sheet, which its scroll area shows whole
// or scrolled; no control covers another; the sheet's window lies inside the view.
TEST_F(RegionViewWindow, EverySheetPageControlIsReachableAtUsersWindowSizes)
{
    CRegionFormView* view = OpenView("pages.orb");
    ASSERT_NE(view, nullptr);
    CArticulationSheet* sheet = view->Sheet();
    QScrollArea* area = view->SheetArea();
    ASSERT_NE(area, nullptr);
    // The first is the fixture's own size, the second is wide and low, and the third is small
    // enough to put the scroll area to use.
    const QSize sizes[] = {{1100, 760}, {1229, 691}, {800, 600}};
    for (const QSize& size : sizes) {
        main->resize(size);
        window->showMaximized();
        QApplication::processEvents();
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        // The scroll area's rectangle is mapped into the view, so both rectangles are in the same
        // coordinates.
        const QRect inView(area->mapTo(view, QPoint(0, 0)), area->size());
        EXPECT_TRUE(view->rect().contains(inView)) << "the sheet's window leaves the view";
        EXPECT_EQ(area->widget(), sheet);
        for (int page = 0; page < kArtPageCount; ++page) {
            QTabBar* tabs = sheet->tabBar();
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
            QApplication::processEvents();
            ASSERT_EQ(sheet->currentIndex(), page);
            CArtPage* shown = sheet->Page(page);
            std::vector<QWidget*> controls;
            // Takes the widgets that have a control number and are shown on this page. isVisibleTo
            // asks relative to the page, so controls hidden on purpose are left out.
            for (QWidget* w : shown->findChildren<QWidget*>())
                if (orbi::host::ui::ControlId(w) != 0 && w->isVisibleTo(shown))
                    controls.push_back(w);
            // A page that yields hardly any controls would pass all the checks below without
            // testing anything.
            ASSERT_GT(controls.size(), 3u) << "page " << page;
            for (const CAccelSpinButton* spin : shown->findChildren<CAccelSpinButton*>())
                EXPECT_TRUE(spin->HasDragZone()) << "page " << page << ": spin " << orbi::host::ui::ControlId(spin);
            for (QWidget* w : controls) {
                const QRect r(w->mapTo(sheet, QPoint(0, 0)), w->size());
                EXPECT_TRUE(sheet->rect().contains(r))
                    << "page " << page << ": control " << orbi::host::ui::ControlId(w) << " at " << r.x() << ","
                    << r.y() << " " << r.width() << "x" << r.height() << " outside the sheet";
                // The page clips its children, so a control may lie inside the sheet and still be
                // cut off by its own page.
                EXPECT_TRUE(QRect(QPoint(0, 0), shown->size()).contains(QRect(w->mapTo(shown, QPoint(0, 0)), w->size())))
                    << "page " << page << ": control " << orbi::host::ui::ControlId(w) << " cut by its page";
                // A control may be lower than its hint, but not below 12 pixels unless its own
                // hint is smaller than that.
                EXPECT_GE(w->height(), std::min(w->minimumSizeHint().height(), 12))
                    << "page " << page << ": control " << orbi::host::ui::ControlId(w) << " squeezed";
            }
            for (QWidget* a : controls)
                for (QWidget* b : controls) {
                    // Comparing the addresses takes each pair once and leaves out a control with
                    // itself. A control inside another one naturally overlaps it, so parents and
                    // children are passed over.
                    if (a >= b || a->isAncestorOf(b) || b->isAncestorOf(a))
                        continue;
                    const QRect ra(a->mapTo(sheet, QPoint(0, 0)), a->size());
                    const QRect rb(b->mapTo(sheet, QPoint(0, 0)), b->size());
                    EXPECT_FALSE(ra.intersects(rb)) << "page " << page << ": controls " << orbi::host::ui::ControlId(a)
                                                    << " and " << orbi::host::ui::ControlId(b) << " overlap";
                }
        }
    }
}

// Two edge drags in a row: the second press on the edge where the first left it moves it
// again. Once with the pointer coming to each edge as a hand brings it, once with the events at
// the top-level window as the window system delivers them and the second press where the
// first release left the pointer, with no move before it.
TEST_F(RegionViewWindow, ASecondEdgeDragMovesTheEdgeAgain)
{
    CRegionFormView* view = OpenView("edges.orb");
    ASSERT_NE(view, nullptr);
    CKeyboardGraph* graph = view->Graph();
    CVoxRegion* region = view->DimGrid()->Model().Region();
    ASSERT_NE(region, nullptr);
    const int low = region->GetMinKey();
    const int width = graph->Model().KeyWidth();
    // The drags aim at single boundaries, so the keys must be wide enough for neighbouring
    // boundaries to be told apart.
    ASSERT_GT(width, 2);
    CVoxInstrument* inst = window->Doc().GetCurrentInstrument();
    // Moves the other regions out of the way, each to a single key from low + 41 upwards. The
    // dragged region never gets beyond low + 24, so a neighbour cannot stop it.
    for (int r = 0; r < inst->GetRegionCount(); ++r)
        if (inst->GetRegion(r) != region && inst->GetRegion(r)->GetMinKey() <= low + 40)
            inst->GetRegion(r)->SetKeyRange(static_cast<WORD>(low + 41 + r), static_cast<WORD>(low + 41 + r));
    QWindow* top = graph->window()->windowHandle();
    ASSERT_NE(top, nullptr);
    // The same boundary in the coordinates of the top-level window, which is where a window system
    // would deliver the event.
    const auto inTop = [&](int note) { return graph->mapTo(graph->window(), Boundary(graph, note)); };
    for (const bool atWindow : {false, true}) {
        SCOPED_TRACE(atWindow ? "events at the window" : "events at the graph");
        // Set anew for each round, so both start from the same keys. With low = 0 the region
        // covers 10 to 20; its low edge then goes to 8 and 6, its high edge to 22 and 24.
        region->SetKeyRange(static_cast<WORD>(low + 10), static_cast<WORD>(low + 20));  // room on both sides
        graph->update();
        QApplication::processEvents();
        const auto dragEdge = [&](int from, int to, bool first) {
            if (!atWindow) {
                // The pointer first rests ten pixels below the point and then moves onto it, so
                // the graph sees it arrive at the edge before the press.
                QTest::mouseMove(graph, Boundary(graph, from) + QPoint(0, 10));
                QTest::mouseMove(graph, Boundary(graph, from));
                Drag(graph, Boundary(graph, from), Boundary(graph, to));
                return;
            }
            // Only the first drag of an edge is led in by a move. The second press follows the
            // release at the same point, so the graph has to know from the release that the
            // pointer is on the edge.
            if (first)
                QTest::mouseMove(top, inTop(from));
            QTest::mousePress(top, Qt::LeftButton, Qt::NoModifier, inTop(from));
            QTest::mouseMove(top, (inTop(from) + inTop(to)) / 2);
            QTest::mouseMove(top, inTop(to));
            QTest::mouseRelease(top, Qt::LeftButton, Qt::NoModifier, inTop(to));
        };
        const int start = region->GetMinKey(), end = region->GetMaxKey();
        dragEdge(start, start - 2, true);
        ASSERT_EQ(region->GetMinKey(), start - 2) << "the first drag did not move the low edge";
        dragEdge(start - 2, start - 4, false);
        EXPECT_EQ(region->GetMinKey(), start - 4) << "the second drag did not move the low edge";
        // A boundary lies to the left of its note, so the high edge of a region that ends at `end`
        // is the boundary of end + 1. Dragging it to the boundary of end + 3 makes end + 2 the
        // last key.
        dragEdge(end + 1, end + 3, true);
        ASSERT_EQ(region->GetMaxKey(), end + 2) << "the first drag did not move the high edge";
        dragEdge(end + 3, end + 5, false);
        // From the boundary of end + 3 to that of end + 5, so the last key becomes end + 4: with
        // low = 0 it has gone from 20 to 22 and now 24.
        EXPECT_EQ(region->GetMaxKey(), end + 4) << "the second drag did not move the high edge";
    }
}

}  // namespace
