/*
 * Tests the base layer through its public calls: GUID text, prompts, string tables, handles,
 * paths, drives, MulDiv and the card gate. Much of what they touch belongs to the whole process,
 * so drive letters, the prompt handler, the umask and environment variables are put back after
 * use. Folder cases work below HomeDirectory(), which must therefore be usable, and ORBI_RUNTIME
 * must be set before the run. Cases that need a folder or file of another user run only as root.
 * The gate cases fork children that share its words through a mapping.
 */
#include "platform/base/base.h"
#include "platform/base/card_gate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Guid, TextFormRoundTripsAndRejectsMalformedText)
{
    GUID g = orbi::GuidCreate();
    std::string text = orbi::GuidToString(g);
    // 32 hex digits, 4 hyphens and 2 braces make 38.
    ASSERT_EQ(text.size(), 38u);
    // The top four bits of Data3 hold the GUID version; 4 is the random kind.
    EXPECT_EQ((g.Data3 >> 12), 4);
    auto back = orbi::GuidFromString(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, g);
    EXPECT_NE(orbi::GuidCreate(), g);

    // Braces are optional on reading and case does not matter, but the text written has braces and
    // capitals.
    auto known = orbi::GuidFromString("01234567-89ab-CDEF-0123-456789abcdef");
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->Data1, 0x01234567u);
    EXPECT_EQ(known->Data2, 0x89ABu);
    EXPECT_EQ(known->Data3, 0xCDEFu);
    EXPECT_EQ(known->Data4[0], 0x01);
    EXPECT_EQ(known->Data4[7], 0xEF);
    EXPECT_EQ(orbi::GuidToString(*known), "{01234567-89AB-CDEF-0123-456789ABCDEF}");

    // Each text breaks one rule: nothing at all, empty braces, a digit too few, a wrong separator,
    // a letter that is no hex digit, and an opening brace without its partner.
    for (const char* bad : {"", "{}", "01234567-89ab-cdef-0123-456789abcde", "01234567x89ab-cdef-0123-456789abcdef",
                            "0123456g-89ab-cdef-0123-456789abcdef", "{01234567-89ab-cdef-0123-456789abcdef"})
        EXPECT_FALSE(orbi::GuidFromString(bad).has_value()) << bad;
}

TEST(Guid, BytesAreLittleEndianFields)
{
    auto g = *orbi::GuidFromString("{01020304-0506-0708-090A-0B0C0D0E0F10}");
    std::uint8_t bytes[16];
    orbi::GuidToBytes(g, bytes);
    // The first three fields are stored with the low byte first, so 01020304 becomes 4, 3, 2, 1.
    // The last eight bytes keep the order of the text.
    const std::uint8_t expected[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 16), std::vector<std::uint8_t>(expected, expected + 16));
    EXPECT_EQ(orbi::GuidFromBytes(bytes), g);
}

TEST(Prompt, DefaultAnswerFollowsStyleAndDefaultButton)
{
    struct Case { UINT style; int answer; };
    // Without a default flag the first button answers. MB_DEFBUTTON2 takes the second, which is
    // Retry for Abort, Retry, Ignore, and the icon bits must not disturb the choice.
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

TEST(Prompt, EscapeAnswerIsCancelElseNoWhateverTheDefault)
{
    struct Case { UINT style; int answer; };
    // Cancel wins wherever the box has it. Without it Yes/No answers No, Abort/Retry/Ignore
    // answers Abort, and a lone OK answers OK. The default button flags make no difference.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNO, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON1 | MB_ICONWARNING, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDABORT},
        {MB_RETRYCANCEL | MB_ICONERROR, IDCANCEL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orbi::PromptEscapeAnswer(c.style), c.answer) << std::hex << c.style;
}

TEST(Prompt, HandlerSeesExactTextsAndAnswers)
{
    std::vector<orbi::PromptRequest> seen;
    // The handler refers to the local `seen`, so it must be taken out before this test returns;
    // the old one is kept for that.
    auto old = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        seen.push_back(r);
        return IDNO;
    });
    EXPECT_EQ(orbi::UserPrompt("Overwrite?\r\n", "Caption", MB_YESNO), IDNO);
    ASSERT_EQ(seen.size(), 1u);
    // The line break arrives as "\r\n", neither trimmed nor converted.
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
    // Eight bytes leave room for seven characters and the terminator, which the longer string
    // below runs into.
    char buf[8];
    EXPECT_EQ(table.Load(101, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    // The text is cut to what fits, and the result counts the characters stored, 7, not the length
    // of the full string.
    EXPECT_EQ(table.Load(100, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Error C");
    // An unknown id must empty the buffer, which still holds "Error C" from the call before.
    EXPECT_EQ(table.Load(5, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(table.Get(100), "Error Code %x: %s");
    EXPECT_EQ(table.Get(7), "");
}

TEST(Handles, CloseReleasesTheObjectOnceAndOnlyForKnownValues)
{
    // Counts its living instances through a pointer to the test's own counter, so the test can see
    // exactly when an object is destroyed.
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
    // Closing makes the value unknown at once, but `held` still owns a share of the object, so the
    // count stays at 2 until the reset below.
    EXPECT_EQ(CloseHandle(a), TRUE);
    EXPECT_EQ(orbi::HandleTarget(a), nullptr);
    EXPECT_EQ(alive, 2);
    held.reset();
    EXPECT_EQ(alive, 1);

    // The last error is cleared first, so the code read afterwards can only come from the second
    // close.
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
    // "/a/b/cd" has 7 characters and fills the field exactly with its terminator; "/a/b/cde" would
    // need 9 bytes.
    char field[8];
    // The filler shows whether a refused copy wrote anything.
    std::memset(field, 'x', sizeof field);
    EXPECT_TRUE(orbi::CopyPathToField(field, sizeof field, "/a/b/cd"));
    EXPECT_STREQ(field, "/a/b/cd");
    std::memset(field, 'x', sizeof field);
    SetLastError(0);
    EXPECT_FALSE(orbi::CopyPathToField(field, sizeof field, "/a/b/cde"));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(field[0], 'x');  // untouched, never cut
    // The literal has a NUL in its middle, and the text after it must not be read.
    EXPECT_EQ(orbi::PathFromField("abc\0def", 7), "abc");
    // No NUL lies within the first 4 bytes, so the size alone ends the text.
    EXPECT_EQ(orbi::PathFromField("abcdefg", 4), "abcd");
}

TEST(Paths, WindowsPathsFromOldFilesAreTranslated)
{
    // The trailing slash is there on purpose: translated paths must not get a double one.
    orbi::SetDriveFolder('d', "/media/cdrom/");
    struct Case { const char* in; const char* out; };
    // No folder is set for C, so its paths start at the root, while D's start at its folder. "D:"
    // alone keeps a slash at the end.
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
    // The letter's case does not matter, and the folder comes back as it was set, trailing slash
    // included.
    EXPECT_EQ(orbi::DriveFolder('D'), "/media/cdrom/");
    EXPECT_EQ(orbi::DriveFolder('c'), "");
    EXPECT_EQ(orbi::DriveFolder('1'), "");
    // Clears the letter again, since the drive table is shared by all tests of the process.
    orbi::SetDriveFolder('d', "");
    EXPECT_EQ(orbi::DriveFolder('d'), "");
}

TEST(Drives, TheMountEntryThatHoldsAFolderGivesItsKind)
{
    // Lines in the form of /proc/self/mounts. The doubled backslash puts the four characters \040
    // into the text, the table's way of writing a space, and "/data" appears twice to test one
    // mount over another.
    const char* table =
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "server:/export /srv/nfs nfs4 rw 0 0\n"
        "//nas/share /srv/smb cifs rw 0 0\n"
        "me@host:/x /srv/ssh fuse.sshfs rw 0 0\n"
        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
        "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
        "/dev/sdc1 /run/media/me/disk exfat rw 0 0\n"
        "/dev/sdd1 /data xfs rw 0 0\n"
        "tmpfs /data tmpfs rw 0 0\n";
    struct Case { const char* folder; UINT kind; };
    // "/media/cdrom" and "/media/usb stick" both lie below "/media", but the disc's type decides
    // before the place does. "/proc/1" has an entry, yet its type is one that maps to
    // DRIVE_UNKNOWN.
    const Case cases[] = {
        {"/", DRIVE_FIXED},
        {"/home/me/sounds", DRIVE_FIXED},
        {"/proc/1", DRIVE_UNKNOWN},
        {"/tmp/x", DRIVE_RAMDISK},
        {"/tmpx", DRIVE_FIXED},  // a mount point is a whole folder name
        {"/srv/nfs/a", DRIVE_REMOTE},
        {"/srv/smb", DRIVE_REMOTE},
        {"/srv/ssh/b", DRIVE_REMOTE},
        {"/media/cdrom", DRIVE_CDROM},
        {"/media/usb stick/x", DRIVE_REMOVABLE},
        {"/run/media/me/disk", DRIVE_REMOVABLE},
        {"/data/a", DRIVE_RAMDISK},  // the later mount over the same place wins
    };
    for (const auto& c : cases)
        EXPECT_EQ(orbi::DriveTypeOfFolder(c.folder, table), c.kind) << c.folder;
    // With no mount entry at all, not even the root gives a kind.
    EXPECT_EQ(orbi::DriveTypeOfFolder("/x", ""), DRIVE_UNKNOWN);
}

TEST(Drives, APathTakesTheKindOfTheMountThatHoldsIt)
{
    std::ifstream in("/proc/self/mounts");
    const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // DriveTypeOfPath resolves links itself, while DriveTypeOfFolder compares text, so the folder
    // has to be resolved here for the two to agree.
    const std::string here = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
    // A file that does not exist yet lies on its folder's drive.
    EXPECT_EQ(orbi::DriveTypeOfPath(here + "/not-made-yet.orb"), orbi::DriveTypeOfFolder(here, table));
    // "/proc/self" is a link to the process's own folder, which is still on the proc mount.
    EXPECT_EQ(orbi::DriveTypeOfPath("/proc/self/status"), DRIVE_UNKNOWN);
}

TEST(Drives, FreeSpaceIsWhatTheFileSystemOffersAUserAndAFolderThatIsNotThereFails)
{
    const std::string here = orbi::HomeDirectory();
    std::uint64_t free = 0;
    ASSERT_TRUE(orbi::FreeDiskBytes(here, free));
    // The measure std::filesystem takes (other writers on the machine may move it a little).
    const auto available = static_cast<double>(std::filesystem::space(here).available);
    // The tolerance is 1 GiB, since the two measurements are taken one after the other.
    EXPECT_NEAR(static_cast<double>(free), available, 1024.0 * 1024 * 1024);
    EXPECT_GT(free, 0u);
    // The odd starting value shows that a failed call leaves its output alone.
    std::uint64_t untouched = 7;
    EXPECT_FALSE(orbi::FreeDiskBytes(here + "/no/such/folder", untouched));
    EXPECT_FALSE(orbi::FreeDiskBytes("", untouched));
    EXPECT_EQ(untouched, 7u);
}

TEST(Paths, TheReadOnlyAttributeIsTheOwnersWritePermission)
{
    // The process id in the name keeps runs at the same time from using one file.
    const std::string path = std::filesystem::temp_directory_path().string() + "/ro-" + std::to_string(::getpid());
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before its mode is looked at.
    std::ofstream(path) << "x";
    EXPECT_FALSE(orbi::IsReadOnlyFile(path));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(orbi::IsReadOnlyFile(path));  // also for root, who could write it anyway
    EXPECT_EQ(orbi::ClearReadOnlyFile(path), 0);
    EXPECT_FALSE(orbi::IsReadOnlyFile(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0444 plus the owner's write bit 0200 is 0644; group and others gain nothing.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ::unlink(path.c_str());
    // A missing file is not read-only, but clearing the attribute reports why it could not.
    EXPECT_FALSE(orbi::IsReadOnlyFile(path));
    EXPECT_EQ(orbi::ClearReadOnlyFile(path), ENOENT);
}

TEST(Drives, OnlyLettersWithAnExistingFolderExist)
{
    const std::string here = std::filesystem::temp_directory_path().string();
    orbi::SetDriveFolder('e', here);
    // F is in the table, but its folder does not exist, so it must not count as a drive.
    orbi::SetDriveFolder('f', here + "/no-such-folder-here");
    const DWORD drives = GetLogicalDrives();
    // E is the fifth letter and so bit 4; F is bit 5.
    EXPECT_NE(drives & (1u << 4), 0u);
    EXPECT_EQ(drives & (1u << 5), 0u);
    EXPECT_EQ(orbi::DriveFolder('E'), here);
    EXPECT_NE(GetDriveType("E:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveType("F:"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveType("?:"), DRIVE_NO_ROOT_DIR);
    // Both letters are cleared for the tests that follow, and the mask read next must lose E's
    // bit.
    orbi::SetDriveFolder('e', "");
    orbi::SetDriveFolder('f', "");
    EXPECT_EQ(GetLogicalDrives() & (1u << 4), 0u);
}

TEST(Paths, NamePartsLookOnlyAfterTheLastSlash)
{
    // The only dot is in the folder's name, so there is no extension to find, and
    // PathWithExtension must add one instead of cutting the folder.
    EXPECT_EQ(orbi::PathExtension("/a.b/c"), "");
    EXPECT_EQ(orbi::PathExtension("/a.b/c.orb"), "orb");
    EXPECT_EQ(orbi::PathExtension("/a/.hidden"), "");
    EXPECT_EQ(orbi::PathWithExtension("/a.b/c", "log"), "/a.b/c.log");
    EXPECT_EQ(orbi::PathWithExtension("/a.b/c.orb", "log"), "/a.b/c.log");
    // An empty extension takes the dot away too.
    EXPECT_EQ(orbi::PathWithExtension("c.orb", ""), "c");
    EXPECT_EQ(orbi::PathFolder("/x/y/z.wav"), "/x/y");
    // A file in the root has "/" as its folder, while a bare name has none; the two must stay
    // distinct.
    EXPECT_EQ(orbi::PathFolder("/z.wav"), "/");
    EXPECT_EQ(orbi::PathFolder("z.wav"), "");
    EXPECT_EQ(orbi::PathName("/x/y/z.wav"), "z.wav");
    EXPECT_EQ(orbi::PathJoin("/x/", "y"), "/x/y");
}

TEST(Paths, CanonicalComparisonIsExact)
{
    std::string home = orbi::HomeDirectory();
    // The folder is made for real, while "f.orb" never is, so the comparison also covers a path
    // whose last name does not exist.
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
    // A name as long as sun_path leaves no byte for the terminator; one character less is the
    // longest that fits.
    EXPECT_FALSE(orbi::UnixSocketAddress(std::string(sizeof address.sun_path, 'a'), &address));
    EXPECT_TRUE(orbi::UnixSocketAddress(std::string(sizeof address.sun_path - 1, 'a'), &address));
    EXPECT_FALSE(orbi::UnixSocketAddress("", &address));
    // The length is passed along because the string would otherwise end at the NUL and look like a
    // valid "a".
    EXPECT_FALSE(orbi::UnixSocketAddress(std::string("a\0b", 3), &address));
    EXPECT_EQ(orbi::AsciiLower("\\\\.\\GLOBAL\\KxWave1"), "\\\\.\\global\\kxwave1");
    // Only ASCII letters change; punctuation and the two bytes above 0x7F stay.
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
    // The variable must be set before the run, since a string cannot be made from the null that
    // getenv returns otherwise.
    std::string saved = std::getenv("ORBI_RUNTIME");
    setenv("ORBI_RUNTIME", link.c_str(), 1);
    // `run` itself was accepted above, so it is the link as last name that causes the refusal.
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
    // A separate chmod, because the umask would take bits out of the mode given to mkdir.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    setenv("ORBI_RUNTIME", open.c_str(), 1);
    EXPECT_EQ(orbi::RuntimeDirectory(), "");
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    // A refused folder is not repaired: its mode must still be 0777.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    setenv("ORBI_RUNTIME", saved.c_str(), 1);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object; string
    // literals do.
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied before setenv, which may invalidate the text that getenv points
        // to.
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty when the variable was not set, so the destructor removes it instead of leaving it set
    // to an empty text.
    std::optional<std::string> m_old;
};

// Looks at a link itself, not its target. The failure value has bits outside 07777, so it can
// equal no real mode.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// A fresh folder for one case, under the test process's own state folder.
std::string Scratch(const std::string& name)
{
    // Asks for the home folder at each call, so it must run before a ScopedEnv points ORBI_HOME
    // elsewhere. Leftovers of an earlier run are removed.
    const std::string dir = orbi::HomeDirectory() + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Paths, StateFolderIsRefusedWhenLinkedForeignOrOpenToOthers)
{
    const std::string base = Scratch("states");
    const std::string privateDir = base + "/private";
    ASSERT_EQ(::mkdir(privateDir.c_str(), 0700), 0);
    struct Case {
        const char* name;
        mode_t mode;  // 0: made by the case itself
        const char* reason;  // null: accepted
        bool needsRoot = false;
    };
    // Others may read the folder (0755) but not write in it. "sticky" fails although the same mode
    // is fine on the way to a runtime folder, and "othersonly" shows that the bits of others count
    // without those of the group.
    const Case cases[] = {
        {"plain", 0755, nullptr},
        {"closed", 0700, nullptr},
        {"world", 0777, "it is open to others for writing (mode 0777)"},
        {"group", 0775, "it is open to others for writing (mode 0775)"},
        {"othersonly", 0702, "it is open to others for writing (mode 0702)"},
        {"sticky", 01777, "it is open to others for writing (mode 1777)"},
        {"link", 0, "it is a symbolic link"},
        {"file", 0, "it is not a folder"},
        {"foreign", 0700, "it belongs to user nobody (uid 65534)", true},
        {"foreignclosed", 0755, "it belongs to user nobody (uid 65534)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root may give a folder away, so these cases are noted as skipped while the rest
        // still run.
        if (c.needsRoot && geteuid() != 0) {
            RecordProperty(std::string("skipped_") + c.name, "needs root to give a folder to another user");
            continue;
        }
        const std::string dir = base + "/" + c.name;
        if (std::string(c.name) == "link") {
            ASSERT_EQ(::symlink(privateDir.c_str(), dir.c_str()), 0);
        } else if (std::string(c.name) == "file") {
            std::ofstream(dir) << "x";
        } else {
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            // Sets the exact mode, which mkdir could not do under a umask.
            ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
            if (c.needsRoot) {
                ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
            }
        }
        // The slash at the end would let a plain lstat follow the "link" case. The expected path
        // and messages have none, so this also tests the trimming.
        ScopedEnv home("ORBI_HOME", dir + "/");
        SetLastError(0);
        if (!c.reason) {
            EXPECT_EQ(orbi::HomeDirectory(), dir);
            // An accepted home must also take a subfolder, made with 0700 even where the home
            // itself is 0755.
            EXPECT_EQ(orbi::StateFolder("registry"), dir + "/registry");
            EXPECT_EQ(ModeOf(dir + "/registry"), 0700u);
            continue;
        }
        EXPECT_EQ(orbi::HomeDirectory(), "");
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(orbi::FolderRefusal(), "the state folder " + dir + " is refused: " + c.reason);
        // StateFolder asks HomeDirectory first, so a refused home stops it before it makes
        // anything.
        EXPECT_EQ(orbi::StateFolder("registry"), "");
        EXPECT_EQ(orbi::WindowsDirectory(), "");
        EXPECT_FALSE(std::filesystem::exists(dir + "/registry")) << "nothing is made in a refused folder";
        EXPECT_FALSE(std::filesystem::exists(privateDir + "/registry")) << "nor through a link";
    }
}

TEST(Paths, StateFolderAndItsSubfoldersAreMade0700WhateverTheUmask)
{
    // Under umask 0 a folder keeps exactly the mode it is made with, so anything wider than 0700
    // would show.
    for (mode_t mask : {mode_t(022), mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const std::string base = Scratch("made");
        // None of "a", "b" and "orbi" exists yet, so the parents must be made as well.
        ScopedEnv home("ORBI_HOME", base + "/a/b/orbi");
        // The umask belongs to the whole process; it is put back before the checks, so a failing
        // one cannot leave it changed.
        const mode_t old = ::umask(mask);
        const std::string dir = orbi::HomeDirectory();
        const std::string sub = orbi::StateFolder("registry");
        const int fd = orbi::OpenStateFile(sub + "/state.dat", O_RDWR | O_CREAT);
        ::umask(old);
        EXPECT_EQ(dir, base + "/a/b/orbi");
        for (const char* made : {"/a", "/a/b", "/a/b/orbi", "/a/b/orbi/registry"})
            EXPECT_EQ(ModeOf(base + made), 0700u) << made;
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(ModeOf(sub + "/state.dat"), 0600u);
    }
    // A folder of the state folder that is a link, or a name that is not plain, is refused.
    const std::string base = Scratch("subs");
    ScopedEnv home("ORBI_HOME", base);
    // The home is acceptable here and only the subfolder is a link, so the refusal must name the
    // subfolder.
    ASSERT_EQ(::symlink("/tmp", (base + "/registry").c_str()), 0);
    EXPECT_EQ(orbi::StateFolder("registry"), "");
    EXPECT_EQ(orbi::FolderRefusal(), "the state folder " + base + "/registry is refused: it is a symbolic link");
    // Each of these would lead to the home itself, to its parent, or more than one level down.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(orbi::StateFolder(bad), "") << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
    }
}

TEST(Paths, StateFilesAre0600AndNeverReachedThroughALink)
{
    const std::string dir = Scratch("files");
    const std::string open = dir + "/open.db";
    std::ofstream(open) << "kept";
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    // Opening succeeds and narrows the mode as a side effect: 0644 becomes 0600.
    int fd = orbi::OpenStateFile(open, O_RDWR);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ModeOf(open), 0600u) << "a state file left open to others is closed to them";

    const std::string target = dir + "/target";
    std::ofstream(target) << "target";
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/link.db").c_str()), 0);
    // O_CREAT must not turn the link into a way to open or make its target.
    EXPECT_EQ(orbi::OpenStateFile(dir + "/link.db", O_RDWR | O_CREAT), -1);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ModeOf(target), 0644u) << "the link's target is left alone";

    ASSERT_EQ(::mkdir((dir + "/folder.db").c_str(), 0700), 0);
    // A plain open would succeed on a folder for reading, so it is the test for a regular file
    // that refuses it.
    EXPECT_EQ(orbi::OpenStateFile(dir + "/folder.db", O_RDONLY), -1);
    // Without O_CREAT a missing file is an error of its own, distinct from a refused one.
    EXPECT_EQ(orbi::OpenStateFile(dir + "/missing.db", O_RDWR), -1);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Leaves the test here for ordinary users; the checks above have already run.
    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to make";
    const std::string foreign = dir + "/foreign.db";
    std::ofstream(foreign) << "theirs";
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(foreign.c_str(), 0666), 0);
    // Root could open this file, so the refusal comes from the owner check alone, and the mode
    // must stay as it was.
    EXPECT_EQ(orbi::OpenStateFile(foreign, O_RDWR), -1);
    EXPECT_EQ(ModeOf(foreign), 0666u);
}

TEST(Paths, RuntimeFolderIsCheckedOnTheWholeWayToIt)
{
    const std::string base = Scratch("runs");
    // Makes a folder below `base` with an exact mode and, when asked, another owner, which only
    // root can set.
    auto folder = [&](const std::string& name, mode_t mode, uid_t owner = geteuid()) {
        const std::string dir = base + "/" + name;
        std::filesystem::create_directories(dir);
        EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
        if (owner != geteuid()) {
            EXPECT_EQ(::chown(dir.c_str(), owner, owner), 0);
        }
        return dir;
    };
    const std::string safe = folder("safe", 0755);
    const std::string open = folder("open", 0777);
    const std::string sticky = folder("sticky", 01777);
    // Three links: one inside a folder open to all, one in a safe place, and a relative one that
    // leads out of the safe folder into the open one.
    ASSERT_EQ(::symlink(safe.c_str(), (open + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(safe.c_str(), (base + "/safelink").c_str()), 0);
    ASSERT_EQ(::symlink("../open", (safe + "/up").c_str()), 0);

    struct Case {
        std::string path;
        std::string fault;  // empty: accepted
        bool needsRoot = false;
    };
    // A folder on the way may be sticky or reached through a link, but not plainly open to others,
    // even if a link then leads to a safe place. "safelink" on its own fails because the last name
    // may not be a link.
    std::vector<Case> cases = {
        {sticky + "/run", ""},
        {safe + "/run", ""},
        {base + "/safelink/run2", ""},
        {safe + "/x/../run3", ""},
        {open + "/run", open + " is open to others for writing (mode 0777)"},
        {open + "/link/run4", open + " is open to others for writing (mode 0777)"},
        {safe + "/up/run5", open + " is open to others for writing (mode 0777)"},
        {base + "/safelink", base + "/safelink is a symbolic link"},
    };
    // "theirs" fails on the way although the folder below it is root's own; "foreignrun" fails as
    // the last folder itself.
    if (geteuid() == 0) {
        const std::string theirs = folder("theirs", 0755, 65534);
        const std::string theirRun = folder("theirs/run", 0700);
        const std::string foreignRun = folder("foreignrun", 0700, 65534);
        cases.push_back({theirRun, theirs + " belongs to user nobody (uid 65534)"});
        cases.push_back({foreignRun, foreignRun + " belongs to user nobody (uid 65534)"});
    } else {
        RecordProperty("skipped", "folders of another user need root to make");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScopedEnv run("ORBI_RUNTIME", c.path);
        const std::string got = orbi::RuntimeDirectory();
        if (c.fault.empty()) {
            // The path comes back as it was given, with "x/.." and links still in it.
            EXPECT_EQ(got, c.path);
            EXPECT_EQ(ModeOf(got), 0700u);
        } else {
            EXPECT_EQ(got, "");
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(orbi::FolderRefusal(), "the runtime folder " + c.path + " is refused: " + c.fault);
        }
    }
    // The walk stops at the open folder, before it would make the next name.
    EXPECT_FALSE(std::filesystem::exists(open + "/run")) << "nothing is made below a folder others can write";
    // Following the link in the open folder would have put "run4" here.
    EXPECT_FALSE(std::filesystem::exists(safe + "/run4"));
}

TEST(MulDiv, RoundsHalfAwayFromZeroOnA64BitProduct)
{
    // 81*127 = 10287, and 10287/80 = 128.59 gives 129; -21/2 = -10.5 gives -11. A zero divisor or
    // a result beyond 32 bits gives -1: 0x40000000*4/2 is 2^31, one too many, while dividing by 4
    // fits, although the product needs more than 32 bits.
    const struct {
        int a, b, c, want;
    } cases[] = {
        {1, 1, 2, 1},     {-1, 1, 2, -1},   {1, -1, 2, -1},  {-1, -1, -2, -1}, {2, 1, 3, 1},   {1, 1, 3, 0},
        {81, 127, 80, 129}, {5, 127, 80, 8}, {109, 127, 109, 127}, {0, 5, 7, 0},  {1, 1, 0, -1},
        {0x40000000, 4, 2, -1}, {0x40000000, 4, 4, 0x40000000}, {INT32_MIN, 1, -1, -1}, {-7, 3, 2, -11},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

// --- The card gate's changers of processes nobody learns of ----------------------------------
// The gate's words shared as between processes; forked children count in them as a forked
// client does, which no server learns of.
struct SharedGate {
    // Null when the mapping failed, so each test asserts it before use.
    std::atomic<std::uint32_t>* words = nullptr;
    SharedGate()
    {
        // The mapping is shared and not copied on fork, so what a child writes to the words is
        // seen here.
        void* p = mmap(nullptr, sizeof(std::uint32_t) * orbi::kCardGateWords, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // Constructs the atomics in place, all starting at zero.
        if (p != MAP_FAILED)
            words = new (p) std::atomic<std::uint32_t>[orbi::kCardGateWords]();
    }
    ~SharedGate()
    {
        if (words)
            munmap(words, sizeof(std::uint32_t) * orbi::kCardGateWords);
    }
    // Reads the low 29 bits of the first word and leaves out the top three.
    std::uint32_t ChangersInStateWord() const { return words[0].load() & 0x1FFFFFFFu; }
};

// A child that enters the gate and ends there (as one killed inside) once let go.
struct ChildInsideTheGate {
    // The child reports over `told` and waits on `hold`. The value -1 marks an end that is not
    // open, so the destructor skips it.
    int told[2] = {-1, -1}, hold[2] = {-1, -1};
    pid_t pid = -1;

    // Forks the child and waits until it is inside; false when that failed.
    bool Start(std::atomic<std::uint32_t>* gate)
    {
        if (pipe(told) != 0 || pipe(hold) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            // The child must drop its own copy of the writing end, or its read below would never
            // see the end of the pipe.
            close(hold[1]);
            orbi::CardGateEnter(gate, 0);
            char c = 1;
            // Written only after the enter call has returned, so the parent's read proves that the
            // child is inside.
            if (write(told[1], &c, 1) != 1)
                _exit(2);
            // Blocks until the parent closes its end; read then returns 0.
            while (read(hold[0], &c, 1) > 0) {
            }
            // Ends without CardGateLeave, as a killed client would, and _exit also keeps the child
            // from running the parent's test cleanup.
            _exit(0);
        }
        char c;
        return pid > 0 && read(told[0], &c, 1) == 1;
    }
    // Lets the child end and reaps it; true once it has.
    bool End()
    {
        // This lets the child go. The -1 keeps the destructor from closing the same number again,
        // which might by then belong to another file.
        close(hold[1]);
        hold[1] = -1;
        // Reaping matters: until waitpid has run, the ended child still exists as a zombie under
        // its pid.
        return pid > 0 && waitpid(pid, nullptr, 0) == pid;
    }
    ~ChildInsideTheGate()
    {
        for (int fd : {told[0], told[1], hold[0], hold[1]})
            if (fd >= 0)
                close(fd);
    }
};

TEST(CardGate, AChangerWhoseProcessEndedUnannouncedNoLongerKeepsTheCardAwake)
{
    SharedGate g;
    ASSERT_TRUE(g.words);
    ChildInsideTheGate child;
    // From here the count belongs to a process that will never take it back itself.
    ASSERT_TRUE(child.Start(g.words));
    EXPECT_TRUE(orbi::CardGateBusy(g.words)) << "a changer at work counts";
    ASSERT_TRUE(child.End());
    EXPECT_FALSE(orbi::CardGateBusy(g.words)) << "the ended process's changer still counts";
    // The state word must be clean as well, not just the answer of CardGateBusy.
    EXPECT_EQ(g.ChangersInStateWord(), 0u);
}

TEST(CardGate, SlotsOfProcessesThatEndedUnannouncedAreTakenAgain)
{
    SharedGate g;
    ASSERT_TRUE(g.words);
    // As many forked clients as there are slots, each through the gate and ended.
    for (std::uint32_t i = 0; i < orbi::kCardGateSlots; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            orbi::CardGateLeave(g.words, orbi::CardGateEnter(g.words, 0));
            _exit(0);
        }
        ASSERT_GT(child, 0);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
    }
    // One more, ending inside the gate: it counts where its end can be found.
    ChildInsideTheGate child;
    ASSERT_TRUE(child.Start(g.words));
    // A count in the state word would mean that the child had found no slot, so zero shows that an
    // old one was used again.
    EXPECT_EQ(g.ChangersInStateWord(), 0u) << "no slot was free for it";
    ASSERT_TRUE(child.End());
    EXPECT_FALSE(orbi::CardGateBusy(g.words));
    EXPECT_EQ(g.ChangersInStateWord(), 0u);
}

// A process taken for ended while at work (its pid reused by a new client while the server
// forgets the old one) leaves no count behind when it leaves.
TEST(CardGate, AChangerForgottenWhileAtWorkLeavesNoCountBehind)
{
    SharedGate g;
    ASSERT_TRUE(g.words);
    // The returned pointer goes back to CardGateLeave, which is called even though the process is
    // forgotten in between.
    std::atomic<std::uint32_t>* entered = orbi::CardGateEnter(g.words, 0);
    // Forgets this very process while its changer is still inside; the leave that follows must not
    // take the count down twice.
    orbi::CardGateForget(g.words, getpid());
    orbi::CardGateLeave(g.words, entered);
    EXPECT_FALSE(orbi::CardGateBusy(g.words));
    // Entering once more shows that the gate still counts correctly after the mismatched pair.
    orbi::CardGateEnter(g.words, 0);
    EXPECT_TRUE(orbi::CardGateBusy(g.words)) << "a changer at work after it counts again";
}

}  // namespace
