// The engine for the driver's and the bridge's process tests: a server child process that
// loads rivlink32.so from the drivers folder (as the message server does), starts the engine
// with the DSP station in its kernel host and serves the mailbox; port 0 is counted open from
// the start, so the station never renders and the engine's own ring reader, run at render
// rate by the server, is the ring's only reader: what it takes is recorded with its engine
// port and written out when the server stops. The test process attaches to the engine
// through the same rivlink32.so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/base/base.h"
#include "shared/kx_block.h"
#include "testing/kx_ring_recorder.h"

namespace orbi::midiout::testing {

using RingRecord = orbi::testing::KxRingRecord;

inline constexpr const char* kKeysDevice = "Keys:In";
inline constexpr const char* kPlayKeys = "orbimidi.keys";

class EngineServer {
public:
    EngineServer() = default;
    ~EngineServer();  // stops a server still running
    EngineServer(const EngineServer&) = delete;
    EngineServer& operator=(const EngineServer&) = delete;

    // Starts the server and attaches this process; false when either failed. Mode "plain", or
    // "loop": the server's MIDI loopback plays the driver's devices, and its scripted input
    // kKeysDevice plays notes 40 to 44 on channel 0 once kPlayKeys is signalled (the test
    // makes the event before the start).
    bool Start(const char* mode = "plain");
    // Stops the server: its exit code (0 when it stopped cleanly).
    int Stop();

    kx::tagKXGlobal_Objs* block() const { return m_block; }
    // SetRiverlinkControl of this process's rivlink32.so.
    WORD SetControl(WORD code, WORD value, DWORD argument) const;
    // Port p's open count (the server counts port 0 open once itself).
    std::uint32_t OpenCount(unsigned port) const;
    // Entries written to the ring and not yet taken.
    unsigned Pending() const;
    // After Stop: what the engine's reader took, in order, and what the ring refused.
    std::vector<RingRecord> Records() const;
    std::uint32_t Refused() const;

private:
    pid_t m_pid = -1;
    kx::tagKXGlobal_Objs* m_block = nullptr;
};

// A bounded wait for `done`, polled every millisecond.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 30000);

}  // namespace orbi::midiout::testing
