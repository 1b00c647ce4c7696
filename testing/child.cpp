#include "testing/child.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orbi::testing {
namespace {

std::map<std::string, ChildMain>& Registry()
{
    static std::map<std::string, ChildMain> children;
    return children;
}

std::string SelfPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return buf;
}

constexpr const char kFlag[] = "--orbi-child=";

}  // namespace

bool RegisterChild(const std::string& name, ChildMain fn)
{
    Registry()[name] = std::move(fn);
    return true;
}

pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args)
{
    std::string self = SelfPath();
    std::vector<std::string> argvStore{self, kFlag + name};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int WaitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int RunChild(const std::string& name, const std::vector<std::string>& args)
{
    pid_t pid = SpawnChild(name, args);
    return pid < 0 ? -1 : WaitChild(pid);
}

bool DispatchChild(int argc, char** argv, int& rc)
{
    if (argc < 2 || std::strncmp(argv[1], kFlag, sizeof kFlag - 1) != 0)
        return false;
    std::string name = argv[1] + sizeof kFlag - 1;
    auto it = Registry().find(name);
    if (it == Registry().end()) {
        rc = 127;
        return true;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    rc = it->second(args);
    return true;
}

bool UnixSocketAccepts(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

}  // namespace orbi::testing
