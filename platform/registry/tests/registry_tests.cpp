/*
 * Checks the registry's public calls by writing values, reading them back through a different call
 * or spelling, and comparing results and error codes. The typed helpers (WriteDword, ReadString
 * and the like) mostly set up and verify data, the Reg* calls work on opened handles, and the
 * Kernel* calls reach the same data through "\Registry\..." paths. Two local helpers turn a handle
 * into a list of names, so order and spelling can be compared in one step. Handles are closed by
 * the case that opened them.
 */
#include "platform/registry/registry.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/registry_reset.h"

namespace {

using namespace orbi::reg;

// Each case starts from an empty registry: the cases of one process share its databases.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { orbi::testing::EmptyRegistry(); }
};

// Asks for index 0, 1, 2 and so on until ERROR_NO_MORE_ITEMS, so the result keeps the registry's
// own order. An empty key gives an empty list.
std::vector<std::string> EnumKeys(HKEY h)
{
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Goes in as the buffer's capacity and comes back as the name's length, so it has to be
        // set again for each index.
        DWORD size = sizeof name;
        LONG rc = RegEnumKeyEx(h, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        // The length reported leaves out the terminator: "SOFTWARE" gives 8.
        EXPECT_EQ(size, std::strlen(name));
        names.emplace_back(name);
    }
    return names;
}

// The value counterpart of EnumKeys. Type and data are passed as null, since only the names are
// compared.
std::vector<std::string> EnumValues(HKEY h)
{
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        LONG rc = RegEnumValue(h, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        names.emplace_back(name);
    }
    return names;
}

TEST_F(Registry, KeysAndValueNamesIgnoreCaseButKeepFirstSpelling)
{
    ASSERT_TRUE(WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Polyphony", 64));
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Software\\x", "POLYPHONY", 0), 64u);
    // Must land on the value written above: the data goes from 64 to 96 and no second entry
    // appears, which the enumerations below confirm.
    ASSERT_TRUE(WriteDword(HKEY_LOCAL_MACHINE, "software\\X", "polyphony", 96));
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Polyphony", 0), 96u);

    HKEY h = nullptr;
    // An empty sub-key path opens the root itself, which is how its direct children get listed.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(EnumKeys(h), std::vector<std::string>{"SOFTWARE"});
    RegCloseKey(h);
    // A leading and a trailing backslash do not change which key a path names.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "\\software\\x\\", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(EnumValues(h), std::vector<std::string>{"Polyphony"});
    RegCloseKey(h);

    // The two roots are separate.
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, "SOFTWARE\\X", "Polyphony", 7), 7u);
}

TEST_F(Registry, WrongTypeReadsAsAbsentAndTheDefaultApplies)
{
    // The text "64" must not be converted to a number: the DWORD read below gives its default 32,
    // while the string read still finds "64".
    ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Polyphony", "64"));
    ASSERT_TRUE(WriteBinary(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Short", "\x01\x02", 2));
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Polyphony", 32), 32u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Short", 33), 33u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Missing", 34), 34u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoKey", "Polyphony", 35), 35u);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Polyphony", "d"), "64");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Short", "d"), "d");

    DWORD value = 0;
    // The kernel call has no default to fall back on, so a value of the wrong type is reported as
    // a name not found.
    EXPECT_EQ(KernelQueryDword("\\Registry\\Machine\\SOFTWARE\\T", "Polyphony", &value),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_TRUE(WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", "Voices", 160));
    // "\REGISTRY\MACHINE" leads to the same data as HKEY_LOCAL_MACHINE, and case is ignored in the
    // prefix as well as in the key and value names.
    EXPECT_EQ(KernelQueryDword("\\REGISTRY\\MACHINE\\software\\t", "voices", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 160u);
    // An unknown root is a malformed name, a different status from a missing value under a known
    // root.
    EXPECT_EQ(KernelQueryDword("\\Registry\\Elsewhere\\T", "Voices", &value), STATUS_OBJECT_NAME_INVALID);
    // Writes what `value` holds, so the 160 expected below also shows that the refused query above
    // left it alone.
    EXPECT_EQ(KernelSetValue("\\Registry\\User\\K", "V", REG_DWORD, &value, 4), STATUS_SUCCESS);
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, "K", "V", 0), 160u);
}

TEST_F(Registry, QueryReportsSizeAndRefusesShortBuffers)
{
    ASSERT_TRUE(WriteString(HKEY_CURRENT_USER, "S", "Name", "abcdef"));
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "S", 0, KEY_READ, &h), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // With no data buffer the call only reports type and size: six letters and the terminator make
    // 7.
    EXPECT_EQ(RegQueryValueEx(h, "name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 7u);
    // The filler shows that a refused read copies nothing, not even the part that would fit.
    char small[4] = {'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(h, "name", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(RegQueryValueEx(h, "other", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A REG_DWORD has to be exactly 4 bytes long; 2 bytes are refused when set, not when read.
    EXPECT_EQ(RegSetValueEx(h, "d", 0, REG_DWORD, reinterpret_cast<const BYTE*>("ab"), 2), ERROR_INVALID_PARAMETER);
    RegCloseKey(h);

    ASSERT_TRUE(WriteMultiString(HKEY_CURRENT_USER, "S", "List", {"one", "two"}));
    EXPECT_EQ(ReadMultiString(HKEY_CURRENT_USER, "S", "List"), (std::vector<std::string>{"one", "two"}));
    std::vector<BYTE> bin;
    // The length is passed separately because the data starts with a zero byte, which would end it
    // if it were taken as a C string.
    ASSERT_TRUE(WriteBinary(HKEY_CURRENT_USER, "S", "Bin", "\0\1\2", 3));
    ASSERT_TRUE(ReadBinary(HKEY_CURRENT_USER, "S", "Bin", bin));
    EXPECT_EQ(bin, (std::vector<BYTE>{0, 1, 2}));
}

TEST_F(Registry, EnumerationFollowsInsertionOrder)
{
    // Neither sorted nor in one case, so an implementation that sorts names would fail the
    // comparisons below.
    for (const char* name : {"zeta", "Alpha", "mid"})
        ASSERT_TRUE(WriteDword(HKEY_CURRENT_USER, "Order", name, 1));
    // The empty value name makes each write create its sub-key. Those values belong to the
    // sub-keys and do not count among the three of "Order".
    for (const char* key : {"Order\\b", "Order\\A", "Order\\c"})
        ASSERT_TRUE(WriteDword(HKEY_CURRENT_USER, key, "", 1));
    ASSERT_TRUE(WriteDword(HKEY_CURRENT_USER, "Order", "ALPHA", 2));  // an update keeps its place

    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Order", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(EnumValues(h), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    EXPECT_EQ(EnumKeys(h), (std::vector<std::string>{"b", "A", "c"}));
    DWORD keys = 0, values = 0, maxName = 0;
    ASSERT_EQ(RegQueryInfoKey(h, &keys, nullptr, &values, &maxName, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(keys, 3u);
    EXPECT_EQ(values, 3u);
    // The longest value name, "Alpha", has 5 characters; the terminator is not counted.
    EXPECT_EQ(maxName, 5u);

    // The first deletion finds "Alpha" in spite of the case, the second has nothing left to
    // delete, and the two remaining names keep their order.
    EXPECT_EQ(RegDeleteValue(h, "ALPHA"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(h, "ALPHA"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(EnumValues(h), (std::vector<std::string>{"zeta", "mid"}));
    RegCloseKey(h);
}

TEST_F(Registry, CreateVersusOpenAndKeyDeletion)
{
    HKEY h = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "A\\B", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(h);
    // The other spelling finds the key made above, so the disposition changes from created to
    // opened. This handle stays open through the deletions below.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    // Roots are never deleted; a key with sub-keys only as a tree.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "\\"), ERROR_ACCESS_DENIED);
    // "A" still holds "B", so the plain deletion is refused. The tree deletion that follows
    // removes both, including the key `h` refers to.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "a"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "A"), ERROR_FILE_NOT_FOUND);

    // A handle to a deleted key fails instead of writing into nowhere.
    DWORD one = 1;
    EXPECT_EQ(RegSetValueEx(h, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_KEY_DELETED);
    RegCloseKey(h);
    EXPECT_EQ(RegOpenKeyEx(nullptr, "A", 0, KEY_READ, &h), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, SeveralValuesAreWrittenAllOrNone)
{
    // Packs a number into the 4 raw bytes a REG_DWORD entry carries, in the machine's byte order.
    auto dword = [](DWORD v) {
        std::vector<BYTE> d(4);
        std::memcpy(d.data(), &v, 4);
        return d;
    };
    ASSERT_TRUE(WriteDword(HKEY_CURRENT_USER, "Batch", "a", 1));
    // The third value is a malformed DWORD: the first two must not stay written either.
    EXPECT_FALSE(WriteValues(HKEY_CURRENT_USER, "Batch",
                             {{"a", REG_DWORD, dword(2)}, {"b", REG_SZ, {'x', 0}}, {"c", REG_DWORD, {1, 2}}}));
    // Still 1 and not 2: the valid first entry was not kept when the third was refused.
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, "Batch", "a", 0), 1u);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Batch", "b", "none"), "none");
    // A key that does not exist yet is made with them.
    EXPECT_TRUE(WriteValues(HKEY_CURRENT_USER, "Batch\\New", {{"a", REG_DWORD, dword(7)}, {"b", REG_SZ, {'y', 0}}}));
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, "Batch\\New", "a", 0), 7u);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, "Batch\\New", "b", ""), "y");
}

TEST_F(Registry, AProcessThatMayNotWriteTheMachineRootStillReadsIt)
{
    ASSERT_TRUE(WriteDword(HKEY_LOCAL_MACHINE, "Locked", "v", 5));
    // From here until the root is writable again the case uses EXPECT only. A failing ASSERT would
    // return early and leave the root locked.
    SetMachineRootWritable(false);
    EXPECT_FALSE(WriteDword(HKEY_LOCAL_MACHINE, "Locked", "v", 6));
    EXPECT_FALSE(WriteValues(HKEY_LOCAL_MACHINE, "Locked", {{"v", REG_DWORD, {6, 0, 0, 0}}}));
    HKEY h = nullptr;
    // The access asked for decides: the key exists, yet opening it for writing is refused, while
    // the same call with KEY_READ succeeds.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Locked", 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Locked", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const DWORD six = 6;
    // The read handle is valid, so these calls fail for the locked root and not for a bad handle.
    EXPECT_EQ(RegSetValueEx(h, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&six), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(h, "v"), ERROR_ACCESS_DENIED);
    RegCloseKey(h);
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Locked"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Locked", "v", 0), 5u);
    // The user's root, and the drivers' face, write as before.
    EXPECT_TRUE(WriteDword(HKEY_CURRENT_USER, "Locked", "v", 6));
    EXPECT_EQ(KernelSetValue("\\Registry\\Machine\\Locked", "k", REG_DWORD, &six, 4), STATUS_SUCCESS);
    SetMachineRootWritable(true);
    EXPECT_TRUE(WriteDword(HKEY_LOCAL_MACHINE, "Locked", "v", 6));
    // Finds the value the kernel call stored while the root was locked for the other calls.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, "Locked", "k", 0), 6u);
}

}  // namespace
