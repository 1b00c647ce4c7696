// The editor's windows in this process on the offscreen platform, without an engine: the
// frame's documents, slots, panes, drops and menus; the progress, save, About, Channel status
// and Preferences dialogs clicked as wired; the splash the application shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>

#include "editor/document/clipboard_formats.h"
#include "editor/document/zr_doc.h"
#include "instfile/voxfile.h"
#include "editor/views/editor_app.h"
#include "editor/views/editor_dialogs.h"
#include "editor/views/main_frame.h"
#include "editor/views/inst_tree_view.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/region_view.h"
#include "editor/views/zr_frame.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"

namespace {

using namespace orbiedit;
using orbi::host::ui::FindControl;
namespace rt = orbi::testing;

// Records the prompts of the test and answers each with its default button.
class Prompts {
public:
    // The handler's lambda captures this, so a Prompts object must stay at its address for as long
    // as the handler is installed. The handler it replaces is kept for the destructor.
    Prompts()
    {
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            // The text is recorded before the answer goes back, so a test can check what was asked
            // even when the default answer lets the program carry on.
            texts.push_back(r.text);
            // The answer is worked out from the style of the request, so no message box opens and
            // the test can't hang waiting for a click.
            return orbi::PromptDefaultAnswer(r.style);
        });
    }
    // Putting the saved handler back means that nested objects must be destroyed in the reverse
    // order of their construction, as locals and members are. In another order a handler with a
    // dangling this would stay installed.
    ~Prompts() { orbi::SetPromptHandler(m_previous); }
    // Compares whole texts, not parts of them: a test has to give the prompt exactly as the
    // program words it, punctuation included.
    bool Saw(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
    std::vector<std::string> texts;

private:
    orbi::PromptHandler m_previous;
};

// Writes an instrument file into the home directory and returns its full path. The check is
// EXPECT_TRUE because gtest's ASSERT macros return without a value and don't compile in a function
// that returns a string. A failed write is therefore reported here while the caller goes on with
// the path.
std::string MakeOrb(const std::string& name, int instruments = 2)
{
    const std::string path = orbi::PathJoin(orbi::HomeDirectory(), name);
    EXPECT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(instruments, 2, 2), path));
    return path;
}

// Gives null when the control found under the id is not a T, since qobject_cast checks the class
// at run time. Most callers use the result at once, so an id that changes its kind of control
// stops the test there.
template <class T>
T* Control(QWidget* parent, int id)
{
    return qobject_cast<T*>(FindControl(parent, id));
}

// Opens a modal dialog of the frame's and acts on the one that is active.
void OnModal(const std::function<void()>& open, const std::function<bool(QWidget*)>& act)
{
    // The command blocks in the dialog's own event loop, so the clicks have to come from the
    // second callback, which runs while open has not returned. It answers false while no modal
    // window is active, and otherwise passes on what act says about having dealt with the dialog.
    rt::WhileModal(open, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && act(modal);
    });
}

// Both members outlive a frame that is a local of the test body. That matters for settings: the
// frame writes recent files and "don't ask again" choices back into this very object, and the
// tests read them there.
class EditorFrame : public ::testing::Test {
protected:
    // The switch is static and so holds for the whole process; it is set before each test of this
    // fixture builds its frame.
    void SetUp() override { CSplashWnd::EnableSplashScreen(false); }
    Prompts prompts;
    EditorSettings settings;
};

// Without a server the frame says nothing of it: it waits for one to link to.
TEST_F(EditorFrame, WithoutAServerItWaitsSilentlyAndShowsItsPanes)
{
    CMainFrame frame(settings, false);
    frame.show();
    // The condition is never true on purpose: events are pumped for the full three wait ticks,
    // which gives the frame's search for a server time to run and, if it were going to, to
    // complain.
    rt::PumpUntil([] { return false; }, 3 * kEngineWaitTickMs);
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // the empty list.
    EXPECT_TRUE(prompts.texts.empty()) << prompts.texts.front();
    EXPECT_TRUE(frame.EngineWaiting());
    EXPECT_EQ(frame.Facade(), nullptr);
    // rfind with position 0 finds the text only at the very start, which makes this a "begins
    // with" test. The rest of the path depends on the machine.
    EXPECT_EQ(frame.PaneText(2).toStdString().rfind("Temp directory: /", 0), 0u) << frame.PaneText(2).toStdString();
    EXPECT_TRUE(frame.PaneText(3).startsWith(QStringLiteral("Temp free: "))) << frame.PaneText(3).toStdString();
    EXPECT_TRUE(frame.PaneText(3).endsWith(QStringLiteral(" MB")));
    EXPECT_EQ(frame.PaneText(4), QStringLiteral("Committed: 0.0 MB"));
    EXPECT_EQ(frame.MidiLoopText(), QStringLiteral("Start MIDI loop"));
    EXPECT_FALSE(frame.ExecuteCommand(kCmdMidiLoop)) << "nothing without an engine connection";
    // The palette's last 14 entries are the editor's own.
    ASSERT_EQ(frame.Palette().size(), 256);
    // 256 entries less the last 14 gives 242 as the first of the editor's own colours; 255 is the
    // last of them.
    EXPECT_EQ(frame.Palette()[242], qRgb(110, 175, 255));
    EXPECT_EQ(frame.Palette()[255], qRgb(247, 239, 15));

    // The tool bar command hides and shows it, with the check mark.
    frame.show();
    QAction* toolBar = frame.Router()->Action(kCmdToolBar);
    EXPECT_TRUE(frame.ExecuteCommand(kCmdToolBar));
    // The command changes the tool bar, and UpdateAll then brings the actions' check marks into
    // line. The mark is read only after it, both when hiding and when showing.
    frame.Router()->UpdateAll();
    EXPECT_FALSE(toolBar->isChecked());
    EXPECT_TRUE(frame.ExecuteCommand(kCmdToolBar));
    frame.Router()->UpdateAll();
    EXPECT_TRUE(toolBar->isChecked());
}

// File > Open offers every kind the editor opens, and all files.
TEST_F(EditorFrame, OpenListsEveryKindItOpensAndAllFiles)
{
    CMainFrame frame(settings, false);
    frame.show();
    QStringList filters;
    // ExecuteCommand returns only when the file dialog has closed, so the callback copies the
    // filters out while the dialog exists and then closes it. If some other dialog came up, the
    // list stays empty and the ASSERT after the call reports it.
    OnModal([&] { frame.ExecuteCommand(kCmdOpen); },
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                filters = dialog ? dialog->nameFilters() : QStringList();
                modal->close();
                return true;
            });
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_EQ(filters.front(), QStringLiteral("Instrument files (*.orb *.sf2 *.dls)"));
    EXPECT_TRUE(filters.contains(QStringLiteral("SoundFont 2 files (*.sf2)")));
    EXPECT_TRUE(filters.contains(QStringLiteral("DLS files (*.dls)")));
    EXPECT_EQ(filters.back(), QStringLiteral("All files (*)"));
}

// The Edit menu shows the keys of Cut, Copy, Paste and Delete; the Window menu lists the
// open documents and brings the one chosen forward.
TEST_F(EditorFrame, TheEditMenuShowsItsKeysAndTheWindowMenuListsTheDocuments)
{
    const std::string a = MakeOrb("first.orb"), b = MakeOrb("second.orb");
    CMainFrame frame(settings, false);
    frame.show();
    CZrDoc* first = frame.OpenDocument(a);
    ASSERT_NE(frame.OpenDocument(b), nullptr);
    // Finds a top-level menu by its exact title, ampersand included, and gives null for a title
    // that is not there. The loop's a hides the path of the same name.
    const auto menu = [&](const QString& title) -> QMenu* {
        for (QAction* a : frame.menuBar()->actions())
            if (a->text() == title)
                return a->menu();
        return nullptr;
    };
    QMenu* edit = menu(QStringLiteral("&Edit"));
    ASSERT_NE(edit, nullptr);
    // The signal is sent by hand because no menu is popped up here; it is what Qt emits just
    // before showing one, and the moment the menu's contents are brought up to date.
    Q_EMIT edit->aboutToShow();
    QStringList keys;
    // Qt shows whatever follows a tab in an action's text as the shortcut column. Items without a
    // tab are skipped, so the list holds the shown keys alone, in menu order.
    for (QAction* action : edit->actions())
        if (action->text().contains(QLatin1Char('\t')))
            keys << action->text().section(QLatin1Char('\t'), 1);
    EXPECT_EQ(keys, QStringList({"Ctrl+Z", "Ctrl+X", "Ctrl+C", "Ctrl+V", "Del"}));

    QMenu* window = menu(QStringLiteral("&Window"));
    ASSERT_NE(window, nullptr);
    Q_EMIT window->aboutToShow();
    Q_EMIT window->aboutToShow();  // listed once however often it opens
    QList<QAction*> documents;
    // A document's entry starts with an ampersand and a digit, as in "&1 ...". The digit is what
    // separates these entries from the menu's ordinary commands, whose ampersand stands before a
    // letter.
    for (QAction* action : window->actions())
        if (action->text().startsWith(QLatin1Char('&')) && action->text().at(1).isDigit())
            documents << action;
    ASSERT_EQ(documents.size(), 2);
    // Entries follow the order of opening, and the file opened last is the active one, so the
    // check mark belongs to the second entry. Triggering the first one then has to move the
    // activation back.
    EXPECT_TRUE(documents[1]->isChecked()) << "the active document is checked";
    EXPECT_TRUE(documents[0]->text().contains(QStringLiteral("first"))) << documents[0]->text().toStdString();
    documents[0]->trigger();
    EXPECT_EQ(frame.ActiveDocument(), first);
}

// Every item of every menu (the menu bar's too) has a mnemonic, and no two items of one menu
// share one: Alt and the letter reach each item. The menus as they open with ten documents
// and four recent files; only the tenth document's entry has no digit of its own.
TEST_F(EditorFrame, EveryMenuItemHasAMnemonicOfItsOwnWithinItsMenu)
{
    // The list is filled before the frame is built so that the File menu has all its recent
    // entries from the start. Opening the ten documents changes which files it names but not how
    // many.
    for (int i = 0; i < kRecentFileCount; ++i)
        settings.recentFiles[static_cast<std::size_t>(i)] = MakeOrb("recent" + std::to_string(i) + ".orb");
    CMainFrame frame(settings, false);
    frame.show();
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(frame.OpenDocument(MakeOrb("doc" + std::to_string(i) + ".orb", 1)), nullptr);
    // Checks one menu and returns how many visible items it has, separators left out. The count is
    // needed because an item that went missing would not break the uniqueness check.
    const auto check = [](const QString& where, const QList<QAction*>& actions) {
        // Keyed by the Alt combination, not by the letter as written: QKeySequence::mnemonic
        // upper-cases it, so "&Save" and "sa&ve as" would differ while "&Save" and "clo&se" clash
        // on Alt+S.
        std::map<int, QString> taken;
        int items = 0;
        for (QAction* action : actions) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            ++items;
            const QKeySequence key = QKeySequence::mnemonic(action->text());
            if (key.isEmpty()) {
                // Reached for an item without a mnemonic, which is accepted only for the tenth
                // document. Its text begins with a plain "10 ", as one digit can't stand for it.
                EXPECT_TRUE(action->text().startsWith(QStringLiteral("10 ")))
                    << where.toStdString() << ": no mnemonic in \"" << action->text().toStdString() << "\"";
                continue;
            }
            // emplace leaves an existing entry alone and returns it, so on a clash added is false
            // and at->second is the text of the item that had the key first, which the message
            // prints.
            const auto [at, added] = taken.emplace(key[0].toCombined(), action->text());
            EXPECT_TRUE(added) << where.toStdString() << ": \"" << action->text().toStdString() << "\" and \""
                               << at->second.toStdString() << "\" share " << key.toString().toStdString();
        }
        return items;
    };
    EXPECT_EQ(check(QStringLiteral("menu bar"), frame.menuBar()->actions()), 6);
    int items = 0;
    for (QAction* top : frame.menuBar()->actions()) {
        QMenu* menu = top->menu();
        ASSERT_NE(menu, nullptr);
        // This has to come before the check: recent files and open documents are entered into
        // their menus when these open.
        Q_EMIT menu->aboutToShow();
        items += check(top->text(), menu->actions());
    }
    // 11 + 4 recent files, 9 in Edit, 1, 5, 2 + 10 documents, 2.
    EXPECT_EQ(items, 44);
}

// A stored placement on the screen it opens on: a window (with its frame) larger than the
// screen takes the whole available area, one that sticks out is moved in, one inside stays.
TEST(EditorPlacement, AStoredPlacementIsBroughtInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 960);
    // The margins are left, top, right and bottom. They lie outside the stored rectangle, so a
    // framed window needs 2 pixels more in width and 29 more in height than the rectangle says.
    const QMargins frame(1, 25, 1, 4);
    struct Case {
        QRect stored;
        QMargins frame;
        QRect fitted;
    };
    // In the second case 1280 - 2 = 1278 and 960 - 29 = 931 remain, starting at (1, 25). In the
    // third the size fits, but the right edge would be 300 + 1100 + 1 = 1401, so x becomes 1280 -
    // 1 - 1100 = 179 and y becomes 960 - 4 - 900 = 56. In the fourth the negative corner moves to
    // the frame's margins, (1, 25).
    const Case cases[] = {
        {QRect(0, 0, 1440, 1080), QMargins(), QRect(0, 0, 1280, 960)},
        {QRect(0, 0, 1440, 1080), frame, QRect(1, 25, 1278, 931)},
        {QRect(300, 200, 1100, 900), frame, QRect(179, 56, 1100, 900)},
        {QRect(-50, -30, 600, 400), frame, QRect(1, 25, 600, 400)},
        {QRect(100, 100, 600, 400), frame, QRect(100, 100, 600, 400)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitInsideScreen(c.stored, c.frame, screen), c.fitted)
            << c.stored.x() << "," << c.stored.y() << " " << c.stored.width() << "x" << c.stored.height();
    // A second screen right of the first.
    EXPECT_EQ(FitInsideScreen(QRect(2000, 0, 1440, 1080), QMargins(), QRect(1280, 0, 1024, 768)),
              QRect(1280, 0, 1024, 768));
}

TEST_F(EditorFrame, FilesOpenAsDocumentsOnThePendingSlotAndOnceEach)
{
    const std::string a = MakeOrb("a.orb"), b = MakeOrb("b.orb", 3);
    CMainFrame frame(settings, false);
    // The pending slot has to be set before the file opens, because the new child frame claims it
    // while it is being made. Claiming resets the pending channel and port to 0.
    frame.Slots().SetPending(5, 2);
    // Indexes count from 0, so 1 is the second of the file's two instruments and differs from the
    // one that would be current without a request.
    CZrDoc* first = frame.OpenDocument(a, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(frame.DocumentCount(), 1);
    EXPECT_EQ(frame.Slots().At(5, 2), frame.ChildOf(first));
    EXPECT_EQ(frame.Slots().PendingChannel(), 0);
    EXPECT_EQ(first->GetCurrentInstrument(), first->File().GetInstrument(1)) << "the -i instrument is current";
    EXPECT_GT(frame.Space().Committed(), 0u);
    EXPECT_EQ(settings.recentFiles[0], a);

    // The same file again: the document comes forward, the pending slot does not linger.
    frame.Slots().SetPending(7, 1);
    EXPECT_EQ(frame.OpenDocument(a), first);
    EXPECT_EQ(frame.DocumentCount(), 1);
    // If 7 and 1 stayed pending, the next document opened would land on that slot. The check of
    // slot (0, 0) for the second document depends on this reset as well.
    EXPECT_EQ(frame.Slots().PendingChannel(), 0);
    EXPECT_EQ(frame.Slots().PendingPort(), 0);
    // An instrument index out of range is ignored: the instrument tree makes its first
    // instrument current. A file that does not open makes nothing.
    CZrDoc* second = frame.OpenDocument(b, 3);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetCurrentInstrument(), second->File().GetInstrument(0));
    EXPECT_EQ(frame.Slots().At(0, 0), frame.ChildOf(second));
    frame.Slots().SetPending(9, 3);
    EXPECT_EQ(frame.OpenDocument(orbi::PathJoin(orbi::HomeDirectory(), "missing.orb")), nullptr);
    EXPECT_EQ(frame.DocumentCount(), 2);
    EXPECT_EQ(frame.Slots().PendingChannel(), 0) << "no frame was made for it";

    // Closing a child closes its document and frees its slot.
    QMdiSubWindow* child = frame.ChildOf(first);
    ASSERT_TRUE(child->close());
    EXPECT_EQ(frame.DocumentCount(), 1);
    EXPECT_EQ(frame.Slots().At(5, 2), nullptr);

    // The File menu lists the recent files, the latest first; choosing one opens it.
    QMenu* fileMenu = frame.menuBar()->actions().at(0)->menu();
    // The signal is emitted without showing the menu; the recent entries are looked up only after
    // it.
    Q_EMIT fileMenu->aboutToShow();
    Q_EMIT fileMenu->aboutToShow();  // listed once however often it opens
    QStringList recent;
    QAction* aItem = nullptr;
    // Recent entries are told apart by the command number in their data, which lies in a block of
    // four starting at kCmdRecentFirst. An action without data gives 0.
    for (QAction* action : fileMenu->actions())
        if (action->data().toInt() >= kCmdRecentFirst && action->data().toInt() < kCmdRecentFirst + 4) {
            recent << action->text();
            if (action->text().endsWith(QString::fromStdString("/a.orb")))
                aItem = action;
        }
    // b comes first because it was opened after both openings of a. Opening a twice left one
    // entry, and the missing file did not get into the list.
    EXPECT_EQ(recent, QStringList({QString::fromStdString("&1 " + b), QString::fromStdString("&2 " + a)}));
    ASSERT_NE(aItem, nullptr);
    aItem->trigger();
    EXPECT_EQ(frame.DocumentCount(), 2);
    // The file just reopened is document 1. Closing it brings the count back to one, so that the
    // dropped file is what makes it two again below.
    ASSERT_TRUE(frame.ChildOf(frame.Document(1))->close());

    // A file dropped on the main window opens.
    const std::string dropped = MakeOrb("dropped.orb");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped))});
    frame.show();
    // A drag reaches a window as an enter event and then a drop, and the enter event has to be
    // accepted for a real drop to follow. Both events only point at data, which must outlive them;
    // sendEvent delivers before it returns.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &drop);
    ASSERT_EQ(frame.DocumentCount(), 2) << ::testing::PrintToString(prompts.texts);
    EXPECT_EQ(frame.Document(1)->GetPathName(), dropped);
}

TEST_F(EditorFrame, AHandOverTakesFileOpenAndClampsItsSlot)
{
    const std::string a = MakeOrb("a.orb");
    CMainFrame frame(settings, false);
    ASSERT_TRUE(WriteFileOpen(a));
    HandOver request;
    request.channel = 99;  // outside the table: channel 0
    request.port = 3;
    frame.HandOverFile(request);  // no path in the request: FileOpen's
    ASSERT_EQ(frame.DocumentCount(), 1);
    // The two numbers are clamped separately: channel 99 falls back to 0, while port 3 is inside
    // the table and is kept.
    EXPECT_EQ(frame.Slots().At(0, 3), frame.ChildOf(frame.Document(0)));
    // The fallback "none" shows that the value still exists and is empty: taking FileOpen blanks
    // it and does not delete it, so the same file is not opened a second time.
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "FileOpen", "none"), "");
}

// A later start's file waits for a close that comes with it: a close the user refuses leaves
// it to open (the later start told so first); one that ends the frame refuses it without
// opening it, and every request after.
TEST_F(EditorFrame, AHandOverOpensUnlessTheFrameClosesFirst)
{
    const std::string a = MakeOrb("a.orb"), b = MakeOrb("b.orb"), c = MakeOrb("c.orb");
    CMainFrame frame(settings, false);
    ASSERT_NE(frame.OpenDocument(a), nullptr);
    // Without a modified document the close would go through with no question, and the prompt
    // handler's Cancel below would have nothing to refuse.
    frame.Document(0)->SetModified(1, 0, 0);  // the close asks about it
    std::vector<std::pair<std::string, bool>> told;
    // The callback can run long after this lambda has returned, so it holds its own copy of the
    // path. It records into told by reference, in the order the answers arrive.
    const auto handOver = [&](const std::string& path) {
        HandOver request;
        request.path = path;
        frame.TakeHandOver(request, [&told, path](bool opens) { told.emplace_back(path, opens); });
    };
    const auto opened = [&](const std::string& path) {
        for (int i = 0; i < frame.DocumentCount(); ++i)
            if (frame.Document(i)->GetPathName() == path)
                return true;
        return false;
    };
    int answer = IDCANCEL;
    // This handler replaces the fixture's recording one so that the test can choose the answer. It
    // refers to the local answer and is therefore taken out again before the results are compared.
    const orbi::PromptHandler previous =
        orbi::SetPromptHandler([&answer](const orbi::PromptRequest&) { return answer; });

    // The close follows with no event processing in between, so the request is still waiting when
    // the user's Cancel is given. Only the pumping afterwards lets it be answered and opened.
    handOver(b);
    EXPECT_FALSE(frame.close()) << "Cancel did not keep the frame";
    ASSERT_TRUE(rt::PumpUntil([&] { return !told.empty(); }, 30000));
    EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{b, true}}));
    EXPECT_TRUE(opened(b));

    // No means closing without saving, so this time the close succeeds while c is still waiting.
    answer = IDNO;
    handOver(c);
    EXPECT_TRUE(frame.close());
    QCoreApplication::processEvents();
    // No events are processed between this call and the comparison, so a frame that has ended must
    // refuse from within TakeHandOver itself and not at a later turn of the event loop.
    handOver(c);
    orbi::SetPromptHandler(previous);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{b, true}, {c, false}, {c, false}}));
    // The frame is a local and still exists after closing, which is why it can be asked whether it
    // has ended and which documents it holds.
    EXPECT_TRUE(frame.Ended());
    EXPECT_FALSE(opened(c));
}

// "Don't ask again" in the File modified question of one document holds for every open
// document, for those opened later and, through the settings, for the next start.
TEST_F(EditorFrame, TheFileModifiedQuestionTurnedOffStaysOff)
{
    const std::string a = MakeOrb("asked.orb"), b = MakeOrb("other.orb");
    CMainFrame frame(settings, false);
    frame.show();
    CZrDoc* asked = frame.OpenDocument(a);
    CZrDoc* other = frame.OpenDocument(b);
    ASSERT_TRUE(asked && other);
    // Both flags must start out true, otherwise the false values at the end would prove nothing.
    ASSERT_TRUE(settings.warnOnReload && other->Preferences().warnOnReload);
    asked->SetModified(1, 0, 0);
    bool questioned = false;
    // The load raises the question because the document is modified. The box is ticked and then
    // Cancel is pressed: the choice has to be kept even though the load itself is given up.
    OnModal([&] { asked->LoadIntoEngine(0, 0); },
            [&](QWidget* modal) {
                auto* box = Control<QCheckBox>(modal, kIdDontAsk);
                if (!box)
                    return false;
                questioned = true;
                // A check box reacts to clicks on its indicator and label, not on the empty space
                // beside them. A point 5 pixels from the left at half height hits the indicator,
                // whereas the default centre of a wide box could miss.
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
                QTest::mouseClick(Control<QPushButton>(modal, IDCANCEL), Qt::LeftButton);
                return true;
            });
    ASSERT_TRUE(questioned);
    EXPECT_FALSE(asked->Preferences().warnOnReload);
    EXPECT_FALSE(settings.warnOnReload) << "not kept for the next start";
    EXPECT_FALSE(other->Preferences().warnOnReload) << "another open document still asks";
    // Opened after the answer, so its preferences can have the new value only through the shared
    // settings.
    CZrDoc* later = frame.OpenDocument(MakeOrb("later.orb"));
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(later->Preferences().warnOnReload);
    EXPECT_TRUE(settings.warnOnFullSave) << "the full-save question was not the one answered";
}

TEST(EditorMenus, TheWavePoolItemAndItsSeparatorGoFromOpenedMenus)
{
    // Builds a menu from command numbers, with 0 standing for a separator; ids uses the same code
    // in the other direction, so the lists before and after can be compared directly.
    const auto build = [](std::vector<int> ids) {
        auto* menu = new QMenu;
        for (int id : ids) {
            if (id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::number(id));
            action->setData(id);
        }
        return menu;
    };
    const auto ids = [](QMenu* menu) {
        std::vector<int> out;
        for (QAction* a : menu->actions())
            out.push_back(a->isSeparator() ? 0 : a->data().toInt());
        // The menu has no parent, so it is deleted here once it has been read. The caller must not
        // use it after ids.
        delete menu;
        return out;
    };
    struct Case {
        std::vector<int> before, after;
    };
    // The first case loses the item at position 3 together with the separator before it. In the
    // second the neighbour is an ordinary item and stays. In the third the item stands at position
    // 1, where it is left alone, separator included.
    const Case cases[] = {
        {{1, 2, 0, kCmdConvertWavePool, 3}, {1, 2, 3}},
        {{1, 2, kCmdConvertWavePool}, {1, 2}},
        {{0, kCmdConvertWavePool, 3}, {0, kCmdConvertWavePool, 3}},  // the second position stays
        {{1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        QMenu* menu = build(c.before);
        CMainFrame::RemoveConvertItem(menu);
        EXPECT_EQ(ids(menu), c.after) << ::testing::PrintToString(c.before);
    }
}

// ---------------------------------------------------------------------------------------------
// Dialogs

TEST(EditorDialogs, ProgressIsApplicationModalAndItsCancelCountsOnlyWhenOffered)
{
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    CProgressDlg dialog(&parent);
    // With no delay Start shows the dialog at once, which the checks of the active modal widget
    // and of the button's visibility rely on.
    dialog.SetShowDelay(0);
    dialog.Start(100, "Saving", false);
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    auto* cancel = Control<QPushButton>(&dialog, kIdProgressCancel);
    EXPECT_FALSE(cancel->isVisible());
    // Escape normally rejects a dialog. While Cancel is not offered it must neither close this one
    // nor count as a cancel, so the next Step still answers false and moves the bar.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.Step("half", 50));
    EXPECT_EQ(Control<QProgressBar>(&dialog, kIdProgressBar)->value(), 50);
    EXPECT_EQ(Control<QLabel>(&dialog, kIdProgressText)->text(), QStringLiteral("half"));
    // The cast picks the sink part of the dialog. The dialog is a widget as well, and its two
    // bases need not begin at the same address.
    EXPECT_EQ(SinkProgressCallback(60, "more", static_cast<IProgressSink*>(&dialog)), 0);
    dialog.End();

    dialog.Start(100, "Loading", true);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Loading"));
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_FALSE(dialog.Step("start", 0));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // One click is remembered: each later step reports the cancel, so a long operation notices it
    // at whichever step it asks next.
    for (int p : {10, 20, 30})
        EXPECT_NE(SinkProgressCallback(p, "go on", static_cast<IProgressSink*>(&dialog)), 0) << p;
    dialog.End();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(EditorDialogs, SaveLimitedGivesTheLimitOfItsBoxes)
{
    struct Case {
        bool over64, over32;
        int limit;
    };
    for (const Case& c : {Case{true, true, 32}, Case{false, true, 32}, Case{true, false, 64}, Case{false, false, 128}}) {
        CSaveLimitedDlg dialog(nullptr);
        auto* box64 = Control<QCheckBox>(&dialog, kIdLimit64);
        auto* box32 = Control<QCheckBox>(&dialog, kIdLimit32);
        dialog.show();
        // The 64 box is clicked first because ticking the 32 box disables it. With both ticked the
        // smaller limit wins, giving 32; with neither ticked the limit is 128.
        if (c.over64)
            QTest::mouseClick(box64, Qt::LeftButton, {}, QPoint(5, box64->height() / 2));
        if (c.over32)
            QTest::mouseClick(box32, Qt::LeftButton, {}, QPoint(5, box32->height() / 2));
        EXPECT_EQ(box64->isEnabled(), !c.over32);
        QTest::mouseClick(Control<QPushButton>(&dialog, IDOK), Qt::LeftButton);
        EXPECT_EQ(dialog.Limit(), c.limit);
    }
}

TEST(EditorDialogs, FileModifiedKeepsDontAskAgainThroughSaveAsAndUnableToSaveGivesTheChoice)
{
    QWidget parent;
    EditorDocDialogs dialogs(&parent);
    bool dontAsk = false;
    int answer = 0;
    QString typeLine;
    OnModal([&] { answer = dialogs.FileModified(true, dontAsk); },
            [&](QWidget* modal) {
                typeLine = Control<QLabel>(modal, kIdTextLine)->text();
                auto* box = Control<QCheckBox>(modal, kIdDontAsk);
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
                QTest::mouseClick(Control<QPushButton>(modal, kIdSaveAs), Qt::LeftButton);
                return true;
            });
    EXPECT_EQ(typeLine, QStringLiteral("Save type: full"));
    EXPECT_EQ(answer, kIdSaveAs);
    EXPECT_TRUE(dontAsk);
    // dontAsk goes in as true from the question before and must come back false, since the box is
    // not ticked this time: the result belongs to each question and does not carry over.
    OnModal([&] { answer = dialogs.FileModified(false, dontAsk); },
            [&](QWidget* modal) {
                typeLine = Control<QLabel>(modal, kIdTextLine)->text();
                QTest::mouseClick(Control<QPushButton>(modal, IDCANCEL), Qt::LeftButton);
                return true;
            });
    EXPECT_EQ(typeLine, QStringLiteral("Save type: partial"));
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_FALSE(dontAsk);

    CUnableToSaveDlg unable("Piano.orb", "the disk is full", &parent);
    EXPECT_EQ(Control<QLabel>(&unable, kIdTextLine)->text(),
              QStringLiteral("Piano.orb cannot be saved because the disk is full.  How do you want to handle this?"));
    // 0 means that nothing has been chosen yet, which keeps it apart from the 1 that "close
    // without saving" gives below.
    EXPECT_EQ(unable.Choice(), 0);
    int choice = -1;
    OnModal([&] { choice = dialogs.UnableToSave("x"); },
            [&](QWidget* modal) {
                QTest::mouseClick(Control<QRadioButton>(modal, kIdCloseWithoutSaving), Qt::LeftButton, {}, QPoint(5, 5));
                QTest::mouseClick(Control<QPushButton>(modal, IDOK), Qt::LeftButton);
                return true;
            });
    EXPECT_EQ(choice, 1);
}

TEST(EditorDialogs, PreferencesFollowTheirRulesAndRefuseARootTempDirectory)
{
    Prompts prompts;
    EditorSettings values;
    values.defaultSplits = 5;  // 32
    values.defaultStereo = true;
    values.warnOnReload = true;
    values.warnOnFullSave = false;
    CPreferencesDlg dialog(values, nullptr);
    dialog.show();
    // The number of splits is stored as a power of two: 5 is 32 and 4 is 16. Stereo rules out 32,
    // so the dialog falls back to 16, whose button is 1745, and disables 1746.
    EXPECT_TRUE(Control<QRadioButton>(&dialog, 1745)->isChecked()) << "16 in place of 32 in stereo";
    EXPECT_FALSE(Control<QRadioButton>(&dialog, 1746)->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(&dialog, 1679)->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(&dialog, 1095)->isVisible());
    auto* stereo = Control<QCheckBox>(&dialog, 1747);
    QTest::mouseClick(stereo, Qt::LeftButton, {}, QPoint(5, stereo->height() / 2));
    EXPECT_TRUE(Control<QRadioButton>(&dialog, 1746)->isEnabled());
    auto* warn = Control<QCheckBox>(&dialog, 1678);
    // The box starts ticked from warnOnReload, so this click clears it and makes 1679 available.
    // The second click ticks it again and ticks 1679 along with it.
    QTest::mouseClick(warn, Qt::LeftButton, {}, QPoint(5, warn->height() / 2));
    EXPECT_TRUE(Control<QCheckBox>(&dialog, 1679)->isEnabled());
    QTest::mouseClick(warn, Qt::LeftButton, {}, QPoint(5, warn->height() / 2));
    EXPECT_TRUE(Control<QCheckBox>(&dialog, 1679)->isChecked()) << "ticking the first ticks the second";

    // The root exists and is a directory, so only the rule against root directories can refuse it.
    Control<QLineEdit>(&dialog, 1200)->setText(QStringLiteral("/"));
    QTest::mouseClick(Control<QPushButton>(&dialog, IDOK), Qt::LeftButton);
    EXPECT_TRUE(prompts.Saw("The temp directory must be an existing directory (other than a root directory such as C:\\)"));
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    Control<QLineEdit>(&dialog, 1242)->setText(QStringLiteral("37"));
    // The directory is now valid, so a refusal of this OK can come only from the adjustment, 37
    // being one past the upper end.
    Control<QLineEdit>(&dialog, 1200)->setText(QString::fromStdString(orbi::HomeDirectory()));
    QTest::mouseClick(Control<QPushButton>(&dialog, IDOK), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible()) << "the adjustment is refused outside -36 to 36";
    // The lower end itself is accepted. This OK closes the dialog, and the values read afterwards
    // are the accepted ones.
    Control<QLineEdit>(&dialog, 1242)->setText(QStringLiteral("-36"));
    QTest::mouseClick(Control<QPushButton>(&dialog, IDOK), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Values().tempDir, orbi::HomeDirectory());
    EXPECT_EQ(dialog.Values().unityNoteAdjust, -36);
    // Turning stereo off made 32 available again but did not bring it back: the 16 chosen in its
    // place is what gets stored.
    EXPECT_EQ(dialog.Values().defaultSplits, 4);
    EXPECT_FALSE(dialog.Values().defaultStereo);
}

TEST(EditorDialogs, AboutAndChannelStatusWithoutAnEngine)
{
    // Texts that are all empty stand for a missing engine: one field then reads "OFF" and another
    // stays blank.
    CAboutDlg about(AboutEngineTexts{}, nullptr);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Orbiedit"));
    EXPECT_EQ(Control<QLabel>(&about, 1001)->text(), QStringLiteral("Version 2.0"));
    EXPECT_EQ(Control<QLabel>(&about, 1213)->text(), QStringLiteral("OFF"));
    EXPECT_EQ(Control<QLabel>(&about, 1214)->text(), QString());
    CChannelStatusDlg status(nullptr, nullptr);
    // With null for the engine the dialog must still build: the port list is empty and each of the
    // 16 channels gives an empty text.
    EXPECT_EQ(Control<QComboBox>(&status, kIdChannelPort)->count(), 0);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(status.ChannelText(c), QString());
}

// ---------------------------------------------------------------------------------------------
// The application's splash

class KeySpy : public QObject {
public:
    int keys = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++keys;
        // Returning false lets the event go on to the frame, so the spy only counts. Qt runs
        // filters on the application before those on an object, so a key swallowed there does not
        // reach this one.
        return false;
    }
};

TEST(EditorApp, AKeyPressWhileTheSplashShowsClosesItAndNeverReachesTheFrame)
{
    Prompts prompts;
    // No arguments means no -s switch and no file, so the splash appears and the frame starts
    // without documents.
    CEditorApp app({});
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    EXPECT_EQ(CSplashWnd::Current()->size(), QSize(200, 86));
    CMainFrame* frame = app.MainFrame();
    EXPECT_EQ(frame->DocumentCount(), 0) << "a start without a file opens no document";
    KeySpy spy;
    frame->installEventFilter(&spy);
    // The key is aimed at the frame, not at the splash. It has to close the splash and be used up
    // by that, which the spy's count of 0 shows.
    QTest::keyClick(frame, Qt::Key_A);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    EXPECT_EQ(spy.keys, 0);
    QTest::keyClick(frame, Qt::Key_A);
    EXPECT_EQ(spy.keys, 1) << "the next key goes on";
    frame->removeEventFilter(&spy);
    EXPECT_EQ(app.ExitInstance(), 0);
    // The switch is process-wide, so it is turned off again for tests that run later in this
    // process.
    CSplashWnd::EnableSplashScreen(false);
}

// "-i 3": instrument 3 is current in the region view and the tree's caret is on it.
TEST(EditorApp, TheInstrumentSwitchPutsTheTreesCaretOnThatInstrument)
{
    Prompts prompts;
    const std::string path = MakeOrb("five.orb", 5);
    // The number is written directly after the letter; a bare -i leaves the instrument unset.
    CEditorApp app({path, "-i3", "-s"});
    ASSERT_TRUE(app.InitInstance());
    CZrFrame* window = app.MainFrame()->ActiveFrame();
    ASSERT_NE(window, nullptr);
    QApplication::processEvents();
    // Counting starts at 0, so of the five instruments this is the fourth. It is not the first,
    // which would be current without the switch.
    CVoxInstrument* third = window->Doc().File().GetInstrument(3);
    EXPECT_EQ(window->Doc().GetCurrentInstrument(), third);
    CInstTreeView* tree = window->InstrumentTree();
    ASSERT_NE(tree, nullptr);
    const InstTreeNode* caret = tree->Model().NodeOf(tree->currentIndex());
    ASSERT_NE(caret, nullptr);
    EXPECT_EQ(caret->instrument, third) << "the caret is not on instrument 3";
    app.MainFrame()->close();
    EXPECT_EQ(app.ExitInstance(), 0);
}

// Keys reach the program's top-level window as a keyboard's do, and no menu is ever opened:
// the region view's Ctrl+C, Ctrl+X, Ctrl+V and Del act on its selected region, the Edit
// menu's Ctrl+Z undoes each edit and the File menu's Ctrl+S writes the file.
TEST(EditorApp, EveryMenuKeyActsWithoutItsMenuHavingBeenOpened)
{
    Prompts prompts;  // the delete question's default is Yes
    const std::string path = MakeOrb("keys.orb", 1);
    CEditorApp app({path, "-s"});
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* main = app.MainFrame();
    CZrFrame* window = main->ActiveFrame();
    ASSERT_NE(window, nullptr);
    auto* view = dynamic_cast<CRegionFormView*>(window->RegionPane());
    ASSERT_NE(view, nullptr);
    CZrDoc& doc = window->Doc();
    // An undo puts back a copy of the instrument: it is looked up each time.
    const auto inst = [&] { return doc.File().GetInstrument(0); };
    ASSERT_EQ(doc.GetCurrentInstrument(), inst());
    const int regions = inst()->GetRegionCount();
    ASSERT_GE(regions, 2);
    // The lowest key identifies the first region. After an undo or a paste the count alone would
    // not tell whether the region came back in its old place.
    const int low = inst()->GetRegion(0)->GetMinKey();

    // Keys go to the native window so that Qt routes them to the focus widget and the shortcuts
    // itself. windowHandle is null until the window has been created.
    QWindow* top = main->windowHandle();
    ASSERT_NE(top, nullptr);
    CKeyboardGraph* graph = view->Graph();
    // The focus is set again before every key because the edit before it may have moved it.
    // ASSERT_EQ in here leaves only the lambda, so the test body goes on after a failure.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QApplication::setActiveWindow(main);  // what the window manager does for a click on it
        graph->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), graph)
            << "the keyboard graph does not have the focus";
        QTest::keyClick(top, key, modifiers);
        QApplication::processEvents();
    };
    const auto selectFirst = [&] {
        graph->Model().SelectRegion(0);
        ASSERT_EQ(graph->Model().GetSelectedCount(), 1);
    };

    selectFirst();
    // An empty clipboard makes sure that the region format found afterwards comes from this copy.
    QApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* board = QApplication::clipboard()->mimeData();
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->hasFormat(QString::fromStdString(clip::FormatMime(clip::Format::RegionSet))))
        << "Ctrl+C copied nothing";

    // The region is not selected again, so this also needs the copy to have left the selection
    // alone.
    press(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(inst()->GetRegionCount(), regions - 1) << "Ctrl+X cut nothing";
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(inst()->GetRegionCount(), regions) << "Ctrl+Z did not undo the cut";
    EXPECT_EQ(inst()->GetRegion(0)->GetMinKey(), low);

    selectFirst();
    press(Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(inst()->GetRegionCount(), regions - 1) << "Del deleted nothing";
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(inst()->GetRegionCount(), regions) << "Ctrl+Z did not undo the delete";

    selectFirst();
    press(Qt::Key_X, Qt::ControlModifier);
    ASSERT_EQ(inst()->GetRegionCount(), regions - 1);
    // With nothing selected the paste has only the clipboard to go by, and the region must still
    // return to its old keys.
    graph->Model().ClearSelection();
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(inst()->GetRegionCount(), regions) << "Ctrl+V pasted nothing";
    EXPECT_EQ(inst()->GetRegion(0)->GetMinKey(), low) << "not pasted where it was cut from";

    // Without a pending change, the flag being clear after Ctrl+S would say nothing about saving.
    ASSERT_TRUE(doc.IsModified());
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(doc.IsModified()) << "Ctrl+S did not save";
    // The file is read back into a separate object, so the region count comes from the disk and
    // not from the open document.
    CVoxFile saved;
    ASSERT_TRUE(saved.Load(path.c_str(), nullptr, nullptr));
    ASSERT_EQ(saved.GetInstrumentCount(), 1);
    EXPECT_EQ(saved.GetInstrument(0)->GetRegionCount(), regions);
    main->close();
    EXPECT_EQ(app.ExitInstance(), 0);
}

TEST(EditorApp, ABadTempDirectoryIsToldAndTheDefaultKept)
{
    Prompts prompts;
    const std::string before = CVoxFile::GetTempDir();  // "" in a fresh process
    // The bad path has to be in the registry before InitInstance, which reads it at the start. It
    // is written straight to the registry, past the check that the Preferences dialog makes.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, kPreferencesKey, "TempDir", "/no/such/dir"));
    CEditorApp app({"-s"});
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(prompts.Saw("The temp directory is invalid; please check the Preferences."));
    EXPECT_EQ(std::string(CVoxFile::GetTempDir()), before);
    EXPECT_EQ(CSplashWnd::Current(), nullptr) << "-s: no splash";
    // At exit the library's directory is written back.
    app.MainFrame()->close();
    EXPECT_EQ(app.ExitInstance(), 0);
    // The fallback "x" tells a missing value from an empty one. The bad path has been overwritten,
    // so the next start is not warned again.
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kPreferencesKey, "TempDir", "x"), before);
    // Running and closing the frame must also have stored its placement; only its presence is
    // checked, as the numbers depend on the screen.
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "FramePosition", "").empty(), false);
}

}  // namespace
