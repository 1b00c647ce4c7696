// Acting on a modal window from inside its own event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

namespace orbi::db::ui::testing {

// Runs `action` once the application's active modal window is a visible T (checked every few
// milliseconds, up to a generous bound; the test fails and the window closes when none comes).
template <class T>
void WhenModal(std::function<void(T*)> action, int boundMs = 60000)
{
    auto* timer = new QTimer(qApp);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    QObject::connect(timer, &QTimer::timeout, [timer, action, end] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(w);
        } else if (std::chrono::steady_clock::now() > end) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal window came";
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
        }
    });
    timer->start(5);
}

}  // namespace orbi::db::ui::testing
