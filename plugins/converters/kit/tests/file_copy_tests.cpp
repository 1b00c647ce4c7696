// Files written under a temporary name and renamed when complete, and the chunked copy:
// what the destination folder holds after each ending.
#include "plugins/converters/kit/file_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "testing/folder_files.h"

namespace {

namespace fs = std::filesystem;
using orbi::conv::CopyFileChunked;
using orbi::conv::CopyResult;
using orbi::conv::PendingFile;

class FileCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("file_copy_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        source = dir / "source.bin";
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 100; ++i)
            out.put(static_cast<char>(i * 3));
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    fs::path source;
};

TEST_F(FileCopy, APendingFileAppearsOnlyWhenCommittedAndReplacesTheOldOneThen)
{
    std::ofstream(dir / "out/a.wav") << "old";
    {
        PendingFile f((dir / "out").string(), "a.wav");
        ASSERT_TRUE(f.Ok());
        EXPECT_EQ(fs::path(f.TemporaryPath()).parent_path(), dir / "out") << "in the destination folder";
        ASSERT_TRUE(f.Write("0123456789", 10));
        ASSERT_TRUE(f.WriteAt(0, "AB", 2));
        EXPECT_EQ(orbi::testing::FileBytes(dir / "out/a.wav"), "old") << "the old file stays whole meanwhile";
        ASSERT_TRUE(f.Commit());
    }
    EXPECT_EQ(orbi::testing::FileBytes(dir / "out/a.wav"), "AB23456789");
    EXPECT_EQ(orbi::testing::FolderNames(dir / "out"), std::vector<std::string>{"a.wav"});
    {
        PendingFile dropped((dir / "out").string(), "a.wav");
        ASSERT_TRUE(dropped.Write("new", 3));
    }
    EXPECT_EQ(orbi::testing::FileBytes(dir / "out/a.wav"), "AB23456789") << "dropped without Commit";
    EXPECT_EQ(orbi::testing::FolderNames(dir / "out"), std::vector<std::string>{"a.wav"}) << "and its temporary file is gone";
    EXPECT_FALSE(PendingFile((dir / "missing").string(), "a.wav").Ok());
    EXPECT_FALSE(PendingFile((dir / "out").string(), "../a.wav").Ok()) << "a bare name only";
}

TEST_F(FileCopy, ACopyGoesByChunksAndEveryOtherEndingLeavesTheFolderAsItWas)
{
    std::vector<std::uint64_t> steps;
    EXPECT_EQ(CopyFileChunked(source.string(), (dir / "out").string(), "help.html",
                              [&](std::uint64_t done, std::uint64_t total) {
                                  EXPECT_EQ(total, 100u);
                                  steps.push_back(done);
                                  return true;
                              },
                              30),
              CopyResult::kCopied);
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{30, 60, 90, 100}));
    EXPECT_EQ(orbi::testing::FileBytes(dir / "out/help.html"), orbi::testing::FileBytes(source));

    std::ofstream(dir / "out/old.html") << "kept";
    int calls = 0;
    EXPECT_EQ(CopyFileChunked(source.string(), (dir / "out").string(), "old.html",
                              [&](std::uint64_t, std::uint64_t) { return ++calls < 2; }, 30),
              CopyResult::kCancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(orbi::testing::FileBytes(dir / "out/old.html"), "kept");
    EXPECT_EQ(CopyFileChunked((dir / "none").string(), (dir / "out").string(), "x.html"), CopyResult::kSourceFailed);
    EXPECT_EQ(CopyFileChunked(source.string(), (dir / "missing").string(), "x.html"),
              CopyResult::kDestinationFailed);
    EXPECT_EQ(orbi::testing::FolderNames(dir / "out"), (std::vector<std::string>{"help.html", "old.html"}));
}

}  // namespace
