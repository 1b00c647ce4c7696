// A virtual X server (Xvfb) of the test's own, on the first free display: for what the
// program reads from the desktop's X server. Stopped with the object.
#pragma once

#include <string>
#include <sys/types.h>

namespace orbi::testing {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { Stop(); }

    // Starts the server and waits (bounded) until it names its display; false when it failed.
    bool Start(int waitMs = 30000);
    void Stop();
    const std::string& Display() const { return m_display; }

    // Through a connection of the test's own (as the user's keyboard does): locks or unlocks
    // Caps Lock and Num Lock, and lights or darkens the Scroll Lock indicator.
    bool SetLocks(bool caps, bool num, bool scroll);

private:
    pid_t m_pid = -1;
    std::string m_display;
    void* m_client = nullptr;  // Display*
};

}  // namespace orbi::testing
