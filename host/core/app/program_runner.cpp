/*
 * Starts outside programs and follows each on a detached thread until it ends. A tracked program
 * is refused while the same file already runs, is listed while it lives, and has the MIDI input
 * loop switched off through the hooks. Its end removes the entry, wakes WaitAllEnded, then
 * restores the loop if it was running and calls the ended hook. The runner and its watcher threads
 * share one State, guarded by its mutex, which can outlive the runner.
 */
#include "host/core/app/program_runner.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/process/process.h"

namespace orbi::host {

namespace {

CProgramRunner* g_runner = nullptr;

// Resolves links and relative parts so that two spellings of one file compare equal; when that
// fails the path is used as given.
std::string Canonical(const std::string& path)
{
    std::error_code ec;
    const auto c = std::filesystem::canonical(path, ec);
    return ec ? path : c.string();
}

}  // namespace

struct CProgramRunner::State {
    Hooks hooks;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    struct Running {
        std::string path;       // as launched
        std::string canonical;  // compared
        pid_t pid = -1;
        // Finds the entry again when its program ends; a pid would not do, since the system may
        // reuse it.
        std::uint64_t serial = 0;
    };
    std::vector<Running> running;  // tracked programs still running, in launch order
    std::uint64_t nextSerial = 1;
    std::string lastPath, lastDirectory;
    std::vector<std::string> lastArgs;
    bool alive = true;  // the runner exists: the end of a program still reaches the hooks
};

CProgramRunner::CProgramRunner() : CProgramRunner(Hooks{}) {}

CProgramRunner::CProgramRunner(Hooks hooks) : m_state(std::make_shared<State>())
{
    m_state->hooks = std::move(hooks);
}

// Watchers still waiting keep State through their shared_ptr; clearing `alive` makes them skip the
// hooks later.
CProgramRunner::~CProgramRunner()
{
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->alive = false;
    if (g_runner == this)
        g_runner = nullptr;
}

CProgramRunner::Result CProgramRunner::Launch(const std::string& path, const std::vector<std::string>& args,
                                              const std::string& directory, bool track)
{
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return Result::Missing;
    const std::string canonical = Canonical(path);
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Recorded before the duplicate check and the start, so a refused or failed launch also
        // shows as the last one; a missing file does not.
        s.lastPath = path;
        s.lastArgs = args;
        s.lastDirectory = directory;
        if (track)
            for (const auto& r : s.running)
                if (r.canonical == canonical)
                    return Result::AlreadyRunning;
    }

    // The MIDI input loop gives the inputs up while a tracked program runs.
    bool loopWasRunning = false;
    // Read before the loop is switched off, as the answer decides whether a failed start or the
    // program's end switches it on again.
    if (track && s.hooks.midiLoopRunning)
        loopWasRunning = s.hooks.midiLoopRunning();
    if (track && s.hooks.setMidiInLoop)
        s.hooks.setMidiInLoop(false);

    // The watcher owns its own copy of everything it starts and waits for.
    Process process;
    if (!process.Start(canonical, args, directory)) {
        if (track && loopWasRunning && s.hooks.setMidiInLoop)
            s.hooks.setMidiInLoop(true);
        return Result::StartFailed;
    }
    std::uint64_t serial = 0;
    if (track) {
        std::lock_guard<std::mutex> g(s.lock);
        serial = s.nextSerial++;
        s.running.push_back(State::Running{path, canonical, process.Pid(), serial});
    }
    std::shared_ptr<State> state = m_state;
    std::thread([state, process = std::move(process), track, loopWasRunning, serial, path]() mutable {
        process.Wait(-1);
        if (!track)
            return;
        {
            std::lock_guard<std::mutex> g(state->lock);
            for (auto it = state->running.begin(); it != state->running.end(); ++it)
                if (it->serial == serial) {
                    state->running.erase(it);
                    break;
                }
        }
        state->changed.notify_all();
        // Checks `alive` when it runs, not when it is posted, because the runner may go in
        // between. The hooks are copied under the lock and called after its release, so they can
        // call the runner's locking methods without deadlock.
        auto done = [state, loopWasRunning, path] {
            Hooks hooks;
            {
                std::lock_guard<std::mutex> g(state->lock);
                if (!state->alive)
                    return;
                hooks = state->hooks;
            }
            if (loopWasRunning && hooks.setMidiInLoop)
                hooks.setMidiInLoop(true);
            if (hooks.ended)
                hooks.ended(path);
        };
        std::function<void(std::function<void()>)> post;
        {
            std::lock_guard<std::mutex> g(state->lock);
            if (state->alive)
                post = state->hooks.post;
        }
        // Without a post hook, or once the runner is gone, `done` runs on this watcher thread.
        if (post)
            post(done);
        else
            done();
    }).detach();
    return Result::Started;
}

std::string CProgramRunner::GetRunningProgram() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    // The earliest launched program still running: after A then B, this gives A, and B once A has
    // ended.
    return m_state->running.empty() ? std::string() : m_state->running.front().path;
}

std::vector<pid_t> CProgramRunner::RunningProcessIds() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    std::vector<pid_t> pids;
    for (const auto& r : m_state->running)
        pids.push_back(r.pid);
    return pids;
}

std::string CProgramRunner::LastPath() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->lastPath;
}

std::vector<std::string> CProgramRunner::LastArguments() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->lastArgs;
}

std::string CProgramRunner::LastDirectory() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->lastDirectory;
}

bool CProgramRunner::WaitAllEnded(int timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_state->lock);
    // Returns true at once when nothing tracked runs, and false on timeout. The wake-up comes
    // before `done`, so the ended hook may not have run yet.
    return m_state->changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                     [this] { return m_state->running.empty(); });
}

CProgramRunner* GetProgramRunner() { return g_runner; }
void SetProgramRunner(CProgramRunner* runner) { g_runner = runner; }

// For path "a.x", port 1 and channel 5 this gives "a.x", "-c5", "-p1", "-d"; each is a separate
// argument, so spaces in the path need no quoting here.
std::vector<std::string> EditInstrumentArguments(const std::string& path, int port, int channel)
{
    return {path, "-c" + std::to_string(channel), "-p" + std::to_string(port), "-d"};
}

}  // namespace orbi::host
