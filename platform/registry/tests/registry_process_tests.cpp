#include "platform/registry/registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child.h"

namespace {

using namespace orbi::reg;

ORBI_TEST_CHILD(read_dword)
{
    // args: key value expected
    return ReadDword(HKEY_LOCAL_MACHINE, args.at(0), args.at(1), 0) == std::stoul(args.at(2)) ? 0 : 1;
}

ORBI_TEST_CHILD(write_many)
{
    // args: prefix count
    int count = std::stoi(args.at(1));
    for (int i = 0; i < count; ++i)
        if (!WriteDword(HKEY_CURRENT_USER, "Software\\Stress", args.at(0) + std::to_string(i), static_cast<DWORD>(i)))
            return 2;
    return 0;
}

TEST(RegistryProcesses, ValueWrittenByOneProcessIsReadByAnother)
{
    ASSERT_TRUE(WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings", "Polyphony", 128));
    EXPECT_EQ(orbi::testing::RunChild("read_dword", {"Software\\halden\\kestrel\\SETTINGS", "polyphony", "128"}), 0);
    EXPECT_EQ(orbi::testing::RunChild("read_dword", {"Software\\halden\\kestrel\\SETTINGS", "polyphony", "127"}), 1);
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing)
{
    constexpr int kCount = 1000;
    pid_t a = orbi::testing::SpawnChild("write_many", {"a", std::to_string(kCount)});
    pid_t b = orbi::testing::SpawnChild("write_many", {"b", std::to_string(kCount)});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(orbi::testing::WaitChild(a), 0);
    EXPECT_EQ(orbi::testing::WaitChild(b), 0);

    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Stress", 0, KEY_READ, &h), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(h, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(values, 2u * kCount);
    RegCloseKey(h);
    for (int i = 0; i < kCount; i += 97) {
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, "Software\\Stress", "a" + std::to_string(i), 9999), DWORD(i));
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, "Software\\Stress", "b" + std::to_string(i), 9999), DWORD(i));
    }
}

}  // namespace
