// The message server loads the drive map at start: its file monitor watches a drive the map
// names, and a client process reads the same letters.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/registry/registry.h"
#include "shared/filespy_log.h"
#include "testing/msgpump_fixture.h"

namespace {

using namespace orbi;
namespace rt = orbi::testing;

constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";

std::map<char, std::string> KeptLetters()
{
    std::map<char, std::string> kept;
    for (char l = 'D'; l <= 'Z'; ++l)
        kept[l] = reg::ReadString(HKEY_CURRENT_USER, drives::kDrivesKey, std::string(1, l), "");
    return kept;
}

TEST(MessageServerDriveMap, TheFileMonitorWatchesADriveOfTheMap)
{
    const std::string folder = CanonicalPath(PathJoin(TempDirectory(), "drive-e-" + std::to_string(getpid())));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(drives::MapFolder('E', folder));
    rt::WriteMsgpumpStartSettings();
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 1u << ('E' - 'A'));
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "");  // no type left out

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.startSettings = false;
    ASSERT_TRUE(server.Start(options)) << server.Output();

    // The server gave this machine's drives their letters; this process reads the same ones
    // and gives out none of its own.
    const auto kept = KeptLetters();
    const drives::Map map = drives::LoadDriveMap();
    EXPECT_EQ(KeptLetters(), kept);
    ASSERT_NE(map.Find('E'), nullptr);
    EXPECT_EQ(map.Find('E')->folder, folder);
    EXPECT_EQ(map.Find('E')->kind, static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(GetDriveType("E:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(map.Find('C')->folder, "/");

    std::ofstream(folder + "/take.wav") << "RIFF";
    const std::string log = filespy::ChangeLogPath(filespy::kScopeNameDefault);
    EXPECT_EQ(log, PathJoin(HomeDirectory(), "scope"));
    const std::string line = *filespy::FormatLine(filespy::kOpChanged, folder + "/take.wav");
    auto text = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(rt::WaitUntil([&] { return text().find(line) != std::string::npos; }, 60000))
        << text() << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
    std::filesystem::remove_all(folder);
}

}  // namespace
