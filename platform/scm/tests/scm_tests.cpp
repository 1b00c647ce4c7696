// The service manager in the host process.
#include "platform/scm/scm.h"

#include <gtest/gtest.h>

#include "platform/devio/devio.h"
#include "platform/khost/tests/fixture.h"

namespace {

using orbi::testing::kTestDriverImage;
using orbi::testing::kTestPeerImage;

// Each test gets its own host and an open manager. Services last only as long as the host, so
// tests can reuse the name TESTDRV without cleaning up.
class Services : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(orbi::testing::StartTestHost(false), STATUS_SUCCESS);
        scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
    }
    void TearDown() override
    {
        // The manager is closed while the host still runs, then the host is stopped.
        CloseServiceHandle(scm);
        orbi::kh::Stop();
    }
    SC_HANDLE Create(const char* name, const char* image, DWORD start = SERVICE_DEMAND_START)
    {
        return CreateService(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, start, SERVICE_ERROR_NORMAL,
                             image, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    DWORD State(SC_HANDLE s)
    {
        SERVICE_STATUS st{};
        // A failed query gives 0, which is none of the SERVICE_ states (they begin at 1), so a
        // comparison with a real state fails.
        return QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    }
    SC_HANDLE scm = nullptr;
};

TEST_F(Services, ADriverServiceRunsFromStartToStop)
{
    SC_HANDLE s = Create("TESTDRV", kTestDriverImage);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(State(s), SERVICE_STOPPED);
    ASSERT_TRUE(StartService(s, 0, nullptr));
    EXPECT_EQ(State(s), SERVICE_RUNNING);
    EXPECT_TRUE(orbi::kh::DriverLoaded("TESTDRV"));
    HANDLE device = CreateFile("\\\\.\\TestDev1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    // The device has to be closed before the stop below; an open one would leave the service in
    // SERVICE_STOP_PENDING.
    CloseHandle(device);

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_FALSE(orbi::kh::DriverLoaded("TESTDRV"));
    ASSERT_TRUE(DeleteService(s));
    // The service is stopped and marked, so closing its last handle removes it and the open that
    // follows finds nothing.
    ASSERT_TRUE(CloseServiceHandle(s));
    EXPECT_EQ(OpenService(scm, "TESTDRV", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Services, ErrorsAreTheServiceManagersOwn)
{
    SC_HANDLE s = Create("TESTDRV", kTestDriverImage);
    ASSERT_NE(s, nullptr);
    // Service names are compared without regard to case: "testdrv" collides with "TESTDRV".
    EXPECT_EQ(Create("testdrv", kTestDriverImage), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    EXPECT_EQ(OpenService(scm, "NOSUCH", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_TRUE(StartService(s, 0, nullptr));
    EXPECT_FALSE(StartService(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    // 2 stands for a control other than SERVICE_CONTROL_STOP (1). The handle is valid, so the
    // control is what gets reported.
    EXPECT_FALSE(ControlService(s, 2, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);

    struct Case {
        const char* name;
        const char* image;
        DWORD start;
        DWORD error;
    };
    // Creation succeeds in all four cases: the image and the start type are judged only when the
    // service starts. SAMEIMAGE depends on TESTDRV still running from above, because its image is
    // already loaded under that service.
    for (Case c : {Case{"MISSING", "\\SystemRoot\\System32\\drivers\\missing.sys", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
                   Case{"BADIMAGE", "\\SystemRoot\\System32\\drivers\\evil;rm.sys", SERVICE_DEMAND_START, ERROR_BAD_PATHNAME},
                   Case{"OFF", kTestPeerImage, SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
                   Case{"SAMEIMAGE", kTestDriverImage, SERVICE_DEMAND_START, ERROR_SERVICE_ALREADY_RUNNING}}) {
        SC_HANDLE h = Create(c.name, c.image, c.start);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_FALSE(StartService(h, 0, nullptr)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        // A failed start must leave the service stopped, not stuck between states.
        EXPECT_EQ(State(h), SERVICE_STOPPED);
        CloseServiceHandle(h);
    }
    // The type 0x10 is passed on unchecked by CreateService, so the refusal comes back in the
    // reply and no handle is made.
    EXPECT_EQ(CreateService(scm, "USER", "USER", 0, 0x10, SERVICE_DEMAND_START, 0, kTestPeerImage, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "only kernel drivers";
    // A backslash is not allowed in a service name. Unlike a bad image path, this is refused at
    // creation.
    EXPECT_EQ(Create("a\\b", kTestPeerImage), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

    // OFF was created with this image too but never started, so the image is still free to load
    // here.
    SC_HANDLE peer = Create("TESTPEER", kTestPeerImage);
    ASSERT_TRUE(StartService(peer, 0, nullptr));
    EXPECT_FALSE(ControlService(peer, SERVICE_CONTROL_STOP, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL) << "a driver without an unload routine cannot stop";
    // The handle is alive but belongs to a manager, so this checks the object's type and not just
    // whether the handle exists.
    EXPECT_FALSE(StartService(reinterpret_cast<SC_HANDLE>(scm), 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseServiceHandle(peer);
    CloseServiceHandle(s);
}

TEST_F(Services, AStaleServiceIsDeletedAndCreatedAgain)
{
    // What the engine link library does at every start: delete what an earlier run left.
    SC_HANDLE old = Create("TESTDRV", kTestDriverImage);
    ASSERT_TRUE(StartService(old, 0, nullptr));
    // Only the handle goes. The service keeps running, as it would after a program that ended
    // without stopping it.
    CloseServiceHandle(old);

    SC_HANDLE stale = OpenService(scm, "TESTDRV", SERVICE_ALL_ACCESS);
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(State(stale), SERVICE_RUNNING);
    ASSERT_TRUE(ControlService(stale, SERVICE_CONTROL_STOP, nullptr));
    ASSERT_TRUE(DeleteService(stale));
    // The handle still works after the first deletion; what is refused is marking the service
    // twice.
    EXPECT_FALSE(DeleteService(stale));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(Create("TESTDRV", kTestDriverImage), nullptr) << "not before its last handle is closed";
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    // This was the last handle of a service already stopped and marked, so closing it finishes the
    // deletion and frees the name for the next Create.
    CloseServiceHandle(stale);

    SC_HANDLE fresh = Create("TESTDRV", kTestDriverImage);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(StartService(fresh, 0, nullptr));
    CloseServiceHandle(fresh);
}

TEST_F(Services, StoppingWithAnOpenDeviceWaitsForItsClose)
{
    SC_HANDLE s = Create("TESTDRV", kTestDriverImage);
    ASSERT_TRUE(StartService(s, 0, nullptr));
    HANDLE device = CreateFile("\\\\.\\TestDev1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    SERVICE_STATUS status{};
    // The call succeeds although the driver cannot unload yet; the returned status tells the two
    // outcomes apart, SERVICE_STOP_PENDING here against SERVICE_STOPPED with no device open.
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    CloseHandle(device);
    // The test does not count on the unload being finished when CloseHandle returns, so it polls
    // the state.
    EXPECT_TRUE(orbi::testing::WaitUntil([&] { return State(s) == SERVICE_STOPPED; }));
    CloseServiceHandle(s);
}

}  // namespace
