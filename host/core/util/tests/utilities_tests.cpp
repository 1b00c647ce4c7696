/*
 * Tests the utilities for command-line options, the document's modified flag, paths, and system,
 * file and library versions. Most checks run a table of inputs through one call and compare the
 * results; the file-based ones first write their input to a folder named after the running test.
 * Those folders are not removed, so a later run can meet what an earlier one left. The
 * modified-flag test works on a document pointer shared by the program and sets it back to null at
 * its end.
 */
#include "host/core/util/utilities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/version/version.h"
#include "testing/build_paths.h"

namespace {

namespace fs = std::filesystem;

// A folder of the running test's own.
std::string TestFolder()
{
    // Google Test gives a test info only while a test runs, so this must not be called from static
    // initialisation. The folder is named, for example, "Paths.LongPathIsTheCanonicalPath".
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string folder = orbi::HomeDirectory() + "/" + info->test_suite_name() + "." + info->name();
    std::filesystem::create_directories(folder);
    return folder;
}

std::string TestPath(const std::string& name) { return TestFolder() + "/" + name; }

// ---------------------------------------------------------------------------
// Command-line options.

struct OptionsCase {
    std::vector<const char*> args;  // after the program name
    // Distinct options, not arguments: "-x 1 -X 2 3 -y" counts 2.
    int count;
    std::vector<std::pair<std::string, std::vector<std::string>>> options;
};

TEST(CommandLineOptions, ParsesOptionsAndTheirValues)
{
    // The rows fix the rules. Words before the first option are dropped, names are stored in lower
    // case, and an option without values holds one empty string. When an option is repeated the
    // first wins, so "-x 1 -X 2 3" keeps only "1". "-5" and a lone "-" are values of the option
    // before them, not options.
    const OptionsCase cases[] = {
        {{"-nodb", "-x", "5", "6", "file"}, 2, {{"-nodb", {""}}, {"-x", {"5", "6", "file"}}}},
        {{}, 0, {}},
        {{"file", "other", "-Diag"}, 1, {{"-diag", {""}}}},
        {{"-x", "1", "-X", "2", "3", "-y"}, 2, {{"-x", {"1"}}, {"-y", {""}}}},
        {{"-a", "-5", "-", "-b"}, 2, {{"-a", {"-5", "-"}}, {"-b", {""}}}},
        {{"-NOHW", "-nocomp", "c:\\x.zrp"}, 2, {{"-nohw", {""}}, {"-nocomp", {"c:\\x.zrp"}}}},
    };
    for (const OptionsCase& c : cases) {
        // Parse expects the program name first, as main gets it, and does not count it.
        std::vector<const char*> argv = {"Orbihost"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CCommandLineOptions options;
        EXPECT_EQ(options.Parse(static_cast<int>(argv.size()), argv.data()), c.count) << argv.size();
        EXPECT_EQ(options.GetCount(), c.count);
        for (const auto& [name, values] : c.options) {
            EXPECT_TRUE(options.HasOption(name)) << name;
            // An ASSERT, because the next line dereferences the pointer.
            ASSERT_NE(options.GetValues(name), nullptr) << name;
            EXPECT_EQ(*options.GetValues(name), values) << name;
        }
    }
}

TEST(CommandLineOptions, MatchesExactlyAndStartsAfresh)
{
    const char* argv[] = {"Orbihost", "-NoDB", "-x"};
    CCommandLineOptions options;
    ASSERT_EQ(options.Parse(3, argv), 2);
    EXPECT_TRUE(options.HasOption("-nodb"));
    // The stored name was lowered to "-nodb" while the lookup compares exactly, so the spelling
    // typed on the command line is not found.
    EXPECT_FALSE(options.HasOption("-NoDB")) << "callers pass lower case";
    EXPECT_FALSE(options.HasOption("nodb"));
    EXPECT_EQ(options.GetValues("-y"), nullptr);
    // Parsing again with the same object must drop the options of the first call, even when there
    // is nothing new to store.
    EXPECT_EQ(options.Parse(1, argv), 0) << "only the program name";
    EXPECT_FALSE(options.HasOption("-nodb"));
}

// ---------------------------------------------------------------------------
// The document's modified flag.

class CountingDocument : public CModifiableDocument {
public:
    bool IsModified() const override { return modified; }
    void SetModifiedFlag(bool m) override
    {
        modified = m;
        calls.push_back(m);
    }
    bool modified = false;
    // One entry for each call in order, even when the value does not change, so a needless call
    // shows up.
    std::vector<bool> calls;
};

TEST(DocumentModified, MarksTheDocumentWheneverItsOwnFlagDiffers)
{
    CountingDocument doc;
    SetPerformanceDocument(&doc);
    SetDocumentModified(true);
    // The document is already marked, so this second call must not reach it; the list stays at one
    // entry.
    SetDocumentModified(true);
    EXPECT_EQ(doc.calls, (std::vector<bool>{true}));
    SetDocumentModified(false);  // saved
    SetDocumentModified(true);
    EXPECT_EQ(doc.calls, (std::vector<bool>{true, false, true}));

    // The document cleared its flag itself (a New or an Open, a No to saving it): the next
    // change marks it again.
    doc.modified = false;
    // The line above changed the flag without SetModifiedFlag. Code that only remembered its own
    // last value, true, would skip this call; the fourth entry proves that the document itself is
    // asked.
    SetDocumentModified(true);
    EXPECT_EQ(doc.calls, (std::vector<bool>{true, false, true, true}));
    EXPECT_TRUE(doc.modified);

    // Without a document nothing happens.
    SetPerformanceDocument(nullptr);
    // With the pointer null the call must leave doc alone, so its flag stays true. The reset also
    // matters because doc is a local and the shared pointer would outlive it.
    SetDocumentModified(false);
    EXPECT_TRUE(doc.modified);
    EXPECT_EQ(GetPerformanceDocument(), nullptr);
}

// ---------------------------------------------------------------------------
// Paths.

TEST(Paths, AppendBackslashAddsOneSeparator)
{
    // Only "/" counts as a separator here: "a\" still gets one, and so does the empty string. The
    // result starts as "junk" to show that it is replaced, not extended.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"/", "/"}, {"", "/"}, {"rel", "rel/"}, {"a\\", "a\\/"}};
    for (const auto& [in, out] : cases) {
        std::string result = "junk";
        AppendBackslash(in, result);
        EXPECT_EQ(result, out) << in;
    }
    std::string same = "/x";
    // Source and result may be the same string.
    AppendBackslash(same, same);
    EXPECT_EQ(same, "/x/");
}

TEST(Paths, LongPathIsTheCanonicalPath)
{
    // The folder itself may be reached through a link, so it is resolved first; otherwise the
    // expected path would not be canonical.
    const fs::path home = fs::canonical(TestFolder());
    const fs::path real = home / std::string(120, 'r') / "Sounds";
    fs::create_directories(real);
    // A link left by an earlier run would make create_symlink throw.
    fs::remove(home / "l");
    fs::create_symlink(home / std::string(120, 'r'), home / "l");
    const std::string viaLink = (home / "l" / "." / "Sounds" / ".." / "Sounds").string();
    const std::string canonical = real.string();
    // The size cases below need the resolved path to be the longer one. After the home folder it
    // has 1 + 120 + 7 = 128 characters, while the way through the link has 2 + 2 + 7 + 3 + 7 = 21.
    ASSERT_GT(canonical.size(), viaLink.size());

    // The 16 bytes past the size passed in, filled with '#', reveal a write beyond it.
    char buf[kMaxPathChars + 16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_TRUE(GetLongPath(viaLink.c_str(), buf, kMaxPathChars));
    EXPECT_EQ(std::string(buf), canonical);

    // In place, as the database calls it.
    std::strcpy(buf, viaLink.c_str());
    EXPECT_TRUE(GetLongPath(buf, buf, kMaxPathChars));
    EXPECT_EQ(std::string(buf), canonical);

    // A path that does not exist comes back as given.
    const std::string missing = (home / "l" / "missing.zrp").string();
    // Nothing is resolved on failure: the link "l" is still in the text that comes back.
    EXPECT_FALSE(GetLongPath(missing.c_str(), buf, kMaxPathChars));
    EXPECT_EQ(std::string(buf), missing);

    // Room for the source but not for its long form: the source. Room for neither: empty.
    // Never a byte beyond the room given.
    struct {
        std::size_t size;
        std::string expected;
    } rooms[] = {{canonical.size() + 1, canonical}, {canonical.size(), viaLink}, {viaLink.size(), ""}};
    // Each size is at the edge, counting the terminator: canonical.size() + 1 just holds the long
    // form, canonical.size() is one byte short of it, and viaLink.size() is one byte short even
    // for the source. Only the first returns true.
    for (const auto& room : rooms) {
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(GetLongPath(viaLink.c_str(), buf, room.size), room.expected == canonical) << room.size;
        EXPECT_EQ(std::string(buf), room.expected) << room.size;
        // Index room.size is the first byte beyond the room.
        EXPECT_EQ(buf[room.size], '#') << room.size;
    }

    // A path longer than the fixed buffer.
    const std::string longPath = "/" + std::string(300, 'p');
    std::memset(buf, '#', sizeof buf);
    // Unlike the missing file above, this source of 301 characters does not fit either, so the
    // buffer is left empty.
    EXPECT_FALSE(GetLongPath(longPath.c_str(), buf, kMaxPathChars));
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[kMaxPathChars], '#');
    EXPECT_FALSE(GetLongPath("", buf, kMaxPathChars));
    EXPECT_EQ(buf[0], '\0');
}

// ---------------------------------------------------------------------------
// Operating-system and version information.

TEST(OsInformation, KernelReleaseNumbers)
{
    struct {
        const char* release;
        DWORD major, minor, build;
    } cases[] = {{"6.1.0-18-amd64", 6, 1, 0},
                 {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
                 {"6.8", 6, 8, 0},
                 {"4.19.0+", 4, 19, 0},
                 {"", 0, 0, 0},
                 {"abc", 0, 0, 0}};
    for (const auto& c : cases) {
        OsVersionInfo info;
        info.buildNumber = 77;
        ParseKernelRelease(c.release, info);
        EXPECT_EQ(info.majorVersion, c.major) << c.release;
        EXPECT_EQ(info.minorVersion, c.minor) << c.release;
        EXPECT_EQ(info.buildNumber, c.build) << c.release;
    }
}

TEST(OsInformation, DescribesTheRunningKernel)
{
    // The expected values are read straight from /proc, independently of the code under test.
    std::string release;
    std::getline(std::ifstream("/proc/sys/kernel/osrelease"), release);
    std::string type;
    std::getline(std::ifstream("/proc/sys/kernel/ostype"), type);
    const OsFlags& flags = GetOsFlags();
    EXPECT_EQ(flags.version.release, release);
    EXPECT_EQ(flags.version.systemName, type);
    unsigned major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(release.c_str(), "%u.%u", &major, &minor), 2) << release;
    EXPECT_EQ(flags.version.majorVersion, major);
    EXPECT_EQ(flags.version.minorVersion, minor);
    EXPECT_FALSE(flags.version.machine.empty());
    // The running kernel is reported as NT family, with the flags for particular Windows releases
    // all off.
    EXPECT_TRUE(flags.isNtFamily);
    EXPECT_FALSE(flags.isWindows95 || flags.isWindows98 || flags.isWindowsMe || flags.isNt4OrOlder ||
                 flags.isWindows2000 || flags.isWindowsXp);
    // The same address twice: the flags are one shared object, not a copy for each call.
    EXPECT_EQ(&GetOsFlags(), &flags);
}

std::string CoreLibraryPath()
{
    Dl_info info{};
    // dladdr names the module that contains GetBuildVersion, which is the file whose version block
    // is wanted. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_NE(::dladdr(reinterpret_cast<void*>(&GetBuildVersion), &info), 0);
    return info.dli_fname ? info.dli_fname : "";
}

TEST(FileVersionInfo, ReadsTheBuildsOwnVersion)
{
    EXPECT_STREQ(GetBuildVersion(), ORBI_VERSION);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(ORBI_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);

    CFileVersionInfo info;
    ASSERT_TRUE(info.Load(CoreLibraryPath())) << CoreLibraryPath();
    EXPECT_EQ(info.GetString("ProductVersion"), ORBI_VERSION);
    EXPECT_EQ(info.GetString("FileVersion"), ORBI_VERSION);
    EXPECT_EQ(info.GetString("InternalVersion"), ORBI_VERSION);
    EXPECT_EQ(info.GetString("ProductName"), "OrbiStudio");
    EXPECT_EQ(info.GetString("Comments"), "");
    EXPECT_EQ(info.GetString("OrbiStudio"), "") << "a value is not a key";
    const VS_FIXEDFILEINFO& fixed = info.GetFixedInfo();
    EXPECT_EQ(fixed.dwSignature, kFixedFileInfoSignature);
    // Major and minor share one DWORD and the patch fills the high half of the next: 1.2.3 would
    // give 0x00010002 and 0x00030000.
    EXPECT_EQ(fixed.dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed.dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed.dwProductVersionMS, major << 16 | minor);
    EXPECT_EQ(info.GetLanguage(), 0x0409);
    EXPECT_EQ(info.GetCodePage(), 65001);

    // A file without a block: nothing, and what was loaded before is gone.
    const std::string plain = TestPath("plain.txt");
    std::ofstream(plain) << "OrbiVersionInfo is only a tag here";
    // A failed Load also resets the object: strings are empty, the signature is 0 and the code
    // page falls back to 1252.
    EXPECT_FALSE(info.Load(plain));
    EXPECT_EQ(info.GetString("ProductVersion"), "");
    EXPECT_EQ(info.GetFixedInfo().dwSignature, 0u);
    EXPECT_EQ(info.GetCodePage(), 1252);
    EXPECT_FALSE(info.Load(TestPath("missing")));
    EXPECT_FALSE(info.Load(TestFolder()));
}

// Blocks are found wherever they lie; broken ones are not taken.
TEST(FileVersionInfo, FindsOnlyWholeBlocks)
{
    OrbiVersionBlock block{};
    std::memcpy(block.tag, kVersionBlockTag, sizeof block.tag);
    block.blockSize = sizeof block;
    block.fixed.dwSignature = kFixedFileInfoSignature;
    block.fixed.dwFileVersionMS = 0x00020003;
    block.language = 0x0407;
    block.codePage = 1252;
    // Keys and values alternate, each ended by a zero byte; the literal's own terminator ends
    // "Value", and sizeof copies it too.
    const char strings[] = "ProductVersion\0" "2.3\0" "Key\0" "Value";
    std::memcpy(block.strings, strings, sizeof strings);

    // Writes `offset` filler bytes and then the first `keep` bytes of the block, replacing the
    // file of the previous call.
    auto fileWith = [&](std::size_t offset, const OrbiVersionBlock& b, std::size_t keep = sizeof(OrbiVersionBlock)) {
        std::vector<char> bytes(offset, 'O');
        const char* raw = reinterpret_cast<const char*>(&b);
        bytes.insert(bytes.end(), raw, raw + keep);
        const std::string path = TestPath("block.bin");
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    };

    CFileVersionInfo info;
    // 65536 - 7 and 65536 - 15 leave 7 and 15 bytes of the block before the 65536 mark, so a
    // search that reads pieces of that size must join the parts across the edge.
    for (std::size_t offset : {std::size_t{0}, std::size_t{65536 - 7}, std::size_t{65536 - 15}, std::size_t{200000}}) {
        ASSERT_TRUE(info.Load(fileWith(offset, block))) << offset;
        EXPECT_EQ(info.GetString("ProductVersion"), "2.3") << offset;
        EXPECT_EQ(info.GetString("Key"), "Value");
        EXPECT_EQ(info.GetFixedInfo().dwFileVersionMS, 0x00020003u);
        EXPECT_EQ(info.GetLanguage(), 0x0407);
    }
    EXPECT_FALSE(info.Load(fileWith(10, block, sizeof block - 1))) << "cut short";

    OrbiVersionBlock bad = block;
    // Every bad block starts as a copy of the good one with a single field spoiled, so a refusal
    // can only come from that field.
    bad.fixed.dwSignature = 0;
    EXPECT_FALSE(info.Load(fileWith(10, bad))) << "no signature";
    bad = block;
    bad.blockSize = 1000;
    EXPECT_FALSE(info.Load(fileWith(10, bad))) << "wrong size";
    bad = block;
    std::memset(bad.strings, 'k', sizeof bad.strings);
    EXPECT_FALSE(info.Load(fileWith(10, bad))) << "strings not terminated";

    // A broken block before a whole one: the whole one is found.
    bad = block;
    bad.fixed.dwSignature = 1;
    std::vector<char> two(reinterpret_cast<const char*>(&bad), reinterpret_cast<const char*>(&bad) + sizeof bad);
    two.insert(two.end(), reinterpret_cast<const char*>(&block), reinterpret_cast<const char*>(&block) + sizeof block);
    const std::string path = TestPath("two.bin");
    std::ofstream(path, std::ios::binary).write(two.data(), static_cast<std::streamsize>(two.size()));
    // Rejecting the first block must not end the search, since the good one follows directly after
    // it.
    EXPECT_TRUE(info.Load(path));
    EXPECT_EQ(info.GetString("Key"), "Value");
}

TEST(DllVersion, CallsTheLibrarysEntry)
{
    DLLVERSIONINFO info{};
    // A value the probe never gives, so the 5 below must come from the call.
    info.dwMajorVersion = 99;
    ASSERT_TRUE(GetDllVersion(DLLVERSION_PROBE, &info));
    // The record went in zeroed and the probe answers only when cbSize is right, without setting
    // it. GetDllVersion must therefore have filled in the size: five DWORDs of 4 bytes, 20.
    EXPECT_EQ(info.cbSize, 20u);
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 80u);
    EXPECT_EQ(info.dwBuildNumber, 2600u);
    // This library can be loaded but has no DllGetVersion; the next two calls fail sooner, for a
    // missing file and a null name.
    EXPECT_FALSE(GetDllVersion("libc.so.6", &info)) << "no such entry";
    EXPECT_FALSE(GetDllVersion(TestPath("missing.so").c_str(), &info));
    EXPECT_FALSE(GetDllVersion(nullptr, &info));
}

}  // namespace
