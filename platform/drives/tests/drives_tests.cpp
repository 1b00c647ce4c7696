// The drive map over mount tables, sysfs trees and /dev/disk links the tests build, with the
// letters kept in the test process's own registry.
#include "platform/drives/drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <unistd.h>

#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
using orbi::drives::Drive;
using orbi::drives::Map;

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

class DriveMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(orbi::TempDirectory()) / ("drives_tests_" + std::to_string(getpid()));
        fs::remove_all(root);
        sources.mountinfo = (root / "mountinfo").string();
        sources.sysRoot = (root / "sys").string();
        sources.diskRoot = (root / "disk").string();
        RegDeleteTree(HKEY_CURRENT_USER, std::string(orbi::drives::kDrivesKey).c_str());
    }
    void TearDown() override
    {
        orbi::ReplaceDriveTable({});
        fs::remove_all(root);
    }

    // A disk under <sys>/block with its partitions.
    void AddDisk(const std::string& disk, int removable, std::initializer_list<std::string> partitions = {})
    {
        Write(root / "sys" / "block" / disk / "removable", std::to_string(removable));
        for (const std::string& p : partitions)
            fs::create_directories(root / "sys" / "block" / disk / p);
    }
    // A /dev/disk/by-uuid or by-label link to a device, named as udev names it.
    void AddLink(const std::string& kind, const std::string& name, const std::string& device)
    {
        fs::create_directories(root / "disk" / kind);
        fs::create_symlink("../../" + device, root / "disk" / kind / name);
    }
    void WriteTable(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        std::ofstream(sources.mountinfo, std::ios::trunc) << text;
    }
    // A mount table line: device number, root, mount point, type and source.
    static std::string Line(int id, const std::string& dev, const std::string& fsRoot, const std::string& point,
                            const std::string& type, const std::string& source)
    {
        return std::to_string(id) + " 1 " + dev + " " + fsRoot + " " + point + " rw,relatime shared:1 - " + type +
               " " + source + " rw";
    }
    std::string Folder(const std::string& name) const { return (root / "mnt" / name).string(); }

    // The machine of the table: one disk with root, /home and /boot/efi, a USB disk that
    // says it is fixed, a USB stick, two optical drives (one with a disc), two network
    // mounts, a bind mount of a sub-folder, a repeated bind mount and mounts that are no
    // drives.
    std::vector<std::string> Machine()
    {
        AddDisk("sda", 0, {"sda1", "sda2", "sda3"});
        AddDisk("sdb", 0, {"sdb1"});
        AddDisk("sdc", 1, {"sdc1"});
        AddDisk("sr0", 1);
        AddDisk("sr1", 1);
        AddDisk("loop0", 0);
        AddLink("by-uuid", "1111-root", "sda1");
        AddLink("by-uuid", "2222-home", "sda2");
        AddLink("by-uuid", "3333-usb", "sdb1");
        AddLink("by-uuid", "4444-stick", "sdc1");
        AddLink("by-label", "system", "sda1");
        AddLink("by-label", "Backup", "sdb1");
        AddLink("by-label", "MY\\x20STICK", "sdc1");
        AddLink("by-label", "AUDIO_CD", "sr0");
        for (const char* f : {"home", "nfs", "share", "usb", "MY STICK", "disc", "music"})
            fs::create_directories(Folder(f));
        return {
            Line(21, "0:20", "/", "/proc", "proc", "proc"),
            Line(22, "8:1", "/", "/", "ext4", "/dev/sda1"),
            Line(23, "8:2", "/", Folder("home"), "ext4", "/dev/sda2"),
            Line(24, "8:3", "/", "/boot/efi", "vfat", "/dev/sda3"),
            Line(25, "0:30", "/", "/tmp", "tmpfs", "tmpfs"),
            Line(26, "0:40", "/", Folder("nfs"), "nfs4", "server:/export/audio"),
            Line(27, "0:41", "/", Folder("share"), "cifs", "//nas/music"),
            Line(28, "8:17", "/", Folder("usb"), "ext4", "/dev/sdb1"),
            Line(29, "8:33", "/", (root / "mnt" / "MY\\040STICK").string(), "vfat", "/dev/sdc1"),
            Line(30, "11:0", "/", Folder("disc"), "iso9660", "/dev/sr0"),
            Line(31, "7:0", "/", "/snap/core/17200", "squashfs", "/dev/loop0"),
            Line(32, "8:2", "/", Folder("again"), "ext4", "/dev/sda2"),
            Line(33, "8:2", "/user/music", Folder("music"), "ext4", "/dev/sda2"),
        };
    }

    fs::path root;
    orbi::drives::Sources sources;
};

const Drive* ByFolder(const Map& map, const std::string& folder)
{
    auto it = std::find_if(map.drives.begin(), map.drives.end(), [&](const Drive& d) { return d.folder == folder; });
    return it == map.drives.end() ? nullptr : &*it;
}

TEST_F(DriveMap, TheMachinesMountsAndOpticalDrivesTakeLettersKindsAndLabels)
{
    WriteTable(Machine());
    const Map map = orbi::drives::LoadDriveMap(sources);
    struct Case {
        char letter;
        std::string folder;
        UINT kind;
        std::string label;
        std::string identity;
    };
    const Case cases[] = {
        {'C', "/", DRIVE_FIXED, "system", ""},
        {'D', Folder("home"), DRIVE_FIXED, "", "uuid:2222-home"},
        {'E', Folder("nfs"), DRIVE_REMOTE, "server:/export/audio", "net:server:/export/audio"},
        {'F', Folder("share"), DRIVE_REMOTE, "//nas/music", "net://nas/music"},
        {'G', Folder("usb"), DRIVE_FIXED, "Backup", "uuid:3333-usb"},  // a USB disk whose disk says fixed
        {'H', Folder("MY STICK"), DRIVE_REMOVABLE, "MY STICK", "uuid:4444-stick"},
        {'I', Folder("disc"), DRIVE_CDROM, "AUDIO_CD", "cd:sr0"},
        {'J', Folder("music"), DRIVE_FIXED, "", "uuid:2222-home:/user/music"},
        {'K', "", DRIVE_CDROM, "", "cd:sr1"},  // no disc
    };
    ASSERT_EQ(map.drives.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Drive& d = map.drives[i];
        EXPECT_EQ(d.letter, c.letter) << i;
        EXPECT_EQ(d.folder, c.folder) << c.letter;
        EXPECT_EQ(d.kind, c.kind) << c.letter;
        EXPECT_EQ(d.label, c.label) << c.letter;
        EXPECT_EQ(d.identity, c.identity) << c.letter;
    }
    EXPECT_EQ(map.Find('I')->device, "sr0");
    EXPECT_EQ(map.Find('H')->device, "sdc");
    // /proc, /boot/efi, /tmp, the snap and the repeated bind mount have no letter.
    for (const std::string& folder : {std::string("/proc"), std::string("/boot/efi"), std::string("/tmp"),
                                      std::string("/snap/core/17200"), Folder("again")})
        EXPECT_EQ(ByFolder(map, folder), nullptr) << folder;

    // Kept per user by identity.
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, orbi::drives::kDrivesKey, "K", ""), "cd:sr1");
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, orbi::drives::kDrivesKey, "C", "none"), "none");

    // platform/base answers from the map.
    EXPECT_EQ(GetLogicalDrives(), 0b111'1111'1100u);  // C to K
    EXPECT_EQ(GetDriveType("E:\\"), DRIVE_REMOTE);
    EXPECT_EQ(GetDriveType("H:\\"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveType("I:\\"), DRIVE_CDROM);
    EXPECT_EQ(GetDriveType("K:\\"), DRIVE_CDROM);
    EXPECT_EQ(orbi::DriveFolder('K'), "");
    EXPECT_EQ(GetDriveType("L:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(orbi::DriveFolder('H'), Folder("MY STICK"));
    EXPECT_EQ(orbi::DriveLabel('D'), Folder("home"));  // no label: its folder
    EXPECT_EQ(orbi::DriveLabel('F'), "//nas/music");
    EXPECT_EQ(orbi::DriveLetterOfDevice("sr1"), 'K');
    EXPECT_EQ(orbi::DriveLetterOfDevice("sdz"), 0);
}

TEST_F(DriveMap, LettersLastAcrossReloadsAndReorderingAndNewDrivesTakeTheLowestFreeLetter)
{
    std::vector<std::string> table = Machine();
    WriteTable(table);
    const Map first = orbi::drives::ReadDriveMap(sources);
    auto letterOf = [](const Map& map, const std::string& identity) {
        for (const Drive& d : map.drives)
            if (d.identity == identity)
                return d.letter;
        return '?';
    };

    // The same table again, then the lines in reverse order, then with the NFS mount gone.
    std::reverse(table.begin(), table.end());
    WriteTable(table);
    const Map reordered = orbi::drives::ReadDriveMap(sources);
    ASSERT_EQ(reordered.drives.size(), first.drives.size());
    for (const Drive& d : first.drives)
        EXPECT_EQ(letterOf(reordered, d.identity), d.letter) << d.identity;

    table.erase(std::find_if(table.begin(), table.end(), [](const std::string& l) { return l.find("nfs4") != l.npos; }));
    AddDisk("sdd", 1, {"sdd1"});
    AddLink("by-uuid", "5555-new", "sdd1");
    fs::create_directories(Folder("new"));
    table.push_back(Line(40, "8:49", "/", Folder("new"), "ext4", "/dev/sdd1"));
    WriteTable(table);
    const Map grown = orbi::drives::ReadDriveMap(sources);
    EXPECT_EQ(grown.Find('E'), nullptr);  // the NFS mount's letter stays kept for it
    EXPECT_EQ(letterOf(grown, "uuid:5555-new"), 'L');
    EXPECT_EQ(letterOf(grown, "cd:sr1"), 'K');

    // Once its letter is forgotten, E is the lowest free one for the next new drive.
    ASSERT_TRUE(orbi::drives::ForgetLetter('E'));
    AddDisk("sde", 0, {"sde1"});
    table.push_back(Line(41, "8:65", "/", Folder("newer"), "xfs", "/dev/sde1"));
    WriteTable(table);
    const Map later = orbi::drives::ReadDriveMap(sources);
    EXPECT_EQ(letterOf(later, "dev:/dev/sde1:/"), 'E');
    EXPECT_EQ(letterOf(later, "uuid:5555-new"), 'L');
    EXPECT_EQ(later.Find('E')->kind, DRIVE_FIXED);
}

TEST_F(DriveMap, PastZTheRestHaveNoLetterLoggedOnce)
{
    AddDisk("sda", 0, {"sda1"});
    std::vector<std::string> table = {Line(1, "8:1", "/", "/", "ext4", "/dev/sda1")};
    for (int i = 0; i < 24; ++i) {
        const std::string disk = "vd" + std::string(1, static_cast<char>('a' + i));
        AddDisk(disk, 0);
        table.push_back(Line(10 + i, "252:" + std::to_string(i * 16), "/", "/data/" + std::to_string(i), "ext4",
                             "/dev/" + disk));
    }
    WriteTable(table);
    ::testing::internal::CaptureStderr();
    const Map map = orbi::drives::LoadDriveMap(sources);
    const Map again = orbi::drives::LoadDriveMap(sources);
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(map.drives.size(), 25u);
    EXPECT_EQ(map.drives[1].letter, 'D');
    EXPECT_EQ(map.drives[23].letter, 'Z');
    EXPECT_EQ(map.drives[23].folder, "/data/22");
    EXPECT_EQ(map.drives[24].letter, 0);
    EXPECT_EQ(map.drives[24].folder, "/data/23");
    EXPECT_EQ(again.drives[24].letter, 0);
    EXPECT_EQ(orbi::LetterOfPath("/data/23/x"), 'C');
    const std::string line = "no drive letter is left for /data/23\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// The letter of a path is the drive whose folder is its longest prefix by path component.
TEST_F(DriveMap, TheLetterOfAPathIsTheLongestDriveFolderByComponent)
{
    AddDisk("sda", 0, {"sda1", "sda2", "sda3", "sda4"});
    WriteTable({Line(1, "8:1", "/", "/", "ext4", "/dev/sda1"), Line(2, "8:2", "/", "/mnt/data", "ext4", "/dev/sda2"),
                Line(3, "8:3", "/", "/mnt/data2", "ext4", "/dev/sda3"),
                Line(4, "8:4", "/", "/mnt/data/inner", "ext4", "/dev/sda4")});
    orbi::drives::LoadDriveMap(sources);
    const std::pair<const char*, char> cases[] = {
        {"/", 'C'},
        {"/etc/passwd", 'C'},
        {"/mnt/data", 'D'},
        {"/mnt/data/", 'D'},
        {"/mnt/data/a.wav", 'D'},
        {"/mnt/data2", 'E'},
        {"/mnt/data2/a.wav", 'E'},
        {"/mnt/datax/a.wav", 'C'},
        {"/mnt/data/inner/b/c.wav", 'F'},  // a drive below another drive
        {"/mnt/data/innerx", 'D'},
        {"relative/a.wav", 0},
        {"", 0},
    };
    for (const auto& [path, letter] : cases)
        EXPECT_EQ(orbi::LetterOfPath(path), letter) << path;
}

TEST_F(DriveMap, AFolderEntryTakesItsLetterAndTheKindOfTheMountThatHoldsIt)
{
    WriteTable(Machine());
    orbi::drives::ReadDriveMap(sources);  // D to K given out
    fs::create_directories(Folder("nfs/samples"));
    fs::create_directories(Folder("elsewhere"));
    ASSERT_TRUE(orbi::drives::MapFolder('e', Folder("nfs/samples")));
    ASSERT_TRUE(orbi::drives::MapFolder('M', Folder("elsewhere")));
    EXPECT_FALSE(orbi::drives::MapFolder('C', Folder("elsewhere")));
    EXPECT_FALSE(orbi::drives::MapFolder('B', Folder("elsewhere")));
    EXPECT_FALSE(orbi::drives::MapFolder('N', "relative"));

    const Map map = orbi::drives::LoadDriveMap(sources);
    ASSERT_NE(map.Find('E'), nullptr);
    EXPECT_EQ(map.Find('E')->folder, Folder("nfs/samples"));
    EXPECT_EQ(map.Find('E')->kind, DRIVE_REMOTE);
    EXPECT_EQ(map.Find('M')->kind, DRIVE_FIXED);
    EXPECT_EQ(map.Find('M')->label, Folder("elsewhere"));
    // The NFS mount that held E is seen anew: the lowest free letter.
    EXPECT_EQ(ByFolder(map, Folder("nfs"))->letter, 'L');
    EXPECT_EQ(orbi::LetterOfPath(Folder("nfs/samples/a.wav")), 'E');
    EXPECT_EQ(orbi::LetterOfPath(Folder("nfs/other.wav")), 'L');
    EXPECT_EQ(GetDriveType("E:\\"), DRIVE_REMOTE);
}

// The feed over the fixture's tables: a disc mounted and unmounted in the optical drive is
// told once each way; nothing else is told.
TEST_F(DriveMap, TheFeedTellsMountsOfTheOpticalDrive)
{
    AddDisk("sda", 0, {"sda1"});
    AddDisk("sr0", 1);
    const std::string rootLine = Line(20, "8:1", "/", "/", "ext4", "/dev/sda1");
    WriteTable({rootLine});
    orbi::drives::LoadDriveMap(sources);
    const char letter = orbi::DriveLetterOfDevice("sr0");
    ASSERT_EQ(letter, 'D');
    auto feed = orbi::drives::OpenChangeFeed(sources);
    EXPECT_TRUE(feed->Read().empty());

    fs::create_directories(Folder("disc"));
    WriteTable({rootLine, Line(30, "11:0", "/", Folder("disc"), "iso9660", "/dev/sr0")});
    auto changes = feed->Read();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].letter, 'D');
    EXPECT_TRUE(changes[0].arrived);
    EXPECT_EQ(orbi::DriveFolder('D'), Folder("disc")) << "the map is loaded again";
    EXPECT_TRUE(feed->Read().empty());

    WriteTable({rootLine});
    changes = feed->Read();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].arrived);
    EXPECT_EQ(GetDriveType("D:\\"), DRIVE_CDROM) << "the drive stays without its disc";
}

// On this machine (no optical drive in the test's tables): the monitor starts, nothing is
// told, and neither the descriptor nor Read blocks.
TEST_F(DriveMap, TheFeedStartsWithoutOpticalDrivesAndNeverBlocks)
{
    AddDisk("sda", 0, {"sda1"});
    WriteTable({Line(20, "8:1", "/", "/", "ext4", "/dev/sda1")});
    orbi::drives::LoadDriveMap(sources);
    auto feed = orbi::drives::OpenChangeFeed(sources);
    ASSERT_GE(feed->Fd(), 0);
    EXPECT_TRUE(feed->MonitorStarted());
    pollfd p{feed->Fd(), POLLIN, 0};
    EXPECT_GE(::poll(&p, 1, 0), 0);
    EXPECT_TRUE(feed->Read().empty());
    EXPECT_TRUE(feed->Read().empty());
}

TEST(ScriptedFeed, PushedChangesWakeTheDescriptorAndComeBackInOrder)
{
    orbi::drives::ScriptedChangeFeed feed;
    pollfd p{feed.Fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    feed.Push({'E', false});
    feed.Push({'E', true});
    ASSERT_EQ(::poll(&p, 1, 0), 1);
    const auto changes = feed.Read();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].arrived);
    EXPECT_TRUE(changes[1].arrived);
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// A pinned CD-ROM drive's disc: names compared without regard to case, ";1" ignored, only
// regular files; the drive without a folder finds nothing.
TEST_F(DriveMap, NamesOnAMediumAreFoundWithoutCaseAndVersion)
{
    const fs::path disc = root / "disc";
    Write(disc / "zrimport.ini;1", "x");
    Write(disc / "LIB.OR!;1", "x");
    Write(disc / "Exact.txt", "x");
    Write(disc / "EXACT.TXT", "x");
    fs::create_directories(disc / "Folder.or!");
    fs::create_symlink("zrimport.ini;1", disc / "link.or!");
    orbi::SetDriveEntry('F', orbi::DriveEntry{disc.string(), DRIVE_CDROM, "", ""});
    const std::string folder = orbi::drives::RootFolder("F:\\");
    EXPECT_EQ(folder, disc.string());
    EXPECT_EQ(GetDriveType("F:\\"), DRIVE_CDROM);

    const struct {
        const char* name;
        const char* found;
    } cases[] = {
        {"ZRImport.INI", "zrimport.ini;1"},
        {"zrimport.ini;1", "zrimport.ini;1"},
        {"lib.or!", "LIB.OR!;1"},
        {"Exact.txt", "Exact.txt"},   // the exact name before another case
        {"exact.TXT", "EXACT.TXT"},   // else the first in name order
        {"folder.or!", ""},           // a folder is no file
        {"link.or!", ""},             // nor is a link
        {"ZRImport", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string found = orbi::drives::FindOnMedium(folder, c.name);
        EXPECT_EQ(found, *c.found ? (disc / c.found).string() : std::string()) << c.name;
    }
    EXPECT_TRUE(orbi::drives::HasFileEndingIn(folder, ".or!"));
    EXPECT_FALSE(orbi::drives::HasFileEndingIn(folder, ".wav"));
    fs::remove(disc / "LIB.OR!;1");
    EXPECT_FALSE(orbi::drives::HasFileEndingIn(folder, ".or!")) << "neither the folder nor the link counts";

    orbi::SetDriveEntry('F', orbi::DriveEntry{"", DRIVE_CDROM, "", ""});
    EXPECT_EQ(GetDriveType("F:\\"), DRIVE_CDROM) << "pinned without a disc";
    EXPECT_EQ(orbi::drives::RootFolder("F:\\"), "");
    EXPECT_EQ(orbi::drives::FindOnMedium("", "zrimport.ini"), "");
    EXPECT_TRUE(orbi::drives::FreeBytes(root.string()).has_value());
    EXPECT_FALSE(orbi::drives::FreeBytes((root / "missing").string()).has_value());
}

}  // namespace
