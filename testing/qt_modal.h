// Driving modal windows from tests and tools: a step that runs on a timer while a modal
// dialog or popup menu is open, the event loop run until a condition holds, and picking an
// entry of the open popup menu by its text.
// Header only; needs Qt Widgets and QtTest.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>

namespace orbi::testing {

// Runs `act` every few milliseconds while `open` runs (it opens something modal) until `act`
// answers true.
inline void WhileModal(const std::function<void()>& open, const std::function<bool()>& act)
{
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (act())
            poll.stop();
    });
    poll.start();
    open();
    poll.stop();
}

// Runs the event loop until `done` answers true (true) or `ms` milliseconds have passed
// (false).
inline bool PumpUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Chooses the entry `text` of the open popup menu; false when no menu with it is open or the
// entry is grey (choosing it would leave the menu open).
inline bool PickMenuEntry(const char* text)
{
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return false;
    for (QAction* a : menu->actions())
        if (a->text() == QString::fromLatin1(text) && a->isEnabled()) {
            menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
            return true;
        }
    return false;
}

}  // namespace orbi::testing
