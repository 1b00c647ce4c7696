// The sequencer bridge beside the server: started once the engine serves, so that its first
// open of a MIDI output driver device finds the engine, and stopped before the engine stops.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

#include "msgserver/msgpump.h"

namespace orbi::msgpump {

namespace {
constexpr const char* kBridgeProgram = "orbimidi-seq";
constexpr int kBridgeStopMs = 10000;
}  // namespace

SequencerBridge::SequencerBridge()
{
    const std::string program = PathJoin(ModuleDirectory(), kBridgeProgram);
    if (access(program.c_str(), X_OK) != 0)
        return;  // not installed beside the server
    if (!m_process.Start(program, {})) {
        std::fprintf(stderr, "Msgpump32: %s could not be started (errno %d)\n", program.c_str(), m_process.StartError());
        return;
    }
    // Signals go through a handle on the child, never to a number another process may have
    // taken once the reaper has collected it.
    m_pid = m_process.Pid();
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    m_reaper = std::thread([this] { Reap(); });
}

// The bridge is waited for from its start, so one that ends by itself (no sequencer on
// this machine) is collected at once and its end said.
void SequencerBridge::Reap()
{
    const ProcessExit exit = m_process.Wait(-1);
    std::lock_guard hold(m_lock);
    m_done = true;
    m_ended.notify_all();
    if (!m_stopping) {
        if (exit.kind == ProcessExit::kExited)
            std::fprintf(stderr, "Msgpump32: %s ended (exit code %d)\n", kBridgeProgram, exit.code);
        else
            std::fprintf(stderr, "Msgpump32: %s ended (signal %d)\n", kBridgeProgram, exit.code);
    }
}

// With m_lock held and the bridge not yet collected.
void SequencerBridge::Signal(int signal)
{
    if (m_pidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0);
    else
        ::kill(m_pid, signal);  // no handles on this kernel
}

SequencerBridge::~SequencerBridge()
{
    if (m_reaper.joinable()) {
        std::unique_lock hold(m_lock);
        m_stopping = true;
        if (!m_done) {
            Signal(SIGTERM);
            if (!m_ended.wait_for(hold, std::chrono::milliseconds(kBridgeStopMs), [this] { return m_done; })) {
                std::fprintf(stderr, "Msgpump32: %s did not stop; killed\n", kBridgeProgram);
                if (!m_done)
                    Signal(SIGKILL);
            }
        }
        hold.unlock();
        m_reaper.join();
    }
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

}  // namespace orbi::msgpump
