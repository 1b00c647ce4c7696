// Child processes for multi-process tests: a test binary re-runs itself with
// "--orbi-child=<name> args..." and the registered function runs instead of the tests.
#pragma once

#include <cstdio>

#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace orbi::testing {

using ChildMain = std::function<int(const std::vector<std::string>& args)>;

// Registers a child entry point; use through ORBI_TEST_CHILD at namespace scope.
bool RegisterChild(const std::string& name, ChildMain fn);

// Starts this test binary as child `name` with `args`; returns its pid (or -1).
pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args = {});

// Waits for a child; returns its exit status, or 128 + signal when it was killed.
int WaitChild(pid_t pid);

// Spawns and waits.
int RunChild(const std::string& name, const std::vector<std::string>& args = {});

// For a case about state that lasts as long as its process (a library kept loaded, a
// once-only start): whether this process runs the current case on its own, started by
// RunCaseInItsOwnProcess.
bool InCaseOfItsOwn();

// Runs the current case alone in a fresh process of this binary (its own private folders, no
// sharding). True when it ran there to completion and passed; its output goes to this
// process's standard output.
bool RunCaseInItsOwnProcess();

// A Unix stream socket at `path` accepts a connection (a process listens on it).
bool UnixSocketAccepts(const std::string& path);

// Runs a registered child when argv asks for one; returns true and sets `rc` if it did.
bool DispatchChild(int argc, char** argv, int& rc);

}  // namespace orbi::testing

#define ORBI_TEST_CHILD(name)                                                                  \
    static int orbi_child_##name(const std::vector<std::string>& args);                       \
    [[maybe_unused]] static const bool orbi_child_reg_##name =                                \
        ::orbi::testing::RegisterChild(#name, orbi_child_##name);                              \
    static int orbi_child_##name([[maybe_unused]] const std::vector<std::string>& args)

// In a child: unless `cond` holds, prints the message (printf-style) to standard error and
// returns `code` from the child.
#define CHECK_OR(cond, code, ...)              \
    do {                                       \
        if (!(cond)) {                         \
            std::fprintf(stderr, __VA_ARGS__); \
            std::fprintf(stderr, "\n");        \
            return code;                       \
        }                                      \
    } while (0)
