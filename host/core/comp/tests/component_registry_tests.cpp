// The component registry functions against the per-user registry.
#include "host/core/comp/component_registry.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace {

// Writes component registrations through the public functions and reads them back by count, by
// enumeration and, where the stored form matters, straight from the registry. A category id
// selects one key, a value's name is the component's name and its data is the library's path.
// Enumeration fills an array owned by the caller, up to the capacity given. The tests share the
// current user's registry, so the fixture removes the whole subtree around each of them.
constexpr char kEffectsKey[] = "Software\\Corvane\\Kestrel\\Components\\Effects";

class ComponentRegistry : public ::testing::Test {
protected:
    // Clearing before the test as well as after it keeps leftovers of an interrupted run out of
    // the counts.
    void SetUp() override { RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane"); }
    void TearDown() override { RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane"); }
};

using RegisterFn = bool (*)(const char*, const char*);

// Every register function writes its own category's key, which the count and the
// enumeration of that category read back.
TEST_F(ComponentRegistry, EachRegisterFunctionWritesItsCategoryKey)
{
    struct Case {
        RegisterFn fn;
        int category;
        const char* key;
    };
    const Case cases[] = {
        {RegisterWaveEditor, 0x11000, "Software\\Corvane\\OrbiStudio\\Components\\Wave Editors"},
        {RegisterInstrumentEditor, 0x11010, "Software\\Corvane\\OrbiStudio\\Components\\Instrument Editors"},
        {RegisterSequencer, 0x11020, "Software\\Corvane\\OrbiStudio\\Components\\Sequencers"},
        {RegisterSamplerConverter, 0x11030, "Software\\Corvane\\OrbiStudio\\Components\\Sample Converters"},
        {RegisterEffects, 0x11040, "Software\\Corvane\\Kestrel\\Components\\Effects"},
        {RegisterSoftSynth, 0x11050, "Software\\Corvane\\Kestrel\\Components\\SoftSynth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(orbi::comp::CategoryKey(c.category), c.key);
        // The id is written in decimal, so 0x11000 gives "Component 69632" and
        // "/opt/orbi/69632.so". Names and paths differ between categories, which exposes a
        // function that writes to the wrong key.
        const std::string name = std::string("Component ") + std::to_string(c.category);
        const std::string path = "/opt/orbi/" + std::to_string(c.category) + ".so";
        ASSERT_TRUE(c.fn(name.c_str(), path.c_str()));
        // Reads past the enumeration, so a wrong key cannot be hidden by a matching mistake on the
        // reading side. The default "absent" differs from every path used.
        EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, c.key, name, "absent"), path);
        // Categories handled earlier in the loop are already filled, so a count of 1 also shows
        // that they are not mixed in.
        EXPECT_EQ(GetComponentCount(c.category), 1);
        tagTLXComponent record[1];
        ASSERT_TRUE(EnumComponents(c.category, record, 1));
        EXPECT_STREQ(record[0].name, name.c_str());
        EXPECT_STREQ(record[0].path, path.c_str());
    }
    // Each category holds only its own component.
    for (const Case& c : cases)
        EXPECT_EQ(GetComponentCount(c.category), 1);
}

TEST_F(ComponentRegistry, RegisterEffectsStoresThePathWithoutTerminator)
{
    const char path[] = "/usr/lib/orbi/TQE1.so";
    ASSERT_TRUE(RegisterEffects("Reverb (TQE1)", path));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kEffectsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // A null data pointer asks for the type and size alone.
    ASSERT_EQ(RegQueryValueEx(key, "Reverb (TQE1)", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    // The path has 21 characters and 21 bytes are stored, not 22. Code that reads the raw value
    // must go by the size and add the terminator itself.
    EXPECT_EQ(size, std::strlen(path));
    EXPECT_EQ(GetComponentCount(0x11040), 1);
}

TEST_F(ComponentRegistry, NullTextsAndUnknownCategoriesAreRefused)
{
    EXPECT_FALSE(RegisterEffects(nullptr, "/x.so"));
    EXPECT_FALSE(RegisterEffects("Name", nullptr));
    EXPECT_FALSE(UnregisterEffects(nullptr, "x"));
    EXPECT_FALSE(UnregisterEffects("x", nullptr));
    EXPECT_EQ(GetComponentCount(0x11040), 0);  // nothing was written

    // The valid ids run from 0x11000 to 0x11050 in steps of 0x10. The cases are one step above,
    // one step below, one between two ids, and zero.
    for (int category : {0x11060, 0x10FF0, 0x11001, 0}) {
        SCOPED_TRACE(category);
        EXPECT_EQ(orbi::comp::CategoryKey(category), nullptr);
        EXPECT_EQ(GetComponentCount(category), 0);
        tagTLXComponent record[1];
        // An unknown category is a failure, unlike a known category whose key does not exist yet,
        // which enumerates successfully as empty.
        EXPECT_FALSE(EnumComponents(category, record, 1));
    }
    tagTLXComponent record[1];
    EXPECT_FALSE(EnumComponents(0x11040, nullptr, 1));
    // A negative capacity is refused before it can be taken for a record count.
    EXPECT_FALSE(EnumComponents(0x11040, record, -1));
}

TEST_F(ComponentRegistry, EnumerationOfAMissingKeyClearsTheRecords)
{
    tagTLXComponent records[2];
    // A non-zero fill makes each byte that the call leaves untouched visible in the loop below.
    std::memset(records, 0xAB, sizeof records);
    EXPECT_EQ(GetComponentCount(0x11000), 0);
    EXPECT_TRUE(EnumComponents(0x11000, records, 2));
    for (const tagTLXComponent& r : records)
        for (char c : std::string(reinterpret_cast<const char*>(&r), sizeof r))
            ASSERT_EQ(c, 0);
}

// Registry order is kept; a capacity below the count stops there and nothing past it is
// written; records past what the key holds are cleared.
TEST_F(ComponentRegistry, EnumerationKeepsOrderAndHonoursTheCapacity)
{
    // The names go in out of alphabetical order, so sorted output would fail the checks.
    ASSERT_TRUE(RegisterWaveEditor("Zeta", "/z.so"));
    ASSERT_TRUE(RegisterWaveEditor("Alpha", "/a.so"));
    ASSERT_TRUE(RegisterWaveEditor("Mid", "/m.so"));
    ASSERT_EQ(GetComponentCount(0x11000), 3);

    tagTLXComponent records[4];
    std::memset(records, 0xAB, sizeof records);
    // Three components and room for two: the call still returns true, so a caller learns of the
    // rest from GetComponentCount and not from the result.
    ASSERT_TRUE(EnumComponents(0x11000, records, 2));
    EXPECT_STREQ(records[0].name, "Zeta");
    EXPECT_STREQ(records[0].path, "/z.so");
    EXPECT_STREQ(records[1].name, "Alpha");
    EXPECT_EQ(static_cast<unsigned char>(records[2].name[0]), 0xAB);  // past the capacity

    std::memset(records, 0xAB, sizeof records);
    // Three components and room for four: records 0 to 2 are filled and record 3 is cleared, which
    // lets a reader stop at an empty name.
    ASSERT_TRUE(EnumComponents(0x11000, records, 4));
    EXPECT_STREQ(records[2].name, "Mid");
    EXPECT_EQ(records[3].name[0], 0);
    EXPECT_EQ(records[3].path[0], 0);
}

// A name longer than the field is cut to 259 characters; a path too long for its field is
// left empty rather than cut (a cut path would name another file).
TEST_F(ComponentRegistry, LongNamesAreCutAndLongPathsLeftEmpty)
{
    const std::string longName(300, 'n');
    // 301 characters with the slash, more than the path field holds.
    const std::string longPath = "/" + std::string(300, 'p');
    ASSERT_TRUE(RegisterSamplerConverter(longName.c_str(), "/ok.so"));
    ASSERT_TRUE(RegisterSamplerConverter("Long path", longPath.c_str()));
    tagTLXComponent records[2];
    ASSERT_TRUE(EnumComponents(0x11030, records, 2));
    EXPECT_EQ(std::string(records[0].name), longName.substr(0, 259));
    EXPECT_STREQ(records[0].path, "/ok.so");
    // The component with the unusable path is still listed and still takes up a record, so callers
    // must expect a name with an empty path.
    EXPECT_STREQ(records[1].name, "Long path");
    EXPECT_STREQ(records[1].path, "");
}

TEST_F(ComponentRegistry, UnregisterEffectsRemovesTheValue)
{
    EXPECT_TRUE(UnregisterEffects("Reverb (TQE1)", ""));  // no key: nothing to remove
    ASSERT_TRUE(RegisterEffects("Reverb (TQE1)", "/TQE1.so"));
    ASSERT_TRUE(RegisterEffects("Chorus (TQE2)", "/TQE2.so"));
    EXPECT_TRUE(UnregisterEffects("Reverb (TQE1)", "/TQE1.so"));
    // A missing value under an existing key gives false, while a missing key, as in the first call
    // of this test, gives true.
    EXPECT_FALSE(UnregisterEffects("Reverb (TQE1)", "/TQE1.so"));  // already gone
    EXPECT_EQ(GetComponentCount(0x11040), 1);
    tagTLXComponent record[1];
    ASSERT_TRUE(EnumComponents(0x11040, record, 1));
    EXPECT_STREQ(record[0].name, "Chorus (TQE2)");
}

TEST_F(ComponentRegistry, ForgettingALibraryRemovesItsRegistrationsInEveryCategoryOnly)
{
    ASSERT_TRUE(RegisterSamplerConverter("Corvane Audio Converter", "/opt/orbi/plugins/Audconv.so"));
    // This path begins with the whole path being forgotten, so it stays just when paths are
    // compared in full and not by prefix.
    ASSERT_TRUE(RegisterSamplerConverter("Other", "/opt/orbi/plugins/Audconv.so.old"));
    ASSERT_TRUE(RegisterEffects("Reverb (TQE1)", "/opt/orbi/plugins/TQE1.so"));
    // A second registration of the same library under another category and name: the match is on
    // the path, across categories.
    ASSERT_TRUE(RegisterEffects("Also Audconv", "/opt/orbi/plugins/Audconv.so"));
    EXPECT_EQ(orbi::comp::ForgetLibrary("/opt/orbi/plugins/Audconv.so"), 2);
    tagTLXComponent records[2];
    // Room for two with one left: the empty second record shows that nothing else remains in the
    // category.
    ASSERT_TRUE(EnumComponents(kComponentSampleConverters, records, 2));
    EXPECT_STREQ(records[0].name, "Other");
    EXPECT_STREQ(records[1].name, "");
    ASSERT_TRUE(EnumComponents(kComponentEffects, records, 2));
    EXPECT_STREQ(records[0].name, "Reverb (TQE1)");
    EXPECT_STREQ(records[1].name, "");
    // Forgetting a library that is no longer registered is harmless and reports 0 removed.
    EXPECT_EQ(orbi::comp::ForgetLibrary("/opt/orbi/plugins/Audconv.so"), 0);
}

TEST_F(ComponentRegistry, RegisteringAgainReplacesThePath)
{
    ASSERT_TRUE(RegisterEffects("Reverb (TQE1)", "/old/TQE1.so"));
    // The name identifies the registration within its category, so the second call overwrites the
    // first and the count stays at 1. Two libraries under one name cannot coexist there.
    ASSERT_TRUE(RegisterEffects("Reverb (TQE1)", "/new/TQE1.so"));
    EXPECT_EQ(GetComponentCount(0x11040), 1);
    tagTLXComponent record[1];
    ASSERT_TRUE(EnumComponents(0x11040, record, 1));
    EXPECT_STREQ(record[0].path, "/new/TQE1.so");
}

}  // namespace
