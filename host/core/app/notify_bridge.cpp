/*
 * Moves messages from an inter-process window endpoint into Qt's event queue. When the endpoint's
 * descriptor becomes readable, the notifier runs Drain, which takes messages until none is left
 * and posts an event for those it forwards. Without an endpoint the id is 0 and draining returns
 * 0.
 */
#include "host/core/app/notify_bridge.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "host/core/app/host_events.h"
#include "platform/ipc/ipc.h"

namespace orbi::host {

CNotifyBridge::CNotifyBridge(QObject* target, bool everyMessage)
    : QObject(target), m_target(target), m_everyMessage(everyMessage)
{
    m_endpoint = orbi::ipc::WindowEndpoint::Create();
    if (!m_endpoint)
        return;
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_endpoint->fd()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Drain(); });
}

// Defaulted here because the header only declares WindowEndpoint, and the unique_ptr needs the
// full type to delete it.
CNotifyBridge::~CNotifyBridge() = default;

DWORD CNotifyBridge::Id() const { return m_endpoint ? m_endpoint->id() : 0; }

int CNotifyBridge::Drain()
{
    if (!m_endpoint)
        return 0;
    int count = 0;
    MSG msg{};
    while (m_endpoint->Receive(&msg)) {
        // Counted before the filters, so messages dropped for a gone target or an unforwarded
        // number are included.
        ++count;
        if (!m_target)
            continue;
        if (msg.message != kWmKxNotify) {
            if (m_everyMessage)
                QCoreApplication::postEvent(m_target, new HostEvent(msg.message, static_cast<std::uintptr_t>(msg.wParam),
                                                                    static_cast<std::intptr_t>(msg.lParam)));
            continue;
        }
        // Posted, not sent: a handler that opens a message box must not see the next
        // notification inside it.
        QCoreApplication::postEvent(m_target,
                                    new KxNotifyEvent(static_cast<DWORD>(msg.wParam), static_cast<DWORD>(msg.lParam)));
    }
    return count;
}

}  // namespace orbi::host
