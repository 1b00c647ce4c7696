// Exports of rivlink32 for MIDI and engine control, usable from any process (included by
// rivlink32.h): engine ports, the event ring, SetRiverlinkControl / GetRiverlinkControl
// with their RLC_* codes, and the MIDI loopback command.
//
// Without the engine's block in this process: the port calls answer 0x107, the event calls
// drop what they are given, controls below 0x1000 answer 0x12 (but RLC_LEGACY_STATE) and
// controls from 0x1000 answer 0x107 (but RLC_GET_GLOBAL_OBJS and RLC_GET_VERSION).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/base.h"
#include "shared/kx_instrument.h"

#ifndef RIVLINK_API
#define RIVLINK_API extern "C" __attribute__((visibility("default")))
#endif

// --- Engine ports and events ---------------------------------------------------------------
// Opens engine port bits 24-30 (0-3, else 0x15) with the voice cap of the low 16 bits (at
// most 160); `flags` go to the engine (bit 2: render through the DSP station). The engine's
// status (0 = opened).
RIVLINK_API WORD OpenRiverlinkMidiEx(DWORD portAndCap, DWORD flags);
RIVLINK_API WORD CloseRiverlinkMidi(DWORD port);
// One event into the engine's event ring for port 0-3 (routing index): 0; 0x12 without an
// engine (none found, or the server has died since: checked before every event); 0x15 for a
// port above 3, a status byte without bit 7 or a status word with bits above 8. Bit 8
// (0x100) makes `port` the engine port itself, past the routing table; the event is
// handled by its status byte (0x1C0 | channel is a program change). Bank selects stay in the port block;
// program changes are also queued for the message server. Takes the ring's lock for at most
// 20 ms; what the ring refuses (full, or the lock not had in time) is counted in the arena's
// refusal word. In a client one system call (a poll of the server, which never waits) and
// the wake of the server for a queued program change.
RIVLINK_API WORD SendRiverlinkMidi(DWORD port, DWORD status, DWORD data1, DWORD data2);
// A short message (status | data 1 << 8 | data 2 << 16). Running status is kept per port
// in this process: a message starting with a data byte continues it; data before any
// status is dropped; real-time bytes leave it; 0xF0-0xF7 clear it.
RIVLINK_API WORD SendRiverlinkMidiEx(DWORD port, DWORD packed);

// --- Controls -------------------------------------------------------------------------------
// Set takes a 32-bit argument; get writes through `out` (u16 or u32 as the code says, a
// pointer of this process where the code answers an address). Codes that need a pointer
// answer 0x15 for a null `out` and for set. Codes that allocate server memory or rewrite the
// download working area run in the message server; from another process they are sent
// there and answer what the server answers.
RIVLINK_API WORD SetRiverlinkControl(WORD code, WORD value, DWORD argument);
RIVLINK_API WORD GetRiverlinkControl(WORD code, WORD value, void* out);

inline constexpr WORD RLC_STREAM_MODE = 0;
inline constexpr WORD RLC_SAMPLING_RATE = 1;
inline constexpr WORD RLC_FRAME_SIZE = 2;
inline constexpr WORD RLC_POLYPHONY = 4;
inline constexpr WORD RLC_LEGACY_STATE = 9;
inline constexpr WORD RLC_TRANSITION_VOICES = 10;
inline constexpr WORD RLC_DITHER_ENABLE = 11;
inline constexpr WORD RLC_GET_LEGACY_MODE = 12;
inline constexpr WORD RLC_SET_LEGACY_MODE = 13;
inline constexpr WORD RLC_GM_CACHE_STATE = 14;
inline constexpr WORD RLC_IDLE_SETTING = 15;
inline constexpr WORD RLC_GM_EFFECT_PRESET = 16;
inline constexpr WORD RLC_EFFECT_QUALITY = 17;
inline constexpr WORD RLC_POLYPHONY_CAP = 18;

inline constexpr WORD RLC_QUERY_STATUS = 0x1000;         // out: RlcStatus
inline constexpr WORD RLC_OPEN_INTERFACE = 0x1002;       // out: RlcInterface; once per process
inline constexpr WORD RLC_CLOSE_INTERFACE = 0x1003;
inline constexpr WORD RLC_FIND_REGIONS = 0x1004;         // out: RlcFindRegions (in and out)
inline constexpr WORD RLC_GET_WAVE_MANAGER = 0x1005;     // out: tagKXWaveManager* of this process
inline constexpr WORD RLC_RESET_WAVE_MANAGER = 0x1006;   // value: 0 full reset, 1 drop stale windows
inline constexpr WORD RLC_GET_ENGINE_BLOCK = 0x1007;     // out: pointer to block + 16
inline constexpr WORD RLC_STREAM_SYNC = 0x1008;
inline constexpr WORD RLC_SUSPEND = 0x1009;
inline constexpr WORD RLC_RESUME = 0x100A;
inline constexpr WORD RLC_GET_GM_FLAG6 = 0x100B;         // out: u16
inline constexpr WORD RLC_GET_GM_BLOCK = 0x100C;         // out: pointer to block + 48272
inline constexpr WORD RLC_GET_LOADING_REQUIREMENTS = 0x100D;  // out: RlcLoadingRequirements
inline constexpr WORD RLC_GM_MODE = 0x100F;              // value: on
inline constexpr WORD RLC_GET_GLOBAL_OBJS = 0x1015;      // out: tagKXGlobal_Objs* of this process
inline constexpr WORD RLC_GET_VERSION = 0x1016;          // out: u16 1876
inline constexpr WORD RLC_MIDI_LOOP = 0x1017;            // value: loopback command (not 0xFFFF)

inline constexpr WORD kRivlinkVersion = 1876;

#pragma pack(push, 1)
// RLC_QUERY_STATUS.
struct RlcStatus {
    std::uint32_t waveManagerFlags;
    std::uint16_t layoutVersion;
    std::uint16_t loadedInstruments;
};
// RLC_OPEN_INTERFACE: arena offsets (the addresses of this build's records).
struct RlcInterface {
    std::uint32_t reserved;     // 0
    std::uint32_t waveManager;  // the block's +25304
    std::uint32_t engineBlock;  // the block's +16
};
// RLC_FIND_REGIONS: the region list and port state as arena offsets, the cells written to
// `output` (at least kRlcFindRegionsOutputBytes: byte 0 the number of cells, then the cells,
// a layered list putting 255 after each layer's cell; byte 0 is 0 when no cell sounds).
struct RlcFindRegions {
    std::uint32_t region;     // tagKXKeyRegion
    std::uint32_t portState;  // tagKXPortState; 0 = port 0's
    std::uint8_t channel;     // 0-15
    std::uint8_t velocity;
    std::uint8_t* output;     // in this process
};
// RLC_GET_LOADING_REQUIREMENTS.
struct RlcLoadingRequirements {
    const char* path;
    orbi::kx::tagFileInfo* info;
    std::uint32_t scope;  // 1 the whole file, 2 the instrument of info->instrumentIndex
};
#pragma pack(pop)
static_assert(sizeof(RlcStatus) == 8 && offsetof(RlcStatus, layoutVersion) == 4 && offsetof(RlcStatus, loadedInstruments) == 6);
static_assert(sizeof(RlcInterface) == 12 && offsetof(RlcInterface, waveManager) == 4 && offsetof(RlcInterface, engineBlock) == 8);
static_assert(sizeof(RlcFindRegions) == 10 + sizeof(void*) && offsetof(RlcFindRegions, portState) == 4 &&
              offsetof(RlcFindRegions, channel) == 8 && offsetof(RlcFindRegions, velocity) == 9 &&
              offsetof(RlcFindRegions, output) == 10);
static_assert(offsetof(RlcLoadingRequirements, info) == sizeof(void*) &&
              offsetof(RlcLoadingRequirements, scope) == 2 * sizeof(void*));
inline constexpr unsigned kRlcFindRegionsOutputBytes = 33;

// --- MIDI loopback -----------------------------------------------------------------------------
// Loopback commands (RLC_MIDI_LOOP values).
inline constexpr WORD kLoopStop = 0;
inline constexpr WORD kLoopStart = 1;
// Counts the signaller among the clients that keep the running loop (a program that wants the
// loop another one started); changes nothing else.
inline constexpr WORD kLoopHold = 2;
inline constexpr WORD kLoopReroute = 4;
inline constexpr WORD kLoopRestart = 5;
inline constexpr WORD kLoopInputsOn = 6;
inline constexpr WORD kLoopInputsOff = 7;
inline constexpr WORD kLoopEnd = 0xFFFF;  // the server's own clean-up only
