/*
 * Runs the process, PATH, shell-word and desktop-entry functions against real processes and real
 * files. For a child, a test starts this same executable again with `--orbi-child=<name>` in front
 * of its arguments, which selects one of the bodies registered with ORBI_TEST_CHILD. A child
 * answers through its exit code, its signal or a file whose path the test passed in. Those files
 * lie in the folder that the ORBI_HOME environment variable names, so it must be set before these
 * tests run.
 */
#include "platform/process/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/child.h"

namespace {

// Resolves the running executable through /proc/self/exe. The result is a path with a '/', which
// Process::Start requires of a program.
std::string Self()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Starts this test binary as a registered child.
std::vector<std::string> ChildArgs(const std::string& name, std::vector<std::string> more = {})
{
    // The selector has to come first. ChildArgs("exit_with", {"3"}) gives
    // {"--orbi-child=exit_with", "3"}, and the child body finds "3" as args.at(0).
    more.insert(more.begin(), "--orbi-child=" + name);
    return more;
}

// A parent sees only the low 8 bits of an exit code, so the tests keep their codes within 0 to
// 255.
ORBI_TEST_CHILD(exit_with) { return std::atoi(args.at(0).c_str()); }

// Stays alive for the given number of milliseconds. Tests that must end it from outside pass
// 60000, well beyond their own 20 second bounds, so a child that ended by itself could not make
// them pass.
ORBI_TEST_CHILD(sleep_ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args.at(0).c_str())));
    return 0;
}

ORBI_TEST_CHILD(raise_term)
{
    // With the default action restored, the raised signal ends the process. The return below would
    // show up as a normal exit, which the test tells apart by its kind.
    std::signal(SIGTERM, SIG_DFL);
    std::raise(SIGTERM);
    return 0;
}

// Writes its arguments, one a line, to the file named first; fails unless its standard
// input is at its end at once.
ORBI_TEST_CHILD(echo_args)
{
    char c;
    // read gives 0 only at the end of input, which is what /dev/null delivers. A byte read (1) and
    // an error (-1) both end in exit code 3.
    if (::read(STDIN_FILENO, &c, 1) != 0)
        return 3;
    std::ofstream out(args.at(0));
    // args[0] is the output path, so the echoed arguments begin at index 1.
    for (std::size_t i = 1; i < args.size(); ++i)
        out << args[i] << '\n';
    return 0;
}

// Writes "<pid> <whether it leads a session of its own>" to the file named first (whole,
// through a rename).
ORBI_TEST_CHILD(tell_session)
{
    {
        // The inner block closes the stream, so the whole line is written before the rename. A
        // process leads its session exactly when its session id equals its pid.
        std::ofstream out(args.at(0) + ".tmp");
        out << ::getpid() << ' ' << (::getsid(0) == ::getpid() ? 1 : 0);
    }
    // The parent polls for this file while the child runs. The rename makes it appear complete, so
    // no half-written pid can be read.
    return std::rename((args.at(0) + ".tmp").c_str(), args.at(0).c_str()) == 0 ? 0 : 1;
}

// True once the pid is no longer a child of this process to wait for. waitpid gives 0 for a child
// still running and the pid for a zombie, and both count as not reaped. It has to be asked from
// the process that started the child.
bool Reaped(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(Process, ExitCodesAndSignalsAreTold)
{
    // 0 is the one code that counts as success. 200 lies above 127 and would turn into -56 if the
    // code were read as a signed byte.
    for (int code : {0, 1, 3, 6, 200}) {
        SCOPED_TRACE(code);
        const orbi::ProcessExit e = orbi::RunProcess(Self(), ChildArgs("exit_with", {std::to_string(code)}), 10000);
        EXPECT_EQ(e.kind, orbi::ProcessExit::kExited);
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.Succeeded(), code == 0);
    }
    const orbi::ProcessExit e = orbi::RunProcess(Self(), ChildArgs("raise_term"), 10000);
    EXPECT_EQ(e.kind, orbi::ProcessExit::kSignaled);
    // The code is the plain signal number (15), not the 128 + 15 = 143 that a shell reports.
    EXPECT_EQ(e.code, SIGTERM);
    EXPECT_FALSE(e.Succeeded());
}

TEST(Process, ArgumentsArriveWholeAndUninterpreted)
{
    const std::string out = std::string(std::getenv("ORBI_HOME")) + "/args.txt";
    // Each entry holds something a shell would change: blanks, a command substitution, a pattern,
    // separators, quotes, and an empty word that would vanish.
    const std::vector<std::string> args = {"/tmp/a folder/with spaces.wav", "$(touch pwned)", "*", "a;b|c", "'q'", ""};
    std::vector<std::string> all = {out};
    all.insert(all.end(), args.begin(), args.end());
    const orbi::ProcessExit e = orbi::RunProcess(Self(), ChildArgs("echo_args", all), 10000);
    ASSERT_TRUE(e.Succeeded()) << e.kind << " " << e.code;
    std::ifstream in(out);
    std::vector<std::string> got;
    // One line stands for one argument, so none of them may hold a line break. The empty last
    // argument arrives as an empty line and still counts.
    for (std::string line; std::getline(in, line);)
        got.push_back(line);
    EXPECT_EQ(got, args);
    // A shell that ran the substitution would have left this file in the working folder, which the
    // child shares.
    EXPECT_FALSE(std::ifstream("pwned").good());
}

TEST(Process, ADetachedProgramLeadsItsOwnSessionAndIsReaped)
{
    const std::string out = std::string(std::getenv("ORBI_HOME")) + "/session.txt";
    ASSERT_TRUE(orbi::StartDetached(Self(), ChildArgs("tell_session", {out})));
    // Both polling loops below share this one deadline, so together they take at most about a
    // minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long pid = 0;
    int ownSession = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(out);
        // StartDetached hands back no pid, so the child has to tell it. Until the file is there
        // the extraction fails and the loop tries again.
        if (in >> pid >> ownSession)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // This must stop the test when no pid came: kill with pid 0 would address this process's own
    // group.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ownSession, 1);
    // A zombie still answers a signal test: only a reaped child is gone.
    while (std::chrono::steady_clock::now() < deadline && ::kill(static_cast<pid_t>(pid), 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
    EXPECT_FALSE(orbi::StartDetached("/nonexistent/folder/prog", {}));
    EXPECT_FALSE(orbi::StartDetached("bare-name", {}));
}

TEST(Process, ProgramsThatCannotStartAreRefused)
{
    orbi::Process p;
    EXPECT_FALSE(p.Start("/nonexistent/folder/W2416", {}));
    EXPECT_EQ(p.StartError(), ENOENT);
    EXPECT_FALSE(p.Running());
    // A bare name is never looked up in PATH, even for a program that is there.
    EXPECT_FALSE(p.Start("sh", {"-c", "exit 0"}));
    // The refusal reads like a missing file, although a shell of that name can be on PATH. The
    // same object is used again after a failed start.
    EXPECT_EQ(p.StartError(), ENOENT);
    const orbi::ProcessExit e = orbi::RunProcess("/nonexistent/W2416", {}, 1000);
    EXPECT_EQ(e.kind, orbi::ProcessExit::kError);
    EXPECT_EQ(e.code, ENOENT);
    // No child was ever started here, so there is nothing to wait for.
    EXPECT_EQ(p.Wait(0).kind, orbi::ProcessExit::kError);
}

TEST(Process, TimeOutLeavesTheChildRunningUntilKilledAndReaped)
{
    orbi::Process p;
    ASSERT_TRUE(p.Start(Self(), ChildArgs("sleep_ms", {"60000"})));
    const pid_t pid = p.Pid();
    const auto start = std::chrono::steady_clock::now();
    const orbi::ProcessExit e = p.Wait(150);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.kind, orbi::ProcessExit::kTimedOut);
    // The lower bound catches a wait that gives up early. The upper one leaves room for a slow
    // machine, yet stays below the child's 60 seconds.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_TRUE(p.Running());
    // Signal 0 delivers nothing and only tests that the pid exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    p.Kill();
    EXPECT_FALSE(p.Running());
    EXPECT_TRUE(Reaped(pid));

    // RunProcess kills and reaps one that overruns.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(orbi::RunProcess(Self(), ChildArgs("sleep_ms", {"60000"}), 100).kind, orbi::ProcessExit::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(20));
}

// A stopped process reads as stopped until it goes on; one that is gone has no state.
TEST(Process, TheStateOfAProcessSaysWhetherItIsStopped)
{
    orbi::Process p;
    ASSERT_TRUE(p.Start(Self(), ChildArgs("sleep_ms", {"60000"})));
    const pid_t pid = p.Pid();
    // Signals take effect some time after kill returns, so the state is polled, up to 2000 times 5
    // ms, about 10 seconds. If it never matches, the last state is returned for the expectation to
    // show.
    const auto waitFor = [pid](bool stopped) {
        for (int i = 0; i < 2000; ++i) {
            const char s = orbi::ProcessState(pid);
            // A process that is gone is not 'T' either, so without the second test '\0' would pass
            // for "not stopped".
            if ((s == 'T') == stopped && s != '\0')
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return orbi::ProcessState(pid);
    };
    EXPECT_NE(waitFor(false), 'T');
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_EQ(waitFor(true), 'T');
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const char running = waitFor(false);
    EXPECT_TRUE(running == 'S' || running == 'R') << running;
    p.Kill();
    EXPECT_EQ(orbi::ProcessState(pid), '\0');
    EXPECT_EQ(orbi::ProcessState(0), '\0');
}

TEST(Process, ShortChildFinishesWithinAnUnlimitedOrLongWait)
{
    // A negative limit waits for as long as it takes and 30000 is far more than the child's 50 ms;
    // both must return because the child ended.
    for (int limit : {-1, 30000}) {
        orbi::Process p;
        ASSERT_TRUE(p.Start(Self(), ChildArgs("sleep_ms", {"50"})));
        // Taken before the wait, since the object no longer holds the child afterwards.
        const pid_t pid = p.Pid();
        EXPECT_TRUE(p.Wait(limit).Succeeded());
        EXPECT_FALSE(p.Running());
        EXPECT_TRUE(Reaped(pid));
    }
}

TEST(Process, OwnerGoingAwayKillsAndReapsItsChild)
{
    pid_t pid = -1;
    {
        orbi::Process p;
        ASSERT_TRUE(p.Start(Self(), ChildArgs("sleep_ms", {"60000"})));
        pid = p.Pid();
        // Ownership passes to `moved`, leaving `p` without a child. At the end of the block the
        // destructor of `moved` does the killing and reaping.
        orbi::Process moved = std::move(p);
        EXPECT_FALSE(p.Running());
        EXPECT_EQ(moved.Pid(), pid);
    }
    EXPECT_TRUE(Reaped(pid));
}

TEST(Process, ShellOpenRefusesWhatCannotBeOpened)
{
    EXPECT_FALSE(orbi::ShellOpen(""));
    EXPECT_FALSE(orbi::ShellOpen("/no/such/folder/file.txt"));
    // It has the "name, colon, rest" form of a URL, but must not be taken for one.
    EXPECT_FALSE(orbi::ShellOpen("C:\\missing.txt")) << "a drive path is no URL";
    EXPECT_FALSE(orbi::ShellOpen("not a url: missing")) << "a space cannot be in a scheme";
}

TEST(DesktopEntry, NamesAndQuoting)
{
    // ".desktop" is appended unless the name ends so; a dot elsewhere changes nothing.
    EXPECT_EQ(orbi::DesktopEntryPath("/m/Orbi Studio"), "/m/Orbi Studio.desktop");
    EXPECT_EQ(orbi::DesktopEntryPath("/m/Orbi 2.1"), "/m/Orbi 2.1.desktop");
    EXPECT_EQ(orbi::DesktopEntryPath("/m/orbi.desktop"), "/m/orbi.desktop");

    // `text` is the entire expected file. In the third case one backslash of the target becomes
    // two by quoting and four by value escaping, and '$' becomes `\\$`. Only Exec is quoted: the
    // second case's Path keeps its blank bare.
    const struct {
        const char* target;
        const char* link;
        const char* text;
    } cases[] = {
        {"/opt/orbi/Orbihost", "/m/Orbi Studio",
         "[Desktop Entry]\nType=Application\nName=Orbi Studio\nExec=/opt/orbi/Orbihost\nPath=/opt/orbi\n"},
        {"/home/a b/lib/orbi/Orbiedit", "/m/Editor 2.0.desktop",
         "[Desktop Entry]\nType=Application\nName=Editor 2.0\nExec=\"/home/a b/lib/orbi/Orbiedit\"\n"
         "Path=/home/a b/lib/orbi\n"},
        // Inside quotes '"', '`', '$' and '\' take a backslash, and every backslash of the
        // value is doubled; '%' is doubled.
        {"/x/$q\"`\\%.sh", "/m/ odd\tname",
         "[Desktop Entry]\nType=Application\nName=\\sodd\\tname\nExec=\"/x/\\\\$q\\\\\"\\\\`\\\\\\\\%%.sh\"\nPath=/x\n"},
        {"/run", "/m/r", "[Desktop Entry]\nType=Application\nName=r\nExec=/run\nPath=/\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orbi::DesktopEntryText(c.target, c.link), c.text) << c.target;

    const std::string link = std::string(std::getenv("ORBI_HOME")) + "/Orbi 2.0";
    ASSERT_TRUE(orbi::WriteDesktopEntry("/opt/orbi/Orbihost", link));
    std::ifstream in(link + ".desktop");
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, orbi::DesktopEntryText("/opt/orbi/Orbihost", link));
    // The link's folder would have to be a subfolder that does not exist, so nothing can be
    // written.
    EXPECT_FALSE(orbi::WriteDesktopEntry("/opt/orbi/Orbihost", link + "/missing folder/x"));
}

// A quoted word reads back whole through a real shell, and the splitter reads a line of
// quoted words as that shell does.
TEST(ProgramOnPath, TheFirstAbsoluteFolderHoldingAnExecutableFileWins)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(std::getenv("ORBI_HOME")) / "path-search";
    const auto make = [&](const std::string& folder, const char* name, fs::perms mode) {
        fs::create_directories(root / folder);
        std::ofstream(root / folder / name) << "#!/bin/sh\n";
        fs::permissions(root / folder / name, mode);
    };
    const fs::perms exec = fs::perms::owner_all, plain = fs::perms::owner_read | fs::perms::owner_write;
    make("plain", "tool", plain);       // not executable
    fs::create_directories(root / "dir" / "tool");  // a folder of the name
    make("first", "tool", exec);
    make("second", "tool", exec);
    const char* saved = std::getenv("PATH");
    // Copied at once, because a later setenv may invalidate the pointer getenv returned.
    const std::string oldPath = saved ? saved : "";
    const std::string r = root.string();
    struct Case {
        std::string path, name, found;
    };
    // The first case must pass over a file without execute permission and a folder called "tool"
    // before it finds the program. The second begins with empty entries, which are not absolute,
    // and shows that order decides between two matches.
    for (const Case& c : {Case{r + "/plain:" + r + "/dir:" + r + "/first:" + r + "/second", "tool", r + "/first/tool"},
                          Case{"::" + r + "/second:" + r + "/first", "tool", r + "/second/tool"},
                          Case{r + "/plain:" + r + "/dir", "tool", ""},
                          Case{r + "/first", "missing", ""},
                          Case{r + "/first", "../first/tool", ""},  // a path, not a name
                          Case{"", "tool", ""}}) {
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(orbi::FindProgramOnPath(c.name), c.found) << c.path << " " << c.name;
    }
    // A relative entry is passed over even when the working folder holds the program.
    const fs::path cwd = fs::current_path();
    fs::current_path(root);
    ::setenv("PATH", "first", 1);
    // Seen from the working folder, first/tool exists and is executable, so only the rule on
    // relative entries can give the empty result.
    EXPECT_EQ(orbi::FindProgramOnPath("tool"), "");
    // The working folder and PATH belong to the whole process, so later tests need both put back.
    fs::current_path(cwd);
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(ShellWords, QuotedWordsSurviveTheShellAndSplitBack)
{
    const std::vector<std::string> words = {"/opt/orbi/setup", "/home/a b/My Apps", "it's", "a`touch pwned`b",
                                            "$HOME", "q\"uote", "back\\slash", "", "/VOX:/a  b/c.VOX"};
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + orbi::QuoteShellWord(w);
    const std::string out = std::string(std::getenv("ORBI_HOME")) + "/words.txt";
    // printf repeats its format for each word, giving one line per word. The output path is the
    // argument after the command text, which the shell sees as $0, so it needs no quoting of its
    // own.
    const orbi::ProcessExit e = orbi::RunProcess("/bin/sh", {"-c", "printf '%s\\n' " + line + " > \"$0\"", out}, 10000);
    ASSERT_TRUE(e.Succeeded()) << e.kind << " " << e.code;
    std::ifstream in(out);
    std::vector<std::string> got;
    for (std::string w; std::getline(in, w);)
        got.push_back(w);
    EXPECT_EQ(got, words) << line;
    // The same line goes through the splitter, so shell and splitter are held to the same list.
    EXPECT_EQ(orbi::SplitShellWords(line), words) << line;
    EXPECT_FALSE(std::ifstream("pwned").good());
    EXPECT_EQ(orbi::QuoteShellWord("/opt/orbi/setup"), "/opt/orbi/setup");  // nothing to quote
    // Outer blanks make no words, the escaped blank stays inside "a b", and the adjoining pieces
    // 'c d', "e" and f join into "c def".
    EXPECT_EQ(orbi::SplitShellWords("  a\\ b 'c d'\"e\"f  "), (std::vector<std::string>{"a b", "c def"}));
}

}  // namespace
