/*
 * Keeps, for each hooked window, a chain of hooks linked from newest to oldest through m_next,
 * with the newest in a registry. One shared event filter looks up that newest hook and calls its
 * WindowProc; the base version passes the event down the chain. The filter and the destroy watch
 * are installed with a window's first hook and removed with its last.
 */
#include "host/core/ui/subclass_wnd.h"

#include <QHash>
#include <QWidget>

namespace {

// The shared window procedure: one event filter on every hooked window, handing each event
// to the window's newest hook.
class HookDispatcher : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

QHash<const QObject*, CTLXSubclassWnd*>& Registry()
{
    static QHash<const QObject*, CTLXSubclassWnd*> registry;
    return registry;
}

HookDispatcher& Dispatcher()
{
    static HookDispatcher dispatcher;
    return dispatcher;
}

QHash<const QObject*, QMetaObject::Connection>& DestroyWatch()
{
    static QHash<const QObject*, QMetaObject::Connection> watch;
    return watch;
}

bool HookDispatcher::eventFilter(QObject* watched, QEvent* event)
{
    CTLXSubclassWnd* hook = Registry().value(watched);
    // True stops the event before the window sees it.
    return hook ? hook->WindowProc(watched, event) : false;
}

}  // namespace

CTLXSubclassWnd::~CTLXSubclassWnd()
{
    // Takes the hook out of the chain, so that no event reaches a deleted object.
    Unhook();
}

CTLXSubclassWnd* CTLXSubclassWnd::HookOf(const QWidget* window)
{
    return Registry().value(window);
}

bool CTLXSubclassWnd::HookWindow(QWidget* window)
{
    if (!window) {
        Unhook();
        return true;
    }
    // Leaving the old chain first also covers hooking the same window again: otherwise m_next
    // could become this object and the chain would loop.
    if (m_hooked)
        Unhook();
    m_next = Registry().value(window);
    Registry().insert(window, this);
    if (!m_next) {
        window->installEventFilter(&Dispatcher());
        // When the window goes, every hook comes off it before anything else can see it dead.
        DestroyWatch().insert(window, QObject::connect(window, &QObject::destroyed, [](QObject* gone) {
            // Each round takes off the newest hook and promotes the next older, until the window
            // has no entry.
            while (CTLXSubclassWnd* hook = Registry().value(gone)) {
                hook->m_hooked = nullptr;
                Registry().remove(gone);
                if (hook->m_next)
                    Registry().insert(gone, hook->m_next);
                hook->m_next = nullptr;
            }
            DestroyWatch().remove(gone);
        }));
    }
    m_hooked = window;
    return true;
}

void CTLXSubclassWnd::Unhook()
{
    QWidget* window = m_hooked;
    if (!window)
        return;
    CTLXSubclassWnd* newest = Registry().value(window);
    if (newest == this) {
        if (m_next) {
            Registry().insert(window, m_next);
        } else {
            Registry().remove(window);
            window->removeEventFilter(&Dispatcher());
            QObject::disconnect(DestroyWatch().take(window));
        }
    } else {
        // A hook below the newest is bridged over: with C, B, A from newest to oldest, unhooking B
        // links C to A.
        for (CTLXSubclassWnd* h = newest; h; h = h->m_next)
            if (h->m_next == this) {
                h->m_next = m_next;
                break;
            }
    }
    m_next = nullptr;
    m_hooked = nullptr;
}

bool CTLXSubclassWnd::WindowProc(QObject* window, QEvent* event)
{
    if (m_next)
        return m_next->WindowProc(window, event);
    return false;  // the window's own handling
}
