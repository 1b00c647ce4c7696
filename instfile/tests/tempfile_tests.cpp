// Temporary file names: private folder, exclusive creation, the process-wide counter.
#include <cstdlib>
#include <sys/stat.h>

#include "instfile/tests/vox_test_util.h"

namespace {

using namespace voxtest;

// The inherited SetUp points the library at a new m_tempDir and sets its name counter to 0, so the
// tests can expect exact numbers in the names.
class TempFiles : public VoxTest {};

// Permission bits of the path itself: lstat does not follow a symbolic link. If the call fails,
// the zeroed struct gives mode 0 and the expectation reports the path.
mode_t Mode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST_F(TempFiles, NamesAreCreatedExclusivelyInAPrivateFolder)
{
    std::string dir;
    EXPECT_EQ(CVoxFile::GetTempDir(dir), 1);
    EXPECT_EQ(dir, m_tempDir + "/");
    EXPECT_EQ(std::string(CVoxFile::GetTempDir()), m_tempDir);

    std::string first, second, third;
    ASSERT_EQ(CVoxFile::GetTempFilespec(first, "wav"), 1);
    const std::string folder = orbi::PathFolder(first);
    EXPECT_EQ(orbi::PathFolder(folder), m_tempDir);
    EXPECT_EQ(orbi::PathName(first), "ZR000000.wav");
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(first), 0600u);  // the name is taken: the file exists, empty
    EXPECT_EQ(std::filesystem::file_size(first), 0u);

    // The counter runs on across extensions, and the second name shares the folder made for the
    // first.
    ASSERT_EQ(CVoxFile::GetTempFilespec(second, "orb"), 1);
    EXPECT_EQ(second, folder + "/ZR000001.orb");

    // A file already holding the next name is never reused.
    WriteBytes(folder + "/ZR000002.dxl", Text("someone else's"));
    ASSERT_EQ(CVoxFile::GetTempFilespec(third, "dxl"), 1);
    EXPECT_EQ(third, folder + "/ZR000003.dxl");
    EXPECT_EQ(ReadBytes(folder + "/ZR000002.dxl"), Text("someone else's"));

    // The folder is made again when it disappears.
    std::filesystem::remove_all(folder);
    std::string again;
    // Numbers 0, 1 and 3 were handed out and 2 was skipped, so a new folder continues at 4 instead
    // of restarting.
    ASSERT_EQ(CVoxFile::GetTempFilespec(again, "wav"), 1);
    EXPECT_EQ(orbi::PathName(again), "ZR000004.wav");
    EXPECT_EQ(Mode(orbi::PathFolder(again)), 0700u);
}

TEST_F(TempFiles, TheMillionNamesRunOut)
{
    // Start at the last number that fits six digits: one name is still given, then the call
    // returns 0 and empties the string.
    CVoxFile::m_nTempFileNumber = 999999;
    std::string name;
    ASSERT_EQ(CVoxFile::GetTempFilespec(name, "wav"), 1);
    EXPECT_EQ(orbi::PathName(name), "ZR999999.wav");
    EXPECT_EQ(CVoxFile::GetTempFilespec(name, "wav"), 0);
    EXPECT_EQ(name, "");
}

TEST_F(TempFiles, AMissingConfiguredFolderFallsBackToTheSystemOne)
{
    const std::string system = ScratchPath("systemtmp");
    std::filesystem::create_directories(system);
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", system.c_str(), 1);
    CVoxFile::SetTempDir(ScratchPath("not-there").c_str());
    std::string dir, name;
    CVoxFile::GetTempDir(dir);
    EXPECT_EQ(dir, system + "/");
    ASSERT_EQ(CVoxFile::GetTempFilespec(name, "wav"), 1);
    EXPECT_EQ(orbi::PathFolder(orbi::PathFolder(name)), system);
    // The environment belongs to the whole process, so a variable that was unset must be removed
    // again, not left empty.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
