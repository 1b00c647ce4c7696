/*
 * Follows the splash window from showing to closing through the static calls of CSplashWnd.
 * Current() is the one splash on screen, or null. It can be closed by the caller, by an input
 * event handed to PreTranslateAppMessage or by its timer, and Current() is null as soon as it
 * closes, while the window object itself is deleted later by the event loop. The enable flag and
 * options are shared by the whole process, so the fixture resets them after each case.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include "host/core/ui/splash.h"

namespace {

class Splash : public ::testing::Test {
protected:
    void TearDown() override
    {
        CSplashWnd::HideSplashScreen();
        CSplashWnd::EnableSplashScreen(false);
        CSplashWnd::SetOptions({});
    }
};

TEST_F(Splash, ADisabledSplashIsNeverShown)
{
    CSplashWnd::EnableSplashScreen(false);
    CSplashWnd::ShowSplashScreen();
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    CSplashWnd::HideSplashScreen();  // nothing to hide
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

TEST_F(Splash, ShowsThePictureCentredUntilStartUpHidesIt)
{
    CSplashWnd::EnableSplashScreen(true);
    CSplashWnd::ShowSplashScreen();
    CSplashWnd* splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(800, 600));
    // Centres are whole pixels, and a size like 800 x 600 has no exact middle one, so a distance
    // of up to 2 is accepted.
    EXPECT_LE((splash->geometry().center() - QGuiApplication::primaryScreen()->geometry().center()).manhattanLength(), 2);
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);

    // Only one at a time.
    CSplashWnd::ShowSplashScreen();
    // The same pointer means that the second call kept the window instead of replacing it.
    EXPECT_EQ(CSplashWnd::Current(), splash);

    // Clicks and keys leave it on screen.
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::keyClick(splash, Qt::Key_Escape);
    QTest::keyClick(splash, Qt::Key_Space);
    QEvent key(QEvent::KeyPress);
    // With default options the event is not consumed, so it goes on to the program.
    EXPECT_FALSE(CSplashWnd::PreTranslateAppMessage(&key));
    QCoreApplication::processEvents();
    EXPECT_EQ(CSplashWnd::Current(), splash);
    EXPECT_TRUE(splash->isVisible());

    // The picture is painted.
    const QImage image = splash->grab().toImage();
    // Two differing pixels rule out a window filled with a single colour.
    EXPECT_NE(image.pixel(10, 10), image.pixel(400, 250));

    QWidget main;
    CSplashWnd::HideSplashScreen(&main);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    CSplashWnd::HideSplashScreen(&main);  // twice changes nothing
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

TEST_F(Splash, AProgramsOptionsGiveItsPictureATimeoutAndTheFirstPressClosesIt)
{
    CSplashWnd::EnableSplashScreen(true);
    // In order: picture 122, timeout 0, close on input. That picture gives the window its 200 x 86
    // size.
    CSplashWnd::SetOptions({122, 0, true});
    QWidget main;
    main.resize(300, 200);
    main.show();
    CSplashWnd::ShowSplashScreen(&main);
    // A QPointer turns null when the window is deleted, so the deletion can be checked after
    // Current() has let go of it.
    QPointer<CSplashWnd> splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->size(), QSize(200, 86));
    QEvent release(QEvent::KeyRelease);
    EXPECT_FALSE(CSplashWnd::PreTranslateAppMessage(&release)) << "only presses close it";
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_TRUE(CSplashWnd::PreTranslateAppMessage(&press)) << "the press is consumed";
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(CSplashWnd::PreTranslateAppMessage(&again)) << "the next one goes on";
    // Deferred deletes are not handled by a plain processEvents call outside an event loop, so
    // they are sent explicitly. The loop stops once the window is gone.
    for (int i = 0; i < 1000 && splash; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());

    // A mouse button press closes the next one; the timeout the one after.
    CSplashWnd::ShowSplashScreen(&main);
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    // The right button is used to show that closing is not tied to the left one.
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    EXPECT_TRUE(CSplashWnd::PreTranslateAppMessage(&click));
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    CSplashWnd::SetOptions({122, 20, false});
    CSplashWnd::ShowSplashScreen(&main);
    ASSERT_NE(CSplashWnd::Current(), nullptr);
    // The same press closed the first splash. Now it is passed on and the splash stays.
    EXPECT_FALSE(CSplashWnd::PreTranslateAppMessage(&press)) << "without close-on-input";
    QElapsedTimer bound;
    bound.start();
    // Timers fire only while events are processed. The loop ends as soon as the splash is gone,
    // and the 30 seconds only keep a failing run from hanging.
    while (CSplashWnd::Current() && bound.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(CSplashWnd::Current(), nullptr) << "hidden by its timer";
}

}  // namespace
