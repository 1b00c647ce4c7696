// Orb saves under injected faults: a write, flush, size change, rename or removal that
// fails, a process killed at any of them, a disk that stays full, a file-size limit.
// After each, the target is exactly the old file or exactly the new one and the save's
// answer says which; its mode is kept; the next save leaves no temporary file or journal.
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "instfile/tests/region_test_util.h"
#include "testing/file_faults.h"
#include "testing/orb_fixture.h"

namespace {

using namespace voxtest;

enum class Mode { kInPlace, kWhole };

// The change each kind of save writes: in place, one articulation value (in the program
// data, before the pool) and one fingerprint (in the tail, after it), so that a save
// stopped between the two would leave a file that is neither old nor new; the whole file
// anew, one instrument fewer.
void Edit(CVoxFile& file, Mode mode)
{
    if (mode == Mode::kInPlace) {
        file.GetInstrument(0)->GetRegion(0)->GetSubregion(0)->SetParam(ARTPARAM_FILTER_CUTOFF, 7);
        file.GetWave(0)->SetFingerprint(file.GetWave(0)->GetFingerprint() ^ 0x5A5A5A5A);
        file.SetModified(0, 0);
    } else {
        file.DeleteInstrument(0);
    }
}

mode_t FileMode(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

class SafeSaves : public VoxTest {
protected:
    // Whether the n-th operation of a save of this kind works on the file, its journal or
    // its folder (learnt from one save without faults).
    bool TouchesTheFile(Mode mode, int n)
    {
        std::vector<bool>& touches = m_touches[mode == Mode::kInPlace];
        if (touches.empty()) {
            Restore();
            CVoxFile file;
            EXPECT_EQ(file.Load(m_path.c_str(), nullptr, nullptr), 1);
            Edit(file, mode);
            orbi::riff::SetFaultHook([&](orbi::riff::FileOp, const std::string& path) {
                touches.push_back(orbi::PathName(path).rfind(".orbi-", 0) != 0);
                return 0;
            });
            EXPECT_EQ(file.Save(m_path.c_str(), nullptr, nullptr), 1);
            orbi::riff::SetFaultHook({});
        }
        return n > static_cast<int>(touches.size()) || touches[static_cast<std::size_t>(n - 1)];
    }

    // The saves run in a folder of memory where one is available: a save flushes the file
    // and its folder several times, and these tests make hundreds of saves; what they
    // check is the order of the operations, which the fault hook sees either way.
    void SetUp() override
    {
        VoxTest::SetUp();
        std::string memory = "/dev/shm/vox-saves-XXXXXX";
        if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(memory.data())) {
            m_dir = memory;
            m_ownDir = true;
        } else {
            m_dir = ScratchPath("saves");
            std::filesystem::remove_all(m_dir);
            std::filesystem::create_directories(m_dir);
        }
        m_path = m_dir + "/bank.orb";
        ASSERT_TRUE(WriteOrbFile(BasicOrbPlan(2, 1, 1), m_path));
        ASSERT_EQ(::chmod(m_path.c_str(), 0600), 0);
        m_old = ReadBytes(m_path);
    }
    // The file each kind of save makes of the old one, saved without faults elsewhere.
    Bytes Expected(Mode mode)
    {
        const std::string dir = m_dir + (mode == Mode::kInPlace ? "-expected-in-place" : "-expected-whole");
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/bank.orb";
        WriteBytes(path, m_old);
        CVoxFile file;
        EXPECT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
        Edit(file, mode);
        const ino_t before = Inode(path);
        EXPECT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(Inode(path) == before, mode == Mode::kInPlace);
        const Bytes bytes = ReadBytes(path);
        std::filesystem::remove_all(dir);
        return bytes;
    }
    static ino_t Inode(const std::string& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    }
    // Puts the old file back, as a user's file with mode 0600.
    void Restore()
    {
        WriteBytes(m_path, m_old);
        ::chmod(m_path.c_str(), 0600);
    }
    // A save after the faults: it succeeds, and nothing of earlier saves stays beside it.
    void ExpectCleanSave(Mode mode, const Bytes& expected)
    {
        CVoxFile file;
        ASSERT_EQ(file.Load(m_path.c_str(), nullptr, nullptr), 1);
        if (ReadBytes(m_path) == m_old)
            Edit(file, mode);
        else
            file.SetModified(mode == Mode::kWhole, 0);
        ASSERT_EQ(file.Save(m_path.c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(ReadBytes(m_path), expected);
        EXPECT_EQ(Names(m_dir), std::vector<std::string>{"bank.orb"});
    }

    void TearDown() override
    {
        if (m_ownDir)
            std::filesystem::remove_all(m_dir);
        VoxTest::TearDown();
    }

    std::string m_dir, m_path;
    bool m_ownDir = false;
    std::vector<bool> m_touches[2];
    Bytes m_old;
};

TEST_F(SafeSaves, EveryFailingOperationLeavesTheOldFileAndSaysSo)
{
    for (Mode mode : {Mode::kInPlace, Mode::kWhole}) {
        const Bytes expected = Expected(mode);
        ASSERT_NE(expected, m_old);
        int failures = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << (mode == Mode::kInPlace ? "in place" : "whole file") << ", operation "
                                            << n << " fails");
            Restore();
            PromptRecorder prompts;
            CVoxFile file;
            ASSERT_EQ(file.Load(m_path.c_str(), nullptr, nullptr), 1);
            Edit(file, mode);
            int result, failed;
            {
                orbi::testing::FaultAt fault(n, n % 2 ? EIO : ENOSPC);
                result = file.Save(m_path.c_str(), nullptr, nullptr);
                failed = fault.failed();
            }
            EXPECT_EQ(ReadBytes(m_path), result ? expected : m_old);
            EXPECT_EQ(FileMode(m_path), 0600u);
            EXPECT_STREQ(file.GetPath(), m_path.c_str());
            EXPECT_EQ(prompts.texts.empty(), result == 1);
            // Nothing of a failed save stays beside the file.
            EXPECT_EQ(Names(m_dir), std::vector<std::string>{"bank.orb"});
            if (!failed)
                break;
            failures += result == 0;
            // The object still saves once the disk works again.
            if (!result && n % 25 == 0) {
                ASSERT_EQ(file.Save(m_path.c_str(), nullptr, nullptr), 1);
                EXPECT_EQ(ReadBytes(m_path), expected);
            }
        }
        EXPECT_GT(failures, 20);
    }
}

TEST_F(SafeSaves, AProcessKilledAtAnyOperationLeavesTheOldOrTheNewFile)
{
    for (Mode mode : {Mode::kInPlace, Mode::kWhole}) {
        const Bytes expected = Expected(mode);
        int kills = 0, leftBehind = 0, undone = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << (mode == Mode::kInPlace ? "in place" : "whole file") << ", killed at "
                                            << n);
            // With the sanitizer, where a process costs much more, the save is killed at
            // every operation on the file itself, its journal or its folder, and at every
            // 16th on the new file beside it (while it is written, the file is untouched).
            if (kSanitizedBuild && n % 16 != 0 && !TouchesTheFile(mode, n))
                continue;
            Restore();
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDOK; });
                CVoxFile file;
                if (!file.Load(m_path.c_str(), nullptr, nullptr))
                    ::_exit(2);
                Edit(file, mode);
                orbi::testing::FaultAt fault(n, SIGKILL);
                ::_exit(file.Save(m_path.c_str(), nullptr, nullptr) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // Loading puts back what an unfinished in-place save changed.
            PromptRecorder prompts;
            CVoxFile file;
            ASSERT_EQ(file.Load(m_path.c_str(), nullptr, nullptr), 1);
            const Bytes now = ReadBytes(m_path);
            EXPECT_TRUE(now == m_old || now == expected);
            EXPECT_EQ(FileMode(m_path), 0600u);
            if (!WIFSIGNALED(status)) {
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(now, expected);
                break;
            }
            ++kills;
            leftBehind += Names(m_dir).size() > 1;
            // A load that put back an unfinished in-place save tells the user.
            if (!prompts.texts.empty()) {
                EXPECT_EQ(prompts.texts[0].rfind("A save of " + m_path + " did not finish", 0), 0u) << prompts.texts[0];
                EXPECT_EQ(now, m_old);
                ++undone;
            }
        }
        EXPECT_GT(kills, kSanitizedBuild ? 5 : 20);
        EXPECT_EQ(undone > 0, mode == Mode::kInPlace);
        // Killed saves left their temporary files (their journals were played back by the
        // loads); every save into the folder removes those of processes that are gone.
        EXPECT_GT(leftBehind, 0);
        EXPECT_EQ(Names(m_dir), std::vector<std::string>{"bank.orb"});
        ExpectCleanSave(mode, expected);
    }
}

TEST_F(SafeSaves, AFullDiskOrASizeLimitNeverTearsTheFile)
{
    for (Mode mode : {Mode::kInPlace, Mode::kWhole}) {
        const Bytes expected = Expected(mode);
        SCOPED_TRACE(mode == Mode::kInPlace ? "in place" : "whole file");
        // A disk that stays full from some write on: in place, the old bytes may not go
        // back at once; the journal keeps them and the next load puts them back.
        for (int n = 1; n < 400; n += 7) {
            SCOPED_TRACE(n);
            Restore();
            PromptRecorder prompts;
            int result;
            {
                CVoxFile file;
                ASSERT_EQ(file.Load(m_path.c_str(), nullptr, nullptr), 1);
                Edit(file, mode);
                orbi::testing::FaultAt fault(n, ENOSPC, true, static_cast<int>(orbi::riff::FileOp::kWrite));
                result = file.Save(m_path.c_str(), nullptr, nullptr);
            }
            CVoxFile back;
            ASSERT_EQ(back.Load(m_path.c_str(), nullptr, nullptr), 1);
            EXPECT_EQ(ReadBytes(m_path), result ? expected : m_old);
        }
        // A limit on the size of files this process writes, from nothing to past the file.
        for (std::size_t limit = 0; limit < m_old.size() + 1024; limit += 509) {
            SCOPED_TRACE(limit);
            Restore();
            PromptRecorder prompts;
            CVoxFile file;
            ASSERT_EQ(file.Load(m_path.c_str(), nullptr, nullptr), 1);
            Edit(file, mode);
            int result = -1;
            WithFileSizeLimit(limit, [&] { result = file.Save(m_path.c_str(), nullptr, nullptr); });
            EXPECT_EQ(ReadBytes(m_path), result ? expected : m_old);
        }
        ExpectCleanSave(mode, expected);
    }
}

TEST_F(SafeSaves, AFailingRenameFailsTheSaveAndTheObjectKeepsItsFile)
{
    PromptRecorder prompts;
    CVoxFile file;
    ASSERT_EQ(file.Load(m_path.c_str(), nullptr, nullptr), 1);
    Edit(file, Mode::kWhole);
    {
        orbi::testing::FaultAt fault(1, EXDEV, false, static_cast<int>(orbi::riff::FileOp::kRename));
        EXPECT_EQ(file.Save(m_path.c_str(), nullptr, nullptr), 0);
        EXPECT_EQ(fault.failed(), 1);
    }
    ASSERT_EQ(prompts.texts.size(), 1u);
    EXPECT_EQ(prompts.texts[0], "The new file could not take the place of " + m_path + ".  The file there is unchanged.");
    EXPECT_EQ(ReadBytes(m_path), m_old);
    EXPECT_STREQ(file.GetPath(), m_path.c_str());
    for (int i = 0; i < file.GetWaveCount(); ++i)
        EXPECT_STREQ(file.GetWave(i)->GetVoxPath(), m_path.c_str());
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"bank.orb"});
    // The object still holds its waves in the old file, and saves there once it can.
    ASSERT_EQ(file.Save(m_path.c_str(), nullptr, nullptr), 1);
    CVoxFile back;
    ASSERT_EQ(back.Load(m_path.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(back.GetInstrumentCount(), 1);
    EXPECT_EQ(back.GetWaveCount(), 1);
    EXPECT_EQ(FileMode(m_path), 0600u);
}

}  // namespace
