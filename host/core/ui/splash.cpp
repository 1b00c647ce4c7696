/*
 * Shows a start picture and keeps at most one current splash, tracked by g_splash. Splashes are
 * off until EnableSplashScreen turns them on, so that call and SetOptions have to come before
 * ShowSplashScreen. The splash ends in one of two ways: HideSplashScreen deletes it at once, while
 * a timeout or user input goes through Dismiss, which hides it and leaves deletion to the event
 * loop.
 */
#include "host/core/ui/splash.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QEvent>

#include "host/core/ui/skin.h"

namespace {

bool g_enabled = false;
CSplashWnd* g_splash = nullptr;
CSplashWnd::Options g_options;

}  // namespace

CSplashWnd::CSplashWnd(QWidget* owner, const QImage& picture)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint), m_picture(picture), m_owner(owner)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
    // The window has exactly the picture's size, so paintEvent can draw it unscaled from the top
    // left corner.
    setFixedSize(m_picture.size());
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        // Centres on the whole screen, not just its work area. On a 1920 by 1080 screen at the
        // origin the centre is (959, 539), so a 400 by 300 picture goes to (759, 389).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// The owner is also the Qt parent and may destroy the splash, so the pointer is cleared here. The
// comparison matters after Dismiss: by the time the old splash is deleted, g_splash may point to a
// newer one.
CSplashWnd::~CSplashWnd()
{
    if (g_splash == this)
        g_splash = nullptr;
}

void CSplashWnd::SetOptions(const Options& options)
{
    // The picture and timeout are read when a splash is shown, but closeOnInput is read at each
    // event and so also affects a splash already up.
    g_options = options;
}

void CSplashWnd::EnableSplashScreen(bool enable)
{
    g_enabled = enable;
}

void CSplashWnd::ShowSplashScreen(QWidget* owner)
{
    if (!g_enabled || g_splash)
        return;
    const QImage picture = LoadBitmapResource(g_options.pictureId);
    if (picture.isNull())
        return;
    g_splash = new CSplashWnd(owner, picture);
    // Zero or less starts no timer. The timer would repeat, but its first tick dismisses the
    // splash.
    if (g_options.timeoutMs > 0)
        g_splash->startTimer(g_options.timeoutMs);
    g_splash->show();
    // Paints at once, because start-up work may keep the event loop from running for a while.
    g_splash->repaint();
}

void CSplashWnd::HideSplashScreen(QWidget* mainWindow)
{
    if (!g_splash)
        return;
    // The destructor resets g_splash, so calling this again is harmless.
    delete g_splash;
    if (mainWindow)
        mainWindow->update();
}

bool CSplashWnd::PreTranslateAppMessage(QEvent* event)
{
    if (!g_splash || !g_options.closeOnInput || !event)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken as the splash's own, so no shortcut acts on it; its key press closes it.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
        g_splash->Dismiss();
        return true;
    default:
        return false;
    }
}

CSplashWnd* CSplashWnd::Current()
{
    return g_splash;
}

void CSplashWnd::timerEvent(QTimerEvent*)
{
    Dismiss();
}

// Clears g_splash first, so Current answers null and a new splash may be shown before this one is
// deleted.
void CSplashWnd::Dismiss()
{
    // The splash may be the receiver of the event that closes it: it goes once that returns.
    if (g_splash == this)
        g_splash = nullptr;
    hide();
    if (m_owner)
        m_owner->update();
    deleteLater();
}

void CSplashWnd::paintEvent(QPaintEvent*)
{
    QPainter(this).drawImage(0, 0, m_picture);
}
