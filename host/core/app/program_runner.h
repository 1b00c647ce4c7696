// Outside programs the main program starts: the sequencer, the editors. A program is started
// with an argument vector (never a shell command line). A tracked program is watched by a
// thread of its own until it ends; while one runs the engine's MIDI input loop is off (the
// program may own the MIDI inputs) and the main frame refuses to close. Each launch takes its
// own copy of what it starts; the list of running programs is locked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orbi::host {

class CProgramRunner {
public:
    enum class Result {
        Started,         // started (tracked: watched until it ends)
        Missing,         // the program file does not exist
        AlreadyRunning,  // tracked and a copy of it still runs: nothing started
        StartFailed,     // it exists but could not be started
    };

    // What a tracked launch does around the program: `midiLoopRunning` asks whether the
    // engine's MIDI loop runs; `setMidiInLoop` switches its MIDI input loop; `post` runs a call
    // on the user-interface thread (the watcher's work at the program's end goes through it).
    // Empty hooks do nothing; an empty `post` runs the call on the watcher thread.
    struct Hooks {
        std::function<bool()> midiLoopRunning;
        std::function<void(bool)> setMidiInLoop;
        std::function<void(std::function<void()>)> post;
        // Called on the user-interface thread (through `post`) after a tracked program ended
        // and left the list.
        std::function<void(const std::string& path)> ended;
    };

    CProgramRunner();
    explicit CProgramRunner(Hooks hooks);
    // Watchers of programs still running are left to end with them (the programs keep running).
    ~CProgramRunner();
    CProgramRunner(const CProgramRunner&) = delete;
    CProgramRunner& operator=(const CProgramRunner&) = delete;

    // Starts `path` with `args` in `directory` (empty: the current directory). Not tracked: the
    // child is left to run and reaped when it ends. Tracked: refused while the same program
    // (same canonical path) runs.
    Result Launch(const std::string& path, const std::vector<std::string>& args, const std::string& directory,
                  bool track);

    // The first tracked program still running (its path as launched), or empty.
    std::string GetRunningProgram() const;
    // The process ids of the tracked programs still running.
    std::vector<pid_t> RunningProcessIds() const;
    // The last program started: path, arguments and directory.
    std::string LastPath() const;
    std::vector<std::string> LastArguments() const;
    std::string LastDirectory() const;

    // Any thread: waits (bounded) until no tracked program runs; true then.
    bool WaitAllEnded(int timeoutMs) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The application's runner (null while none exists).
CProgramRunner* GetProgramRunner();
void SetProgramRunner(CProgramRunner* runner);

// The instrument editor's arguments for a file at a port and channel: the file, "-c<channel>",
// "-p<port>", "-d" (each one argument).
std::vector<std::string> EditInstrumentArguments(const std::string& path, int port, int channel);

}  // namespace orbi::host
