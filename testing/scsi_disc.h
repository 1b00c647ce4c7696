// Simulated CD-ROM drives for the SCSI pass-through seam (platform/scsi): install them with
// SetAspiDrives and the hardware layer's real ASPI entry points run above them.
//
// Each drive answers INQUIRY (type 5), TEST UNIT READY (CHECK CONDITION, sense 2/3A/00 while
// the tray is empty), PREVENT ALLOW MEDIUM REMOVAL (a lock count), READ(10) from an image of
// 2,048-byte sectors, READ TOC format 0 (allocation length honoured) and READ CD from an
// image of 2,352-byte sectors or a pattern. Faults: unreadable sectors (3/11/00), sectors
// that fail a given number of reads first, eject, insert, image swap. testing/scsi_script.h stays for scripted answers.
//
//   auto disc = std::make_shared<orbi::testing::scsi::Disc>();
//   disc->Insert("/tmp/akai.img");
//   SetAspiDrives(std::make_unique<orbi::testing::scsi::DiscDrives>(
//       std::vector<orbi::testing::scsi::DiscDrive>{{'E', {0, 0, 1, 0}, disc}}));
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/scsi/scsi.h"

namespace orbi::testing::scsi {

// A file for a disc image in the test process's own ORBI_HOME, so that parallel test
// processes never share one.
inline std::string PrivatePath(const std::string& name)
{
    const char* home = std::getenv("ORBI_HOME");
    return std::string(home && *home ? home : "/tmp") + "/" + name;
}

struct TocTrack {
    std::uint8_t number = 1;
    std::uint8_t control = 4;  // 4: data, 0: audio
    std::uint32_t lba = 0;
};

// One drive's medium and what the drive saw.
class Disc {
public:
    static constexpr std::uint32_t kSector = 2048;
    static constexpr std::uint32_t kRawSector = 2352;
    using Pattern = std::function<void(std::uint32_t lba, std::uint8_t* sector)>;

    // A disc whose data sectors come from the file (2,048 bytes each).
    void Insert(const std::string& image)
    {
        std::lock_guard lock(m_lock);
        m_image = image;
        m_present = true;
    }
    void Eject()
    {
        std::lock_guard lock(m_lock);
        m_present = false;
    }
    // An audio disc: READ CD sectors from a file of 2,352-byte sectors, or a pattern.
    void InsertRaw(const std::string& rawImage, Pattern pattern = {})
    {
        std::lock_guard lock(m_lock);
        m_raw = rawImage;
        m_pattern = std::move(pattern);
        m_present = true;
    }
    void SetToc(std::vector<TocTrack> tracks, std::uint32_t leadOut)
    {
        std::lock_guard lock(m_lock);
        m_toc = std::move(tracks);
        m_leadOut = leadOut;
    }
    void SetUnreadable(std::uint32_t lba)
    {
        std::lock_guard lock(m_lock);
        m_bad.insert(lba);
    }
    // The next `failures` reads that touch the sector fail, later ones succeed.
    void SetFlaky(std::uint32_t lba, int failures)
    {
        std::lock_guard lock(m_lock);
        m_flaky[lba] = failures;
    }
    int LockCount()
    {
        std::lock_guard lock(m_lock);
        return m_locks;
    }
    int Reads()
    {
        std::lock_guard lock(m_lock);
        return m_reads;
    }

    orbi::scsi::Result Answer(const orbi::scsi::Request& r)
    {
        std::lock_guard lock(m_lock);
        orbi::scsi::Result result;
        result.completed = true;
        const std::uint8_t op = r.cdb[0];
        auto* data = static_cast<std::uint8_t*>(r.data);
        if (op == 0x12) {  // INQUIRY
            if (r.dataLength >= 36) {
                std::memset(data, ' ', 36);
                data[0] = 5;
                std::memcpy(data + 8, "ORBI", 4);
                std::memcpy(data + 16, "SIMULATED CD", 12);
                std::memcpy(data + 32, "1.00", 4);
            }
            return result;
        }
        if (op == 0x1E) {  // PREVENT ALLOW MEDIUM REMOVAL
            m_locks += (r.cdb[4] & 1) ? 1 : (m_locks > 0 ? -1 : 0);
            return result;
        }
        if (!m_present)
            return Check(result, r, 2, 0x3A, 0);
        switch (op) {
        case 0x00:  // TEST UNIT READY
            return result;
        case 0x28: {  // READ(10)
            const std::uint32_t lba = Be32(r.cdb + 2);
            const std::uint32_t count = std::uint32_t{r.cdb[7]} << 8 | r.cdb[8];
            ++m_reads;
            if (std::uint64_t{count} * kSector > r.dataLength)
                return Check(result, r, 5, 0x24, 0);
            for (std::uint32_t i = 0; i < count; ++i)
                if (m_bad.count(lba + i))
                    return Check(result, r, 3, 0x11, 0);
            if (!ReadFile(m_image, std::uint64_t{lba} * kSector, data, count * kSector))
                return Check(result, r, 5, 0x21, 0);
            result.transferred = count * kSector;
            return result;
        }
        case 0x43: {  // READ TOC
            const std::uint32_t alloc = std::uint32_t{r.cdb[7]} << 8 | r.cdb[8];
            if ((r.cdb[2] & 0x0F) != 0 || m_toc.empty())
                return Check(result, r, 5, 0x24, 0);
            std::vector<std::uint8_t> toc(4);
            auto add = [&](std::uint8_t control, std::uint8_t number, std::uint32_t lba) {
                const std::uint8_t d[8] = {0, static_cast<std::uint8_t>(0x10 | control), number, 0,
                                           static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
                                           static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba)};
                toc.insert(toc.end(), d, d + 8);
            };
            for (const TocTrack& t : m_toc)
                add(t.control, t.number, t.lba);
            add(m_toc.back().control, 0xAA, m_leadOut);
            const std::size_t length = toc.size() - 2;
            toc[0] = static_cast<std::uint8_t>(length >> 8);
            toc[1] = static_cast<std::uint8_t>(length);
            toc[2] = m_toc.front().number;
            toc[3] = m_toc.back().number;
            const std::size_t n = std::min<std::size_t>({toc.size(), alloc, r.dataLength});
            std::memcpy(data, toc.data(), n);
            result.transferred = static_cast<std::uint32_t>(n);
            return result;
        }
        case 0xBE: {  // READ CD
            const std::uint32_t lba = Be32(r.cdb + 2);
            const std::uint32_t count = std::uint32_t{r.cdb[6]} << 16 | std::uint32_t{r.cdb[7]} << 8 | r.cdb[8];
            ++m_reads;
            if (std::uint64_t{count} * kRawSector > r.dataLength)
                return Check(result, r, 5, 0x24, 0);
            for (std::uint32_t i = 0; i < count; ++i) {
                if (m_bad.count(lba + i) || Flaky(lba + i))
                    return Check(result, r, 3, 0x11, 0);
                std::uint8_t* sector = data + std::size_t{i} * kRawSector;
                if (m_pattern)
                    m_pattern(lba + i, sector);
                else if (!ReadFile(m_raw, std::uint64_t{lba + i} * kRawSector, sector, kRawSector))
                    return Check(result, r, 5, 0x21, 0);
            }
            result.transferred = count * kRawSector;
            return result;
        }
        default:
            return Check(result, r, 5, 0x20, 0);
        }
    }

private:
    bool Flaky(std::uint32_t lba)
    {
        auto it = m_flaky.find(lba);
        if (it == m_flaky.end() || it->second <= 0)
            return false;
        --it->second;
        return true;
    }
    static std::uint32_t Be32(const std::uint8_t* p)
    {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    // Beyond the end of a sparse image reads as failure; holes read as zeros.
    static bool ReadFile(const std::string& path, std::uint64_t offset, std::uint8_t* to, std::uint32_t bytes)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const off_t end = ::lseek(fd, 0, SEEK_END);
        bool ok = end >= 0 && offset + bytes <= static_cast<std::uint64_t>(end);
        if (ok)
            ok = ::pread(fd, to, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
        ::close(fd);
        return ok;
    }
    static orbi::scsi::Result& Check(orbi::scsi::Result& result, const orbi::scsi::Request& r, std::uint8_t key,
                                     std::uint8_t asc, std::uint8_t ascq)
    {
        result.scsiStatus = 2;  // CHECK CONDITION
        std::uint8_t sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
        const unsigned n = std::min<unsigned>(sizeof sense, r.senseLength);
        if (n && r.sense)
            std::memcpy(r.sense, sense, n);
        result.senseBytes = n;
        return result;
    }

    std::mutex m_lock;
    bool m_present = false;
    std::string m_image;
    std::string m_raw;
    Pattern m_pattern;
    std::vector<TocTrack> m_toc;
    std::uint32_t m_leadOut = 0;
    std::set<std::uint32_t> m_bad;
    std::map<std::uint32_t, int> m_flaky;
    int m_locks = 0;
    int m_reads = 0;
};

struct DiscDrive {
    char letter;
    orbi::scsi::Address address;
    std::shared_ptr<Disc> disc;
};

class DiscDevice final : public orbi::scsi::Device {
public:
    explicit DiscDevice(DiscDrive drive) : m_drive(std::move(drive)) {}
    std::optional<orbi::scsi::Address> GetAddress() override { return m_drive.address; }
    std::optional<orbi::scsi::Capabilities> GetCapabilities() override
    {
        return orbi::scsi::Capabilities{1024 * 1024, 3};
    }
    orbi::scsi::Result PassThrough(const orbi::scsi::Request& r) override { return m_drive.disc->Answer(r); }
    int Handle() const override { return 200 + m_drive.letter; }

private:
    DiscDrive m_drive;
};

class DiscDrives final : public orbi::scsi::Drives {
public:
    // lists, when given, counts the drive list's readings (a table built again).
    explicit DiscDrives(std::vector<DiscDrive> drives, std::shared_ptr<std::atomic<int>> lists = {})
        : m_drives(std::move(drives)), m_lists(std::move(lists))
    {
    }
    std::vector<orbi::scsi::Drive> List() override
    {
        if (m_lists)
            ++*m_lists;
        std::vector<orbi::scsi::Drive> list;
        for (const DiscDrive& d : m_drives) {
            orbi::scsi::Drive drive;
            drive.letter = d.letter;
            drive.kind = orbi::scsi::Kind::CdRom;
            drive.name = std::string("sim") + d.letter;
            drive.device = "/dev/" + drive.name;
            list.push_back(drive);
        }
        return list;
    }
    std::unique_ptr<orbi::scsi::Device> Open(const orbi::scsi::Drive& drive) override
    {
        for (const DiscDrive& d : m_drives)
            if (d.letter == drive.letter)
                return std::make_unique<DiscDevice>(d);
        return nullptr;
    }

private:
    std::vector<DiscDrive> m_drives;
    std::shared_ptr<std::atomic<int>> m_lists;
};

}  // namespace orbi::testing::scsi
