// The start picture shown while a program starts: a borderless window in the middle of the
// screen. By default input does not dismiss it and start-up hides it; a program's options
// give another picture, a time after which it hides itself, and closing at the first key or
// mouse button press (that press is consumed). User-interface thread only.
#pragma once

#include <QImage>
#include <QWidget>

class QEvent;

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr unsigned kPictureId = 109;

    struct Options {
        unsigned pictureId = kPictureId;
        int timeoutMs = 0;          // 0: shown until hidden
        bool closeOnInput = false;  // the first key or mouse button press hides it
    };
    // The options of the splashes shown from now on.
    static void SetOptions(const Options& options);

    // Whether a splash may be shown (the command line's decision).
    static void EnableSplashScreen(bool enable);
    // Nothing when splashes are disabled or one exists; otherwise shows one, centred.
    static void ShowSplashScreen(QWidget* owner = nullptr);
    // Destroys the splash when one exists and repaints `mainWindow` (when given).
    static void HideSplashScreen(QWidget* mainWindow = nullptr);
    // Called first for every event the application sees: with close-on-input, a key press
    // or mouse button press while a splash exists hides it and answers true (the event is
    // consumed); otherwise false.
    static bool PreTranslateAppMessage(QEvent* event);
    // The splash now shown; null when none.
    static CSplashWnd* Current();

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    explicit CSplashWnd(QWidget* owner, const QImage& picture);
    void Dismiss();
    ~CSplashWnd() override;

    QImage m_picture;
    QWidget* m_owner = nullptr;
};
