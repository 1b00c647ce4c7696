// The service manager used from another process than the host's.
#include "platform/scm/scm.h"

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/devio/devio.h"
#include "platform/khost/tests/fixture.h"
#include "testing/child.h"

namespace {

// args: host pid. Starts the test driver as a service and checks where its entry ran.
ORBI_TEST_CHILD(start_service)
{
    // Each step that fails returns its own exit code, 2 to 6, so the parent's check shows how far
    // the child came.
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm)
        return 2;
    SC_HANDLE s = CreateService(scm, "TESTDRV", "Test driver", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, orbi::testing::kTestDriverImage, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
    if (!s || !StartService(s, 0, nullptr))
        return 3;
    HANDLE device = CreateFile("\\\\.\\TestDev1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return 4;
    testdrv::Stats stats{};
    std::uint32_t pid = 0;
    DWORD bytes = 0;
    if (!DeviceIoControl(device, testdrv::kStats, &pid, 4, &stats, sizeof stats, &bytes, nullptr))
        return 5;
    CloseHandle(device);
    // The driver reports the process its entry ran in. That must be the host whose pid came as an
    // argument, and not this child.
    if (stats.entryPid != std::stoul(args.at(0)) || stats.entryPid == static_cast<std::uint32_t>(getpid()))
        return 6;
    // Closing the handles neither stops nor deletes the service: the parent checks afterwards that
    // the driver is still loaded.
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
    return 0;
}

// Marks a service for deletion and dies holding its handle.
ORBI_TEST_CHILD(die_holding_service)
{
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = scm ? OpenService(scm, "TESTDRV", SERVICE_ALL_ACCESS) : nullptr;
    // Once stopped and marked, the service is kept only by the open handle, which is what the
    // parent wants to see cleaned up.
    if (!s || !ControlService(s, SERVICE_CONTROL_STOP, nullptr) || !DeleteService(s))
        return 2;
    // SIGKILL cannot be caught, so no destructor runs and no Close request leaves this process.
    kill(getpid(), SIGKILL);
    return 3;
}

ORBI_TEST_CHILD(no_manager)
{
    return !OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) && GetLastError() == ERROR_DEVICE_NOT_CONNECTED ? 0 : 2;
}

TEST(ServiceProcesses, AServiceStartedByAClientRunsItsEntryInTheHost)
{
    // Must run before the host starts, since it expects the manager to be absent.
    EXPECT_EQ(orbi::testing::RunChild("no_manager"), 0);
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    EXPECT_EQ(orbi::testing::RunChild("start_service", {std::to_string(getpid())}), 0);
    EXPECT_TRUE(orbi::kh::DriverLoaded("TESTDRV")) << "the service outlives the client that started it";

    // Needs the service the first child left running. A child killed by a signal reports 128 plus
    // its number, here 137.
    EXPECT_EQ(orbi::testing::RunChild("die_holding_service"), 128 + SIGKILL);
    EXPECT_FALSE(orbi::kh::DriverLoaded("TESTDRV"));
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // The handle of a dead client may be closed a little later, so poll. A handle opened by the
    // poll is closed at once, or it would itself keep the marked service alive.
    EXPECT_TRUE(orbi::testing::WaitUntil([&] {
        SC_HANDLE s = OpenService(scm, "TESTDRV", SERVICE_ALL_ACCESS);
        if (s)
            CloseServiceHandle(s);
        return s == nullptr;
    })) << "the dead client's handle was closed and the deletion finished";
    CloseServiceHandle(scm);
    orbi::kh::Stop();
}

}  // namespace
