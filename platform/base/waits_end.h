// One moment past which no wait of this process on another process lasts. A program told to
// stop still tidies up with the engine server as it goes, but a server that does not answer
// (stopped, hung) must not keep it: once the moment is set, every such wait (a device
// request's answer, a mailbox command, the MIDI loop's answer) ends by it, also one already
// under way, and the call answers as if the server had gone.
#pragma once

#include <chrono>

namespace orbi {

// How often a wait that the moment may cut looks at it.
inline constexpr long kWaitsEndSliceMs = 100;

// From now on no wait on another process lasts past `deadline` (an earlier moment already set
// stays). Safe in a signal handler.
void EndWaitsBy(std::chrono::steady_clock::time_point deadline);
// The moment set; time_point::max() while there is none.
std::chrono::steady_clock::time_point WaitsEnd();

// The process was told to stop (a stop signal): long work of its own (a walk of a disk) ends
// at its next step, as if the user had cancelled it, and what follows it asks nothing. Safe
// in a signal handler.
void RequestStop();
bool StopRequested();
// `ms` from now (negative: no limit), cut at WaitsEnd().
std::chrono::steady_clock::time_point WaitEndIn(long ms);

}  // namespace orbi
