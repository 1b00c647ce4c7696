// Where a Debian package put its files, as "dpkg -L <package>" lists them; for tests and
// benchmarks that use a data file shipped by a package.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orbi::testing {

// The paths dpkg lists for the package; empty when it is not installed (or dpkg fails).
inline std::vector<std::string> DebianPackageFiles(const std::string& package)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string dpkg = "dpkg", option = "-L", name = package;
    char* argv[] = {dpkg.data(), option.data(), name.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "dpkg", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<std::string> files;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        if (end > start)
            files.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

// The first regular file of the package whose name ends in `suffix`; "" when none.
inline std::string DebianPackageFile(const std::string& package, const std::string& suffix)
{
    for (const std::string& f : DebianPackageFiles(package)) {
        std::error_code ec;
        if (f.size() >= suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            std::filesystem::is_regular_file(f, ec))
            return f;
    }
    return {};
}

}  // namespace orbi::testing
