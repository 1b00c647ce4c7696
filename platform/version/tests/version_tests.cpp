/*
 * Checks that version text parses into four numbers and that a version can be read back from a
 * built binary. One test runs a table of accepted and refused texts. The other finds the file
 * holding ReadFileVersion, compares its version with ORBI_VERSION, then tries a file without a
 * block and a missing one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>

#include "platform/version/version.h"

namespace orbi {
namespace {

TEST(FileVersion, TextsAsFourNumbers)
{
    const struct {
        const char* text;
        std::optional<FileVersion> version;
    } cases[] = {
        {"1.0.0.10", FileVersion{1, 0, 0, 10}},
        {"1.0.0.9", FileVersion{1, 0, 0, 9}},
        {"2.3", FileVersion{2, 3, 0, 0}},
        {"7", FileVersion{7, 0, 0, 0}},
        {"65535.0.1.2", FileVersion{65535, 0, 1, 2}},
        {"65536.0", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.", std::nullopt},
        {"", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2b", std::nullopt},
        {"-1.2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseVersionText(c.text), c.version) << c.text;
    // Numbers, not characters: 1.0.0.10 is the newer.
    EXPECT_GT(*ParseVersionText("1.0.0.10"), *ParseVersionText("1.0.0.9"));
}

TEST(FileVersion, ReadFromTheBuildsOwnLibrary)
{
    Dl_info info{};
    // The address of a function leads dladdr to the binary it was loaded from, so no path is
    // hard-coded.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&ReadFileVersion), &info), 0);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(ORBI_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    const auto version = ReadFileVersion(info.dli_fname);
    ASSERT_TRUE(version) << info.dli_fname;
    EXPECT_EQ(*version, (FileVersion{static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor),
                                     static_cast<std::uint16_t>(patch), 0}));

    const std::string plain = std::string(std::getenv("ORBI_HOME")) + "/plain.so";
    // The literal is split after \x7f because the E would otherwise be read as another hex digit.
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // read.
    std::ofstream(plain) << "\x7f" "ELF and OrbiVersionInfo, but no block";
    EXPECT_FALSE(ReadFileVersion(plain));
    EXPECT_FALSE(ReadFileVersion(plain + ".missing"));
}

}  // namespace
}  // namespace orbi
