#include "host/core/ui/splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "host/core/ui/skin.h"

namespace {

bool g_enabled = false;
CSplashWnd* g_splash = nullptr;

}  // namespace

CSplashWnd::CSplashWnd(QWidget* owner, const QImage& picture)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint), m_picture(picture)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
    setFixedSize(m_picture.size());
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

CSplashWnd::~CSplashWnd()
{
    if (g_splash == this)
        g_splash = nullptr;
}

void CSplashWnd::EnableSplashScreen(bool enable)
{
    g_enabled = enable;
}

void CSplashWnd::ShowSplashScreen(QWidget* owner)
{
    if (!g_enabled || g_splash)
        return;
    const QImage picture = LoadBitmapResource(kPictureId);
    if (picture.isNull())
        return;
    g_splash = new CSplashWnd(owner, picture);
    g_splash->show();
    g_splash->repaint();
}

void CSplashWnd::HideSplashScreen(QWidget* mainWindow)
{
    if (!g_splash)
        return;
    delete g_splash;
    if (mainWindow)
        mainWindow->update();
}

bool CSplashWnd::PreTranslateAppMessage(QEvent*)
{
    return false;
}

CSplashWnd* CSplashWnd::Current()
{
    return g_splash;
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter(this).drawImage(0, 0, m_picture);
}
