// The Diagnostics panel offscreen: its tab view and page, the text box's place and font,
// and the Run Diagnostics command writing the report into the box (a second run clears it).
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "host/core/diag/diag_panel.h"
#include "host/core/ui/folder_tabs.h"
#include "host/core/ui/kit.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbi::host;
using orbi::host::diag::CDiagnosticsPage;
using orbi::host::diag::CDiagnosticsPanel;

// A short clock, a search of an empty folder.
orbi::host::diag::DiagnosticsOptions QuickOptions()
{
    orbi::host::diag::DiagnosticsOptions options;
    options.clockInterval = std::chrono::milliseconds(20);
    // Made anew or left from an earlier call, the folder serves alike, as the result of mkdir is
    // ignored. Nothing here puts a file in it, so the search has no stray copy to report.
    const std::string root = orbi::PathJoin(orbi::HomeDirectory(), "scan");
    ::mkdir(root.c_str(), 0700);
    options.scanRoots = {root};
    return options;
}

int Count(const QString& text, const QString& what)
{
    return text.count(what);
}

TEST(DiagnosticsPanel, OneStatusPageWithTheButtonAndAFixedWidthReportBox)
{
    // Declared before the panel so that it is destroyed after it: a Qt parent deletes the children
    // it still has, and the panel lives on the stack.
    QWidget host;
    host.resize(800, 600);
    CDiagnosticsPanel panel;
    ASSERT_TRUE(panel.Create(QStringLiteral("Diagnostics"), kWsChild, QRect(0, 0, 700, 500), &host, 62005));
    EXPECT_EQ(ui::ControlId(&panel), 62005);
    ASSERT_NE(panel.Morph(), nullptr);
    EXPECT_EQ(ui::ControlId(panel.Morph()), 62045);
    EXPECT_EQ(panel.Morph()->windowTitle(), QStringLiteral("Folder Tab Morph"));
    CDiagnosticsPage* page = panel.Page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->TemplateName(), 158u);
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Status"));
    EXPECT_EQ(panel.Morph()->GetPageCount(), 1);
    EXPECT_EQ(panel.Morph()->GetCurrentPageWindow(), page);
    EXPECT_EQ(page->HelpHitTest(), 455221u);

    auto* button = qobject_cast<QPushButton*>(ui::FindControl(page, 1043));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("&Run Diagnostics"));
    auto* box = qobject_cast<QPlainTextEdit*>(ui::FindControl(page, 1042));
    ASSERT_EQ(box, page->ReportBox());
    EXPECT_TRUE(QFontInfo(box->font()).fixedPitch());
    EXPECT_EQ(QFontInfo(box->font()).pixelSize(), 16);

    // The panel's size goes to the tab view; the page's to the box (10, 150, -20, -160).
    host.show();
    // Shown before it is resized, since Qt holds back the resize event of a hidden widget until it
    // is shown, and the geometry is checked at once.
    panel.show();
    panel.resize(640, 480);
    EXPECT_EQ(panel.Morph()->geometry(), panel.rect());
    page->resize(600, 400);
    // 600 - 20 = 580 wide and 400 - 160 = 240 high, at (10, 150).
    EXPECT_EQ(box->geometry(), QRect(10, 150, 580, 240));
    page->resize(15, 100);
    // 15 - 20 and 100 - 160 are both negative; the box must then come out empty.
    EXPECT_TRUE(box->geometry().isEmpty());
}

TEST(DiagnosticsPanel, RunDiagnosticsWritesTheReportAndASecondRunClearsTheBox)
{
    // Gives the Settings key a value, so that the report has a CurrentPane line to look for below.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Settings", "CurrentPane",
                                       "Port 1"));
    CDiagnosticsPanel panel;
    ASSERT_TRUE(panel.Create(QStringLiteral("Diagnostics"), kWsChild, QRect(0, 0, 900, 700), nullptr, 62005));
    panel.show();
    CDiagnosticsPage* page = panel.Page();
    page->SetReportOptions(QuickOptions());
    QPlainTextEdit* box = page->ReportBox();
    // Text that the first run has to clear as well: the report must start the box, not follow what
    // was there.
    box->setPlainText(QStringLiteral("typed by the user"));

    QTest::mouseClick(page->RunButton(), Qt::LeftButton);
    const QString first = box->toPlainText();
    EXPECT_TRUE(first.startsWith(QStringLiteral("Profiling the system ...\n*********************"))) << first.left(80).toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("typed by the user")));
    EXPECT_FALSE(first.contains(QLatin1Char('\r')));
    EXPECT_EQ(Count(first, QStringLiteral("System Info")), 1);
    EXPECT_TRUE(first.contains(QStringLiteral("Registry location: Software\\Corvane\\OrbiStudio\\Settings\n")));
    EXPECT_TRUE(first.contains(QStringLiteral("           CurrentPane: ")));
    EXPECT_TRUE(first.endsWith(QStringLiteral("\tCorvane Kestrel Log (CRVDiag.log)")));
    // The text kept for the report has the report's own line breaks; the box shows the same lines.
    const std::string& kept = page->ReportText();
    EXPECT_EQ(kept.rfind("Profiling the system ...\r\n*********************", 0), 0u);
    // The pairs are replaced before the lone CRs. The other way round, "a\r\nb" would become
    // "a\n\nb" and show a blank line that the box does not have.
    QString fromKept = QString::fromStdString(kept);
    fromKept.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    fromKept.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    EXPECT_EQ(fromKept, first);
    // Qt returns a null pointer here once each override cursor set has been restored, so a run
    // that left one behind fails.
    EXPECT_FALSE(QApplication::overrideCursor()) << "the wait cursor is gone";

    QTest::mouseClick(page->RunButton(), Qt::LeftButton);
    const QString second = box->toPlainText();
    // A count of 1 rather than 2 shows that the second report replaced the first one instead of
    // following it.
    EXPECT_EQ(Count(second, QStringLiteral("Profiling the system ...")), 1);
    EXPECT_EQ(Count(second, QStringLiteral("System Info")), 1);
}

TEST(DiagnosticsPanel, TheBoxTakesFormattedLinesCutAndRawTextAsItIs)
{
    CDiagnosticsPanel panel;
    ASSERT_TRUE(panel.Create(QStringLiteral("Diagnostics"), kWsChild, QRect(0, 0, 900, 700), nullptr, 62005));
    CDiagnosticsPage* page = panel.Page();
    // Longer than the 2047 characters a formatted line keeps, so that the cut shows in the box.
    const std::string huge(3000, 'y');
    page->AppendFormatted("%s", huge.c_str());
    page->AppendRaw("\r");  // a line break split between two appends
    page->AppendRaw("\n50% %s \xC3");
    page->AppendRaw("\xA9");  // a character split between two appends
    const QStringList lines = page->ReportBox()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QString());
    EXPECT_EQ(lines[1], QString(2047, QLatin1Char('y')));
    // The first byte of the character has to wait for the second; decoded one by one, the two
    // would not give this letter. The percent signs stay, as raw text is not a format.
    EXPECT_EQ(lines[2], QStringLiteral("50% %s \u00e9"));
}

}  // namespace
