// Private profile files: bare names in the Windows directory, case-blind sections and keys,
// foreign lines kept, struct values with their checksum, limits, and the safe rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/profile/profile.h"

namespace {

// Binary mode keeps the line ends as they are on disk, so the tests can tell "\r\n" from "\n". A
// file that cannot be opened reads as an empty string.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is a temporary, closed at the end of the statement,
// so the bytes are out before the next profile call opens the file.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Starts each test without a Test.ini. The tests pass the bare name to the profile calls and use
// `path` to set up or inspect the raw bytes, so both must lead to the same file.
class Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = orbi::profile::ProfilePath("Test.ini");
        std::filesystem::remove(path);
    }
    std::string path;
};

TEST_F(Profile, BareNameLiesInTheWindowsDirectory)
{
    EXPECT_EQ(path, orbi::PathJoin(orbi::WindowsDirectory(), "Test.ini"));
    EXPECT_EQ(orbi::profile::ProfilePath("/x/y.ini"), "/x/y.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("Sec", "Key", "v", "Test.ini"));
    EXPECT_EQ(Read(path), "[Sec]\nKey=v\n");
}

TEST_F(Profile, CaseBlindNamesAndForeignLinesSurviveARewrite)
{
    // The last line has no line end, so adding "y=2" below must first finish "x=1"; otherwise the
    // two would run together.
    WriteFile(path, "; a comment\n[Total Number of Rooms]\nNumRooms = 3\nnot a key line\n\n[other]\nx=1");
    EXPECT_EQ(GetPrivateProfileIntA("total number of ROOMS", "numrooms", 0, "Test.ini"), 3u);
    char buf[16];
    EXPECT_EQ(GetPrivateProfileStringA("OTHER", "X", "d", buf, sizeof buf, "Test.ini"), 1u);
    EXPECT_STREQ(buf, "1");
    // Size 3 leaves room for two bytes and the terminator, so the fallback "dflt" comes back as
    // "df" with 2 returned.
    EXPECT_EQ(GetPrivateProfileStringA("other", "missing", "dflt", buf, 3, "Test.ini"), 2u);
    EXPECT_STREQ(buf, "df");
    ASSERT_TRUE(WritePrivateProfileStringA("TOTAL NUMBER OF ROOMS", "NUMROOMS", "4", "Test.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("other", "y", "2", "Test.ini"));
    // The stored spelling of section and key wins over the caller's, while the spaces around "="
    // go with the old value.
    EXPECT_EQ(Read(path), "; a comment\n[Total Number of Rooms]\nNumRooms=4\nnot a key line\n\n[other]\nx=1\ny=2\n");
    ASSERT_TRUE(WritePrivateProfileStringA("Other", "X", nullptr, "Test.ini"));
    // A null key takes the whole section, including the line that is no key and the blank line
    // after it.
    ASSERT_TRUE(WritePrivateProfileStringA("total number of rooms", nullptr, nullptr, "Test.ini"));
    EXPECT_EQ(Read(path), "; a comment\n[other]\ny=2\n");
}

TEST_F(Profile, IntegersAsTheValueStartsOrTheFallback)
{
    WriteFile(path, "[s]\na=-5\nb=12abc\nc=abc\nd=\n");
    // The function returns UINT, so -5 arrives as 4294967291 and needs the cast to compare as a
    // negative number.
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("s", "a", 7, "Test.ini")), -5);
    EXPECT_EQ(GetPrivateProfileIntA("s", "b", 7, "Test.ini"), 12u);
    EXPECT_EQ(GetPrivateProfileIntA("s", "c", 7, "Test.ini"), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("s", "d", 7, "Test.ini"), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("s", "e", 7, "Test.ini"), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("s", "a", 7, "Missing.ini"), 7u);
}

TEST_F(Profile, StructsAreHexWithAByteSumChecksum)
{
    const unsigned char bytes[4] = {0x01, 0xAB, 0xFF, 0x10};  // sum 0x1BB -> BB
    ASSERT_TRUE(WritePrivateProfileStructA("s", "k", bytes, 4, "Test.ini"));
    EXPECT_EQ(Read(path), "[s]\nk=01ABFF10BB\n");
    unsigned char back[4] = {};
    ASSERT_TRUE(GetPrivateProfileStructA("s", "k", back, 4, "Test.ini"));
    EXPECT_EQ(std::memcmp(back, bytes, 4), 0);

    // Refused: another size, a wrong checksum, a non-hex digit; the buffer stays as it was.
    const struct {
        const char* text;
        unsigned size;
    } refused[] = {{"01ABFF10BB", 3}, {"01ABFF10BB", 5}, {"01ABFF10BC", 4}, {"01ABFG10BB", 4}, {"", 4}};
    // Four bytes take ten digits with the checksum, so sizes 3 and 5, which need 8 and 12, do not
    // fit the stored text. "BC" is one above the right sum BB, and the empty value has no digits
    // at all.
    for (const auto& r : refused) {
        WriteFile(path, std::string("[s]\nk=") + r.text + "\n");
        unsigned char out[5] = {9, 9, 9, 9, 9};
        EXPECT_FALSE(GetPrivateProfileStructA("s", "k", out, r.size, "Test.ini")) << r.text << " " << r.size;
        EXPECT_EQ(out[0], 9) << r.text;
    }
    WriteFile(path, "[s]\nk=01abff10bb\n");
    EXPECT_TRUE(GetPrivateProfileStructA("s", "k", back, 4, "Test.ini"));
}

TEST_F(Profile, LimitsRefuseOversizedFilesLinesAndNames)
{
    WriteFile(path, "[s]\nk=" + std::string(kProfileMaxLineBytes + 10, 'A') + "\n");
    char buf[8];
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "no", buf, sizeof buf, "Test.ini"), 2u);
    EXPECT_FALSE(WritePrivateProfileStringA("s", "j", "1", "Test.ini"));  // the long line is not ours to drop

    // "[s]\nk=1\n" is 8 bytes, which puts the file 8 bytes over the limit; the key near its start
    // is still not found, because the file is refused whole.
    WriteFile(path, "[s]\nk=1\n" + std::string(kProfileMaxFileBytes, ';'));
    EXPECT_EQ(GetPrivateProfileIntA("s", "k", 0, "Test.ini"), 0u);
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "2", "Test.ini"));
    EXPECT_EQ(std::filesystem::file_size(path), kProfileMaxFileBytes + 8);

    std::filesystem::remove(path);
    EXPECT_FALSE(WritePrivateProfileStringA("s", "a=b", "1", "Test.ini"));
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "line\nbreak", "Test.ini"));
    EXPECT_FALSE(WritePrivateProfileStringA("s]", "k", "1", "Test.ini"));
    // kProfileMaxStructBytes is (16384 - 256) / 2 - 1 = 8063, so 8064 bytes is the smallest size
    // refused for being too large.
    std::string big(kProfileMaxStructBytes + 1, 'x');
    EXPECT_FALSE(WritePrivateProfileStructA("s", "k", big.data(), static_cast<UINT>(big.size()), "Test.ini"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(WritePrivateProfileStructA("s", "k", big.data(), kProfileMaxStructBytes, "Test.ini"));
}

TEST_F(Profile, ASaveLeavesNoFileBesideIt)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(WritePrivateProfileStringA("s", ("k" + std::to_string(i)).c_str(), "v", "Test.ini"));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(orbi::WindowsDirectory()))
        files += e.path().filename().string().find("Test.ini") != std::string::npos ||
                 e.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(Read(path), "[s]\nk0=v\nk1=v\nk2=v\nk3=v\nk4=v\n");
}

}  // namespace

namespace {

TEST_F(Profile, SectionsAreReadAndReplacedWholeWithTheirNeighboursKept)
{
    WriteFile(path, "; head\r\n[Drivers]\r\nMIDI=A.DRV\r\n; note\r\n\r\nwave=b.drv\r\n\r\n[Other]\r\nx=1\r\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(orbi::profile::ReadSection("Test.ini", "drivers", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"MIDI=A.DRV", "; note", "wave=b.drv"}));
    char buf[64];
    // The three lines take 11, 7 and 11 bytes with their zeros, 29 in all; the closing zero is
    // byte 30 and is not counted.
    EXPECT_EQ(GetPrivateProfileSectionA("DRIVERS", buf, sizeof buf, "Test.ini"), 29u);
    EXPECT_EQ(std::string(buf, 30), std::string("MIDI=A.DRV\0; note\0wave=b.drv\0\0", 30));
    EXPECT_EQ(GetPrivateProfileSectionA("DRIVERS", buf, 8, "Test.ini"), 6u) << "cut, two zeros at the end";
    EXPECT_EQ(std::string(buf, 8), std::string("MIDI=A\0\0", 8));

    ASSERT_TRUE(orbi::profile::WriteSection("Test.ini", "DRIVERS", {"midi=orbimidi.so", "wave=b.drv"}));
    // The note and the blank line between the entries go with the old content, while the blank
    // line before [Other] stays. New lines take the file's "\r\n" here, but the section added at
    // the end below is written with "\n".
    EXPECT_EQ(Read(path), "; head\r\n[Drivers]\r\nmidi=orbimidi.so\r\nwave=b.drv\r\n\r\n[Other]\r\nx=1\r\n");
    ASSERT_TRUE(WritePrivateProfileSectionA("New", "a=1\0b=2\0", "Test.ini"));
    EXPECT_EQ(Read(path), "; head\r\n[Drivers]\r\nmidi=orbimidi.so\r\nwave=b.drv\r\n\r\n[Other]\r\nx=1\r\n[New]\na=1\nb=2\n");
    EXPECT_FALSE(orbi::profile::WriteSection("Test.ini", "New", {"[Sneaky]"})) << "a line that opens a section";
    EXPECT_FALSE(orbi::profile::ReadSection("Test.ini", "Missing", lines));
    EXPECT_TRUE(lines.empty());
}

TEST_F(Profile, LongValuesAndSectionsReadWhole)
{
    const std::string value(5000, 'v');
    ASSERT_TRUE(WritePrivateProfileStringA("S", "K", value.c_str(), "Test.ini"));
    std::string got;
    ASSERT_TRUE(orbi::profile::ReadString("Test.ini", "s", "k", got));
    EXPECT_EQ(got, value);
    std::vector<std::string> many;
    // Makes over 11000 bytes of lines, so a read through a small fixed buffer would lose some and
    // fail the comparison.
    for (int i = 0; i < 400; ++i)
        many.push_back("MIDI" + std::to_string(i) + "=" + std::string(20, 'x'));
    ASSERT_TRUE(orbi::profile::WriteSection("Test.ini", "S", many));
    std::vector<std::string> lines;
    ASSERT_TRUE(orbi::profile::ReadSection("Test.ini", "S", lines));
    EXPECT_EQ(lines, many);
    EXPECT_FALSE(orbi::profile::ReadString("Test.ini", "S", "K", got)) << "the section was replaced";
    EXPECT_TRUE(got.empty());
}

}  // namespace
