// A hook that lets an object which is not itself a window see the events of someone else's
// window first. Several hooks may sit on one window: the newest sees an event first and
// passes what it does not consume to the next, the oldest to the window itself. Every hook
// of a window comes off when the window is destroyed. User-interface thread only.
#pragma once

#include <QEvent>
#include <QObject>

class QWidget;

class CTLXSubclassWnd {
public:
    CTLXSubclassWnd() = default;
    virtual ~CTLXSubclassWnd();
    CTLXSubclassWnd(const CTLXSubclassWnd&) = delete;
    CTLXSubclassWnd& operator=(const CTLXSubclassWnd&) = delete;

    // Hooks this object onto `window`; null unhooks it. Always true.
    bool HookWindow(QWidget* window);
    QWidget* HookedWindow() const { return m_hooked; }
    bool IsHooked() const { return m_hooked != nullptr; }

    // Sees an event of the hooked window; true consumes it. Derived classes handle what
    // they need and call this for the rest, which hands it to the next hook or the window.
    virtual bool WindowProc(QObject* window, QEvent* event);

    // The newest hook on a window; null when it has none.
    static CTLXSubclassWnd* HookOf(const QWidget* window);

private:
    void Unhook();

    QWidget* m_hooked = nullptr;
    CTLXSubclassWnd* m_next = nullptr;  // the older hook on the same window
};
