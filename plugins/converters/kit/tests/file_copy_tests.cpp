// The kit's files: a file written under a temporary name in its folder and renamed when whole,
// and the chunked copy on it (progress per chunk, the source's permission bits), checked by what
// the destination folder holds after each ending: no temporary file, the old destination kept
// unless the copy completed.
#include "plugins/converters/kit/file_copy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "testing/folder_files.h"

namespace {

namespace fs = std::filesystem;
using namespace orbi::conv;
using orbi::testing::FileBytes;
using orbi::testing::FolderNames;
using Names = std::vector<std::string>;

class FileCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        std::string bytes(250001, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        std::ofstream(m_source, std::ios::binary) << bytes;
        ::chmod(m_source.c_str(), 0444);
        std::ofstream(m_destination) << "old";
    }
    void TearDown() override
    {
        SetCopyFaultHook({});
        fs::remove_all(m_dir);
    }
    const std::string m_dir = (fs::temp_directory_path() / ("file_copy_" + std::to_string(::getpid()))).string();
    const std::string m_source = m_dir + "/source.orb";
    const std::string m_destination = m_dir + "/dest.orb";
};

TEST_F(FileCopyTest, APendingFileAppearsOnlyWhenCommittedAndReplacesTheOldOneThen)
{
    {
        PendingFile f(m_dir, "dest.orb");
        ASSERT_TRUE(f.Ok());
        EXPECT_EQ(fs::path(f.TemporaryPath()).parent_path(), fs::path(m_dir)) << "in the destination folder";
        ASSERT_TRUE(f.Write("0123456789", 10));
        ASSERT_TRUE(f.WriteAt(0, "AB", 2));
        EXPECT_EQ(FileBytes(m_destination), "old") << "the old file stays whole meanwhile";
        ASSERT_TRUE(f.Commit());
    }
    EXPECT_EQ(FileBytes(m_destination), "AB23456789");
    EXPECT_EQ(FolderNames(m_dir), (Names{"dest.orb", "source.orb"}));
    struct stat st {};
    ASSERT_EQ(::stat(m_destination.c_str(), &st), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "made as any new file";
    {
        PendingFile dropped(m_dir, "dest.orb");
        ASSERT_TRUE(dropped.Write("new", 3));
    }
    EXPECT_EQ(FileBytes(m_destination), "AB23456789") << "dropped without Commit";
    EXPECT_EQ(FolderNames(m_dir), (Names{"dest.orb", "source.orb"})) << "and its temporary file is gone";

    // A name as long as a file name may be still gets its temporary file.
    const std::string longest(NAME_MAX, 'n');
    PendingFile whole(m_dir, longest);
    ASSERT_TRUE(whole.Ok()) << whole.Error();
    ASSERT_TRUE(whole.Commit());
    EXPECT_TRUE(fs::exists(m_dir + "/" + longest));

    EXPECT_EQ(PendingFile(m_dir + "/missing", "a.wav").Error(), ENOENT);
    EXPECT_EQ(PendingFile(m_dir, "../a.wav").Error(), EINVAL) << "a bare name only";
}

TEST_F(FileCopyTest, CopiesWholeByChunksWithProgressAndTheSourcesMode)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    const CopyResult r = CopyFileWithProgress(m_source, m_destination, [&](std::uint64_t c, std::uint64_t t) {
        steps.emplace_back(c, t);
        return true;
    });
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(FileBytes(m_destination), FileBytes(m_source));
    EXPECT_EQ(steps, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                         {0, 250001}, {100000, 250001}, {200000, 250001}, {250001, 250001}}));
    struct stat st {};
    ASSERT_EQ(::stat(m_destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(FolderNames(m_dir), (Names{"dest.orb", "source.orb"}));

    // Into a pending file the copy waits for its Commit (a help file read from a disc that is
    // swapped out before the output it belongs to is whole).
    PendingFile help(m_dir, "help.html");
    ASSERT_TRUE(CopyIntoPending(m_source, help).Ok());
    EXPECT_FALSE(fs::exists(m_dir + "/help.html"));
    ASSERT_TRUE(help.Commit());
    EXPECT_EQ(FileBytes(m_dir + "/help.html"), FileBytes(m_source));

    // Progress of an empty file is whole, never a division by its size.
    EXPECT_EQ(CopyPercent(0, 0), 100);
    EXPECT_EQ(CopyPercent(50, 200), 25);
    const std::string empty = m_dir + "/empty.wav";
    std::ofstream(empty).close();
    EXPECT_TRUE(CopyFileWithProgress(empty, m_dir + "/empty copy.wav").Ok());
    EXPECT_EQ(FileBytes(m_dir + "/empty copy.wav"), "");
}

TEST_F(FileCopyTest, CancelAndFailuresKeepTheOldDestinationAndLeaveNoTemporaryFile)
{
    const Names before{"dest.orb", "source.orb"};
    CopyResult r = CopyFileWithProgress(m_source, m_destination, [](std::uint64_t c, std::uint64_t) { return c < 100000; });
    EXPECT_TRUE(r.Cancelled());
    EXPECT_EQ(FileBytes(m_destination), "old");
    EXPECT_EQ(FolderNames(m_dir), before);

    SetCopyFaultHook([](std::uint64_t c) { return c >= 200000 ? ENOSPC : 0; });
    r = CopyFileWithProgress(m_source, m_destination);
    EXPECT_EQ(r.error, ENOSPC);
    EXPECT_EQ(FileBytes(m_destination), "old");
    EXPECT_EQ(FolderNames(m_dir), before);
    SetCopyFaultHook({});

    PendingFile cancelled(m_dir, "dest.orb");
    EXPECT_TRUE(CopyIntoPending(m_source, cancelled, [](std::uint64_t, std::uint64_t) { return false; }).Cancelled());
    EXPECT_FALSE(cancelled.Ok()) << "discarded";
    EXPECT_EQ(FolderNames(m_dir), before);

    EXPECT_EQ(CopyFileWithProgress(m_dir + "/missing", m_destination).error, ENOENT);
    EXPECT_EQ(CopyFileWithProgress(m_source, m_dir + "/no/such/folder/x").error, ENOENT);
    EXPECT_EQ(CopyFileWithProgress(m_dir, m_destination).error, EINVAL) << "a folder is no file to copy";
    EXPECT_EQ(FileBytes(m_destination), "old");
    EXPECT_EQ(FolderNames(m_dir), before);
}

}  // namespace
