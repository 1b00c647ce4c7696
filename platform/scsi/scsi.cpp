// SCSI pass-through over Linux SG_IO, and the drives of this machine from sysfs.
#include "platform/scsi/scsi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/base/base.h"

namespace orbi::scsi {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kDriverSense = 0x08;  // driver_status: sense data is valid, not an error

// A missing file and one that does not begin with a number both give nullopt, so callers need not
// tell them apart.
std::optional<long long> ReadNumber(const fs::path& file)
{
    std::ifstream in(file);
    long long v = 0;
    if (!(in >> v))
        return std::nullopt;
    return v;
}

// Reads the "major:minor" form of sysfs: "8:16" becomes makedev(8, 16), which can be compared
// directly with the st_dev of a folder.
std::optional<dev_t> ReadDevNumber(const fs::path& file)
{
    std::ifstream in(file);
    unsigned major = 0, minor = 0;
    char colon = 0;
    if (!(in >> major >> colon >> minor) || colon != ':')
        return std::nullopt;
    return makedev(major, minor);
}

// Owns the descriptor and closes it once; a copy would close it a second time, hence no copying.
class SgDevice final : public Device {
public:
    SgDevice(int fd, std::optional<Capabilities> capabilities) : m_fd(fd), m_caps(capabilities) {}
    ~SgDevice() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SgDevice(const SgDevice&) = delete;
    SgDevice& operator=(const SgDevice&) = delete;

    std::optional<Address> GetAddress() override
    {
        int idlun[2] = {};
        if (::ioctl(m_fd, SCSI_IOCTL_GET_IDLUN, idlun) != 0)
            return std::nullopt;
        // The first word packs four bytes, lowest first: target, lun, channel, host. 0x02000100
        // gives target 0, lun 1, path 0 and port 2.
        const auto id = static_cast<std::uint32_t>(idlun[0]);
        Address a;
        a.target = static_cast<std::uint8_t>(id);
        a.lun = static_cast<std::uint8_t>(id >> 8);
        a.path = static_cast<std::uint8_t>(id >> 16);
        a.port = static_cast<std::uint8_t>(id >> 24);
        return a;
    }

    std::optional<Capabilities> GetCapabilities() override { return m_caps; }

    Result PassThrough(const Request& r) override
    {
        Result result;
        const std::uint32_t limit = m_caps ? m_caps->maxTransferBytes : kFallbackMaxTransferBytes;
        // The sense limit is that of the header field: mx_sb_len is one byte, and 256 would turn
        // into 0 there.
        if (r.cdbLength == 0 || r.cdbLength > kMaxCdbBytes || (r.dataLength && !r.data) ||
            (r.senseLength && !r.sense) || r.senseLength > 255) {
            result.error = EINVAL;
            return result;
        }
        if (r.dataLength > limit) {
            result.error = E2BIG;
            return result;
        }
        // The request is const but the header wants a writable command pointer, so a local copy is
        // sent. It lives long enough because SG_IO returns only when the command is over.
        std::uint8_t cdb[kMaxCdbBytes];
        std::memcpy(cdb, r.cdb, r.cdbLength);
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.cmd_len = static_cast<unsigned char>(r.cdbLength);
        h.cmdp = cdb;
        h.dxfer_len = r.dataLength;
        h.dxferp = r.dataLength ? r.data : nullptr;
        // The length decides before the direction: without data the request goes out as
        // SG_DXFER_NONE, whatever direction the caller named.
        if (r.dataLength == 0)
            h.dxfer_direction = SG_DXFER_NONE;
        else if (r.direction == Direction::In)
            h.dxfer_direction = SG_DXFER_FROM_DEV;
        else if (r.direction == Direction::Out)
            h.dxfer_direction = SG_DXFER_TO_DEV;
        else
            h.dxfer_direction = SG_DXFER_TO_FROM_DEV;
        h.mx_sb_len = static_cast<unsigned char>(r.senseLength);
        h.sbp = r.senseLength ? r.sense : nullptr;
        h.timeout = r.timeoutMs;
        // A failure here means the kernel did not carry out the request. Trouble on the way to the
        // drive or in its answer shows up in the header instead.
        if (::ioctl(m_fd, SG_IO, &h) != 0) {
            result.error = errno;
            return result;
        }
        result.scsiStatus = h.status;
        result.hostStatus = static_cast<std::uint8_t>(h.host_status);
        result.senseBytes = std::min<unsigned>(h.sb_len_wr, r.senseLength);
        // resid is the part of the buffer that was not transferred. With 96 bytes asked and a
        // resid of 60, 36 were transferred; the clamps keep a negative or oversized resid from
        // wrapping the subtraction.
        const auto resid = static_cast<std::uint32_t>(std::max(h.resid, 0));
        result.transferred = r.dataLength - std::min(resid, r.dataLength);
        // A command the drive rejects still counts as completed, since its status and sense are
        // the answer. A driver_status of 0x08 masks to 0 and passes; 0x06 stays 0x06 and gives
        // EIO.
        result.completed = h.host_status == 0 && (h.driver_status & ~kDriverSense) == 0;
        if (!result.completed)
            result.error = EIO;
        return result;
    }

    int Handle() const override { return m_fd; }

private:
    int m_fd;
    std::optional<Capabilities> m_caps;
};

struct BlockDevice {
    std::string name;
    Kind kind = Kind::Other;
    std::vector<dev_t> numbers;  // the whole device and its partitions
};

// Optical and removable block devices on SCSI devices: optical first, then by name.
std::vector<BlockDevice> ScanBlockDevices(const fs::path& sys)
{
    std::vector<BlockDevice> found;
    std::error_code ec;
    // The error_code forms do not throw: without a block folder the loop is skipped and the list
    // is empty.
    for (fs::directory_iterator it(sys / "block", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path base = it->path();
        BlockDevice d;
        d.name = base.filename().string();
        if (!fs::is_directory(base / "device" / "scsi_device", ec))
            continue;
        const auto type = ReadNumber(base / "device" / "type");
        // An optical drive is recognised by its type or by its name alone, so one whose type
        // cannot be read is still found. Fixed disks fall through both tests and are left out.
        if ((type && *type == 5) || d.name.rfind("sr", 0) == 0)
            d.kind = Kind::CdRom;
        else if (ReadNumber(base / "removable").value_or(0) == 1)
            d.kind = Kind::Removable;
        else
            continue;
        // Partitions are collected too because a folder's st_dev names the partition it is mounted
        // from: a folder on sdc1 does not carry the number of sdc.
        if (auto n = ReadDevNumber(base / "dev"))
            d.numbers.push_back(*n);
        // A separate error code, so that a failure among one device's entries does not end the
        // outer scan.
        std::error_code pe;
        for (fs::directory_iterator p(base, pe), pend; !pe && p != pend; p.increment(pe))
            if (fs::exists(p->path() / "partition", pe))
                if (auto n = ReadDevNumber(p->path() / "dev"))
                    d.numbers.push_back(*n);
        found.push_back(std::move(d));
    }
    // List hands out free letters in this order, so a change here changes drive letters. Names
    // compare as text: sr10 comes before sr2.
    std::sort(found.begin(), found.end(), [](const BlockDevice& a, const BlockDevice& b) {
        if ((a.kind == Kind::CdRom) != (b.kind == Kind::CdRom))
            return a.kind == Kind::CdRom;
        return a.name < b.name;
    });
    return found;
}

class LinuxDrives final : public Drives {
public:
    // Missing callbacks are filled in here, so List can call both without checking.
    explicit LinuxDrives(LinuxOptions options) : m_options(std::move(options))
    {
        if (!m_options.folderOf)
            m_options.folderOf = [](char letter) { return orbi::DriveFolder(letter); };
        if (!m_options.letterOf)
            m_options.letterOf = [](const std::string& name) { return orbi::DriveLetterOfDevice(name); };
    }

    // Letters are given in three passes: the drive map, the configured folders, then free letters.
    // named marks devices already served, so each device yields one Drive; hasFolder marks letters
    // the last pass may not give out.
    std::vector<Drive> List() override
    {
        const std::vector<BlockDevice> devices = ScanBlockDevices(m_options.sysRoot);
        std::vector<Drive> drives;
        std::vector<bool> named(devices.size(), false);
        bool hasFolder[26] = {};
        // The drive map's letter of a device first (an optical drive has one with or without disc).
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const char letter = m_options.letterOf(devices[i].name);
            // A device without a letter in the map (0), or with one outside C to Z, is left for
            // the later passes.
            if (letter < 'C' || letter > 'Z')
                continue;
            hasFolder[letter - 'A'] = true;
            drives.push_back(MakeDrive(letter, devices[i], m_options.folderOf(letter)));
            named[i] = true;
        }
        for (char letter = 'C'; letter <= 'Z'; ++letter) {
            const std::string folder = m_options.folderOf(letter);
            if (folder.empty())
                continue;
            // Reserved before the folder is examined, so a configured folder that is missing or on
            // no listed drive still keeps its letter from others.
            hasFolder[letter - 'A'] = true;
            struct stat st {};
            if (::stat(folder.c_str(), &st) != 0)
                continue;
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (named[i])
                    continue;
                const auto& n = devices[i].numbers;
                if (std::find(n.begin(), n.end(), st.st_dev) != n.end()) {
                    drives.push_back(MakeDrive(letter, devices[i], folder));
                    named[i] = true;
                    break;
                }
            }
        }
        char next = 'D';
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (named[i])
                continue;
            // The bound is tested first because one step past Z would index outside hasFolder.
            while (next <= 'Z' && (hasFolder[next - 'A']))
                ++next;
            // Once Z is used up the remaining drives get letter 0 and are still listed.
            drives.push_back(MakeDrive(next <= 'Z' ? next++ : 0, devices[i], {}));
        }
        // Letter 0 sorts as 0x7F, behind 'Z' (0x5A). The stable sort keeps the drives without a
        // letter in scan order.
        std::stable_sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) {
            return (a.letter ? a.letter : 0x7F) < (b.letter ? b.letter : 0x7F);
        });
        return drives;
    }

    std::unique_ptr<Device> Open(const Drive& drive) override
    {
        // O_NONBLOCK lets an optical drive open without a disc in it.
        int fd = ::open(drive.device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fd = ::open(drive.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        std::optional<Capabilities> caps;
        const fs::path queue = fs::path(m_options.sysRoot) / "block" / drive.name / "queue";
        const auto maxKb = ReadNumber(queue / "max_hw_sectors_kb");
        const auto align = ReadNumber(queue / "dma_alignment");
        // Both values or neither: if one is missing, the device has no capabilities and
        // PassThrough keeps to the fallback limit.
        if (maxKb && *maxKb > 0 && align && *align >= 0) {
            caps = Capabilities{};
            // The product is formed in 64 bits and then capped. 1280 kB gives 1310720; 4194304 kB
            // would be 4 GiB, which wraps to 0 in 32 bits.
            caps->maxTransferBytes = static_cast<std::uint32_t>(std::min<long long>(*maxKb * 1024, 0x7FFFFFFF));
            caps->alignmentMask = static_cast<std::uint32_t>(*align);
        }
        return MakeSgDevice(fd, caps);
    }

private:
    static Drive MakeDrive(char letter, const BlockDevice& d, std::string folder)
    {
        Drive drive;
        drive.letter = letter;
        drive.kind = d.kind;
        drive.name = d.name;
        drive.device = "/dev/" + d.name;
        drive.folder = std::move(folder);
        return drive;
    }

    LinuxOptions m_options;
};

}  // namespace

std::unique_ptr<Device> MakeSgDevice(int fd, std::optional<Capabilities> capabilities)
{
    return std::make_unique<SgDevice>(fd, capabilities);
}

std::unique_ptr<Drives> MakeLinuxDrives(LinuxOptions options)
{
    return std::make_unique<LinuxDrives>(std::move(options));
}

}  // namespace orbi::scsi
