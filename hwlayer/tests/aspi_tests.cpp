// The ASPI entry points over scripted drives (the pass-through seam), over a descriptor
// that is no SCSI device, and over this machine's optical drive when one is readable.
#include "hwlayer/aspi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/scsi/scsi.h"
#include "shared/boot_diag_log.h"
#include "testing/scsi_script.h"

namespace {

using orbi::scsi::Kind;
using orbi::testing::scsi::At;
using orbi::testing::scsi::Script;
using orbi::testing::scsi::ScriptDrives;

// Each test hands Use() a list of scripted drives, calls the ASPI entry points as a client would,
// then reads the counters and the last request back from the script member. The drive set is
// global to the ASPI code, so installing a new one is what makes it read a new list, and TearDown
// swaps it out between tests.
class Aspi : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane"); }
    // Runs while the script member still exists; the installed drives work on that member, which
    // is destroyed with the fixture.
    void TearDown() override { SetAspiDrives(nullptr); }

    // The list is filled before the new ScriptDrives is installed, so no call through it can meet
    // the old drives. The counters in script are not reset here: a test that calls this twice
    // reads totals over both sets.
    void Use(std::vector<Script::Drive> drives)
    {
        script.drives = std::move(drives);
        SetAspiDrives(std::make_unique<ScriptDrives>(script));
    }

    // Builds a complete six-byte INQUIRY block that tests send as it is or use as a template,
    // overwriting the CDB, length or flags. The transfer length stands in two places, SRB_BufLen
    // and CDB byte 4, and both say 96, so the buffer must hold that many bytes.
    static SRB_ExecSCSICmd Inquiry(BYTE adapter, BYTE target, BYTE lun, BYTE* buffer)
    {
        SRB_ExecSCSICmd s{};
        s.SRB_Cmd = SC_EXEC_SCSI_CMD;
        s.SRB_HaId = adapter;
        s.SRB_Target = target;
        s.SRB_Lun = lun;
        s.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
        s.SRB_BufLen = 96;
        s.SRB_BufPointer = buffer;
        s.SRB_SenseLen = SENSE_LEN;
        s.SRB_CDBLen = 6;
        s.CDBByte[0] = 0x12;
        // The LUN takes the top three bits of CDB byte 1: LUN 1 gives 0x20. Only 0 to 7 fit.
        s.CDBByte[1] = static_cast<BYTE>(lun << 5);
        s.CDBByte[4] = 96;
        return s;
    }

    Script script;
};

// At() takes adapter, target, LUN, while ScsiInfo2DrvLet takes adapter, LUN, target. Drive F sits
// at target 3, LUN 1, two different numbers, so that a swap shows.
TEST_F(Aspi, LettersAndAddressesConvertBothWays)
{
    Use({{'D', Kind::CdRom, At(1, 0, 0)}, {'F', Kind::Removable, At(0, 3, 1)}});
    // The high byte is the status, the low byte the highest adapter number plus one: adapters 0
    // and 1 give 2.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0102u) << "SS_COMP, adapters 0 and 1";
    const int d = DrvLet2ScsiInfo('D');
    // The letter is in the top byte, then adapter, LUN and target: D on adapter 1 is 0x44010000
    // and F below is 0x46000103.
    EXPECT_EQ(d, 'D' << 24 | 1 << 16);
    EXPECT_EQ(DrvLet2ScsiInfo('d'), d);
    EXPECT_EQ(DrvLet2ScsiInfo('F'), 'F' << 24 | 0 << 16 | 1 << 8 | 3);
    // E is a valid letter without a drive and '[' follows 'Z' in ASCII. 0x144 has the low byte of
    // 'D' and must not be cut down to it.
    for (int letter : std::initializer_list<int>{'A', 'B', 'a', 'E', 'Z', '[', 0, -1, 0x144})
        EXPECT_EQ(DrvLet2ScsiInfo(letter), -1) << letter;
    EXPECT_EQ(ScsiInfo2DrvLet(1, 0, 0), 'D');
    EXPECT_EQ(ScsiInfo2DrvLet(0, 1, 3), 'F');
    // This asks for LUN 3 of target 1, where nothing is. A missing drive is 0 in this direction
    // and -1 in the other.
    EXPECT_EQ(ScsiInfo2DrvLet(0, 3, 1), 0) << "LUN and target in their places";
    EXPECT_EQ(ScsiInfo2DrvLet(2, 0, 0), 0);
    // The failed lookups above must not cause another listing either.
    EXPECT_EQ(script.lists.load(), 1) << "one build";
}

// Having drives is not enough for an adapter: a fixed drive is examined but gets neither an
// adapter nor a letter in the table.
TEST_F(Aspi, NoOpticalOrRemovableDriveIsNoAdapter)
{
    Use({});
    EXPECT_EQ(GetASPI32SupportInfo(), kAspiNoAdapter);
    // A fixed drive is opened, then closed again.
    Use({{'C', Kind::Other, At(0, 0, 0)}});
    EXPECT_EQ(GetASPI32SupportInfo(), kAspiNoAdapter);
    // The total covers both drive sets; the first was empty, so the one opening is drive C.
    EXPECT_EQ(script.opened.load(), 1);
    EXPECT_EQ(script.closed.load(), 1);
    EXPECT_EQ(DrvLet2ScsiInfo('C'), -1);
}

// Commands 0 to 2 are the ones served: adapter inquiry, device type and execute.
TEST_F(Aspi, CommandsBeyondExecuteAreInvalid)
{
    Use({{'D', Kind::CdRom, At(0, 0, 0)}});
    for (BYTE command : {3, 4, 0x80, 0xFF}) {
        // The call gets a bare header, so it has to refuse the command before it reads any field
        // behind it. The status starts as 0xEE to prove that the refusal is also written into the
        // block.
        SRB_Header s{command, 0xEE, 0, 0, 0};
        EXPECT_EQ(SendASPI32Command(&s), SS_INVALID_CMD) << int(command);
        EXPECT_EQ(s.SRB_Status, SS_INVALID_CMD);
    }
    // With no block there is nowhere to write a status; the return value alone carries the error.
    EXPECT_EQ(SendASPI32Command(nullptr), SS_INVALID_SRB);
}

// The drives sit on adapters 2 and 0 and leave a gap at 1, so that an adapter number without
// drives below the count is covered too.
TEST_F(Aspi, HostAdapterInquiryAndDeviceType)
{
    Use({{'D', Kind::CdRom, At(2, 1, 0)}, {'E', Kind::Removable, At(0, 0, 0)}});
    SRB_HAInquiry ha{};
    ha.SRB_Cmd = SC_HA_INQUIRY;
    ha.SRB_HaId = 2;
    ASSERT_EQ(SendASPI32Command(&ha), SS_COMP);
    // The highest adapter number plus one, not the number of adapters that have drives, which
    // would be 2.
    EXPECT_EQ(ha.HA_Count, 3);
    // The field is exactly 16 characters, padded with a space, so it is compared by length and not
    // as a terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ha.HA_ManagerId), 16), "Orbi SG_IO ASPI ");
    EXPECT_EQ(ha.HA_SCSI_ID, 0) << "adapter 2 has drives: no 255";
    // Bytes 4 to 7 are the transfer limit, low byte first: 0, 0, 1, 0 is 0x00010000, or 65536.
    const BYTE mapped[8] = {3, 0, 0, 0, 0, 0, 1, 0};  // alignment 3, 65536 bytes at most
    EXPECT_EQ(std::memcmp(ha.HA_Unique, mapped, 8), 0);

    // The command is left at zero, which is SC_HA_INQUIRY.
    SRB_HAInquiry zero{};
    zero.SRB_HaId = 0;
    ASSERT_EQ(SendASPI32Command(&zero), SS_COMP);
    // Adapter 0 answers 255 although drive E is on it, so 255 alone does not mean an adapter
    // without drives.
    EXPECT_EQ(zero.HA_SCSI_ID, 255);
    const BYTE first[8] = {3, 0, 2, 2, 0, 0, 1, 0};
    EXPECT_EQ(std::memcmp(zero.HA_Unique, first, 8), 0);

    SRB_HAInquiry none{};
    none.SRB_HaId = 1;  // no drives: the kept alignment, no transfer limit
    ASSERT_EQ(SendASPI32Command(&none), SS_COMP);
    EXPECT_EQ(none.HA_SCSI_ID, 255);
    const BYTE empty[8] = {3, 0, 2, 2, 255, 255, 255, 255};
    EXPECT_EQ(std::memcmp(none.HA_Unique, empty, 8), 0);

    struct Case {
        BYTE adapter, target, lun;
        DWORD status;
        BYTE type;
    };
    // The last two cases miss by the target and by the LUN alone. The type stays 0 there, so
    // callers have to look at the status first.
    for (const Case& c : {Case{2, 1, 0, SS_COMP, DTYPE_CDROM}, Case{0, 0, 0, SS_COMP, DTYPE_OPTI},
                          Case{2, 0, 0, SS_NO_DEVICE, 0}, Case{2, 1, 1, SS_NO_DEVICE, 0}}) {
        SRB_GDEVBlock g{};
        g.SRB_Cmd = SC_GET_DEV_TYPE;
        g.SRB_HaId = c.adapter;
        g.SRB_Target = c.target;
        g.SRB_Lun = c.lun;
        EXPECT_EQ(SendASPI32Command(&g), c.status);
        EXPECT_EQ(g.SRB_Status, c.status);
        EXPECT_EQ(g.SRB_DeviceType, c.type);
    }
}

// An INQUIRY to a CD-ROM at a LUN other than 0 is answered by the drive at LUN 0 of the same
// target. Both drives of target 1 are CD-ROMs with different names, so the answer shows which one
// was asked.
TEST_F(Aspi, InquiryOfAnotherLunGoesToLunZero)
{
    Use({{'D', Kind::CdRom, At(0, 1, 0), true, "LUNZERO"}, {'E', Kind::CdRom, At(0, 1, 1), true, "LUNONE"},
         {'F', Kind::Removable, At(0, 2, 1)}, {'G', Kind::Removable, At(0, 2, 0)}});
    BYTE buffer[96] = {};
    SRB_ExecSCSICmd s = Inquiry(0, 1, 1, buffer);
    ASSERT_EQ(SendASPI32Command(&s), SS_COMP);
    EXPECT_EQ(script.lastLetter, 'D');
    // Inquiry() put 0x20 here for LUN 1; a redirected command must not still name the old LUN.
    EXPECT_EQ(script.last.cdb[1] & 0xE0, 0) << "LUN bits cleared";
    // The vendor field of INQUIRY data starts at byte 8.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 8), 7), "LUNZERO");
    EXPECT_EQ(script.last.direction, orbi::scsi::Direction::In);
    EXPECT_EQ(script.last.dataLength, 96u);

    // Other commands stay with their LUN; a removable drive is never redirected.
    s = Inquiry(0, 1, 1, buffer);
    // The command moves no data, so the length and the direction flags copied from the INQUIRY
    // template have to go as well.
    s.CDBByte[0] = 0x00;  // TEST UNIT READY
    s.SRB_BufLen = 0;
    s.SRB_Flags = 0;
    ASSERT_EQ(SendASPI32Command(&s), SS_COMP);
    EXPECT_EQ(script.lastLetter, 'E');
    EXPECT_EQ(script.last.cdb[1], 0x20);
    EXPECT_EQ(script.last.dataLength, 0u);
    // G is at LUN 0 of the same target, so a redirect would have reported G instead of F.
    s = Inquiry(0, 2, 1, buffer);
    ASSERT_EQ(SendASPI32Command(&s), SS_COMP);
    EXPECT_EQ(script.lastLetter, 'F');
    EXPECT_EQ(script.last.cdb[1], 0x20);

    // Nothing is at target 5. Execute answers this with SS_INVALID_HA, where the device type query
    // answers SS_NO_DEVICE.
    s = Inquiry(0, 5, 0, buffer);
    EXPECT_EQ(SendASPI32Command(&s), SS_INVALID_HA);
}

// Each case scripts one outcome of the pass-through and checks the returned status, the target
// status and exactly how many sense bytes reach the block.
TEST_F(Aspi, ExecuteStatusTargetStatusAndSense)
{
    Use({{'D', Kind::CdRom, At(0, 0, 0)}, {'E', Kind::Removable, At(0, 1, 0)}});
    // Sixteen bytes, two more than SENSE_LEN: 0xAA and 0xBB must never show up in a block.
    script.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01, 0xAA, 0xBB};
    struct Case {
        const char* what;
        BYTE target;
        bool completed;
        BYTE scsiStatus;
        BYTE senseLen;
        DWORD status;
        BYTE targStat;
        unsigned senseCopied;
    };
    // A request that fails outright is reported by kind: a CD-ROM gets target status 2, a check
    // condition, although the script says 0, while a removable drive keeps 0. Sense bytes are
    // copied in both cases.
    const Case cases[] = {
        {"success", 0, true, 0, SENSE_LEN, SS_COMP, 0, 0},
        {"check condition", 0, true, 2, SENSE_LEN, SS_ERR, 2, SENSE_LEN},
        {"busy, short sense", 1, true, 8, 4, SS_ERR, 8, 4},
        {"asked for 32: 14 at most", 0, true, 2, 32, SS_ERR, 2, SENSE_LEN},
        {"CD-ROM request failed", 0, false, 0, SENSE_LEN, SS_ERR, 2, SENSE_LEN},
        {"removable request failed", 1, false, 0, SENSE_LEN, SS_ERR, 0, SENSE_LEN},
    };
    for (const Case& c : cases) {
        script.completed = c.completed;
        script.scsiStatus = c.scsiStatus;
        BYTE buffer[96];
        BYTE block[100];  // callers hand a larger zeroed block
        // 0xEE marks every byte that the call has no business writing; the loops below look for
        // it.
        std::memset(block, 0xEE, sizeof block);
        SRB_ExecSCSICmd s = Inquiry(0, c.target, 0, buffer);
        s.CDBByte[0] = 0x00;
        s.SRB_SenseLen = c.senseLen;
        // Inquiry() leaves this area zeroed, which would hide a stray zero. With a sense length of
        // 4, bytes 0 to 3 come from the script and the rest stay 0xEE.
        std::memset(s.SenseArea, 0xEE, sizeof s.SenseArea);
        std::memcpy(block, &s, sizeof s);
        EXPECT_EQ(SendASPI32Command(block), c.status) << c.what;
        // The call worked on the copy inside block, so the results have to be fetched before s is
        // read.
        std::memcpy(&s, block, sizeof s);
        EXPECT_EQ(s.SRB_Status, c.status) << c.what;
        EXPECT_EQ(s.SRB_TargStat, c.targStat) << c.what;
        for (unsigned i = 0; i < sizeof s.SenseArea; ++i)
            EXPECT_EQ(s.SenseArea[i], i < c.senseCopied ? script.sense[i] : 0xEE) << c.what << " byte " << i;
        for (std::size_t i = sizeof s; i < sizeof block; ++i)
            EXPECT_EQ(block[i], 0xEE) << c.what << ": nothing written past the block";
    }
}

// Requests that break a limit must be refused before the device sees them; the one well-formed
// request goes all the way to the kernel and fails there.
TEST_F(Aspi, BadBlocksAnswerErrorsAndTheKernelLimitHolds)
{
    // Drive D is a descriptor that is no SCSI device, with a 4 KiB limit.
    class NullDrives final : public orbi::scsi::Drives {
    public:
        std::vector<orbi::scsi::Drive> List() override { return {{'D', Kind::CdRom, "null", "/dev/null", ""}}; }
        std::unique_ptr<orbi::scsi::Device> Open(const orbi::scsi::Drive&) override
        {
            // Wraps the real SG device, so PassThrough takes the path used for hardware, and
            // supplies a fixed address that /dev/null could not give. That address is where
            // Inquiry(0, 0, 0) looks.
            class At0 final : public orbi::scsi::Device {
            public:
                At0() : m_sg(orbi::scsi::MakeSgDevice(::open("/dev/null", O_RDWR | O_CLOEXEC), orbi::scsi::Capabilities{4096, 0})) {}
                std::optional<orbi::scsi::Address> GetAddress() override { return orbi::scsi::Address{}; }
                std::optional<orbi::scsi::Capabilities> GetCapabilities() override { return m_sg->GetCapabilities(); }
                orbi::scsi::Result PassThrough(const orbi::scsi::Request& r) override { return m_sg->PassThrough(r); }
                int Handle() const override { return m_sg->Handle(); }

            private:
                std::unique_ptr<orbi::scsi::Device> m_sg;
            };
            return std::make_unique<At0>();
        }
    };
    SetAspiDrives(std::make_unique<NullDrives>());
    // Larger than the 4097 bytes asked for below, so it is the 4096 limit and not the buffer that
    // decides that case.
    std::vector<BYTE> buffer(8192);
    struct Case {
        const char* what;
        DWORD length;
        bool buffer;
        BYTE cdbLength;
        DWORD status;
    };
    // 4097 is the first length over the limit, and a CDB length of 17 is one more than its 16-byte
    // field. The length of 0xFFFFFFFF also guards against a size check that wraps around.
    for (const Case& c : {Case{"fits, the kernel refuses", 96, true, 6, SS_ERR},
                          Case{"over the port's limit", 4097, true, 6, SS_BUFFER_TO_BIG},
                          Case{"4 GiB", 0xFFFFFFFF, true, 6, SS_BUFFER_TO_BIG},
                          Case{"no buffer", 96, false, 6, SS_INVALID_SRB},
                          Case{"no CDB", 96, true, 0, SS_INVALID_SRB},
                          Case{"CDB past its field", 96, true, 17, SS_INVALID_SRB}}) {
        SRB_ExecSCSICmd s = Inquiry(0, 0, 0, c.buffer ? buffer.data() : nullptr);
        s.SRB_BufLen = c.length;
        s.SRB_CDBLen = c.cdbLength;
        EXPECT_EQ(SendASPI32Command(&s), c.status) << c.what;
    }
}

// Eight threads make the first call at about the same time through two different entry points; one
// of them builds the table and the others have to get the finished one.
TEST_F(Aspi, TheTableIsBuiltOnceWhateverThreadsAsk)
{
    Use({{'D', Kind::CdRom, At(0, 0, 0)}, {'E', Kind::CdRom, At(0, 1, 0)}});
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Odd threads ask for the support info, even ones look up E, at target 1 of adapter 0.
            // A right lookup is turned into 0x0101 so that both kinds compare with one value.
            const DWORD info = (t % 2) ? GetASPI32SupportInfo() : (DrvLet2ScsiInfo('E') == ('E' << 24 | 1) ? 0x0101 : 0);
            if (info != 0x0101)
                ++wrong;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(script.lists.load(), 1);
    // One opening for each drive; a second build running alongside would raise this.
    EXPECT_EQ(script.opened.load(), 2);
}

// Handles belong to the thread that opened them, and ExitAspiManager closes only those of its
// caller. The listing count tells a rebuilt table from one that was kept.
TEST_F(Aspi, ExitReleasesOnlyTheCallersHandlesAndTheTableIsBuiltAgain)
{
    Use({{'D', Kind::CdRom, At(0, 0, 0)}});
    // Builds the table on this thread, which thereby owns the handle of D.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u);
    std::thread([] { ExitAspiManager(); }).join();  // not the owner: nothing closed
    EXPECT_EQ(script.closed.load(), 0);
    EXPECT_EQ(DrvLet2ScsiInfo('D'), 'D' << 24);
    EXPECT_EQ(script.opened.load(), 1) << "the other thread's drive is carried over";
    ExitAspiManager();
    EXPECT_EQ(script.closed.load(), 1);
    // The first build and the one after the other thread's exit; this thread's own exit has not
    // read a list.
    EXPECT_EQ(script.lists.load(), 2);
    EXPECT_EQ(DrvLet2ScsiInfo('D'), 'D' << 24) << "built again at the next call";
    EXPECT_EQ(script.opened.load(), 2);
    EXPECT_EQ(script.lists.load(), 3);
}

TEST_F(Aspi, TheBuildIsLoggedWhileCdRomDebugIsOn)
{
    // The switch has to be on before the table is built, because the steps are written during the
    // build.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kBootDiagSettingsKey, "CDRomDebug", 1));
    // One drive for each outcome: complete, without an address, without capabilities (the false),
    // and fixed.
    Use({{'D', Kind::CdRom, At(1, 2, 0)}, {'E', Kind::Removable, std::nullopt}, {'F', Kind::CdRom, At(0, 0, 0), false},
         {'G', Kind::Other, At(0, 1, 0)}});
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0102u);
    std::vector<std::string> steps;
    // Diag_Index is the number of steps written, and the steps are numbered from Diag_Step000.
    const DWORD n = orbi::reg::ReadDword(HKEY_CURRENT_USER, kBootDiagCurrentKey, "Diag_Index", 0);
    for (DWORD i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Diag_Step%03u", i);
        steps.push_back(orbi::reg::ReadString(HKEY_CURRENT_USER, kBootDiagCurrentKey, name, ""));
    }
    // The build makes three passes in list order: letters, then address and capabilities, then
    // device types. E and F each lack something and get a single line in the second pass, yet
    // still receive a type in the third.
    const std::vector<std::string> expected = {
        "A:MapAspi(linux) DrvLet=D=/dev/scrD free letter",
        "A:MapAspi(linux) DrvLet=E=/dev/scrE free letter",
        "A:MapAspi(linux) DrvLet=F=/dev/scrF free letter",
        "A:MapAspi(linux) DrvLet=G=/dev/scrG free letter",
        "B:MapAspi(foundDevCaps) DrvLet=D=C=0xA8 (T2,L0,A1)",
        "b:MapAspi(----FDC2----) DrvLet=D=C=0xA8 (T2,L0,A1)",
        "D:MapAspi(foundDevNoAddr) DrvLet=E",
        "C:MapAspi(foundDevNoCaps) DrvLet=F",
        "B:MapAspi(foundDevCaps) DrvLet=G=O=0xAB (T1,L0,A0)",
        "b:MapAspi(----FDC2----) DrvLet=G=O=0xAB (T1,L0,A0)",
        "E:MapAspi(izaCDROM) DrvLet=D=C=0xA8, DevType=5",
        "E:MapAspi(izaCDROM) DrvLet=E=R=0xA9, DevType=7",
        "E:MapAspi(izaCDROM) DrvLet=F=C=0xAA, DevType=5",
        "E:MapAspi(nottaCDROM) DrvLet=G=O, DevType=0",
    };
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(script.closed.load(), 1) << "the fixed drive";
    // Without the switch nothing more is written.
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kBootDiagSettingsKey, "CDRomDebug", 0);
    // A new drive set forces another build; without one there would be nothing to log and the
    // check would prove nothing.
    Use({{'D', Kind::CdRom, At(1, 2, 0)}});
    GetASPI32SupportInfo();
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kBootDiagCurrentKey, "Diag_Index", 0), n);
}

// This machine's optical drive answers an INQUIRY with its vendor.
TEST(AspiMachine, InquiryOfARealOpticalDriveAnswersItsVendor)
{
    std::string readable;
    // Only decides whether the test can run. The drive that is asked later is found through the
    // ASPI table.
    for (const auto& e : std::filesystem::directory_iterator("/dev"))
        if (e.path().filename().string().rfind("sr", 0) == 0 && ::access(e.path().c_str(), R_OK) == 0)
            readable = e.path();
    if (readable.empty())
        GTEST_SKIP() << "no readable /dev/sr* on this machine";
    SetAspiDrives(orbi::scsi::MakeLinuxDrives());
    int letter = 0;
    // Stops at the first letter that has an address.
    for (char c = 'C'; c <= 'Z' && !letter; ++c)
        if (DrvLet2ScsiInfo(c) != -1)
            letter = c;
    ASSERT_NE(letter, 0) << readable << " has no drive letter";
    const int info = DrvLet2ScsiInfo(letter);
    BYTE buffer[96] = {};
    SRB_ExecSCSICmd s{};
    s.SRB_Cmd = SC_EXEC_SCSI_CMD;
    // The cast drops the drive letter that is still above the adapter number: 0x44010000 shifted
    // by 16 is 0x4401, which becomes 1.
    s.SRB_HaId = static_cast<BYTE>(info >> 16);
    s.SRB_Lun = static_cast<BYTE>(info >> 8);
    s.SRB_Target = static_cast<BYTE>(info);
    s.SRB_Flags = SRB_DIR_IN;
    s.SRB_BufLen = sizeof buffer;
    s.SRB_BufPointer = buffer;
    s.SRB_SenseLen = SENSE_LEN;
    s.SRB_CDBLen = 6;
    s.CDBByte[0] = 0x12;
    s.CDBByte[4] = sizeof buffer;
    ASSERT_EQ(SendASPI32Command(&s), SS_COMP);
    // The low five bits of the first INQUIRY byte are the device type; the upper three are not
    // part of it.
    EXPECT_EQ(buffer[0] & 0x1F, 5) << "a CD-ROM";
    // Bytes 8 to 15, padded with spaces and without a terminator, so a field of spaces only counts
    // as no vendor.
    const std::string vendor(reinterpret_cast<char*>(buffer + 8), 8);
    EXPECT_NE(vendor.find_first_not_of(' '), std::string::npos) << "a vendor string";
    std::printf("%s: vendor \"%s\"\n", readable.c_str(), vendor.c_str());
}

}  // namespace
