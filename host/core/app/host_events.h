// The main program's window messages as Qt events: each WM_HOST_* message (and the engine's
// WM_KX_NOTIFY) is a custom event type QEvent::User + its number, carrying its two arguments.
// Post them with QCoreApplication::postEvent (any thread) or send them on the user-interface
// thread.
#pragma once

#include <QEvent>
#include <QString>
#include <cstdint>

#include "host/core/app/panel_notify.h"

namespace orbi::host {

// The engine control library's notification message.
inline constexpr UINT kWmKxNotify = 0x84C;

// The event type of a window message number.
constexpr QEvent::Type HostEventType(UINT message)
{
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message));
}

inline constexpr QEvent::Type kEventRestoreTab = HostEventType(WM_HOST_RESTORE_TAB);
inline constexpr QEvent::Type kEventComponentLoad = HostEventType(WM_HOST_COMPONENT_LOAD);
inline constexpr QEvent::Type kEventMeterTick = HostEventType(WM_HOST_METER_TICK);
inline constexpr QEvent::Type kEventNextTab = HostEventType(WM_HOST_NEXT_TAB);
inline constexpr QEvent::Type kEventResumeMeters = HostEventType(WM_HOST_RESUME_METERS);
inline constexpr QEvent::Type kEventKxNotify = HostEventType(kWmKxNotify);

// A host message with its two arguments. The receiver accepts the event when it handled it
// and may store its result.
class HostEvent : public QEvent {
public:
    HostEvent(UINT message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0)
        : QEvent(HostEventType(message)), m_message(message), m_wParam(wParam), m_lParam(lParam)
    {
    }
    UINT Message() const { return m_message; }
    std::uintptr_t WParam() const { return m_wParam; }
    std::intptr_t LParam() const { return m_lParam; }
    void SetResult(std::intptr_t result) const { m_result = result; }
    std::intptr_t Result() const { return m_result; }

private:
    UINT m_message;
    std::uintptr_t m_wParam;
    std::intptr_t m_lParam;
    mutable std::intptr_t m_result = 0;
};

// WM_HOST_COMPONENT_LOAD: free the loaded instruments no queued request names (wParam 1),
// and the title of the load (lParam a text, or none).
class ComponentLoadEvent : public HostEvent {
public:
    ComponentLoadEvent(bool freeOthers, const QString* title)
        : HostEvent(WM_HOST_COMPONENT_LOAD, freeOthers ? 1 : 0, 0), m_hasTitle(title != nullptr),
          m_title(title ? *title : QString())
    {
    }
    bool FreeOthers() const { return WParam() == 1; }
    bool HasTitle() const { return m_hasTitle; }
    const QString& Title() const { return m_title; }

private:
    bool m_hasTitle;
    QString m_title;
};

// WM_KX_NOTIFY: an engine notification code and its value.
class KxNotifyEvent : public HostEvent {
public:
    KxNotifyEvent(DWORD code, DWORD value) : HostEvent(kWmKxNotify, code, static_cast<std::intptr_t>(value)) {}
    DWORD Code() const { return static_cast<DWORD>(WParam()); }
    DWORD Value() const { return static_cast<DWORD>(LParam()); }
};

}  // namespace orbi::host
