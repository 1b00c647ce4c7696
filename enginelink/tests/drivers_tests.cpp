// Driver services and engine requests: the file monitor's type list and drive mask, device
// names, replacing a stale service, the load with and without a file monitor, the request
// wrappers.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_state.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "shared/kx_requests.h"
#include "platform/devio/devio.h"
#include "shared/filespy_log.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using orbi::testing::Val;
namespace rt = orbi::testing;

TEST(FileMonitor, TheTypeListLeavesOutWhatTheDatabaseFilters)
{
    struct Case {
        const char* filter;
        const char* list;
    };
    const Case cases[] = {
        {"", ".ORB;.ART;.ZRP;.CRV;.WAV;.PRF;"},
        {"WAV;PRF;", ".ORB;.ART;.ZRP;.CRV;"},
        {"wav;prf;", ".ORB;.ART;.ZRP;.CRV;"},
        {"ORB;ART;ZRP;CRV;WAV;PRF;", ""},
        {"ZRP", ".ORB;.ART;.CRV;.WAV;.PRF;"},
        {" Crv ;.art;", ".ORB;.ZRP;.WAV;.PRF;"},
        {"WAVE;PR;MID;", ".ORB;.ART;.ZRP;.CRV;.WAV;.PRF;"},  // whole names only
    };
    for (const Case& c : cases)
        EXPECT_EQ(RlMonitorTypeList(c.filter), c.list) << c.filter;
}

TEST(FileMonitor, DrivesComeFromTheMountTableFixedAndRemoteOnly)
{
    // A: a stick, C: the system disk, D: a CD-ROM, E: a network share, F: a RAM disk,
    // G: configured but missing.
    const char* table =
        "/dev/sda2 / ext4 rw 0 0\n"
        "/dev/sdb1 /media/stick vfat rw 0 0\n"
        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
        "nas:/music /srv/music nfs4 rw 0 0\n"
        "tmpfs /run/user/1000 tmpfs rw 0 0\n";
    const char* folders[26] = {"/media/stick", nullptr, "/home/me", "/media/cdrom", "/srv/music", "/run/user/1000"};
    const DWORD existing = 0x3D;  // A, C, D, E, F
    auto type = [&](int i) { return folders[i] ? DriveTypeOfFolder(folders[i], table) : DRIVE_NO_ROOT_DIR; };
    EXPECT_EQ(RlMonitorDrives(0x3FFFFFF, existing, type), 0x14u);  // C and E
    EXPECT_EQ(RlMonitorDrives(0x4, existing, type), 0x4u);
    EXPECT_EQ(RlMonitorDrives(0x3FFFFFB, existing, type), 0x10u);  // C not asked for
    EXPECT_EQ(RlMonitorDrives(0x3FFFFFF, 0, type), 0u);           // nothing exists

    // A: removable, C: fixed, D: CD-ROM gives only C.
    EXPECT_EQ(RlMonitorDrives(0x3FFFFFF, 0xD, type), 0x4u);
}

class DriverServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::WriteQuietStartSettings();
        ASSERT_EQ(rt::StartRivlinkHost(rt::kRivlinkDrivers, false), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        CleanupDriver();
        kh::Stop();
    }
};

TEST_F(DriverServices, AStaleServiceIsReplacedAndTheDeviceOpensByItsNames)
{
    // A service of the same name left from before, never cleaned up.
    SC_HANDLE m = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(m);
    SC_HANDLE stale = CreateService(m, kEngineService, "old", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, kEngineImage, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    ASSERT_TRUE(stale);
    ASSERT_TRUE(StartService(stale, 0, nullptr));
    CloseServiceHandle(stale);
    CloseServiceHandle(m);

    HANDLE device = INVALID_HANDLE_VALUE;
    DWORD error = 99;
    ASSERT_TRUE(RlStartDriverService(kEngineService, kEngineImage, &device, &error));
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_TRUE(kh::DriverLoaded(kEngineService));
    EXPECT_TRUE(RlOpenDevice(kEngineService, nullptr));  // "\\.\KXWAVE1" (the engine's link)
    EXPECT_FALSE(RlOpenDevice("NOSUCHDEVICE", nullptr));
    CloseHandle(device);

    EXPECT_TRUE(RlRemoveDriverService(kEngineService));
    EXPECT_FALSE(rt::ServiceExists(kEngineService));
    EXPECT_FALSE(kh::DriverLoaded(kEngineService));
}

TEST_F(DriverServices, AMissingDriverModuleFailsAtOnceAndLeavesNoService)
{
    reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, "LoadDriverDelayMSec", 60000);
    HANDLE device = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RlStartDriverService(kMonitorService, kMonitorImage, &device, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // the delay is a bound
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(device, INVALID_HANDLE_VALUE);
    RlRemoveDriverService(kMonitorService);
    EXPECT_FALSE(rt::ServiceExists(kMonitorService));
}

TEST_F(DriverServices, WithScopeOnZeroNoFileMonitorServiceIsCreated)
{
    ASSERT_NE(InitDriver(), nullptr);
    EXPECT_FALSE(rt::ServiceExists(kMonitorService));
    EXPECT_EQ(rt::ReadLog().find("FILESPY"), std::string::npos);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 9), 0u);  // written back
}

// The Part would fail the whole start; on Linux the monitor can be refused (watch limits),
// so the engine starts without it.
TEST_F(DriverServices, AFileMonitorThatCannotStartIsLoggedAndTheEngineStartsWithoutIt)
{
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "wav;");
    tagKXGlobal_Objs* block = InitDriver();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(RlSharedFlags(), kSharedDriverLoaded | kSharedEngineUp | kSharedServing);
    const std::string log = rt::ReadLog();
    EXPECT_NE(log.find("FILESPY.SYS failed to load.\r\nFILESPY.SYS failed to load on second iteration.\r\n"
                       "FILESPY.SYS could not be started: the engine runs without file monitoring.\r\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(rt::ServiceExists(kMonitorService));
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "?"), "wav;");
}

// The monitor loaded, given the database's drives and types, and enabled: a new file of a
// watched type reaches its change log, one of a type the database filters does not.
TEST(FileMonitorStart, TheMonitorWatchesTheDatabasesDrivesAndTypes)
{
    rt::WriteQuietStartSettings();
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "WAV;PRF;");
    const std::string watched = std::string(rt::kRivlinkScratch) + "/watched-" + std::to_string(getpid());
    std::filesystem::remove_all(watched);
    std::filesystem::create_directories(watched);
    SetDriveFolder('d', watched);
    ASSERT_EQ(rt::StartRivlinkHost(rt::kRivlinkMonitor, false), STATUS_SUCCESS);
    ASSERT_NE(InitDriver(), nullptr);
    EXPECT_TRUE(rt::ServiceExists(kMonitorService));
    EXPECT_EQ(rt::ReadLog().find("FILESPY"), std::string::npos) << rt::ReadLog();

    std::ofstream(watched + "/b.wav") << "x";
    std::ofstream(watched + "/a.orb") << "x";
    const std::string changes = filespy::ChangeLogPath(filespy::kScopeNameDefault);
    auto text = [&] {
        std::ifstream in(changes);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(rt::WaitUntil([&] { return text().find(watched + "/a.orb") != std::string::npos; })) << text();
    EXPECT_EQ(text().find("b.wav"), std::string::npos) << text();

    CleanupDriver();
    EXPECT_FALSE(rt::ServiceExists(kMonitorService));
    kh::Stop();
    SetDriveFolder('d', "");
    std::filesystem::remove_all(watched);
}

TEST_F(DriverServices, RequestWrappersAnswerFailureWithoutTheDevice)
{
    EXPECT_EQ(RlMeasureCpuClock(), 166u);
    EXPECT_FALSE(RlStopAllVoices());
    EXPECT_FALSE(RlResetMixer());
    EXPECT_FALSE(RlSetGmEffectTables());
    DWORD reply = 5;
    EXPECT_FALSE(RlObjectService(kx::KXOBJ_STOP_ALL_VOICES, {}, &reply));
    EXPECT_EQ(reply, 0u);
    ServerAddr user(7);
    KernelAddr kernel(7);
    RlLockUserBuffer(&user, &kernel, 64, MakeTag("Test"));
    EXPECT_FALSE(user);
    EXPECT_FALSE(kernel);
}

TEST_F(DriverServices, RequestWrappersReachTheEngine)
{
    tagKXGlobal_Objs* block = InitDriver();
    ASSERT_NE(block, nullptr);
    EXPECT_GT(RlMeasureCpuClock(), 0u);
    EXPECT_TRUE(RlStopAllVoices());
    EXPECT_TRUE(RlResetMixer());

    ServerAddr user;
    KernelAddr kernel;
    RlLockUserBuffer(&user, &kernel, 1000, MakeTag("Test"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user.offset, kernel.offset);  // one arena, one address
    Arena& arena = kh::HostArena();
    auto* bytes = static_cast<std::uint8_t*>(arena.bytes(user.offset, 1008));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    ASSERT_TRUE(arena.Find(user.offset));

    // Unlocking what this server did not lock gives nothing back.
    const KernelAddr other = arena.Allocate(64, MakeTag("Othr"), 0);
    RlUnlockUserBuffer(ServerAddr(other.offset), 56, 64);
    EXPECT_TRUE(arena.Find(other.offset));
    arena.Free(other);

    RlUnlockUserBuffer(user, 1000, 1000);
    EXPECT_FALSE(arena.Find(user.offset));
}

}  // namespace
