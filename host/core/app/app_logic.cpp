#include "host/core/app/app_logic.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/core/app/host_globals.h"
#include "host/core/util/utilities.h"
#include "platform/profile/profile.h"

namespace orbi::host {

namespace {

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

constexpr const char kActivate[] = "activate";
constexpr int kActivateWaitMs = 5000;

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Sends "activate" to the running instance and waits (bounded) for its answer.
bool SendActivate(const std::string& socketPath)
{
    sockaddr_un address;
    if (!FillAddress(socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, kActivate, sizeof kActivate - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kActivate - 1);
    if (ok) {
        // The running instance answers "ok" once it took the request.
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        char answer[4] = {};
        ok = ::poll(&p, 1, kActivateWaitMs) == 1 && ::recv(fd, answer, 2, 0) == 2 && std::memcmp(answer, "ok", 2) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

StartupCommandLine ParseStartupCommandLine(const std::vector<std::string>& args)
{
    StartupCommandLine result;
    std::vector<const char*> argv{"Orbihost"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    CCommandLineOptions options;
    if (options.Parse(static_cast<int>(argv.size()), argv.data()) > 0) {
        if (options.HasOption("-nodb"))
            result.flags |= kStartupNoDatabase;
        if (options.HasOption("-nohw"))
            result.flags |= kStartupNoEngine;
        if (options.HasOption("-nocomp"))
            result.flags |= kStartupNoComponents;
        if (options.HasOption("-diag") || options.HasOption("-diagnostics"))
            result.flags = kStartupDiagnostic;
    }
    // The shell's command line: the first argument that is no option names a file to open.
    for (const auto& a : args)
        if (!a.empty() && a[0] != '-') {
            result.file = a;
            break;
        }
    return result;
}

std::string ReadIniString(const std::string& file, const std::string& section, const std::string& key,
                          const std::string& defaultValue, std::size_t maxChars)
{
    std::string value;
    if (file.empty() || !orbi::profile::ReadString(file.c_str(), section.c_str(), key.c_str(), value))
        return defaultValue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    if (maxChars > 0 && value.size() > maxChars - 1)
        value.resize(maxChars - 1);
    return value;
}

GMLibraryPaths FindGMLibraryIn(const std::string& directory)
{
    GMLibraryPaths paths;
    std::error_code ec;
    if (directory.empty() || !std::filesystem::exists(directory, ec))
        return paths;
    char longPath[kMaxPathChars];
    GetLongPath(directory.c_str(), longPath, sizeof longPath);
    AppendBackslash(longPath, paths.directory);
    paths.ini = paths.directory + kGMLibraryIni;
    if (!FileExists(paths.ini))
        return paths;
    const std::string gm = ReadIniString(paths.ini, "General", "GMOrb", "");
    const std::string drums = ReadIniString(paths.ini, "General", "DrumsOrb", "");
    paths.gmOrb = paths.directory + gm;
    paths.drumsOrb = paths.directory + drums;
    paths.present = !gm.empty() && !drums.empty() && FileExists(paths.gmOrb) && FileExists(paths.drumsOrb);
    return paths;
}

std::string DefaultPerformancePath(const std::string& installDirectory)
{
    std::string folder;
    AppendBackslash(installDirectory, folder);
    return folder + kDefaultPerformanceName;
}

// ---------------------------------------------------------------------------------------------
// CInstanceLock

std::unique_ptr<CInstanceLock> CInstanceLock::Acquire(const std::string& name, Outcome* outcome)
{
    Outcome dummy;
    Outcome& out = outcome ? *outcome : dummy;
    out = Outcome::Failed;
    const std::string runtime = RuntimeDirectory();
    if (runtime.empty())
        return nullptr;
    const std::string lockPath = PathJoin(runtime, name + ".lock");
    const std::string socketPath = PathJoin(runtime, name + ".sock");
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return nullptr;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        out = SendActivate(socketPath) ? Outcome::Activated : Outcome::Busy;
        return nullptr;
    }
    // This process is the instance: a socket left by a run that died goes first.
    std::unique_ptr<CInstanceLock> self(new CInstanceLock);
    self->m_lock = lock;
    self->m_socketPath = socketPath;
    ::unlink(socketPath.c_str());
    sockaddr_un address;
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd >= 0 && FillAddress(socketPath, address) &&
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listenFd, 8) == 0) {
        ::chmod(socketPath.c_str(), 0600);
        self->m_listen = listenFd;
    } else if (listenFd >= 0) {
        ::close(listenFd);
    }
    out = Outcome::First;
    return self;
}

CInstanceLock::~CInstanceLock()
{
    if (m_listen >= 0) {
        ::close(m_listen);
        ::unlink(m_socketPath.c_str());
    }
    if (m_lock >= 0)
        ::close(m_lock);  // drops the lock
}

int CInstanceLock::TakeActivateRequests()
{
    if (m_listen < 0)
        return 0;
    int count = 0;
    for (;;) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // Only this user's processes may ask.
        ucred peer{};
        socklen_t len = sizeof peer;
        bool ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
        if (ok) {
            char buffer[sizeof kActivate] = {};
            pollfd p{fd, POLLIN, 0};
            ok = ::poll(&p, 1, 1000) == 1 &&
                 ::recv(fd, buffer, sizeof kActivate - 1, MSG_WAITALL) == static_cast<ssize_t>(sizeof kActivate - 1) &&
                 std::memcmp(buffer, kActivate, sizeof kActivate - 1) == 0;
        }
        if (ok) {
            ++count;
            ::send(fd, "ok", 2, MSG_NOSIGNAL);
        }
        ::close(fd);
    }
    return count;
}

}  // namespace orbi::host
