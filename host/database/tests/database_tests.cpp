// The manager's record numbers, its duplicate-GUID repair, its log, and what indexing leaves
// open.
#include "host/database/tests/database_fixture.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <map>

#include "enginectl/kx_file.h"

namespace orbi::db::testing {
namespace {

// The GUIDs are read from the file on disk and not from the database, so a test can compare what
// the file holds before and after an add. The position in the list is the instrument's index; an
// instrument without a GUID keeps its place as an all-zero entry.
std::vector<GUID> GuidsOf(const std::string& path)
{
    std::vector<GUID> guids;
    CKXFile file(path.c_str());
    for (int i = 0; i < file.HowManyInstruments(); ++i) {
        GUID guid{};
        file.GetInstrumentGUID(i, guid);  // none: all zero
        guids.push_back(guid);
    }
    return guids;
}

bool SameGuids(const std::vector<GUID>& a, const std::vector<GUID>& b)
{
    // The sizes are compared first, so memcmp does not read past the shorter list. Order counts:
    // the same GUIDs in another order are not the same.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(GUID)) == 0;
}

// The count includes "." and ".." and the descriptor that opendir itself holds, so it is only good
// for comparing with another count made the same way, where these extras cancel out.
int OpenDescriptors()
{
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++n;
        ::closedir(dir);
    }
    return n;
}

class Database : public DatabaseFixture {};

TEST_F(Database, RecordNumbersAndTheirFaults)
{
    Open();
    const std::string counter = CSoundseekDatabase::CounterPath();
    EXPECT_EQ(db->NextRecordNumber(), kFirstNumber);
    // The counter file is a little-endian 32-bit value: these bytes are 0x80000002, and after the
    // next call 0x80000003, so each number taken moves the stored value up by one.
    EXPECT_EQ(rb::ReadBytes(counter), (rb::Bytes{0x02, 0x00, 0x00, 0x80}));
    EXPECT_EQ(db->NextRecordNumber(), kFirstNumber + 1);
    EXPECT_EQ(rb::ReadBytes(counter), (rb::Bytes{0x03, 0x00, 0x00, 0x80}));

    // A counter cut to 2 bytes goes on after the largest number the tables hold.
    const std::string orb = PutOrb("S/a.orb", {"One", "Two"});
    ASSERT_EQ(db->AddFile(orb.c_str()), kStatusAdded);
    rb::WriteBytes(counter, {0x02, 0x00});
    // Record numbers have the top bit set and are negative as std::int32_t. The mask turns them
    // into their unsigned value, for example -2147483647 into 2147483649, so that the maximum over
    // the four tables can be compared with the counter's range.
    const auto largest = Column(
        "SELECT max(n) FROM (SELECT max(UID & 4294967295) AS n FROM fpo UNION ALL SELECT max(UID & 4294967295) FROM "
        "dro UNION ALL SELECT max(UID & 4294967295) FROM ins UNION ALL SELECT max(KeywordID & 4294967295) FROM kwo)");
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(db->NextRecordNumber()), std::stoul(largest[0]) + 1);
    // Two numbers were taken before the add, so this makes sure that the add itself used several
    // more, and that going on after the largest number differs from starting again at the first.
    EXPECT_GT(std::stoul(largest[0]), static_cast<std::uint32_t>(kFirstNumber) + 3);

    // A counter that cannot be opened: no number, and an add fails, logged.
    db.reset();
    // Logging is switched on before the new manager is opened, because the last check of this test
    // needs the line that the failed add writes.
    reg::WriteDword(HKEY_CURRENT_USER, orbi::host::kSettingsKey, "DBLogging", 1);
    Open();
    std::filesystem::remove(counter);
    // A folder at the counter's path cannot be opened for writing as a file, even by root, whom
    // permission bits would not stop.
    std::filesystem::create_directory(counter);
    EXPECT_EQ(db->NextRecordNumber(), kNone);
    const std::string wave = Put("S/new.wav", WaveBytes({}));
    // The rows are counted before and after the failed add: a file that got no number must not
    // leave a row in fpo.
    const int rows = std::stoi(Column("SELECT count(*) FROM fpo")[0]);
    EXPECT_EQ(db->AddFile(wave.c_str()), kStatusInvalid);
    EXPECT_EQ(std::stoi(Column("SELECT count(*) FROM fpo")[0]), rows);
    EXPECT_NE(LogText().find("File Not Added: No Record Number"), std::string::npos);
    std::filesystem::remove(counter);
}

// Each row indexes A/a.orb, then adds B/b.orb with the same instruments and checks three things:
// the status, whether the GUIDs in the new file were replaced, and whether the first file's record
// is still there.
TEST_F(Database, DuplicateGuidTable)
{
    enum Case { kHeld, kGone, kReadOnly, kOtherOwner, kSymlink, kHardLink, kNoGuids };
    struct Row {
        Case what;
        const char* name;
        int status;
        bool repaired;     // the new file's GUIDs were replaced
        bool holderGone;   // the first file's records are gone
    };
    const Row rows[] = {
        {kHeld, "held by an existing file", kStatusAdded, true, false},
        {kGone, "held by a file that is gone", kStatusAdded, false, true},
        {kReadOnly, "a read-only file of the user", kStatusAdded, true, false},
        {kOtherOwner, "a file of another owner", kStatusDuplicateGuid, false, false},
        {kSymlink, "reached through a link", kStatusDuplicateGuid, false, false},
        {kHardLink, "a hard link of the indexed file", kStatusDuplicateGuid, false, false},
        {kNoGuids, "no dlid chunks", kStatusAdded, false, false},
    };
    reg::WriteDword(HKEY_CURRENT_USER, orbi::host::kSettingsKey, "DBLogging", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        db.reset();
        ForgetStore();
        reg::WriteDword(HKEY_CURRENT_USER, orbi::host::kSettingsKey, "DBLogging", 1);
        ::unlink((StateFolder("db") + "/error.log").c_str());
        // The folders of the row before must go, since copy_file, create_symlink and
        // create_hard_link fail when their target already exists.
        std::filesystem::remove_all(c + "/A");
        std::filesystem::remove_all(c + "/B");
        std::filesystem::remove_all(c + "/L");
        // OrbBytes without a GUID argument writes no dlid chunk, which is what the last row needs.
        const std::string a = row.what == kNoGuids ? Put("A/a.orb", OrbBytes(0x00020000, 2, {"One", "Two"}))
                                                   : PutOrb("A/a.orb", {"One", "Two"});
        Open();
        ASSERT_EQ(db->AddFile(a.c_str()), kStatusAdded);
        // GUIDs and bytes are taken now because the kGone row deletes this file further down.
        const std::vector<GUID> original = GuidsOf(a);
        const rb::Bytes originalBytes = rb::ReadBytes(a);
        std::filesystem::create_directories(c + "/B");
        const std::string b = c + "/B/b.orb";
        std::string target = b;  // the file the new path names
        switch (row.what) {
        case kSymlink:
            std::filesystem::create_directories(c + "/L");
            // The link leads to a copy and not to the indexed file, so this row tests the link
            // alone; the hard link row is the one where both paths name the same data.
            target = c + "/L/c.orb";
            std::filesystem::copy_file(a, target);
            std::filesystem::create_symlink(target, b);
            break;
        case kHardLink:
            // Both names share one file here, so replacing GUIDs through b would change the
            // indexed a as well.
            std::filesystem::create_hard_link(a, b);
            break;
        default:
            std::filesystem::copy_file(a, b);
        }
        // This comes after the copy, which needs the source. The records of a stay in the
        // database, so its GUIDs are still held, but by a path that no longer exists.
        if (row.what == kGone)
            std::filesystem::remove(a);
        if (row.what == kReadOnly)
            ::chmod(b.c_str(), 0444);
        // Giving a file away needs privileges. Without them the row is skipped and the loop goes
        // on with the remaining ones.
        if (row.what == kOtherOwner && ::chown(b.c_str(), 65534, 65534) != 0) {
            std::printf("skipped: cannot give a file to another owner here\n");
            continue;
        }

        EXPECT_EQ(db->AddFile(b.c_str()), row.status);
        const std::vector<GUID> now = GuidsOf(target);
        if (row.repaired) {
            ASSERT_EQ(now.size(), original.size());
            for (std::size_t i = 0; i < now.size(); ++i) {
                EXPECT_NE(std::memcmp(&now[i], &original[i], sizeof(GUID)), 0);
                EXPECT_FALSE(IsNoGuid(now[i]));
                // File and records must agree after a repair: looking up the new GUID in the
                // database gives the instrument's position in the file, so 0 for "One" and 1 for
                // "Two".
                EXPECT_EQ(db->GetInstrumentIndex(now[i]), static_cast<int>(i));
            }
            EXPECT_TRUE(SameGuids(GuidsOf(a), original));  // the other file is not touched
        } else {
            EXPECT_TRUE(SameGuids(now, original));
        }
        if (row.status == kStatusDuplicateGuid) {
            // Comparing all bytes is stricter than comparing GUIDs: a refused file must not be
            // written at all.
            EXPECT_EQ(rb::ReadBytes(target), originalBytes);
            EXPECT_EQ(db->FindFileByPath(b.c_str()), kNone);
            EXPECT_NE(LogText().find("File Not Added: Duplicate GUID in Instrument:\r\n\t" + b), std::string::npos);
        } else {
            EXPECT_NE(db->FindFileByPath(b.c_str()), kNone);
        }
        // The lookup must fail exactly in the row whose holder is gone; in all other rows the
        // first file stays indexed.
        EXPECT_EQ(db->FindFileByPath(a.c_str()) == kNone, row.holderGone);
        struct stat st {};
        ASSERT_EQ(::lstat(b.c_str(), &st), 0);
        if (row.what == kReadOnly) {
            // The repair had to write to a read-only file, and its mode must be 0444 again
            // afterwards.
            EXPECT_EQ(st.st_mode & 07777, 0444u);
        }
        if (row.what == kNoGuids) {
            // Two files with two instruments each give four rows. A missing GUID is stored as NULL
            // and does not count as a duplicate of another missing one.
            EXPECT_EQ(Column("SELECT count(*) FROM ins WHERE GUID IS NULL"), (std::vector<std::string>{"4"}));
        }
    }
}

// Every type, failures included: nothing stays open, and no file is opened more than twice
// (counted by the kernel's open events on the folder).
TEST_F(Database, IndexingClosesEveryFileAndOpensEachAtMostTwice)
{
    const std::string folder = c + "/All";
    PutOrb("All/a.orb", {"One", "Two", "Three"}, {{1, "Ann"}});
    Put("All/bad.orb", rb::Text("RIFF"));
    Put("All/b.wav", WaveBytes({{"INAM", "Rain"}}));
    Put("All/c.wav", WaveBytes({}, {{"IART", "Bob"}}));
    Put("All/d.wav", rb::Text("not a wave"));
    Put("All/e.art", rb::Text("x"));
    Put("All/f.zrp", rb::Text("x"));
    Put("All/g.crv", rb::Text("x"));
    Put("All/h.prf", rb::Bytes{6});
    Put("All/i.prf", rb::Bytes{9});
    Put("All/j.prf", {});
    Put("All/k.wave", rb::Text("x"));
    Open();
    // IN_NONBLOCK lets the read loop below end once the queue is empty; a blocking read would wait
    // forever.
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    // The watch starts after the files are written, so the opens that created them are not
    // counted.
    ASSERT_GE(::inotify_add_watch(inotify, folder.c_str(), IN_OPEN), 0);
    // The inotify descriptor and whatever the open store holds are part of this baseline, so only
    // descriptors left behind by the adds can change the count.
    const int before = OpenDescriptors();
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    for (const std::string& name : names)
        db->AddFile((folder + "/" + name).c_str());
    // A path that does not exist takes the failing way through AddFile, which must not leave a
    // descriptor open either.
    db->AddFile((folder + "/gone.orb").c_str());
    EXPECT_EQ(OpenDescriptors(), before);

    std::map<std::string, int> opens;
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // An event about the watched folder itself carries no name and is passed over.
            if (event->len)
                ++opens[event->name];
            // Events have different lengths: a fixed header, then `len` bytes of padded name. The
            // next event starts after both.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(inotify);
    // The folder holds twelve files. At least ten names must have been seen, or the limit below
    // could pass with nothing measured.
    EXPECT_GE(opens.size(), 10u);
    for (const auto& [name, count] : opens)
        EXPECT_LE(count, 2) << name;
}

TEST_F(Database, LogLinesOnlyWhileLogging)
{
    const std::string wave = Put("W/a.wav", WaveBytes({}));
    for (DWORD logging : {0u, 1u}) {
        SCOPED_TRACE(logging);
        db.reset();
        ForgetStore();
        ::unlink((StateFolder("db") + "/error.log").c_str());
        reg::WriteDword(HKEY_CURRENT_USER, orbi::host::kSettingsKey, "DBLogging", logging);
        Open();
        EXPECT_EQ(db->AddFile(wave.c_str()), kStatusAdded);
        if (logging) {
            // The whole log is compared, so a further line for a plain successful add would fail
            // here.
            EXPECT_EQ(LogText(), "A:" + wave + "\r\nB:" + wave + "\r\n\r\n");
        } else {
            // With logging off the file must not even be created; an empty one would fail.
            EXPECT_FALSE(std::filesystem::exists(StateFolder("db") + "/error.log"));
        }
    }
}

}  // namespace
}  // namespace orbi::db::testing
