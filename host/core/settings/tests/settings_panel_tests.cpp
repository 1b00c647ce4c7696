// The settings and help panels offscreen: controls clicked and set as a user would, against
// an engine host stand-in and the registry of the test's own home.
#include "host/core/settings/settings_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>

#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/settings/tests/settings_fake.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/rules/skin_table.h"
#include "host/core/ui/tests/gui_test.h"
#include "testing/build_paths.h"
#include "testing/desktop_opener.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace orbi::host::settings {
namespace {

using testing::FakeSettingsEngine;
using ui::testing::OpenRecorder;

using Answers = testing::PromptAnswers;

class SettingsPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.maxPolyphony = 128;
        engine.polyphony = 64;
        engine.transition = 20;
        engine.priority = 7;
        engine.adapters = {FakeSettingsEngine::Adapter("Null Output", 1, HWTYPE_DSOUNDIF),
                           FakeSettingsEngine::Adapter("WAV File", 4)};
        engine.active = 1;
        engine.hw.hardwareRate = 44100;
        engine.hw.bitsPerSample = 16;
        engine.hw.enableMap[0] = 1;
        engine.midiIns = {"Keys", "Pads"};
        panel = std::make_unique<CSettingsPanel>(&engine);
        panel->resize(640, 480);
    }
    // Finds a control by number and type, and reports a miss with its number before the caller
    // uses the result.
    template <class T>
    T* In(CSettingsPage* page, int id)
    {
        auto* w = page->Control<T>(id);
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    FakeSettingsEngine engine;
    std::unique_ptr<CSettingsPanel> panel;
};

TEST_F(SettingsPanelTest, FourPagesAndTheLastPageReopens)
{
    auto* morph = panel->Morph();
    EXPECT_EQ(ui::ControlId(morph), 62130);
    EXPECT_EQ(morph->windowTitle(), "Folder Tab Morph");
    ASSERT_EQ(morph->GetPageCount(), 4);
    EXPECT_EQ(panel->General()->windowTitle(), "General");
    EXPECT_EQ(panel->Sampler()->windowTitle(), "Sampler");
    EXPECT_EQ(panel->Hardware()->windowTitle(), "Hardware/Routing");
    EXPECT_EQ(panel->Soundseek()->windowTitle(), "Soundseek");
    EXPECT_EQ(panel->Hardware()->HelpHitTest(), 0x50000u + 190);
    // Both lookups lead to the panel while it lives; destroying it below must clear its entry.
    EXPECT_EQ(GetPanel(HostPanel::Settings), panel.get());
    EXPECT_EQ(GetHostObject(HostObject::SettingsPanel), panel.get());

    ASSERT_TRUE(morph->SelectPage(2, true));  // as a click on its tab
    // Ended before the next panel is built. A plain assignment would build the new panel while the
    // old one still exists, and the old one's removal would come after the new one's registration.
    panel.reset();
    EXPECT_EQ(GetPanel(HostPanel::Settings), nullptr);
    panel = std::make_unique<CSettingsPanel>(&engine);
    EXPECT_EQ(panel->Morph()->GetCurrentPage(), 0);
    // A new panel opens on page 0; the remembered page comes back with this event.
    HostEvent restore(WM_HOST_RESTORE_TAB);
    QCoreApplication::sendEvent(panel.get(), &restore);
    EXPECT_EQ(panel->Morph()->GetCurrentPage(), 2);
    // Overwritten with another page, so the 2 read afterwards can only come from showing the
    // panel.
    WriteProfileInt("CurrentTab", 0);
    panel->show();
    EXPECT_EQ(GetProfileInt("CurrentTab", -1), 2);  // showing stores the page shown
}

TEST_F(SettingsPanelTest, GeneralPriorityButtonsAndIcons)
{
    CGeneralPage* page = panel->General();
    EXPECT_TRUE(In<QRadioButton>(page, 1476)->isChecked());  // stored 7: button 4
    // 1033 is this page's Apply button, which stays disabled until something changes and again
    // after each apply.
    EXPECT_FALSE(In<QPushButton>(page, 1033)->isEnabled());
    // The radio buttons run from 1473 for button 1 to 1480 for button 8, so this click asks for
    // priority 15.
    In<QRadioButton>(page, 1480)->click();
    EXPECT_TRUE(In<QPushButton>(page, 1033)->isEnabled());
    In<QPushButton>(page, 1033)->click();
    EXPECT_EQ(engine.priority, 15);
    EXPECT_FALSE(In<QPushButton>(page, 1033)->isEnabled());
    In<QRadioButton>(page, 1473)->click();
    In<QPushButton>(page, 1033)->click();
    EXPECT_EQ(engine.priority, 0);

    // Takes the place of the file dialog, so nothing has to be answered by hand.
    page->chooseFile = [](const QString&) { return QStringLiteral("/no/such/program"); };
    In<QPushButton>(page, 1006)->click();
    EXPECT_EQ(In<QLabel>(page, 1135)->text(), "/no/such/program");
    // A path is taken even when no such program exists; it just gets the default icon.
    EXPECT_TRUE(page->ShowsDefaultIcon(kSlotSequencer));
    EXPECT_FALSE(In<QLabel>(page, 1141)->pixmap().isNull());
    // A program that exists shows its type's icon from the desktop's icon theme.
    const QImage programIcon = ui::testing::UseProgramIconTheme(
        QString::fromStdString(orbi::PathJoin(orbi::HomeDirectory(), "icons")), QColor(200, 30, 40));
    // The running test program is a file that is sure to exist.
    page->chooseFile = [](const QString&) { return QCoreApplication::applicationFilePath(); };
    In<QPushButton>(page, 1009)->click();
    EXPECT_FALSE(page->ShowsDefaultIcon(kSlotWaveEditor));
    // Brought to one pixel format first, because QImage's equality takes the format into account.
    EXPECT_EQ(In<QLabel>(page, 1145)->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), programIcon);
    // The theme name holds for the whole process, so it is reset before other cases run.
    QIcon::setThemeName(QString());
    In<QPushButton>(page, 1033)->click();
    EXPECT_EQ(GetProfileString("Sequencer"), "/no/such/program");
    EXPECT_EQ(GetProfileString("WaveEditor"), QCoreApplication::applicationFilePath().toStdString());

    page->chooseFile = [](const QString&) { return QStringLiteral("/other"); };
    In<QPushButton>(page, 1007)->click();
    // The chosen file was never applied, so the label goes back to what it showed before.
    In<QPushButton>(page, 1035)->click();  // Cancel
    EXPECT_EQ(In<QLabel>(page, 1137)->text(), "");
}

TEST_F(SettingsPanelTest, SamplerSlidersApplyAndRefusal)
{
    CSamplerPage* page = panel->Sampler();
    auto* poly = In<QSlider>(page, 1070);
    auto* trans = In<QSlider>(page, 1072);
    EXPECT_EQ(poly->minimum(), 12);
    EXPECT_EQ(poly->maximum(), 128);
    EXPECT_EQ(In<QLabel>(page, 1087)->text(), "128");
    // Half of the current polyphony of 64, not of the maximum of 128.
    EXPECT_EQ(trans->maximum(), 32);
    EXPECT_FALSE(In<QPushButton>(page, 1122)->isEnabled());

    // 63 rounds up to 64, the value already loaded, yet moving the slider still enables Apply.
    poly->setValue(63);
    EXPECT_EQ(In<QLabel>(page, 1089)->text(), "64");
    EXPECT_TRUE(In<QPushButton>(page, 1122)->isEnabled());
    In<QPushButton>(page, 1122)->click();
    EXPECT_EQ(engine.polyphony, 64);

    // Polyphony has to go first: at 64 the transition slider ends at 32, and 40 needs a polyphony
    // of 80.
    poly->setValue(80);
    trans->setValue(40);
    EXPECT_EQ(In<QLabel>(page, 1095)->text(), "40");
    // Half of 48 is 24, so the narrower range pulls the slider and its label down from 40.
    poly->setValue(48);
    EXPECT_EQ(trans->maximum(), 24);
    EXPECT_EQ(trans->value(), 24);
    EXPECT_EQ(In<QLabel>(page, 1093)->text(), "24");

    auto* dither = In<QCheckBox>(page, 1097);
    // The dither type can be chosen only while dither is on.
    EXPECT_FALSE(In<QComboBox>(page, 1217)->isEnabled());
    dither->click();
    EXPECT_TRUE(In<QComboBox>(page, 1217)->isEnabled());
    In<QRadioButton>(page, 1252)->click();
    // Pending now are polyphony 48, transition 24, dither on and another capture buffer. The
    // refused apply must undo them in the controls and leave the capture choice out of the
    // profile.
    engine.refuse = true;
    In<QPushButton>(page, 1122)->click();
    EXPECT_EQ(poly->value(), 64);  // restored to the last applied
    EXPECT_FALSE(dither->isChecked());
    EXPECT_TRUE(In<QRadioButton>(page, 1248)->isChecked());
    EXPECT_NE(GetProfileInt("AudioCaptureBufferSize", -1), 3);
}

TEST_F(SettingsPanelTest, HardwarePairsRoutingAndDitherWarning)
{
    CHardwarePage* page = panel->Hardware();
    EXPECT_EQ(In<QComboBox>(page, 1199)->currentText(), "WAV File");
    EXPECT_EQ(In<QLabel>(page, 1195)->text(), "Yes");
    EXPECT_EQ(In<QComboBox>(page, 1201)->currentText(), "44.1 kHz");
    for (int i = 0; i < kOutputPairBoxes; ++i)
        EXPECT_EQ(In<QCheckBox>(page, CHardwarePage::PairControlId(i))->isEnabled(), i < 4) << i;
    EXPECT_EQ(In<QCheckBox>(page, 1206)->text(), "1, 2");
    // Outputs 31 and 32 are pair index 15, yet the ID is 1223 and not 1206 + 15 = 1221. The IDs
    // have a gap, so PairControlId has to be used to get from index to control.
    EXPECT_EQ(In<QCheckBox>(page, 1223)->text(), "31,32");

    In<QComboBox>(page, 1227)->setCurrentText("Keys");
    In<QComboBox>(page, 1228)->setCurrentText("Keys");
    In<QCheckBox>(page, 1206)->click();  // every pair unchecked
    In<QComboBox>(page, 1203)->setCurrentText("24 bit");
    // Set in the engine after the page was loaded: the warning depends on the engine's dither at
    // the time of Apply.
    engine.dither = true;
    int warnings = 0;
    DitherWarningAnswer answer = DitherWarningAnswer::kOk;
    // The reply is read by reference, so changing answer below changes what the next warning
    // returns.
    page->SetDitherWarning([&](int depth) {
        EXPECT_EQ(depth, 24);
        ++warnings;
        return answer;
    });
    // One apply brings several rules together: two ports sharing Keys give one input and route 0
    // twice, and the first pair comes back checked because none was left.
    In<QPushButton>(page, 1205)->click();
    EXPECT_EQ(engine.appliedPorts.inputDrivers, 1);
    EXPECT_EQ(engine.appliedPorts.routeMap[0], 0);
    EXPECT_EQ(engine.appliedPorts.routeMap[1], 0);
    EXPECT_EQ(engine.appliedPorts.routeMap[2], kRouteNone);
    EXPECT_EQ(engine.appliedHw.enableMap[0], 1u);
    EXPECT_EQ(engine.appliedHw.bitsPerSample, 24u);
    EXPECT_TRUE(In<QCheckBox>(page, 1206)->isChecked());
    EXPECT_EQ(In<QComboBox>(page, 1228)->currentText(), "Keys");
    EXPECT_FALSE(In<QPushButton>(page, 1205)->isEnabled());
    auto applyAgain = [&] {
        // Apply is disabled after each success and a click on a disabled button does nothing, so
        // the second pair is toggled to have something to apply.
        In<QCheckBox>(page, 1207)->click();  // a change enables Apply
        In<QPushButton>(page, 1205)->click();
    };
    applyAgain();
    EXPECT_EQ(warnings, 2);
    answer = DitherWarningAnswer::kDoNotWarnAgain;
    // Of these two applies only the first warns; its answer silences the second, so the count ends
    // at 3.
    applyAgain();
    applyAgain();
    EXPECT_EQ(warnings, 3);
    EXPECT_EQ(GetProfileInt("SupressDitherWarning", 0), 1);

    // Choosing the other adapter enables its one pair.
    In<QComboBox>(page, 1199)->setCurrentText("Null Output");
    // The adapter changes in the engine at once, without Apply, so Cancel below has to set it back
    // there too.
    EXPECT_EQ(engine.active, 0);
    EXPECT_EQ(In<QLabel>(page, 1195)->text(), "No");
    EXPECT_FALSE(In<QCheckBox>(page, 1207)->isEnabled());
    In<QPushButton>(page, 1204)->click();  // Cancel
    EXPECT_EQ(In<QComboBox>(page, 1199)->currentText(), "WAV File");
    EXPECT_EQ(engine.active, 1);

    // Settings changed elsewhere: reread and shown.
    engine.hw.hardwareRate = 48000;
    panel->BroadcastUpdate(kPanelNotifySectionsApplied, -1);
    EXPECT_EQ(engine.reloads, 1);
    EXPECT_EQ(In<QComboBox>(page, 1201)->currentText(), "48.0 kHz");
}

// Opens and switches without trouble but reports version 249, which brings the wrong-version
// message. The page receives each link as a unique_ptr and owns it, so the switches are recorded
// in the test's vector, which outlives the link.
class FakeLink : public testing::SwitchOnlyMonitor {
public:
    explicit FakeLink(std::vector<bool>* switches) : m_switches(switches) {}
    bool Open() override { return true; }
    bool GetVersion(std::uint32_t* v) override
    {
        *v = 249;
        return true;
    }
    bool Switch(bool on) override
    {
        m_switches->push_back(on);
        return true;
    }
    void Close() override {}

private:
    std::vector<bool>* m_switches;
};

TEST_F(SettingsPanelTest, SoundseekOptionsAndMonitorSwitch)
{
    CSoundseekPage* page = panel->Soundseek();
    std::vector<bool> switches;
    page->monitorLink = [&] { return std::make_unique<FakeLink>(&switches); };
    std::vector<int> commands;
    SetLoaderCommandSink([&](int c) { commands.push_back(c); });
    EXPECT_TRUE(In<QRadioButton>(page, 1379)->isChecked());
    EXPECT_TRUE(In<QCheckBox>(page, 1391)->isHidden());
    // The options here act as soon as they are clicked, as the checks below show without any
    // apply, so the button with this ID stays hidden.
    EXPECT_TRUE(In<QPushButton>(page, 1205)->isHidden());
    EXPECT_FALSE(In<QPushButton>(page, 1263)->isEnabled());  // no sound database
    EXPECT_EQ(In<QPushButton>(page, 1263)->toolTip().toStdString(), HostString(IDS_SETTINGS_NO_DATABASE));

    In<QRadioButton>(page, 1381)->click();
    In<QCheckBox>(page, 1388)->click();
    In<QPushButton>(page, 1266)->click();
    // One command for each of the three clicks, with the same codes that the page model sends for
    // these IDs.
    EXPECT_EQ(commands, (std::vector<int>{10, 14, 17}));
    SetLoaderCommandSink(nullptr);

    auto* restore = In<QCheckBox>(page, 1390);
    ASSERT_TRUE(restore->isChecked());
    restore->click();
    EXPECT_EQ(GetProfileInt("StopLastSearch", -1), 1);

    auto* monitor = In<QCheckBox>(page, 1401);
    ASSERT_TRUE(monitor->isChecked());
    {
        // Qt has already unticked the box by the time the click is handled, so after a No the page
        // must tick it again.
        Answers no(IDNO);
        monitor->click();
        EXPECT_EQ(no.texts.size(), 1u);
    }
    EXPECT_TRUE(monitor->isChecked());
    EXPECT_EQ(GetRegistryInt(kDatabaseKey, "ScopeOn", -1), -1);
    EXPECT_TRUE(switches.empty());
    {
        // Two prompts this time: the confirmation, then the version message. The switch is sent
        // and stored all the same.
        Answers yes(IDYES);
        monitor->click();
        ASSERT_EQ(yes.texts.size(), 2u);
        EXPECT_EQ(yes.texts[1], "OrbiStudio located a driver with the wrong version: F9 != FA\n");
    }
    EXPECT_FALSE(monitor->isChecked());
    EXPECT_EQ(switches, (std::vector<bool>{false}));
    EXPECT_EQ(GetRegistryInt(kDatabaseKey, "ScopeOn", -1), 0);

    int rebuilt = 0;
    SetSoundDatabaseCalls({[&] { ++rebuilt; }, nullptr});
    // Installing the calls does not by itself update the page; Load is what enables the rebuild
    // button here.
    page->Load();
    ASSERT_TRUE(In<QPushButton>(page, 1263)->isEnabled());
    In<QPushButton>(page, 1263)->click();
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(GetRegistryString(kDatabaseKey, "DBCanRefresh", ""), "yes");

    // Under the build buttons: what the file monitor watches, followed after "Advanced ...".
    std::string watched = "Watched for changes: /home/a.";
    SoundDatabaseCalls calls;
    // Changes the text without telling the page, so the label can follow only if the page asks for
    // it again after this call.
    calls.advanced = [&] { watched = "Watched for changes: /srv/sounds."; };
    calls.watched = [&] { return watched; };
    calls.watchedDetail = [] { return std::string("The whole text."); };
    SetSoundDatabaseCalls(calls);
    page->Load();
    auto* line = page->findChild<QLabel*>(QStringLiteral("watchedFolders"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "Watched for changes: /home/a.");
    EXPECT_EQ(line->toolTip(), "The whole text.");
    In<QPushButton>(page, 1296)->click();
    EXPECT_EQ(line->text(), "Watched for changes: /srv/sounds.");
    // Shown at its place: every line it wraps to.
    ASSERT_TRUE(panel->Morph()->SelectPage(3, true));
    panel->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(line->text(), "Watched for changes: /srv/sounds.");
    // heightForWidth is the height the wrapped text needs at the label's present width; a lower
    // label would hide a line.
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "a line cut off";
    // The calls refer to locals of this test, so they are taken out before those go.
    SetSoundDatabaseCalls({});
}

// What is watched may change while the page is out of sight (the database's own questions open
// the advanced settings too, a drive is mounted): the page says it again whenever it shows.
TEST_F(SettingsPanelTest, TheSoundseekPageReadsWhatIsWatchedWhenItShows)
{
    std::string watched = "Watched for changes: /home/a.";
    SoundDatabaseCalls calls;
    calls.watched = [&] { return watched; };
    calls.watchedDetail = [&] { return watched + " The whole text."; };
    SetSoundDatabaseCalls(calls);
    CSoundseekPage* page = panel->Soundseek();
    page->Load();
    auto* line = page->findChild<QLabel*>(QStringLiteral("watchedFolders"));
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->text(), "Watched for changes: /home/a.");
    // Changed without another Load, so only the showing of the page can bring the new text in.
    watched = "Watched for changes: /srv/sounds.";
    ASSERT_TRUE(panel->Morph()->SelectPage(3, true));
    // No events are processed between this and the checks, so the text has to be renewed during
    // the show itself and not in a later event.
    panel->show();
    EXPECT_EQ(line->text().toStdString(), "Watched for changes: /srv/sounds.");
    EXPECT_EQ(line->toolTip().toStdString(), "Watched for changes: /srv/sounds. The whole text.");
    // Away to another page and back.
    watched = "Watched for changes: /srv/more.";
    // The panel stays visible here, so this covers a page shown by its tab, where the case above
    // covers the panel's first showing.
    ASSERT_TRUE(panel->Morph()->SelectPage(0, true));
    ASSERT_TRUE(panel->Morph()->SelectPage(3, true));
    EXPECT_EQ(line->text().toStdString(), "Watched for changes: /srv/more.");
    SetSoundDatabaseCalls({});
}

// A long account of what is watched (many folders included) takes the room the page's frame
// leaves it: cut short with an ellipsis, said whole by its tip (or by the longer text when there
// is one); the page's buttons and check boxes stay inside the frame.
TEST_F(SettingsPanelTest, ALongAccountOfWhatIsWatchedStaysInsideThePagesFrame)
{
    std::string whole = "Watched for changes:";
    for (int i = 1; i <= 30; ++i)
        whole += " /home/someone/Sound library " + std::to_string(i) + (i < 30 ? "," : ".");
    const SkinBitmapInfo* art = SkinBitmapAt(39);  // the Soundseek page's picture
    ASSERT_NE(art, nullptr);
    // Controls are held against the picture's size, not the page widget's, which may be larger in
    // a panel of 1100 by 600.
    const QRect frame(0, 0, art->width, art->height);
    panel->resize(1100, 600);
    ASSERT_TRUE(panel->Morph()->SelectPage(3, true));
    panel->show();
    CSoundseekPage* page = panel->Soundseek();
    ASSERT_TRUE(page->isVisible());
    // Strips white space, because the label's text carries line breaks that the account itself
    // does not have.
    const auto bare = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
    for (const bool detail : {true, false}) {
        SCOPED_TRACE(detail ? "with the longer text" : "alone");
        // Made anew in each pass, so the second pass has no watchedDetail left over from the
        // first.
        SoundDatabaseCalls calls;
        calls.watched = [&] { return whole; };
        if (detail)
            calls.watchedDetail = [] { return std::string("The whole text."); };
        SetSoundDatabaseCalls(calls);
        page->Load();
        QCoreApplication::processEvents();
        auto* line = page->findChild<QLabel*>(QStringLiteral("watchedFolders"));
        ASSERT_NE(line, nullptr);
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // QAbstractButton takes in push buttons, check boxes and radio buttons alike. Hidden
            // controls are left out, since they take no room on the screen.
            if (w->isVisible() && (w == line || qobject_cast<QAbstractButton*>(w))) {
                // A widget's own position is relative to its parent, so it is mapped to the page
                // before it is compared.
                EXPECT_TRUE(frame.contains(QRect(w->mapTo(page, QPoint(0, 0)), w->size())))
                    << ui::ControlId(w) << " " << w->objectName().toStdString() << " outside the frame";
            }
        }
        const QString shown = line->text();
        // 0x2026 is the ellipsis. A text shown whole ends the test here, since the comparison
        // below takes off the last character.
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        // With the ellipsis taken off, what is left must be an unbroken beginning of the account,
        // with nothing skipped.
        EXPECT_TRUE(bare(QString::fromStdString(whole)).startsWith(bare(shown.chopped(1)))) << shown.toStdString();
        EXPECT_EQ(line->toolTip().toStdString(), detail ? "The whole text." : whole);
        // The text has one line more than it has breaks: with two breaks the label needs room for
        // three line spacings.
        EXPECT_GE(line->contentsRect().height(), line->fontMetrics().lineSpacing() * (shown.count(QLatin1Char('\n')) + 1))
            << "a line shown in part";
    }
    SetSoundDatabaseCalls({});
}

TEST(HelpPanel, SixLinksLocalFilesMissingAndOnlinePagesOpened)
{
    // The folder does not exist, so each local link must end in the failure message, while the
    // online links do not depend on it.
    CHelpPanel panel(QStringLiteral("/no/such/folder"));
    panel.resize(500, 300);
    panel.show();
    EXPECT_EQ(ui::ControlId(panel.Morph()), 62045);
    ASSERT_EQ(panel.Morph()->GetPageCount(), 1);
    EXPECT_EQ(panel.Page()->windowTitle(), "General");
    EXPECT_EQ(panel.Page()->HelpHitTest(), 455222u);
    OpenRecorder opens(true);
    for (const HelpLink& link : HelpLinks()) {
        auto* label = qobject_cast<QLabel*>(ui::FindControl(panel.Page(), link.controlId));
        ASSERT_NE(label, nullptr) << link.controlId;
        EXPECT_EQ(label->text(), link.text);
        // Made anew for each link, so the counts below belong to one click.
        Answers prompts(IDOK);
        QTest::mouseClick(label, Qt::LeftButton);
        if (link.online) {
            EXPECT_TRUE(prompts.texts.empty());
            ASSERT_FALSE(opens.targets.empty());
            EXPECT_EQ(opens.targets.back(), std::string(kOnlineHelpSite) + link.target);
        } else {
            ASSERT_EQ(prompts.texts.size(), 1u) << link.text;
            EXPECT_EQ(prompts.texts[0], HostString(IDS_LINK_OPEN_FAILED));
        }
    }
    // Only the three online links reached the opener; the failed local ones must not add to it.
    EXPECT_EQ(opens.targets.size(), 3u);
}

// The three local links, clicked on the panel's window, hand the documents that the build puts
// beside Orbihost to the desktop's opener; each is a page written for its subject.
TEST(HelpPanel, LocalLinksOpenTheDocumentsBesideTheProgram)
{
    const QString programDir = QFileInfo(QString::fromUtf8(ORBIHOST_PROGRAM)).absolutePath();
    orbi::testing::DesktopOpenerDouble opener;
    CHelpPanel panel(programDir);
    panel.resize(700, 400);
    panel.show();
    // The clicks below are sent to the window itself, which must be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    const struct {
        int control;
        const char* file;
        const char* title;
    } links[] = {{1352, "Orbihost.html", "<title>Orbihost help</title>"},
                 {1256, "ZRFAQ.html", "<title>OrbiStudio questions and answers</title>"},
                 {1258, "ZRTroubl.html", "<title>OrbiStudio troubleshooting</title>"}};
    Answers prompts(IDOK);
    std::vector<std::string> expected;
    for (const auto& link : links) {
        QWidget* label = ui::FindControl(panel.Page(), link.control);
        ASSERT_NE(label, nullptr) << link.control;
        // The click goes to a point of the window, not to the label, so Qt has to find the label
        // there; a widget lying over it would take the click.
        const QPoint at = label->mapTo(&panel, label->rect().center());
        QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, at);
        const std::string document = (programDir + QStringLiteral("/help/") + QLatin1String(link.file)).toStdString();
        expected.push_back(document);
        // A document that is missing reads as no text at all, so it fails on its title below.
        std::ifstream in(document);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(link.title), std::string::npos) << document;
    }
    std::vector<std::string> opened = opener.WaitForOpened(3);
    // Both lists are sorted, so the test does not depend on the order in which the opens are
    // reported.
    std::sort(opened.begin(), opened.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(prompts.texts.empty());
}

}  // namespace
}  // namespace orbi::host::settings
