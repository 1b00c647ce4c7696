// Readiness and stop notices to the service manager that started the server (the systemd
// notify protocol: one datagram to $NOTIFY_SOCKET, a path or an abstract name after '@').
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "msgserver/msgpump.h"

namespace orbi::msgpump {

void NotifyServiceManager(std::string_view state)
{
    const char* target = std::getenv("NOTIFY_SOCKET");
    if (!target || (target[0] != '/' && target[0] != '@'))
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(target);
    if (length >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, target, length);
    if (target[0] == '@')
        addr.sun_path[0] = '\0';
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (target[0] == '/' ? 1 : 0));
    sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), size);
    close(fd);
}

}  // namespace orbi::msgpump
