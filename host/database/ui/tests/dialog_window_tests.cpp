// The database's dialogs as windows on the offscreen platform: the build progress dialog's
// arrangements and Cancel, the refresh prompt's runs, the advanced configuration over a drive
// map of the test's own, the search folder list with a scripted browser, and the browser's
// accept button.
#include <gtest/gtest.h>

#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "host/core/ui/splash.h"
#include "host/database/refresh_prompt.h"
#include "host/database/tests/dialog_fixture.h"
#include "host/database/ui/build_dialog.h"
#include "host/database/ui/folder_list_dialog.h"
#include "host/database/ui/settings_dialog.h"
#include "host/database/ui/soundseek_dialogs.h"
#include "host/database/ui/tests/modal_wait.h"

namespace orbi::db::ui {
namespace {

using namespace orbi::db::testing;

using orbi::db::ui::testing::WhenModal;

// A click near the left end (a check box answers only on its box and text).
void Click(QWidget* button)
{
    // ASSERT_NE returns from Click alone: the failure is recorded, but the calling test carries on
    // with its next statement.
    ASSERT_NE(button, nullptr);
    // The click runs the button's handler before it returns. For a drive box of 40 by 16 pixels
    // the point is (min(8, 20), 8) = (8, 8), which lies on the tick box. A button that opens a
    // modal window holds the caller here until that window closes.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(std::min(8, button->width() / 2), button->height() / 2));
}

// A click made from the event loop (for buttons that open a modal window).
void ClickLater(QWidget* button)
{
    // The button is the timer's context object, so a button destroyed before the loop runs takes
    // its pending click with it. No point is given, so QTest clicks the middle of the widget.
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
}

// ---------------------------------------------------------------------------------------------
// Build progress dialog 364.

TEST(BuildProgressWindow, FourArrangements)
{
    using D = CBuildProgressDialog;
    struct Case {
        const char* files;
        const char* changes;
        int width, height;
        bool lowerCancel, fileGroup, changeGroup;
    };
    // The change group counts only while the file group is on: "Off"/"On" expects the same size
    // and the same hidden groups as "Off"/"Off". The Cancel button moves with the file group,
    // lower when it shows and upper when it does not.
    const Case cases[] = {
        {"On", "On", D::kFullWidth, D::kFullHeight, true, true, true},
        {"On", "Off", D::kFullWidth - D::kChangeGroupWidth, D::kFullHeight, true, true, false},
        {"Off", "On", D::kFullWidth - D::kChangeGroupWidth, D::kFullHeight - D::kFileGroupHeight, false, false, false},
        {"Off", "Off", D::kFullWidth - D::kChangeGroupWidth, D::kFullHeight - D::kFileGroupHeight, false, false, false},
    };
    for (const Case& c : cases) {
        // Both values are written before the dialog of this round is made, and each round makes a
        // new one, so no arrangement carries over from the case before.
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", c.files);
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateSpyStats", c.changes);
        CBuildProgressDialog dlg;
        dlg.ShowNow();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.windowModality(), Qt::ApplicationModal);
        // grab() measures in device pixels, so the comparison with the layout constants holds at a
        // device pixel ratio of 1.
        const QSize size = dlg.grab().size();
        EXPECT_EQ(size, QSize(c.width, c.height)) << c.files << "/" << c.changes;
        // isVisible() is true only when the parents are shown too, so these checks have to follow
        // ShowNow().
        EXPECT_EQ(dlg.Control(kBuildCancelLower)->isVisible(), c.lowerCancel) << c.files << "/" << c.changes;
        EXPECT_EQ(dlg.Control(kBuildCancelUpper)->isVisible(), !c.lowerCancel) << c.files << "/" << c.changes;
        EXPECT_EQ(dlg.Control(kBuildFileGroup)->isVisible(), c.fileGroup);
        EXPECT_EQ(dlg.Control(kBuildErrorList)->isVisible(), c.fileGroup);
        EXPECT_EQ(dlg.Control(kBuildChangeGroup)->isVisible(), c.changeGroup);
        // The buttons lie inside the window.
        QWidget* cancel = dlg.Control(c.lowerCancel ? kBuildCancelLower : kBuildCancelUpper);
        // geometry() is relative to the button's parent, so this comparison needs the button to be
        // a direct child of the dialog.
        EXPECT_TRUE(dlg.rect().contains(cancel->geometry())) << c.files << "/" << c.changes;
    }
}

TEST(BuildProgressWindow, TextsAndErrorsReachTheControls)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", "On");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateSpyStats", "On");
    CBuildProgressDialog dlg;
    dlg.ShowNow();
    dlg.ShowCommand("Scanning Drives");
    // One report has two effects checked below: the error counter goes to 1, and the list gets one
    // row with the text before the path, the reverse of the argument order.
    dlg.ReportError("/d/x.orb", "Not valid");
    EXPECT_EQ(qobject_cast<QLabel*>(dlg.Control(kBuildCommandText))->text(), "Scanning Drives");
    EXPECT_EQ(qobject_cast<QLabel*>(dlg.Control(1452))->text(), "Current Command:");
    // Only the beginning is compared, as a time per file follows it. The add counter has counted
    // nothing, so its whole text is fixed.
    EXPECT_TRUE(qobject_cast<QLabel*>(dlg.Control(1422))->text().startsWith("Errs Files: 1 files at "));
    EXPECT_EQ(qobject_cast<QLabel*>(dlg.Control(1423))->text(), "Add Files: 0 files at 0 sec/file (0 sec tot)");
    auto* errors = qobject_cast<QComboBox*>(dlg.Control(kBuildErrorList));
    // An assertion rather than an expectation: the row's text means nothing unless exactly one row
    // is there.
    ASSERT_EQ(errors->count(), 1);
    EXPECT_EQ(errors->currentText(), "Not valid: /d/x.orb");
}

TEST(BuildProgressWindow, CancelConfirmation)
{
    // Four rounds: the file setting decides which of the two Cancel buttons is on show, and each
    // is tried with both answers.
    for (const char* files : {"On", "Off"})
        for (const int answer : {IDYES, IDNO}) {
            reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", files);
            // Set back to "yes" in each round, so that the "no" found after the click can only
            // come from that click.
            reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
            CBuildProgressDialog dlg;
            dlg.ShowNow();
            // The log has to exist before the click, because the question is asked and answered
            // inside Click().
            PromptLog prompts(answer);
            Click(dlg.Control(std::string(files) == "On" ? kBuildCancelLower : kBuildCancelUpper));
            ASSERT_EQ(prompts.texts.size(), 1u);
            EXPECT_EQ(prompts.texts[0].find("   YES     - Quit, and run Orbihost with what I have so far\n") !=
                          std::string::npos,
                      true);
            // Yes is kept as 1 and No as 2. Both answers write "no" to DBCanRefresh and both leave
            // the window up: the click itself does not close it.
            EXPECT_EQ(dlg.StopAnswer(), answer == IDYES ? 1 : 2) << files;
            EXPECT_EQ(ReadDataBase("DBCanRefresh"), "no") << files;
            EXPECT_TRUE(dlg.isVisible());
        }
}

TEST(BuildProgressWindow, ACancelIsAnsweredInTheReportCalls)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", "Off");
    CBuildProgressDialog dlg;
    dlg.ShowNow();
    PromptLog prompts(IDYES);
    // The click is only queued here. It takes place when the dialog handles events inside
    // ReportFile(), which is how a working loop without an event loop of its own comes to notice
    // Cancel.
    ClickLater(dlg.Control(kBuildCancelUpper));
    int answer = 0;
    int calls = 0;
    // The limit of 26000 calls ends the loop when no answer comes; answer is then still 0 and the
    // next check fails instead of the test hanging.
    while (answer == 0 && calls < 26 * 1000) {
        answer = dlg.ReportFile("/d/file" + std::to_string(calls) + ".wav");
        ++calls;
    }
    EXPECT_EQ(answer, kProgressStop);
    // calls is raised after the report returns, so an answer given by the 26th call leaves 26, and
    // one given by the 52nd leaves 52. The limit of 26000 is a multiple of 26 too, so the check on
    // answer is needed beside this one.
    EXPECT_EQ(calls % 26, 0);  // events are handled every 26th file
    EXPECT_EQ(prompts.texts.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Refresh prompt 366.

void SetPrompt(const char* canRefresh, int promptOff)
{
    // These two values decide how the prompt starts. With "yes", a DBPromptOff of 1 makes the mode
    // 1 prompt answer without showing, while the mode 0 prompt still shows and merely has its box
    // ticked.
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", canRefresh);
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", promptOff);
}

TEST(RefreshPromptWindow, AnswersWithoutShowing)
{
    struct Case {
        int mode;
        const char* canRefresh;
        int promptOff;
        int answer;
    };
    // "yes" with the prompt off goes on with 1. "no" gives 0 even though the prompt is not off,
    // and "never" gives 0 in both modes, in capitals as well.
    const Case cases[] = {{1, "yes", 1, 1}, {1, "no", 0, 0}, {0, "never", 0, 0}, {1, "NEVER", 1, 0}};
    for (const Case& c : cases) {
        SetPrompt(c.canRefresh, c.promptOff);
        bool shown = false;
        // The last argument is called in place of the advanced settings window, so shown would
        // reveal settings opened behind a prompt that stays hidden.
        CRefreshPromptDialog prompt(c.mode, "", nullptr, [&](QWidget*, const std::string&) { shown = true; });
        EXPECT_EQ(prompt.Run(), c.answer) << c.mode << c.canRefresh;
        EXPECT_FALSE(prompt.isVisible());
        EXPECT_FALSE(shown);
    }
}

TEST(RefreshPromptWindow, BuildFormShowsAndOkGoesOn)
{
    SetPrompt("yes", 1);
    CRefreshPromptDialog prompt(0, "");
    // The callback has to be registered first, because Run() does not return until the prompt is
    // closed; the click on OK at its end is what lets the test go on.
    WhenModal<CRefreshPromptDialog>([](CRefreshPromptDialog* p) {
        EXPECT_EQ(p->windowTitle(), "Update Soundseek Database");
        EXPECT_EQ(qobject_cast<QPushButton*>(p->Control(kPromptOk))->text(), "Update Soundseek Database");
        EXPECT_EQ(qobject_cast<QPushButton*>(p->Control(kPromptCancel))->text(), "Cancel Operation");
        EXPECT_TRUE(qobject_cast<QLabel*>(p->Control(kPromptMessage))
                        ->text()
                        .startsWith("Soundseek is about to search your hard drives for OrbiStudio File Types. "));
        // The box reflects the DBPromptOff of 1 set above, although that value did not keep this
        // form from showing.
        EXPECT_TRUE(qobject_cast<QCheckBox*>(p->Control(kPromptOff))->isChecked());
        Click(p->Control(kPromptOk));
    });
    EXPECT_EQ(prompt.Run(), 1);
    EXPECT_EQ(ReadDataBase("DBCanRefresh"), "yes");
}

// An apply's counter beside "Current Command" is drawn whole, up to the longest the dialog can
// show, in the narrowest form of the dialog; a command too long for the rest of its line ends
// in an ellipsis and is whole in its tool tip.
TEST(BuildProgressWindow, TheChangeCounterIsWhole)
{
    // With both settings off the dialog is kFullWidth - kChangeGroupWidth wide, which leaves the
    // command line the least room.
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateStats", "Off");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCreateSpyStats", "Off");
    CBuildProgressDialog dlg;
    dlg.ShowNow();
    // The largest int has ten digits, so the total takes as much room as it can. The first report
    // after it is counted as change 1.
    dlg.SetChangeTotal(std::numeric_limits<int>::max());
    dlg.ReportChange(kChangeRenameDirRemoveOld, "/d/old/");
    auto* label = qobject_cast<QLabel*>(dlg.Control(kBuildCommandLabel));
    auto* command = qobject_cast<QLabel*>(dlg.Control(kBuildCommandText));
    ASSERT_TRUE(label && command);
    const QString counted = QStringLiteral("Current Command (change 1 of 2147483647):");
    // The measurements below are made with this text, so they would prove nothing if the label
    // held another one.
    ASSERT_EQ(label->text(), counted);
    const QFontMetrics metrics = label->fontMetrics();
    // The label must be at least as wide as its text; the pixel check further down proves that the
    // text is also really painted there.
    EXPECT_GE(label->width(), metrics.horizontalAdvance(counted)) << label->width();
    EXPECT_TRUE(dlg.rect().contains(label->geometry()));
    EXPECT_LE(label->geometry().right(), command->geometry().left());
    EXPECT_TRUE(dlg.rect().contains(command->geometry()));
    // Its ink reaches the closing colon: the right-most column that differs from the background.
    const QImage shot = dlg.grab().toImage();
    // The label's geometry is used directly as pixel positions in the picture of the dialog, which
    // again relies on a device pixel ratio of 1 and on the label being a direct child.
    const QRect band = label->geometry();
    // The top right corner of the label serves as the background sample, so the text must not
    // paint on that pixel.
    const QRgb background = shot.pixel(band.right(), band.top());
    int inked = -1;
    // Columns are walked from left to right and there is no early exit, so the last assignment
    // leaves the right-most inked column. A label with no ink at all leaves -1, which fails the
    // check.
    for (int x = band.left(); x <= band.right(); ++x)
        for (int y = band.top(); y <= band.bottom(); ++y)
            if (shot.pixel(x, y) != background)
                inked = x;
    // The ink has to reach the place where the colon starts, less 2 pixels for the blank edge of a
    // glyph. With the label at 10, a text 300 wide and a colon 4 wide, the limit is 10 + 300 - 4 -
    // 2 = 304.
    EXPECT_GE(inked, band.left() + metrics.horizontalAdvance(counted) - metrics.horizontalAdvance(QLatin1Char(':')) - 2)
        << "ink ends at " << inked << " of " << band.left() + metrics.horizontalAdvance(counted);
    // The longest counter fits the line between the dialog's margins.
    const int longest = metrics.horizontalAdvance(QStringLiteral("Current Command (change 2147483647 of 2147483647):"));
    // The left margin is asked for again on the right: with the label at x = 10 in a dialog 400
    // wide, the longest counter may end at 390 at most.
    EXPECT_LE(label->x() + longest, dlg.width() - label->x()) << longest;

    const QString step = QStringLiteral("Renaming Directory - Removing Old Dir from Database");
    // Whether the step fits depends on the font, so both outcomes are allowed. Only a shortened
    // text must end in the ellipsis character U+2026 and carry the full step in its tool tip.
    if (command->text() != step) {
        EXPECT_TRUE(command->text().endsWith(QChar(0x2026))) << command->text().toStdString();
        EXPECT_EQ(command->toolTip(), step);
    }
    // This holds for the whole and for the shortened text alike: what is shown must fit the label.
    EXPECT_LE(command->fontMetrics().horizontalAdvance(command->text()), command->width());
}

// The build prompt's message (the watched folders of a long home folder, the notice of a
// damaged file) is shown whole, above the check box and the buttons, which stay in the window.
TEST(RefreshPromptWindow, TheBuildPromptsMessageIsWhole)
{
    SetPrompt("yes", 1);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All");
    for (const char* notice : {"", "The database file was damaged and is made anew."}) {
        // The notice is set through a free function and not through the dialog, so it has to be in
        // place before the prompt is made and prepared.
        SetBuildPromptNotice(notice);
        CRefreshPromptDialog prompt(0, "");
        // Prepare() brings the prompt to the point where it would be shown, without Run()'s modal
        // loop, so the layout can be measured here with no callback.
        ASSERT_EQ(prompt.Prepare(), CSoundseekRefreshDlg::Start::kShow);
        auto* message = qobject_cast<QLabel*>(prompt.Control(kPromptMessage));
        ASSERT_NE(message, nullptr);
        // heightForWidth() gives the height the wrapped text needs at the label's present width.
        // More than the label's own height would mean that lines are cut off.
        EXPECT_LE(message->heightForWidth(message->width()), message->height()) << "message cut: " << notice;
        for (int id : {kPromptOff, kPromptOk, kPromptCancel, kPromptAdvanced}) {
            const QRect control = prompt.Control(id)->geometry();
            // bottom() is the last row inside a rectangle, so a control directly below a message
            // that ends at row 99 starts at row 100 and passes.
            EXPECT_GT(control.top(), message->geometry().bottom()) << id;
            EXPECT_LE(control.bottom(), prompt.height()) << id;
        }
    }
}

// At start-up the build prompt is shown without the splash over it, says first why the
// database is built anew when there is a reason, and names what the file monitor watches.
TEST(RefreshPromptWindow, TheBuildPromptHidesTheSplashAndSaysWhyAndWhatIsWatched)
{
    DialogDrives map;
    SetPrompt("yes", 1);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All");
    CSplashWnd::EnableSplashScreen(true);
    CSplashWnd::ShowSplashScreen();
    // The splash must really be up at this point, or finding it gone later would prove nothing
    // about the prompt.
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    SetBuildPromptNotice("The file was damaged.");
    // Its parent, the main window, not shown yet and placed low on the screen.
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget frame;
    // The parent is placed where centring on it would show. On a screen 800 high its top is at 699
    // and its middle near 999, far from the screen's middle at 399.
    frame.setGeometry(desk.left(), desk.bottom() - 100, desk.width() / 2, 600);
    CRefreshPromptDialog prompt(0, "", &frame);
    // Starts as true, so the check after Run() also fails when the callback was not reached.
    bool splashUp = true;
    QString message;
    QRect placed;
    // Everything is read into locals while the prompt is still on the screen, since the click on
    // OK closes it; the checks follow after Run().
    WhenModal<CRefreshPromptDialog>([&](CRefreshPromptDialog* p) {
        splashUp = CSplashWnd::Current() != nullptr;
        message = qobject_cast<QLabel*>(p->Control(kPromptMessage))->text();
        placed = p->frameGeometry();
        Click(p->Control(kPromptOk));
    });
    EXPECT_EQ(prompt.Run(), 1);
    EXPECT_FALSE(splashUp);
    // The notice comes first, parted from the usual message by one empty line.
    EXPECT_TRUE(message.startsWith("The file was damaged.\n\nSoundseek is about to search")) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromStdString(WatchedFoldersText()))) << message.toStdString();
    EXPECT_TRUE(message.contains("not noticed until the database is rebuilt")) << message.toStdString();
    // In the middle of the screen (it has no parent that shows), not where the system puts it:
    // off by no more than its frame.
    EXPECT_LE((placed.center() - desk.center()).manhattanLength(), 12)
        << placed.x() << "," << placed.y() << " on " << desk.width() << "x" << desk.height();
    // The splash is reached through static functions and belongs to the whole process, so it is
    // taken down and switched off again for the tests that follow.
    CSplashWnd::HideSplashScreen();
    CSplashWnd::EnableSplashScreen(false);
}

TEST(RefreshPromptWindow, CancelWritesNoAndTheCheckWritesAtOnce)
{
    // With "yes" and the prompt not switched off, the mode 1 form shows; it has a title of its
    // own.
    SetPrompt("yes", 0);
    CRefreshPromptDialog prompt(1, "");
    WhenModal<CRefreshPromptDialog>([](CRefreshPromptDialog* p) {
        EXPECT_EQ(p->windowTitle(), "Refresh Soundseek Database");
        auto* check = qobject_cast<QCheckBox*>(p->Control(kPromptOff));
        EXPECT_FALSE(check->isChecked());
        Click(check);
        // The default of 7 is neither of the two values the box writes, so a missing value cannot
        // pass for a written one. The read happens while the prompt is still open, which proves
        // that the write does not wait for a button.
        EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 7), 1u);
        Click(check);
        EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 7), 0u);
        Click(p->Control(kPromptCancel));
    });
    EXPECT_EQ(prompt.Run(), 0);
    // The value was "yes" at the start, so the "no" comes from Cancel.
    EXPECT_EQ(ReadDataBase("DBCanRefresh"), "no");
}

TEST(RefreshPromptWindow, AdvancedOpensTheSettingsAndComesBack)
{
    DialogDrives map;
    SetPrompt("yes", 1);
    CRefreshPromptDialog prompt(0, "");
    bool settingsSeen = false;
    WhenModal<CRefreshPromptDialog>([&](CRefreshPromptDialog* p) {
        // Registered before the click that opens the settings. p is captured by value because the
        // outer callback has returned by the time this one runs, and its parameter no longer
        // exists then.
        WhenModal<CSettingsWindow>([&, p](CSettingsWindow* settings) {
            settingsSeen = true;
            // The prompt steps out of the way while the settings are open, and shows again once
            // they close.
            EXPECT_FALSE(p->isVisible());
            EXPECT_EQ(settings->windowTitle(), "Soundseek Advanced Configuration");
            Click(settings->Control(kSettingsCancel));
            // The settings are closing, and the next modal window is the same prompt again.
            // Registering this last callback now gives its OK a click; without it Run() would wait
            // for good.
            WhenModal<CRefreshPromptDialog>([](CRefreshPromptDialog* again) { Click(again->Control(kPromptOk)); });
        });
        // The click is queued so that this callback returns first. A direct click would hold the
        // callback until the settings had closed.
        ClickLater(p->Control(kPromptAdvanced));
    });
    EXPECT_EQ(prompt.Run(), 1);
    EXPECT_TRUE(settingsSeen);
}

// Folders included through "Advanced ..." are what the prompt names once it shows again, in a
// message still shown whole.
TEST(RefreshPromptWindow, WhatIsWatchedIsReadAgainAfterTheAdvancedSettings)
{
    DialogDrives map;
    SetPrompt("yes", 1);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All");
    const std::string sounds = map.Folder('C') + "/sounds";
    // This callback takes the place of the settings window and writes straight to the registry. It
    // opens no window, so the prompt can be tested without a second modal loop.
    CRefreshPromptDialog prompt(0, "", nullptr, [&](QWidget*, const std::string&) {
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
        // Each folder in the stored list ends in a bar, hence the bar after the single one.
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", sounds + "|");
    });
    QString before, after;
    WhenModal<CRefreshPromptDialog>([&](CRefreshPromptDialog* p) {
        auto* message = qobject_cast<QLabel*>(p->Control(kPromptMessage));
        before = message->text();
        // A direct click will do here, as the replacement returns at once. The same label object
        // is read again in the next line, so its text must have been renewed by then.
        Click(p->Control(kPromptAdvanced));
        after = message->text();
        EXPECT_LE(message->heightForWidth(message->width()), message->height());
        for (int id : {kPromptOff, kPromptOk, kPromptCancel, kPromptAdvanced}) {
            EXPECT_GT(p->Control(id)->geometry().top(), message->geometry().bottom()) << id;
            EXPECT_LE(p->Control(id)->geometry().bottom(), p->height()) << id;
        }
        Click(p->Control(kPromptOk));
    });
    EXPECT_EQ(prompt.Run(), 1);
    EXPECT_TRUE(before.contains("in your home folder")) << before.toStdString();
    EXPECT_TRUE(after.startsWith("Soundseek is about to search")) << after.toStdString();
    EXPECT_TRUE(after.contains(QString::fromStdString("included folders only: " + sounds + "."))) << after.toStdString();
    // The text of the "All" mode must be gone, not merely followed by the included folders.
    EXPECT_FALSE(after.contains("in your home folder")) << after.toStdString();
}

TEST(RefreshPromptWindow, ModeFourOpensTheSettingsAtOnce)
{
    DialogDrives map;
    SetPrompt("no", 1);  // asked or not, mode 4 opens the settings
    bool settingsSeen = false;
    WhenModal<CSettingsWindow>([&](CSettingsWindow* settings) {
        settingsSeen = true;
        Click(settings->Control(kSettingsCancel));
    });
    CSoundseekDialogs dialogs;
    // The answer is 1 although the settings were cancelled: in this mode the result does not tell
    // whether anything was saved.
    EXPECT_EQ(dialogs.RunRefreshPrompt(4, ""), 1);
    EXPECT_TRUE(settingsSeen);
}

// ---------------------------------------------------------------------------------------------
// Advanced configuration 367.

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the key every test starts from the window's defaults, whatever an earlier test
        // saved. The result is not checked, so a missing key does no harm. ExcludeDrives lies
        // under another key and is emptied by itself.
        RegDeleteTree(HKEY_CURRENT_USER, kDataBaseKey);
        reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", "");
    }
    // The window is shown and not run modally, so the tests click it directly and read result()
    // afterwards. Both callbacks hold this fixture, so a window must not outlive the test.
    std::unique_ptr<CSettingsWindow> Open()
    {
        auto window = std::make_unique<CSettingsWindow>("", nullptr, [this] { ++reloads; });
        window->monitorLink = [this] {
            auto link = std::make_unique<RecordingMonitor>();
            // The version is copied when the link is made, so a test that wants another one sets
            // it before it clicks Save.
            link->version = version;
            // The plain pointer is noted before ownership passes to the caller. It may dangle once
            // the window drops its link; the tests ask only whether the vector is empty.
            monitors.push_back(link.get());
            return link;
        };
        window->show();
        return window;
    }
    QCheckBox* Check(CSettingsWindow& w, int id) { return qobject_cast<QCheckBox*>(w.Control(id)); }

    DialogDrives map;
    int reloads = 0;
    // 250 is FA in hexadecimal, the version the window expects; one less gives the wrong version
    // message.
    std::uint32_t version = 250;
    std::vector<RecordingMonitor*> monitors;  // owned by the windows while they save
};

TEST_F(SettingsWindowTest, DriveBoxesForTheMapsDrivesOnly)
{
    auto w = Open();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        QCheckBox* box = w->DriveBox(letter);
        // The test's map holds these five drives. Any other letter must have no box at all, not a
        // disabled one.
        const bool present = std::string("CDENR").find(letter) != std::string::npos;
        ASSERT_EQ(box != nullptr, present) << letter;
        if (!box)
            continue;
        // Control numbers run on from 3 for A, so C is 3 + 2 = 5 and Z is 28. DriveBox() and
        // Control() must lead to the same object.
        EXPECT_EQ(w->Control(3 + (letter - 'A')), box);
        EXPECT_EQ(box->text(), QString(QChar(letter)));
        // E and R are on the map and have boxes, but these can be neither changed nor ticked. E
        // has no folder to name in its tool tip, while R does.
        const bool usable = letter != 'E' && letter != 'R';
        EXPECT_EQ(box->isEnabled(), usable) << letter;
        EXPECT_EQ(box->isChecked(), usable) << letter;
        EXPECT_EQ(box->toolTip().toStdString(), letter == 'E' ? "" : map.Folder(letter));
        EXPECT_EQ(box->size(), QSize(40, 16));
    }
    EXPECT_EQ(w->DriveBox('C')->pos(), QPoint(18, 76));
    // The boxes stand side by side: D is at 18 + 40 = 58, one box width to the right of C.
    EXPECT_EQ(w->DriveBox('D')->pos(), QPoint(58, 76));
}

// What is watched follows the boxes as they are ticked, before anything is saved.
TEST_F(SettingsWindowTest, WhatIsWatchedFollowsTheBoxesBeforeSave)
{
    // Stored before the window opens, but without effect on the text while the mode is "All"; it
    // comes into play with the click on the include mode below.
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", "/srv/sounds");
    auto w = Open();
    auto* watched = w->findChild<QLabel*>(QStringLiteral("watchedFolders"));
    ASSERT_NE(watched, nullptr);
    // Reads the label anew on each call, so the same check serves before and after a click.
    const auto has = [&](const std::string& part) { return watched->text().toStdString().find(part) != std::string::npos; };
    EXPECT_TRUE(has("D: (" + map.Folder('D') + ")")) << watched->text().toStdString();
    EXPECT_TRUE(has("in your home folder"));
    Click(w->DriveBox('D'));
    EXPECT_FALSE(has("D: (")) << watched->text().toStdString();
    Click(w->DriveBox('C'));
    EXPECT_TRUE(has("The system drive (/) is neither searched nor watched")) << watched->text().toStdString();
    Click(w->Control(kSettingsModeInclude));
    EXPECT_TRUE(has("included folders only: /srv/sounds.")) << watched->text().toStdString();
    // Either no value or "All" passes here. An "Include" would mean that the click on the mode had
    // already been saved.
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All"), "All");
    Click(w->Control(kSettingsCancel));
}

TEST_F(SettingsWindowTest, SaveWritesAndReopeningShowsTheSame)
{
    {
        // The block destroys this window before the second one opens, so what the second shows can
        // come only from the saved values.
        auto w = Open();
        // The type boxes start ticked, so these clicks clear them. DBFilterTypes names the types
        // left out, which is why "ART;ZRP;" is expected below.
        Click(w->Control(kSettingsArt));
        Click(w->Control(kSettingsZrp));
        Click(w->DriveBox('D'));
        Click(w->Control(kSettingsModeInclude));
        EXPECT_TRUE(w->Control(kSettingsIncludeList)->isEnabled());
        EXPECT_FALSE(w->Control(kSettingsExcludeList)->isEnabled());
        // The second statistics box depends on the first: it is disabled until the first is
        // ticked.
        EXPECT_FALSE(w->Control(kSettingsSpyStats)->isEnabled());
        Click(w->Control(kSettingsStats));
        EXPECT_TRUE(w->Control(kSettingsSpyStats)->isEnabled());
        PromptLog prompts;
        Click(w->Control(kSettingsSave));
        EXPECT_TRUE(prompts.texts.empty());
        EXPECT_EQ(w->result(), QDialog::Accepted);
        EXPECT_FALSE(w->isVisible());
    }
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(ReadDataBase("DBFilterTypes"), "ART;ZRP;");
    EXPECT_EQ(ReadDataBase("DBFilterDirMode"), "Include");
    EXPECT_EQ(ReadDataBase("DBCreateStats"), "On");
    EXPECT_EQ(ReadDataBase("DBCreateSpyStats"), "Off");
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", ""), "D");
    // Bit 0 stands for A, so C gives 1 << 2 = 4 and N gives 1 << 13 = 8192, together 8196. D was
    // cleared above, and the unusable drives E and R have no bit.
    const std::uint32_t mask = (1u << ('C' - 'A')) | (1u << ('N' - 'A'));
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 0), mask);

    auto w = Open();
    EXPECT_FALSE(Check(*w, kSettingsArt)->isChecked());
    EXPECT_FALSE(Check(*w, kSettingsZrp)->isChecked());
    // The four types left alone must still be ticked, so the stored list is read as exclusions
    // here too.
    for (int id : {kSettingsOrb, kSettingsWav, kSettingsCrv, kSettingsPrf})
        EXPECT_TRUE(Check(*w, id)->isChecked()) << id;
    EXPECT_FALSE(w->DriveBox('D')->isChecked());
    EXPECT_TRUE(w->DriveBox('C')->isChecked());
    EXPECT_TRUE(w->DriveBox('N')->isChecked());
    EXPECT_TRUE(qobject_cast<QRadioButton*>(w->Control(kSettingsModeInclude))->isChecked());
    EXPECT_TRUE(Check(*w, kSettingsStats)->isChecked());
}

TEST_F(SettingsWindowTest, AWrongMonitorVersionIsToldOncePerRequestPair)
{
    version = 249;
    auto w = Open();
    PromptLog prompts;
    Click(w->Control(kSettingsSave));
    const std::string wrong = "OrbiStudio located a driver with the wrong version: F9 != FA\n";
    // A single Save brings the message twice, and the comparison of the whole vector rules out a
    // third. The numbers are in hexadecimal: 249 is F9 and 250 is FA.
    EXPECT_EQ(prompts.texts, (std::vector<std::string>{wrong, wrong}));
}

TEST_F(SettingsWindowTest, ListButtonsNeedAnIncludedDriveAndOpenTheFolderList)
{
    auto w = Open();
    Click(w->Control(kSettingsModeExclude));
    // With drives included the exclude list opens with their letters.
    WhenModal<CFolderListWindow>([](CFolderListWindow* list) {
        EXPECT_EQ(list->windowTitle(), "Soundseek: Folders to Exclude in Search");
        // The letters are those of the ticked boxes, so E and R are missing.
        EXPECT_EQ(list->Logic().Letters(), "CDN");
        Click(list->Control(kFolderListDiscard));
    });
    // This click returns only after the callback above has discarded the list window.
    Click(w->Control(kSettingsExcludeList));
    EXPECT_EQ(w->focusWidget(), w->Control(kSettingsModeAll));  // the focus goes back to "Include all"

    // Clears the three drives that can be ticked, so none is left included.
    for (char letter : {'C', 'D', 'N'})
        Click(w->DriveBox(letter));
    PromptLog prompts;
    Click(w->Control(kSettingsExcludeList));
    // The include button works only in its own mode, so the mode is changed before the second
    // click. The messages are compared in the order of the clicks.
    Click(w->Control(kSettingsModeInclude));
    Click(w->Control(kSettingsIncludeList));
    EXPECT_EQ(prompts.texts,
              (std::vector<std::string>{"You have no 'Included Drives' selected, so you can't exclude any folders",
                                        "You have no 'Included Drives' selected, so you can't include any folders"}));
}

TEST_F(SettingsWindowTest, RestoreDefaultsSavesNothing)
{
    reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", "CD");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "ORB;");
    auto w = Open();
    EXPECT_FALSE(w->DriveBox('C')->isChecked());
    EXPECT_FALSE(Check(*w, kSettingsOrb)->isChecked());
    // Ticked so that the reset has something to undo; this box is clear when the window opens with
    // no stored value.
    Click(w->Control(kSettingsStats));
    PromptLog prompts;
    Click(w->Control(kSettingsDefaults));
    // One question is asked, and the log's default answer lets the reset go ahead.
    ASSERT_EQ(prompts.texts.size(), 1u);
    // The boxes do not go back to the stored choice, which left out C and D. Nor are all usable
    // drives ticked: N ends up cleared, although it has a box that can be ticked.
    EXPECT_TRUE(w->DriveBox('C')->isChecked());
    EXPECT_TRUE(w->DriveBox('D')->isChecked());
    EXPECT_FALSE(w->DriveBox('N')->isChecked());
    EXPECT_TRUE(Check(*w, kSettingsOrb)->isChecked());
    EXPECT_FALSE(Check(*w, kSettingsStats)->isChecked());
    EXPECT_FALSE(w->Control(kSettingsSpyStats)->isEnabled());
    EXPECT_TRUE(qobject_cast<QRadioButton*>(w->Control(kSettingsModeAll))->isChecked());
    // No link to the monitor was even made, so the reset stays inside the window.
    EXPECT_TRUE(monitors.empty());
    Click(w->Control(kSettingsCancel));
    EXPECT_EQ(w->result(), QDialog::Rejected);
    // The values from before the window opened are still there after Cancel, and the reload
    // callback did not run.
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", ""), "CD");
    EXPECT_EQ(ReadDataBase("DBFilterTypes"), "ORB;");
    EXPECT_EQ(reloads, 0);
}

// ---------------------------------------------------------------------------------------------
// Search folder list 368.

class FolderListWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<CFolderListWindow> Open(const std::string& stored)
    {
        // The window takes its rows from this value, so it is written before the window is made.
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl", stored);
        // The last field holds the letters of the included drives. R is on the map but not in
        // "CD", so a folder there counts as lying on an excluded drive.
        FolderListRequest request{"Soundseek: Folders to Include in Search", "Folders to Include in Soundseek Database",
                                  kDataBaseKey, "DBFilterDirIncl", "CD"};
        auto w = std::make_unique<CFolderListWindow>(request);
        w->show();
        return w;
    }
    std::vector<std::string> Shown(CFolderListWindow& w)
    {
        std::vector<std::string> rows;
        for (int i = 0; i < w.List()->count(); ++i)
            rows.push_back(w.List()->item(i)->text().toStdString());
        return rows;
    }
    DialogDrives map;
    int browsed = 0;
};

TEST_F(FolderListWindowTest, EdgeCases)
{
    const std::string d = map.Folder('D');
    const std::string r = map.Folder('R');
    std::string hundred;
    // The names run from f100 to f199, all with three digits, so alphabetical order equals the
    // order of creation and the saved list can be compared with the stored one unchanged.
    for (int i = 0; i < 100; ++i)
        hundred += d + "/f" + std::to_string(100 + i) + "|";
    struct Case {
        const char* name;
        std::string stored;
        std::string chosen;
        int answer;  // to a Yes/No question
        std::string saved;
        std::vector<std::string> prompts;
        int browsed;
    };
    const std::string excluded = r + "/Loops\n\n...is on a Drive that has been excluded from Soundseek\n\nAdd Anyway?";
    // A full list is refused before the browser opens, hence 0 calls in the first row. "/Samples2"
    // begins with the same letters as "/Samples" but is no folder below it, so a plain prefix test
    // would be wrong. Upper and lower case make different folders. Each saved list is sorted and
    // ends in a bar, also when the stored one did not.
    const Case cases[] = {
        {"the 101st folder", hundred, d + "/g", IDYES, hundred,
         {"Maximum List size has been acheived\nYou cannot add another folder"}, 0},
        {"replaces a sub-folder", d + "/Samples/Piano|" + d + "/Zither|", d + "/Samples", IDYES,
         d + "/Samples|" + d + "/Zither|",
         {d + "/Samples\n\n...will replace a sub-folder that is already in the list:\n" + d + "/Samples/Piano"}, 1},
        {"redundant below a listed folder", d + "/Samples|", d + "/Samples/Piano", IDYES, d + "/Samples|",
         {d + "/Samples/Piano\n\n...redundant for a folder that is already in the list:\n" + d +
          "/Samples\n\nThis entry will not be added"},
         1},
        {"a neighbour is no sub-folder", d + "/Samples|", d + "/Samples2", IDYES, d + "/Samples|" + d + "/Samples2|",
         {}, 1},
        {"exact duplicate", d + "/Samples|", d + "/Samples", IDYES, d + "/Samples|",
         {d + "/Samples\n\n...is already in the list\n\nThis entry will not be added"}, 1},
        {"case makes another folder", d + "/Samples|", d + "/samples", IDYES, d + "/Samples|" + d + "/samples|", {}, 1},
        {"excluded drive, Yes", "", r + "/Loops", IDYES, r + "/Loops|", {excluded}, 1},
        {"excluded drive, No", "", r + "/Loops", IDNO, "", {excluded}, 1},
        {"no final bar lists the last folder", d + "/B|" + d + "/A", d + "/C", IDYES, d + "/A|" + d + "/B|" + d + "/C|",
         {}, 1},
        {"saved in alphabetical order", d + "/Zebra|" + d + "/Alpha|", d + "/Middle", IDYES,
         d + "/Alpha|" + d + "/Middle|" + d + "/Zebra|", {}, 1},
    };
    for (const Case& c : cases) {
        auto w = Open(c.stored);
        int browsed = 0;
        // The scripted browser returns the case's folder at once and counts its calls; the folder
        // it is offered as a start is ignored.
        w->browse = [&](const std::string&) {
            ++browsed;
            return std::optional<std::string>(c.chosen);
        };
        PromptLog prompts(c.answer);
        Click(w->Control(kFolderListAdd));
        EXPECT_EQ(prompts.texts, c.prompts) << c.name;
        EXPECT_EQ(browsed, c.browsed) << c.name;
        // Save is clicked also when nothing was added, so the saved value shows that a refused
        // folder left the list as it was.
        Click(w->Control(kFolderListSave));
        EXPECT_EQ(w->result(), QDialog::Accepted) << c.name;
        EXPECT_EQ(ReadDataBase("DBFilterDirIncl"), c.saved) << c.name;
    }
}

TEST_F(FolderListWindowTest, ButtonsSelectionAndSaving)
{
    const std::string d = map.Folder('D');
    auto w = Open("");
    EXPECT_FALSE(w->Control(kFolderListRemoveSelected)->isEnabled());
    EXPECT_FALSE(w->Control(kFolderListRemoveAll)->isEnabled());
    EXPECT_EQ(w->List()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Added out of order, so that the sorted rows below are the window's own doing.
    for (const char* name : {"/b", "/a", "/c"}) {
        // The function refers to the loop variable, so it is replaced in each round and called
        // only by the click in the same round.
        w->browse = [&](const std::string&) { return std::optional<std::string>(d + name); };
        Click(w->Control(kFolderListAdd));
        EXPECT_EQ(w->List()->currentItem()->text().toStdString(), d + name);  // the added folder is selected
    }
    EXPECT_EQ(Shown(*w), (std::vector<std::string>{d + "/a", d + "/b", d + "/c"}));
    EXPECT_TRUE(w->Control(kFolderListRemoveSelected)->isEnabled());
    // The folder added last is still selected and would otherwise join the rows chosen here.
    w->List()->clearSelection();
    w->List()->item(0)->setSelected(true);
    w->List()->item(2)->setSelected(true);
    // The chosen rows are not adjacent. Once row 0 is gone the old row 2 is row 1, so removal must
    // not go by the original numbers; "/b" has to be the one left.
    Click(w->Control(kFolderListRemoveSelected));
    EXPECT_EQ(Shown(*w), std::vector<std::string>{d + "/b"});
    Click(w->Control(kFolderListRemoveAll));
    EXPECT_TRUE(Shown(*w).empty());
    EXPECT_FALSE(w->Control(kFolderListRemoveAll)->isEnabled());
    Click(w->Control(kFolderListDiscard));
    EXPECT_EQ(w->result(), QDialog::Rejected);
    // Still the empty string Open() wrote: the additions and removals were not saved by Discard.
    EXPECT_EQ(ReadDataBase("DBFilterDirIncl"), "");
    auto saved = Open(d + "/x|");
    Click(saved->Control(kFolderListRemoveAll));
    Click(saved->Control(kFolderListSave));
    EXPECT_EQ(ReadDataBase("DBFilterDirIncl"), "");  // an empty list saves an empty string
}

TEST_F(FolderListWindowTest, TheBrowsersAcceptButtonFollowsTheIncludedDrives)
{
    const std::string d = map.Folder('D');
    const std::string r = map.Folder('R');
    // Made on the disk because the browser is sent into real folders.
    std::filesystem::create_directories(d + "/Samples");
    std::filesystem::create_directories(r + "/Loops");
    // Only the list's rules are needed here, without its window. The browser's callback refers to
    // this object, so it is declared first and destroyed last.
    CSearchFolderListDlg logic("t", "l", kDataBaseKey, "DBFilterDirIncl", "CD");
    CFolderBrowser browser(nullptr, "t", d + "/Samples",
                           [&](const std::string& folder) { return logic.FolderAllowed(folder); });
    // The accept button is a widget of Qt's own file dialog; with the system's dialog there would
    // be none to enable or disable.
    EXPECT_TRUE(browser.testOption(QFileDialog::DontUseNativeDialog));
    browser.show();
    ASSERT_NE(browser.AcceptButton(), nullptr);
    EXPECT_EQ(browser.Candidate(), d + "/Samples");
    EXPECT_TRUE(browser.AcceptButton()->isEnabled());
    browser.setDirectory(QString::fromStdString(r + "/Loops"));
    // Lets the events of the change of folder run before the dialog's state is read.
    QApplication::processEvents();
    EXPECT_EQ(browser.Candidate(), r + "/Loops");
    EXPECT_FALSE(browser.AcceptButton()->isEnabled());
    browser.accept();  // refused while the folder is not allowed
    // accept() was called directly here, not through the disabled button, so the dialog itself
    // must refuse the folder as well.
    EXPECT_TRUE(browser.isVisible());
    browser.setDirectory(QString::fromStdString(d));
    QApplication::processEvents();
    // The folder of drive D itself is allowed too, and the button recovers after having been
    // disabled.
    EXPECT_TRUE(browser.AcceptButton()->isEnabled());
    browser.accept();
    EXPECT_EQ(browser.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace orbi::db::ui
