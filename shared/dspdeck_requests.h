// The DSP station's device requests (IOCTL_DSPDECK_*), its station commands
// (DSPDECK_CMD_*), the records they carry, and the hardware settings the station reads and
// writes back. User mode opens the device as "\\.\Dspdeck1".
//
// Every request completes with success; what it did travels in its reply. The station
// writes at most kDspdeckMaxOutputBytes of any request's output.
#pragma once

#include <cstdint>

#include "shared/kx_record.h"
#include "shared/kx_requests.h"
#include "shared/zrif.h"

namespace orbi::kx {

inline constexpr std::uint32_t IOCTL_DSPDECK_FILTER_COMMAND = KxControlCode(0x801, kMethodNeither);  // 0xD0562007
// IOCTL_DSPDECK_GET_STATION (0xD056200D) is in kx_requests.h: the engine sends it.
inline constexpr std::uint32_t IOCTL_DSPDECK_COMMAND = KxControlCode(0x804, kMethodNeither);         // 0xD0562013
inline constexpr std::uint32_t IOCTL_DSPDECK_STOP_OUTPUT = KxControlCode(0x805, kMethodNeither);     // 0xD0562017
static_assert(IOCTL_DSPDECK_FILTER_COMMAND == 0xD0562007);
static_assert(IOCTL_DSPDECK_GET_STATION == 0xD056200D);
static_assert(IOCTL_DSPDECK_COMMAND == 0xD0562013);
static_assert(IOCTL_DSPDECK_STOP_OUTPUT == 0xD0562017);

inline constexpr const char* kDspdeckDeviceName = "\\Device\\Dspdeck0";
inline constexpr const char* kDspdeckLinkName = "\\DosDevices\\Dspdeck1";
inline constexpr const char* kDspdeckUserName = "\\\\.\\Dspdeck1";
inline constexpr const char* kDspdeckService = "DSPDECK";
inline constexpr const char* kDspdeckImage = "\\SystemRoot\\System32\\drivers\\Dspdeck.sys";

// Station commands (first u32 of IOCTL_DSPDECK_COMMAND's input).
inline constexpr std::uint32_t DSPDECK_CMD_GET_DEVICE_COUNT = 256;   // reply tagDspdeckDeviceCount
inline constexpr std::uint32_t DSPDECK_CMD_GET_DEVICE_CAPS = 258;    // u32 output index; reply 868 bytes
inline constexpr std::uint32_t DSPDECK_CMD_SET_OUTPUT_CONFIG = 259;  // 740-byte settings; accepted, ignored
inline constexpr std::uint32_t DSPDECK_CMD_GET_CARD_STATS = 272;     // reply tagDspdeckCardStats

inline constexpr std::uint32_t kDspdeckMaxOutputBytes = 64 * 1024;
inline constexpr std::uint32_t kDspdeckCapsBytes = 868;
inline constexpr std::uint32_t kDspdeckPluginSlots = 64;  // plug-in objects by engine effect index

#pragma pack(push, 1)

// IOCTL_DSPDECK_FILTER_COMMAND input: the plug-in behind an engine effect index, one of its
// instances and a command of the plug-in's own; the caller's data follows.
struct tagDspdeckFilterCommand {
    std::uint32_t effectIndex;  // +0 engine effect index (below kDspdeckPluginSlots)
    std::uint32_t instance;     // +4
    std::uint32_t command;      // +8
};
ORBI_KX_RECORD(tagDspdeckFilterCommand, 12);
ORBI_KX_AT(tagDspdeckFilterCommand, effectIndex, 0);
ORBI_KX_AT(tagDspdeckFilterCommand, instance, 4);
ORBI_KX_AT(tagDspdeckFilterCommand, command, 8);

// DSPDECK_CMD_GET_DEVICE_COUNT reply.
struct tagDspdeckDeviceCount {
    std::uint32_t status;   // +0 0
    std::uint32_t outputs;  // +4 outputs in the station's table
};
ORBI_KX_RECORD(tagDspdeckDeviceCount, 8);
ORBI_KX_AT(tagDspdeckDeviceCount, outputs, 4);

// DSPDECK_CMD_GET_CARD_STATS reply: the card playing now, else the last one that played.
struct tagDspdeckCardStats {
    std::uint32_t status;     // +0  0, or 7 when no card has played since the station started
    std::uint32_t running;    // +4  1 while the card plays
    zrif::tagZRIFCardStats stats;  // +8
    char name[64];            // +56 the card's name, zero-terminated
};
ORBI_KX_RECORD(tagDspdeckCardStats, 120);
ORBI_KX_AT(tagDspdeckCardStats, running, 4);
ORBI_KX_AT(tagDspdeckCardStats, stats, 8);
ORBI_KX_AT(tagDspdeckCardStats, name, 56);

#pragma pack(pop)

// Hardware settings: HKLM "Software\Corvane\Hardware\Settings" (kernel path below).
inline constexpr const char* kHardwareSettingsKey = "Software\\Corvane\\Hardware\\Settings";
inline constexpr const char* kHardwareSettingsKernelKey = "\\Registry\\Machine\\Software\\Corvane\\Hardware\\Settings";
inline constexpr const char* kSetActiveWaveOutDev = "ActiveWaveOutDev";  // DWORD, output table index
inline constexpr const char* kSetOutputSampleRate = "OutputSampleRate";  // DWORD Hz; written back
inline constexpr const char* kSetBitWidth = "BitWidth";                  // DWORD 16, 20, 24, 32; written back
inline constexpr const char* kSetChannelsPerOut = "ChannelsPerOut";      // DWORD 2 stereo pairs, else single channels
inline constexpr const char* kSetActiveOuts = "nActiveOuts";             // DWORD
inline constexpr const char* kSetEnableMap = "EnableMap";                // + active index in decimal; BINARY 128 bytes
inline constexpr const char* kSetOutputBufSize = "OutputBufSize";        // DWORD bytes per channel; written back
inline constexpr const char* kSetZrifResetFlag = "ZRIFResetFlag";        // DWORD 1 after a card's format change
// The cards of this platform: the WAV-file card's file (SZ) and the null and WAV cards'
// pacing (DWORD: 0 the clock, 1 free-running).
inline constexpr const char* kSetWaveCardFile = "WaveCardFile";
inline constexpr const char* kSetCardFreeRun = "CardFreeRun";
// The chosen output by its name and device (SZ; the device is the ALSA PCM, empty for the
// other cards) and the output index it had when it was named (DWORD). While ActiveWaveOutDev
// still holds that index the station finds the output by name, wherever the list put it.
inline constexpr const char* kSetOutputName = "OutputName";
inline constexpr const char* kSetOutputDevice = "OutputDevice";
inline constexpr const char* kSetOutputNamedIndex = "OutputNamedIndex";

inline constexpr std::uint32_t kDefaultOutputRate = 44100;
inline constexpr std::uint32_t kDefaultOutputBitWidth = 16;
inline constexpr std::uint32_t kDefaultChannelsPerOut = 2;
inline constexpr std::uint32_t kDefaultOutputBufSize = 8192;
inline constexpr std::uint32_t kEnableMapBytes = 128;

}  // namespace orbi::kx
