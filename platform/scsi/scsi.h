// SCSI pass-through to the machine's optical and removable drives, named by drive letters
// as old programs name them ("D:"). Stands in for the SCSI port requests of a drive handle
// (its SCSI address, its port's capabilities, a pass-through request with the caller's
// buffer) over Linux SG_IO on the block devices.
//
// Drives: the block devices under <sys>/block that sit on a SCSI device and are optical
// (SCSI type 5, or "sr*") or removable. The drive map's letter of the device names it
// (orbi::DriveLetterOfDevice); else a drive letter whose folder lies on one of them; every
// drive left without a letter takes the next letter from D to Z that has no folder.
//
// Threads: a Device may be used from any thread; one request at a time per Device is the
// caller's affair (SG_IO itself is safe to call concurrently).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orbi::scsi {

inline constexpr unsigned kMaxCdbBytes = 16;

enum class Kind { Other, Removable, CdRom };

// A drive's SCSI address: port = the Linux SCSI host number.
struct Address {
    std::uint8_t port = 0;
    std::uint8_t path = 0;  // channel
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
};

struct Capabilities {
    std::uint32_t maxTransferBytes = 0;  // the kernel refuses longer transfers
    std::uint32_t alignmentMask = 0;     // buffer alignment the port wants (bytes - 1)
};

enum class Direction { In, Out, Unspecified };

struct Request {
    std::uint8_t cdb[kMaxCdbBytes] = {};
    unsigned cdbLength = 0;      // 1 to 16
    Direction direction = Direction::Unspecified;
    void* data = nullptr;        // the caller's buffer of dataLength bytes
    std::uint32_t dataLength = 0;
    std::uint8_t* sense = nullptr;  // receives at most senseLength bytes
    unsigned senseLength = 0;       // at most 255
    std::uint32_t timeoutMs = 20000;
};

struct Result {
    bool completed = false;     // the drive answered: scsiStatus and sense are its answer
    int error = 0;              // errno when not completed; EINVAL a bad request, E2BIG too long for the port
    std::uint8_t scsiStatus = 0;
    std::uint8_t hostStatus = 0;
    unsigned senseBytes = 0;    // sense bytes written
    std::uint32_t transferred = 0;
};

// An open drive.
class Device {
public:
    virtual ~Device() = default;
    virtual std::optional<Address> GetAddress() = 0;
    virtual std::optional<Capabilities> GetCapabilities() = 0;
    // Checks the request (CDB length, a buffer for every data byte, sense room, the port's
    // transfer limit) before anything reaches the kernel.
    virtual Result PassThrough(const Request& request) = 0;
    // What the handle is, for logs (a descriptor number, or -1).
    virtual int Handle() const = 0;
};

struct Drive {
    char letter = 0;      // 'C' to 'Z'; 0: no letter was free for it
    Kind kind = Kind::Other;
    std::string name;     // block device name ("sr0")
    std::string device;   // path opened ("/dev/sr0")
    std::string folder;   // the drive folder that gave the letter; empty when it was free
};

// The machine's drives by letter.
class Drives {
public:
    virtual ~Drives() = default;
    // Every drive found, in letter order; those without a letter last.
    virtual std::vector<Drive> List() = 0;
    // Opens a drive for reading and writing, else for reading; null when neither works.
    virtual std::unique_ptr<Device> Open(const Drive& drive) = 0;
};

struct LinuxOptions {
    std::string sysRoot = "/sys";
    // The folder configured for a drive letter; empty when none (default: the base
    // service's drive folders).
    std::function<std::string(char)> folderOf;
    // The drive map's letter of a block device ("sr0"); 0 when it has none (default: the base
    // service's drive table).
    std::function<char(const std::string&)> letterOf;
};

// This machine's drives over sysfs, /dev and SG_IO.
std::unique_ptr<Drives> MakeLinuxDrives(LinuxOptions options = {});

// SG_IO on an open descriptor (taken over). Without known capabilities no transfer above
// kFallbackMaxTransferBytes is sent.
inline constexpr std::uint32_t kFallbackMaxTransferBytes = 64 * 1024;
std::unique_ptr<Device> MakeSgDevice(int fd, std::optional<Capabilities> capabilities);

}  // namespace orbi::scsi
