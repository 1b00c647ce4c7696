// Child processes: start a program with an argument vector (never through a shell and
// never looked up in PATH), wait for it with a time limit, kill and reap it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orbi {

// How a wait ended.
struct ProcessExit {
    enum Kind {
        kExited,    // code: the exit code
        kSignaled,  // code: the signal that ended it
        kTimedOut,  // still running when the time was up (code 0)
        kError,     // code: errno of the failed wait (nothing to wait for, ...)
    };
    Kind kind = kError;
    int code = 0;

    // Ended by itself with exit code 0.
    bool Succeeded() const { return kind == kExited && code == 0; }
};

// One child process. Move-only; a child still running when its object goes away is
// killed and reaped, so no child outlives its owner unnoticed and none stays a zombie.
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `program` with argv = {program, args...}. `program` must name the file by
    // a path that contains a '/': it is run as named. The child inherits the
    // environment, standard output and error, reads standard input from /dev/null, and
    // starts with default signal handling and an empty signal mask. False when the
    // program could not be started (an object that already runs a child refuses);
    // StartError() then holds the errno value.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    // The same, with the child's working folder `directory` (empty: this process's).
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& directory);

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    int StartError() const { return m_startError; }

    // Waits until the child ends or `timeoutMs` milliseconds have passed (a negative
    // value waits without limit; 0 only looks). A child that ended is reaped; one that
    // timed out keeps running.
    ProcessExit Wait(int timeoutMs);

    // Kills the child (SIGKILL) and reaps it. Nothing to do when none runs.
    void Kill();

private:
    void Forget();

    pid_t m_pid = -1;
    int m_pidfd = -1;  // a handle on the child where the kernel has them, else -1
    int m_startError = 0;
};

// Starts `program`, waits at most `timeoutMs`, and kills and reaps a child still
// running then (its result is kTimedOut). A start failure gives kError with the errno.
ProcessExit RunProcess(const std::string& program, const std::vector<std::string>& args, int timeoutMs);

// Starts `program` as Process::Start does, in a session of its own (setsid), and does not
// wait for it: it outlives this process's objects, and is reaped when it ends. False when
// it could not be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& directory = std::string());

// The start time of a live process (clock ticks since boot, field 22 of /proc/<pid>/stat),
// 0 when there is none (or it is a zombie). With the pid it names one process for good:
// records shared between processes keep both, so a reused pid is not taken for the old one.
std::uint64_t ProcessStartTime(pid_t pid);
// The state letter of a process (field 3 of /proc/<pid>/stat: 'R', 'S', 'D', 'T' stopped,
// 't' stopped by a tracer, 'Z', ...); '\0' when there is none.
char ProcessState(pid_t pid);

// The desktop's "open" verb: hands a URL ("scheme:...") or an existing file or folder to
// xdg-open (the first on PATH), as one argument, and does not wait for it (the child is reaped when it ends).
// False when the target is empty, names no existing file and is no URL, or when no
// xdg-open can be started.
bool ShellOpen(const std::string& target);

// The program `name` (a bare name) in the first absolute folder of PATH that holds it as
// an executable file; empty when none does. Relative entries of PATH are passed over.
std::string FindProgramOnPath(std::string_view name);

// One word of a shell command line: as it is when it holds no character the shell reads
// (and is not empty), else in double quotes with '"', '`', '$' and '\' escaped.
std::string QuoteShellWord(std::string_view arg);
// A command line split into words as the shell splits it (blanks; single quotes, double
// quotes and backslashes as sh reads them; no expansion).
std::vector<std::string> SplitShellWords(std::string_view text);

// Shortcuts are XDG desktop entries. The entry of a link path: the path with ".desktop"
// appended, unless it ends so already.
std::string DesktopEntryPath(const std::string& linkPath);
// The text of an entry that starts `target` in its own folder: "Type=Application",
// "Name=" the link's name (its last component without ".desktop"), "Exec=" the target
// quoted by the Desktop Entry rules (then `execArguments`, its arguments as an Exec value
// writes them, field codes such as "%f" among them), "Path=" the target's folder.
std::string DesktopEntryText(const std::string& target, const std::string& linkPath,
                             std::string_view execArguments = {});
// A string value of a desktop entry file: backslash and the control characters the format
// names escaped, a leading blank as "\s".
std::string DesktopEntryValue(std::string_view text);
// Writes that entry at DesktopEntryPath(linkPath): a new file renamed over the old one,
// so a failure leaves what was there. The link's folder must exist. False on failure.
bool WriteDesktopEntry(const std::string& target, const std::string& linkPath);

}  // namespace orbi
