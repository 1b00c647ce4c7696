// Test support for code on the kernel host: a host in the test process with the test
// drivers' folder, and small helpers to send requests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/khost/khost.h"
#include "platform/khost/tests/drivers/testdrv.h"

namespace orbi::testing {

inline constexpr const char* kTestDriverImage = "\\SystemRoot\\System32\\drivers\\testdrv.sys";
inline constexpr const char* kTestPeerImage = "\\SystemRoot\\System32\\drivers\\TESTPEER.SYS";

// Starts the host with the test drivers' folder and a 64 MiB arena.
NTSTATUS StartTestHost(bool listen);

// Sends one request with plain buffers.
kh::IoResult Send(kh::DeviceFile& file, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength);

// The driver's statistics for `pid` (through a direct request in the host process).
testdrv::Stats DriverStats(pid_t pid);

// Polls `done` every few milliseconds until it holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace orbi::testing
