// The hardware output configuration: the settings record the hardware layer keeps, stores
// in "Software\Corvane\Hardware\Settings" and hands to the DSP station with
// DSPDECK_CMD_SET_OUTPUT_CONFIG, and the capabilities of one output adapter.
//
// Ownership: both records are values the hardware layer fills and copies; programs read
// them through CTLXHardware. The station takes the settings from the registry, not from
// the record it is sent.
#pragma once

#include <cstdint>

#include "shared/kx_record.h"

// HardwareType
inline constexpr std::uint32_t HWTYPE_DSOUNDIF = 0;
inline constexpr std::uint32_t HWTYPE_DSOUNDMULTI = 1;
inline constexpr std::uint32_t HWTYPE_CUSTOMMULTI = 2;

// CardID
inline constexpr std::uint32_t CARDID_GENERIC = 0;
inline constexpr std::uint32_t CARDID_ARDVARK2020 = 1;
inline constexpr std::uint32_t CARDID_DARLA = 2;
inline constexpr std::uint32_t CARDID_GINA = 3;
inline constexpr std::uint32_t CARDID_LAYLA = 4;

inline constexpr unsigned kHwEnableMapEntries = 32;  // output pairs (or channels) an adapter may enable
inline constexpr unsigned kHwMaxRates = 8;
inline constexpr unsigned kHwMaxWidths = 4;
inline constexpr unsigned kHwAdapterNameBytes = 324;

#pragma pack(push, 1)

// The output configuration (740 bytes).
struct tagHWSettings {
    std::uint32_t status;             // +0
    std::uint32_t hardwareType;       // +4   HWTYPE_*
    std::uint32_t cardId;             // +8   CARDID_*
    std::uint32_t hardwareId;         // +12
    std::uint8_t reserved16[32];      // +16
    std::uint32_t gateAdapterId;      // +48  ring-0 gate's adapter id (9x plain outputs)
    std::uint32_t gateAdapterIndex;   // +52  and its index in the gate's list
    std::uint8_t reserved56[8];       // +56
    std::uint32_t zrifDriver;         // +64  adapter index
    std::uint32_t hardwareRate;       // +68  Hz
    std::uint32_t engineRate;         // +72  Hz
    std::uint32_t channelsPerOut;     // +76  2 stereo pairs, 1 single channels
    std::uint32_t bitsPerSample;      // +80
    std::uint32_t activeOutputs;      // +84
    std::uint32_t bufferMask;         // +88  buffer bytes - 1
    std::uint8_t reserved92[132];     // +92
    std::uint32_t enableMap[kHwEnableMapEntries];  // +224 non-zero: output enabled
    std::uint8_t reserved352[388];    // +352
};
ORBI_KX_RECORD(tagHWSettings, 740);
ORBI_KX_AT(tagHWSettings, hardwareType, 4);
ORBI_KX_AT(tagHWSettings, cardId, 8);
ORBI_KX_AT(tagHWSettings, hardwareId, 12);
ORBI_KX_AT(tagHWSettings, gateAdapterId, 48);
ORBI_KX_AT(tagHWSettings, gateAdapterIndex, 52);
ORBI_KX_AT(tagHWSettings, zrifDriver, 64);
ORBI_KX_AT(tagHWSettings, hardwareRate, 68);
ORBI_KX_AT(tagHWSettings, engineRate, 72);
ORBI_KX_AT(tagHWSettings, channelsPerOut, 76);
ORBI_KX_AT(tagHWSettings, bitsPerSample, 80);
ORBI_KX_AT(tagHWSettings, activeOutputs, 84);
ORBI_KX_AT(tagHWSettings, bufferMask, 88);
ORBI_KX_AT(tagHWSettings, enableMap, 224);

// The capabilities of one output adapter (548 bytes).
struct tagZRDeviceCap {
    std::uint32_t waveOutId;          // +0   wave-out device id
    std::uint32_t hardwareType;       // +4   HWTYPE_*
    std::uint32_t cardId;             // +8   CARDID_*
    std::uint32_t outputPairs;        // +12
    std::uint8_t stereo;              // +16  non-zero: outputs are stereo pairs
    std::uint8_t reserved17[3];       // +17
    std::uint32_t rateCount;          // +20
    std::uint32_t rates[kHwMaxRates]; // +24  Hz, ascending
    std::uint32_t widthCount;         // +56
    std::uint32_t widths[kHwMaxWidths];  // +60 bits, ascending
    char name[kHwAdapterNameBytes];   // +76  zero-terminated
    std::uint32_t enableMap[kHwEnableMapEntries];  // +400
    std::uint32_t hardwareId;         // +528
    std::uint32_t adapterIndex;       // +532
    std::uint32_t deviceId;           // +536 0xFFFFFFFF: none
    std::uint32_t reserved540;        // +540
    std::uint32_t bufferBytes;        // +544 buffer size in bytes
};
ORBI_KX_RECORD(tagZRDeviceCap, 548);
ORBI_KX_AT(tagZRDeviceCap, hardwareType, 4);
ORBI_KX_AT(tagZRDeviceCap, cardId, 8);
ORBI_KX_AT(tagZRDeviceCap, outputPairs, 12);
ORBI_KX_AT(tagZRDeviceCap, stereo, 16);
ORBI_KX_AT(tagZRDeviceCap, rateCount, 20);
ORBI_KX_AT(tagZRDeviceCap, rates, 24);
ORBI_KX_AT(tagZRDeviceCap, widthCount, 56);
ORBI_KX_AT(tagZRDeviceCap, widths, 60);
ORBI_KX_AT(tagZRDeviceCap, name, 76);
ORBI_KX_AT(tagZRDeviceCap, enableMap, 400);
ORBI_KX_AT(tagZRDeviceCap, hardwareId, 528);
ORBI_KX_AT(tagZRDeviceCap, adapterIndex, 532);
ORBI_KX_AT(tagZRDeviceCap, deviceId, 536);
ORBI_KX_AT(tagZRDeviceCap, bufferBytes, 544);

#pragma pack(pop)

inline constexpr std::uint32_t kHwNoDeviceId = 0xFFFFFFFF;
