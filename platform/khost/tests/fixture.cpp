/*
 * Thin helpers over the host's public calls; a test starts the host, then opens a device and sends
 * requests through its file.
 */
#include "platform/khost/tests/fixture.h"
#include "testing/build_paths.h"

#include <unistd.h>

namespace orbi::testing {

NTSTATUS StartTestHost(bool listen)
{
    kh::HostOptions options;
    options.moduleFolder = ORBI_TEST_DRIVER_DIR;
    options.arenaBytes = 64 << 20;
    options.listen = listen;
    return kh::Start(options);
}

kh::IoResult Send(kh::DeviceFile& file, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength)
{
    return file.Control(kh::IoRequest{code, in, inLength, out, outLength, {}});
}

// If the device can't be opened the counts stay 0, which looks the same as a pid that holds
// nothing.
testdrv::Stats DriverStats(pid_t pid)
{
    testdrv::Stats stats{};
    auto file = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    if (file) {
        auto who = static_cast<std::uint32_t>(pid);
        Send(*file, testdrv::kStats, &who, sizeof who, &stats, sizeof stats);
    }
    return stats;
}

}  // namespace orbi::testing
