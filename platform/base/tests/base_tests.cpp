#include "platform/base/base.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Guid, TextFormRoundTripsAndRejectsMalformedText)
{
    GUID g = orbi::GuidCreate();
    std::string text = orbi::GuidToString(g);
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ((g.Data3 >> 12), 4);
    auto back = orbi::GuidFromString(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, g);
    EXPECT_NE(orbi::GuidCreate(), g);

    auto known = orbi::GuidFromString("01234567-89ab-CDEF-0123-456789abcdef");
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->Data1, 0x01234567u);
    EXPECT_EQ(known->Data2, 0x89ABu);
    EXPECT_EQ(known->Data3, 0xCDEFu);
    EXPECT_EQ(known->Data4[0], 0x01);
    EXPECT_EQ(known->Data4[7], 0xEF);
    EXPECT_EQ(orbi::GuidToString(*known), "{01234567-89AB-CDEF-0123-456789ABCDEF}");

    for (const char* bad : {"", "{}", "01234567-89ab-cdef-0123-456789abcde", "01234567x89ab-cdef-0123-456789abcdef",
                            "0123456g-89ab-cdef-0123-456789abcdef", "{01234567-89ab-cdef-0123-456789abcdef"})
        EXPECT_FALSE(orbi::GuidFromString(bad).has_value()) << bad;
}

TEST(Guid, BytesAreLittleEndianFields)
{
    auto g = *orbi::GuidFromString("{01020304-0506-0708-090A-0B0C0D0E0F10}");
    std::uint8_t bytes[16];
    orbi::GuidToBytes(g, bytes);
    const std::uint8_t expected[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 16), std::vector<std::uint8_t>(expected, expected + 16));
    EXPECT_EQ(orbi::GuidFromBytes(bytes), g);
}

TEST(Prompt, DefaultAnswerFollowsStyleAndDefaultButton)
{
    struct Case { UINT style; int answer; };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orbi::PromptDefaultAnswer(c.style), c.answer) << std::hex << c.style;
}

TEST(Prompt, HandlerSeesExactTextsAndAnswers)
{
    std::vector<orbi::PromptRequest> seen;
    auto old = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        seen.push_back(r);
        return IDNO;
    });
    EXPECT_EQ(orbi::UserPrompt("Overwrite?\r\n", "Caption", MB_YESNO), IDNO);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Overwrite?\r\n");
    EXPECT_EQ(seen[0].caption, "Caption");
    EXPECT_EQ(seen[0].style, MB_YESNO);
    orbi::SetPromptHandler(old);
    // The default handler logs and takes the default button.
    EXPECT_EQ(orbi::UserPrompt("x", "y", MB_YESNO | MB_DEFBUTTON2), IDNO);
}

TEST(StringTable, LoadCopiesIntoFixedBuffer)
{
    orbi::StringTable table{{100, "Error Code %x: %s"}, {101, "abc"}};
    char buf[8];
    EXPECT_EQ(table.Load(101, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(table.Load(100, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Error C");
    EXPECT_EQ(table.Load(5, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(table.Get(100), "Error Code %x: %s");
    EXPECT_EQ(table.Get(7), "");
}

TEST(Handles, CloseReleasesTheObjectOnceAndOnlyForKnownValues)
{
    struct Probe : orbi::HandleObject {
        explicit Probe(int* alive) : alive(alive) { ++*alive; }
        ~Probe() override { --*alive; }
        int* alive;
    };
    int alive = 0;
    HANDLE a = orbi::MakeHandle(std::make_shared<Probe>(&alive));
    HANDLE b = orbi::MakeHandle(std::make_shared<Probe>(&alive));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_NE(a, b);
    EXPECT_EQ(alive, 2);
    EXPECT_NE(orbi::HandleAs<Probe>(a), nullptr);

    auto held = orbi::HandleAs<Probe>(a);  // a caller still using the object keeps it alive
    EXPECT_EQ(CloseHandle(a), TRUE);
    EXPECT_EQ(orbi::HandleTarget(a), nullptr);
    EXPECT_EQ(alive, 2);
    held.reset();
    EXPECT_EQ(alive, 1);

    SetLastError(0);
    EXPECT_EQ(CloseHandle(a), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), FALSE);
    EXPECT_EQ(CloseHandle(nullptr), FALSE);
    EXPECT_EQ(CloseHandle(b), TRUE);
    EXPECT_EQ(alive, 0);
    HANDLE c = orbi::MakeHandle(std::make_shared<Probe>(&alive));
    EXPECT_NE(c, a);  // values are not reused
    EXPECT_NE(c, b);
    EXPECT_EQ(CloseHandle(c), TRUE);
}

TEST(Paths, FieldCopyRefusesWhatDoesNotFit)
{
    char field[8];
    std::memset(field, 'x', sizeof field);
    EXPECT_TRUE(orbi::CopyPathToField(field, sizeof field, "/a/b/cd"));
    EXPECT_STREQ(field, "/a/b/cd");
    std::memset(field, 'x', sizeof field);
    SetLastError(0);
    EXPECT_FALSE(orbi::CopyPathToField(field, sizeof field, "/a/b/cde"));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(field[0], 'x');  // untouched, never cut
    EXPECT_EQ(orbi::PathFromField("abc\0def", 7), "abc");
    EXPECT_EQ(orbi::PathFromField("abcdefg", 4), "abcd");
}

TEST(Paths, WindowsPathsFromOldFilesAreTranslated)
{
    orbi::SetDriveFolder('d', "/media/cdrom/");
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"C:\\Sounds\\Piano.wav", "/Sounds/Piano.wav"},
        {"d:\\Akai\\Prog 1.orb", "/media/cdrom/Akai/Prog 1.orb"},
        {"D:", "/media/cdrom/"},
        {"Sounds\\a.wav", "Sounds/a.wav"},
        {"\\\\server\\share\\x.orb", "/server/share/x.orb"},
        {"/already/posix", "/already/posix"},
        {"plain.orb", "plain.orb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orbi::TranslateWindowsPath(c.in), c.out) << c.in;
    EXPECT_EQ(orbi::DriveFolder('D'), "/media/cdrom/");
    EXPECT_EQ(orbi::DriveFolder('c'), "");
    EXPECT_EQ(orbi::DriveFolder('1'), "");
    orbi::SetDriveFolder('d', "");
    EXPECT_EQ(orbi::DriveFolder('d'), "");
}

TEST(Paths, NamePartsLookOnlyAfterTheLastSlash)
{
    EXPECT_EQ(orbi::PathExtension("/a.b/c"), "");
    EXPECT_EQ(orbi::PathExtension("/a.b/c.orb"), "orb");
    EXPECT_EQ(orbi::PathExtension("/a/.hidden"), "");
    EXPECT_EQ(orbi::PathWithExtension("/a.b/c", "log"), "/a.b/c.log");
    EXPECT_EQ(orbi::PathWithExtension("/a.b/c.orb", "log"), "/a.b/c.log");
    EXPECT_EQ(orbi::PathWithExtension("c.orb", ""), "c");
    EXPECT_EQ(orbi::PathFolder("/x/y/z.wav"), "/x/y");
    EXPECT_EQ(orbi::PathFolder("/z.wav"), "/");
    EXPECT_EQ(orbi::PathFolder("z.wav"), "");
    EXPECT_EQ(orbi::PathName("/x/y/z.wav"), "z.wav");
    EXPECT_EQ(orbi::PathJoin("/x/", "y"), "/x/y");
}

TEST(Paths, CanonicalComparisonIsExact)
{
    std::string home = orbi::HomeDirectory();
    std::filesystem::create_directories(home + "/dir");
    EXPECT_TRUE(orbi::SamePath(home + "/dir/../dir/./f.orb", home + "/dir/f.orb"));
    EXPECT_FALSE(orbi::SamePath(home + "/dir/F.orb", home + "/dir/f.orb"));
}

TEST(Paths, SocketAddressesRefuseWhatDoesNotFit)
{
    sockaddr_un address;
    ASSERT_TRUE(orbi::UnixSocketAddress("/run/x.sock", &address));
    EXPECT_EQ(address.sun_family, AF_UNIX);
    EXPECT_STREQ(address.sun_path, "/run/x.sock");
    EXPECT_FALSE(orbi::UnixSocketAddress(std::string(sizeof address.sun_path, 'a'), &address));
    EXPECT_TRUE(orbi::UnixSocketAddress(std::string(sizeof address.sun_path - 1, 'a'), &address));
    EXPECT_FALSE(orbi::UnixSocketAddress("", &address));
    EXPECT_FALSE(orbi::UnixSocketAddress(std::string("a\0b", 3), &address));
    EXPECT_EQ(orbi::AsciiLower("\\\\.\\GLOBAL\\KxWave1"), "\\\\.\\global\\kxwave1");
    EXPECT_EQ(orbi::AsciiUpper(".orb;Wav;\xc3\xa4"), ".ORB;WAV;\xc3\xa4");
}

TEST(Paths, RuntimeDirectoryIsPrivate)
{
    std::string run = orbi::RuntimeDirectory();
    ASSERT_FALSE(run.empty());
    struct stat st {};
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A runtime path that is a link to somewhere else is refused.
    std::string link = orbi::HomeDirectory() + "/runlink";
    std::filesystem::create_directory_symlink(run, link);
    std::string saved = std::getenv("ORBI_RUNTIME");
    setenv("ORBI_RUNTIME", link.c_str(), 1);
    EXPECT_EQ(orbi::RuntimeDirectory(), "");

    // One made here is 0700, parents and all; one that others could write into is refused
    // and left as it was.
    const std::string fresh = orbi::HomeDirectory() + "/fresh/run/";
    setenv("ORBI_RUNTIME", fresh.c_str(), 1);
    EXPECT_EQ(orbi::RuntimeDirectory(), orbi::HomeDirectory() + "/fresh/run");
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string open = orbi::HomeDirectory() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    setenv("ORBI_RUNTIME", open.c_str(), 1);
    EXPECT_EQ(orbi::RuntimeDirectory(), "");
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    setenv("ORBI_RUNTIME", saved.c_str(), 1);
}

}  // namespace
