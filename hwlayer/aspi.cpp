// The ASPI entry points over SCSI pass-through: the drive table, host adapter inquiry,
// device type and SCSI command execution.
#include "hwlayer/aspi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/scsi/scsi.h"
#include "shared/boot_diag_log.h"

namespace {

using orbi::scsi::Device;
using orbi::scsi::Drives;
using orbi::scsi::Kind;

constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';
constexpr std::size_t kLetters = kLastLetter - kFirstLetter + 1;
// The assertion counts the terminating null; HaInquiry copies just the 16 characters, since the
// SRB field has no room for it.
constexpr char kManagerId[] = "Orbi SG_IO ASPI ";  // 16 characters
static_assert(sizeof kManagerId == 17);
constexpr BYTE kOpInquiry = 0x12;
constexpr BYTE kOpModeSelect10 = 0x55;
constexpr BYTE kOpModeSense10 = 0x5A;
constexpr BYTE kLunBits = 0xE0;  // CDB byte 1
constexpr std::uint32_t kRequestTimeoutMs = 20000;

// One drive letter's entry.
struct AspiDriveRecord {
    std::shared_ptr<Device> device;  // null: none
    char letter = 0;
    BYTE type = DTYPE_DASD;          // DTYPE_CDROM, DTYPE_OPTI (removable) or 0
    BYTE port = 0;                   // SCSI port
    BYTE adapter = 0;                // ASPI adapter number (the port)
    BYTE target = 0;
    BYTE lun = 0;
    bool addressed = false;          // the port answered its address and capabilities
    DWORD maxTransfer = 0;
    DWORD alignMask = 0;
    std::thread::id owner;           // the thread that opened the handle
};

// One build of the drive table. The once flag cannot be reset, so building again means putting a
// new Table in State; threads still using the old one keep it alive through their shared_ptr.
struct Table {
    std::once_flag once;
    std::atomic<bool> built{false};
    std::mutex lock;  // the entries and counts once built
    std::array<AspiDriveRecord, kLetters> drives;
    DWORD adapterCount = 0;
    DWORD alignMask = 0;
};

// The lock covers the two pointers, not the table's contents, which have their own lock.
struct State {
    std::mutex lock;
    std::shared_ptr<Drives> source;  // null until first needed: this machine's drives
    std::shared_ptr<Table> table = std::make_shared<Table>();
};

State& Global()
{
    static State state;
    return state;
}

// Whatever is neither a CD-ROM nor removable becomes DTYPE_DASD, the type Build drops at its end.
BYTE TypeOf(Kind kind)
{
    return kind == Kind::CdRom ? DTYPE_CDROM : kind == Kind::Removable ? DTYPE_OPTI : DTYPE_DASD;
}

char KindChar(BYTE type) { return type == DTYPE_CDROM ? 'C' : type == DTYPE_OPTI ? 'R' : 'O'; }

// Breadcrumbs of the table's build, while CDRomDebug is on.
using Log = CCdRomDebugLog;

// Opens every lettered drive that `table` does not hold yet (entries carried over from an
// earlier build keep theirs), then drops what is not a CD-ROM or removable drive.
void Build(Table& table, Drives& source)
{
    const Log log;
    const std::vector<orbi::scsi::Drive> drives = source.List();
    for (const auto& d : drives)
        log("A:MapAspi(linux) DrvLet=%c=%s %s%s", d.letter ? d.letter : '-', d.device.c_str(),
            d.folder.empty() ? (d.letter ? "free letter" : "no letter left") : "folder ", d.folder.c_str());

    std::lock_guard lock(table.lock);
    for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        AspiDriveRecord& r = table.drives[letter - kFirstLetter];
        // A carried-over entry keeps its open handle and its owner; opening it again would replace
        // both.
        if (r.device)
            continue;
        const auto d = std::find_if(drives.begin(), drives.end(), [&](const auto& x) { return x.letter == letter; });
        if (d == drives.end())
            continue;
        std::unique_ptr<Device> device = source.Open(*d);
        if (!device)
            continue;
        r = AspiDriveRecord{};
        r.device = std::move(device);
        r.letter = letter;
        // The owner is the thread whose call happened to trigger the build; ExitAspiManager
        // compares against it.
        r.owner = std::this_thread::get_id();
        r.type = TypeOf(d->kind);
        const auto address = r.device->GetAddress();
        // Without an address or capabilities the drive stays in the table with its letter and
        // type, but addressed stays false and it does not count towards the adapters.
        if (!address) {
            log("D:MapAspi(foundDevNoAddr) DrvLet=%c", letter);
            continue;
        }
        const auto caps = r.device->GetCapabilities();
        if (!caps) {
            log("C:MapAspi(foundDevNoCaps) DrvLet=%c", letter);
            continue;
        }
        r.port = r.adapter = address->port;
        r.target = address->target;
        r.lun = address->lun;
        log("B:MapAspi(foundDevCaps) DrvLet=%c=%c=0x%X (T%X,L%X,A%X)", letter, KindChar(r.type), r.device->Handle(),
            r.target, r.lun, r.adapter);
        r.maxTransfer = caps->maxTransferBytes;
        r.alignMask = caps->alignmentMask;
        r.addressed = true;
        log("b:MapAspi(----FDC2----) DrvLet=%c=%c=0x%X (T%X,L%X,A%X)", letter, KindChar(r.type), r.device->Handle(),
            r.target, r.lun, r.adapter);
    }

    // The count is taken afresh over the whole table, because carried-over entries count as well
    // as those just opened.
    table.adapterCount = 0;
    for (AspiDriveRecord& r : table.drives) {
        if (!r.device)
            continue;
        if (r.type == DTYPE_DASD) {
            log("E:MapAspi(nottaCDROM) DrvLet=%c=%c, DevType=%X", r.letter, KindChar(r.type), r.type);
            r = AspiDriveRecord{};
            continue;
        }
        log("E:MapAspi(izaCDROM) DrvLet=%c=%c=0x%X, DevType=%X", r.letter, KindChar(r.type), r.device->Handle(), r.type);
        // The count is the highest port plus one, not the number of ports in use: drives on ports
        // 0 and 2 give 3. The alignment mask comes from the first drive on that highest port.
        // Adding 1u widens the sum, so port 255 gives 256 instead of wrapping to 0.
        if (r.addressed && r.port + 1u > table.adapterCount) {
            table.adapterCount = r.port + 1u;
            table.alignMask = r.alignMask;
        }
    }
    // Set last, so ExitAspiManager leaves a table alone while it is still being built.
    table.built = true;
}

// Copies both pointers under the state lock and builds after releasing it, so opening slow drives
// does not block that lock. Threads arriving during the build wait in call_once, and the copied
// source stays alive even if SetAspiDrives replaces it meanwhile.
std::shared_ptr<Table> BuiltTable()
{
    State& g = Global();
    std::shared_ptr<Table> table;
    std::shared_ptr<Drives> source;
    {
        std::lock_guard lock(g.lock);
        if (!g.source)
            g.source = orbi::scsi::MakeLinuxDrives();
        table = g.table;
        source = g.source;
    }
    std::call_once(table->once, [&] { Build(*table, *source); });
    return table;
}

// The caller must hold the table's lock, and may use the returned pointer only while holding it.
const AspiDriveRecord* Find(const Table& table, BYTE adapter, BYTE target, BYTE lun)
{
    for (const AspiDriveRecord& r : table.drives)
        if (r.device && r.adapter == adapter && r.target == target && r.lun == lun)
            return &r;
    return nullptr;
}

// Writes the low bytes first and cuts off the rest: 0x1FF in 2 bytes becomes FF 01.
void PutLE(BYTE* at, DWORD value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        at[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD HaInquiry(SRB_HAInquiry& s, Table& table)
{
    std::lock_guard lock(table.lock);
    // HA_Count is a byte, while the table can count up to 256 adapters.
    s.HA_Count = static_cast<BYTE>(std::min<DWORD>(table.adapterCount, 255));
    std::memcpy(s.HA_ManagerId, kManagerId, sizeof s.HA_ManagerId);
    const AspiDriveRecord* mapped = nullptr;
    // The first drive in letter order stands for the adapter's limits. An adapter without a drive
    // still completes with SS_COMP, but gets the table's alignment mask and an all-ones transfer
    // size.
    for (const AspiDriveRecord& r : table.drives)
        if (r.device && r.adapter == s.SRB_HaId) {
            mapped = &r;
            break;
        }
    if (!mapped || s.SRB_HaId <= 1) {
        s.HA_SCSI_ID = 255;
        s.HA_Unique[2] = 2;
        s.HA_Unique[3] = 2;
    }
    if (mapped) {
        PutLE(s.HA_Unique, mapped->alignMask, 2);
        PutLE(s.HA_Unique + 4, mapped->maxTransfer, 4);
    } else {
        PutLE(s.HA_Unique, table.alignMask, 2);
        std::memset(s.HA_Unique + 4, 255, 4);
    }
    return s.SRB_Status = SS_COMP;
}

DWORD DeviceType(SRB_GDEVBlock& s, Table& table)
{
    std::lock_guard lock(table.lock);
    const AspiDriveRecord* r = Find(table, s.SRB_HaId, s.SRB_Target, s.SRB_Lun);
    if (!r)
        return s.SRB_Status = SS_NO_DEVICE;
    s.SRB_DeviceType = r->type;
    return s.SRB_Status = SS_COMP;
}

// Checks the SRB, finds the drive under the lock, then runs the command without it, so a slow
// command does not hold up other threads. Each return path also stores its status in the SRB.
DWORD Execute(SRB_ExecSCSICmd& s, Table& table)
{
    s.SRB_HaStat = 0;
    s.SRB_TargStat = 0;
    // The command block must hold 1 to 16 bytes. A null buffer is accepted only with length 0.
    if (s.SRB_CDBLen == 0 || s.SRB_CDBLen > sizeof s.CDBByte || (s.SRB_BufLen && !s.SRB_BufPointer))
        return s.SRB_Status = SS_INVALID_SRB;

    orbi::scsi::Request request;
    std::memcpy(request.cdb, s.CDBByte, s.SRB_CDBLen);
    request.cdbLength = s.SRB_CDBLen;
    std::shared_ptr<Device> device;
    bool cdrom = false;
    {
        std::lock_guard lock(table.lock);
        const AspiDriveRecord* r = Find(table, s.SRB_HaId, s.SRB_Target, s.SRB_Lun);
        if (!r)
            return s.SRB_Status = SS_INVALID_HA;
        cdrom = r->type == DTYPE_CDROM;
        const BYTE op = request.cdb[0];
        if (cdrom && (op == kOpInquiry || op == kOpModeSelect10 || op == kOpModeSense10)) {
            // The device answers these for its LUN 0.
            request.cdb[1] &= static_cast<BYTE>(~kLunBits);
            if (const AspiDriveRecord* lun0 = Find(table, s.SRB_HaId, s.SRB_Target, 0))
                r = lun0;
        }
        // This reference keeps the handle open through the pass-through, even if ExitAspiManager
        // clears the entry meanwhile.
        device = r->device;
    }

    // Both flags together, like neither, leave the direction unspecified.
    const BYTE direction = s.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
    request.direction = direction == SRB_DIR_IN    ? orbi::scsi::Direction::In
                        : direction == SRB_DIR_OUT ? orbi::scsi::Direction::Out
                                                   : orbi::scsi::Direction::Unspecified;
    request.data = s.SRB_BufPointer;
    request.dataLength = s.SRB_BufLen;
    // The device fills this local buffer, and copySense hands over no more than the caller has
    // room for: SRB_SenseLen 8 copies 8 bytes, 32 copies 14.
    BYTE sense[SENSE_LEN] = {};
    request.sense = sense;
    request.senseLength = SENSE_LEN;
    request.timeoutMs = kRequestTimeoutMs;
    const orbi::scsi::Result result = device->PassThrough(request);
    // These two errors mean the request itself was refused, so they get their own SRB status and
    // both device status fields stay 0.
    if (!result.completed && result.error == E2BIG)
        return s.SRB_Status = SS_BUFFER_TO_BIG;
    if (!result.completed && result.error == EINVAL)
        return s.SRB_Status = SS_INVALID_SRB;

    s.SRB_HaStat = result.hostStatus;
    const auto copySense = [&] { std::memcpy(s.SenseArea, sense, std::min<unsigned>(s.SRB_SenseLen, SENSE_LEN)); };
    if (!result.completed) {
        // A CD-ROM request that did not complete reports a check condition whatever status came
        // back; other drives pass their status on.
        s.SRB_TargStat = cdrom ? STATUS_CHKCOND : result.scsiStatus;
        copySense();
        return s.SRB_Status = SS_ERR;
    }
    if (result.scsiStatus != 0) {
        s.SRB_TargStat = result.scsiStatus;
        copySense();
        return s.SRB_Status = SS_ERR;
    }
    return s.SRB_Status = SS_COMP;
}

}  // namespace

DWORD GetASPI32SupportInfo()
{
    const std::shared_ptr<Table> table = BuiltTable();
    std::lock_guard lock(table->lock);
    const DWORD count = std::min<DWORD>(table->adapterCount, 255);
    // Two adapters give 0x0102: SS_COMP in the high byte, the count in the low one.
    return count ? (DWORD{SS_COMP} << 8 | count) : kAspiNoAdapter;
}

DWORD SendASPI32Command(void* srb)
{
    if (!srb)
        return SS_INVALID_SRB;
    const std::shared_ptr<Table> table = BuiltTable();
    // Reading the command through the header works for each SRB type because they all start with
    // the same fields.
    auto* header = static_cast<SRB_Header*>(srb);
    switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY:
        return HaInquiry(*static_cast<SRB_HAInquiry*>(srb), *table);
    case SC_GET_DEV_TYPE:
        return DeviceType(*static_cast<SRB_GDEVBlock*>(srb), *table);
    case SC_EXEC_SCSI_CMD:
        return Execute(*static_cast<SRB_ExecSCSICmd*>(srb), *table);
    default:
        return header->SRB_Status = SS_INVALID_CMD;
    }
}

void ExitAspiManager()
{
    State& g = Global();
    // Locks are taken in the order state, then table. BuiltTable drops the state lock before it
    // builds, so the two cannot wait for each other.
    std::lock_guard lock(g.lock);
    const std::shared_ptr<Table> old = g.table;
    if (!old->built)
        return;
    // The next call builds again; other threads' drives stay open and are carried over.
    auto next = std::make_shared<Table>();
    {
        std::lock_guard tableLock(old->lock);
        for (std::size_t i = 0; i < kLetters; ++i) {
            AspiDriveRecord& r = old->drives[i];
            // Copying the entry shares its device, so clearing the old entry below does not close
            // it. For the calling thread's drives the clearing drops the table's reference, and
            // the handle goes with the last one.
            if (r.device && r.owner != std::this_thread::get_id())
                next->drives[i] = r;
            r = AspiDriveRecord{};
        }
    }
    g.table = std::move(next);
}

int DrvLet2ScsiInfo(int letter)
{
    const std::shared_ptr<Table> table = BuiltTable();
    if (letter >= 'a' && letter <= 'z')
        letter -= 'a' - 'A';
    if (letter < kFirstLetter || letter > kLastLetter)
        return -1;
    std::lock_guard lock(table->lock);
    const AspiDriveRecord& r = table->drives[letter - kFirstLetter];
    if (!r.device)
        return -1;
    // Drive D at adapter 1, LUN 0, target 2 gives 0x44010002. The LUN sits above the target,
    // unlike their order in the SRBs.
    return letter << 24 | r.adapter << 16 | r.lun << 8 | r.target;
}

char ScsiInfo2DrvLet(int adapter, int lun, int target)
{
    const std::shared_ptr<Table> table = BuiltTable();
    std::lock_guard lock(table->lock);
    for (const AspiDriveRecord& r : table->drives)
        if (r.device && r.adapter == adapter && r.lun == lun && r.target == target)
            return r.letter;
    return 0;
}

void SetAspiDrives(std::unique_ptr<Drives> drives)
{
    State& g = Global();
    std::lock_guard lock(g.lock);
    // A null argument brings back this machine's drives, since BuiltTable creates them when there
    // is no source. Calls already running finish on the table they hold.
    g.source = std::move(drives);
    g.table = std::make_shared<Table>();
}
