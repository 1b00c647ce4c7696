// orbiedit_screenshots: the instrument editor's windows against the message server on the
// WAV card, both in private folders: the main frame with an instrument file open on a
// channel, the splash, About, Channel status, Preferences, the progress dialog, Save Limited,
// File modified and Unable to save, each drawn into a PNG file of its own in the folder
// given. Ends with 0 when every window opened and drew something, 1 otherwise.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "enginectl/kx_connection.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "editor/document/engine_facade.h"
#include "editor/document/zr_doc.h"
#include "editor/views/editor_app.h"
#include "editor/views/editor_dialogs.h"
#include "editor/views/kbgraph_host.h"
#include "editor/views/kbgraph_view.h"
#include "editor/views/main_frame.h"
#include "host/core/ui/splash.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/private_folders.h"
#include "testing/qt_modal.h"
#include "testing/window_shots.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

// Opens a modal dialog with `open` and draws the one that shows.
void ShootModal(rt::WindowShots& shots, const QString& name, const std::function<void()>& open)
{
    bool taken = false;
    rt::WhileModal(open, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return false;
        if (!taken) {
            shots.Take(name, modal);
            taken = true;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
        return true;
    });
    if (!taken)
        shots.Fail(name, "did not open");
}

// The keyboard graph over the open file's first instrument in its stand-in host, with two
// keys playing, and its region properties dialog.
void ShootKeyboardGraph(rt::WindowShots& shots, CMainFrame* frame)
{
    CZrDoc* doc = frame->Document(0);
    if (!doc || doc->File().GetInstrumentCount() == 0) {
        shots.Fail(QStringLiteral("orbiedit_keyboard_graph"), "no document");
        return;
    }
    doc->SelectInstrument(doc->File().GetInstrument(0));
    ParamDisplayTable table;
    CKbGraphHost host(table);
    host.resize(900, 300);
    host.show();
    host.SetDocument(doc);
    std::uint8_t monitor[128] = {};
    monitor[60] = monitor[63] = 1;
    host.Graph()->SetNoteMonitor(monitor);
    shots.Take(QStringLiteral("orbiedit_keyboard_graph"), &host);
    ShootModal(shots, QStringLiteral("orbiedit_region_properties"), [&] { host.Graph()->EditRegionProperties(); });
    host.Graph()->SetNoteMonitor(nullptr);
}

int Run(const QString& folder)
{
    orbi::SetPromptHandler([](const orbi::PromptRequest& r) {
        std::fprintf(stderr, "message box: %s\n", r.text.c_str());
        return orbi::PromptDefaultAnswer(r.style);
    });
    const std::string work = orbi::PathJoin(orbi::HomeDirectory(), "shots");
    std::filesystem::create_directories(orbi::PathJoin(work, "card"));
    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.wavFile = orbi::PathJoin(work, "card/out.wav");
    if (!server.Start(options)) {
        std::fprintf(stderr, "the message server did not start:\n%s\n", server.Output().c_str());
        return 1;
    }
    const std::string file = orbi::PathJoin(work, "Strings.orb");
    rt::OrbPlan plan = rt::BasicOrbPlan(3, 2, 2);
    if (!rt::WriteOrbFile(plan, file))
        return 1;
    orbi::drives::LoadDriveMap();

    rt::WindowShots shots(folder);
    {
        CEditorApp app({file, "-c2", "-p0", "-d"});
        if (!app.InitInstance()) {
            std::fprintf(stderr, "the editor did not start\n");
            return 1;
        }
        CMainFrame* frame = app.MainFrame();
        frame->resize(1000, 700);
        shots.Take(QStringLiteral("orbiedit_frame"), frame);

        CSplashWnd::EnableSplashScreen(true);
        CSplashWnd::ShowSplashScreen(frame);
        shots.Take(QStringLiteral("orbiedit_splash"), CSplashWnd::Current());
        CSplashWnd::HideSplashScreen(frame);

        ShootModal(shots, QStringLiteral("orbiedit_about"), [frame] { frame->ExecuteCommand(kCmdAbout); });
        ShootModal(shots, QStringLiteral("orbiedit_channel_status"), [frame] { frame->ExecuteCommand(kCmdChannelStatus); });
        ShootModal(shots, QStringLiteral("orbiedit_preferences"), [frame] { frame->ExecuteCommand(kCmdPreferences); });
        EditorDocDialogs dialogs(frame);
        ShootModal(shots, QStringLiteral("orbiedit_save_limited"), [&] {
            int limit = 0;
            bool unreferenced = false;
            dialogs.SaveLimited(limit, unreferenced);
        });
        ShootModal(shots, QStringLiteral("orbiedit_file_modified"), [&] {
            bool dontAsk = false;
            dialogs.FileModified(true, dontAsk);
        });
        ShootModal(shots, QStringLiteral("orbiedit_unable_to_save"),
                   [&] { dialogs.UnableToSave("Strings.orb cannot be saved because the disk is full.  How do you want to handle this?"); });
        ShootKeyboardGraph(shots, frame);
        CProgressDlg* progress = frame->Progress();
        progress->Start(100, "Saving Strings.orb", true);
        progress->Step("Writing waves", 40);
        shots.Take(QStringLiteral("orbiedit_progress"), progress);
        progress->End();

        frame->close();
        app.ExitInstance();
    }
    server.Stop();
    std::printf("%d pictures, %d failed\n", shots.Taken(), shots.Failed());
    return shots.Failed() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return orbi::testing::ScreenshotsMain(argc, argv, "Orbiedit", Run);
}
