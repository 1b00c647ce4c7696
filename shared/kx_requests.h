// Engine device requests (IOCTL_KX_*), object-service sub-commands (KXOBJ_*), the
// outside kernel client's commands (KXDMUS_*), mailbox commands (KXCMD_*),
// notification codes (KXN_*) and the fixed-layout buffers they carry.
//
// Every request completes with success and carries its service's result in the
// output buffer; only an unprobeable or too short caller buffer completes with
// STATUS_INVALID_PARAMETER and 0 bytes. Buffers are little-endian u32 words. Method 3
// (neither) buffers are the caller's own memory: the engine reads and writes them only
// within the lengths given. Addresses in requests are arena offsets; a CallerAddr is
// an address in the calling process.
#pragma once

#include <cstdint>

#include "platform/arena/arena.h"
#include "shared/kx_record.h"

namespace orbi::kx {

inline constexpr std::uint32_t kDeviceType = 0xD056;
inline constexpr std::uint32_t kMethodInDirect = 1;  // input in a system buffer, output locked
inline constexpr std::uint32_t kMethodNeither = 3;   // caller's buffers at their own addresses

// (device type << 16) | (function << 2) | method; the access field is 0.
constexpr std::uint32_t KxControlCode(std::uint32_t function, std::uint32_t method) noexcept
{
    return (kDeviceType << 16) | (function << 2) | method;
}
constexpr std::uint32_t KxControlFunction(std::uint32_t code) noexcept { return (code >> 2) & 0xFFF; }
constexpr std::uint32_t KxControlMethod(std::uint32_t code) noexcept { return code & 3; }

inline constexpr std::uint32_t IOCTL_KX_INIT_ENGINE = KxControlCode(0x800, kMethodInDirect);          // 0xD0562001
inline constexpr std::uint32_t IOCTL_KX_SHUTDOWN_ENGINE = KxControlCode(0x801, kMethodInDirect);      // 0xD0562005
inline constexpr std::uint32_t IOCTL_KX_MEASURE_CPU_CLOCK = KxControlCode(0x802, kMethodInDirect);    // 0xD0562009
inline constexpr std::uint32_t IOCTL_KX_OPEN_PORT = KxControlCode(0x803, kMethodNeither);             // 0xD056200F
inline constexpr std::uint32_t IOCTL_KX_CLOSE_PORT = KxControlCode(0x804, kMethodNeither);            // 0xD0562013
inline constexpr std::uint32_t IOCTL_KX_SET_GM_EFFECT_TABLES = KxControlCode(0x805, kMethodInDirect); // 0xD0562015
inline constexpr std::uint32_t IOCTL_KX_DIAG_TEST_PAGE = KxControlCode(0x806, kMethodNeither);        // 0xD056201B
inline constexpr std::uint32_t IOCTL_KX_ATTACH_EFFECT_SLOT = KxControlCode(0x807, kMethodInDirect);   // 0xD056201D
inline constexpr std::uint32_t IOCTL_KX_RESET_MIXER = KxControlCode(0x809, kMethodInDirect);          // 0xD0562025
inline constexpr std::uint32_t IOCTL_KX_DETACH_EFFECT_SLOT = KxControlCode(0x80A, kMethodInDirect);   // 0xD0562029
inline constexpr std::uint32_t IOCTL_KX_SIGNAL_CLIENT_EVENT = KxControlCode(0x80B, kMethodInDirect);  // 0xD056202D
inline constexpr std::uint32_t IOCTL_KX_MASTER_VOLUME = KxControlCode(0x80C, kMethodInDirect);        // 0xD0562031
inline constexpr std::uint32_t IOCTL_KX_MAP_OBJECT = KxControlCode(0x80D, kMethodNeither);            // 0xD0562037
inline constexpr std::uint32_t IOCTL_KX_UNMAP_OBJECT = KxControlCode(0x80E, kMethodNeither);          // 0xD056203B
inline constexpr std::uint32_t IOCTL_KX_MAP_GLOBAL_BLOCK = KxControlCode(0x80F, kMethodNeither);      // 0xD056203F
inline constexpr std::uint32_t IOCTL_KX_UNMAP_GLOBAL_BLOCK = KxControlCode(0x810, kMethodNeither);    // 0xD0562043
inline constexpr std::uint32_t IOCTL_KX_ALLOC_SHARED_MEMORY = KxControlCode(0x811, kMethodNeither);   // 0xD0562047
inline constexpr std::uint32_t IOCTL_KX_FREE_SHARED_MEMORY = KxControlCode(0x812, kMethodNeither);    // 0xD056204B
inline constexpr std::uint32_t IOCTL_KX_OBJECT_SERVICE = KxControlCode(0x813, kMethodNeither);        // 0xD056204F
inline constexpr std::uint32_t IOCTL_KX_LOCK_USER_BUFFER = KxControlCode(0x814, kMethodNeither);      // 0xD0562053
inline constexpr std::uint32_t IOCTL_KX_UNLOCK_USER_BUFFER = KxControlCode(0x815, kMethodNeither);    // 0xD0562057
inline constexpr std::uint32_t IOCTL_KX_HOLD_ENGINE = KxControlCode(0x820, kMethodNeither);           // 0xD0562083

// The DSP station's request that hands its interface to the engine (kernel to kernel).
inline constexpr std::uint32_t IOCTL_DSPDECK_GET_STATION = KxControlCode(0x803, kMethodInDirect);     // 0xD056200D

// Device and link names.
inline constexpr const char* kKxDeviceName = "\\Device\\Kxwave0";
inline constexpr const char* kKxLinkName = "\\DosDevices\\Kxwave1";
inline constexpr const char* kKxUserName = "\\\\.\\Kxwave1";
inline constexpr const char* kStationDeviceName = "\\Device\\DSPDECK0";

inline constexpr std::uint32_t kOpenStationMode = 0x4;  // open flags bit 2: render through the DSP station
inline constexpr std::uint32_t kDiagPageBytes = 1024;

#pragma pack(push, 1)

// IOCTL_KX_OPEN_PORT in; IOCTL_KX_CLOSE_PORT in (its senders also pass 8 bytes).
struct KxPortRequest {
    std::uint32_t port;   // +0 0-3
    std::uint32_t flags;  // +4 open flags (kOpenStationMode); not read by close
};
ORBI_KX_RECORD(KxPortRequest, 8);
ORBI_KX_AT(KxPortRequest, port, 0);
ORBI_KX_AT(KxPortRequest, flags, 4);

// IOCTL_KX_HOLD_ENGINE in. The engine sets or clears the flags itself and records what it set
// against the caller, so that the flags a caller took are cleared when it ends; a flag stays
// set while any caller still holds it. The answer (KxStatusReply) is 0 when done, 1 while the
// engine is down.
struct KxHoldRequest {
    std::uint32_t holds;  // +0 kHold* bits
    std::uint32_t on;     // +4 non-zero: take them; 0: let them go
};
ORBI_KX_RECORD(KxHoldRequest, 8);
ORBI_KX_AT(KxHoldRequest, holds, 0);
ORBI_KX_AT(KxHoldRequest, on, 4);

inline constexpr std::uint32_t kHoldEngineWord = 0x1;  // the block's hold word (render and MIDI drain stop)
inline constexpr std::uint32_t kHoldSuspended = 0x2;   // the wave manager's suspended flag
inline constexpr std::uint32_t kHoldMixer = 0x4;       // the engine word's mixer hold (the mixer writes silence)
inline constexpr std::uint32_t kHoldAll = kHoldEngineWord | kHoldSuspended | kHoldMixer;
// The clock-paced card stays awake (its gate held shut): a client that was handed a pointer
// into the block may write in place at any time. Not in kHoldAll: it stops nothing. Taken
// through the engine, so that it goes with the caller's process however that ends.
inline constexpr std::uint32_t kHoldCardAwake = 0x8;
inline constexpr std::uint32_t kHoldTakeable = kHoldAll | kHoldCardAwake;

// A one-dword answer: port open and close status, CPU clock in MHz.
struct KxStatusReply {
    std::uint32_t value;  // +0
};
ORBI_KX_RECORD(KxStatusReply, 4);

// IOCTL_KX_MASTER_VOLUME in/out (answered in place).
struct KxMasterVolumeIo {
    std::uint32_t set;    // +0 non-zero = set
    std::uint32_t value;  // +4 in: new value; out: stored value, or all ones
};
ORBI_KX_RECORD(KxMasterVolumeIo, 8);
ORBI_KX_AT(KxMasterVolumeIo, set, 0);
ORBI_KX_AT(KxMasterVolumeIo, value, 4);

// IOCTL_KX_MAP_OBJECT in; the answer is a KxViewReply.
struct KxMapObjectRequest {
    KernelAddr object;   // +0 inside memory the engine owns or has locked
    std::uint32_t size;  // +4 bytes
};
ORBI_KX_RECORD(KxMapObjectRequest, 8);
ORBI_KX_AT(KxMapObjectRequest, object, 0);
ORBI_KX_AT(KxMapObjectRequest, size, 4);

// Answer of IOCTL_KX_MAP_OBJECT, IOCTL_KX_MAP_GLOBAL_BLOCK and IOCTL_KX_DIAG_TEST_PAGE,
// and the input of IOCTL_KX_UNMAP_GLOBAL_BLOCK.
struct KxViewReply {
    CallerAddr view;  // +0 0 on failure
};
ORBI_KX_RECORD(KxViewReply, 4);

// IOCTL_KX_UNMAP_OBJECT in.
struct KxUnmapObjectRequest {
    KernelAddr object;   // +0
    CallerAddr view;     // +4
    std::uint32_t size;  // +8
};
ORBI_KX_RECORD(KxUnmapObjectRequest, 12);
ORBI_KX_AT(KxUnmapObjectRequest, object, 0);
ORBI_KX_AT(KxUnmapObjectRequest, view, 4);
ORBI_KX_AT(KxUnmapObjectRequest, size, 8);

// IOCTL_KX_ALLOC_SHARED_MEMORY in and out.
struct KxAllocRequest {
    std::uint32_t size;     // +0 bytes (the engine refuses sizes within 8 of 2^32)
    std::uint32_t poolTag;  // +4 up to four characters
};
ORBI_KX_RECORD(KxAllocRequest, 8);
ORBI_KX_AT(KxAllocRequest, size, 0);
ORBI_KX_AT(KxAllocRequest, poolTag, 4);

struct KxAllocReply {
    CallerAddr user;    // +0 0 on failure
    KernelAddr kernel;  // +4
};
ORBI_KX_RECORD(KxAllocReply, 8);
ORBI_KX_AT(KxAllocReply, user, 0);
ORBI_KX_AT(KxAllocReply, kernel, 4);

// IOCTL_KX_FREE_SHARED_MEMORY in.
struct KxFreeRequest {
    std::uint32_t size;  // +0 as allocated
    CallerAddr user;     // +4
    KernelAddr kernel;   // +8
};
ORBI_KX_RECORD(KxFreeRequest, 12);
ORBI_KX_AT(KxFreeRequest, size, 0);
ORBI_KX_AT(KxFreeRequest, user, 4);
ORBI_KX_AT(KxFreeRequest, kernel, 8);

// IOCTL_KX_LOCK_USER_BUFFER in and out; IOCTL_KX_UNLOCK_USER_BUFFER in.
struct KxLockRequest {
    std::uint32_t size;      // +0 lock: total bytes including the 8-byte trailer; unlock: data bytes
    std::uint32_t reserved;  // +4 the sender's pool tag; not read
    CallerAddr user;         // +8
};
ORBI_KX_RECORD(KxLockRequest, 12);
ORBI_KX_AT(KxLockRequest, size, 0);
ORBI_KX_AT(KxLockRequest, reserved, 4);
ORBI_KX_AT(KxLockRequest, user, 8);

struct KxLockReply {
    CallerAddr user;    // +0 copied from the request
    KernelAddr kernel;  // +4 0 on failure
};
ORBI_KX_RECORD(KxLockReply, 8);
ORBI_KX_AT(KxLockReply, user, 0);
ORBI_KX_AT(KxLockReply, kernel, 4);

// The lock trailer: the last 8 bytes of a locked buffer (or the 8 bytes behind an
// engine allocation). Memory any process can write: the engine decides what to unlock
// or free from its own owner-keyed record, never from these bytes.
struct KxLockTrailer {
    std::uint32_t check;       // +0 descriptor start + byte count + byte offset (mod 2^32)
    std::uint32_t descriptor;  // +4 token of the lock descriptor
};
ORBI_KX_RECORD(KxLockTrailer, 8);
ORBI_KX_AT(KxLockTrailer, check, 0);
ORBI_KX_AT(KxLockTrailer, descriptor, 4);

// IOCTL_KX_OBJECT_SERVICE in: a sub-command and up to four arguments A1-A4.
struct KxObjectRequest {
    std::uint32_t subCommand;  // +0 KXOBJ_*
    std::uint32_t args[4];     // +4 A1 at +4, A2 +8, A3 +12, A4 +16
};
ORBI_KX_RECORD(KxObjectRequest, 20);
ORBI_KX_AT(KxObjectRequest, subCommand, 0);
ORBI_KX_AT(KxObjectRequest, args, 4);

// KXOBJ_GET_REGIONS reply, and the region lookup result: a count, then the case index of
// each voice of the note in voice order; in a layered list kLayerMarker brackets each
// further layer's index. At most 33 bytes; the engine writes no more than the caller's
// probed output length.
struct KxRegionsReply {
    std::uint8_t count;        // +0 entries that follow
    std::uint8_t entries[32];  // +1 case indices 0-31 and markers
};
ORBI_KX_RECORD(KxRegionsReply, 33);
ORBI_KX_AT(KxRegionsReply, count, 0);
ORBI_KX_AT(KxRegionsReply, entries, 1);

inline constexpr std::uint8_t kLayerMarker = 0xFF;

// The render and reset entries handed to the DSP station (Attach kind 3). Tokens into
// the engine's private entry table, never code addresses.
struct tagKXRenderCallbacks {
    std::uint32_t renderToken;  // +0 KxRender (buffer position, sample count)
    std::uint32_t resetToken;   // +4 KxEngineReset ()
};
ORBI_KX_RECORD(tagKXRenderCallbacks, 8);
ORBI_KX_AT(tagKXRenderCallbacks, renderToken, 0);
ORBI_KX_AT(tagKXRenderCallbacks, resetToken, 4);

// The engine's effect registry handed to the DSP station (Attach kind 5): a token into the
// engine's private entry table, never a code address. Outside effect plug-ins reach the
// engine's effect table only through it.
struct tagKXEffectRegistry {
    std::uint32_t registryToken;  // +0 KxEffectRegistryEntry (shared/dspdeck.h)
};
ORBI_KX_RECORD(tagKXEffectRegistry, 4);
ORBI_KX_AT(tagKXEffectRegistry, registryToken, 0);

// KXDMUS_READ_AUDIO argument.
struct KxDmusReadAudio {
    std::uint32_t destination;  // +0 the client's buffer of stereo 16-bit frames (arena address)
    std::uint32_t frames;       // +4
};
ORBI_KX_RECORD(KxDmusReadAudio, 8);
ORBI_KX_AT(KxDmusReadAudio, destination, 0);
ORBI_KX_AT(KxDmusReadAudio, frames, 4);

#pragma pack(pop)

inline constexpr std::uint32_t kStationAttachBlock = 4;      // IDspdeckStation::Attach kinds
inline constexpr std::uint32_t kStationAttachCallbacks = 3;
inline constexpr std::uint32_t kStationAttachEffects = 5;    // the engine's effect registry
inline constexpr std::uint32_t kStationRunStart = 0;         // IDspdeckStation::Run modes
inline constexpr std::uint32_t kStationRunStop = 1;
inline constexpr std::uint32_t kStationNoOutput = 7;         // Run: no output device configured
// The engine reset's status (and so Run's) when the engine cannot serve the output format the
// station put in the hardware-output block (a rate pair, ring geometry): ERROR_NOT_SUPPORTED.
inline constexpr std::uint32_t kStationFormatRefused = 50;

// Object-service sub-commands (IOCTL_KX_OBJECT_SERVICE). "view" = the record mapped
// into the caller (1,889 bytes, or the record's mapping size); "record" = a tagKXWave's
// KernelAddr, always looked up in the loaded list before use.
inline constexpr std::uint32_t KXOBJ_FIND_BY_GUID = 256;            // A1 caller GUID -> view or 0
inline constexpr std::uint32_t KXOBJ_RELEASE = 257;                 // A1 view, A2 record
inline constexpr std::uint32_t KXOBJ_GET_FIRST = 258;               // -> view or 0
inline constexpr std::uint32_t KXOBJ_GET_NEXT = 259;                // A2 record -> view of the next or 0
inline constexpr std::uint32_t KXOBJ_GET_LOOP = 260;                // A1 tagParameters -> tagKXLoop (16 bytes)
inline constexpr std::uint32_t KXOBJ_SET_LOOP = 261;                // A1 tagParameters; the loop in Out
inline constexpr std::uint32_t KXOBJ_SET_SUBREGION_PARAMS = 262;    // A1 record, A2 key, A3 on flag
inline constexpr std::uint32_t KXOBJ_ATTACH_DRUMS = 263;            // A1 channel
inline constexpr std::uint32_t KXOBJ_IS_HANDLE_VALID = 264;         // A1 -> 1 / 0
inline constexpr std::uint32_t KXOBJ_RESERVED_265 = 265;            // nothing
inline constexpr std::uint32_t KXOBJ_GET_REGIONS = 266;             // A1 key region, A2 port state, A3 channel, A4 velocity
inline constexpr std::uint32_t KXOBJ_STOP_ALL_VOICES = 267;
inline constexpr std::uint32_t KXOBJ_RESET_CONTROLLERS = 268;       // A1 port state, A2 channel
inline constexpr std::uint32_t KXOBJ_ADD_AUTOMATION = 269;          // A1 tagMAREG, A2 port, A3 channel, A4 controller
inline constexpr std::uint32_t KXOBJ_REMOVE_AUTOMATION = 270;       // A1 tagMAREG
inline constexpr std::uint32_t KXOBJ_IS_AUTOMATED = 271;            // A1 tagMAREG
inline constexpr std::uint32_t KXOBJ_MIXER_RESET = 272;             // A1 KXMIX_* flags
inline constexpr std::uint32_t KXOBJ_ADD_EFFECT = 273;              // A1 id, A2 index, A3 kind (1 channel, 4 bus)
inline constexpr std::uint32_t KXOBJ_REMOVE_EFFECT = 274;           // A1 stage, A2 index, A3 kind
inline constexpr std::uint32_t KXOBJ_GET_BY_BANK_PATCH = 275;       // A1 bank, A2 program -> view
inline constexpr std::uint32_t KXOBJ_GET_INSTRUMENT = 276;          // A1 record -> view
inline constexpr std::uint32_t KXOBJ_RELEASE_VIEW = 277;            // A1 record, A2 view
inline constexpr std::uint32_t KXOBJ_GET_PORT_INSTRUMENT_NAME = 278;  // A1 port, A2 channel, A3 caller buffer (256)
inline constexpr std::uint32_t KXOBJ_GET_PORT_BANK_PATCH = 279;     // A1 port, A2 channel
inline constexpr std::uint32_t KXOBJ_GET_LOADED_LIST = 280;         // A1 caller array, A2 capacity (0: the count)
inline constexpr std::uint32_t KXOBJ_GET_BANK = 281;                // A1 record
inline constexpr std::uint32_t KXOBJ_GET_PATCH = 288;               // A1 record
inline constexpr std::uint32_t KXOBJ_GET_ATTACHED_CHANNEL = 289;    // A1 record, A2 port
inline constexpr std::uint32_t KXOBJ_GET_ATTACHED_PORT = 290;       // A1 record
inline constexpr std::uint32_t KXOBJ_GET_NAME = 291;                // A1 record -> 256 bytes
inline constexpr std::uint32_t KXOBJ_GET_PATH = 292;                // A1 record -> 256 bytes
inline constexpr std::uint32_t KXOBJ_GET_GUID = 293;                // A1 record -> 16 bytes
inline constexpr std::uint32_t KXOBJ_GET_WAVE_ASSIGNMENTS = 294;    // A1 record, A2 caller buffer (128)
inline constexpr std::uint32_t KXOBJ_GET_DIMENSION_CONTROLLERS = 295;  // A1 record, A2 key flags (128), A3 controllers (128)
inline constexpr std::uint32_t KXOBJ_DELETE = 296;                  // A1 record -> its ServerAddr handle
inline constexpr std::uint32_t kObjFirst = 256;
inline constexpr std::uint32_t kObjLast = 296;

// KXOBJ_GET_DIMENSION_CONTROLLERS key flags.
inline constexpr std::uint8_t kKeyHasRegions = 0x01;
inline constexpr std::uint8_t kKeyStereo = 0x02;
inline constexpr std::uint8_t kKeyLayer = 0x04;
inline constexpr std::uint8_t kKeyReleaseTrigger = 0x08;
inline constexpr std::uint8_t kKeyKeyboard = 0x10;
inline constexpr std::uint8_t kKeyVelocity = 0x20;
inline constexpr std::uint8_t kKeySwitch = 0x40;

// The outside kernel client's callback commands (KxDMusCallback).
inline constexpr std::uint32_t KXDMUS_OPEN = 1;
inline constexpr std::uint32_t KXDMUS_CLOSE = 2;
inline constexpr std::uint32_t KXDMUS_RESERVED_3 = 3;
inline constexpr std::uint32_t KXDMUS_READ_AUDIO = 4;       // p: KxDmusReadAudio
inline constexpr std::uint32_t KXDMUS_MIDI_MESSAGE = 5;     // p: 3 bytes {status, data 1, data 2}
inline constexpr std::uint32_t KXDMUS_GET_SAMPLE_RATE = 6;  // p: u32
inline constexpr std::uint32_t KXDMUS_QUERY = 7;            // p: u32, receives 1

// KxDMusCallback (command, p, q) -> 0, or kMailboxBusy for a close the mailbox refuses.
// p is the command's argument record in the client's memory; q is not used. The engine
// exports KxDMusGetCallback, which answers the callback.
using KxDMusCallbackFn = std::uint32_t (*)(std::uint32_t command, void* p, void* q);
using KxDMusGetCallbackFn = KxDMusCallbackFn (*)();

// Mailbox (tagKXMailbox in shared/kx_block.h).
inline constexpr std::uint32_t kMailboxNoWait = 0x80000000u;      // command bit 31
inline constexpr std::uint32_t kMailboxFromClient = 0x40000000u;  // command bit 30: posted by KxDMusCallback
inline constexpr std::uint32_t kMailboxCodeMask = 0xFFFF;
inline constexpr std::uint32_t kMailboxDone = 0x10000;            // result: done flag | 16-bit code
inline constexpr std::uint32_t kMailboxBusy = 0x12;               // answer to a writer that finds it busy

// Mailbox commands (low 16 bits of the command dword). Argument and pointer as noted.
inline constexpr std::uint32_t KXCMD_OPEN_PORT = 0x8002;            // pointer: open flags (port 0)
inline constexpr std::uint32_t KXCMD_CLOSE_PORT = 0x8003;           // pointer: port
inline constexpr std::uint32_t KXCMD_DOWNLOAD_INSTRUMENT = 0x8005;  // request in the block (+50171)
inline constexpr std::uint32_t KXCMD_FREE_INSTRUMENT = 0x8006;      // pointer: the record's ServerAddr
inline constexpr std::uint32_t KXCMD_CAPTURE_START = 0x8007;
inline constexpr std::uint32_t KXCMD_CAPTURE_STOP = 0x8008;
inline constexpr std::uint32_t KXCMD_CAPTURE_RESET = 0x8009;
inline constexpr std::uint32_t KXCMD_PRELOAD = 0x800A;              // pointer: count, then 12-byte entries
inline constexpr std::uint32_t KXCMD_FREE_INSERT = 0x800B;          // argument: channel; pointer: stage
inline constexpr std::uint32_t KXCMD_ADD_INSERT = 0x800C;           // argument: channel; pointer: effect id
inline constexpr std::uint32_t KXCMD_FREE_BUS_EFFECT = 0x800D;      // argument: bus; pointer: stage
inline constexpr std::uint32_t KXCMD_ADD_BUS_EFFECT = 0x800E;       // argument: bus; pointer: effect id
inline constexpr std::uint32_t KXCMD_FREE_ALL_INSTRUMENTS = 0x8010;
inline constexpr std::uint32_t KXCMD_SET_POLYPHONY = 0x8011;        // argument: new polyphony
// A control only the message server runs (RLC_GM_MODE, RLC_RESET_WAVE_MANAGER), sent by
// another process's SetRiverlinkControl: argument the control's value, pointer its code.
inline constexpr std::uint32_t KXCMD_RIVERLINK_CONTROL = 0x8012;
// RLC_GET_LOADING_REQUIREMENTS for another process: pointer the arena address of a
// KxLoadReqCommand (shared/kx_loadreq.h) with its bitmap after it in the same payload.
inline constexpr std::uint32_t KXCMD_LOADING_REQUIREMENTS = 0x8013;
// The outside client's close as it stands in the command dword.
inline constexpr std::uint32_t kClientCloseCommand = kMailboxNoWait | kMailboxFromClient | KXCMD_CLOSE_PORT;

// WM_KX_SERVICE sub-codes (wParam).
inline constexpr std::uint32_t KXCMD_SERVICE_PROGRAM_CHANGES = 0x4001;
inline constexpr std::uint32_t KXCMD_APPLY_PRIORITY = 0x400C;
inline constexpr std::uint32_t KXCMD_SERVICE_STREAMS = 0x400D;
inline constexpr std::uint32_t KXCMD_MAILBOX_WAKE = 0x4010;
inline constexpr std::uint32_t KXCMD_SERVICE_ASKERS = 0x4011;  // a client that asked for downloads ended
inline constexpr std::uint32_t KXCMD_BACKUP_READ = 0xFFFF;

// Messages.
inline constexpr std::uint32_t WM_KX_NOTIFY = 0x84C;    // to notification windows: wParam KXN_*, lParam value
inline constexpr std::uint32_t WM_KX_SERVICE = 1025;    // thread message to the message server
inline constexpr std::uint32_t WM_KX_SHUTDOWN = 1026;

// Notification codes (wParam of WM_KX_NOTIFY).
inline constexpr std::uint32_t KXN_PROGRAM_CHANGE = 0;      // port << 24 | data2 << 16 | program << 8 | status
inline constexpr std::uint32_t KXN_ENGINE_STATE = 1;        // 1 streaming started, 0 stopped
inline constexpr std::uint32_t KXN_INSTRUMENT_LOADED = 2;   // channel
inline constexpr std::uint32_t KXN_PROGRESS = 3;            // percent
inline constexpr std::uint32_t KXN_DOWNLOAD_BEGIN = 4;
inline constexpr std::uint32_t KXN_DOWNLOAD_LOADING = 5;
inline constexpr std::uint32_t KXN_DOWNLOAD_FAILED = 6;
inline constexpr std::uint32_t KXN_INSTRUMENT_FREED = 7;    // channel mask
inline constexpr std::uint32_t KXN_DOWNLOAD_ROLLED_BACK = 9;
inline constexpr std::uint32_t KXN_GM_PROGRAM = 0x4101;     // packed program change serviced
inline constexpr std::uint32_t KXN_PORT_OPENED = 0x4102;

}  // namespace orbi::kx
