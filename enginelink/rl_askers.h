// The clients that asked for downloads, on the server's side: who asked (the writer that
// holds the mailbox while its command runs), a watch on each asker's end, and the freeing
// of the instruments every asker of which has ended.
#pragma once

#include "enginelink/download.h"
#include "platform/arena/arena.h"

#include <vector>

namespace orbi::rl {

// The process whose thread holds the control page's lock `lock` (the writer of the command
// running under it); pid 0 when none does or it is the server itself; start 0 when it has
// already ended.
link::RlClientId RlLockHolder(const Arena& arena, unsigned lock);
// The writer of the running mailbox command (RlLockHolder of the mailbox lock).
link::RlClientId RlMailboxAsker(const Arena& arena);
// Whether the client process still runs (the same process, not a later one with its pid).
bool RlClientAlive(const link::RlClientId& client);
// Any thread: watches the end of these clients; each end reaches the server thread as
// KXCMD_SERVICE_ASKERS.
void RlWatchClients(const std::vector<link::RlClientId>& clients);
// Server thread, after a download: watches the end of every asker of a loaded instrument.
void RlWatchAskers();
// Server thread (KXCMD_SERVICE_ASKERS): has the MIDI loopback stopped when every client that
// started it has ended; frees the instruments whose askers have all ended and no open port
// plays; while an open port keeps some, looks again at growing intervals
// (a killed client's ports are closed for it on another thread, a living one's any time).
void RlServiceAskers();
// The server's stop: ends the watch.
void RlStopAskerWatch();

}  // namespace orbi::rl
