// Whole lines into the change log: under its lock, to the file that carries its name.
#include "platform/filespy/log_writer.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/filespy/tests/spy_fixture.h"
#include "testing/child.h"

namespace {

using namespace orbi::filespy;
using namespace orbi::filespy::testing;

std::string Read(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[256];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    if (fd >= 0)
        close(fd);
    return text;
}

// How many descriptors of this process are open on `path`.
int OpenCount(const std::string& path)
{
    int count = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ignored;
        count += std::filesystem::read_symlink(e.path(), ignored).string() == path;
    }
    return count;
}

TEST(ChangeLogWriter, AppendsAndEndsAHalfLineLeftByAnotherWriter)
{
    const std::string log = ScratchFolder("log") + "/scope";
    ASSERT_EQ(AppendWholeLines(log, "ORW*/a.orb*\n"), AppendResult::Written);
    ASSERT_EQ(AppendWholeLines(log, "Del*/b.orb*\nAAA**\n"), AppendResult::Written);
    EXPECT_EQ(Read(log), "ORW*/a.orb*\nDel*/b.orb*\nAAA**\n");
    AppendFile(log, "Del*/c.o");  // a writer that died mid-line
    ASSERT_EQ(AppendWholeLines(log, "ORW*/d.orb*\n"), AppendResult::Written);
    EXPECT_EQ(Read(log), "ORW*/a.orb*\nDel*/b.orb*\nAAA**\nDel*/c.o\nORW*/d.orb*\n");
}

// args: log path. A file size limit lets the first batch in and stops the second midway.
ORBI_TEST_CHILD(write_past_size_limit)
{
    const std::string& log = args.at(0);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    if (AppendWholeLines(log, std::string(79, 'a') + "\n") != AppendResult::Written)
        return 3;
    int error = 0;
    if (AppendWholeLines(log, std::string(59, 'b') + "\n", 1000, &error) != AppendResult::Failed || error != EFBIG)
        return 4;
    return 0;
}

TEST(ChangeLogWriter, AFailedWriteIsCutBackToWholeLines)
{
    const std::string log = ScratchFolder("log") + "/scope";
    ASSERT_EQ(orbi::testing::RunChild("write_past_size_limit", {log}), 0);
    EXPECT_EQ(Read(log), std::string(79, 'a') + "\n");
}

TEST(ChangeLogWriter, WaitsForTheReadersLockAndGivesUpInTime)
{
    const std::string log = ScratchFolder("log") + "/scope";
    WriteFile(log, "");
    const int reader = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(reader, LOCK_EX), 0);
    EXPECT_EQ(AppendWholeLines(log, "ORW*/a.orb*\n", 50), AppendResult::Busy);
    EXPECT_EQ(Read(log), "");
    close(reader);
    EXPECT_EQ(AppendWholeLines(log, "ORW*/a.orb*\n", 50), AppendResult::Written);
}

TEST(ChangeLogWriter, ABatchWaitingWhileTheLogIsTakenOverGoesToTheNewLog)
{
    const std::string log = ScratchFolder("log") + "/scope";
    ASSERT_EQ(AppendWholeLines(log, "ORW*/a.orb*\n"), AppendResult::Written);
    // The reader holds the lock; the writer opens the log and waits for it.
    const int reader = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(reader, LOCK_EX), 0);
    AppendResult result = AppendResult::Failed;
    std::thread writer([&] { result = AppendWholeLines(log, "ORW*/b.orb*\n", 20000); });
    ASSERT_TRUE(WaitUntil([&] { return OpenCount(log) == 2; }));  // the reader's and the writer's
    // ...the reader renames it away and lets go: the batch must not land in the taken file.
    Rename(log, log + ".tmp");
    close(reader);
    writer.join();
    EXPECT_EQ(result, AppendResult::Written);
    EXPECT_EQ(Read(log + ".tmp"), "ORW*/a.orb*\n");
    EXPECT_EQ(Read(log), "ORW*/b.orb*\n");
}

}  // namespace
