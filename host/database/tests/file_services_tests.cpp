/*
 * Runs CSoundseekFileServices against real files, links, pipes and sparse files, and compares its
 * answers with exact values. The path and drive tests first give letters to folders with Map,
 * because a path's answers depend on which drive's folder holds it; the listing, time, mode and
 * delete tests build what they need under Root(). The log test reads its result back from the
 * state folder instead. Two tests take another course when run as root, since root passes
 * permission checks that would otherwise decide the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/database/file_services.h"
#include "host/database/tests/drive_map_fixture.h"

namespace {

using orbi::db::CSoundseekFileServices;
using orbi::db::OptString;

// GoogleTest builds a new fixture for each test, so `fs` starts fresh and the position of a drive
// enumeration cannot leak from one test into the next.
class FileServices : public orbi::db::testing::DriveMapFixture {
protected:
    CSoundseekFileServices fs;
};

// Binary mode keeps CR LF as stored. A missing file gives an empty string, so a caller learns of
// it only through its own comparison.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary, so the file is flushed and closed when
// the statement ends, and the next call sees the whole data.
void Touch(const std::string& path, const std::string& data = "x")
{
    std::ofstream(path, std::ios::binary) << data;
}

// The usual CRC-32 starts from all ones and complements its result, giving 0xCBF43926 for
// "123456789". Here the seed is used as passed and the result comes back raw, so the same text
// gives 0x2DFD2D88; swapping in a stock routine would change the keys made by PathKey.
TEST(FileServicesCrc, UpdateStartsFromZeroWithoutComplement)
{
    CSoundseekFileServices fs;
    EXPECT_EQ(fs.Crc(3, 0, "abc"), 0xCA6598D0u);
    EXPECT_EQ(fs.Crc(9, 0, "123456789"), 0x2DFD2D88u);
    EXPECT_EQ(fs.PathKey("123456789"), 0x2DFD2D88u);
    // The update continues: two halves give the whole.
    EXPECT_EQ(fs.Crc(5, fs.Crc(4, 0, "1234"), "56789"), 0x2DFD2D88u);
    // With a length of zero the seed comes back untouched.
    EXPECT_EQ(fs.Crc(0, 7, ""), 7u);
}

// C is the temporary folder, D a folder inside it (a drive below another drive), and
// "mnt/data2" beside D belongs to C.
TEST_F(FileServices, PathSplittingTable)
{
    const std::string c = Map('C', "");
    const std::string d = Map('D', "mnt/data");
    // This path begins with the whole text of D's folder, "mnt/data". Matching by bare prefix
    // would give it to D; the match has to end at a "/".
    std::filesystem::create_directories(c + "/mnt/data2");

    // An empty optional and an empty string are different answers: "x.wav" has the folder "",
    // while "" has no folder at all.
    struct Row {
        std::string path;
        OptString folderName, fileName, baseName, parent, folder;
    };
    const std::nullopt_t none = std::nullopt;
    // A closing "/" marks a folder, and without it the last part is a file name. C's "/A/a.b.orb"
    // gives folder name "A", file "a.b.orb", base "a.b" (cut at the last dot) and C's own folder
    // as parent. A drive's folder has no parent, not even D's, which lies inside C. A doubled "/"
    // gives an empty folder name and no parent.
    const Row rows[] = {
        {c + "/", "(C:)", none, none, none, c + "/"},
        {c + "/A/B/", "B", none, none, c + "/A/", c + "/A/B/"},
        {c + "/A/", "A", none, none, c + "/", c + "/A/"},
        {c + "/A/x.wav", "A", "x.wav", "x", c + "/", c + "/A/"},
        {c + "/A/README", "A", "README", "README", c + "/", c + "/A/"},
        {c + "/A/a.b.orb", "A", "a.b.orb", "a.b", c + "/", c + "/A/"},
        {c + "/x.wav", "(C:)", "x.wav", "x", none, c + "/"},
        {d + "/", "(D:)", none, none, none, d + "/"},
        {d + "/y.orb", "(D:)", "y.orb", "y", none, d + "/"},
        {d + "/S/", "S", none, none, d + "/", d + "/S/"},
        {c + "/mnt/data2/", "data2", none, none, c + "/mnt/", c + "/mnt/data2/"},
        {c + "/A//", "", none, none, none, c + "/A//"},
        {"x.wav", none, none, none, none, ""},
        {"", none, none, none, none, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(fs.FolderNameOf(row.path.c_str()), row.folderName);
        EXPECT_EQ(fs.FileNameOf(row.path.c_str()), row.fileName);
        EXPECT_EQ(fs.BaseNameOf(row.path.c_str()), row.baseName);
        EXPECT_EQ(fs.ParentOf(row.path.c_str()), row.parent);
        // This variant takes the string itself instead of a C string and must agree with ParentOf.
        EXPECT_EQ(fs.ParentOfAndFree(row.path), row.parent);
        EXPECT_EQ(fs.FolderOf(row.path.c_str()), row.folder);
    }
    EXPECT_EQ(fs.FolderNameOf(nullptr), none);
    EXPECT_EQ(fs.FileNameOf(nullptr), none);
    EXPECT_EQ(fs.ParentOf(nullptr), none);

    using Chain = std::vector<std::string>;
    // The chain runs from the drive's folder down, each entry closed by "/"; a file name at the
    // end adds no entry.
    EXPECT_EQ(fs.FolderChainOf((c + "/A/B/").c_str()), (Chain{c + "/", c + "/A/", c + "/A/B/"}));
    EXPECT_EQ(fs.FolderChainOf((c + "/A/x.wav").c_str()), (Chain{c + "/", c + "/A/"}));
    // The chain starts at the path's own drive, not at the drive holding that drive's folder.
    EXPECT_EQ(fs.FolderChainOf((d + "/S/T/z.wav").c_str()), (Chain{d + "/", d + "/S/", d + "/S/T/"}));
    EXPECT_EQ(fs.FolderChainOf((c + "/mnt/data2/z.wav").c_str()),
              (Chain{c + "/", c + "/mnt/", c + "/mnt/data2/"}));
    EXPECT_TRUE(fs.FolderChainOf(nullptr).empty());

    EXPECT_EQ(CSoundseekFileServices::DriveOfPath(d + "/S/z.wav"), 'D');
    EXPECT_EQ(CSoundseekFileServices::DriveOfPath(c + "/mnt/data2/z.wav"), 'C');
    // D's folder belongs to D without its closing "/" too, although it is also a folder inside C.
    EXPECT_EQ(CSoundseekFileServices::DriveOfPath(d), 'D');
}

TEST_F(FileServices, DriveEnumerationGivesTwentySixIdsThenNull)
{
    std::vector<std::string> ids{fs.FirstDrive()};
    // The assertion inside the loop ends the test if HasMoreDrives promises a drive that NextDrive
    // does not give, before the empty optional is read.
    while (fs.HasMoreDrives()) {
        const OptString next = fs.NextDrive();
        ASSERT_TRUE(next);
        ids.push_back(*next);
    }
    EXPECT_EQ(fs.NextDrive(), std::nullopt);
    // This test maps no letter itself, yet expects the full run from A to Z: the ids do not depend
    // on a letter having a folder.
    ASSERT_EQ(ids.size(), 26u);
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(ids[i], std::string(1, static_cast<char>('A' + i)) + ":\\");
    // FirstDrive starts again.
    EXPECT_EQ(fs.FirstDrive(), "A:\\");
    EXPECT_EQ(fs.NextDrive(), "B:\\");
}

TEST_F(FileServices, DriveKindsByIdAndByFolder)
{
    const std::string e = Map('E', "e");
    // The kind depends on the file system that holds the temporary folder, so the expected value
    // is asked for here and not fixed.
    const UINT kind = GetDriveType("E:\\");
    ASSERT_NE(kind, DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(fs.IsFixedDrive("E:\\"), kind == DRIVE_FIXED);
    // "sub" is not created by this test; the answer comes from the drive that holds the path.
    EXPECT_EQ(fs.IsFixedDrive((e + "/sub/").c_str()), kind == DRIVE_FIXED);
    EXPECT_EQ(fs.IsRemoteDrive("E:"), kind == DRIVE_REMOTE);
    // A letter without a folder, and a folder on no drive, are neither.
    EXPECT_FALSE(fs.IsFixedDrive("Q:\\"));
    EXPECT_FALSE(fs.IsRemoteDrive("Q:\\"));
    EXPECT_FALSE(fs.IsFixedDrive("/no/drive/here/"));
    EXPECT_FALSE(fs.IsFixedDrive(nullptr));
}

TEST_F(FileServices, ListingSkipsLinksOtherKindsAndOtherMounts)
{
    // One regular file and one real subfolder stand among three links and a pipe, so each expected
    // list has exactly one entry.
    const std::string f = Root() + "/list";
    std::filesystem::create_directories(f + "/sub");
    Touch(f + "/a.wav");
    ASSERT_EQ(::symlink((f + "/a.wav").c_str(), (f + "/link.wav").c_str()), 0);
    ASSERT_EQ(::symlink((f + "/sub").c_str(), (f + "/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("/", (f + "/toroot").c_str()), 0);
    ASSERT_EQ(::mkfifo((f + "/pipe").c_str(), 0600), 0);

    std::vector<std::string> files, folders;
    fs.ListFolder(f.c_str(), &files, &folders);  // without the closing "/"
    EXPECT_EQ(files, std::vector<std::string>{f + "/a.wav"});
    EXPECT_EQ(folders, std::vector<std::string>{f + "/sub/"});
    // A file's path is accepted as well. As a.wav is the only regular file here, the result equals
    // the listing of its folder.
    EXPECT_EQ(fs.ListFiles((f + "/a.wav").c_str()), std::vector<std::string>{f + "/a.wav"});
    EXPECT_EQ(fs.ListSubfolders((f + "/").c_str()), std::vector<std::string>{f + "/sub/"});

    // A link to a folder is not entered when it is the folder asked for.
    files.clear();
    folders.clear();
    // The closing "/" matters: with it the system resolves the link even for lstat, so the link
    // can be noticed only on the path without it.
    fs.ListFolder((f + "/linkdir/").c_str(), &files, &folders);
    EXPECT_TRUE(files.empty() && folders.empty());

    // "/proc" is a mount of its own below "/": never listed as a subfolder of "/".
    folders.clear();
    // A null list means the caller does not want that kind of entry.
    fs.ListFolder("/", nullptr, &folders);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), "/proc/"), 0);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), "/sys/"), 0);
    for (const std::string& folder : folders) {
        struct statx a {}, b {};
        ASSERT_EQ(::statx(AT_FDCWD, "/", AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &a), 0);
        ASSERT_EQ(::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &b), 0);
        // A kernel that does not report mount ids leaves the bit out of stx_mask, and comparing
        // the fields would then mean nothing.
        if ((a.stx_mask & STATX_MNT_ID) && (b.stx_mask & STATX_MNT_ID)) {
            EXPECT_EQ(a.stx_mnt_id, b.stx_mnt_id) << folder;
        }
    }
}

TEST_F(FileServices, UnreadableFolderListsEmpty)
{
    const std::string f = Root() + "/closed";
    std::filesystem::create_directories(f + "/sub");
    Touch(f + "/a.wav");
    // The other user must be able to pass through Root(); otherwise the child would get empty
    // lists for failing to reach "closed", not for failing to read it.
    ASSERT_EQ(::chmod(Root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0), 0);
    // Root reads every folder: then the listing runs in a child as another user.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit code 3 tells a failed change of user apart from a wrong listing, which gives 1.
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        CSoundseekFileServices child;
        std::vector<std::string> files, folders;
        child.ListFolder(f.c_str(), &files, &folders);
        // _exit skips the exit handlers and buffered output copied from the parent. The result
        // travels as an exit code because a failed expectation in the child would not reach the
        // parent's test run.
        _exit(files.empty() && folders.empty() && child.ListFiles((f + "/").c_str()).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(f.c_str(), 0700);
    // The folder's mode was restored before this check, so a failure here still leaves a folder
    // that can be removed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileServices, TimeAndSize)
{
    const std::string path = Root() + "/t.wav";
    Touch(path, "hello");
    // The first entry is the access time, the second the modification time. FILETIME counts steps
    // of 100 ns, so 123456789 ns becomes 1234567 steps and the last 89 ns are dropped.
    const timespec times[2] = {{1577836800, 123456789}, {1577836800, 123456789}};  // 2020-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FILETIME ft{};
    std::uint32_t size = 0;
    const std::string p = path;
    ASSERT_TRUE(fs.GetTimeAndSize(&p, &ft, &size));
    // (1577836800 + 11644473600) * 10^7 + 1234567 = 0x01D5C036'6917D687
    EXPECT_EQ(ft.dwHighDateTime, 0x01D5C036u);
    EXPECT_EQ(ft.dwLowDateTime, 0x6917D687u);
    EXPECT_EQ(size, 5u);

    // A 5 GiB (+123 bytes) sparse file: the low 32 bits of its size.
    const std::string big = Root() + "/big.wav";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The LL suffix makes the shift 64 bits wide; 5 << 30 does not fit an int.
    ASSERT_EQ(::ftruncate(fd, (5LL << 30) + 123), 0);
    ::close(fd);
    ASSERT_TRUE(fs.GetTimeAndSize(&big, &ft, &size));
    // 5 GiB + 123 is 0x1'4000007B; without the upper part 0x4000007B remains, which is 1 GiB +
    // 123.
    EXPECT_EQ(size, (1u << 30) + 123u);

    const std::string missing = Root() + "/missing.wav";
    EXPECT_FALSE(fs.GetTimeAndSize(&missing, &ft, &size));
    EXPECT_FALSE(fs.GetTimeAndSize(nullptr, &ft, &size));

    // The current time lies after the file's.
    const FILETIME now = fs.CurrentFileTime();
    // The high word grows by one about every 7 minutes, so it alone separates 2020 from now.
    EXPECT_GT(now.dwHighDateTime, 0x01D5C036u);
}

TEST_F(FileServices, FileTestsAndDelete)
{
    const std::string path = Root() + "/e.wav";
    Touch(path);
    EXPECT_TRUE(fs.FileExists(path.c_str()));
    EXPECT_TRUE(fs.FileExistsString(&path));
    EXPECT_FALSE(fs.FileExists(Root().c_str()));  // a folder
    EXPECT_FALSE(fs.FileExists((Root() + "/none").c_str()));
    EXPECT_FALSE(fs.FileExists(nullptr));
    EXPECT_FALSE(fs.FileExistsString(nullptr));
    // Opening a pipe for reading waits for a writer, so a test that simply opened the path would
    // hang here.
    ASSERT_EQ(::mkfifo((Root() + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(fs.FileExists((Root() + "/fifo").c_str()));  // and does not block

    const OptString longPath = fs.LongPath(&path);
    EXPECT_EQ(longPath, path);
    const std::string empty;
    EXPECT_EQ(fs.LongPath(&empty), std::nullopt);
    // A long form longer than the path itself is not taken: the path comes back as given.
    const std::string viaDots = Root() + "/./e.wav";
    // The resolved path is two characters shorter than the one given, so it is taken.
    EXPECT_EQ(fs.LongPath(&viaDots), path);
    ASSERT_EQ(::symlink(path.c_str(), (Root() + "/l").c_str()), 0);
    const std::string shortLink = Root() + "/l";
    // "/l" resolves to "/e.wav", four characters longer, so the link's own path is returned.
    EXPECT_EQ(fs.LongPath(&shortLink), shortLink);

    EXPECT_TRUE(fs.DeleteFile(&path));
    EXPECT_FALSE(fs.FileExists(path.c_str()));
    EXPECT_FALSE(fs.DeleteFile(&path));
    EXPECT_FALSE(fs.DeleteFile(nullptr));
}

TEST_F(FileServices, MakeWritableOnlyOnOwnRegularFilesNeverThroughLinks)
{
    const std::string path = Root() + "/ro.wav";
    Touch(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    mode_t old = 0;
    ASSERT_TRUE(fs.MakeWritable(path.c_str(), &old));
    // The former mode is handed out so that a caller can put it back.
    EXPECT_EQ(old, 0444u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner's write bit is added: 0444 | 0200 = 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Already writable: true, mode unchanged.
    ASSERT_TRUE(fs.MakeWritable(path.c_str(), &old));
    EXPECT_EQ(old, 0644u);

    const std::string target = Root() + "/target.wav";
    Touch(target);
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    ASSERT_EQ(::symlink(target.c_str(), (Root() + "/link.wav").c_str()), 0);
    EXPECT_FALSE(fs.MakeWritable((Root() + "/link.wav").c_str(), &old));
    // chmod follows links, so the target's mode is read to show that the refusal came before a
    // change.
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    EXPECT_FALSE(fs.MakeWritable(Root().c_str(), &old));  // a folder
    EXPECT_FALSE(fs.MakeWritable((Root() + "/none").c_str(), &old));
    EXPECT_FALSE(fs.MakeWritable(nullptr, &old));

    // Only root can give a file away. Root's chmod would succeed on it, so the refusal has to come
    // from comparing the owner.
    if (::geteuid() == 0) {
        // Another user's file is left alone.
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(fs.MakeWritable(target.c_str(), &old));
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
}

TEST_F(FileServices, WriteLogAppendsWithCrLfUnderTheStateFolder)
{
    fs.WriteLog("============ Begining HD Scan\n");
    const std::string line = "Cannot read:\n\t/a/b.wav\n";
    fs.WriteLogString(&line);
    fs.WriteLog(nullptr);
    fs.WriteLogString(nullptr);
    const std::string log = orbi::HomeDirectory() + "/db/error.log";
    // The whole content is compared, so this also shows that the second call appended and that the
    // two null calls wrote nothing.
    EXPECT_EQ(ReadWhole(log), "============ Begining HD Scan\r\nCannot read:\r\n\t/a/b.wav\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // Group and others have no access to the log.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // The current folder is never changed.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    fs.WriteLog("x");
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(cwd, after);
}

}  // namespace
