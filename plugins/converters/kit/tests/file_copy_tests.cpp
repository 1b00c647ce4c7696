// The kit's file copy: a temporary file beside the destination renamed over it when whole,
// progress per chunk, cancel and failure leaving the old destination and no temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/base/base.h"
#include "plugins/converters/kit/file_copy.h"

namespace {

namespace fs = std::filesystem;
using namespace orbi::conv;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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
    void TearDown() override { SetCopyFaultHook({}); }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string m_dir = orbi::PathJoin(orbi::HomeDirectory(), "copy");
    std::string m_source = orbi::PathJoin(m_dir, "source.orb");
    std::string m_destination = orbi::PathJoin(m_dir, "dest.orb");
};

TEST_F(FileCopyTest, CopiesWholeWithProgressAndTheSourcesMode)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    const CopyResult r = CopyFileWithProgress(m_source, m_destination, [&](std::uint64_t c, std::uint64_t t) {
        steps.emplace_back(c, t);
        return true;
    });
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(ReadAll(m_destination), ReadAll(m_source));
    EXPECT_EQ(steps, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                         {0, 250001}, {100000, 250001}, {200000, 250001}, {250001, 250001}}));
    struct stat st {};
    ASSERT_EQ(::stat(m_destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"dest.orb", "source.orb"}));

    // Progress of an empty file is whole, never a division by its size.
    EXPECT_EQ(CopyPercent(0, 0), 100);
    EXPECT_EQ(CopyPercent(50, 200), 25);
    const std::string empty = orbi::PathJoin(m_dir, "empty.wav");
    std::ofstream(empty).close();
    EXPECT_TRUE(CopyFileWithProgress(empty, orbi::PathJoin(m_dir, "empty copy.wav")).Ok());
}

TEST_F(FileCopyTest, CancelAndFailuresKeepTheOldDestinationAndLeaveNoTemporaryFile)
{
    CopyResult r = CopyFileWithProgress(m_source, m_destination, [](std::uint64_t c, std::uint64_t) { return c < 100000; });
    EXPECT_TRUE(r.Cancelled());
    EXPECT_EQ(ReadAll(m_destination), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"dest.orb", "source.orb"}));

    SetCopyFaultHook([](std::uint64_t c) { return c >= 200000 ? ENOSPC : 0; });
    r = CopyFileWithProgress(m_source, m_destination);
    EXPECT_EQ(r.error, ENOSPC);
    EXPECT_EQ(ReadAll(m_destination), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"dest.orb", "source.orb"}));
    SetCopyFaultHook({});

    EXPECT_EQ(CopyFileWithProgress(orbi::PathJoin(m_dir, "missing"), m_destination).error, ENOENT);
    EXPECT_EQ(CopyFileWithProgress(m_source, orbi::PathJoin(m_dir, "no/such/folder/x")).error, ENOENT);
}

}  // namespace
