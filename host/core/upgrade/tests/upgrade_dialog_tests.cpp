// The upgrader's progress window offscreen: its controls, Cancel, the engine's progress
// notification and the conversion's bar messages through the bars' window ids, the skin's
// tiles behind it, the message pump and the application's quit request, and a whole run of
// the upgrader whose Cancel is clicked while it converts.
#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "enginectl/kx_file.h"
#include "host/core/app/host_events.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/skin.h"
#include "host/core/upgrade/upgrade_dialog.h"
#include "platform/ipc/ipc.h"
#include "shared/kx_requests.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::host;
namespace fs = std::filesystem;

QString LabelText(QWidget* dialog, int id)
{
    auto* label = qobject_cast<QLabel*>(ui::FindControl(dialog, id));
    return label ? label->text() : QStringLiteral("<none>");
}

// Pumps until `done` holds, within a generous bound.
bool PumpUntil(QWidget* window, const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && !done(); ++i) {
        PumpWindowMessages(window);
        QTest::qWait(5);
    }
    return done();
}

TEST(UpgradeDialog, ControlsCancelAndTheFileBarsMessages)
{
    CUpgradeProgressDialog dialog;
    bool cancelled = false;
    dialog.AttachCancelFlag(&cancelled);
    dialog.show();
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    for (int id : {1394, 1395, 1396, 1311, IDCANCEL})
        EXPECT_NE(ui::FindControl(&dialog, id), nullptr) << id;
    bool intro = false;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        intro |= l->text() == QString::fromStdString(HostString(IDS_UPGRADE_INTRO));
    EXPECT_TRUE(intro);
    EXPECT_EQ(dialog.FileBar()->minimum(), 0);
    EXPECT_EQ(dialog.FileBar()->maximum(), 100);
    EXPECT_EQ(dialog.FileBar()->value(), 0);

    // The engine's progress code through the file bar's window id: clamped to 100; other
    // codes are ignored.
    const HWND file = dialog.FileBar()->Window();
    ASSERT_NE(file, 0u);
    ASSERT_TRUE(ipc::PostWindowMessage(file, orbi::kx::WM_KX_NOTIFY, orbi::kx::KXN_PROGRESS, 40));
    ASSERT_TRUE(PumpUntil(&dialog, [&] { return dialog.FileBar()->value() == 40; }));
    ASSERT_TRUE(ipc::PostWindowMessage(file, orbi::kx::WM_KX_NOTIFY, orbi::kx::KXN_DOWNLOAD_LOADING, 70));
    ASSERT_TRUE(ipc::PostWindowMessage(file, orbi::kx::WM_KX_NOTIFY, orbi::kx::KXN_PROGRESS, 150));
    ASSERT_TRUE(PumpUntil(&dialog, [&] { return dialog.FileBar()->value() != 40; }));
    EXPECT_EQ(dialog.FileBar()->value(), 100);

    // A conversion's range and position messages to a bar's window id.
    const HWND overall = dialog.OverallBar()->Window();
    ASSERT_TRUE(ipc::PostWindowMessage(overall, kxctl::WM_UPGRADE_SETRANGE, 0, 8 << 16));
    ASSERT_TRUE(ipc::PostWindowMessage(overall, kxctl::WM_UPGRADE_SETPOS, 0, 5));
    ASSERT_TRUE(PumpUntil(&dialog, [&] { return dialog.OverallBar()->value() == 5; }));
    EXPECT_EQ(dialog.OverallBar()->maximum(), 8);

    // Cancel: the flag, the status text, the button disabled; the window stays.
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(LabelText(&dialog, 1395).toStdString(), "Cancelling, please wait.");
    EXPECT_FALSE(dialog.CancelButton()->isEnabled());
    EXPECT_TRUE(dialog.isVisible());
    // Escape and closing do not end it either.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());

    // Without a flag Cancel changes nothing.
    CUpgradeProgressDialog bare;
    bare.show();
    QTest::mouseClick(bare.CancelButton(), Qt::LeftButton);
    EXPECT_TRUE(bare.CancelButton()->isEnabled());
    EXPECT_TRUE(LabelText(&bare, 1395).isEmpty());
}

TEST(UpgradeDialog, TheSkinsTileFillsTheWindow)
{
    CSkinBitmaps skin;
    skin.Load();
    g_pSkinBitmaps = &skin;
    {
        CUpgradeProgressDialog dialog;
        dialog.show();
        const QImage shot = dialog.grab().toImage();
        const QImage tile = skin.GetMemDC(CUpgradeProgressDialog::kBackgroundBitmap)->toImage();
        ASSERT_FALSE(tile.isNull());
        // The top-left corner and the first repeat to its right and below show the tile's pixels.
        for (const QPoint p : {QPoint(1, 1), QPoint(tile.width() + 1, 1), QPoint(2, tile.height() + 2)}) {
            if (p.x() >= shot.width() || p.y() >= shot.height())
                continue;
            EXPECT_EQ(shot.pixelColor(p).rgb(), tile.pixelColor(p.x() % tile.width(), p.y() % tile.height()).rgb())
                << p.x() << "," << p.y();
        }
    }
    g_pSkinBitmaps = nullptr;
}

TEST(UpgradeDialog, ThePumpHandsTheQuitRequestOnToTheMainLoop)
{
    EXPECT_TRUE(PumpWindowMessages(nullptr));
    QWidget window;
    window.show();
    EXPECT_TRUE(PumpWindowMessages(&window));
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    EXPECT_FALSE(PumpWindowMessages(&window));
    EXPECT_FALSE(PumpWindowMessages(&window));  // posted again, so seen again
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    EXPECT_TRUE(PumpWindowMessages(&window));
    EXPECT_TRUE(window.isVisible());
}

TEST(UpgradeDialog, CancelClickedWhileARunConvertsStopsItAtTheNextFile)
{
    const std::string root = orbi::testing::ScratchPath("run");
    fs::remove_all(root);
    fs::create_directories(root);
    for (const char* name : {"a.orb", "b.orb", "c.orb"})
        orbi::testing::WriteBytes(root + "/" + name, {'x'});

    CUpgradeProgressWindow window;
    std::vector<std::string> prompts;
    class Prompts : public CPromptSeam {
    public:
        explicit Prompts(std::vector<std::string>& out) : m_out(out) {}
        int Ask(const HostPrompt& p) override
        {
            m_out.push_back(p.text);
            return IDOK;
        }

    private:
        std::vector<std::string>& m_out;
    } prompt(prompts);
    std::vector<std::string> converted;
    UpgradeSeams seams;
    seams.progress = &window;
    seams.prompt = &prompt;
    seams.convert = [&](const std::string& path, HWND bar) {
        CUpgradeProgressDialog* dialog = window.Dialog();
        if (!dialog || !dialog->isVisible() || bar != dialog->FileBar()->Window())
            return 0;
        converted.push_back(fs::path(path).filename().string());
        EXPECT_EQ(LabelText(dialog, 1311).toStdString(), path);
        // The conversion's progress reaches the file bar at the next pump; the user clicks
        // Cancel while the first file converts.
        ipc::PostWindowMessage(bar, kxctl::WM_UPGRADE_SETRANGE, 0, 4 << 16);
        ipc::PostWindowMessage(bar, kxctl::WM_UPGRADE_SETPOS, 0, 4);
        if (converted.size() == 1)
            QMetaObject::invokeMethod(dialog->CancelButton(), "click", Qt::QueuedConnection);
        return 1;
    };
    CFileUpgrader upgrader(seams);
    ASSERT_TRUE(upgrader.Upgrade(root.c_str(), kUpgradeFolder, true));
    EXPECT_EQ(upgrader.Found(), 3);
    EXPECT_EQ(converted, (std::vector<std::string>{"a.orb"}));
    EXPECT_TRUE(upgrader.Cancelled());
    EXPECT_EQ(window.Dialog(), nullptr);  // ended with the run
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], FormatHostString(IDS_UPGRADE_DONE, 1));
}

}  // namespace
