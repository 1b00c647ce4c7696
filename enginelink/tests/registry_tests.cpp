// The registry functions: plain opens that need the key, defaults, the one writer that
// creates, and key paths taken from settings.
#include <cstring>

#include <gtest/gtest.h>

#include "enginelink/rl_registry.h"
#include "platform/registry/registry.h"
#include "testing/registry_reset.h"

namespace {

using namespace orbi;
using namespace orbi::rl;

// Used under both the user and the machine root, where it stands for two separate keys: creating
// one does not create the other.
constexpr const char* kKey = "Software\\Test\\Rl";

// The readers' defaults need keys nobody wrote: each case starts from an empty registry.
class RlRegistry : public ::testing::Test {
protected:
    void SetUp() override { orbi::testing::EmptyRegistry(); }
};

TEST_F(RlRegistry, ReadersAnswerTheirDefaultsAndWritersNeedTheKey)
{
    // RlReadUserDword has no default argument and answers 0, while RlReadDword answers the default
    // its caller passes.
    EXPECT_EQ(RlReadUserDword(kKey, "V"), 0u);                         // key missing
    EXPECT_EQ(RlReadDword(HKEY_CURRENT_USER, kKey, "V", 77), 77u);
    EXPECT_EQ(RlWriteUserDword(kKey, "V", 5), 5u);                     // answers data, writes nothing
    RlWriteDword(HKEY_LOCAL_MACHINE, kKey, "V", 5);
    // Read back through the platform's own registry call with a default of 99, so that a stored 5
    // could not be missed.
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kKey, "V", 99), 99u);
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, "V", 99), 99u);

    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, kKey, "S", "text"));  // the key now exists
    EXPECT_EQ(RlReadUserDword(kKey, "V"), 0u);                            // value missing
    EXPECT_EQ(RlReadDword(HKEY_CURRENT_USER, kKey, "V", 77), 77u);
    EXPECT_EQ(RlReadUserDword(kKey, "S"), 0u);                            // of another type
    RlWriteUserDword(kKey, "V", 0x1234);
    EXPECT_EQ(RlReadUserDword(kKey, "V"), 0x1234u);
    // The machine root needs a key of its own before RlWriteDword can store anything there.
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, kKey, "S", "x"));
    RlWriteDword(HKEY_LOCAL_MACHINE, kKey, "W", 9);
    EXPECT_EQ(RlReadDword(HKEY_LOCAL_MACHINE, kKey, "W", 0), 9u);
}

TEST_F(RlRegistry, StringsAreEmptiedFirstAndNeverOverrunTheBuffer)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    RlReadUserString("Software\\Test\\None", "S", buffer, sizeof buffer);  // key missing: emptied
    EXPECT_STREQ(buffer, "");
    // Only creates the key, which RlWriteUserString needs to find.
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, kKey, "Other", ""));
    RlWriteUserString(kKey, "Types", "WAV;PRF;trailing", 8);  // the first 8 bytes
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kKey, "Types", "?"), "WAV;PRF;");
    std::memset(buffer, 'x', sizeof buffer);
    // The text takes 9 bytes with its terminating zero. A value that is too long leaves an empty
    // string, not a shortened one.
    RlReadUserString(kKey, "Types", buffer, sizeof buffer);  // 8 characters do not fit in 8 bytes
    EXPECT_STREQ(buffer, "");
    char wide[16];
    RlReadUserString(kKey, "Types", wide, sizeof wide);
    EXPECT_STREQ(wide, "WAV;PRF;");
    RlReadUserString(kKey, "Types", wide, 0);  // no room: nothing touched
    EXPECT_STREQ(wide, "WAV;PRF;");
}

TEST_F(RlRegistry, OnlyTheBinaryWriterCreatesItsKey)
{
    const unsigned char bytes[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(RlWriteBinary(HKEY_LOCAL_MACHINE, "Software\\New\\Key", "B", bytes, sizeof bytes));
    unsigned char out[8] = {};
    // With room for 3 of the 5 bytes the reader fills what fits and answers the number copied.
    // Text behaves differently: there a value that does not fit gives nothing.
    EXPECT_EQ(RlReadBinary(HKEY_LOCAL_MACHINE, "Software\\New\\Key", "B", out, 3), 3u);
    EXPECT_EQ(out[2], 3);
    // Still zero from the initialisation, so nothing was written past the given size.
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(RlReadBinary(HKEY_LOCAL_MACHINE, "Software\\New\\Key", "B", out, sizeof out), 5u);
    EXPECT_EQ(out[4], 5);
    // A missing value and a missing key both answer 0 bytes.
    EXPECT_EQ(RlReadBinary(HKEY_LOCAL_MACHINE, "Software\\New\\Key", "Missing", out, sizeof out), 0u);
    EXPECT_EQ(RlReadBinary(HKEY_LOCAL_MACHINE, "Software\\None", "B", out, sizeof out), 0u);
}

TEST_F(RlRegistry, KeyPathsFromSettingsMustStayBelowTheirRoot)
{
    struct Case {
        const char* path;
        bool safe;
    };
    // Accepted are one or more names joined by single backslashes. Refused are an empty path, a
    // backslash at either end or doubled (an empty name), the names "." and "..", a forward slash
    // and a line break. "Software\..\SAM" shows why: it starts below the root's Software key but
    // would step out of it.
    const Case cases[] = {
        {"Software\\Maker\\Card", true}, {"Card", true}, {"", false}, {"\\Software\\Maker", false},
        {"/etc", false}, {"Software\\..\\SAM", false}, {"..", false}, {"Software\\.\\x", false},
        {"Software\\\\Maker", false}, {"Software\\Maker\\", false}, {"Soft/ware", false}, {"Soft\nware", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RlIsSafeSubKey(c.path), c.safe) << c.path;
}

}  // namespace
