// The engine's notifications into the Qt event loop: a window endpoint of platform/ipc (the id
// the engine posts WM_KX_NOTIFY to) watched by the event loop; each message that arrives is
// posted to the target as a KxNotifyEvent, handled on the user-interface thread. A bridge made
// for every message also posts the others, each as a HostEvent of its number.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "platform/base/base.h"

class QSocketNotifier;

namespace orbi::ipc {
class WindowEndpoint;
}

namespace orbi::host {

class CNotifyBridge : public QObject {
    Q_OBJECT
public:
    // Creates the endpoint; Id() is 0 when that failed.
    explicit CNotifyBridge(QObject* target, bool everyMessage = false);
    ~CNotifyBridge() override;

    DWORD Id() const;

    // Posts every message waiting to the target now; how many there were.
    int Drain();

private:
    QPointer<QObject> m_target;
    std::unique_ptr<orbi::ipc::WindowEndpoint> m_endpoint;
    QSocketNotifier* m_notifier = nullptr;
    bool m_everyMessage = false;
};

}  // namespace orbi::host
