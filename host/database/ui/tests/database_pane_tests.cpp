// The database component in the program's windows as Orbihost builds them: a folder of the
// test mapped to drive D holds Orb and wave files, the first-run step builds the database
// through the program's own maker and dialogs. Offscreen in the test process: the tree, a
// folder's files, searches, the tree menu's rebuild. End to end with the message server on the
// WAV card and its file monitor: a file copied onto D is logged, F5 brings it in, a search finds
// it, a double click loads it and a note sounds; a folder of Orb 1.0 files is converted.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_file.h"
#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/comp/component.h"
#include "host/core/comp/host_services.h"
#include "host/core/doc/main_doc.h"
#include "host/core/doc/main_view_rules.h"
#include "host/core/firstrun/firstrun_logic.h"
#include "host/core/settings/settings_panel.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/skin_table.h"
#include "host/core/upgrade/tests/old_orb.h"
#include "host/core/util/settings.h"
#include "host/database/database.h"
#include "host/database/refresh_prompt.h"
#include "host/database/ui/build_dialog.h"
#include "host/database/ui/database_component.h"
#include "host/database/ui/loader_pane.h"
#include "host/database/ui/program_database.h"
#include "host/database/ui/search_combo.h"
#include "host/ports/pages/dwave_builder.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/port_panel_logic.h"
#include "host/database/ui/soundseek_dialogs.h"
#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "shared/filespy_log.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/qt_modal.h"
#include "testing/wav_card.h"
#include "testing/x_screens.h"
#include "testing/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
namespace rt = orbi::testing;
using namespace orbi::host;
namespace ht = orbi::host::testing;
using ht::AnswerNo;
using ht::PumpUntil;

constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";
constexpr int kSoundseekPageArt = 39;  // the Soundseek page's picture in the skin's table

// What the Soundseek page says is watched, as the program words it.
std::string DatabaseWatchedLine()
{
    return orbi::db::WatchedFoldersLine(orbi::db::ReadWatchScope());
}

std::string CanRefresh()
{
    return orbi::reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "");
}

// Clicks OK on every refresh prompt that opens while `open` runs; DBCanRefresh as each showed.
std::vector<std::string> AnsweringPrompts(const std::function<void()>& open)
{
    std::vector<std::string> seen;
    QPointer<QWidget> answered;
    rt::WhileModal(open, [&] {
        auto* prompt = qobject_cast<orbi::db::ui::CRefreshPromptDialog*>(QApplication::activeModalWidget());
        if (!prompt || prompt == answered || !prompt->isVisible())
            return false;
        answered = prompt;
        seen.push_back(CanRefresh());
        if (auto* ok = qobject_cast<QPushButton*>(prompt->Control(orbi::db::kPromptOk)))
            QTest::mouseClick(ok, Qt::LeftButton);
        return false;
    });
    return seen;
}

// Drive D: the test's folder; the database's scans and the monitor kept to it.
void SetUpDriveD(const std::string& d)
{
    ASSERT_TRUE(orbi::drives::MapFolder('D', d));
    orbi::drives::ApplyDriveMap(orbi::drives::LoadDriveMap());
    ASSERT_EQ(GetDriveType("D:\\"), static_cast<UINT>(DRIVE_FIXED));
    std::string others;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (letter != 'D')
            others += letter;
    WriteSettingString("ExcludeDrives", others);
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 1u << ('D' - 'A'));
    orbi::reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "");
}

void WriteWave(const std::string& path)
{
    // 16-bit mono, 0.1 s of a quiet ramp.
    std::vector<std::uint8_t> b;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(std::uint8_t(v >> (8 * i)));
    };
    const auto text = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    const std::uint32_t frames = 4410;
    text("RIFF");
    u32(36 + 2 * frames);
    text("WAVE");
    text("fmt ");
    u32(16);
    u32(1 | 1 << 16);
    u32(44100);
    u32(88200);
    u32(2 | 16 << 16);
    text("data");
    u32(2 * frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        b.push_back(std::uint8_t(i));
        b.push_back(0);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// D's files: Piano (two files and Grand below it), Strings, Old (Orb 1.0 files).
void FillDriveD(const std::string& d)
{
    for (const char* folder : {"/Piano/Grand", "/Strings", "/Old"})
        fs::create_directories(d + folder);
    ASSERT_TRUE(ht::WriteSineOrb(d + "/Piano/grand piano.orb", "Grand", 1));
    WriteWave(d + "/Piano/soft piano.wav");
    ASSERT_TRUE(ht::WriteSineOrb(d + "/Piano/Grand/concert piano.orb", "Concert", 2));
    ASSERT_TRUE(ht::WriteSineOrb(d + "/Strings/piano strings.orb", "Wires", 3));
    ASSERT_TRUE(ht::WriteSineOrb(d + "/Strings/violin.orb", "Violin", 4));
    ASSERT_TRUE(ht::WriteOrb10(d + "/Old/first.orb", 1, 1, 1));
    ASSERT_TRUE(ht::WriteOrb10(d + "/Old/second.orb", 2, 1, 1));
}

// The first-run step as the program's checklist runs it: the program's maker, its dialogs.
bool BuildFirstRunDatabase()
{
    const firstrun::DatabaseMaker& maker = firstrun::SoundDatabaseMaker();
    if (!maker)
        return false;
    bool built = false;
    AnsweringPrompts([&] {
        std::unique_ptr<firstrun::CFirstRunDatabase> made = maker();
        built = made && made->OpenDatabase(false, true);
    });
    return built;
}

// The program's windows installed in `app`, its prompts answered by `prompts`, and the database
// built by the first run.
bool InstallWithDatabase(CHostApp& app, AnswerNo& prompts)
{
    app.SetPromptSeam(&prompts);
    InstallProgramWindows(app);
    return BuildFirstRunDatabase();
}

QString Text(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }

// The child of `parent` whose text starts with `start`.
QModelIndex ChildStarting(const QAbstractItemModel* model, const QModelIndex& parent, const QString& start)
{
    for (int row = 0; row < model->rowCount(parent); ++row)
        if (Text(model->index(row, 0, parent)).startsWith(start))
            return model->index(row, 0, parent);
    return {};
}

void Click(CLoaderTreeCtrl* tree, const QModelIndex& index)
{
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
}

// The first column's texts of the result list, "," between; its header's title first.
std::string Rows(CSoundseekResultList* list, bool withTitle = true)
{
    std::string out = withTitle ? list->model()->headerData(0, Qt::Horizontal).toString().toStdString() + ":" : "";
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        std::string text = Text(list->model()->index(row, 0)).toStdString();
        if (const std::size_t slash = text.rfind('/'); slash != std::string::npos)
            text = "~" + text.substr(slash + 1);  // a path: its file name
        out += (row ? "," : "") + text;
    }
    return out;
}

// A right click at `at` of a view's viewport, then the menu entry `entry`.
void ViewMenu(QAbstractItemView* view, const QPoint& at, const char* entry)
{
    rt::WhileModal(
        [&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view->viewport(), &event);
        },
        [&] { return rt::PickMenuEntry(entry); });
}

void TreeMenu(CLoaderTreeCtrl* tree, const QModelIndex& index, const char* entry)
{
    tree->scrollTo(index);
    ViewMenu(tree, tree->visualRect(index).center(), entry);
}

// A click as the window system gives it: to the top-level window, at the widget's point.
void WindowClick(QWidget* widget, QPoint at = QPoint(-1, -1))
{
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
}

// Keys as a real window gives them: to the window's focus widget.
void Keys(QWidget* window, const char* text)
{
    QTest::keyClicks(window->focusWidget(), QString::fromLatin1(text));
}

void Key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(window->focusWidget(), key, modifiers);
}

// The rows of the list and the lines of the hits popup.
std::string Hits(CSoundseekResultList* list, CSearchComboBox* box)
{
    return Rows(list) + "|" + box->Popup()->Lines().join(QStringLiteral(";")).toStdString();
}

// Counts the dialogs shown while it lives, by their template.
class ShownDialogs : public QObject {
public:
    ShownDialogs() { qApp->installEventFilter(this); }
    ~ShownDialogs() override { qApp->removeEventFilter(this); }
    int Count(unsigned templateName) const { return m_shown.count(templateName); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            if (const QVariant name = watched->property("templateName"); name.isValid())
                m_shown.append(name.toUInt());
        return false;
    }

private:
    QList<unsigned> m_shown;
};

class DatabasePane : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        SetStartupFlags(0);
        fs::remove_all(orbi::StateFolder("db"));  // each test's first run builds its own
        d = orbi::CanonicalPath(orbi::PathJoin(orbi::TempDirectory(), "drive-d-" + std::to_string(::getpid())));
        fs::remove_all(d);
        fs::create_directories(d);
        FillDriveD(d);
        SetUpDriveD(d);
    }
    void TearDown() override
    {
        orbi::drives::ForgetLetter('D');
        fs::remove_all(d);
    }
    std::string d;
};

TEST_F(DatabasePane, FoldersFilesAndSearchesInTheProgramsWindows)
{
    AnswerNo prompts;
    CHostApp app({"-nohw"});
    ASSERT_TRUE(InstallWithDatabase(app, prompts));
    ASSERT_TRUE(app.InitInstance());
    app.MainFrame()->resize(1100, 800);
    app.MainFrame()->show();
    CLoaderPane* pane = GetLoaderPane();
    ASSERT_NE(pane, nullptr);
    CSoundseekComponent* component = pane->Morph()->Database();
    ASSERT_NE(component, nullptr);
    CSoundseekResultList* list = component->ResultList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->objectName(), QStringLiteral("Corvane Database Component"));
    EXPECT_EQ(orbi::host::ui::ControlId(list), kLoaderDatabaseWindowId);
    EXPECT_EQ(list->parentWidget(), pane->Morph());

    CLoaderTreeCtrl* tree = pane->Tree();
    const QAbstractItemModel* model = tree->model();
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(Text(root), QStringLiteral("Local Sampler"));
    EXPECT_TRUE(list->isVisible()) << "the root shows the database";
    const QModelIndex drive = ChildStarting(model, root, QStringLiteral("D:\\ ("));
    ASSERT_TRUE(drive.isValid());
    tree->expand(drive);
    const QModelIndex piano = ChildStarting(model, drive, QStringLiteral("Piano"));
    const QModelIndex strings = ChildStarting(model, drive, QStringLiteral("Strings"));
    ASSERT_TRUE(piano.isValid() && strings.isValid());
    EXPECT_EQ(Text(ChildStarting(model, piano, QStringLiteral("Grand"))), QStringLiteral("Grand"));

    // A folder shows its files, then its sub-folders.
    Click(tree, piano);
    EXPECT_EQ(Rows(list), "Name:grand piano.orb,soft piano.wav,Grand");
    // A search: the folder and below, by path; its report's total first.
    const auto* report = pane->Search("piano");
    ASSERT_NE(report, nullptr);
    ASSERT_FALSE(report->empty());
    EXPECT_EQ(Rows(list), "Path:~grand piano.orb,~concert piano.orb,~soft piano.wav");  // by path
    // Another folder runs it there; an empty text shows the folder again.
    Click(tree, strings);
    EXPECT_EQ(Rows(list), "Path:~piano strings.orb");
    EXPECT_EQ(pane->Search(""), nullptr);
    EXPECT_EQ(Rows(list), "Name:piano strings.orb,violin.orb");
    // Sync Directory on a hit in a sub-folder selects that folder in the tree.
    Click(tree, piano);
    pane->Search("piano");
    ASSERT_EQ(Rows(list), "Path:~grand piano.orb,~concert piano.orb,~soft piano.wav");
    ViewMenu(list, list->visualRect(list->model()->index(1, 0)).center(), "&Sync Directory");
    EXPECT_EQ(Text(tree->currentIndex()), QStringLiteral("Grand"));
    EXPECT_EQ(Rows(list), "Path:~concert piano.orb");
    pane->Search("");
    // Recursive search off: only the folder's own matches, by name.
    pane->ExecuteCommand(orbi::db::kDbRecursive);
    EXPECT_EQ(pane->GetCommandState(orbi::db::kDbRecursive), 1);
    Click(tree, piano);
    pane->Search("piano");
    EXPECT_EQ(Rows(list), "Name:grand piano.orb,soft piano.wav");
    pane->Search("");

    // Rebuild from the root's menu: DBCanRefresh is "yes" when the rebuild asks (with "no" the
    // scan would be skipped without asking).
    orbi::reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "no");
    std::vector<std::string> seen;
    seen = AnsweringPrompts([&] { TreeMenu(tree, model->index(0, 0), "Re&build Entire Soundseek Database"); });
    ASSERT_FALSE(seen.empty()) << "the rebuild offered no scan";
    EXPECT_EQ(seen.front(), "yes");
    const QModelIndex again = ChildStarting(model, model->index(0, 0), QStringLiteral("D:\\ ("));
    ASSERT_TRUE(again.isValid());
    EXPECT_TRUE(ChildStarting(model, again, QStringLiteral("Piano")).isValid());
    Click(tree, ChildStarting(model, again, QStringLiteral("Strings")));
    EXPECT_EQ(Rows(list), "Name:piano strings.orb,violin.orb");

    // The Soundseek settings page's rebuild is enabled with the database and rebuilds it.
    orbi::host::ui::SendCommand(app.MainFrame(), 32839);  // View, Settings
    QPushButton* rebuild = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        for (QPushButton* b : app.MainFrame()->findChildren<QPushButton*>())
            if (orbi::host::ui::ControlId(b) == 1263)
                rebuild = b;
        return rebuild != nullptr;
    }));
    EXPECT_TRUE(rebuild->isEnabled());
    orbi::reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "no");
    seen = AnsweringPrompts([&] { rebuild->click(); });
    ASSERT_EQ(seen, std::vector<std::string>{"yes"});
    EXPECT_TRUE(ChildStarting(model, ChildStarting(model, model->index(0, 0), QStringLiteral("D:\\ (")),
                              QStringLiteral("Piano"))
                    .isValid());

    // The program's users: a performance saved through the document and an Orb file built as
    // the Distributed Wave page builds it are found by a word of their names.
    ASSERT_NE(GetMainDoc(), nullptr);
    ASSERT_TRUE(GetMainDoc()->OnSaveDocument(d + "/Strings/evening set.zrp"));
    pages::BuildOptions options;
    options.location = d + "/Piano/sunset pad.orb";
    options.download = false;
    ASSERT_TRUE(pages::BuildDWaveOrb(options, {{d + "/Piano/soft piano.wav", 60, true}}, nullptr,
                                     &orbi::db::ui::ProgramSoundDatabase().Pages(), nullptr, 0)
                    .built);
    pane->ExecuteCommand(orbi::db::kDbRecursive);
    Click(tree, model->index(0, 0));
    pane->Search("evening");
    EXPECT_EQ(Rows(list), "Path:~evening set.zrp");
    pane->Search("sunset");
    EXPECT_EQ(Rows(list), "Path:~sunset pad.orb");
    pane->Search("");
    // The host services add a new file in the scan filters' scope, none outside it.
    CComponentHost* services = orbi::comp::GetComponentHost();
    ASSERT_NE(services, nullptr);
    ASSERT_TRUE(ht::WriteSineOrb(d + "/Strings/cello.orb", "Cello", 6));
    EXPECT_TRUE(services->DatabaseAddFile((d + "/Strings/cello.orb").c_str()));
    const std::string outside = d + "-outside.orb";  // on the excluded drive C
    ASSERT_TRUE(ht::WriteSineOrb(outside, "Outside", 7));
    EXPECT_FALSE(services->DatabaseAddFile(outside.c_str()));
    fs::remove(outside);
    EXPECT_EQ(app.ExitInstance(), 0);
}

// A new program; `run` gets its pane. The first one builds the database as the first run does.
void RunProgram(const std::function<void(CHostApp&, CLoaderPane*)>& run, bool firstRun = false)
{
    AnswerNo prompts;
    CHostApp app({"-nohw"});
    app.SetPromptSeam(&prompts);
    InstallProgramWindows(app);
    if (firstRun) {
        ASSERT_TRUE(BuildFirstRunDatabase());
    }
    ASSERT_TRUE(app.InitInstance());
    app.MainFrame()->resize(1100, 800);
    app.MainFrame()->show();
    CLoaderPane* pane = GetLoaderPane();
    ASSERT_TRUE(pane && pane->CoolBar() && pane->CoolBar()->SearchBox());
    run(app, pane);
    EXPECT_EQ(app.ExitInstance(), 0);
}

QStringList Entries(QComboBox* box)
{
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

// The state of a command of the frame's router (bit 0 enabled, bit 1 checked).
int MenuState(CHostApp& app, int command)
{
    QAction* action = app.MainFrame()->Router()->Action(command);
    app.MainFrame()->Router()->UpdateAll();
    return action ? (action->isEnabled() ? 1 : 0) | (action->isChecked() ? 2 : 0) : -1;
}

// A change log of 100,000 lines waits at the start: the main window shows first, then the
// log is applied under its progress dialog, bringing in the file it names.
TEST_F(DatabasePane, AChangeLogWaitingAtTheStartIsAppliedAfterTheWindowShows)
{
    AnswerNo prompts;
    CHostApp app({"-nohw"});
    ASSERT_TRUE(InstallWithDatabase(app, prompts));
    const std::string added = d + "/Strings/cello.orb";
    ASSERT_TRUE(ht::WriteSineOrb(added, "Cello", 6));
    const std::string log = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());
    {
        std::ofstream out(log, std::ios::binary);
        for (int i = 0; i < 100000; ++i)
            out << *orbi::filespy::FormatLine(orbi::filespy::kOpDeleted, d + "/Gone/take" + std::to_string(i) + ".wav");
        out << *orbi::filespy::FormatLine(orbi::filespy::kOpChanged, added);
    }

    // Whether the main window showed when the log's progress dialog did.
    struct ProgressShows : QObject {
        std::function<void()> seen;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<orbi::db::ui::CBuildProgressDialog*>(watched))
                seen();
            return false;
        }
    } shows;
    std::vector<bool> windowShownAtProgress;
    shows.seen = [&] { windowShownAtProgress.push_back(app.MainFrame() && app.MainFrame()->isVisible()); };
    qApp->installEventFilter(&shows);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(PumpUntil([&] { return !fs::exists(log) && !fs::exists(log + ".tmp"); }));
    qApp->removeEventFilter(&shows);
    EXPECT_EQ(windowShownAtProgress, std::vector<bool>{true});
    auto* db = orbi::db::CSoundseekDatabase::Current();
    ASSERT_NE(db, nullptr);
    EXPECT_NE(db->FindFileByPath(added.c_str()), orbi::db::kNone);
}

TEST_F(DatabasePane, TheSearchBarSearchesAsTheUserTypesAndKeepsFavourites)
{
    const char* const kPianoHits = "Path:~grand piano.orb,~concert piano.orb,~soft piano.wav,~piano strings.orb";
    RunProgram([&](CHostApp& app, CLoaderPane* pane) {
        CSearchComboBox* box = pane->CoolBar()->SearchBox();
        CSearchHitsPopup* popup = box->Popup();
        ASSERT_NE(popup, nullptr) << "the main frame exists: the popup is made with the box";
        EXPECT_EQ(popup->parentWidget(), app.MainFrame());
        EXPECT_EQ(orbi::host::ui::ControlId(box), kLoaderSearchComboId);
        EXPECT_EQ(box->HelpHitTest(), 0x70000 + 62013);
        EXPECT_TRUE(box->isEnabled()) << "the root shows the database";
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(popup->IsShown());
        EXPECT_EQ(box->currentText(), QString()) << "no last search yet";
        CSoundseekResultList* list = pane->Morph()->Database()->ResultList();
        CLoaderTreeCtrl* tree = pane->Tree();
        const QAbstractItemModel* model = tree->model();
        const QModelIndex drive = ChildStarting(model, model->index(0, 0), QStringLiteral("D:\\ ("));
        tree->expand(drive);
        Click(tree, drive);
        const std::string driveFolder = Rows(list);

        // Typed: nothing until the timer; then the matches and the popup above the box.
        QLineEdit* edit = box->lineEdit();
        WindowClick(edit);
        Keys(app.MainFrame(), "PIA*");
        EXPECT_EQ(edit->text(), QStringLiteral("pia*")) << "no favourite begins so: lower case";
        EXPECT_TRUE(box->TimerActive());
        EXPECT_EQ(Rows(list), driveFolder);
        ASSERT_TRUE(PumpUntil([&] { return !box->TimerActive() && popup->IsShown(); }));
        EXPECT_EQ(Rows(list), kPianoHits);
        EXPECT_EQ(popup->Lines(),
                  (QStringList{"<STARTS WITH>", "PIA 4 hits in database", "---------", "Total Hits: 4"}));
        const QPoint boxAt = box->mapTo(app.MainFrame(), QPoint(0, 0));
        EXPECT_EQ(popup->x(), boxAt.x());
        EXPECT_EQ(popup->y() + popup->height(), boxAt.y() - 3);
        EXPECT_EQ(popup->height(), 10 + 4 * popup->CharHeight());
        EXPECT_FALSE(popup->List()->isEnabled());
        EXPECT_EQ(orbi::host::ui::ControlId(popup->List()), 1176);
        EXPECT_EQ(orbi::host::GetProfileString("LastSearch", ""), "pia*");
        // While it is up the cursor is the I-beam over the field and the arrow elsewhere.
        QTest::mouseMove(edit, edit->rect().center() + QPoint(3, 0));  // the click left the pointer at the centre
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
        QTest::mouseMove(tree->viewport(), QPoint(5, 5));
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);

        // A click on a button elsewhere: the popup goes and the button gets its click (Up
        // selects the root).
        CTLXFlatToolBar* bar = pane->CoolBar()->ToolBar();
        KitToolButton* up = bar->GetButtonWidget(bar->CommandToIndex(32775));
        ASSERT_TRUE(up && up->isEnabled());
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_FALSE(popup->IsShown());
        EXPECT_LT(popup->y() + popup->height(), 0) << "moved out of view above the frame";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the capture's cursor is gone";
        EXPECT_TRUE(PumpUntil([&] { return tree->currentIndex() == model->index(0, 0); })) << "the click did not reach Up";

        // Enter: searched at once and recorded; the 50 ms tick searches again.
        WindowClick(edit);
        Key(app.MainFrame(), Qt::Key_A, Qt::ControlModifier);
        Keys(app.MainFrame(), "pia*");
        Key(app.MainFrame(), Qt::Key_Return);
        EXPECT_EQ(Rows(list), kPianoHits);
        EXPECT_TRUE(popup->IsShown());
        EXPECT_EQ(Entries(box).value(0), QStringLiteral("pia*"));
        EXPECT_EQ(edit->cursorPosition(), 4);
        const int top = orbi::reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "MRUCurrentTop", 99);
        EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "MRUSearch" + std::to_string(top), ""), "pia*");
        EXPECT_TRUE(box->TimerActive());
        ASSERT_TRUE(PumpUntil([&] { return !box->TimerActive(); }));
        EXPECT_EQ(Rows(list), kPianoHits);

        // The spy scan's rerun runs the box's search again: the popup shows once more.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(model->index(0, 0)).center());
        ASSERT_FALSE(popup->IsShown());
        pane->Morph()->Database()->Model().RescanAndSearch(std::string(), false);
        EXPECT_TRUE(popup->IsShown());
        EXPECT_EQ(Rows(list), kPianoHits);

        // A second favourite; the wheel over the box changes nothing.
        WindowClick(edit);
        Key(app.MainFrame(), Qt::Key_A, Qt::ControlModifier);
        Keys(app.MainFrame(), "violin");
        Key(app.MainFrame(), Qt::Key_Return);
        ASSERT_EQ(Entries(box), (QStringList{"violin", "pia*"}));
        EXPECT_EQ(Rows(list), "Path:~violin.orb");
        ASSERT_TRUE(PumpUntil([&] { return !box->TimerActive(); }));
        QWheelEvent wheel(QPointF(5, 5), QPointF(box->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
        EXPECT_EQ(edit->text(), QStringLiteral("violin"));
        // Chosen from the dropped list (200 pixels with the box): searched at once.
        box->showPopup();
        QAbstractItemView* dropped = box->view();
        ASSERT_TRUE(PumpUntil([&] { return dropped->isVisible(); }));
        EXPECT_EQ(dropped->window()->height() + box->height(), 200);
        QTest::mouseClick(dropped->viewport(), Qt::LeftButton, {}, dropped->visualRect(dropped->model()->index(1, 0)).center());
        EXPECT_EQ(edit->text(), QStringLiteral("pia*"));
        EXPECT_EQ(Rows(list), kPianoHits);
        EXPECT_EQ(orbi::host::GetProfileString("LastSearch", ""), "pia*");
        EXPECT_TRUE(popup->IsShown());
        EXPECT_EQ(edit->cursorPosition(), 4);
        EXPECT_FALSE(box->TimerActive());

        // A new word completes from the favourites.
        Key(app.MainFrame(), Qt::Key_A, Qt::ControlModifier);
        Keys(app.MainFrame(), "PI");
        EXPECT_EQ(edit->text(), QStringLiteral("pia*"));
        EXPECT_EQ(edit->selectedText(), QStringLiteral("a*"));
        Key(app.MainFrame(), Qt::Key_Return);
        EXPECT_EQ(Entries(box).count(QStringLiteral("pia*")), 1) << "a listed text is not recorded again";
        ASSERT_TRUE(PumpUntil([&] { return !box->TimerActive(); }));

        // The commands from menu 177 of the tool bar's drop-down: toggled, written, checked.
        struct Option {
            int command;
            int code;
            const char* entry;
            const char* value;
        };
        for (const Option& o : {Option{32822, 13, "Show &Keyword Hit Report", "DBShowHits"},
                                Option{32823, 14, "Hit Reporting &Verbose", "DBHitsVerbose"},
                                Option{32827, 16, "&Complete Searches", "DBCompleteSearches"}}) {
            SCOPED_TRACE(o.entry);
            EXPECT_EQ(pane->GetCommandState(o.code), 3);
            EXPECT_EQ(MenuState(app, o.command), 3);
            KitToolButton* audition = bar->GetButtonWidget(bar->CommandToIndex(kLoaderAuditionCommand));
            Q_EMIT audition->dropDownPressed();  // as a press on its arrow
            QMenu* menu = bar->OpenDropDown();
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(PumpUntil([&] { return menu->isVisible(); }));
            QAction* action = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == QString::fromLatin1(o.entry))
                    action = a;
            ASSERT_NE(action, nullptr);
            EXPECT_TRUE(action->isChecked());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            EXPECT_EQ(orbi::host::GetProfileInt(o.value, 7), 0);
            EXPECT_EQ(pane->GetCommandState(o.code), 1);
            EXPECT_EQ(MenuState(app, o.command), 1);
        }
        EXPECT_FALSE(popup->IsShown()) << "hits off: emptied";
        EXPECT_FALSE(popup->HasLines());
        // Completion off: typed text stays as typed.
        Key(app.MainFrame(), Qt::Key_A, Qt::ControlModifier);
        Keys(app.MainFrame(), "PI");
        EXPECT_EQ(edit->text(), QStringLiteral("PI"));

        // The same options from the Soundseek settings page, clicked back on.
        orbi::host::ui::SendCommand(app.MainFrame(), 32839);  // View, Settings
        auto* panel = GetHostObjectAs<orbi::host::settings::CSettingsPanel>(HostObject::SettingsPanel);
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(panel->Morph()->SelectPage(3, true));
        orbi::host::settings::CSoundseekPage* page = panel->Soundseek();
        ASSERT_TRUE(PumpUntil([&] { return page->isVisible(); }));
        for (auto [id, code, value] : {std::tuple{1387, 13, "DBShowHits"}, std::tuple{1388, 14, "DBHitsVerbose"},
                                       std::tuple{1389, 16, "DBCompleteSearches"}}) {
            SCOPED_TRACE(value);
            QCheckBox* check = nullptr;
            for (QCheckBox* c : page->findChildren<QCheckBox*>())
                if (orbi::host::ui::ControlId(c) == id)
                    check = c;
            ASSERT_TRUE(check && check->isVisible());
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
            EXPECT_EQ(orbi::host::GetProfileInt(value, 7), 1);
            EXPECT_EQ(pane->GetCommandState(code), 3);
        }
        // Clear Search Favorites: the list and the values emptied, MRUCurrentTop kept.
        QPushButton* clear = nullptr;
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (orbi::host::ui::ControlId(b) == 1266)
                clear = b;
        ASSERT_TRUE(clear && clear->isVisible());
        const DWORD topBefore = orbi::reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "MRUCurrentTop", 99);
        EXPECT_EQ(int(topBefore), top + 1) << "violin went after pia*";
        QTest::mouseClick(clear, Qt::LeftButton);
        EXPECT_EQ(box->count(), 0);
        for (int slot = 0; slot < 20; ++slot)
            EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "MRUSearch" + std::to_string(slot), "x"), "");
        EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "MRUCurrentTop", 99), topBefore);
        EXPECT_EQ(MenuState(app, 32828), 1) << "the database gives Clear Favorites enabled";
        // Recorded again, for the next program.
        orbi::host::ui::SendCommand(app.MainFrame(), 32839);
        box->lineEdit()->setText(QString());
        WindowClick(edit);
        Keys(app.MainFrame(), "pia*");
        Key(app.MainFrame(), Qt::Key_Return);
        ASSERT_TRUE(PumpUntil([&] { return !box->TimerActive(); }));
        EXPECT_EQ(Entries(box), QStringList{QStringLiteral("pia*")});
    }, true);

    // A new program: the favourite listed first, the last search run again without the popup.
    RunProgram([&](CHostApp&, CLoaderPane* pane) {
        CSearchComboBox* box = pane->CoolBar()->SearchBox();
        EXPECT_EQ(Entries(box).value(0), QStringLiteral("pia*"));
        EXPECT_EQ(box->currentText(), QStringLiteral("pia*"));
        EXPECT_EQ(Rows(pane->Morph()->Database()->ResultList()), kPianoHits);
        ASSERT_NE(box->Popup(), nullptr);
        EXPECT_FALSE(box->Popup()->IsShown());
        EXPECT_FALSE(box->Popup()->HasLines());
    });
    // Shift held at the start, or StopLastSearch 1: the box stays empty.
    QWidget keys;
    QTest::keyPress(&keys, Qt::Key_Shift, Qt::ShiftModifier);
    ASSERT_TRUE(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
    RunProgram([&](CHostApp&, CLoaderPane* pane) {
        EXPECT_EQ(pane->CoolBar()->SearchBox()->currentText(), QString());
        EXPECT_EQ(Rows(pane->Morph()->Database()->ResultList()).rfind("Name:", 0), 0u) << "no search ran";
    });
    QTest::keyRelease(&keys, Qt::Key_Shift);
    WriteProfileInt("StopLastSearch", 1);
    RunProgram([&](CHostApp&, CLoaderPane* pane) {
        EXPECT_EQ(pane->CoolBar()->SearchBox()->currentText(), QString());
        EXPECT_EQ(Entries(pane->CoolBar()->SearchBox()).value(0), QStringLiteral("pia*"));
    });
}

TEST_F(DatabasePane, ADamagedDatabaseIsReplacedByItsBackupSaidOnceAndNeverSearched)
{
    const char* const kPianoHits = "Path:~grand piano.orb,~concert piano.orb,~soft piano.wav,~piano strings.orb";
    // Built at the first run; backed up when the program starts.
    RunProgram([&](CHostApp&, CLoaderPane* pane) {
        pane->Search("piano");
        EXPECT_EQ(Rows(pane->Morph()->Database()->ResultList()), kPianoHits);
    }, true);
    // A file the backup does not hold, then every page after the schema's overwritten.
    ASSERT_TRUE(ht::WriteSineOrb(d + "/Strings/upright piano.orb", "Upright", 8));
    const std::string file = orbi::db::CSoundseekStore::DatabasePath();
    ASSERT_FALSE(fs::exists(file + "-wal") && fs::file_size(file + "-wal") > 0) << "the log was not folded in";
    const auto size = fs::file_size(file);
    ASSERT_GT(size, 3 * 4096u);
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(2 * 4096);
        const std::string junk(std::size_t(size) - 2 * 4096, '\xA5');
        out.write(junk.data(), std::streamsize(junk.size()));
    }
    std::vector<std::string> told;
    const auto previous = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        told.push_back(r.text);
        return orbi::PromptDefaultAnswer(r.style);
    });
    RunProgram([&](CHostApp&, CLoaderPane* pane) {
        pane->Search("piano");
        EXPECT_EQ(Rows(pane->Morph()->Database()->ResultList()), kPianoHits) << "the backup's hits";
        pane->Search("strings");
        pane->Search("");
    });
    orbi::SetPromptHandler(previous);
    EXPECT_EQ(told, std::vector<std::string>{HostString(IDS_DB_DAMAGED_RESTORED)});
}

// The Soundseek page of the settings panel shown in the program's main window: its buttons
// and check boxes each at least at their size and none over another; each of its controls,
// groups and texts inside the frame the page draws at its top left (its picture, at the skin
// table's size); what is watched shown whole, or cut with an ellipsis and told whole by its
// tip. An empty text when so.
std::string SoundseekPageFaults(CHostApp& app, const std::string& picture)
{
    orbi::host::ui::SendCommand(app.MainFrame(), 32839);  // View, Settings
    auto* panel = GetHostObjectAs<orbi::host::settings::CSettingsPanel>(HostObject::SettingsPanel);
    if (!panel || !panel->Morph()->SelectPage(3, true))
        return "no Soundseek page";
    QWidget* page = panel->Soundseek();
    if (!PumpUntil([&] { return page->isVisible(); }))
        return "the page does not show";
    QApplication::processEvents();
    if (!picture.empty())
        app.MainFrame()->grab().save(QString::fromStdString(picture));
    const orbi::host::SkinBitmapInfo* art = orbi::host::SkinBitmapAt(kSoundseekPageArt);
    const QRect frame = QRect(0, 0, art->width, art->height) & page->rect();
    std::string faults;
    const auto where = [&](QWidget* w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); };
    std::vector<std::pair<QString, QRect>> placed;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
        if (!b->isVisible())
            continue;
        const QRect r = where(b);
        if (r.width() < b->sizeHint().width() || r.height() < b->sizeHint().height())
            faults += "'" + b->text().toStdString() + "' clipped; ";
        for (const auto& [text, other] : placed)
            if (r.intersects(other))
                faults += "'" + b->text().toStdString() + "' over '" + text.toStdString() + "'; ";
        placed.emplace_back(b->text(), r);
    }
    for (QWidget* w : page->findChildren<QWidget*>()) {
        const QString name = qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                             : qobject_cast<QGroupBox*>(w)   ? qobject_cast<QGroupBox*>(w)->title()
                             : qobject_cast<QLabel*>(w)      ? qobject_cast<QLabel*>(w)->text()
                                                             : QString();
        if (w->isVisible() && !name.isEmpty() && !frame.contains(where(w)))
            faults += "'" + name.toStdString() + "' outside the frame; ";
    }
    if (auto* watched = page->findChild<QLabel*>(QStringLiteral("watchedFolders")); watched && watched->isVisible()) {
        const std::string whole = DatabaseWatchedLine(), shown = watched->text().toStdString();
        const bool cut = shown != whole;
        if (cut && (!shown.ends_with("\u2026") || watched->toolTip().isEmpty()))
            faults += "what is watched shows as '" + shown + "'; ";
    }
    return placed.size() < 12 ? "only " + std::to_string(placed.size()) + " controls shown" : faults;
}

TEST_F(DatabasePane, TheSoundseekPageShowsEveryControlWhole)
{
    RunProgram([&](CHostApp& app, CLoaderPane*) { EXPECT_EQ(SoundseekPageFaults(app, ""), ""); }, true);
}

// args: the offscreen screen's configuration, a picture to save ("" for none).
ORBI_TEST_CHILD(soundseek_page_on_a_screen)
{
    const std::string platform = "offscreen:configfile=" + args.at(0);
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    static int argc = 1;
    static char name[] = "Orbihost";
    static char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    const QSize screen = QGuiApplication::primaryScreen()->size();
    CHECK_OR(screen == QSize(1600, 1200), 2, "the screen is %dx%d", screen.width(), screen.height());
    orbi::drives::ApplyDriveMap(orbi::drives::LoadDriveMap());
    AnswerNo prompts;
    CHostApp app({"-nohw"});
    app.SetPromptSeam(&prompts);
    InstallProgramWindows(app);
    CHECK_OR(BuildFirstRunDatabase(), 3, "the first run built no database");
    CHECK_OR(app.InitInstance(), 4, "the program did not start");
    app.MainFrame()->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    app.MainFrame()->show();
    const std::string faults = SoundseekPageFaults(app, args.at(1));
    CHECK_OR(faults.empty(), 5, "at 1600x1200: %s", faults.c_str());
    CHECK_OR(app.ExitInstance() == 0, 6, "exit");
    return 0;
}

TEST_F(DatabasePane, TheSoundseekPageAt1600x1200)
{
    const std::string config = d + "-screen.json";
    std::ofstream(config) << R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1600, "height": 1200,)"
                             R"( "logicalDpiX": 96, "logicalDpiY": 96, "dpr": 1}]})";
    const char* picture = std::getenv("ORBI_SOUNDSEEK_PICTURE");  // to look at it
    EXPECT_EQ(rt::RunChild("soundseek_page_on_a_screen", {config, picture ? picture : ""}), 0);
    fs::remove(config);
}

// Where each build progress dialog shows, once the window manager has framed it: the middle of
// its frame against the middle of its owner's (the program's window), or of the screen's free
// area when it has none. The dialog shows while the work goes on: it is looked at when the work
// next lets events run.
class BuildDialogPlacement : public QObject {
public:
    BuildDialogPlacement() { qApp->installEventFilter(this); }
    ~BuildDialogPlacement() override { qApp->removeEventFilter(this); }
    int shown = 0;
    std::vector<std::string> placed;  // "owner" or "screen" for each one centred on it; else where it was

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(object);
        if (event->type() != QEvent::Show || !dialog || dialog->property("templateName").toUInt() != 364u)
            return false;
        ++shown;
        QTimer::singleShot(0, dialog, [this, dialog] { Look(dialog); });
        return false;
    }

private:
    void Look(QDialog* dialog)
    {
        QWindow* window = dialog->windowHandle();
        if (!PumpUntil([&] { return window->isExposed() && window->frameGeometry() != window->geometry(); }))
            return placed.push_back("never framed");
        const QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        const QRect frame = window->frameGeometry();
        const QRect over = owner ? owner->windowHandle()->frameGeometry() : dialog->screen()->availableGeometry();
        // Placed before it is framed, by the frame its owner has (a window manager may frame a
        // dialog a pixel otherwise); without an owner, by none: what its frame adds is unknown
        // until the window manager has framed it.
        const QPoint off = frame.center() - over.center();
        const QSize added = owner ? QSize(0, 0) : frame.size() - window->geometry().size();
        if (std::abs(off.x()) <= added.width() / 2 + 2 && std::abs(off.y()) <= added.height() / 2 + 2)
            return placed.push_back(owner ? "owner" : "screen");
        placed.push_back("at (" + std::to_string(frame.x()) + ", " + std::to_string(frame.y()) + "), its middle " +
                         std::to_string(off.x()) + ", " + std::to_string(off.y()) + " from its " +
                         (owner ? "owner's" : "screen's"));
    }
};

// args: the display, a folder for the pictures.
ORBI_TEST_CHILD(database_windows_under_x)
{
    const auto qt = rt::XcbApplication(args.at(0));
    const std::string shots = args.at(1);
    orbi::drives::ApplyDriveMap(orbi::drives::LoadDriveMap());
    BuildDialogPlacement placement;
    AnswerNo prompts;
    CHostApp app({"-nohw"});
    app.SetPromptSeam(&prompts);
    InstallProgramWindows(app);
    CHECK_OR(BuildFirstRunDatabase(), 2, "the first run built no database");
    std::string faults;  // what is out of place, all of it
    if (placement.placed != std::vector<std::string>{"screen"})
        faults += "the first run's build dialog (" + std::to_string(placement.shown) +
                  " shown) not in the middle of the screen: " +
                  (placement.placed.empty() ? std::string("not looked at") : placement.placed[0]) + "; ";
    CHECK_OR(app.InitInstance(), 3, "the program did not start");

    // Maximised, as users have it: the Soundseek page's controls lie inside its frame.
    QWidget* frame = app.MainFrame();
    frame->showMaximized();
    CHECK_OR(PumpUntil([&] { return frame->isMaximized() && frame->windowHandle()->isExposed(); }), 4,
             "the main window did not show maximised");
    const std::string page = SoundseekPageFaults(app, shots + "/soundseek_page.png");
    if (!page.empty())
        faults += "the Soundseek page: " + page;

    // A window of its own size to the screen's right: "Rebuild Entire Soundseek Database" shows
    // its progress over it.
    frame->showNormal();
    const QRect screen = frame->screen()->availableGeometry();
    frame->setGeometry(QRect(screen.right() - 1100, screen.top() + 40, 1060, screen.height() * 3 / 4));
    CHECK_OR(PumpUntil([&] { return !frame->isMaximized() && frame->width() == 1060 && frame->windowHandle()->isExposed(); }),
             5, "the main window did not take its size");
    auto* panel = GetHostObjectAs<orbi::host::settings::CSettingsPanel>(HostObject::SettingsPanel);
    auto* rebuild = panel ? qobject_cast<QPushButton*>(orbi::host::ui::FindControl(panel->Soundseek(), 1263)) : nullptr;
    CHECK_OR(rebuild && rebuild->isVisible() && rebuild->isEnabled(), 5, "no Rebuild button to click");
    rt::XvfbServer x;
    x.Connect(args.at(0));
    const auto click = [&](QWidget* w) {
        const QPoint at = w->mapToGlobal(w->rect().center());
        return x.ClickWith(at.x(), at.y(), 1);
    };
    // The build's question is answered as a user does.
    QPointer<QWidget> answered;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* prompt = qobject_cast<orbi::db::ui::CRefreshPromptDialog*>(QApplication::activeModalWidget());
        if (prompt && prompt != answered && prompt->isVisible() && prompt->windowHandle()->isExposed()) {
            answered = prompt;
            click(prompt->Control(orbi::db::kPromptOk));
        }
    });
    answer.start();
    CHECK_OR(click(rebuild), 5, "no click");
    CHECK_OR(PumpUntil([&] { return placement.placed.size() == 2 && !QApplication::activeModalWidget(); }), 5,
             "%d build dialog(s) shown, %zu looked at", placement.shown, placement.placed.size());
    answer.stop();
    if (placement.placed[1] != "owner")
        faults += "the rebuild's dialog not over the program's window: " + placement.placed[1] + "; ";
    CHECK_OR(app.ExitInstance() == 0, 6, "exit");
    CHECK_OR(faults.empty(), 7, "%s", faults.c_str());
    return 0;
}

// Under a window manager at each screen size, with several folders included: the first run's
// build dialog in the middle of the screen, the rebuild's over the program's window, and the
// Soundseek page's controls inside its frame.
TEST_F(DatabasePane, TheBuildDialogsAndTheSoundseekPageUnderAWindowManager)
{
    std::string included;
    for (const char* folder : {"/Piano/Grand", "/Strings", "/Old", "/Piano"})
        included += (included.empty() ? "" : "|") + d + folder;
    orbi::reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
    orbi::reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", included);
    rt::RunAtEachScreenSize("database_windows_under_x", DATABASE_SHOTS_DIR, [](const std::string&) {
        fs::remove_all(orbi::StateFolder("db"));  // each first run builds its own
        return std::vector<std::string>{};
    }, 60000);
}

// Stops in the middle of the first-run build: once the build dialog shows, the file `ready` is
// written and the program waits to be killed. args: `ready`.
ORBI_TEST_CHILD(database_build_to_be_killed)
{
    const std::unique_ptr<QApplication> qt = ht::OffscreenApplication();
    orbi::drives::ApplyDriveMap(orbi::drives::LoadDriveMap());
    AnswerNo prompts;
    CHostApp app({"-nohw"});
    app.SetPromptSeam(&prompts);
    InstallProgramWindows(app);
    // Tried at each turn of the event loop; the build dialog handles events while it works.
    std::function<void()> stopInTheBuild = [&] {
        const auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible() && dialog->property("templateName").toUInt() == 364u &&
            fs::exists(orbi::db::CSoundseekDatabase::BuildMarkerPath())) {
            std::ofstream(args.at(0)) << "building";
            for (;;)
                ::pause();
        }
        QTimer::singleShot(0, stopInTheBuild);
    };
    QTimer::singleShot(0, stopInTheBuild);
    BuildFirstRunDatabase();
    return 9;  // the build ended: it was never stopped
}

TEST_F(DatabasePane, ABuildKilledMidwayIsOfferedAtTheNextStartAndCompleted)
{
    const std::string ready = d + "-building";
    const pid_t child = rt::SpawnChild("database_build_to_be_killed", {ready});
    ASSERT_GT(child, 0);
    // Bounded by the test's timeout, never by a sleep's length.
    while (!fs::exists(ready)) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the program ended before it was killed";
        ::usleep(10000);
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_EQ(rt::WaitChild(child), 128 + SIGKILL);
    fs::remove(ready);
    ASSERT_TRUE(fs::exists(orbi::db::CSoundseekDatabase::BuildMarkerPath()));

    // The next start asks once; Yes (and OK to the build prompt) completes the build.
    std::vector<std::string> told;
    const auto previous = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        told.push_back(r.text);
        return IDYES;
    });
    {
        AnswerNo prompts;
        CHostApp app({"-nohw"});
        app.SetPromptSeam(&prompts);
        InstallProgramWindows(app);
        bool started = false;
        const std::vector<std::string> buildPrompts = AnsweringPrompts([&] { started = app.InitInstance(); });
        ASSERT_TRUE(started);
        EXPECT_EQ(buildPrompts.size(), 1u);
        app.MainFrame()->show();
        CLoaderPane* pane = GetLoaderPane();
        ASSERT_TRUE(pane && pane->Morph()->Database());
        pane->Search("piano");
        EXPECT_EQ(Rows(pane->Morph()->Database()->ResultList()),
                  "Path:~grand piano.orb,~concert piano.orb,~soft piano.wav,~piano strings.orb");
        pane->Search("");
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    orbi::SetPromptHandler(previous);
    EXPECT_EQ(told, std::vector<std::string>{HostString(IDS_DB_BUILD_UNFINISHED)});
    EXPECT_FALSE(fs::exists(orbi::db::CSoundseekDatabase::BuildMarkerPath()));
}

// args: drive D's folder, the Orb file to copy onto it, the card's file.
ORBI_TEST_CHILD(database_pane_end_to_end)
{
    const std::unique_ptr<QApplication> qt = ht::OffscreenApplication();
    const std::string d = args.at(0);
    orbi::drives::ApplyDriveMap(orbi::drives::LoadDriveMap());
    CHECK_OR(GetDriveType("D:\\") == DRIVE_FIXED, 2, "D is no fixed drive");
    AnswerNo prompts;
    {
        CHostApp app({});
        app.SetPromptSeam(&prompts);
        InstallProgramWindows(app);
        CHECK_OR(BuildFirstRunDatabase(), 3, "the first run built no database");
        CHECK_OR(app.InitInstance(), 4, "the program did not start");
        CEngineHost* host = GetEngineHost();
        CHECK_OR(host && host->IsRunning(), 5, "no engine");
        app.MainFrame()->resize(1100, 800);
        app.MainFrame()->show();
        QCoreApplication::processEvents();  // the start's look at the change log, with none waiting
        CLoaderPane* pane = GetLoaderPane();
        CSoundseekComponent* component = pane ? pane->Morph()->Database() : nullptr;
        CHECK_OR(component, 6, "no database component");
        CSoundseekResultList* list = component->ResultList();
        CLoaderTreeCtrl* tree = pane->Tree();
        const QAbstractItemModel* model = tree->model();
        const auto driveD = [&] { return ChildStarting(model, model->index(0, 0), QStringLiteral("D:\\ (")); };
        const auto folder = [&](const char* name) { return ChildStarting(model, driveD(), QString::fromLatin1(name)); };
        CHECK_OR(folder("Piano").isValid(), 7, "D has no Piano folder");
        Click(tree, folder("Piano"));
        CHECK_OR(Rows(list) == "Name:grand piano.orb,soft piano.wav,Grand", 8, "Piano lists %s", Rows(list).c_str());

        // A file copied onto D is logged by the monitor in the server.
        const std::string copied = d + "/Piano/new tune.orb";
        fs::copy_file(args.at(1), copied);
        const std::string log = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());
        const std::string line = *orbi::filespy::FormatLine(orbi::filespy::kOpChanged, copied);
        const auto logged = [&] {
            std::ifstream in(log);
            return std::string(std::istreambuf_iterator<char>(in), {}).find(line) != std::string::npos;
        };
        CHECK_OR(PumpUntil(logged, 60000), 9, "the monitor did not log %s in %s", copied.c_str(), log.c_str());

        // F5, the prompt (shown: its "don't display" check off) answered OK: the file is in the
        // database and the folder shows it.
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 0);
        const std::vector<std::string> asked = AnsweringPrompts(
            [&] { orbi::host::ui::SendCommand(app.MainFrame(), int(ID_REFRESH_RECENT)); });
        CHECK_OR(asked.size() == 1, 10, "F5 asked %zu times", asked.size());
        orbi::db::CSoundseekDatabase* db = orbi::db::CSoundseekDatabase::Current();
        CHECK_OR(db && db->FindFileByPath(copied.c_str()) != orbi::db::kNone, 11, "F5 did not bring the file in");
        CHECK_OR(Rows(list) == "Name:grand piano.orb,new tune.orb,soft piano.wav,Grand", 12, "Piano lists %s",
                 Rows(list).c_str());

        // A search finds it; a double click on its row loads it on the first free channel.
        pane->Search("tune");
        CHECK_OR(Rows(list) == "Path:~new tune.orb", 13, "the search lists %s", Rows(list).c_str());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        std::string name;
        CHECK_OR(PumpUntil([&] { return host->GetInstrumentName(0, &name, 0) && name == "Tune"; }), 14,
                 "channel 1 holds '%s'", name.c_str());
        CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning(); }), 15, "the load did not end");
        CHECK_OR(rt::WaitWavCardWrote(args.at(2), 4 * 1024, 30000), 16, "the card does not write");
        CHECK_OR(host->SendShortMidiCommand(0, 0x90, 60, 110), 17, "note-on refused");
        CHECK_OR(rt::WaitWavCardWrote(args.at(2), 4 * 44100, 30000), 18, "the card stopped");
        CHECK_OR(host->SendShortMidiCommand(0, 0x80, 60, 0), 19, "note-off refused");
        // F5 does nothing while a voice plays.
        CHECK_OR(PumpUntil([&] { return host->GetKx()->GetCurVoices() == 0; }), 24, "the note never ended");
        pane->Search("");

        // A performance holding it is saved; the file moves on D and F5 tells the database;
        // the performance opened after an engine reset finds the file by its instrument's GUID.
        const std::string performance = d + "/tune set.zrp";
        CHECK_OR(GetMainDoc() && GetMainDoc()->OnSaveDocument(performance), 30, "the performance was not saved");
        // A search typed in the box over D; the file moves and F5, pressed in the window, shows
        // its progress dialog while the change log is applied; then the search shows what the
        // same search typed again shows.
        CSearchComboBox* box = pane->CoolBar()->SearchBox();
        const auto typed = [&](const char* text) {
            WindowClick(box->lineEdit());
            Key(app.MainFrame(), Qt::Key_A, Qt::ControlModifier);
            Keys(app.MainFrame(), text);
            Key(app.MainFrame(), Qt::Key_Return);
            return Hits(list, box);
        };
        tree->scrollTo(driveD());
        WindowClick(tree->viewport(), tree->visualRect(driveD()).center());
        CHECK_OR(tree->currentIndex() == driveD(), 42, "the click did not select D");
        const std::string before = typed("tune");
        CHECK_OR(before.rfind("Path:~new tune.orb,~tune set.zrp|", 0) == 0, 43, "the search shows %s", before.c_str());
        const std::string moved = d + "/Strings/moved tune.orb";
        fs::rename(copied, moved);
        const std::string movedLine = *orbi::filespy::FormatLine(orbi::filespy::kOpRenamed, copied, moved);
        const auto movedLogged = [&] {
            std::ifstream in(log);
            return std::string(std::istreambuf_iterator<char>(in), {}).find(movedLine) != std::string::npos;
        };
        CHECK_OR(PumpUntil(movedLogged, 60000), 31, "the monitor did not log the move");
        ShownDialogs shown;
        const std::vector<std::string> askedAgain = AnsweringPrompts([&] { Key(app.MainFrame(), Qt::Key_F5); });
        CHECK_OR(askedAgain.size() == 1, 29, "the second F5 asked %zu times", askedAgain.size());
        CHECK_OR(shown.Count(364) == 1, 44, "F5 showed its progress dialog %d times", shown.Count(364));
        CHECK_OR(db->FindFileByPath(moved.c_str()) != orbi::db::kNone && db->FindFileByPath(copied.c_str()) == orbi::db::kNone,
                 32, "F5 did not bring the move in");
        const std::string afterF5 = Hits(list, box);
        const std::string again = typed("tune");
        CHECK_OR(afterF5 == again && again.rfind("Path:~moved tune.orb,~tune set.zrp|", 0) == 0, 45,
                 "after F5 the search shows %s, typed again %s", afterF5.c_str(), again.c_str());
        Key(app.MainFrame(), Qt::Key_A, Qt::ControlModifier);
        Key(app.MainFrame(), Qt::Key_Delete);
        Key(app.MainFrame(), Qt::Key_Return);
        CHECK_OR(host->Reset(1) && PumpUntil([&] { return host->IsChannelFree(0, 0); }), 33, "the reset left channel 1");
        GetMainDoc()->OpenDocumentFile(performance);
        CHECK_OR(PumpUntil([&] { return host->GetInstrumentName(0, &name, 0) && name == "Tune"; }), 34,
                 "after the performance channel 1 holds '%s'", name.c_str());
        CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning(); }), 35, "the load did not end");

        // Rows dragged onto port 1's channel list with the mouse of the main window: the Orb
        // file loads on channel 5, the performance file loads its instrument on channel 4; a
        // drag given up with Escape drops nothing. After each the next click reaches the tree.
        ports::CPortPanel* panel = ports::GetPortPanelWindow(0);
        CHECK_OR(panel && panel->isVisible(), 36, "port 1 is not shown");
        CHECK_OR(host->Reset(1) && PumpUntil([&] { return host->IsChannelFree(0, 0); }), 37, "the reset left channel 1");
        Click(tree, driveD());
        pane->Search("tune");
        CHECK_OR(Rows(list) == "Path:~moved tune.orb,~tune set.zrp", 38, "the search lists %s", Rows(list).c_str());
        pane->Search("");
        ports::CChannelWindow* channels = panel->ChannelWindow();
        QWidget* frame = app.MainFrame();
        QWindow* window = frame->windowHandle();
        const auto channelPoint = [&](int row) {
            const auto& rect = channels->Logic().Row(row).rect;
            return channels->mapTo(frame, QPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
        };
        const auto rowPoint = [&](int row) {
            return list->viewport()->mapTo(frame, list->visualRect(list->model()->index(row, 0)).center());
        };
        // Press on a row and move past the drag distance: the drag runs.
        const auto startDrag = [&](int row) {
            QTest::mousePress(window, Qt::LeftButton, {}, rowPoint(row));
            QTest::mouseMove(window, rowPoint(row) + QPoint(0, 30));
            return list->DraggedRecord() != nullptr;
        };
        // A click on a folder of D in the tree, through the window: selected.
        const auto treeClickWorks = [&](const char* name) {
            const QModelIndex item = folder(name);
            tree->scrollTo(item);
            WindowClick(tree->viewport(), tree->visualRect(item).center());
            return tree->currentIndex() == item;
        };
        // A row dragged onto a channel's row and dropped: the drag's format.
        const auto dropOn = [&](int row, int channel) {
            const std::int32_t format = startDrag(row) ? list->DragFormat() : 0;
            QTest::mouseMove(window, channelPoint(channel));
            QTest::mouseRelease(window, Qt::LeftButton, {}, channelPoint(channel));
            return format;
        };
        struct Drop {
            int row, channel;
            std::int32_t format;
            const char* after;  // the tree folder clicked afterwards
        };
        for (const Drop& drop : {Drop{0, 4, orbi::db::kResultDragInstrument, "Strings"},
                                 Drop{1, 3, orbi::db::kResultDragPerformance, "Piano"}}) {
            Click(tree, driveD());
            pane->Search("tune");
            CHECK_OR(dropOn(drop.row, drop.channel) == drop.format, 46, "row %d gave no drag", drop.row);
            CHECK_OR(list->DragImage() == nullptr, 47, "the drag picture stays");
            CHECK_OR(PumpUntil([&] { return host->GetInstrumentName(0, &name, drop.channel) && name == "Tune"; }), 48,
                     "after the drop channel %d holds '%s'", drop.channel + 1, name.c_str());
            CHECK_OR(PumpUntil([&] { return !host->GetLoadQueue()->IsRunning(); }), 49, "the load did not end");
            CHECK_OR(treeClickWorks(drop.after), 50, "after a drop the next click did not reach the tree");
        }

        Click(tree, driveD());
        pane->Search("tune");
        CHECK_OR(host->Reset(1) && PumpUntil([&] { return host->IsChannelFree(0, 4); }), 52, "the reset left channel 5");
        CHECK_OR(startDrag(0), 53, "no drag to give up");
        QTest::mouseMove(window, channelPoint(4));
        Key(frame, Qt::Key_Escape);
        QTest::mouseRelease(window, Qt::LeftButton, {}, channelPoint(4));
        CHECK_OR(list->DraggedRecord() == nullptr && list->DragImage() == nullptr, 54, "Escape left the drag");
        CHECK_OR(treeClickWorks("Strings"), 55, "after a drag given up the next click did not reach the tree");
        CHECK_OR(host->IsChannelFree(0, 4), 56, "a drag given up loaded channel 5");
        pane->Search("");

        // Convert the Orb 1.0 files of a folder from its tree menu: at 2.0 and rescanned.
        const QModelIndex old = folder("Old");
        CHECK_OR(old.isValid(), 20, "D has no Old folder");
        Click(tree, old);
        CHECK_OR(Rows(list) == "Name:first.orb,second.orb", 25, "Old lists %s", Rows(list).c_str());
        // One file from the list's menu first: that file alone, its record updated.
        const auto version = [&](const char* file) { return CKXFile((d + file).c_str()).GetVersionMS(); };
        list->SelectItem(0);
        AnsweringPrompts([&] {
            ViewMenu(list, list->visualRect(list->model()->index(0, 0)).center(), "Convert instruments to Orb 2.0");
        });
        CHECK_OR(version("/Old/first.orb") == orbi::kxctl::kOrbVersion2 && version("/Old/second.orb") == 0x10000u, 26,
                 "the row's convert left %x and %x", unsigned(version("/Old/first.orb")),
                 unsigned(version("/Old/second.orb")));
        AnsweringPrompts([&] { TreeMenu(tree, folder("Old"), "Convert all instruments to Orb 2.0"); });
        for (const char* file : {"/Old/first.orb", "/Old/second.orb"}) {
            const std::string path = d + file;
            CKXFile orb(path.c_str());
            CHECK_OR(orb.GetVersionMS() == orbi::kxctl::kOrbVersion2, 21, "%s is at %x", file, unsigned(orb.GetVersionMS()));
            const auto record = db->LoadFileRecord(db->FindFileByPath(path.c_str()));
            CHECK_OR(record && std::uintmax_t(std::uint32_t(record->size)) == fs::file_size(path), 22,
                     "%s was not rescanned", file);
        }
        CHECK_OR(app.ExitInstance() == 0, 23, "exit");
    }
    return 0;
}

TEST_F(DatabasePane, AFileCopiedOntoDIsBroughtInByF5FoundLoadedAndSounds)
{
    const std::string work = d + "-work";
    fs::create_directories(work);
    const std::string tune = work + "/tune.orb";
    ASSERT_TRUE(ht::WriteSineOrb(tune, "Tune", 5));
    const std::string card = work + "/out.wav";
    // The server's start settings, then the monitor on D.
    rt::WriteMsgpumpStartSettings();
    SetUpDriveD(d);
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = card;
    options.startSettings = false;
    ASSERT_TRUE(server.Start(options)) << server.Output();
    EXPECT_EQ(rt::RunChild("database_pane_end_to_end", {d, tune, card}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto runs = rt::SoundingRuns(wav, 8);  // the engine's dither is +-1
    ASSERT_FALSE(runs.empty()) << "nothing sounded";
    const auto [from, to] = runs.front();
    const std::vector<std::int16_t> held(wav.frames.begin() + long(from), wav.frames.begin() + long(to));
    EXPECT_GT(rt::RmsOf(held), 300.0);
    fs::remove_all(work);
}

// In a mount namespace of its own: the server and the program run with the database over D,
// the monitor's scope takes every letter no drive holds yet; a folder is bind-mounted while
// both run. The program's drive feed gives it a letter, the database a node under the loader
// tree's root, and the server's monitor logs a file written on it. Exit 77: no mount namespace.
ORBI_TEST_CHILD(database_pane_mount_while_running)
{
    const std::string d = args.at(0);
    const std::string top = args.at(1);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    const std::unique_ptr<QApplication> qt = ht::OffscreenApplication();
    const std::string source = top + "/source";
    const std::string target = top + "/mounted";
    fs::create_directories(source + "/sounds");
    fs::create_directories(target);
    orbi::drives::ApplyDriveMap(orbi::drives::LoadDriveMap());
    CHECK_OR(GetDriveType("D:\\") == DRIVE_FIXED, 2, "D is no fixed drive");
    CHECK_OR(orbi::LetterOfPath(target + "/x.wav") != 'D', 3, "the folder is on D before the mount");
    // The database covers D and every free letter; the drives held now stay out.
    std::uint32_t scope = 1u << ('D' - 'A');
    std::string held;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (!orbi::DriveEntryOf(letter))
            scope |= 1u << (letter - 'A');
        else if (letter != 'D')
            held += letter;
    WriteSettingString("ExcludeDrives", held);
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", scope);
    const std::string log = orbi::filespy::ChangeLogPath(orbi::filespy::ReadScopeName());

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.startSettings = false;
    CHECK_OR(server.Start(options), 4, "the server did not start: %s", server.Output().c_str());
    AnswerNo prompts;
    {
        CHostApp app({});
        app.SetPromptSeam(&prompts);
        InstallProgramWindows(app);
        CHECK_OR(BuildFirstRunDatabase(), 5, "the first run built no database");
        CHECK_OR(app.InitInstance(), 6, "the program did not start");
        app.MainFrame()->resize(1100, 800);
        app.MainFrame()->show();
        QCoreApplication::processEvents();
        CLoaderPane* pane = GetLoaderPane();
        CHECK_OR(pane && pane->Morph()->Database(), 7, "no database component");
        const QAbstractItemModel* model = pane->Tree()->model();
        const auto nodes = [&] {
            std::string out;
            for (int row = 0; row < model->rowCount(model->index(0, 0)); ++row)
                out += Text(model->index(row, 0, model->index(0, 0))).toStdString() + ";";
            return out;
        };
        const std::string before = nodes();
        CHECK_OR(before.find("D:\\") != std::string::npos, 8, "the tree has no D: %s", before.c_str());

        CHECK_OR(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0, 9, "bind mount: %s",
                 std::strerror(errno));
        // The program's own drive map gives the mount a letter; the tree gets its node.
        char letter = 0;
        CHECK_OR(PumpUntil([&] {
                     letter = orbi::LetterOfPath(target + "/x.wav");
                     return letter >= 'D' && letter <= 'Z' && letter != 'D';
                 }, 60000),
                 10, "the mount got no drive letter in the program (%c)", letter ? letter : '-');
        const char root[] = {letter, ':', '\\', '\0'};
        CHECK_OR(GetDriveType(root) == DRIVE_FIXED, 11, "the mount is no fixed drive");
        CHECK_OR(PumpUntil([&] { return nodes().find(root) != std::string::npos; }, 60000), 12,
                 "no node for %s under the root: %s", root, nodes().c_str());

        // The server's monitor watches it once it has seen the mount.
        const auto logged = [&](const std::string& path) {
            std::ifstream in(log);
            return std::string(std::istreambuf_iterator<char>(in), {}).find(
                       *orbi::filespy::FormatLine(orbi::filespy::kOpChanged, path)) != std::string::npos;
        };
        int probe = 0;
        CHECK_OR(PumpUntil([&] {
                     const std::string path = target + "/probe" + std::to_string(probe++) + ".wav";
                     std::ofstream(path) << "RIFF";
                     return logged(path);
                 }, 60000),
                 13, "nothing written on the mount was logged: %s", server.Output().c_str());
        const std::string sound = target + "/sounds/take.wav";
        WriteWave(sound);
        CHECK_OR(PumpUntil([&] { return logged(sound); }, 60000), 14, "%s was not logged", sound.c_str());

        // Unmounted: the node goes.
        CHECK_OR(::umount2(target.c_str(), MNT_DETACH) == 0, 15, "unmount: %s", std::strerror(errno));
        CHECK_OR(PumpUntil([&] { return nodes().find(root) == std::string::npos; }, 60000), 16,
                 "the node for %s stayed: %s", root, nodes().c_str());
        CHECK_OR(app.ExitInstance() == 0, 17, "exit");
    }
    CHECK_OR(server.Stop(rt::MsgpumpStop::ShutdownMessage) == 0, 18, "the server did not stop: %s",
             server.Output().c_str());
    return 0;
}

TEST_F(DatabasePane, AFolderMountedWhileTheProgramRunsGetsALetterANodeAndItsFilesLogged)
{
    const std::string top = d + "-mount";
    fs::create_directories(top);
    rt::WriteMsgpumpStartSettings();
    SetUpDriveD(d);
    const int rc = rt::RunChild("database_pane_mount_while_running", {d, top});
    fs::remove_all(top);
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace can be made here (not root)";
    EXPECT_EQ(rc, 0);
}

}  // namespace
