// Orbiedit: the instrument editor.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "editor/views/editor_app.h"
#include "editor/views/editor_shell.h"
#include "editor/views/main_frame.h"
#include "host/core/ui/kit.h"
#include "platform/drives/drives.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is answered before QApplication exists, so it needs no display.
    if (orbiedit::ParseEditorCommandLine(args).help) {
        std::fputs(orbiedit::EditorHelpText().c_str(), stdout);
        return 0;
    }
    QApplication qt(argc, argv);
    // The event loop ends through frameClosed below, not when the last visible window happens to
    // close.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Orbiedit"));
    orbi::host::ui::InstallPromptDialogs();
    // Before the instance lock makes the editor findable: a stop signal from then on closes
    // the frame once it runs.
    orbi::host::ui::CatchStopSignals();
    orbi::drives::LoadDriveMap();

    int exitCode = 0;
    {
        orbiedit::CEditorApp app(std::move(args));
        if (app.InitInstance()) {
            // The frame emits frameClosed inside its closeEvent; queued, the quit runs only after
            // that handler has returned.
            QObject::connect(app.MainFrame(), &orbiedit::CMainFrame::frameClosed, &qt, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            exitCode = QApplication::exec();
        }
        // Runs even when InitInstance fails and the event loop never started.
        const int exitResult = app.ExitInstance();
        // A nonzero loop code wins: 0 then 3 returns 3, but 2 then 3 returns 2.
        if (exitCode == 0)
            exitCode = exitResult;
    }
    return exitCode;
}
