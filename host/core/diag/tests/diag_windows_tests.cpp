// The report's process list under a real X server with a window manager (Xvfb and openbox):
// each process shows the title of its topmost window, from windows that real Qt processes
// show; a window that says it runs on another machine names none of ours; without a display
// every title reads "None".
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/core/diag/diag_report.h"
#include "platform/base/base.h"
#include "testing/child.h"
#include "testing/xvfb_server.h"

// Last: its macros (None, Bool, Status) break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace orbi::host::diag;
namespace rt = orbi::testing;

constexpr int kWaitMs = 30000;

// args: window titles. Shows one window per title, each only once the window manager has
// shown the one before (so the last lies on top), then runs until it is stopped.
ORBI_TEST_CHILD(diag_windows)
{
    int argc = 1;
    char name[] = "diag_windows";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const std::string& title : args) {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(QString::fromStdString(title));
        window->resize(320, 200);
        window->show();
        QElapsedTimer bound;
        bound.start();
        while (!window->windowHandle() || !window->windowHandle()->isExposed()) {
            CHECK_OR(bound.elapsed() < kWaitMs, 2, "the window '%s' was not shown", title.c_str());
            app.processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        windows.push_back(std::move(window));
    }
    return app.exec();
}

// Children stopped when the case ends, however it ends.
struct Children {
    std::vector<pid_t> pids;
    pid_t Spawn(const std::vector<std::string>& titles)
    {
        const pid_t pid = rt::SpawnChild("diag_windows", titles);
        if (pid > 0)
            pids.push_back(pid);
        return pid;
    }
    ~Children()
    {
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            rt::WaitChild(pid);
        }
    }
};

// A report that runs in a moment: a short clock, no drives to walk.
std::string RunReport()
{
    DiagnosticsOptions options;
    options.clockInterval = std::chrono::milliseconds(20);
    const std::string root = orbi::PathJoin(orbi::HomeDirectory(), "empty-root");
    ::mkdir(root.c_str(), 0700);
    options.scanRoots = {root};
    options.mountTable = orbi::PathJoin(orbi::HomeDirectory(), "mounts");
    std::ofstream(options.mountTable).flush();
    CDiagnosticsText text;
    CDiagnosticsReport report(options);
    report.Run(text);
    return text.Text();
}

// The report's line of a process of this test binary whose window is `title` ("" for none).
std::string Line(const std::string& title)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return "(no program path)";
    return "\r\n" + TitleColumn(title) + " " + self + "\r\n";
}

// A bare window of this process's connection that claims process `pid` on another machine.
struct ForeignWindow {
    Display* display = nullptr;
    explicit ForeignWindow(const std::string& name, pid_t pid, const std::string& title)
    {
        display = XOpenDisplay(name.c_str());
        if (!display)
            return;
        const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
        const unsigned long id = static_cast<unsigned long>(pid);
        XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        const std::string machine = "elsewhere.invalid";
        XChangeProperty(display, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(machine.c_str()), static_cast<int>(machine.size()));
        XStoreName(display, w, title.c_str());
        XMapRaised(display, w);
        XFlush(display);
    }
    ~ForeignWindow()
    {
        if (display)
            XCloseDisplay(display);
    }
};

TEST(DiagWindows, EachProcessShowsTheTitleOfItsTopmostWindow)
{
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    ASSERT_TRUE(x.StartWindowManager()) << "no window manager";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    // Leading blanks, and a character of two bytes in UTF-8.
    const std::string single = "   Sond\xC3\xA9 probe A";
    const std::string lower = "Probe B lower", upper = "Probe B upper";
    Children children;
    ASSERT_GT(children.Spawn({single}), 0);
    ASSERT_GT(children.Spawn({lower, upper}), 0);
    ASSERT_NE(x.WaitForWindow("probe A", kWaitMs).id, 0u) << "the first process showed no window";
    ASSERT_NE(x.WaitForWindow(upper, kWaitMs).id, 0u) << "the second process showed no second window";

    const std::string report = RunReport();
    const std::string processes = report.substr(report.find("Current Process Info"));
    EXPECT_NE(processes.find(Line("Sond\xC3\xA9 probe A")), std::string::npos) << processes;
    EXPECT_NE(processes.find(Line(upper)), std::string::npos) << processes;
    EXPECT_EQ(processes.find(lower), std::string::npos) << "a window below another of its process";
    EXPECT_NE(processes.find(Line("")), std::string::npos) << "this process, which shows no window";

    // A window on top of them all that claims the first process from another machine.
    const ForeignWindow foreign(x.Display(), children.pids[0], "Foreign probe");
    ASSERT_NE(foreign.display, nullptr);
    ASSERT_NE(x.WaitForWindow("Foreign probe", kWaitMs).id, 0u);
    const std::string withForeign = RunReport();
    EXPECT_NE(withForeign.find(Line("Sond\xC3\xA9 probe A")), std::string::npos);
    EXPECT_EQ(withForeign.find("Foreign probe"), std::string::npos);

    // No display: no window to be asked about.
    ::unsetenv("DISPLAY");
    const std::string without = RunReport();
    EXPECT_EQ(without.find("probe A"), std::string::npos);
    EXPECT_EQ(without.find(upper), std::string::npos);
}

}  // namespace
