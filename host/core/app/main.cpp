// Orbihost: the main program.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "host/core/app/host_app.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/strings/host_strings.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"

namespace {

QMessageBox::StandardButtons Buttons(UINT style)
{
    switch (style & 0x0F) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    default: return QMessageBox::Ok;
    }
}

int Answer(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default: return IDOK;
    }
}

// SIGTERM and SIGINT close the frame as its close button does (a tracked program still
// running keeps it open), through a pipe the event loop watches.
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void WatchStopSignals(CMainFrame* frame)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, frame);
    QObject::connect(notifier, &QSocketNotifier::activated, frame, [frame] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        frame->close();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    // The program ends when its frame closes, not when the splash goes before the frame shows.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("OrbiStudio"));

    // Message boxes are dialogs where someone can see them; on a platform without a screen
    // (offscreen, minimal) the box is logged and takes its default button.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        orbi::SetPromptHandler([](const orbi::PromptRequest& request) {
            QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(request.caption),
                            QString::fromStdString(request.text), Buttons(request.style));
            if (request.style & MB_ICONWARNING)
                box.setIcon(QMessageBox::Warning);
            else if (request.style & MB_ICONQUESTION)
                box.setIcon(QMessageBox::Question);
            return Answer(static_cast<QMessageBox::StandardButton>(box.exec()));
        });
    }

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
            WatchStopSignals(app.MainFrame());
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
