// Drives found in a sysfs tree built by the test, letters from drive folders, and the checks
// a pass-through request passes before it reaches the kernel.
#include "platform/scsi/scsi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/base/base.h"

namespace {

namespace fs = std::filesystem;
using orbi::scsi::Kind;

// Makes the parent folders as needed and ends the text with a newline, as sysfs files do.
void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// Writes the same "major:minor" text that the drive scan parses, so a real device number can be
// planted in the tree.
std::string DevNumber(dev_t d) { return std::to_string(major(d)) + ":" + std::to_string(minor(d)); }

// A block device under <sys>/block; `scsi` puts it on a SCSI device.
void AddBlock(const fs::path& sys, const std::string& name, int type, int removable, const std::string& dev,
              bool scsi = true)
{
    const fs::path base = sys / "block" / name;
    Write(base / "removable", std::to_string(removable));
    Write(base / "dev", dev);
    Write(base / "device" / "type", std::to_string(type));
    if (scsi)
        fs::create_directories(base / "device" / "scsi_device" / "2:0:0:0");
}

// The tree is fake but mediaDev is real: it is the device number of an existing folder, which a
// test can give to a made-up partition so that the folder seems to lie on it.
class ScsiDrives : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's tree.
        root = fs::path(orbi::TempDirectory()) / ("scsi_tests_" + std::to_string(getpid()));
        fs::remove_all(root);
        sys = root / "sys";
        media = root / "media";
        // Only media is created. sys appears with the first AddBlock, and the test without sysfs
        // relies on that.
        fs::create_directories(media);
        struct stat st {};
        ASSERT_EQ(::stat(media.c_str(), &st), 0);
        mediaDev = st.st_dev;
    }
    void TearDown() override { fs::remove_all(root); }

    // Both callbacks answer from the test's maps, so the letters configured on the machine running
    // the test play no part.
    std::vector<orbi::scsi::Drive> List()
    {
        orbi::scsi::LinuxOptions options;
        options.sysRoot = sys.string();
        options.folderOf = [this](char letter) {
            auto it = folders.find(letter);
            return it == folders.end() ? std::string() : it->second;
        };
        options.letterOf = [this](const std::string& name) {
            auto it = mapped.find(name);
            return it == mapped.end() ? '\0' : it->second;
        };
        return orbi::scsi::MakeLinuxDrives(options)->List();
    }

    fs::path root, sys, media;
    dev_t mediaDev = 0;
    std::map<char, std::string> folders;
    std::map<std::string, char> mapped;  // the drive map's letters by device
};

// C, E and F are reserved by folders, and sdc gets E through its partition. The rest are served in
// scan order: sr0 takes D, sr1 skips E and F to take G, and sdb takes H.
TEST_F(ScsiDrives, OpticalAndRemovableDrivesTakeFolderLettersThenFreeOnes)
{
    AddBlock(sys, "sr1", 5, 1, "11:1");
    AddBlock(sys, "sr0", 5, 1, "11:0");
    AddBlock(sys, "sda", 0, 0, "8:0");                   // fixed disk: not listed
    AddBlock(sys, "sdb", 0, 1, "8:16");                  // removable: listed
    AddBlock(sys, "sdc", 0, 1, "8:32");                  // removable; its partition holds the folder
    Write(sys / "block" / "sdc" / "sdc1" / "partition", "1");
    // Only the partition carries the folder's number, so the match fails if the scan looks at
    // whole devices alone.
    Write(sys / "block" / "sdc" / "sdc1" / "dev", DevNumber(mediaDev));
    AddBlock(sys, "mmcblk0", 0, 1, "179:0", false);      // not on SCSI: no pass-through
    AddBlock(sys, "loop0", 0, 0, "7:0", false);
    folders['C'] = "/proc";                               // a folder on no listed drive: C stays taken
    folders['E'] = media.string();                        // on sdc1
    folders['F'] = (root / "gone").string();              // configured but missing: F stays taken too

    const auto drives = List();
    ASSERT_EQ(drives.size(), 4u);
    struct Expect {
        char letter;
        const char* name;
        Kind kind;
        bool folder;
    };
    // CD-ROMs take free letters first, then removable drives; E and F have folders.
    const Expect expect[] = {{'D', "sr0", Kind::CdRom, false},
                             {'E', "sdc", Kind::Removable, true},
                             {'G', "sr1", Kind::CdRom, false},
                             {'H', "sdb", Kind::Removable, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(drives[i].letter, expect[i].letter) << i;
        EXPECT_EQ(drives[i].name, expect[i].name) << i;
        EXPECT_EQ(drives[i].device, std::string("/dev/") + expect[i].name) << i;
        EXPECT_EQ(drives[i].kind, expect[i].kind) << i;
        // The folder is filled in only where it gave the letter; drives on free letters have an
        // empty one.
        EXPECT_EQ(drives[i].folder, expect[i].folder ? media.string() : "") << i;
    }
}

// The drive map's letter of an optical drive holds without disc (no folder), and is not
// handed to another drive.
TEST_F(ScsiDrives, TheDriveMapsLettersComeFirst)
{
    AddBlock(sys, "sr0", 5, 1, "11:0");
    AddBlock(sys, "sr1", 5, 1, "11:1");
    AddBlock(sys, "sdb", 0, 1, "8:16");
    // A mapped letter is reserved even without a folder: sr0 finds D taken by sr1 and moves on to
    // E.
    mapped["sr1"] = 'D';
    mapped["sdb"] = 'K';
    folders['K'] = media.string();
    const auto drives = List();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].letter, 'D');
    EXPECT_EQ(drives[0].name, "sr1");
    EXPECT_EQ(drives[0].folder, "");
    EXPECT_EQ(drives[1].letter, 'E');
    EXPECT_EQ(drives[1].name, "sr0");
    EXPECT_EQ(drives[2].letter, 'K');
    EXPECT_EQ(drives[2].name, "sdb");
    EXPECT_EQ(drives[2].folder, media.string());
}

TEST_F(ScsiDrives, DrivesBeyondZHaveNoLetter)
{
    // The folders exist, but on a device number none of the drives has, so they only block
    // letters. Z is the single one left: C has no folder here, yet free letters start at D.
    for (char c = 'D'; c <= 'Y'; ++c)
        folders[c] = root.string();
    AddBlock(sys, "sr0", 5, 1, "11:0");
    AddBlock(sys, "sr1", 5, 1, "11:1");
    const auto drives = List();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].letter, 'Z');
    EXPECT_EQ(drives[0].name, "sr0");
    // The second drive is still listed, with letter 0 and behind the one that got Z.
    EXPECT_EQ(drives[1].letter, 0);
    EXPECT_EQ(drives[1].name, "sr1");
}

TEST_F(ScsiDrives, NoSysfsNoDrives)
{
    // The missing folder must give an empty list and not an exception.
    EXPECT_TRUE(List().empty());
}

// A descriptor that is no SCSI device: every request that passes the checks reaches the
// kernel and fails there; the others never get that far.
class SgChecks : public ::testing::Test {
protected:
    std::unique_ptr<orbi::scsi::Device> Open(std::optional<orbi::scsi::Capabilities> caps)
    {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. The
        // device takes over the descriptor and closes it.
        EXPECT_GE(fd, 0);
        return orbi::scsi::MakeSgDevice(fd, caps);
    }
    // A six-byte INQUIRY (0x12) with the allocation length in byte 4. That byte keeps only the low
    // eight bits, so 4096 becomes 0; it does not matter here, as the checks look at dataLength.
    static orbi::scsi::Request Inquiry(void* data, std::uint32_t length)
    {
        orbi::scsi::Request r;
        r.cdb[0] = 0x12;
        r.cdb[4] = static_cast<std::uint8_t>(length);
        r.cdbLength = 6;
        r.direction = orbi::scsi::Direction::In;
        r.data = data;
        r.dataLength = length;
        return r;
    }
};

TEST_F(SgChecks, BadRequestsAreRefusedBeforeTheKernel)
{
    // A limit of 4096 bytes, well below the size of the buffer, so that the length check and not
    // the memory decides.
    auto device = Open(orbi::scsi::Capabilities{4096, 0});
    std::uint8_t buffer[8192] = {};
    std::uint8_t sense[32] = {};
    struct Case {
        const char* what;
        orbi::scsi::Request request;
        int error;
    };
    std::vector<Case> cases;
    // The expected errno shows who refused: ENOTTY comes from the kernel, so the request passed
    // the checks, while EINVAL and E2BIG come from PassThrough itself.
    cases.push_back({"fits", Inquiry(buffer, 96), ENOTTY});
    cases.push_back({"at the limit", Inquiry(buffer, 4096), ENOTTY});
    cases.push_back({"over the limit", Inquiry(buffer, 4097), E2BIG});
    cases.push_back({"no buffer", Inquiry(nullptr, 96), EINVAL});
    // A null buffer is wrong only when there are bytes to move; with length 0 the request goes
    // through.
    cases.push_back({"no data, no buffer", Inquiry(nullptr, 0), ENOTTY});
    auto r = Inquiry(buffer, 96);
    r.cdbLength = 0;
    cases.push_back({"empty CDB", r, EINVAL});
    // One more than kMaxCdbBytes, which would overrun the local copy of the CDB.
    r.cdbLength = 17;
    cases.push_back({"CDB too long", r, EINVAL});
    // Starts again from a good request, since the CDB length was spoiled above. From here on r is
    // changed step by step, and each case stores a copy.
    r = Inquiry(buffer, 96);
    // The sense pointer is still null, so a length alone must be refused.
    r.senseLength = 14;
    cases.push_back({"sense without room", r, EINVAL});
    r.sense = sense;
    // One above the largest accepted sense length. The check does not know the real size of the
    // buffer; it goes by the stated length.
    r.senseLength = 256;
    cases.push_back({"sense too long", r, EINVAL});
    r.senseLength = 32;
    cases.push_back({"sense with room", r, ENOTTY});
    for (const Case& c : cases) {
        const auto result = device->PassThrough(c.request);
        EXPECT_FALSE(result.completed) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
    }
    EXPECT_FALSE(device->GetAddress()) << "/dev/null has no SCSI address";
    // Capabilities come back as they were handed in, without asking the kernel, so they are there
    // even for a descriptor that is no SCSI device.
    ASSERT_TRUE(device->GetCapabilities());
    EXPECT_EQ(device->GetCapabilities()->maxTransferBytes, 4096u);
}

TEST_F(SgChecks, UnknownCapabilitiesKeepTheFallbackLimit)
{
    auto device = Open(std::nullopt);
    // One byte more than the limit, so both requests have real memory behind them: 65537 bytes are
    // refused, 65536 reach the kernel.
    std::vector<std::uint8_t> buffer(orbi::scsi::kFallbackMaxTransferBytes + 1);
    EXPECT_EQ(device->PassThrough(Inquiry(buffer.data(), orbi::scsi::kFallbackMaxTransferBytes + 1)).error, E2BIG);
    EXPECT_EQ(device->PassThrough(Inquiry(buffer.data(), orbi::scsi::kFallbackMaxTransferBytes)).error, ENOTTY);
    EXPECT_FALSE(device->GetCapabilities());
}

}  // namespace
