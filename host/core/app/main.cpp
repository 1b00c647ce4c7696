// Orbihost: the main program.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/core/app/host_app.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_run.h"
#include "host/core/app/program_windows.h"
#include "host/core/strings/host_strings.h"
#include "host/core/ui/kit.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"

namespace {

const char kUsage[] =
    "Usage: Orbihost [-nohw] [-nodb] [-nocomp] [-diag] [FILE]\n"
    "  -nohw     starts without the engine (no sound)\n"
    "  -nodb     starts without the sound database\n"
    "  -nocomp   starts without the plug-in components (effect editors, converters)\n"
    "  -diag     diagnostic mode: none of the three, and only the Diagnostics view\n"
    "            (also -diagnostics)\n"
    "  FILE      a performance (.zrp, .prf), Orb file (.orb) or Standard MIDI file (.mid)\n"
    "            opened in place of the default performance\n"
    "  --help    prints this text and ends\n"
    "The engine server Msgpump32 must run for this user before Orbihost starts (tools/run-system\n"
    "starts both). A second start brings the running Orbihost forward and ends. SIGTERM or\n"
    "SIGINT ends the program at any stage, whatever window or box is up, without asking.\n";

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    QApplication qt(argc, argv);
    // The program ends when its frame closes, not when the splash goes before the frame shows.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("OrbiStudio"));

    orbi::host::ui::InstallPromptDialogs();
    orbi::host::AnswerNoBoxAfterAStop();
    // Before the instance lock makes the program findable: a stop signal from then on closes
    // the frame once it runs.
    orbi::host::ui::CatchStopSignals();

    // The drive letters every part of the program names drives by.
    orbi::drives::LoadDriveMap();

    std::vector<std::string> args(argv + 1, argv + argc);
    int exitCode = 0;
    {
        CHostApp app(std::move(args));
        app.SetExitEndsWaits(true);
        orbi::host::InstallProgramWindows(app);
        auto startWatch = std::make_unique<orbi::host::ui::CStartStopWatch>();
        if (app.InitInstance())
            exitCode = orbi::host::RunMainWindow(*app.MainFrame(), std::move(startWatch));
        else if (app.SecondInstance())
            std::fprintf(stderr, "%s\n", orbi::host::HostString(orbi::host::IDS_APP_ALREADY_RUNNING).c_str());
        // A start a signal ended asks nothing on its way out either.
        const int exitResult = app.ExitInstance();
        startWatch.reset();
        if (exitCode == 0)
            exitCode = exitResult;
    }
    return exitCode;
}
