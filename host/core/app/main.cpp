// Orbihost: the main program.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "host/core/app/host_app.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    // The program ends when its frame closes, not when the splash goes before the frame shows.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("OrbiStudio"));

    orbi::host::ui::InstallPromptDialogs();
    // Before the instance lock makes the program findable: a stop signal from then on closes
    // the frame once it runs.
    orbi::host::ui::CatchStopSignals();

    // The drive letters every part of the program names drives by.
    orbi::drives::LoadDriveMap();

    std::vector<std::string> args(argv + 1, argv + argc);
    int exitCode = 0;
    {
        CHostApp app(std::move(args));
        orbi::host::InstallProgramWindows(app);
        if (app.InitInstance()) {
            QObject::connect(app.MainFrame(), &CMainFrame::frameClosed, &qt, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            orbi::host::ui::CloseOnStopSignals(app.MainFrame());
            exitCode = QApplication::exec();
        }
        else if (app.SecondInstance())
            std::fprintf(stderr, "%s\n", orbi::host::HostString(orbi::host::IDS_APP_ALREADY_RUNNING).c_str());
        const int exitResult = app.ExitInstance();
        if (exitCode == 0)
            exitCode = exitResult;
    }
    return exitCode;
}
