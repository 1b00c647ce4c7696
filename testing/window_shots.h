// Windows drawn into PNG files for tools/screenshots: each window grabbed into <name>.png in
// a folder, a window missing, drawn in one colour or not written counted as a failure.
// Header only; needs Qt Widgets.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <set>

#include "testing/private_folders.h"

namespace orbi::testing {

// Lets the event loop run for `ms` milliseconds (layouts, timers, repaints).
inline void Settle(int ms = 150)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class WindowShots {
public:
    explicit WindowShots(QString folder) : m_folder(std::move(folder)) {}

    // One window drawn into <name>.png, after `settleMs` of the event loop (0: at once, for a
    // window that closes itself on a timer); a window missing or drawn in one colour fails.
    void Take(const QString& name, QWidget* window, int settleMs = 150)
    {
        if (settleMs > 0)
            Settle(settleMs);
        if (!window || !window->isVisible()) {
            Fail(name, "did not open");
            return;
        }
        const QImage image = window->grab().toImage();
        if (image.isNull() || image.width() < 8 || image.height() < 8) {
            Fail(name, "drew nothing");
            return;
        }
        std::set<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() < 2; y += 3)
            for (int x = 0; x < image.width() && colours.size() < 2; x += 3)
                colours.insert(image.pixel(x, y));
        if (colours.size() < 2) {
            Fail(name, "is one colour");
            return;
        }
        const QString path = QDir(m_folder).filePath(name + ".png");
        if (!image.save(path)) {
            Fail(name, "could not be written");
            return;
        }
        std::printf("%s\n", qPrintable(path));
        ++m_taken;
    }
    void Fail(const QString& name, const char* why)
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), why);
        ++m_failed;
    }
    int Taken() const { return m_taken; }
    int Failed() const { return m_failed; }

private:
    QString m_folder;
    int m_taken = 0;
    int m_failed = 0;
};

// The main of a screenshots program: "PROGRAM FOLDER"; the folder made, private ORBI_HOME
// and ORBI_RUNTIME folders (nothing of the user's is read or written), the application
// named `name`, then `run` with the folder's absolute path.
inline int ScreenshotsMain(int argc, char** argv, const char* name, const std::function<int(const QString&)>& run)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 2;
    }
    PrivateFolders folders;
    if (!folders.made())
        return 2;
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromUtf8(name));
    return run(QDir(folder).absolutePath());
}

}  // namespace orbi::testing
