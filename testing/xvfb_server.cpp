#include "testing/xvfb_server.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orbi::testing {

bool XvfbServer::Start(int waitMs)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x960x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        m_pid = -1;
        ::close(fds[0]);
        return false;
    }
    // The server writes its display number and a newline once it takes connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, waitMs) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        return false;
    m_display = ":" + number;
    return true;
}

void XvfbServer::Stop()
{
    if (m_client)
        XCloseDisplay(static_cast<::Display*>(m_client));
    m_client = nullptr;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

bool XvfbServer::SetLocks(bool caps, bool num, bool scroll)
{
    if (!m_client && !m_display.empty())
        m_client = XOpenDisplay(m_display.c_str());
    auto* d = static_cast<::Display*>(m_client);
    if (!d)
        return false;
    const unsigned numMask = XkbKeysymToModifiers(d, XK_Num_Lock);
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask | numMask, (caps ? LockMask : 0u) | (num ? numMask : 0u));
    XkbSetNamedIndicator(d, XInternAtom(d, "Scroll Lock", False), True, scroll ? True : False, False, nullptr);
    XSync(d, False);
    return numMask != 0;
}

}  // namespace orbi::testing
