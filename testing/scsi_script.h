// Scripted drives for the SCSI pass-through seam (platform/scsi): a drive list the test
// writes, devices that record the last request and answer as the script says. An INQUIRY
// is answered with the drive's peripheral type, vendor, product and revision.
//
//   orbi::testing::scsi::Script script;
//   script.drives = {{'D', Kind::CdRom, orbi::testing::scsi::At(0, 1, 0)}};
//   SetAspiDrives(std::make_unique<orbi::testing::scsi::ScriptDrives>(script));
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/scsi/scsi.h"

namespace orbi::testing::scsi {

using orbi::scsi::Kind;

inline orbi::scsi::Address At(std::uint8_t port, std::uint8_t target, std::uint8_t lun) { return {port, 0, target, lun}; }

// What the scripted drives are, what they saw and how they answer.
struct Script {
    struct Drive {
        char letter;
        Kind kind;
        std::optional<orbi::scsi::Address> address;
        bool caps = true;
        std::string vendor = "SCRIPT";
        std::string product = "DRIVE";
        std::string revision = "1.0";
    };
    std::vector<Drive> drives;
    std::atomic<int> lists{0};
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    // The next answer of every drive.
    std::uint8_t scsiStatus = 0;
    bool completed = true;
    std::vector<std::uint8_t> sense;
    // The last request seen.
    std::mutex lock;
    char lastLetter = 0;
    orbi::scsi::Request last;
    int requests = 0;
};

class ScriptDevice final : public orbi::scsi::Device {
public:
    ScriptDevice(Script& script, Script::Drive drive) : m_script(script), m_drive(std::move(drive)) { ++script.opened; }
    ~ScriptDevice() override { ++m_script.closed; }
    std::optional<orbi::scsi::Address> GetAddress() override { return m_drive.address; }
    std::optional<orbi::scsi::Capabilities> GetCapabilities() override
    {
        if (!m_drive.caps)
            return std::nullopt;
        return orbi::scsi::Capabilities{65536, 3};
    }
    orbi::scsi::Result PassThrough(const orbi::scsi::Request& r) override
    {
        std::lock_guard lock(m_script.lock);
        m_script.lastLetter = m_drive.letter;
        m_script.last = r;
        ++m_script.requests;
        orbi::scsi::Result result;
        result.completed = m_script.completed;
        result.scsiStatus = m_script.scsiStatus;
        result.error = m_script.completed ? 0 : EIO;
        const unsigned n = std::min<unsigned>(m_script.sense.size(), r.senseLength);
        if (n)
            std::memcpy(r.sense, m_script.sense.data(), n);
        result.senseBytes = n;
        if (r.cdb[0] == 0x12 && r.dataLength >= 16) {
            auto* data = static_cast<std::uint8_t*>(r.data);
            data[0] = m_drive.kind == Kind::CdRom ? 5 : 0;
            Put(data + 8, 8, m_drive.vendor);
            if (r.dataLength >= 36) {
                Put(data + 16, 16, m_drive.product);
                Put(data + 32, 4, m_drive.revision);
            }
        }
        return result;
    }
    int Handle() const override { return 100 + m_drive.letter; }

private:
    // A text field of the inquiry data, padded with spaces.
    static void Put(std::uint8_t* at, std::size_t size, const std::string& text)
    {
        std::memset(at, ' ', size);
        std::memcpy(at, text.data(), std::min(size, text.size()));
    }

    Script& m_script;
    Script::Drive m_drive;
};

class ScriptDrives final : public orbi::scsi::Drives {
public:
    explicit ScriptDrives(Script& script) : m_script(script) {}
    std::vector<orbi::scsi::Drive> List() override
    {
        ++m_script.lists;
        std::vector<orbi::scsi::Drive> list;
        for (const auto& d : m_script.drives) {
            orbi::scsi::Drive drive;
            drive.letter = d.letter;
            drive.kind = d.kind;
            drive.name = std::string("scr") + d.letter;
            drive.device = "/dev/" + drive.name;
            list.push_back(drive);
        }
        return list;
    }
    std::unique_ptr<orbi::scsi::Device> Open(const orbi::scsi::Drive& drive) override
    {
        for (const auto& d : m_script.drives)
            if (d.letter == drive.letter)
                return std::make_unique<ScriptDevice>(m_script, d);
        return nullptr;
    }

private:
    Script& m_script;
};

}  // namespace orbi::testing::scsi
