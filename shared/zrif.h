// The ZRIF sound-card interface: what a card driver offers the DSP station, and the
// records they exchange. Card drivers announce themselves as device interfaces of class
// GUID_ZRIF_DEVICE_INTERFACE whose registry key holds two REG_DWORD values:
// "GetInterfaceCallback", a token of kind kZrifGetInterfaceToken naming a
// ZrifGetInterfaceEntry, and "DeviceExtension", a value handed back to it. The entry fills
// a tagZRIFOutput whose +64 holds a token of kind kZrifDeviceToken naming the card's
// IZRIFDevice. Kernel modules share one process (the kernel host), so the station calls
// what the tokens name directly; no code or object address is ever stored in a record.
//
// Addresses in the open record are arena offsets (the engine writes into the buffers).
#pragma once

#include <cstdint>

#include "platform/base/base.h"
#include "shared/kx_record.h"


namespace orbi::zrif {

// {1A1DD540-0BD5-11D5-9A47-00E029095C67}
inline constexpr GUID GUID_ZRIF_DEVICE_INTERFACE = {0x1A1DD540, 0x0BD5, 0x11D5,
                                                    {0x9A, 0x47, 0x00, 0xE0, 0x29, 0x09, 0x5C, 0x67}};

inline constexpr const char* kGetInterfaceValue = "GetInterfaceCallback";
inline constexpr const char* kDeviceExtensionValue = "DeviceExtension";

constexpr std::uint32_t TokenKind(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}
inline constexpr std::uint32_t kZrifGetInterfaceToken = TokenKind("ZRgi");
inline constexpr std::uint32_t kZrifDeviceToken = TokenKind("ZRdv");

// Card commands (IZRIFDevice::Command).
inline constexpr std::uint32_t ZRIF_CMD_GET_INFO = 4097;          // data: tagZRIFDeviceInfo
inline constexpr std::uint32_t ZRIF_CMD_OPEN = 4098;              // data: tagZRIFOpen; 0 = opened
inline constexpr std::uint32_t ZRIF_CMD_CLOSE = 4099;
inline constexpr std::uint32_t ZRIF_CMD_START = 4100;
inline constexpr std::uint32_t ZRIF_CMD_STOP = 4101;
inline constexpr std::uint32_t ZRIF_CMD_QUERY_TIMER_MODE = 4106;  // data: tagZRIFTimerMode
inline constexpr std::uint32_t ZRIF_CMD_GET_STATS = 4120;         // data: tagZRIFCardStats (this system's cards)

// Card events (the event callback's code).
inline constexpr std::uint32_t ZRIF_EVENT_FIRST = 0x2000;
inline constexpr std::uint32_t ZRIF_EVENT_VERSION = 0x2003;       // record +16 answered with kZrifVersion
inline constexpr std::uint32_t ZRIF_EVENT_FORMAT_CHANGE = 0x2005; // record: tagZRIFFormatChange
inline constexpr std::uint32_t kZrifVersion = 0x10070;

// Format word of the open record.
inline constexpr std::uint32_t kFormat16Bit = 256;
inline constexpr std::uint32_t kFormat32Bit = 2048;  // 20-, 24- or 32-bit samples in 32-bit words
inline constexpr std::uint32_t kFormatRate32000 = 1;
inline constexpr std::uint32_t kFormatRate44100 = 2;  // and any rate not listed
inline constexpr std::uint32_t kFormatRate48000 = 4;
inline constexpr std::uint32_t kFormatRate88200 = 8;
inline constexpr std::uint32_t kFormatRate96000 = 16;

// Capability flags (tagZRIFDeviceInfo::flags).
inline constexpr std::uint32_t kInfoStationBuffers = 0x2;  // the station provides the output buffers
inline constexpr std::uint32_t kInfoStereoOutputs = 0x4;
inline constexpr std::uint32_t kInfoDeviceIdValid = 0x10;
// Sample widths (tagZRIFDeviceInfo::widths, bits 8-11).
inline constexpr std::uint32_t kWidth16 = 0x100;
inline constexpr std::uint32_t kWidth20 = 0x200;
inline constexpr std::uint32_t kWidth24 = 0x400;
inline constexpr std::uint32_t kWidth32 = 0x800;

inline constexpr unsigned kEnableFlags = 64;
inline constexpr unsigned kBufferAddresses = 192;

#pragma pack(push, 1)

// One output of a card (144 bytes): filled by the card's get-interface entry; the station
// sets the output index and the present flag.
struct tagZRIFOutput {
    char name[64];               // +0   zero-terminated (the card's)
    std::uint32_t device;        // +64  token of the card's IZRIFDevice
    std::uint32_t outputs;       // +68  outputs of the card
    std::uint8_t card[64];       // +72  the card's own
    std::uint32_t outputIndex;   // +136 output on the card (station)
    std::uint32_t present;       // +140 1 (station)
};
ORBI_KX_RECORD(tagZRIFOutput, 144);
ORBI_KX_AT(tagZRIFOutput, device, 64);
ORBI_KX_AT(tagZRIFOutput, outputs, 68);
ORBI_KX_AT(tagZRIFOutput, outputIndex, 136);
ORBI_KX_AT(tagZRIFOutput, present, 140);

// ZRIF_CMD_GET_INFO reply (868 bytes).
struct tagZRIFDeviceInfo {
    char name[64];                 // +0   zero-terminated
    std::uint32_t channels;        // +64  output channels
    std::uint32_t reserved68;      // +68
    std::uint8_t rates;            // +72  bit 0 32,000 Hz, 1 44,100, 2 48,000, 3 88,200, 4 96,000
    std::uint8_t reserved73[3];    // +73
    std::uint32_t widths;          // +76  kWidth*
    std::uint32_t flags;           // +80  kInfo*
    std::uint32_t deviceId;        // +84
    std::uint8_t reserved88[512];  // +88
    std::uint32_t bufferBytes;     // +600 ring bytes per channel the card suggests; 0 = not given
    std::uint8_t reserved604[264]; // +604
};
ORBI_KX_RECORD(tagZRIFDeviceInfo, 868);
ORBI_KX_AT(tagZRIFDeviceInfo, channels, 64);
ORBI_KX_AT(tagZRIFDeviceInfo, rates, 72);
ORBI_KX_AT(tagZRIFDeviceInfo, widths, 76);
ORBI_KX_AT(tagZRIFDeviceInfo, flags, 80);
ORBI_KX_AT(tagZRIFDeviceInfo, deviceId, 84);
ORBI_KX_AT(tagZRIFDeviceInfo, bufferBytes, 600);

// ZRIF_CMD_OPEN record (1,032 bytes).
struct tagZRIFOpen {
    std::uint32_t enable[kEnableFlags];        // +0    non-zero: channel pair (stereo) or channel used
    std::uint32_t buffers[kBufferAddresses];   // +256  arena offsets of the enabled outputs' buffers, in order
    std::uint32_t bufferBytes;                 // +1024 bytes of each buffer (a power of two)
    std::uint32_t format;                      // +1028 kFormat16Bit or kFormat32Bit | rate bit
};
ORBI_KX_RECORD(tagZRIFOpen, 1032);
ORBI_KX_AT(tagZRIFOpen, buffers, 256);
ORBI_KX_AT(tagZRIFOpen, bufferBytes, 1024);
ORBI_KX_AT(tagZRIFOpen, format, 1028);

// ZRIF_CMD_QUERY_TIMER_MODE reply.
struct tagZRIFTimerMode {
    std::uint32_t timerMode;      // +0 non-zero: the station paces itself with a timer
    std::uint32_t bufferSamples;  // +4 frames per buffer callback
};
ORBI_KX_RECORD(tagZRIFTimerMode, 8);

// The record of ZRIF_EVENT_FORMAT_CHANGE (20 bytes at least).
struct tagZRIFFormatChange {
    std::uint32_t flags;        // +0  byte flags: bit 0 rate, bit 1 buffer bytes, bit 2 bit width
    std::uint32_t reserved4;    // +4
    std::uint32_t rate;         // +8
    std::uint32_t bufferBytes;  // +12
    std::uint32_t bitWidth;     // +16
};
ORBI_KX_RECORD(tagZRIFFormatChange, 20);
ORBI_KX_AT(tagZRIFFormatChange, rate, 8);
ORBI_KX_AT(tagZRIFFormatChange, bufferBytes, 12);
ORBI_KX_AT(tagZRIFFormatChange, bitWidth, 16);

// ZRIF_CMD_GET_STATS reply: how the card kept time since it was last opened.
struct tagZRIFCardStats {
    std::uint64_t periods;         // +0  periods played
    std::uint64_t latePeriods;     // +8  paced cards: periods begun a whole period late
    std::uint64_t skippedPeriods;  // +16 periods dropped to catch up with the clock
    std::uint64_t underruns;       // +24 underruns the device reported
    std::uint64_t mostLateUs;      // +32 the furthest behind its clock a period began, in µs
    std::uint64_t frames;          // +40 frames played
};
ORBI_KX_RECORD(tagZRIFCardStats, 48);
ORBI_KX_AT(tagZRIFCardStats, latePeriods, 8);
ORBI_KX_AT(tagZRIFCardStats, skippedPeriods, 16);
ORBI_KX_AT(tagZRIFCardStats, underruns, 24);
ORBI_KX_AT(tagZRIFCardStats, mostLateUs, 32);
ORBI_KX_AT(tagZRIFCardStats, frames, 40);

#pragma pack(pop)

inline constexpr std::uint32_t kChangeRate = 0x1;
inline constexpr std::uint32_t kChangeBuffer = 0x2;
inline constexpr std::uint32_t kChangeBitWidth = 0x4;

// The station's callbacks, as a card receives them with SetCallbacks. The buffer callback
// runs on the card's thread before it plays one card buffer from `position` (bytes into the
// buffers); it returns the station's render position. It allocates nothing, takes no
// blocking lock and makes no system call. The event callback returns `record` or null.
using ZrifBufferCallback = std::uint32_t (*)(std::uint32_t position, void* context) noexcept;
using ZrifEventCallback = void* (*)(std::uint32_t code, std::uint32_t argument, void* record, void* device);

class IZRIFDevice {
public:
    // Returns 0 or the card's error.
    virtual std::uint32_t Command(std::uint32_t code, std::uint32_t output, void* data) = 0;
    virtual std::uint32_t SetCallbacks(ZrifEventCallback event, ZrifBufferCallback buffer, void* context) = 0;

protected:
    ~IZRIFDevice() = default;
};

// Named by "GetInterfaceCallback": fills `output` (its device token and output count) for
// the card behind `deviceExtension`.
struct ZrifGetInterfaceEntry {
    void (*get)(tagZRIFOutput* output, std::uint32_t deviceExtension);
};

}  // namespace orbi::zrif
