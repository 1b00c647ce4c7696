// The Akai converter's drive access through the hardware layer's real ASPI entry points over
// simulated drives, and over a stand-in entry table for the request block and the wait.
#include "plugins/converters/smpconv/aspi_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/registry/registry.h"
#include "testing/scsi_disc.h"

namespace {

using orbi::conv::kSettingsKey;
using orbi::conv::PackScsiAddress;
using orbi::smpconv::CAspiDevice;
using orbi::testing::scsi::Disc;
using orbi::testing::scsi::DiscDrive;
using orbi::testing::scsi::DiscDrives;
using orbi::testing::scsi::PrivatePath;

// Writes an image in which byte i of sector s is (s * 7 + i) mod 256, so a test can work out any
// expected byte without reading the file back. Sector 4 starts with 28, and the last byte of
// sector 6 is (42 + 2047) mod 256 = 41.
std::string TempImage(const std::string& name, std::uint32_t sectors)
{
    const std::string path = PrivatePath(name);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    std::vector<std::uint8_t> sector(Disc::kSector);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        for (std::uint32_t i = 0; i < Disc::kSector; ++i)
            sector[i] = static_cast<std::uint8_t>(s * 7 + i);
        // A failed open shows up here too: pwrite on descriptor -1 returns -1, which is not the
        // sector size.
        EXPECT_EQ(::pwrite(fd, sector.data(), sector.size(), off_t{s} * Disc::kSector), ssize_t{Disc::kSector});
    }
    ::close(fd);
    return path;
}

// Gives each test one simulated drive E at adapter 0, target 1, LUN 0, with an empty tray until
// the test inserts an image. Prompts are recorded and answered from the fields below instead of
// waiting for a user.
class AspiDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings left by an earlier test, such as WarnOnNoCD, would change which prompts appear.
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        // The answer is read after onPrompt has run, so the hook can change both the drive and the
        // reply. The handler captures this fixture, which is why TearDown has to put the previous
        // one back.
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r);
            if (onPrompt)
                onPrompt();
            return answer;
        });
        disc = std::make_shared<Disc>();
        SetAspiDrives(std::make_unique<DiscDrives>(std::vector<DiscDrive>{{'E', {0, 0, 1, 0}, disc}}));
    }
    void TearDown() override
    {
        SetAspiDrives(nullptr);
        orbi::SetPromptHandler(m_previous);
    }

    std::shared_ptr<Disc> disc;
    std::vector<orbi::PromptRequest> prompts;
    // Runs while a prompt is being answered, the moment at which a real user would put a disc in.
    std::function<void()> onPrompt;
    int answer = IDNO;

private:
    orbi::PromptHandler m_previous;
};

TEST_F(AspiDevice, AddressIsUnpackedAndSetWhateverTheSupport)
{
    CAspiDevice device;
    EXPECT_EQ(device.Adapter(), 255);
    EXPECT_TRUE(device.HasAddress());  // 255s count as an address
    // The packing order is letter, adapter, LUN, target, whereas TestUnitReady takes adapter,
    // target, LUN.
    device.SetAddress(PackScsiAddress('E', 0, 0, 1));
    EXPECT_EQ(device.Letter(), 'E');
    EXPECT_EQ(device.Adapter(), 0);
    EXPECT_EQ(device.Lun(), 0);
    EXPECT_EQ(device.Target(), 1);
    // The status sits in the second byte and the adapter count in the lowest, so one working
    // adapter gives 0x0101.
    EXPECT_EQ(device.SupportInfo(), DWORD{SS_COMP} << 8 | 1);
    EXPECT_TRUE(prompts.empty());
    device.SetAddress(0);
    EXPECT_FALSE(device.HasAddress());
}

TEST_F(AspiDevice, ReadsSectorsAndAFailedReadLeavesTheBufferAlone)
{
    disc->Insert(TempImage("read.img", 8));
    CAspiDevice device;
    device.SetAddress(PackScsiAddress('E', 0, 0, 1));
    // The 0xEE fill tells bytes the read delivered from bytes it never touched.
    std::vector<std::uint8_t> buffer(3 * Disc::kSector, 0xEE);
    ASSERT_TRUE(device.ReadSectors(4, 3, buffer.data(), buffer.size()));
    for (std::uint32_t s = 0; s < 3; ++s)
        for (std::uint32_t i : {0u, 1u, 2047u})
            EXPECT_EQ(buffer[s * Disc::kSector + i], static_cast<std::uint8_t>((4 + s) * 7 + i)) << s << " " << i;

    std::vector<std::uint8_t> untouched(Disc::kSector, 0xEE);
    // Set only now, because the checks below need a bad sector inside the range 1 to 2 while
    // sector 1 stays readable.
    disc->SetUnreadable(2);
    EXPECT_FALSE(device.ReadSectors(1, 2, untouched.data(), untouched.size()));  // buffer too small: not sent
    std::vector<std::uint8_t> two(2 * Disc::kSector, 0xEE);
    EXPECT_FALSE(device.ReadSectors(1, 2, two.data(), two.size()));  // 3/11/00
    // The image holds sectors 0 to 7, so the first sector asked for exists and the second does
    // not.
    EXPECT_FALSE(device.ReadSectors(7, 2, two.data(), two.size()));  // past the end
    // One comparison covers both failed reads: not even the good leading sector may reach the
    // caller's buffer.
    EXPECT_EQ(two, std::vector<std::uint8_t>(2 * Disc::kSector, 0xEE));
}

TEST_F(AspiDevice, LockAndUnlockBringTheLockCountBack)
{
    disc->Insert(TempImage("lock.img", 1));
    CAspiDevice device;
    device.SetAddress(PackScsiAddress('E', 0, 0, 1));
    EXPECT_TRUE(device.LockDoor());
    EXPECT_EQ(disc->LockCount(), 1);
    EXPECT_TRUE(device.UnlockDoor());
    EXPECT_EQ(disc->LockCount(), 0);
}

TEST_F(AspiDevice, EmptyTrayIsNotReadyAndTheUserIsAskedToRetry)
{
    CAspiDevice device;
    device.SetAddress(PackScsiAddress('E', 0, 0, 1));
    // The result packs target status, sense key, ASC and ASCQ from the top byte down. Check
    // condition (2), not ready (2) and medium not present (3A/00) give 0x02023A00; a ready drive
    // gives 0.
    EXPECT_EQ(device.TestUnitReady(0, 1, 0), (DWORD{2} | DWORD{STATUS_CHKCOND} << 8) << 16 | 0x3A00);

    // Cancel ends the check after a single prompt and makes it fail.
    answer = IDCANCEL;
    EXPECT_FALSE(device.CheckDriveReady());
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "E:\\ is not accessible\n\nThe device is not ready");
    EXPECT_EQ(prompts[0].caption, "Corvane Smp-Converter");
    EXPECT_EQ(prompts[0].style, MB_ICONERROR | MB_RETRYCANCEL);

    const std::string image = TempImage("ready.img", 1);
    answer = IDRETRY;
    // The disc arrives during the prompt, so the retry finds the drive ready and only one further
    // prompt is recorded.
    onPrompt = [&] { disc->Insert(image); };
    EXPECT_TRUE(device.CheckDriveReady());
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(device.TestUnitReady(0, 1, 0), 0u);
}

// Reads and locks report failure here, but TestUnitReady returns 0, the same value as for a ready
// drive. CheckDriveReady therefore succeeds and no retry prompt appears.
TEST_F(AspiDevice, WithoutTheLibraryEveryCommandDoesNothing)
{
    CAspiDevice device("libno-such-aspi.so");
    device.SetAddress(PackScsiAddress('E', 0, 0, 1));
    std::vector<std::uint8_t> buffer(Disc::kSector, 0xEE);
    EXPECT_FALSE(device.ReadSectors(0, 1, buffer.data(), buffer.size()));
    EXPECT_FALSE(device.LockDoor());
    EXPECT_EQ(device.TestUnitReady(0, 1, 0), 0u);
    EXPECT_TRUE(device.CheckDriveReady());
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(Disc::kSector, 0xEE));
    EXPECT_EQ(disc->LockCount(), 0);
}

TEST_F(AspiDevice, NoAspiWarningFollowsWarnOnNoCd)
{
    CAspiDevice device("libno-such-aspi.so");
    orbi::reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "WarnOnNoCD", "yes");
    answer = IDNO;
    // The reply is stored back into WarnOnNoCD as "NO" or "YES" and decides whether later checks
    // prompt.
    EXPECT_FALSE(device.CheckSupport());
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text,
              "No ASPI for WIN32 support detected.\n(No CDROM devices Found)\n\n"
              "Select 'NO'  if you do not want to see this message again\n"
              "Select 'YES' if you would  like to see this message again\n");
    EXPECT_EQ(prompts[0].caption, "Error - Orbihost");
    EXPECT_EQ(prompts[0].style, MB_ICONWARNING | MB_YESNO);
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "WarnOnNoCD", ""), "NO");
    // Turning the message off silences only the prompt; the check still reports that there is no
    // support.
    EXPECT_FALSE(device.CheckSupport());
    EXPECT_EQ(prompts.size(), 1u);

    // No adapter at all also warns.
    SetAspiDrives(std::make_unique<DiscDrives>(std::vector<DiscDrive>{}));
    // The "NO" stored above has to be replaced first, or it would silence this case as well.
    orbi::reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "WarnOnNoCD", "");
    answer = IDYES;
    CAspiDevice none;
    EXPECT_FALSE(none.CheckSupport());
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "WarnOnNoCD", ""), "YES");
}

// The audio commands the simulated drive offers, through the kit's request conventions.
TEST_F(AspiDevice, AudioDiscAnswersReadTocAndReadCd)
{
    // Each sector is filled with the low byte of its address, so any byte of a read shows which
    // sector it came from.
    disc->InsertRaw("", [](std::uint32_t lba, std::uint8_t* sector) { std::memset(sector, int(lba & 0xFF), 2352); });
    disc->SetToc({{1, 0, 0}, {2, 0, 1000}}, 5000);
    orbi::conv::AspiSession session;
    ASSERT_TRUE(session.CanSend());
    const BYTE toc[10] = {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0};  // allocation length 12
    auto request = orbi::conv::MakeAspiRequest(0, 1, 0, toc, sizeof toc, 28, "Toc");
    ASSERT_EQ(session.Execute(request), DWORD{SS_COMP});
    const std::vector<BYTE> head(request->data.begin(), request->data.begin() + 12);
    // The length field counts what follows it in the full table: 2 bytes of track numbers plus
    // three 8-byte descriptors (two tracks and the lead-out), 26 in all. It keeps that value
    // although the allocation length cuts the reply to 12 bytes.
    EXPECT_EQ(head, (std::vector<BYTE>{0, 26, 1, 2, 0, 0x10, 1, 0, 0, 0, 0, 0}));
    // The request has room for all 28 bytes, so the zeros prove that the drive obeyed the
    // allocation length and not the buffer size.
    EXPECT_EQ(std::vector<BYTE>(request->data.begin() + 12, request->data.end()), std::vector<BYTE>(16, 0));

    // Start address 7 and a count of 2 ask for sectors 7 and 8, 2352 bytes each.
    const BYTE cd[12] = {0xBE, 0, 0, 0, 0, 7, 0, 0, 2, 0x10, 0, 0};
    request = orbi::conv::MakeAspiRequest(0, 1, 0, cd, sizeof cd, 2 * 2352, "Read");
    ASSERT_EQ(session.Execute(request), DWORD{SS_COMP});
    EXPECT_EQ(request->data[0], 7);
    EXPECT_EQ(request->data[2351], 7);
    EXPECT_EQ(request->data[2352], 8);

    disc->SetUnreadable(8);
    request = orbi::conv::MakeAspiRequest(0, 1, 0, cd, sizeof cd, 2 * 2352, "Read");
    EXPECT_EQ(session.Execute(request), DWORD{SS_ERR});
    // In fixed-format sense data the low four bits of byte 2 are the sense key, 3 for a medium
    // error, and byte 12 is the ASC.
    EXPECT_EQ(request->srb.SenseArea[2] & 0x0F, 3);
    EXPECT_EQ(request->srb.SenseArea[12], 0x11);
}

// A stand-in entry table: keeps the last request block and answers as told.
struct StandIn {
    // The entry table holds plain function pointers without a context argument, so the state is
    // static. It outlives each test, and a test must set the values it relies on before sending.
    static inline SRB_ExecSCSICmd last{};
    static inline std::vector<std::uint8_t> cdb;
    static inline DWORD answer = SS_COMP;
    static inline int exits = 0;
    static DWORD Support() { return DWORD{SS_COMP} << 8 | 1; }
    static DWORD Send(void* srb)
    {
        auto* s = static_cast<SRB_ExecSCSICmd*>(srb);
        // The block is copied as it was sent, before the status is written into it.
        last = *s;
        cdb.assign(s->CDBByte, s->CDBByte + s->SRB_CDBLen);
        s->SRB_Status = static_cast<BYTE>(answer);
        return answer;
    }
    static void Exit() { ++exits; }
    static orbi::conv::AspiEntries Entries() { return {&Support, &Send, nullptr, nullptr, &Exit}; }
};

TEST(AspiRequestBlock, EveryCommandUsesTheConventions)
{
    StandIn::answer = SS_COMP;
    CAspiDevice device(StandIn::Entries());
    // Adapter, LUN and target all differ, so swapping any two would fail a check below.
    device.SetAddress(PackScsiAddress('F', 2, 3, 4));
    std::vector<std::uint8_t> buffer(2 * 2048);
    struct Case {
        std::function<void()> send;
        std::vector<std::uint8_t> cdb;
        DWORD bufLen;
    };
    // Byte 1 carries the LUN in its top three bits, 3 << 5 = 0x60. The read's address and count
    // are big-endian: 0x01020304 becomes 1, 2, 3, 4 and two sectors become 0, 2.
    const Case cases[] = {
        {[&] { device.LockDoor(); }, {0x1E, 3 << 5, 0, 0, 1, 0}, 0},
        {[&] { device.UnlockDoor(); }, {0x1E, 3 << 5, 0, 0, 0, 0}, 0},
        {[&] { device.ReadSectors(0x01020304, 2, buffer.data(), buffer.size()); },
         {0x28, 3 << 5, 1, 2, 3, 4, 0, 0, 2, 0},
         2 * 2048},
        {[&] { device.TestUnitReady(2, 4, 3); }, {0x00, 3 << 5, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        c.send();
        const SRB_ExecSCSICmd& s = StandIn::last;
        EXPECT_EQ(s.SRB_Cmd, SC_EXEC_SCSI_CMD);
        EXPECT_EQ(s.SRB_HaId, 2);
        EXPECT_EQ(s.SRB_Target, 4);
        EXPECT_EQ(s.SRB_Lun, 3);
        // Data-in (0x08) plus event notification (0x40), expected even for commands that transfer
        // nothing.
        EXPECT_EQ(s.SRB_Flags, 0x48);
        EXPECT_EQ(s.SRB_SenseLen, SENSE_LEN);
        const DWORD bufLen = s.SRB_BufLen;  // packed fields are read by value
        const bool hasBuffer = s.SRB_BufPointer != nullptr;
        const bool hasEvent = s.SRB_PostProc != nullptr;
        EXPECT_EQ(bufLen, c.bufLen);
        EXPECT_EQ(hasBuffer, c.bufLen != 0);
        EXPECT_TRUE(hasEvent);
        EXPECT_EQ(StandIn::cdb, c.cdb);
    }
}

TEST(AspiRequestBlock, PendingRequestWaitsTheTimeoutsLowBitsAndIsKept)
{
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    // Only the low 16 bits reach the wait: 70000 - 65536 = 4464 ms.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettingsKey, "CdRom Timeout", 70000);
    StandIn::answer = SS_PENDING;
    StandIn::exits = 0;
    std::vector<DWORD> waits;
    {
        CAspiDevice device(StandIn::Entries());
        // Reports a timeout at once, so the test never really waits.
        device.SetWaiter([&](HANDLE event, DWORD ms) {
            EXPECT_NE(event, nullptr);
            waits.push_back(ms);
            return ERROR_WAIT_TIMEOUT;
        });
        device.SetAddress(PackScsiAddress('F', 0, 0, 1));
        std::vector<std::uint8_t> buffer(2048, 0xEE);
        EXPECT_FALSE(device.ReadSectors(0, 1, buffer.data(), buffer.size()));
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(2048, 0xEE));
        // A timed-out test returns 0, just as a ready drive does.
        EXPECT_EQ(device.TestUnitReady(0, 1, 0), 0u);
        // A request still pending belongs to the ASPI layer, which may yet write to it, so both
        // blocks are kept alive after their timeouts.
        EXPECT_EQ(device.Abandoned(), 2u);
        device.Release();
        EXPECT_EQ(device.Abandoned(), 0u);
        // Checked before the device goes out of scope, so the one exit call comes from Release and
        // not from destruction.
        EXPECT_EQ(StandIn::exits, 1);
    }
    EXPECT_EQ(waits, (std::vector<DWORD>{4464, 4464}));
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettingsKey, "CdRom Timeout", 0);
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    // With the settings tree deleted, this is the default timeout.
    EXPECT_EQ(orbi::conv::CdRomTimeoutMs(), 3000u);
}

// A machine's own optical drive, when one is there and readable.
TEST(AspiOpticalDrive, SetAddressAndTestUnitReadyReachIt)
{
    std::string found;
    if (DIR* dev = ::opendir("/dev")) {
        while (dirent* e = ::readdir(dev))
            if (std::strncmp(e->d_name, "sr", 2) == 0 && ::access((std::string("/dev/") + e->d_name).c_str(), R_OK) == 0)
                found = e->d_name;
        ::closedir(dev);
    }
    // The name found only decides whether the test runs and appears in the failure message; the
    // address comes from the letter search below.
    if (found.empty())
        GTEST_SKIP() << "no readable /dev/sr* on this machine";
    // Drops any simulated drives so that the entry points see the machine's own.
    SetAspiDrives(nullptr);
    orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDNO; });
    CAspiDevice device;
    int address = -1;
    for (char letter = 'D'; letter <= 'Z' && address == -1; ++letter)
        address = DrvLet2ScsiInfo(letter);
    ASSERT_NE(address, -1) << "the drive map gave " << found << " no letter";
    device.SetAddress(static_cast<orbi::conv::PackedScsiAddress>(address));
    EXPECT_EQ(device.SupportInfo() >> 8 & 0xFF, DWORD{SS_COMP});
    const DWORD ready = device.TestUnitReady(device.Adapter(), device.Target(), device.Lun());
    const DWORD key = ready >> 16 & 0x0F;
    // No sense, not ready and unit attention are all normal replies from a real drive, whether or
    // not it holds a disc.
    EXPECT_TRUE(key == 0 || key == 2 || key == 6) << std::hex << ready;
    orbi::SetPromptHandler({});
}

}  // namespace
