// The server's disk streaming service (stream_service.h): its runs from the message loop.
#pragma once

namespace orbi::rl {

class RlStreamService;

// The run of a KXCMD_SERVICE_STREAMS message (the one it posted is no longer waiting).
void RlServiceStreamsPosted();
// The service's next run when the engine has asked for data since the last one, posted now
// (a rig that renders faster than the clock; the server's own waiter posts it otherwise).
void RlPostStreamWorkNow();
// CleanupDriver: the service goes with the block (and its waiter thread ends).
void RlStopStreaming();
// The server's service (tests and diagnostics), null before the first run.
const RlStreamService* RlTheStreamService();

}  // namespace orbi::rl
