/*
 * Runs test code in separate processes started from the test program's own executable. A function
 * registered by name is reached through a flag in the first argument, which DispatchChild must
 * examine in the new process before normal test work begins. A single test case can also be run
 * again alone, with an environment variable marking the copy. Both ways wait through the same
 * function, which turns the process's end into one number.
 */
#include "testing/child.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace orbi::testing {
namespace {

std::map<std::string, ChildMain>& Registry()
{
    // Created at first use, so registrations made while other files' static objects are being
    // initialised find it ready.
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
constexpr const char kOwnCase[] = "ORBI_TEST_OWN_CASE";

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
    // The pointers refer to the strings in argvStore, so that vector must not change from here
    // until the spawn.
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
    // Signals map above 128, as in a shell: a child killed by signal 9 gives 137.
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
    // sizeof counts the terminating zero, hence the - 1 to land just after the flag.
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

bool InCaseOfItsOwn()
{
    const char* own = std::getenv(kOwnCase);
    return own && *own;
}

// A case must ask InCaseOfItsOwn first and call this only when that is false; otherwise each copy
// would start another.
bool RunCaseInItsOwnProcess()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* runtime = std::getenv("ORBI_RUNTIME");
    if (!info || !runtime)
        return false;
    const std::string report = std::string(runtime) + "/own-case-" + std::to_string(getpid()) + ".xml";
    std::string self = SelfPath();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string output = "--gtest_output=xml:" + report;
    char* argv[] = {self.data(), filter.data(), output.data(), nullptr};

    // The case alone: no shard of this run's, no filter or report of its own.
    std::vector<std::string> envStore{std::string(kOwnCase) + "=1"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // The old marker is dropped so that the new one is not doubled.
        if (name != kOwnCase && name.rfind("GTEST_", 0) != 0)
            envStore.push_back(entry);
    }
    std::vector<char*> env;
    for (auto& e : envStore)
        env.push_back(e.data());
    env.push_back(nullptr);

    std::fflush(stdout);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()) != 0)
        return false;
    const int rc = WaitChild(pid);
    std::ifstream in(report);
    std::stringstream xml;
    xml << in.rdbuf();
    std::remove(report.c_str());
    const std::string text = xml.str();
    // Exit code 0 alone is not enough: a filter that matches nothing also exits with 0, and so
    // does a skipped case. The report must show that the case ran to completion.
    return rc == 0 && text.find(std::string("<testcase name=\"") + info->name() + "\"") != std::string::npos &&
           text.find("status=\"run\" result=\"completed\"") != std::string::npos;
}

bool UnixSocketAccepts(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the copy below includes the terminating zero.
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
