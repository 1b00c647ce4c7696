// Test support for the engine link library: a kernel host in this process with the test
// drivers (the engine module kx.so and the DSP station Dspdeck.so), the settings a quiet start
// needs, and small readers of packed fields and the log.
#pragma once

#include <memory>
#include <string>

#include "platform/arena/arena.h"
#include "platform/base/base.h"
#include "platform/khost/khost.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_block.h"
#include "testing/build_paths.h"

namespace orbi::testing {

inline const char* const kRivlinkDrivers = RIVLINK_TEST_DRIVERS;
inline const char* const kRivlinkMonitor = RIVLINK_TEST_MONITOR;  // with the file monitor
inline const char* const kRivlinkNoStation = RIVLINK_TEST_NOSTATION;
inline const char* const kRivlinkDouble = RIVLINK_TEST_DOUBLE;  // the station double as the station
// A folder on the build's disk (a fixed drive, where temporary folders may be RAM disks).
inline const char* const kRivlinkScratch = RIVLINK_TEST_SCRATCH;

// A packed field by value (test macros take references).
template <typename T>
T Val(T v)
{
    return v;
}

// Starts the kernel host in this process with a driver folder (listening for clients when
// `listen`). The calling thread's message queue is emptied first: the servers of earlier cases
// ran on this thread, and nothing pumped the service posts they left in it.
NTSTATUS StartRivlinkHost(const char* folder, bool listen);

// Settings for a start in a test: no file monitor (ScopeOn 0, the sound database key made),
// no device wait beyond 2 s, the synth settings key with `polyphony` (the backup read then
// succeeds at once), and a few backup reads at most.
void WriteQuietStartSettings(unsigned polyphony = 64);

// The diagnostic log's whole text ("" when there is none).
std::string ReadLog();

// Whether the service manager of this process's host knows a service of that name.
bool ServiceExists(const char* name);

// Sets the named event (when it exists): a child tells its parent it is ready.
void SignalNamedEvent(const char* name);
// The message server's thread as the server published it (0 when there is none).
DWORD PublishedServerThread();
// The station's output table index of the card named `name`, or -1.
int StationOutputNamed(HANDLE station, const char* name);

// An arena of its own (no engine) with a zeroed shared block in it, for the server's
// services tested on their own.
struct ArenaWithBlock {
    std::unique_ptr<Arena> arena;
    kx::tagKXGlobal_Objs* block = nullptr;
};
ArenaWithBlock NewArenaWithBlock(std::uint64_t bytes);

}  // namespace orbi::testing
