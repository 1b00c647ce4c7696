// The start picture shown while the main program starts: a borderless window in the middle
// of the screen that input does not dismiss; start-up hides it. User-interface thread only.
#pragma once

#include <QImage>
#include <QWidget>

class QEvent;

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr unsigned kPictureId = 109;

    // Whether a splash may be shown (the command line's decision).
    static void EnableSplashScreen(bool enable);
    // Nothing when splashes are disabled or one exists; otherwise shows one, centred.
    static void ShowSplashScreen(QWidget* owner = nullptr);
    // Destroys the splash when one exists and repaints `mainWindow` (when given).
    static void HideSplashScreen(QWidget* mainWindow = nullptr);
    // Always false: key presses and clicks do not dismiss the splash.
    static bool PreTranslateAppMessage(QEvent* event);
    // The splash now shown; null when none.
    static CSplashWnd* Current();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    explicit CSplashWnd(QWidget* owner, const QImage& picture);
    ~CSplashWnd() override;

    QImage m_picture;
};
