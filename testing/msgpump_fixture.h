// The real message server Msgpump32 for end-to-end tests: started as a process of its own
// with the test process's ORBI_HOME and ORBI_RUNTIME (each test process has private ones),
// optionally on the WAV-file card, waited for until it serves (its readiness notice, the
// protocol a service manager uses), and stopped. Clients are started after Start has
// returned true: a process that uses the engine link library before the server serves
// sees no engine for its whole life.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace orbi::testing {

// The server as built (in the folder that holds rivlink32.so and the driver modules).
extern const char* const kMsgpumpProgram;

// Settings for a quiet start in tests: no file monitor, the synth settings key (so the
// crash guard and the polyphony read find it), a short device wait, few backup reads.
void WriteMsgpumpStartSettings(unsigned polyphony = 64);

struct MsgpumpOptions {
    std::string program = kMsgpumpProgram;
    std::vector<std::string> args;     // besides --output
    std::string wavFile;               // the WAV-file card writing this file ("--output=wav:FILE")
    std::vector<std::string> env;      // "NAME=value" entries of the server's environment (replacing the test's)
    bool startSettings = true;         // WriteMsgpumpStartSettings() first
    // Runs once the server's process exists, before its readiness is waited for: what a test
    // does while the server starts (the server's pid).
    std::function<void(pid_t)> whileStarting;
    // The server is kept at its readiness notice: the notice waits for room in a full queue
    // until ReleaseNotice(). Start then returns true once the server has said on its output
    // that it serves (everything before the notice is done; nothing after it has begun).
    bool holdNotice = false;
};

enum class MsgpumpStop { Terminate, Interrupt, ShutdownMessage };

class MsgpumpServer {
public:
    MsgpumpServer() = default;
    ~MsgpumpServer();  // kills a server still running
    MsgpumpServer(const MsgpumpServer&) = delete;
    MsgpumpServer& operator=(const MsgpumpServer&) = delete;

    // Starts the server and waits until it serves (true) or has ended (false; Exited()).
    bool Start(const MsgpumpOptions& options = {});
    // Lets a server held at its notice (holdNotice) go on, and waits for the notice: true
    // once it has arrived.
    bool ReleaseNotice();
    // Stops it (SIGTERM, SIGINT, or WM_KX_SHUTDOWN to its loop thread) and waits for its
    // end: its exit code, 128 + signal when a signal ended it, -1 when it did not end in time.
    int Stop(MsgpumpStop how = MsgpumpStop::Terminate);
    // Waits for the end of a server that was told to stop some other way.
    int Wait();

    pid_t pid() const { return m_pid; }
    bool Running() const { return m_pid > 0; }
    // The loop thread's id (what clients post WM_KX_SERVICE and WM_KX_SHUTDOWN to).
    unsigned thread() const { return static_cast<unsigned>(m_pid); }
    // Everything the server wrote to standard output and error so far.
    std::string Output() const;
    int exitCode() const { return m_exit; }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_notify = -1;
    int m_exit = -1;
    std::string m_notifyPath;
    std::string m_outputPath;
};

// Runs the server to its end (for starts that end by themselves): exit code (-1 when it
// did not end within the bound) and everything it printed.
struct MsgpumpRun {
    int exitCode = -1;
    std::string output;
};
MsgpumpRun RunMsgpump(const MsgpumpOptions& options);

// How far the WAV card has written `wavFile`: the size of the file it is writing beside it
// (it writes a file of its own beside the name while it plays and gives it its numbered name
// when it closes: testing/wav_card.h), else of the file it wrote last; 0 when there is none.
// Give the file a folder of its own. The card writes in steps of 64 KiB.
long long WavCardBytes(const std::string& wavFile);
// Waits (bounded by `ms`) until the card has written `bytes` more of `wavFile` than now
// (what it wrote: testing/wav_card.h).
bool WaitWavCardWrote(const std::string& wavFile, long long bytes, int ms = 30000);
// Waits (bounded by `ms`) until the card has written at least `frames` stereo frames of
// `wavFile` from its first sounding one (FirstSoundAt): an event sent after that cannot reach
// those frames, whatever the machine's load.
bool WaitWavCardSounded(const std::string& wavFile, std::size_t frames, int ms = 30000);

// The process holds a record write lock (a settings write under way): /proc/locks.
bool HoldsRecordWriteLock(pid_t pid);
// Stops the process (SIGSTOP) outside a record write, which would hold up every other
// process's settings writes while it is stopped: false when no such moment came.
bool StopOutsideRecordWrite(pid_t pid);

// The names the runtime folder holds (files and sockets), and whether a live process
// still holds any named object there.
std::vector<std::string> RuntimeEntries();
bool RuntimeObjectsHeld();

}  // namespace orbi::testing
