// SIGTERM and SIGINT end the programs as their close button does, also when the signal comes
// while the program is still starting, before its window exists.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <csignal>

#include "host/core/ui/kit.h"

namespace {

bool WaitHidden(const QWidget& window)
{
    QElapsedTimer clock;
    clock.start();
    while (window.isVisible() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return !window.isVisible();
}

TEST(StopSignals, ASignalBeforeTheWindowExistsIsKeptAndClosesTheWindowOnceTheLoopRuns)
{
    orbi::host::ui::CatchStopSignals();
    ASSERT_EQ(std::raise(SIGTERM), 0);  // caught: the process lives on

    QWidget window;
    window.show();
    orbi::host::ui::CloseOnStopSignals(&window);
    EXPECT_TRUE(window.isVisible()) << "closed before the event loop ran";
    EXPECT_TRUE(WaitHidden(window)) << "the signal caught at the start was lost";

    // One signal, one close: shown again, the window stays until the next signal.
    window.show();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(WaitHidden(window));
}

}  // namespace
