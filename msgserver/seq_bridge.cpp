// The sequencer bridge beside the server: started once the engine serves, so that its first
// open of a MIDI output driver device finds the engine, and stopped before the engine stops.
#include <csignal>
#include <cstdio>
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
    if (!m_process.Start(program, {}))
        std::fprintf(stderr, "Msgpump32: %s could not be started (errno %d)\n", program.c_str(), m_process.StartError());
}

SequencerBridge::~SequencerBridge()
{
    if (!m_process.Running())
        return;
    kill(m_process.Pid(), SIGTERM);
    if (m_process.Wait(kBridgeStopMs).kind == ProcessExit::kTimedOut) {
        std::fprintf(stderr, "Msgpump32: %s did not stop; killed\n", kBridgeProgram);
        m_process.Kill();
    }
}

}  // namespace orbi::msgpump
