// The first-run windows offscreen, without an engine: the checklist window's painted marks,
// the wizard's pages and buttons, the programs page's icons and browse, and the configuration
// sheet with a routing page that has no hardware layer.
#include "host/core/engine_host.h"
#include "host/core/firstrun/firstrun_windows.h"

#include <gtest/gtest.h>

#include "host/core/ui/tests/gui_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>

#include "host/core/app/host_globals.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "platform/registry/registry.h"
#include "testing/desktop_opener.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::firstrun;

// Clearing the key in SetUp rather than after a test means that a test starts clean even when the
// one before it stopped half way through on a failed ASSERT.
class FirstRunWindows : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane"); }
};

// Gives null both when no control has the id and when the control is of another class than T,
// because qobject_cast passes a null pointer through.
template <class T>
T* Find(QWidget* parent, int id)
{
    return qobject_cast<T*>(ui::FindControl(parent, id));
}

// Whether any pixel of `cell` in `image` differs from `back`.
bool Drawn(const QImage& image, const QRect& cell, QRgb back)
{
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the <=
    // in both loops. A cell 16 high at y 32 is read from row 32 to row 47.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (image.pixel(x, y) != back)
                return true;
    return false;
}

// Marks are judged by comparing pixels: a cell that differs from the background holds a mark, and
// equal cells hold the same mark. The step marked last has the arrow, and the steps marked before
// it have the check.
TEST_F(FirstRunWindows, ChecklistWindowPaintsAMarkOnlyBesideTheSelectedAndDoneSteps)
{
    StartupDialog dialog;
    ASSERT_EQ(dialog.Steps().Count(), 4);
    EXPECT_EQ(dialog.Steps().Text(3), "Custom configuration wizard...");
    EXPECT_EQ(Find<QLabel>(&dialog, 1179)->text(), QStringLiteral("OrbiStudio Startup...."));
    dialog.Show();
    EXPECT_EQ(dialog.pos(), QPoint(35, 35));
    dialog.MarkStep(0);
    dialog.MarkStep(1);
    QWidget* list = ui::FindControl(&dialog, 1177);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isEnabled());
    // Both sides of the comparison are opaque: rgb() sets alpha to 255, and so does pixel() on an
    // image converted to RGB32. Without the conversion, equal colours could differ in their alpha
    // bits.
    const QRgb back = QApplication::palette("QMenu").color(QPalette::Active, QPalette::Window).rgb();
    const int h = dialog.ItemHeight();
    // The mark's cell is square up to 20 pixels and never reaches the text, which is looked for
    // from x 20 on. With an item height of 16, row 2 gives x 0, y 32 and 16 by 16 pixels.
    auto markCell = [h](int row) { return QRect(0, row * h, std::min(20, h), h); };
    QImage image = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(Drawn(image, markCell(0), back)) << "no check beside the done step";
    EXPECT_TRUE(Drawn(image, markCell(1), back)) << "no arrow beside the selected step";
    EXPECT_FALSE(Drawn(image, markCell(2), back));
    EXPECT_FALSE(Drawn(image, markCell(3), back));
    EXPECT_TRUE(Drawn(image, QRect(20, 2 * h, list->width() - 20, h), back)) << "the step's text is missing";
    // The check and the arrow are different marks.
    const QImage check = image.copy(markCell(0));
    const QImage arrow = image.copy(markCell(1));
    EXPECT_NE(check, arrow);

    // Moving on to the last step must turn the arrow of row 1 into the same check that row 0 had,
    // and leave the arrow on row 3 alone. The copies taken from the first picture serve as the
    // reference.
    dialog.MarkStep(2);
    dialog.MarkStep(3);
    image = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.copy(markCell(1)), check);
    EXPECT_EQ(image.copy(markCell(2)), check);
    EXPECT_EQ(image.copy(markCell(3)), arrow);
    EXPECT_TRUE(Drawn(image, markCell(2), back));
    EXPECT_TRUE(Drawn(image, markCell(3), back));
    dialog.Close();
    EXPECT_FALSE(dialog.isVisible());
}

// With radio button 1185 checked, Next accepts the dialog from page 0 instead of turning to page
// 1, so the active index is still 0 after the window has closed.
TEST_F(FirstRunWindows, AcceptChoiceAndNextClosesTheWizardAtOnce)
{
    CCustomConfigWizardPS sheet(nullptr, nullptr);
    sheet.show();
    EXPECT_EQ(sheet.Button(kIdCancel)->text(), QStringLiteral("Finish"));
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Custom Configuration Wizard - Welcome"));
    Find<QRadioButton>(sheet.Page(0), 1185)->setChecked(true);
    QTest::mouseClick(sheet.Button(kIdWizNext), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.ActiveIndex(), 0);
}

// F1 on the wizard's window, on its first and its last page, hands the application's help
// document beside the program to the desktop's opener; without the document it says so.
TEST_F(FirstRunWindows, HelpKeyOpensTheApplicationHelpBesideTheProgram)
{
    const QString document = QCoreApplication::applicationDirPath() + QStringLiteral("/help/Orbihost.html");
    ASSERT_TRUE(QFileInfo(document).isFile()) << document.toStdString();
    orbi::testing::DesktopOpenerDouble opener;
    CCustomConfigWizardPS sheet(nullptr, nullptr);
    sheet.show();
    // The keys are sent to the native window and not to a widget, so the window has to be exposed
    // before the first key press.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    orbi::host::ui::testing::PromptRecorder prompts;
    QTest::keyClick(sheet.windowHandle(), Qt::Key_F1);
    sheet.SetActivePage(sheet.PageCount() - 1);
    QTest::keyClick(sheet.windowHandle(), Qt::Key_F1);
    // Both key presses are collected in one wait, and the document's path has to arrive twice,
    // once for the first page and once for the last.
    const std::vector<std::string> opened = opener.WaitForOpened(2);
    EXPECT_EQ(opened, std::vector<std::string>(2, document.toStdString()));
    EXPECT_TRUE(prompts.prompts.empty());

    // A program folder without the document: the user is told, nothing is opened.
    const QString moved = document + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(document, moved));
    QTest::keyClick(sheet.windowHandle(), Qt::Key_F1);
    // The document is put back before the checks, because a failed ASSERT leaves the test at once
    // and would leave the file under its other name for later tests and runs.
    QFile::rename(moved, document);
    ASSERT_EQ(prompts.prompts.size(), 1u);
    EXPECT_EQ(prompts.prompts[0].text, HostString(IDS_LINK_OPEN_FAILED));
    // Still the two openings from before: the third key press added a prompt but no opening.
    EXPECT_EQ(opener.Opened().size(), 2u);
}

// Walks the pages from 0 to 3 for each flag value. Value 2 is among the cases to show that only 1
// enables Next on page 2, not just any value other than zero.
TEST_F(FirstRunWindows, WizardButtonsPageByPageAndNextOnThePreferencesPageFollowsTheFlag)
{
    const struct {
        int flag;
        bool next;
    } cases[] = {{1, true}, {0, false}, {2, false}};
    for (const auto& c : cases) {
        WriteProfileInt("FirstTimeFlag", c.flag);
        CCustomConfigWizardPS sheet(nullptr, nullptr);
        sheet.show();
        // The caption is changed by hand so that finding "Finish" on the next page proves that the
        // page change sets it, and not that it was merely left over from page 0.
        sheet.Button(kIdCancel)->setText(QStringLiteral("Cancel"));
        QTest::mouseClick(sheet.Button(kIdWizNext), Qt::LeftButton);  // review
        ASSERT_EQ(sheet.ActiveIndex(), 1);
        EXPECT_EQ(sheet.Button(kIdCancel)->text(), QStringLiteral("Finish"));
        EXPECT_TRUE(sheet.Button(kIdWizBack)->isEnabled());
        EXPECT_TRUE(sheet.Button(kIdWizNext)->isEnabled());
        QTest::mouseClick(sheet.Button(kIdWizNext), Qt::LeftButton);
        ASSERT_EQ(sheet.ActiveIndex(), 2);
        EXPECT_TRUE(sheet.Button(kIdWizBack)->isEnabled());
        EXPECT_EQ(sheet.Button(kIdWizNext)->isEnabled(), c.next) << c.flag;
        // Clicked in the disabled cases too, where the click must have no effect and page 2 stays
        // active. With flag 1 it leads to page 3.
        QTest::mouseClick(sheet.Button(kIdWizNext), Qt::LeftButton);
        if (!c.next) {
            EXPECT_EQ(sheet.ActiveIndex(), 2);
            continue;
        }
        ASSERT_EQ(sheet.ActiveIndex(), 3);
        EXPECT_FALSE(sheet.Button(kIdWizBack)->isEnabled());
        EXPECT_FALSE(sheet.Button(kIdWizNext)->isEnabled());
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Congratulations!"));
        // The button captioned "Finish" is the cancel button, so ending the wizard on its last
        // page gives Rejected. Accepted comes from the choice on the first page.
        QTest::mouseClick(sheet.Button(kIdCancel), Qt::LeftButton);
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
}

TEST_F(FirstRunWindows, RunningTheWizardNeedsAWindowAndEndsThroughFinish)
{
    EXPECT_THROW(RunCustomConfigWizard(nullptr), bad_ptr);
    QWidget owner;
    // The timer is set before the wizard runs, because the call below returns only when the modal
    // window has closed. The click is therefore made from inside the wizard's own event loop.
    QTimer::singleShot(0, [] {
        auto* sheet = qobject_cast<CCustomConfigWizardPS*>(QApplication::activeModalWidget());
        if (sheet)
            QTest::mouseClick(sheet->Button(kIdCancel), Qt::LeftButton);
    });
    EXPECT_EQ(RunCustomConfigWizard(&owner), QDialog::Rejected);
}

TEST_F(FirstRunWindows, SamplerSettingsPageWithoutEngineShowsUnknownAndItsButtonsDoNoHarm)
{
    CCustomConfigWizardPS sheet(nullptr, nullptr);
    auto* page = qobject_cast<CFirstTimePage2*>(sheet.Page(1));
    ASSERT_NE(page, nullptr);
    for (int id : {1118, 1200, 1189, 1191, 1193, 1301, 1194})
        EXPECT_EQ(Find<QLabel>(page, id)->text(), QStringLiteral("Unknown")) << id;
    QTest::mouseClick(Find<QPushButton>(page, 1265), Qt::LeftButton);
    EXPECT_EQ(Find<QLabel>(page, 1189)->text(), QStringLiteral("Unknown"));

    // "&Configure..." opens the configuration sheet; its routing page shows why it is off.
    bool sawDisabledRouting = false, sawTemplate = false;
    // Queued before the click on button 1187, which does not return while the configuration sheet
    // is open. The findings go into the two flags and are checked afterwards; if another window or
    // none is active, they stay false and the test fails.
    QTimer::singleShot(0, [&] {
        auto* configure = qobject_cast<CConfigSheet*>(QApplication::activeModalWidget());
        if (!configure)
            return;
        CConfigOutputsPage* routing = configure->OutputsPage();
        // isHidden() asks about the label alone. isVisible() would also be false whenever the
        // routing page is not the one in front.
        sawDisabledRouting = !Find<QComboBox>(routing, 1082)->isEnabled() &&
                             !Find<QComboBox>(routing, 1235)->isEnabled() &&
                             routing->Message()->text() == QString::fromStdString(HostString(IDS_FIRSTRUN_NO_HARDWARE)) &&
                             !routing->Message()->isHidden();
        sawTemplate = !configure->SettingsPage()->Model().Initialised() &&
                      Find<QLabel>(configure->SettingsPage(), 1089)->text().isEmpty();
        QTest::mouseClick(configure->OkButton(), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>(page, 1187), Qt::LeftButton);
    EXPECT_TRUE(sawDisabledRouting);
    EXPECT_TRUE(sawTemplate);
    EXPECT_EQ(Find<QLabel>(page, 1193)->text(), QStringLiteral("Unknown"));
}

TEST_F(FirstRunWindows, ProgramsPageIconsAndBrowse)
{
    // The running test program serves as a file that certainly exists, while the Sequencer path
    // lies in a folder that does not. Both are stored before the sheet is built, so its page finds
    // them.
    const std::string existing = QApplication::applicationFilePath().toStdString();
    WriteProfileString("Sequencer", "/no/such/folder/sequencer.exe");
    WriteProfileString("PatchEditor", existing.c_str());
    const QImage programIcon = ui::testing::UseProgramIconTheme(
        QString::fromStdString(orbi::PathJoin(orbi::HomeDirectory(), "icons")), QColor(30, 160, 60));
    CCustomConfigWizardPS sheet(nullptr, nullptr);
    auto* page = qobject_cast<CFirstTimePage4*>(sheet.Page(2));
    ASSERT_NE(page, nullptr);
    // The existing program shows its type's icon from the desktop's icon theme.
    EXPECT_EQ(Find<QLabel>(page, 1143)->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), programIcon);
    EXPECT_EQ(Find<QLabel>(page, 1135)->text(), QStringLiteral("/no/such/folder/sequencer.exe"));
    EXPECT_EQ(Find<QLabel>(page, 1137)->text(), QString::fromStdString(existing));
    // Index 0 is the Sequencer entry with path label 1135 and icon 1141, and index 1 is
    // PatchEditor with 1137 and 1143. A missing file and an unset entry both fall back to the
    // application's icon.
    EXPECT_TRUE(page->ShowsApplicationIcon(0));
    EXPECT_EQ(Find<QLabel>(page, 1141)->pixmap().toImage(), ui::ApplicationIcon().pixmap(32, 32).toImage());
    EXPECT_FALSE(page->ShowsApplicationIcon(1));
    EXPECT_TRUE(page->ShowsApplicationIcon(2));  // none set

    // Browse starts in the file's folder with its name; the current folder is restored.
    const QString cwd = QDir::currentPath();
    QString gotFolder, gotFile;
    // Stands in for the file dialog. It changes the current folder to the root on purpose, so that
    // the later comparison with cwd shows that the page restores it.
    page->chooseFile = [&](const QString& folder, const QString& file) {
        gotFolder = folder;
        gotFile = file;
        QDir::setCurrent(QStringLiteral("/"));
        return QString::fromStdString(existing);
    };
    QTest::mouseClick(Find<QPushButton>(page, 1007), Qt::LeftButton);
    const QFileInfo info(QString::fromStdString(existing));
    EXPECT_EQ(gotFolder, info.absolutePath());
    EXPECT_EQ(gotFile, info.fileName());
    EXPECT_EQ(QDir::currentPath(), cwd);

    // A chosen program is written at once; a missing folder starts nowhere.
    QTest::mouseClick(Find<QPushButton>(page, 1006), Qt::LeftButton);
    // The earlier browse left a folder in gotFolder, so an empty value here was passed in by this
    // second call.
    EXPECT_TRUE(gotFolder.isEmpty());
    EXPECT_EQ(GetProfileString("Sequencer", ""), existing);
    EXPECT_EQ(Find<QLabel>(page, 1135)->text(), QString::fromStdString(existing));
    EXPECT_FALSE(page->ShowsApplicationIcon(0));  // the file's own icon

    // Cancel changes nothing.
    page->chooseFile = [](const QString&, const QString&) { return QString(); };
    QTest::mouseClick(Find<QPushButton>(page, 1009), Qt::LeftButton);
    EXPECT_EQ(GetProfileString("WaveEditor", "unset"), "unset");
    EXPECT_TRUE(Find<QLabel>(page, 1139)->text().isEmpty());
    EXPECT_TRUE(page->ShowsApplicationIcon(2));
    // The icon theme name is global to the process, so it is reset for the tests that follow.
    QIcon::setThemeName(QString());
}

TEST_F(FirstRunWindows, ConfigurationSheetWithoutEngineHostClosesOnOkAndCancel)
{
    CEngineHost host;  // not started: no hardware layer
    // A copy taken before the sheets open. The slider is moved to 100 in both rounds, and the byte
    // comparison at the end shows that neither OK nor Cancel changed the host's settings.
    const tagKXSettings synth = host.SynthSettings();
    for (const bool ok : {true, false}) {
        CConfigSheet sheet(&host, nullptr);
        sheet.show();
        Find<QSlider>(sheet.SettingsPage(), 1070)->setValue(100);
        QTest::mouseClick(ok ? sheet.OkButton() : sheet.CancelButton(), Qt::LeftButton);
        EXPECT_EQ(sheet.result(), ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_FALSE(sheet.OutputsPage()->Model().Enabled());
    }
    EXPECT_EQ(std::memcmp(&synth, &host.SynthSettings(), sizeof synth), 0);
}

}  // namespace
