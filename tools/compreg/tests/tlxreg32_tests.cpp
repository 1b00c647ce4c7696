// TLXReg32 as a process in the test's own ORBI_HOME: what it writes under the effects key,
// what it says on standard error and its exit status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/comp/component_registry.h"
#include "platform/base/base.h"
#include "testing/build_paths.h"

namespace {

// Runs the tool as a child process and compares its exit status, both output streams and the
// resulting component list with exact expectations. RunTool forks, waits and returns a ToolRun;
// Effects then reads the component list in the test's own process, so the tests check what the
// child left behind. A status of -1 means the child was not started or did not exit normally,
// which no exit code can equal.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs TLXReg32 with `args` in `folder` (empty: this process's), its output into files.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& folder = "")
{
    // The names are fixed, so each run truncates the previous run's output; runs must follow one
    // another, not overlap.
    const std::string out = orbi::PathJoin(orbi::HomeDirectory(), "tool.out");
    const std::string err = orbi::PathJoin(orbi::HomeDirectory(), "tool.err");
    std::vector<std::string> all{TLXREG32};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must not change or go away before
    // execv.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 126 (setup) and 127 (exec) lie outside the tool's own 0 and 1, so a child that never
        // became the tool fails every status check. _exit leaves without running the parent's exit
        // handlers or flushing its copied stdio buffers.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ToolRun r;
    int status = 0;
    // The pid check matters: after a failed fork, waitpid(-1) would wait for just any child.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

// The effects key: value name -> path.
std::map<std::string, std::string> Effects()
{
    std::map<std::string, std::string> values;
    // No entries and a failed count or enumeration both give an empty map.
    const int n = GetComponentCount(kComponentEffects);
    if (n <= 0)
        return values;
    std::vector<tagTLXComponent> records(static_cast<std::size_t>(n));
    if (!EnumComponents(kComponentEffects, records.data(), n))
        return values;
    for (const tagTLXComponent& c : records)
        values[c.name] = c.path;
    return values;
}

const std::string kReverb = "Reverb (TQE1)", kChorus = "Chorus (TQE2)", kDelay = "Delay / Tap (TQE3)";

TEST(TlxReg32, RegistersTheThreeEditorsWithCanonicalPathsAndUnregistersWithEitherSwitch)
{
    const std::string tqe1 = orbi::CanonicalPath(TQE1_LIBRARY), tqe2 = orbi::CanonicalPath(TQE2_LIBRARY),
                      tqe3 = orbi::CanonicalPath(TQE3_LIBRARY);
    // TQE1 by its full path, TQE2 through a symbolic link, TQE3 by a relative path.
    const std::string link = orbi::PathJoin(orbi::HomeDirectory(), "chorus.so");
    // An ASSERT, because the second run below loads the library through this link.
    ASSERT_EQ(::symlink(tqe2.c_str(), link.c_str()), 0);
    const std::string folder = orbi::PathFolder(tqe3);
    for (const auto& [args, dir] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{TQE1_LIBRARY}, ""}, {{link}, ""}, {{"./" + orbi::PathName(tqe3)}, folder}}) {
        const ToolRun r = RunTool(args, dir);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
    // Comparing whole maps also catches surplus values and paths left as they were typed.
    const std::map<std::string, std::string> want{{kReverb, tqe1}, {kChorus, tqe2}, {kDelay, tqe3}};
    EXPECT_EQ(Effects(), want);

    // "\u" removes the reverb, "\U" the chorus; the delay stays.
    for (const auto& [sw, lib] : {std::pair<std::string, std::string>{"\\u", TQE1_LIBRARY}, {"\\U", link}}) {
        const ToolRun r = RunTool({sw, lib});
        EXPECT_EQ(r.status, 0) << sw << ": " << r.err;
        EXPECT_EQ(r.err, "") << sw;
    }
    EXPECT_EQ(Effects(), (std::map<std::string, std::string>{{kDelay, tqe3}}));
    EXPECT_EQ(RunTool({"\\U", tqe3}).status, 0);
    EXPECT_TRUE(Effects().empty());
}

TEST(TlxReg32, EveryFailureIsToldOnStandardErrorAndEndsWithStatusOne)
{
    const std::string missing = orbi::PathJoin(orbi::HomeDirectory(), "missing.so");
    const std::string text = orbi::PathJoin(orbi::HomeDirectory(), "text.so");
    // The temporary stream closes at the end of this statement, so the text is written before the
    // tool opens it.
    std::ofstream(text) << "not a library\n";
    const std::string noEntries = orbi::PathJoin(TEST_COMPONENT_DIR, "TestNoEntries.so");
    const std::string fails = orbi::PathJoin(TEST_COMPONENT_DIR, "TestRegisterFails.so");
    const std::string error = "[TLXReg32] Error Registering Component (answer 1)\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{missing}, "[TLXReg32] " + missing + " does not exist (answer 1)\n"},
        {{"\\u", missing}, "[TLXReg32] " + missing + " does not exist (answer 1)\n"},
        {{text}, error},
        {{noEntries}, error},
        {{"\\u", noEntries}, error},
        // The entry answers 0: the library is unloaded before the message.
        {{fails}, "TestRegisterFails unloaded\n" + error},
        {{"\\U", fails}, "TestRegisterFails unloaded\n" + error},
        // No library: nothing shown.
        {{}, ""},
        {{"\\u"}, ""},
        {{""}, ""},
    };
    for (const Case& c : cases) {
        const ToolRun r = RunTool(c.args);
        // back() on an empty vector is undefined, hence the separate label.
        const std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.out, "") << what;
    }
    EXPECT_TRUE(Effects().empty());
}

TEST(TlxReg32, HelpPrintsTheUsageLine)
{
    const ToolRun r = RunTool({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "usage: TLXReg32 [\\u|\\U] <library>\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
