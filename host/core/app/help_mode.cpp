#include "host/core/app/help_mode.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

CContextHelpMode::CContextHelpMode(Help help, QObject* parent) : QObject(parent), m_help(std::move(help)) {}

CContextHelpMode::~CContextHelpMode()
{
    Leave();
    if (m_filtering)
        qApp->removeEventFilter(this);
}

void CContextHelpMode::Enter()
{
    if (m_active)
        return;
    m_active = true;
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    QApplication::setOverrideCursor(Qt::WhatsThisCursor);
}

void CContextHelpMode::Leave()
{
    if (!m_active)
        return;
    m_active = false;
    QApplication::restoreOverrideCursor();
}

bool CContextHelpMode::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_active && m_click == Click::None)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Seen first by the screen window, which hands it to the window under the pointer:
        // the click is taken there.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        if (!m_active) {
            // The second press of a double click on the help click goes with it.
            const bool second = event->type() == QEvent::MouseButtonDblClick && m_click == Click::Released;
            m_click = second ? Click::Pressed : Click::None;
            return second;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        const bool left = mouse->button() == Qt::LeftButton;
        Leave();
        m_click = Click::Pressed;
        if (left && m_help)
            m_help(widget, global);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_click == Click::Pressed) {
            m_click = Click::Released;
            return true;
        }
        return m_active;
    case QEvent::ContextMenu: return m_active || m_click == Click::Pressed;
    case QEvent::ShortcutOverride:
        // Taken here: no shortcut runs, and the key comes as a key press.
        if (m_active)
            event->accept();
        return m_active;
    case QEvent::KeyPress: {
        if (!m_active)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape)
            Leave();
        return true;
    }
    default: return false;
    }
}
