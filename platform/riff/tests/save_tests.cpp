// Safe saves: replacement files, in-place changes through the rollback journal, and
// what interrupted saves leave behind, under injected write failures and kills.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/riff/riff.h"
#include "testing/child.h"
#include "testing/file_faults.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi::testing;
using orbi::riff::FileOp;

std::string Folder(const char* name)
{
    const std::string dir = ScratchPath(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t Mode(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

bool WriteAll(HMMIO h, const Bytes& b) { return mmioWrite(h, b.data(), static_cast<LONG>(b.size())) == static_cast<LONG>(b.size()); }

// Writes `content` through a replacement file and puts it in place.
bool Replace(const std::string& target, const Bytes& content)
{
    std::string temp;
    HMMIO h = orbi::riff::OpenReplacement(target, temp);
    if (!h)
        return false;
    const bool written = WriteAll(h, content);
    if (mmioClose(h) != MMSYSERR_NOERROR || !written) {
        ::unlink(temp.c_str());
        return false;
    }
    return orbi::riff::ReplaceFile(temp, target);
}

TEST(SafeSave, ReplacementKeepsModeAndGroupAndFollowsLinks)
{
    const std::string dir = Folder("replace");
    const std::string target = dir + "/bank.orb";
    WriteBytes(target, Text("old"));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // Another group the file may belong to, when this user has one.
    gid_t other = ::getegid();
    std::vector<gid_t> groups(64);
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] != ::getegid())
            other = groups[static_cast<std::size_t>(i)];
    if (other == ::getegid() && ::geteuid() == 0)
        other = ::getegid() + 1;
    const bool groupChanged = ::chown(target.c_str(), static_cast<uid_t>(-1), other) == 0;

    // While it is written, only the owner can read the new file.
    std::string temp;
    HMMIO h = orbi::riff::OpenReplacement(target, temp);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(orbi::PathFolder(temp), dir);
    EXPECT_EQ(Mode(temp), 0600u);
    ASSERT_TRUE(WriteAll(h, Text("new")));
    ASSERT_EQ(mmioClose(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(orbi::riff::ReplaceFile(temp, target));
    EXPECT_EQ(ReadBytes(target), Text("new"));
    EXPECT_EQ(Mode(target), 0640u);
    if (groupChanged) {
        struct stat st {};
        ::stat(target.c_str(), &st);
        EXPECT_EQ(st.st_gid, other);
    }
    EXPECT_EQ(Names(dir), std::vector<std::string>{"bank.orb"});

    // A new target gets the mode a new file gets.
    const std::string fresh = dir + "/fresh.orb";
    ASSERT_TRUE(Replace(fresh, Text("x")));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(Mode(fresh), 0666u & ~mask);

    // A mode given takes the place of the target's, as the file is renamed into place.
    for (const mode_t given : {mode_t{0755}, mode_t{0444}}) {
        std::string next;
        const int fd = orbi::riff::CreateReplacement(target, next);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_TRUE(orbi::riff::ReplaceFile(next, target, given));
        EXPECT_EQ(Mode(target), given);
    }

    // A link is followed: the file it names takes the content, the link stays a link.
    const std::string link = dir + "/link.orb";
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(Replace(link, Text("via link")));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(target), Text("via link"));
}

TEST(SafeSave, AFailingStepBeforeTheRenameLeavesTheTargetAndNoFile)
{
    const std::string dir = Folder("replace-fail");
    const std::string target = dir + "/bank.orb";
    WriteBytes(target, Text("old"));
    // Operations of a replacement: write, flush, rename, flush the folder.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        bool result;
        int failed;
        {
            FaultAt fault(n, EIO);
            result = Replace(target, Text("new"));
            failed = fault.failed();
        }
        EXPECT_EQ(Names(dir), std::vector<std::string>{"bank.orb"});
        if (!failed) {
            ASSERT_TRUE(result);
            EXPECT_EQ(ReadBytes(target), Text("new"));
            break;
        }
        // A failing flush of the folder comes after the rename: the save stands.
        EXPECT_EQ(ReadBytes(target), result ? Text("new") : Text("old"));
        WriteBytes(target, Text("old"));
    }
}

// In-place changes: a source holding the new bytes, a target whose tail is replaced and
// whose size changes.
struct InPlaceCase {
    Bytes old = Text("0123456789abcdefghijKLMNOPQRSTUVWXYZ");
    Bytes source = Text("<new head>|tail!");
    std::vector<orbi::riff::RangeCopy> copies = {{2, 0, 10}, {30, 10, 6}};
    std::int64_t newSize = 36 + 0;  // the second copy ends at 36

    Bytes Expected(std::int64_t size) const
    {
        Bytes b = old;
        b.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 36)));
        for (const auto& c : copies)
            std::copy(source.begin() + c.from, source.begin() + c.from + c.length, b.begin() + c.at);
        b.resize(static_cast<std::size_t>(size));
        return b;
    }
};

TEST(SafeSave, InPlaceChangeUnderFailuresIsWhollyOldOrWhollyNew)
{
    const std::string dir = Folder("inplace");
    const std::string target = dir + "/bank.orb", source = dir + "/source.bin";
    for (std::int64_t size : {36, 20, 44}) {
        InPlaceCase c;
        c.newSize = size;
        if (size == 20)
            c.copies = {{2, 0, 10}};
        WriteBytes(source, c.source);
        const Bytes expected = c.Expected(size);
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", failure at " << n);
            WriteBytes(target, c.old);
            orbi::riff::UpdateResult result;
            int failed;
            {
                FaultAt fault(n, ENOSPC);
                result = orbi::riff::UpdateInPlace(target, source, c.copies, size);
                failed = fault.failed();
            }
            EXPECT_EQ(ReadBytes(target), result == orbi::riff::UpdateResult::kDone ? expected : c.old);
            EXPECT_FALSE(std::filesystem::exists(orbi::riff::JournalPath(target)));
            if (!failed) {
                ASSERT_EQ(result, orbi::riff::UpdateResult::kDone);
                break;
            }
        }
    }

    // A disk that stays full: the old bytes cannot go back at once; the journal keeps
    // them and the next recovery puts them back.
    InPlaceCase c;
    WriteBytes(source, c.source);
    for (int n : {4, 5, 6}) {
        SCOPED_TRACE(n);
        WriteBytes(target, c.old);
        orbi::riff::UpdateResult result;
        {
            FaultAt fault(n, ENOSPC, true);
            result = orbi::riff::UpdateInPlace(target, source, c.copies, c.newSize);
        }
        if (result == orbi::riff::UpdateResult::kPending) {
            EXPECT_TRUE(std::filesystem::exists(orbi::riff::JournalPath(target)));
            EXPECT_EQ(orbi::riff::RecoverFile(target), orbi::riff::RecoverResult::kRestored);
        }
        EXPECT_EQ(ReadBytes(target), c.old);
        EXPECT_FALSE(std::filesystem::exists(orbi::riff::JournalPath(target)));
    }
}

ORBI_TEST_CHILD(update_killed)
{
    // args: target, source, n
    InPlaceCase c;
    FaultAt fault(std::stoi(args.at(2)), SIGKILL);
    return orbi::riff::UpdateInPlace(args.at(0), args.at(1), c.copies, c.newSize) == orbi::riff::UpdateResult::kDone
               ? 0
               : 1;
}

ORBI_TEST_CHILD(replace_killed)
{
    // args: target, n
    FaultAt fault(std::stoi(args.at(1)), SIGKILL);
    return Replace(args.at(0), Text("new content")) ? 0 : 1;
}

TEST(SafeSave, AKilledSaveLeavesTheOldOrTheNewFileAndTheNextSaveCleansUp)
{
    const std::string dir = Folder("killed");
    const std::string target = dir + "/bank.orb", source = dir + "/source.bin";
    InPlaceCase c;
    WriteBytes(source, c.source);
    const Bytes expected = c.Expected(c.newSize);
    int kills = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        WriteBytes(target, c.old);
        const int rc = RunChild("update_killed", {target, source, std::to_string(n)});
        const orbi::riff::RecoverResult recovered = orbi::riff::RecoverFile(target);
        const Bytes now = ReadBytes(target);
        EXPECT_TRUE(now == c.old || now == expected);
        EXPECT_FALSE(std::filesystem::exists(orbi::riff::JournalPath(target)));
        if (rc != 128 + SIGKILL) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(now, expected);
            break;
        }
        ++kills;
        if (recovered == orbi::riff::RecoverResult::kRestored) {
            EXPECT_EQ(now, c.old);
        }
    }
    EXPECT_GE(kills, 5);

    // Killed replacements leave their file; the next save into the folder removes them,
    // and only those of processes that are gone.
    WriteBytes(target, Text("old"));
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        const int rc = RunChild("replace_killed", {target, std::to_string(n)});
        const Bytes now = ReadBytes(target);
        EXPECT_TRUE(now == Text("old") || now == Text("new content"));
        if (rc != 128 + SIGKILL)
            break;
    }
    std::string mine;
    const int fd = orbi::riff::CreateReplacement(dir + "/other.orb", mine);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{orbi::PathName(mine), "bank.orb", "source.bin"}));
    ::unlink(mine.c_str());
}

TEST(SafeSave, RecoveryRefusesJournalsThatAreIncompleteOrBelongElsewhere)
{
    const std::string dir = Folder("journals");
    const std::string target = dir + "/bank.orb", source = dir + "/source.bin";
    InPlaceCase c;
    WriteBytes(source, c.source);
    EXPECT_EQ(orbi::riff::RecoverFile(target), orbi::riff::RecoverResult::kNone);

    // A journal cut short (the process died while writing it) never touches the file.
    WriteBytes(target, c.old);
    WriteBytes(orbi::riff::JournalPath(target), Text("ORBIJNL1 cut short"));
    EXPECT_EQ(orbi::riff::RecoverFile(target), orbi::riff::RecoverResult::kDiscarded);
    EXPECT_EQ(ReadBytes(target), c.old);
    EXPECT_FALSE(std::filesystem::exists(orbi::riff::JournalPath(target)));

    // A complete journal whose file has since been replaced by another is dropped.
    WriteBytes(target, c.old);
    int rc = RunChild("update_killed", {target, source, "4"});  // killed after the journal
    ASSERT_EQ(rc, 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(orbi::riff::JournalPath(target)));
    ASSERT_TRUE(Replace(dir + "/elsewhere.orb", Text("replacement")));  // cleans the folder: plays it back
    EXPECT_EQ(ReadBytes(target), c.old);
    rc = RunChild("update_killed", {target, source, "4"});
    ASSERT_EQ(rc, 128 + SIGKILL);
    std::filesystem::rename(dir + "/elsewhere.orb", target);
    EXPECT_EQ(orbi::riff::RecoverFile(target), orbi::riff::RecoverResult::kDiscarded);
    EXPECT_EQ(ReadBytes(target), Text("replacement"));

    // A journal another process holds is left to it.
    WriteBytes(target, c.old);
    ASSERT_EQ(RunChild("update_killed", {target, source, "4"}), 128 + SIGKILL);
    const int held = ::open(orbi::riff::JournalPath(target).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::flock(held, LOCK_EX);
        const char one = 1;
        [[maybe_unused]] ssize_t n = ::write(ready[1], &one, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(held);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);  // the holder has the lock
    ::close(ready[0]);
    ::close(ready[1]);
    const orbi::riff::RecoverResult busy = orbi::riff::RecoverFile(target);
    ::kill(holder, SIGKILL);
    WaitChild(holder);
    EXPECT_EQ(busy, orbi::riff::RecoverResult::kBusy);
    if (busy == orbi::riff::RecoverResult::kBusy) {
        EXPECT_EQ(orbi::riff::RecoverFile(target), orbi::riff::RecoverResult::kRestored);
    }
    EXPECT_EQ(ReadBytes(target), c.old);
}

}  // namespace
