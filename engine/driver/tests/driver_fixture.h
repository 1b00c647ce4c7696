// Test support for the engine driver: a kernel host in the test process with the engine
// module (the probe build, or the deliverable kx.so) and the DSP station double, the
// device opened through device I/O, and small helpers to send requests and read the
// block through this process's view of the arena.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "engine/driver/kx_driver.h"
#include "engine/driver/tests/probe.h"
#include "platform/devio/devio.h"
#include "platform/khost/khost.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_block.h"
#include "shared/kx_requests.h"
#include "testing/dspdeck_double/dspdeck_double.h"
#include "testing/kx_fixture.h"

namespace orbi::testing {

inline constexpr const char* kKxService = "KXWAVE";
inline constexpr const char* kKxImage = "\\SystemRoot\\System32\\drivers\\kx.sys";
inline constexpr const char* kKxProbeImage = "\\SystemRoot\\System32\\drivers\\kxprobe.sys";

// A packed field by value: no reference to it is formed (test macros take references).
template <typename T>
T Val(T v)
{
    return v;
}

struct KxReply {
    NTSTATUS status;
    ULONG_PTR bytes;
};

// Starts the host with the test drivers' folder (kxprobe.so and the station double) or,
// with `deliverable`, the drivers' folder (kx.so alone).
NTSTATUS StartKxHost(bool listen, bool deliverable = false);

// Sends one request on a device handle.
KxReply KxSend(HANDLE device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
               std::uint32_t outLength);

// `length` bytes at an arena address as this process sees them (null when outside).
std::uint8_t* KxBytes(std::uint32_t offset, std::uint64_t length);
template <typename T>
T* KxAt(std::uint32_t offset)
{
    return reinterpret_cast<T*>(KxBytes(offset, sizeof(T)));
}

// The probe of the loaded kxprobe.so.
const kx::probe::Interface& KxProbe();
// The outside client's callback, as KxDMusGetCallback of the loaded module answers it
// (kxprobe.so, or "kx.so" for the deliverable's copy).
kx::KxDMusCallbackFn KxClientCallback(const char* module = "kxprobe.so");

// Engine memory for fixture records: a shared allocation of `bytes` made through `device`,
// seen as a test-arena window (offsets are arena offsets, records lie in memory the
// engine owns).
KxTestArena KxFixtureMemory(HANDLE device, std::uint32_t bytes);

// The engine module and the station double in a host of this process, for tests and test
// programs; KxDriverTest wraps these.
struct KxDriverHandles {
    HANDLE device = INVALID_HANDLE_VALUE;
    HANDLE station = INVALID_HANDLE_VALUE;
};
// Host in this process (the test drivers' folder), station double (unless `withStation` is
// false) and the engine module `image` loaded, device (and station) open; the engine is not
// initialised. Empty, or what failed (the handles opened so far are set).
std::string StartKxDriver(KxDriverHandles& handles, bool withStation = true, const char* image = kKxProbeImage);
// Closes the handles and stops the host.
void StopKxDriver(KxDriverHandles& handles);
// INIT_ENGINE; the completion's byte count (the init status).
ULONG_PTR KxInitEngine(HANDLE device);
void KxShutdownEngine(HANDLE device);
// MAP_GLOBAL_BLOCK: the block through this process's view, null when the engine is down.
kx::tagKXGlobal_Objs* KxMapBlock(HANDLE device);
std::uint32_t KxOpenPort(HANDLE device, std::uint32_t port, std::uint32_t flags);
std::uint32_t KxClosePort(HANDLE device, std::uint32_t port);
// The station double's render request: `blocks` render calls (or one fall-back call); the
// calls it made.
std::uint32_t KxStationRender(HANDLE station, std::uint32_t blocks, bool fallBack = false);

class KxDriverTest : public ::testing::Test {
protected:
    // Host in this process, station double (unless `withStation` is false) and the engine
    // module `image` (the probe build, or kKxImage: the deliverable's copy beside the double)
    // loaded, device open; the engine is not initialised.
    void StartDriver(bool withStation = true, const char* image = kKxProbeImage);
    void SetUp() override { StartDriver(); }
    void TearDown() override;

    KxReply Send(std::uint32_t code, const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength)
    {
        return KxSend(device, code, in, inLength, out, outLength);
    }
    ULONG_PTR Init() { return KxInitEngine(device); }
    void Shutdown() { KxShutdownEngine(device); }
    kx::tagKXGlobal_Objs* MapBlock() { return KxMapBlock(device); }
    // INIT_ENGINE and MAP_GLOBAL_BLOCK into `block`.
    void StartEngine();
    // One object-service sub-command with up to four arguments; its 4-byte reply
    // (kNoReply when the service wrote none).
    static constexpr std::uint32_t kNoReply = 0xDEAD;
    std::uint32_t ObjectWord(std::uint32_t sub, std::initializer_list<std::uint32_t> args = {});
    std::uint32_t OpenPort(std::uint32_t port, std::uint32_t flags) { return KxOpenPort(device, port, flags); }
    std::uint32_t ClosePort(std::uint32_t port) { return KxClosePort(device, port); }

    // Station double.
    testing::station::StationLog StationLog();
    std::uint32_t StationRender(std::uint32_t blocks, bool fallBack = false)
    {
        return KxStationRender(station, blocks, fallBack);
    }
    void ConfigureStation(std::uint32_t outputsPresent, std::uint32_t startError);

    HANDLE device = INVALID_HANDLE_VALUE;
    HANDLE station = INVALID_HANDLE_VALUE;
    kx::tagKXGlobal_Objs* block = nullptr;  // set by StartEngine
};

}  // namespace orbi::testing
