/*
 * Tests the registry where more than one process or user is involved, so much of the checking runs
 * in child processes. An ORBI_TEST_CHILD body is started by name through RunChild or SpawnChild,
 * takes its inputs as string args and reports through its exit code, with 0 meaning success. The
 * first tests share one registry between processes; the RegistryState tests prepare state folders
 * with chosen owners and modes and have a child accept or refuse them. ORBI_HOME selects the
 * folder, so a child sets its environment, and gives up root where asked, before its first
 * registry call.
 */
#include "platform/registry/registry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/base.h"
#include "testing/child.h"

namespace {

using namespace orbi::reg;

// The read defaults to 0, so an expected value of 0 would also match an absent value; callers pass
// nonzero numbers.
ORBI_TEST_CHILD(read_dword)
{
    // args: key value expected
    return ReadDword(HKEY_LOCAL_MACHINE, args.at(0), args.at(1), 0) == std::stoul(args.at(2)) ? 0 : 1;
}

ORBI_TEST_CHILD(write_many)
{
    // args: prefix count
    int count = std::stoi(args.at(1));
    // Prefix "a" and count 1000 give values a0 to a999, each holding its own index, so a reader
    // can check both presence and content.
    for (int i = 0; i < count; ++i)
        if (!WriteDword(HKEY_CURRENT_USER, "Software\\Stress", args.at(0) + std::to_string(i), static_cast<DWORD>(i)))
            return 2;
    return 0;
}

TEST(RegistryProcesses, ValueWrittenByOneProcessIsReadByAnother)
{
    ASSERT_TRUE(WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings", "Polyphony", 128));
    EXPECT_EQ(orbi::testing::RunChild("read_dword", {"Software\\halden\\kestrel\\SETTINGS", "polyphony", "128"}), 0);
    // The same read with a wrong expectation must exit 1, which proves that the child really
    // compares.
    EXPECT_EQ(orbi::testing::RunChild("read_dword", {"Software\\halden\\kestrel\\SETTINGS", "polyphony", "127"}), 1);
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing)
{
    constexpr int kCount = 1000;
    // Both children are started before either is waited for, so their writes can overlap. The
    // distinct prefixes keep their value names apart.
    pid_t a = orbi::testing::SpawnChild("write_many", {"a", std::to_string(kCount)});
    pid_t b = orbi::testing::SpawnChild("write_many", {"b", std::to_string(kCount)});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(orbi::testing::WaitChild(a), 0);
    EXPECT_EQ(orbi::testing::WaitChild(b), 0);

    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Stress", 0, KEY_READ, &h), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(h, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    // An exact total: the key must hold nothing except what these two children write.
    EXPECT_EQ(values, 2u * kCount);
    RegCloseKey(h);
    // Samples indices 0, 97, 194 up to 970. The default 9999 lies outside 0 to 999, so a lost
    // value cannot pass for a stored one.
    for (int i = 0; i < kCount; i += 97) {
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, "Software\\Stress", "a" + std::to_string(i), 9999), DWORD(i));
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, "Software\\Stress", "b" + std::to_string(i), 9999), DWORD(i));
    }
}

// --- The state folder against other users -------------------------------------------------

constexpr uid_t kNobody = 65534;
constexpr const char kPlantedKey[] = "Software\\Planted";
constexpr const char kPlantedValue[] = "/tmp/evil/module.so";

bool DropToNobody()
{
    // The order matters: the user id goes last, because without root the process could no longer
    // change its groups. The && chain stops at the first failure, and the caller then abandons the
    // check.
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

// Without $HOME, $XDG_DATA_HOME and $ORBI_HOME, as `nobody` (whose home does not exist),
// with $TMPDIR = args[0].
bool BecomeNobodyWithoutHome(const std::string& tmp)
{
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("ORBI_HOME");
    setenv("TMPDIR", tmp.c_str(), 1);
    return DropToNobody();
}

// The state folder is refused with `message` (args[1]), the planted value is not read and
// nothing can be written. args[0]: the state folder to use, or "nobody:<tmp>" for the
// fallback of user nobody without a home.
ORBI_TEST_CHILD(refused_state)
{
    const std::string& where = args.at(0);
    // rfind with position 0 tests for a prefix, and 7 is the length of "nobody:", so
    // "nobody:/tmp/x" yields "/tmp/x".
    if (where.rfind("nobody:", 0) == 0) {
        if (!BecomeNobodyWithoutHome(where.substr(7)))
            return 10;
    } else {
        setenv("ORBI_HOME", where.c_str(), 1);
    }
    // Each failed expectation adds one and the sum becomes the exit code. There are six
    // expectations, so the sum cannot be mistaken for the 10 returned when setup fails.
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "refused_state: %s\n", what);
            ++failures;
        }
    };
    expect(orbi::HomeDirectory().empty(), "the folder was accepted");
    expect(orbi::FolderRefusal() == args.at(1), ("message: " + orbi::FolderRefusal()).c_str());
    HKEY key = nullptr;
    expect(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPlantedKey, 0, KEY_READ, &key) == ERROR_ACCESS_DENIED, "opened the key");
    // The default differs from the planted path, so a refused read can be told from one that
    // reached the planted database.
    expect(ReadString(HKEY_LOCAL_MACHINE, kPlantedKey, "Path", "absent") == "absent", "read the planted value");
    expect(!WriteString(HKEY_LOCAL_MACHINE, kPlantedKey, "Path", "mine"), "wrote a value");
    expect(!WriteDword(HKEY_CURRENT_USER, "Software\\Mine", "Value", 1), "wrote a user value");
    return failures;
}

// Every file below `dir` with its bytes, mode and owner.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    // Keyed by path and therefore sorted, so two snapshots compare equal whatever order the
    // directory is walked in. An added or removed file shows up as well as a changed one.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // lstat describes a symbolic link itself, not its target.
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        std::string content = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            content.append(std::istreambuf_iterator<char>(in), {});
        }
        files[entry.path().string()] = content;
    }
    return files;
}

// Writes the planted value into a state folder as it is now, then leaves it (the
// database is closed when the registry next opens another one).
void Plant(const std::string& dir)
{
    // Copied into a string because setenv may invalidate the pointer getenv returned. ORBI_HOME
    // must already be set when this is called.
    const std::string saved = std::getenv("ORBI_HOME");
    setenv("ORBI_HOME", dir.c_str(), 1);
    ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, kPlantedKey, "Path", kPlantedValue));
    setenv("ORBI_HOME", saved.c_str(), 1);
    ASSERT_TRUE(WriteDword(HKEY_CURRENT_USER, "Software\\Own", "Touched", 1));
}

void ChownAll(const std::string& dir, uid_t uid)
{
    // The iterator yields only what lies below dir, so dir itself is changed separately. lchown
    // acts on a link rather than its target, and the uid number also serves as the group id.
    ASSERT_EQ(lchown(dir.c_str(), uid, uid), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
}

TEST(RegistryState, APlantedStateFolderIsRefusedAndNothingIsReadFromIt)
{
    const std::string base = orbi::HomeDirectory() + "/planted";
    std::filesystem::create_directories(base);
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        const char* reason;
    };
    // The reasons are matched word for word. "theirs-open" is wrong in both owner and mode and
    // expects the owner to be reported; "linked" expects the link to be reported although its
    // target also belongs to another user.
    const Case cases[] = {
        {"theirs", kNobody, 0700, "it belongs to user nobody (uid 65534)"},
        {"theirs-open", kNobody, 0777, "it belongs to user nobody (uid 65534)"},
        {"open", geteuid(), 0777, "it is open to others for writing (mode 0777)"},
        {"linked", kNobody, 0700, "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give files away, so an ordinary user still runs the "open" case and the
        // others are recorded as skipped.
        if (c.owner != geteuid() && geteuid() != 0) {
            RecordProperty(std::string("skipped_") + c.name, "giving a folder to another user needs root");
            continue;
        }
        std::string dir = base + "/" + c.name;
        // Planting comes before the change of owner and mode, while the registry still accepts the
        // folder for writing.
        Plant(dir);
        ASSERT_EQ(ReadString(HKEY_CURRENT_USER, "Software\\Own", "Touched", ""), "") << "own registry untouched";
        if (c.owner != geteuid())
            ChownAll(dir, c.owner);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        if (std::string(c.name) == "linked") {
            ASSERT_EQ(symlink(dir.c_str(), (dir + ".link").c_str()), 0);
            dir += ".link";
        }
        // Taken from base rather than dir, so the planted folder's own mode and owner and the link
        // beside it are included.
        const auto before = Snapshot(base);
        EXPECT_EQ(orbi::testing::RunChild("refused_state", {dir, "the state folder " + dir + " is refused: " + c.reason}),
                  0);
        EXPECT_EQ(Snapshot(base), before) << "nothing in the planted folder changed";
    }
}

TEST(RegistryState, WithoutAHomeTheFolderNamesTheUserAndIsCheckedTheSameWay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as user nobody needs root";
    // A shared temporary folder, as /tmp is.
    std::string tmp = "/tmp/orbi-shared-XXXXXX";
    // mkdtemp replaces the X characters in place, so tmp holds the real path afterwards.
    ASSERT_NE(mkdtemp(tmp.data()), nullptr);
    // mkdtemp makes the folder 0700, which would keep nobody out. Mode 01777 lets every user
    // create entries, while the sticky bit stops them from removing each other's.
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    const std::string folder = tmp + "/orbi-home-65534";

    // Another user (root here) got there first: nobody refuses the folder.
    Plant(folder);
    // With 0755 others cannot write to the folder, so ownership is the only ground left for
    // refusing it.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const auto before = Snapshot(tmp);
    EXPECT_EQ(orbi::testing::RunChild("refused_state", {"nobody:" + tmp, "the state folder " + folder +
                                                                              " is refused: it belongs to user root (uid 0)"}),
              0);
    EXPECT_EQ(Snapshot(tmp), before);

    // Once it is gone, nobody makes its own, closed to others.
    std::filesystem::remove_all(folder);
    // Only one argument is passed, so the child skips its umask and runtime folder steps.
    EXPECT_EQ(orbi::testing::RunChild("own_state", {"nobody:" + tmp}), 0);
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat((folder + "/registry/HKLM.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::filesystem::remove_all(tmp);
}

// Writes and reads back values in both roots and checks the modes of the state and
// runtime folders and of every database file while they are open. args[0]: the umask
// (octal), args[1]: the state folder, or "nobody:<tmp>"; args[2]: the runtime folder.
ORBI_TEST_CHILD(own_state)
{
    const std::string& where = args.at(0);
    std::string home;
    if (where.rfind("nobody:", 0) == 0) {
        if (!BecomeNobodyWithoutHome(where.substr(7)))
            return 10;
        home = where.substr(7) + "/orbi-home-65534";
    } else {
        // Parsed as octal: "022" becomes 022, not decimal 22. It must be set before the first
        // registry call creates any folder or file.
        umask(static_cast<mode_t>(std::stoul(args.at(1), nullptr, 8)));
        setenv("ORBI_HOME", where.c_str(), 1);
        home = where;
    }
    // At most nine mode checks can fail, so the count stays below the codes 10 to 14, which each
    // name a step that stopped the child early.
    int failures = 0;
    auto expectMode = [&](const std::string& path, mode_t mode) {
        struct stat st {};
        // st starts zeroed, so a missing file is reported with mode 0.
        if (lstat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != mode || st.st_uid != geteuid()) {
            std::fprintf(stderr, "own_state: %s is %o, not %o\n", path.c_str(), st.st_mode & 07777, mode);
            ++failures;
        }
    };
    if (orbi::HomeDirectory() != home)
        return 11;
    // Writing to both roots first makes both databases exist and be open for the mode checks
    // below.
    if (!WriteString(HKEY_LOCAL_MACHINE, kPlantedKey, "Path", "mine") ||
        !WriteDword(HKEY_CURRENT_USER, "Software\\Mine", "Value", 7))
        return 12;
    if (ReadString(HKEY_LOCAL_MACHINE, kPlantedKey, "Path", "") != "mine" ||
        ReadDword(HKEY_CURRENT_USER, "Software\\Mine", "Value", 0) != 7)
        return 13;
    // SQLite keeps the -wal and -shm files beside an open database and normally removes them on
    // the last close, so they have to be checked here, inside the process that holds them open.
    for (const char* file : {"HKLM.db", "HKLM.db-wal", "HKLM.db-shm", "HKCU.db", "HKCU.db-wal", "HKCU.db-shm"})
        expectMode(home + "/registry/" + file, 0600);
    expectMode(home + "/registry", 0700);
    if (args.size() > 2) {
        setenv("ORBI_RUNTIME", args.at(2).c_str(), 1);
        if (orbi::RuntimeDirectory() != args.at(2))
            return 14;
        expectMode(args.at(2), 0700);
        expectMode(orbi::PathFolder(args.at(2)), 0700);
    }
    return failures;
}

TEST(RegistryState, TheSuitesFoldersAndFilesAreClosedToOthersWhateverTheUmask)
{
    for (const char* mask : {"022", "000"}) {
        SCOPED_TRACE(mask);
        // Each mask gets its own base, so the second pass does not find folders made under the
        // first.
        const std::string base = orbi::HomeDirectory() + "/umask" + mask;
        const std::string home = base + "/share/orbi";
        EXPECT_EQ(orbi::testing::RunChild("own_state", {home, mask, base + "/run/orbi"}), 0);
        // The parent created on the way is checked too. A plain mkdir with 0777 would give 0755
        // under mask 022 and 0777 under 000, so 0700 under both shows that the mode does not come
        // from the umask.
        for (const std::string& made : {base + "/share", home}) {
            struct stat st {};
            ASSERT_EQ(lstat(made.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
        }
    }
}

TEST(RegistryState, ADatabaseLeftOpenToOthersIsClosedToThem)
{
    const std::string home = orbi::HomeDirectory() + "/older";
    Plant(home);
    const std::string db = home + "/registry/HKLM.db";
    // Only the database and its registry folder are loosened. The state folder keeps its mode, so
    // the child is expected to accept it and read the value.
    ASSERT_EQ(chmod(db.c_str(), 0644), 0);
    ASSERT_EQ(chmod((home + "/registry").c_str(), 0755), 0);
    EXPECT_EQ(orbi::testing::RunChild("read_planted", {home}), 0);
    struct stat st {};
    ASSERT_EQ(lstat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Exit 0 needs the exact planted text; an absent value or a refused folder yields the empty
// default and exit 1.
ORBI_TEST_CHILD(read_planted)
{
    setenv("ORBI_HOME", args.at(0).c_str(), 1);
    return ReadString(HKEY_LOCAL_MACHINE, kPlantedKey, "Path", "") == kPlantedValue ? 0 : 1;
}

}  // namespace
