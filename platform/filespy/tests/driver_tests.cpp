// The driver module filespy.so in a kernel host: loaded as service "FILESPY", configured
// through its device as the engine link library and the settings do, writing the change
// log that a reader in another process takes over while it is written.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/base.h"
#include "platform/devio/devio.h"
#include "platform/filespy/filespy.h"
#include "platform/filespy/tests/spy_fixture.h"
#include "platform/khost/khost.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "shared/filespy_log.h"
#include "testing/build_paths.h"
#include "testing/child.h"

namespace {

using namespace orbi::filespy;
using namespace orbi::filespy::testing;
namespace kh = orbi::kh;

// Runs the FILESPY driver as a service in a kernel host inside the test process and reaches it
// through device requests, not through the monitor class. The fixture starts the host, then the
// service, then gives drive E a folder; Configure opens the device and sends drives, types and
// enable in that order, after which changes under root are expected in the log. The small senders
// pack one request each and return its outcome as a Reply. Two tests start a second process: one
// takes the log over while it is being written, the other tries to open the device under a peer
// check.
constexpr const char* kImage = "\\SystemRoot\\System32\\drivers\\FILESPY.sys";
constexpr std::uint32_t kDriveE = 1u << 4;

// Outcome of one request. value is the first output word and stays 0 when the driver wrote
// nothing, so ok or bytes has to tell an answer of 0 from no answer.
struct Reply {
    BOOL ok = FALSE;
    DWORD bytes = 0;
    DWORD error = 0;
    std::uint32_t value = 0;
};

// Sends exactly the lengths it is given, so a test can offer buffers that are too short. outLength
// may be at most 8, the size of out; a length of 0 passes a null pointer on that side.
Reply Request(HANDLE device, DWORD code, const void* in, DWORD inLength, DWORD outLength)
{
    std::vector<std::uint8_t> input(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inLength);
    std::uint8_t out[8] = {};
    Reply r;
    // Clears what an earlier call left behind, so that r.error belongs to this request.
    SetLastError(0);
    r.ok = DeviceIoControl(device, code, inLength ? input.data() : nullptr, inLength, outLength ? out : nullptr,
                           outLength, &r.bytes, nullptr);
    r.error = GetLastError();
    std::memcpy(&r.value, out, 4);
    return r;
}

Reply SendMask(HANDLE device, std::uint32_t mask) { return Request(device, IOCTL_FILESPY_SET_DRIVES, &mask, 4, 4); }

// The zero fill ends the list, so list must be shorter than kFileTypesBytes. The whole buffer is
// sent, whatever the length of the text.
Reply SendTypes(HANDLE device, const std::string& list)
{
    char buffer[kFileTypesBytes] = {};
    std::memcpy(buffer, list.data(), list.size());
    return Request(device, IOCTL_FILESPY_SET_FILE_TYPES, buffer, sizeof buffer, 4);
}

Reply SendEnable(HANDLE device)
{
    std::uint32_t word = 0;
    return Request(device, IOCTL_FILESPY_ENABLE, &word, 4, 4);
}

// Answers INVALID_HANDLE_VALUE on failure, not null; the caller closes the handle.
HANDLE OpenSpy(const char* name = "\\\\.\\Global\\FILESPY")
{
    return CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

class FileSpyDriver : public ::testing::Test {
protected:
    // Drive E gets its folder after the service has started, so the driver has to look the folder
    // up when the drive mask arrives and not while it loads.
    void SetUp() override
    {
        kh::HostOptions options;
        options.moduleFolder = ORBI_DRIVER_DIR;
        options.arenaBytes = 64 << 20;
        ASSERT_EQ(kh::Start(options), STATUS_SUCCESS);
        m_scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_scm, nullptr);
        m_service = CreateService(m_scm, kFileSpyService, kFileSpyService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, kImage, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(m_service, nullptr);
        ASSERT_TRUE(StartService(m_service, 0, nullptr)) << GetLastError();
        root = ScratchFolder("root");
        outside = ScratchFolder("outside");
        orbi::SetDriveFolder('E', root);
        log = ChangeLogPath(ReadScopeName());  // "c:\scope": drive C has no folder, so the state folder
    }

    // Also runs when SetUp stopped at a failed assertion, so each handle is tested first. The
    // device is closed before its service is stopped, and the host goes last because the service
    // calls still need it.
    void TearDown() override
    {
        if (device != INVALID_HANDLE_VALUE)
            CloseHandle(device);
        if (m_service) {
            SERVICE_STATUS status{};
            ControlService(m_service, SERVICE_CONTROL_STOP, &status);
            // Frees the service name, which the next test's SetUp creates again.
            DeleteService(m_service);
            CloseServiceHandle(m_service);
        }
        if (m_scm)
            CloseServiceHandle(m_scm);
        kh::Stop();
        orbi::SetDriveFolder('E', "");
    }

    // As the engine link library starts it: drives, types, enable.
    void Configure()
    {
        // A failed assertion here leaves Configure but not the calling test. The device stays open
        // in the member for TearDown to close.
        device = OpenSpy();
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        ASSERT_EQ(SendMask(device, kDriveE).value, kDriveE);
        ASSERT_EQ(SendTypes(device, ".ORB;.WAV;").value, 2u);
        const Reply enabled = SendEnable(device);
        ASSERT_TRUE(enabled.ok);
        ASSERT_EQ(enabled.value, kDriveE);
    }

    std::string root, outside, log;
    HANDLE device = INVALID_HANDLE_VALUE;
    SC_HANDLE m_scm = nullptr;
    SC_HANDLE m_service = nullptr;
};

// Sends every request in the sizes its callers use, then in sizes that must be refused: an output
// too small for the answer, half a mask, a list without an end.
TEST_F(FileSpyDriver, RequestsAnswerWithTheirSizes)
{
    // The device answers to its name with or without the Global prefix and in lower case.
    for (const char* name : {"\\\\.\\FILESPY", "\\\\.\\Global\\FILESPY", "\\\\.\\filespy"}) {
        HANDLE h = OpenSpy(name);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
        CloseHandle(h);
    }
    device = OpenSpy();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    Reply r = Request(device, IOCTL_FILESPY_GET_VERSION, nullptr, 0, 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 4u);
    EXPECT_EQ(r.value, 250u);
    EXPECT_FALSE(Request(device, IOCTL_FILESPY_GET_VERSION, nullptr, 0, 2).ok);

    // Sends 16 + 64 + 4 = 84 and expects 16 back: letters without a folder drop out of the mask,
    // and the request still succeeds.
    r = SendMask(device, kDriveE | (1u << 6) | (1u << 2));  // C: and G: have no folder
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 4u);
    EXPECT_EQ(r.value, kDriveE);
    std::uint32_t mask = kDriveE;
    EXPECT_FALSE(Request(device, IOCTL_FILESPY_SET_DRIVES, &mask, 2, 4).ok);

    r = SendTypes(device, ".ORB;.WAV;");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, 2u);
    // A list shorter than the full buffer is accepted, and so are entries without a dot, in lower
    // case or with spaces around them. With no output asked for, the number of types cannot be
    // checked here.
    const char shortList[] = "orb;.art; .ZRP ;";
    r = Request(device, IOCTL_FILESPY_SET_FILE_TYPES, shortList, sizeof shortList, 0);  // no output, as the settings send it
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 0u);
    // Fills the buffer to its last byte and leaves no room for the terminating zero.
    const std::string unterminated(kFileTypesBytes, 'A');
    EXPECT_FALSE(Request(device, IOCTL_FILESPY_SET_FILE_TYPES, unterminated.data(), kFileTypesBytes, 4).ok);
    std::string late(300, 'A');
    late[280] = '\0';  // the end lies past the list's 256 bytes
    EXPECT_FALSE(Request(device, IOCTL_FILESPY_SET_FILE_TYPES, late.data(), 300, 4).ok);

    r = SendEnable(device);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, kDriveE);
    EXPECT_TRUE(Request(device, IOCTL_FILESPY_ENABLE, nullptr, 0, 0).ok);  // as the settings page sends it
    EXPECT_TRUE(Request(device, IOCTL_FILESPY_DISABLE, nullptr, 0, 0).ok);
    r = Request(device, 0x89000004, nullptr, 0, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_FUNCTION));

    CloseHandle(device);
    // Keeps TearDown from closing the handle a second time.
    device = INVALID_HANDLE_VALUE;
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
    // Stopping the service takes the device name away, so a new open fails.
    EXPECT_EQ(OpenSpy(), INVALID_HANDLE_VALUE);
}

TEST_F(FileSpyDriver, TheLogHoldsEveryChangeInOrderAndAReaderEndsWithTheFilesOnDisk)
{
    PrepareScenario(root, outside);
    SpyReader reader(log, {root}, kScenarioTypes);
    // The log tells only what changes after the enable, so the reader must already know the files
    // PrepareScenario made.
    reader.files = DiskFiles({root}, kScenarioTypes);
    Configure();
    const auto expected = RunScenario(root, outside, log);
    // Compared before the scan, because the reader takes the log away from its path.
    EXPECT_EQ(LogLines(log), expected);
    ASSERT_TRUE(reader.Scan());
    EXPECT_EQ(reader.badLines, std::vector<std::string>{});
    EXPECT_EQ(reader.files, DiskFiles({root}, kScenarioTypes));
}

// A ScopeName with a drive letter lies in the state folder, not in that drive's folder.
TEST_F(FileSpyDriver, TheLogFollowsScopeName)
{
    const std::string elsewhere = ScratchFolder("db");
    // L gets a real folder so that a log wrongly placed there would be found by the exists check
    // below.
    orbi::SetDriveFolder('L', elsewhere);
    // Written while the service is already running, so the driver has to read the name after its
    // start. The member log still holds the path from SetUp, which is why the wait below builds
    // its own.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\DataBase", "ScopeName", "l:\\spylog"));
    Configure();
    WriteFile(root + "/a.orb");
    EXPECT_TRUE(WaitForLines(orbi::PathJoin(orbi::HomeDirectory(), "spylog"), 1));
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/spylog"));
    orbi::SetDriveFolder('L', "");
}

// args: log, root, stop file, output file, progress file. Applies the log as the database
// does, taking it over again and again while the monitor writes, until the stop file's
// line has been applied; writes what it ends with.
ORBI_TEST_CHILD(spy_reader)
{
    const std::string &log = args.at(0), &root = args.at(1), &stop = args.at(2);
    // Starts with no files, which matches the disk: the parent fills the empty root only after
    // spawning this process.
    SpyReader reader(log, {root}, kScenarioTypes);
    int scans = 0;
    // Ends the child with code 4 if the stop file's line never comes, so the parent's wait ends
    // too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!reader.files.count(stop)) {
        if (std::chrono::steady_clock::now() > end)
            return 4;
        if (reader.Scan()) {
            ++scans;
            // The count goes to a second file that is renamed into place, so the parent never
            // reads half a number. The temporary stream closes at the end of this statement,
            // before the rename.
            std::ofstream(args.at(4) + ".new") << scans;
            std::rename((args.at(4) + ".new").c_str(), args.at(4).c_str());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::ofstream out(args.at(3));
    for (const auto& f : reader.files)
        out << f << '\n';
    std::printf("[ info ] the reader took the log over %d times, %zu lines\n", scans, reader.lines.size());
    for (const auto& bad : reader.badLines)
        std::printf("bad line: %s\n", bad.c_str());
    return reader.badLines.empty() ? 0 : 3;
}

TEST_F(FileSpyDriver, AReaderInAnotherProcessTakesTheLogOverWhileTheMonitorWrites)
{
    // Watching begins before the child or any file exists, so no change is missed.
    Configure();
    const std::string stop = root + "/stop.orb";
    const std::string output = outside + "/reader.txt", progress = outside + "/progress";
    const pid_t child = orbi::testing::SpawnChild("spy_reader", {log, root, stop, output, progress});
    ASSERT_GT(child, 0);
    // Answers 0 as long as the child has not published a count, since a failed read leaves n as it
    // was.
    auto scans = [&] {
        int n = 0;
        std::ifstream(progress) >> n;
        return n;
    };
    // Each round makes 150 .wav files with even numbers and 150 .orb files with odd ones.
    constexpr int kRounds = 4, kFiles = 300;
    for (int round = 0; round < kRounds; ++round) {
        const std::string folder = root + "/r" + std::to_string(round);
        MakeFolder(folder);
        for (int i = 0; i < kFiles; ++i)
            WriteFile(folder + "/f" + std::to_string(i) + (i % 2 ? ".orb" : ".wav"), "x");
        // Renames 50 of the even files, 0 to 294, from one watched type to another; the number of
        // files stays the same.
        for (int i = 0; i < kFiles; i += 6)
            Rename(folder + "/f" + std::to_string(i) + ".wav", folder + "/g" + std::to_string(i) + ".orb");
        // Removes 75 odd files, 1 to 297, which is kFiles / 4. The renamed files are even, so the
        // two loops never meet.
        for (int i = 1; i < kFiles; i += 4)
            Remove(folder + "/f" + std::to_string(i) + ".orb");
        // Moves the previous round's folder with its contents into the new one, so files of round
        // 0 end in r3/inner/inner/inner and the reader has to carry their paths along each time.
        if (round > 0)
            Rename(root + "/r" + std::to_string(round - 1), folder + "/inner");
        // The next round is written only after the reader has taken the log over again.
        ASSERT_TRUE(WaitUntil([&] { return scans() > round; }, 30000)) << "round " << round;
    }
    // Written last: once the child has applied this line, it has applied the lines ahead of it
    // too.
    WriteFile(stop);
    ASSERT_EQ(orbi::testing::WaitChild(child), 0);

    std::set<std::string> reconstructed;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);)
        reconstructed.insert(line);
    const auto disk = DiskFiles({root}, kScenarioTypes);
    // 4 * (300 - 75) + 1 = 901, the last one being stop.orb. This guards the comparison below
    // against two sets that agree because both are too small.
    EXPECT_EQ(disk.size(), kRounds * (kFiles - kFiles / 4) + 1u);
    EXPECT_EQ(reconstructed, disk);
}

// args: "refused" or "admitted". Tries to reconfigure the monitor from another process.
ORBI_TEST_CHILD(reconfigure)
{
    HANDLE h = OpenSpy("\\\\.\\FILESPY");
    // The open itself must fail, and with access denied; a device that is missing for another
    // reason gives code 5.
    if (args.at(0) == "refused")
        return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 5;
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    const bool ok = Request(h, IOCTL_FILESPY_GET_VERSION, nullptr, 0, 4).value == 250 && SendMask(h, kDriveE).value == kDriveE;
    CloseHandle(h);
    return ok ? 0 : 3;
}

TEST_F(FileSpyDriver, OnlyPeersTheHostAdmitsReachTheDevice)
{
    Configure();
    // Turns every peer away. The handle this process opened in Configure stays open meanwhile.
    kh::SetPeerCheck([](pid_t, uid_t, gid_t) { return false; });
    EXPECT_EQ(orbi::testing::RunChild("reconfigure", {"refused"}), 0);
    // An empty check brings back the host's default rule.
    kh::SetPeerCheck({});
    WriteFile(root + "/a.orb");  // still watching as configured
    EXPECT_TRUE(WaitForLines(log, 1));
    EXPECT_EQ(orbi::testing::RunChild("reconfigure", {"admitted"}), 0);  // the same user, by default
}

}  // namespace
