#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "host/core/ui/splash.h"

namespace {

class Splash : public ::testing::Test {
protected:
    void TearDown() override
    {
        CSplashWnd::HideSplashScreen();
        CSplashWnd::EnableSplashScreen(false);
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
    EXPECT_LE((splash->geometry().center() - QGuiApplication::primaryScreen()->geometry().center()).manhattanLength(), 2);
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);

    // Only one at a time.
    CSplashWnd::ShowSplashScreen();
    EXPECT_EQ(CSplashWnd::Current(), splash);

    // Clicks and keys leave it on screen.
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::keyClick(splash, Qt::Key_Escape);
    QTest::keyClick(splash, Qt::Key_Space);
    QEvent key(QEvent::KeyPress);
    EXPECT_FALSE(CSplashWnd::PreTranslateAppMessage(&key));
    QCoreApplication::processEvents();
    EXPECT_EQ(CSplashWnd::Current(), splash);
    EXPECT_TRUE(splash->isVisible());

    // The picture is painted.
    const QImage image = splash->grab().toImage();
    EXPECT_NE(image.pixel(10, 10), image.pixel(400, 250));

    QWidget main;
    CSplashWnd::HideSplashScreen(&main);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    CSplashWnd::HideSplashScreen(&main);  // twice changes nothing
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
}

}  // namespace
