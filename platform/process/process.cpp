/*
 * Starts child processes, waits for them, kills them and reads their state from /proc; it also
 * finds programs on PATH, opens targets with the desktop's opener and writes desktop entries. Both
 * ways of starting a child go through Spawn. A Process owns one child until Wait has seen its end
 * or Kill has ended it, and either way the child is reaped before its number is forgotten.
 * Detached children belong to no Process, so a thread reaps each of them. The quoting helpers
 * build on each other: shell word, then Exec argument, then desktop entry value.
 */
#include "platform/process/process.h"
#include "platform/riff/riff.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace orbi {

namespace {

using Clock = std::chrono::steady_clock;

// Polling steps where no process handle is to be had.
constexpr auto kFirstPollStep = std::chrono::milliseconds(1);
// The sleeps double up to this limit: 1, 2, 4, 8, 16, then 20 ms each time, so a short child is
// noticed quickly and a long one costs few wakeups.
constexpr auto kLongestPollStep = std::chrono::milliseconds(20);

// Returns -1 where the headers or the running kernel lack the call; Wait then polls by sleeping
// and Kill signals by number.
int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    static_cast<void>(pid);
#endif
    return -1;
}

// Exit code 3 gives {kExited, 3} and a death by SIGKILL gives {kSignaled, 9}. A status that is
// neither becomes kError with EINVAL.
ProcessExit FromStatus(int status)
{
    if (WIFEXITED(status))
        return {ProcessExit::kExited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status))
        return {ProcessExit::kSignaled, WTERMSIG(status)};
    return {ProcessExit::kError, EINVAL};
}

// One non-blocking look: the child's end when it has ended, else kTimedOut.
ProcessExit Reap(pid_t pid)
{
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return FromStatus(status);
        if (r == 0)
            return {ProcessExit::kTimedOut, 0};
        // A signal handler may interrupt the call, which says nothing about the child, so only
        // other errors are reported.
        if (errno != EINTR)
            return {ProcessExit::kError, errno};
    }
}

// Starts `program` with argv = {program, args...}: 0, or the errno that stopped it.
int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
          bool newSession, pid_t& pid)
{
    // A bare name would be looked up nowhere but the current folder; refuse it so that
    // no caller comes to rely on that.
    if (program.find('/') == std::string::npos)
        return ENOENT;
    // posix_spawn takes pointers to writable strings, so the arguments are copied. `store` is
    // complete before any pointer is taken; growing it afterwards could move the strings and leave
    // argv dangling.
    std::vector<std::string> store;
    store.reserve(args.size() + 1);
    store.push_back(program);
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(store.size() + 1);
    for (std::string& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A child that reads its input gets end of file at once and does not compete for the caller's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // Blocked and ignored signals survive an exec. Without this reset, a child started from a
    // thread that blocks SIGTERM, say, would not react to it either.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    // posix_spawn returns the error number itself and does not report through errno, so rc can be
    // handed on as it is.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

}  // namespace

// A child still held here is killed, so a Process must be kept for as long as its child should
// run.
Process::~Process() { Kill(); }

// The source is left with -1 in both fields, so its destructor neither kills the child nor closes
// the handle that moved here.
Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_startError(other.m_startError)
{
}

Process& Process::operator=(Process&& other) noexcept
{
    // Without this check, assigning an object to itself would kill its own child.
    if (this != &other) {
        Kill();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_startError = other.m_startError;
    }
    return *this;
}

// Gives up the handle and the number without touching the child, so callers do it only when
// nothing is left to reap.
void Process::Forget()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args)
{
    return Start(program, args, std::string());
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args, const std::string& directory)
{
    m_startError = 0;
    // One child at a time: a second start would overwrite the number of the first, which could
    // then be neither waited for nor killed.
    if (Running()) {
        m_startError = EBUSY;
        return false;
    }
    pid_t pid = -1;
    m_startError = Spawn(program, args, directory, false, pid);
    if (m_startError != 0)
        return false;
    m_pid = pid;
    // Opening the handle after the start is early enough: even a child that has already ended
    // keeps its number until it is reaped.
    m_pidfd = OpenPidfd(pid);
    return true;
}

// A negative timeout waits without limit, and 0 takes a single look. After kTimedOut the child is
// still running and still held, so the caller may wait again or kill it.
ProcessExit Process::Wait(int timeoutMs)
{
    if (!Running())
        return {ProcessExit::kError, ECHILD};
    const bool forever = timeoutMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    auto step = kFirstPollStep;
    for (;;) {
        ProcessExit e = Reap(m_pid);
        if (e.kind != ProcessExit::kTimedOut) {
            Forget();
            return e;
        }
        // Rounded up, so that 0.4 ms left counts as 1 and the wait does not end before its
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (!forever && left.count() <= 0)
            return e;
        if (m_pidfd >= 0) {
            // Readable once the child has ended.
            pollfd p{m_pidfd, POLLIN, 0};
            const int wait = forever ? -1 : static_cast<int>(left.count());
            // The result of the poll decides nothing else: ready, timed out or interrupted, the
            // loop goes back to Reap and works out the remaining time afresh.
            if (::poll(&p, 1, wait) < 0 && errno != EINTR)
                return {ProcessExit::kError, errno};
        } else {
            // Cut to the time left, so the last sleep does not run far past the deadline.
            std::this_thread::sleep_for(forever ? step : std::min(step, left));
            step = std::min(step * 2, kLongestPollStep);
        }
    }
}

void Process::Kill()
{
    if (!Running())
        return;
    bool signalled = false;
#ifdef SYS_pidfd_send_signal
    // Through the handle, the signal cannot reach another process that took the number.
    if (m_pidfd >= 0)
        signalled = ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) == 0;
#endif
    // For a system without the handle or its signal call. The number still belongs to the child,
    // because it has not been reaped.
    if (!signalled)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    // Blocks until the child is gone, which SIGKILL brings about since it cannot be caught, and
    // keeps it from staying a zombie.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    Forget();
}

// A failed start comes back as kError with its errno. On a timeout the child is killed and reaped,
// but the result still says kTimedOut and not kSignaled.
ProcessExit RunProcess(const std::string& program, const std::vector<std::string>& args, int timeoutMs)
{
    Process p;
    if (!p.Start(program, args))
        return {ProcessExit::kError, p.StartError()};
    const ProcessExit e = p.Wait(timeoutMs);
    if (e.kind == ProcessExit::kTimedOut)
        p.Kill();
    return e;
}

namespace {

// The fields of /proc/<pid>/stat after the command name (which may hold anything but ends at
// the last ')'), from field 3 (the state) on; empty when there is no such process.
std::string StatFieldsFromState(pid_t pid)
{
    if (pid <= 0)
        return {};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return {};
    char text[1024];
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // Searched from the end because the name may itself contain ')': "12 (a) b) S 1" yields "S 1".
    const char* close = std::strrchr(text, ')');
    if (!close || close[1] != ' ' || close[2] == '\0')
        return {};
    return close + 2;
}

}  // namespace

// In clock ticks since boot; 0 means no live process. Numbers are reused, so a number together
// with its start time tells a process from a later one with the same number.
std::uint64_t ProcessStartTime(pid_t pid)
{
    const std::string fields = StatFieldsFromState(pid);
    if (fields.empty() || fields[0] == 'Z' || fields[0] == 'X')
        return 0;  // none, or a zombie that has ended
    // The start time is field 22.
    const char* at = fields.c_str();
    // The text begins at field 3, so 19 steps, each to just past the next space, reach field 22.
    for (int field = 3; field < 22; ++field) {
        at = std::strchr(at, ' ');
        if (!at)
            return 0;
        ++at;
    }
    return std::strtoull(at, nullptr, 10);
}

// A zombie shows here as 'Z', although ProcessStartTime answers 0 for it; '\0' means the process
// could not be read.
char ProcessState(pid_t pid)
{
    const std::string fields = StatFieldsFromState(pid);
    return fields.empty() ? '\0' : fields[0];
}

namespace {

// "scheme:" as URLs begin: a letter, then letters, digits, '+', '-' or '.'.
bool IsUrl(const std::string& target)
{
    const std::size_t colon = target.find(':');
    // "C:/x" has its colon at 1 and counts as a path, while "mailto:x" has it at 6 and passes.
    if (colon == std::string::npos || colon < 2)  // one letter would be a drive
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = target[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return false;
    }
    return true;
}

// xdg-open as the shell finds it: the first in an absolute folder of PATH, else the system's.
std::string DesktopOpener()
{
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            // Empty and relative entries are skipped, as what they mean changes with the current
            // folder.
            if (!folder.empty() && folder.front() == '/')
                folders.emplace_back(folder);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    folders.emplace_back("/usr/bin");
    folders.emplace_back("/bin");
    for (const std::string& folder : folders) {
        const std::string opener = folder + "/xdg-open";
        struct stat st {};
        // The check for a regular file is needed because a folder passes X_OK too when it can be
        // entered.
        if (::stat(opener.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(opener.c_str(), X_OK) == 0)
            return opener;
    }
    return {};
}

}  // namespace

// Anything that is not a URL must exist as a path. True says that the opener was started, not that
// it managed to open the target.
bool ShellOpen(const std::string& target)
{
    struct stat st {};
    if (target.empty() || (!IsUrl(target) && ::stat(target.c_str(), &st) != 0))
        return false;
    if (const std::string opener = DesktopOpener(); !opener.empty()) {
        Process p;
        if (!p.Start(opener, {target}))
            return false;
        // The thread takes over the child and reaps it whenever it ends. Left in this scope, the
        // destructor of `p` would kill the opener on return.
        std::thread([child = std::move(p)]() mutable { child.Wait(-1); }).detach();
        return true;
    }
    return false;
}

// Looks in PATH alone, without DesktopOpener's fallback folders. A name containing '/' is already
// a path and finds nothing.
std::string FindProgramOnPath(std::string_view name)
{
    const char* path = std::getenv("PATH");
    if (name.empty() || name.find('/') != std::string_view::npos || !path)
        return std::string();
    for (std::string_view rest(path);;) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = std::string(folder) + "/" + std::string(name);
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        // Tested after the folder was tried, so the last entry, which no colon follows, is
        // searched too.
        if (colon == std::string_view::npos)
            return std::string();
        rest.remove_prefix(colon + 1);
    }
}

// A word without reserved characters stays bare, and an empty one becomes "" so that it does not
// vanish from the line. Inside double quotes only four characters still need a backslash: a$b
// turns into "a\$b", while a*b is merely quoted.
std::string QuoteShellWord(std::string_view arg)
{
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

// Splits at unquoted blanks and removes quoting, which undoes QuoteShellWord. Neighbouring pieces
// join, so a"b c"d is the single word ab cd. Nothing is expanded, and an unclosed quote runs to
// the end of the text.
std::vector<std::string> SplitShellWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    // Set once a word has begun, even an empty one: "" must yield an empty word, whereas a run of
    // blanks yields none.
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            word.append(text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            // Left on the closing quote, which the loop's own increment then steps over.
            i = end == std::string_view::npos ? text.size() : end;
            any = true;
        } else if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // In double quotes a backslash escapes only these four characters. Before any
                // other it stays in the word, so "a\n" keeps both the backslash and the n.
                if (text[i] == '\\' && i + 1 < text.size() && std::string_view("\"`$\\").find(text[i + 1]) != std::string_view::npos)
                    ++i;
                word += text[i];
            }
            any = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            // A backslash that ends the text does not get here; it is kept as an ordinary
            // character below.
            word += text[++i];
            any = true;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

bool EndsWith(std::string_view s, std::string_view end)
{
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// One argument of an Exec line: quoted as a shell word, '%' doubled.
std::string QuoteExecArgument(std::string_view arg)
{
    std::string out;
    for (char c : QuoteShellWord(arg)) {
        // A single '%' would start a field code such as %f in an Exec line, so 50% is written
        // 50%%.
        if (c == '%')
            out += '%';
        out += c;
    }
    return out;
}

}  // namespace

std::string DesktopEntryValue(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    // Readers ignore blanks after the '=', so a leading space would be lost. Escaping the first
    // one is enough, as it shields those behind it.
    if (!out.empty() && out.front() == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

std::string DesktopEntryPath(const std::string& linkPath)
{
    return EndsWith(linkPath, kDesktopSuffix) ? linkPath : linkPath + std::string(kDesktopSuffix);
}

// Name is the link's file name without the suffix: /d/Play.desktop gives Play. The target is
// escaped twice: /a $b is quoted as "/a \$b" and then written "/a \\$b", which a reader undoes in
// the reverse order.
std::string DesktopEntryText(const std::string& target, const std::string& linkPath, std::string_view execArguments)
{
    const std::size_t slash = linkPath.find_last_of('/');
    std::string name = slash == std::string::npos ? linkPath : linkPath.substr(slash + 1);
    if (EndsWith(name, kDesktopSuffix))
        name.resize(name.size() - kDesktopSuffix.size());
    const std::size_t cut = target.find_last_of('/');
    // A target directly under the root gets "/" as its folder, where cutting at the slash would
    // leave nothing; one without a slash gets no Path line.
    const std::string folder = cut == std::string::npos ? std::string() : cut == 0 ? "/" : target.substr(0, cut);
    std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopEntryValue(name) + "\n";
    // The Exec value is a string too: its quoting's backslashes are escaped once more.
    text += "Exec=" + DesktopEntryValue(QuoteExecArgument(target));
    // Appended as given so that field codes keep working, which leaves quoting and escaping to the
    // caller.
    if (!execArguments.empty())
        text += " " + std::string(execArguments);
    text += "\n";
    if (!folder.empty())
        text += "Path=" + DesktopEntryValue(folder) + "\n";
    return text;
}

// The link may be named with or without its suffix: both forms lead to the same file and the same
// Name.
bool WriteDesktopEntry(const std::string& target, const std::string& linkPath)
{
    if (target.empty() || linkPath.empty())
        return false;
    const std::string text = DesktopEntryText(target, linkPath);
    return riff::ReplaceFileContents(DesktopEntryPath(linkPath), text.data(), text.size());
}

// The child gets a session of its own and outlives the caller's interest in it, as no Process is
// there to kill it. False means it could not be started; how it ends is not reported.
bool StartDetached(const std::string& program, const std::vector<std::string>& args, const std::string& directory)
{
    pid_t pid = -1;
    if (Spawn(program, args, directory, true, pid) != 0)
        return false;
    // Nobody waits for it but this: it is reaped when it ends, never left a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace orbi
