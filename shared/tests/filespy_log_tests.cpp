// The change log's agreement between the file monitor and the sound database.
#include "shared/filespy_log.h"

#include <gtest/gtest.h>

#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbi::filespy;

TEST(ChangeLogPaths, EscapingTable)
{
    struct Case {
        std::string path, encoded;
    };
    // Only four bytes are escaped: the star that separates fields, the two line-end bytes, and the
    // percent sign itself. Without the last, a file really named %2A.orb would decode to *.orb;
    // with it the name is written %252A.orb and comes back unchanged.
    const Case cases[] = {
        {"/s/Piano.orb", "/s/Piano.orb"},
        {"/s/100%.orb", "/s/100%25.orb"},
        {"/s/a*b.orb", "/s/a%2Ab.orb"},
        {"/s/a\r.wav", "/s/a%0D.wav"},
        {"/s/x\nAAA**\n.orb", "/s/x%0AAAA%2A%2A%0A.orb"},
        {"/s/x\nDel*/s/keep.orb*\ny.orb", "/s/x%0ADel%2A/s/keep.orb%2A%0Ay.orb"},
        {"/s/%2A.orb", "/s/%252A.orb"},  // a name that looks escaped stays itself
        {"/s/\xc3\xbc ~#&+,;=.orb", "/s/\xc3\xbc ~#&+,;=.orb"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string encoded = EncodePath(c.path);
        EXPECT_EQ(encoded, c.encoded) << c.path;
        EXPECT_EQ(encoded.find_first_of("*\r\n"), std::string::npos) << c.path;
        EXPECT_EQ(DecodePath(encoded), c.path) << c.encoded;
    }
}

TEST(ChangeLogPaths, DecodingTakesEitherCaseAndRefusesBrokenEscapes)
{
    EXPECT_EQ(DecodePath("/a%2ab%0a%0d%25"), "/a*b\n\r%");
    // Each string has a percent sign that is not followed by two hex digits. In "/a%%41" the
    // second percent stands where a digit must be, and "% 1" has a space there, which a parser
    // such as strtol would skip.
    for (const char* bad : {"%", "/a%", "/a%2", "/a%G1", "/a%2G", "/a%%41", "% 1"})
        EXPECT_EQ(DecodePath(bad), std::nullopt) << bad;
}

TEST(ChangeLogPaths, EveryByteRoundTrips)
{
    std::string path = "/";
    // Starts at 1, so NUL is left out: path is the slash plus 255 bytes, 256 in all, and encodes
    // to 264.
    for (int b = 1; b < 256; ++b)
        path += static_cast<char>(b);
    const std::string encoded = EncodePath(path);
    EXPECT_EQ(encoded.size(), path.size() + 2 * 4);  // only the four bytes grow
    EXPECT_EQ(DecodePath(encoded), path);
}

TEST(ChangeLogLines, FormatAndLimit)
{
    EXPECT_EQ(FormatLine(kOpRebuild), "AAA**\n");
    EXPECT_EQ(FormatLine(kOpDeleted, "/d/a.orb"), "Del*/d/a.orb*\n");
    EXPECT_EQ(FormatLine(kOpRenamed, "/d/x*y.orb", "/d/z.orb"), "Ren*/d/x%2Ay.orb*/d/z.orb\n");
    // An empty second path gives the same trailing star as leaving it out, whereas a second path
    // with text ends at the newline with no star.
    EXPECT_EQ(FormatLine(kOpFolder, "/d/old\n", ""), "Dir*/d/old%0A*\n");

    // "ORW*" + path + "*\n": 6 bytes around the path.
    const std::string fits(kMaxLineBytes - 6, 'a');
    ASSERT_TRUE(FormatLine(kOpChanged, fits));
    EXPECT_EQ(FormatLine(kOpChanged, fits)->size(), kMaxLineBytes);
    EXPECT_EQ(FormatLine(kOpChanged, fits + "a"), std::nullopt);
    // The limit counts escaped bytes: 174 stars grow to 522 bytes.
    EXPECT_EQ(FormatLine(kOpChanged, std::string(173, '*')).value().size(), 6 + 519u);
    EXPECT_EQ(FormatLine(kOpChanged, std::string(174, '*')), std::nullopt);
    // Either path alone would fit, at 306 bytes, but together they need 4 + 300 + 1 + 300 + 1 =
    // 606.
    EXPECT_EQ(FormatLine(kOpRenamed, std::string(300, 'a'), std::string(300, 'b')), std::nullopt);
}

TEST(ChangeLogFile, ScopeNameValue)
{
    // No value means the default name, but an empty value stays empty, and ChangeLogPath turns
    // that into an empty path.
    EXPECT_EQ(ScopeNameFrom(std::nullopt), "c:\\scope");
    EXPECT_EQ(ScopeNameFrom(""), "");
    EXPECT_EQ(ScopeNameFrom("d:\\0123456789abcdef"), "d:\\0123456789abcdef");  // 19 characters
    EXPECT_EQ(ScopeNameFrom("d:\\0123456789abcdefg"), "c:\\scope");            // 20

    // Must come before the writes below, since it expects the default used when no value is
    // stored.
    EXPECT_EQ(ReadScopeName(), "c:\\scope");
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\DataBase", "ScopeName", "e:\\spy"));
    EXPECT_EQ(ReadScopeName(), "e:\\spy");
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\DataBase", "ScopeName",
                                       "e:\\a-name-longer-than-nineteen"));
    EXPECT_EQ(ReadScopeName(), "c:\\scope");
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\DataBase", "ScopeName", ""));
    EXPECT_EQ(ReadScopeName(), "");
}

TEST(ChangeLogFile, PathFromScopeName)
{
    // Both drives are given folders so the cases can show that the mapping is not consulted: the
    // drive letter is dropped and the rest goes under home.
    orbi::SetDriveFolder('e', "/srv/samples/");
    orbi::SetDriveFolder('c', "/");
    const std::string home = orbi::HomeDirectory();
    struct Case {
        const char* scopeName;
        std::string path;
    };
    const Case cases[] = {
        {"e:\\scope", home + "/scope"},  // whatever E's folder is
        {"E:\\db\\scope", home + "/db/scope"},
        {"c:\\scope", home + "/scope"},
        {"c:\\db\\scope", home + "/db/scope"},
        {"/var/tmp/scope", "/var/tmp/scope"},
        {"scope", home + "/scope"},
        {"db\\scope", home + "/db/scope"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChangeLogPath(c.scopeName), c.path) << c.scopeName;
    // Back to empty, so these folders do not carry over into tests that run later in the same
    // process.
    orbi::SetDriveFolder('e', "");
    orbi::SetDriveFolder('c', "");
}

}  // namespace
