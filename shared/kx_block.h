// The engine's shared global block tagKXGlobal_Objs (88,831 bytes) and every record
// inside it, plus the per-port satellites it points to (tagKXPortState,
// tagKXControllerWatch).
//
// The block lives in the engine arena, allocated by the engine at init and mapped
// whole into every client process. It is byte-packed and little-endian; 16- and
// 32-bit fields often lie at odd offsets. Its first dword is its own size: a client
// that finds another value must not touch it.
//
// Rules for every reader and writer:
//   - Everything read from the block is untrusted: any process may write it. Indices,
//     counts, shifts and addresses are masked or checked where they are used; walks
//     along links are bounded.
//   - The block is allocated 64-byte aligned, so a field at an offset that is a
//     multiple of its width is naturally aligned; only such fields are used with
//     atomic operations (each record below says which). Cross-process locks (mailbox
//     writers, MIDI ring writers) are not in the block: they live in the arena's
//     aligned control page.
//   - Fields that held code addresses or OS handles hold tokens: indices into a table
//     private to the owning process.
// In the owner notes: engine = the engine driver; link = the engine link library in
// the message server; control = the engine control library in any client; station =
// the DSP station.
#pragma once

#include <cstdint>

#include "platform/arena/arena.h"
#include "platform/base/card_gate.h"
#include "shared/kx_mixer.h"
#include "shared/kx_record.h"
#include "shared/kx_voice.h"

namespace orbi::kx {

inline constexpr std::uint32_t kBlockBytes = 88831;       // +0, the layout check
inline constexpr std::uint32_t kEnginePartBytes = 59747;  // +4: from +16 to the GM parameter sets
inline constexpr std::uint16_t kEngineRecordBytes = 25288;  // +16: from +16 to the wave manager
inline constexpr unsigned kPorts = 4;                     // engine MIDI ports
inline constexpr unsigned kChannels = 16;                 // MIDI channels per port
inline constexpr unsigned kMidiRingEntries = 1024;
inline constexpr std::uint16_t kMidiRingMask = 0x3FF;     // index arithmetic is modulo 1,024
inline constexpr unsigned kProgramQueueEntries = 1024;
inline constexpr unsigned kGmParameterSets = 18;
inline constexpr unsigned kGmZones = 16;
inline constexpr unsigned kControllerRows = 121;          // watch rows: controllers 0-119, 120 = program
inline constexpr std::uint8_t kChannelUnavailable = 255;  // pending program-change byte

#pragma pack(push, 1)

// One MIDI ring entry: four little-endian 16-bit words.
// Ring protocol (block +654 write index, +656 read index, both atomic u16):
//   writer (link or control, any process; writers serialise on the ring lock of the
//   control page): refuse and count the event when (write + 1) & kMidiRingMask equals
//   the read index; else store the four words, then store the new write index (release).
//   reader (engine render thread only): load the write index (acquire), consume entries,
//   then store the read index once (release). The reader masks status to one byte and
//   data to 7 bits and drops entries whose port word is above 3.
struct tagKXMidiEvent {
    std::uint16_t status;  // +0 low byte: status 0x80-0xFF; kEventDirectPort: `port` is the engine port
    std::uint16_t data1;   // +2 key, controller, program, bend LSB
    std::uint16_t data2;   // +4 velocity, value, bend MSB; 0 where the message has none
    std::uint16_t port;    // +6 engine port (direct) or routing-table index, 0-3
};
ORBI_KX_RECORD(tagKXMidiEvent, 8);
ORBI_KX_AT(tagKXMidiEvent, status, 0);
ORBI_KX_AT(tagKXMidiEvent, data1, 2);
ORBI_KX_AT(tagKXMidiEvent, data2, 4);
ORBI_KX_AT(tagKXMidiEvent, port, 6);

inline constexpr std::uint16_t kEventDirectPort = 0x100;

// One queued program change (16 bytes). Written and read by link on the
// message-server thread; the engine only clears the queue at reset.
struct tagKXProgramChange {
    std::uint32_t status;   // +0  0xC0
    std::uint32_t channel;  // +4
    std::uint32_t program;  // +8
    std::uint32_t port;     // +12
};
ORBI_KX_RECORD(tagKXProgramChange, 16);
ORBI_KX_AT(tagKXProgramChange, status, 0);
ORBI_KX_AT(tagKXProgramChange, channel, 4);
ORBI_KX_AT(tagKXProgramChange, program, 8);
ORBI_KX_AT(tagKXProgramChange, port, 12);

// A General MIDI drum key entry (block +98 + 4 x key, keys 35-87 used).
struct tagKXGmKey {
    std::uint16_t zoneOffset;  // +0 the drum zone's offset inside the GM parameter sets, 0 = none
    std::uint16_t pitch;       // +2 raw pitch of the drum
};
ORBI_KX_RECORD(tagKXGmKey, 4);
ORBI_KX_AT(tagKXGmKey, zoneOffset, 0);
ORBI_KX_AT(tagKXGmKey, pitch, 2);

// The wave manager (147 bytes at +25304): instrument, memory and stream bookkeeping of
// link. The engine reads the list heads, `dwStatus` and the stream words; every other
// field is link's own. Values in comments are link's start values.
struct tagKXWaveManager {
    std::uint32_t signature;          // +0   (+25304) 22,175 (0x569F)
    std::uint32_t dwStatus;           // +4   (+25308) kWm*
    std::uint16_t layoutVersion;      // +8   (+25312) 1,876
    std::uint16_t loadedInstruments;  // +10  (+25314) 129 while the GM set is cached
    std::uint32_t downloadState;      // +12  (+25316) result of the last download or file check
    std::uint16_t streamServiceState; // +16  (+25320) 1 while the streaming service runs
    ServerAddr gmListServer;          // +18  (+25322) first record of the cached GM set
    KernelAddr gmList;                // +22  (+25326)
    ServerAddr savedListServer;       // +26  (+25330) the regular list while cache mode is on
    KernelAddr savedList;             // +30  (+25334)
    ServerAddr lpRootKX_u;            // +34  (+25338) first loaded tagKXWave
    KernelAddr lpRootKX_k;            // +38  (+25342) first loaded tagKXWave; tagKXWave::next links on
    std::uint32_t filesRead;          // +42  (+25346) pool tables built by the loader
    ServerAddr wavePoolList;          // +46  (+25350) pool tables, one per open file
    ServerAddr gmWavePoolList;        // +50  (+25354)
    ServerAddr savedWavePoolList;     // +54  (+25358)
    std::uint32_t notifyWindows[5];   // +58  (+25362) tokens of windows receiving WM_KX_NOTIFY, 0 = empty
    std::uint16_t word25382;          // +78  (+25382) 57
    std::uint32_t streamReadLimit;    // +80  (+25384) 65,536
    std::uint32_t streamParam;        // +84  (+25388) 32,768; copied to +25439
    std::uint32_t streamFrameParam;   // +88  (+25392) 16,384; copied into each stream record (+14)
    std::uint32_t streamBufferSize;   // +92  (+25396) bytes per voice stream buffer, a power of two; 131,072
    std::uint32_t streamShift;        // +96  (+25400) stream records get +25439 >> (this & 31)
    std::uint8_t streamFlags;         // +100 (+25404) bit 2 set at start
    std::uint8_t reserved101;         // +101
    std::uint32_t allocationMode;     // +102 (+25406) 1; bit 1 = kernel memory for link's allocations
    std::uint32_t physicalMemory;     // +106 (+25410) bytes
    std::uint32_t sampleBudget;       // +110 (+25414) bytes, half the physical memory
    std::uint32_t sampleInUse;        // +114 (+25418) bytes reserved
    std::uint32_t reserved118;        // +118
    std::uint8_t percentFree;         // +122 (+25426) 100
    std::uint32_t memoryBlockLists[3];  // +123 (+25427) heads of link's allocator lists
    std::uint32_t streamParamCopy;    // +135 (+25439) refill bytes
    std::uint32_t streamRingBytes;    // +139 (+25443) copied into each voice's ringBytes at note-on
    std::uint32_t streamRingMask;     // +143 (+25447) streamRingBytes - 1
};
ORBI_KX_RECORD(tagKXWaveManager, 147);
ORBI_KX_AT(tagKXWaveManager, signature, 0);
ORBI_KX_AT(tagKXWaveManager, dwStatus, 4);
ORBI_KX_AT(tagKXWaveManager, layoutVersion, 8);
ORBI_KX_AT(tagKXWaveManager, loadedInstruments, 10);
ORBI_KX_AT(tagKXWaveManager, downloadState, 12);
ORBI_KX_AT(tagKXWaveManager, streamServiceState, 16);
ORBI_KX_AT(tagKXWaveManager, gmListServer, 18);
ORBI_KX_AT(tagKXWaveManager, gmList, 22);
ORBI_KX_AT(tagKXWaveManager, savedListServer, 26);
ORBI_KX_AT(tagKXWaveManager, savedList, 30);
ORBI_KX_AT(tagKXWaveManager, lpRootKX_u, 34);
ORBI_KX_AT(tagKXWaveManager, lpRootKX_k, 38);
ORBI_KX_AT(tagKXWaveManager, filesRead, 42);
ORBI_KX_AT(tagKXWaveManager, wavePoolList, 46);
ORBI_KX_AT(tagKXWaveManager, gmWavePoolList, 50);
ORBI_KX_AT(tagKXWaveManager, savedWavePoolList, 54);
ORBI_KX_AT(tagKXWaveManager, notifyWindows, 58);
ORBI_KX_AT(tagKXWaveManager, word25382, 78);
ORBI_KX_AT(tagKXWaveManager, streamReadLimit, 80);
ORBI_KX_AT(tagKXWaveManager, streamParam, 84);
ORBI_KX_AT(tagKXWaveManager, streamFrameParam, 88);
ORBI_KX_AT(tagKXWaveManager, streamBufferSize, 92);
ORBI_KX_AT(tagKXWaveManager, streamShift, 96);
ORBI_KX_AT(tagKXWaveManager, streamFlags, 100);
ORBI_KX_AT(tagKXWaveManager, allocationMode, 102);
ORBI_KX_AT(tagKXWaveManager, physicalMemory, 106);
ORBI_KX_AT(tagKXWaveManager, sampleBudget, 110);
ORBI_KX_AT(tagKXWaveManager, sampleInUse, 114);
ORBI_KX_AT(tagKXWaveManager, percentFree, 122);
ORBI_KX_AT(tagKXWaveManager, memoryBlockLists, 123);
ORBI_KX_AT(tagKXWaveManager, streamParamCopy, 135);
ORBI_KX_AT(tagKXWaveManager, streamRingBytes, 139);
ORBI_KX_AT(tagKXWaveManager, streamRingMask, 143);

inline constexpr std::uint32_t kWaveManagerSignature = 0x569F;
inline constexpr std::uint16_t kWaveManagerVersion = 1876;
// dwStatus bits.
inline constexpr std::uint32_t kWmStarted = 0x1;
inline constexpr std::uint32_t kWmStreaming = 0x2;        // a port is open for streaming
inline constexpr std::uint32_t kWmNotify = 0x10;          // notifications on
inline constexpr std::uint32_t kWmSuspended = 0x20;
inline constexpr std::uint32_t kWmGovernor = 0x80;        // voice-limit governor on
inline constexpr std::uint32_t kWmPairMode = 0x100;       // voices in stereo pairs
inline constexpr std::uint32_t kWmGmCache = 0x200;        // program changes do not select instruments
inline constexpr std::uint32_t kWmDownloadPending = 0x400;
inline constexpr std::uint32_t kWmDownloadDone = 0x800;

// The command mailbox (22 bytes at +59735). Protocol (shared/kx_mailbox.h): a writer
// (control, link, or the engine for its outside client) holds the mailbox lock of the
// control page from its busy test until it has read the result; it writes argument and
// pointer, clears the result, then writes `command` (0 = free) and publishes it through
// the mailbox state word of the control page. The message server takes the command
// through the same word, runs it, stores the result (kMailboxDone | code), then clears
// `command`. None of these fields is naturally aligned: ordering comes from the lock
// and the state word's release/acquire operations.
struct tagKXMailbox {
    std::uint32_t handlerToken;  // +0  (+59735) token of MessageHandler in the message server
    std::uint32_t command;       // +4  (+59739) KXCMD_* in bits 0-15; kMailboxNoWait; kMailboxFromClient
    std::uint32_t result;        // +8  (+59743) 0 while running; kMailboxDone | 16-bit result
    std::uint16_t argument;      // +12 (+59747)
    std::uint32_t pointer;       // +14 (+59749) an address or a number, as the command says
    std::uint32_t serverThread;  // +18 (+59753) id of the message-server thread (WM_KX_SERVICE)
};
ORBI_KX_RECORD(tagKXMailbox, 22);
ORBI_KX_AT(tagKXMailbox, handlerToken, 0);
ORBI_KX_AT(tagKXMailbox, command, 4);
ORBI_KX_AT(tagKXMailbox, result, 8);
ORBI_KX_AT(tagKXMailbox, argument, 12);
ORBI_KX_AT(tagKXMailbox, pointer, 14);
ORBI_KX_AT(tagKXMailbox, serverThread, 18);

// Places of the engine's cross-process locks in the arena's control page (ArenaControl):
// shared-lock words and futex words that every process uses in place.
inline constexpr std::uint32_t kKxMutexMailbox = 0;      // mailbox writers, from the busy test to the result
inline constexpr std::uint32_t kKxMutexMidiRing = 1;     // MIDI ring writers, one at a time
inline constexpr std::uint32_t kKxMutexProgramQueue = 2; // program-change queue (+8850-+25245), both sides
inline constexpr std::uint32_t kKxMutexMidiLoop = 3;     // MIDI loopback signallers, one command at a time
inline constexpr std::uint32_t kKxWordMailboxState = 0;  // kMailboxIdle / Posted / Taken (kx_mailbox.h)
inline constexpr std::uint32_t kKxWordMidiRefused = 1;   // events the MIDI ring's writers refused, mod 2^32
inline constexpr std::uint32_t kKxWordMidiLoopCommand = 2;  // loopback: sequence << 16 | command (signaller)
inline constexpr std::uint32_t kKxWordMidiLoopAnswer = 3;   // loopback: sequence << 16 | answer (loop thread)
inline constexpr std::uint32_t kKxWordCaptureLost = 4;      // capture: bytes of the take the writer lost
                                                            // (lapped by the engine) since its start;
                                                            // the writer stores, clients read; saturates
inline constexpr std::uint32_t kKxWordDeviceOpens = 5;     // opens of the engine's device since its load, mod 2^32
inline constexpr std::uint32_t kKxWordCardGate = 128;      // the clock-paced card's gate (platform/base/card_gate.h):
                                                            // every writer that changes what the engine renders
                                                            // passes it; kCardGateWords words from here
static_assert(kKxWordCardGate > kKxWordDeviceOpens && kKxWordCardGate + kCardGateWords <= kArenaWordCount);

// The per-port controller snapshot (2,048 bytes): [row][channel] bytes. Rows 0-118
// controller values, row 120 program, row 121 RPN 1 (fine tune) data, row 122 RPN 2
// (coarse tune) data; rows 119 and 123-127 unused. Engine writes (MIDI drain), link
// writes rows 0 and 32 (bank select) and reads; control reads. Not atomic.
struct tagCCData {
    std::uint8_t rows[128][kChannels];
};
ORBI_KX_RECORD(tagCCData, 2048);

inline constexpr unsigned kCcRowProgram = 120;
inline constexpr unsigned kCcRowFineTune = 121;
inline constexpr unsigned kCcRowCoarseTune = 122;

// One engine MIDI port (2,268 bytes; port p at +50467 + 2,268 p).
struct tagKXPortBlock {
    std::uint32_t openCount;                 // +0    engine (port open and close)
    std::uint8_t channelRouting[kChannels];  // +4    mixer input pair of each MIDI channel (engine
                                             //       routing reset, control); untrusted index
    KernelAddr portState;                    // +20   the port's tagKXPortState (engine)
    tagCCData ccData;                        // +24   controller snapshot
    KernelAddr channelInstrument[kChannels]; // +2072 the channel's tagKXWave, 0 = none (engine,
                                             //       link, control; aligned u32 stores)
    std::uint32_t channelBank[kChannels];    // +2136 14-bit bank MSB x 128 + LSB (link, control)
    std::uint32_t channelFlags[kChannels];   // +2200 kChannel*; link also keeps its port flags in
                                             //       channel 9's dword (+2236, bit 1: GM map loaded)
    KernelAddr controllerWatch;              // +2264 the port's tagKXControllerWatch (engine)
};
ORBI_KX_RECORD(tagKXPortBlock, 2268);
ORBI_KX_AT(tagKXPortBlock, openCount, 0);
ORBI_KX_AT(tagKXPortBlock, channelRouting, 4);
ORBI_KX_AT(tagKXPortBlock, portState, 20);
ORBI_KX_AT(tagKXPortBlock, ccData, 24);
ORBI_KX_AT(tagKXPortBlock, channelInstrument, 2072);
ORBI_KX_AT(tagKXPortBlock, channelBank, 2136);
ORBI_KX_AT(tagKXPortBlock, channelFlags, 2200);
ORBI_KX_AT(tagKXPortBlock, controllerWatch, 2264);

inline constexpr std::uint32_t kChannelMuted = 0x1;
inline constexpr std::uint32_t kChannelNoGmQueue = 0x2;   // no GM program-change queueing
inline constexpr std::uint32_t kChannelBankLocked = 0x4;  // bank select not stored

// The download request (284 bytes at +50171): written by control, read by link's
// loader; the engine does not read it. Names follow the download writer and the
// loader; during a load the loader keeps its needed-waves bitmap in the first dword,
// which a single-wave request uses as its kind (280).
struct tagKXDownloadRequest {
    std::uint32_t kindOrBitmap;     // +0   (+50171)
    std::uint32_t requestLength;    // +4   (+50175) path length + 281
    std::uint32_t flags;            // +8   (+50179) bit 0 every instrument of the file; 0x8 estimate
                                    //      only; 0x10 new single-wave instrument; 0x20 add a wave
    std::uint32_t port;             // +12  (+50183) engine port 0-3
    std::uint8_t channel;           // +16  (+50187) MIDI channel; 16 or more = attach to none
                                    //      (single-wave add: the key of the wave)
    std::uint8_t instrumentIndex;   // +17  (+50188) index in the file
    std::uint8_t programOverride;   // +18  (+50189) 255 = keep the file's program
    std::uint8_t reserved19;        // +19
    ServerAddr sharedPoolTable;     // +20  (+50191) 0 = find or build one
    char path[256];                 // +24  (+50195) zero-terminated (untrusted)
    std::uint32_t result;           // +280 (+50451) the created record, or the loading-requirements
                                    //      record during a file download (message-server address)
};
ORBI_KX_RECORD(tagKXDownloadRequest, 284);
ORBI_KX_AT(tagKXDownloadRequest, kindOrBitmap, 0);
ORBI_KX_AT(tagKXDownloadRequest, requestLength, 4);
ORBI_KX_AT(tagKXDownloadRequest, flags, 8);
ORBI_KX_AT(tagKXDownloadRequest, port, 12);
ORBI_KX_AT(tagKXDownloadRequest, channel, 16);
ORBI_KX_AT(tagKXDownloadRequest, instrumentIndex, 17);
ORBI_KX_AT(tagKXDownloadRequest, programOverride, 18);
ORBI_KX_AT(tagKXDownloadRequest, sharedPoolTable, 20);
ORBI_KX_AT(tagKXDownloadRequest, path, 24);
ORBI_KX_AT(tagKXDownloadRequest, result, 280);

// A General MIDI sample zone (48 bytes; 16-bit words unless said).
struct tagKXGmZone {
    std::uint16_t present;        // +0  non-zero = zone present; 0 ends the list
    std::uint16_t loopStart;      // +2  samples
    std::uint16_t loopLast;       // +4  last sample of the loop (inclusive)
    std::uint16_t rootKey;        // +6
    std::uint16_t highKey;        // +8  keys lowKey-highKey inclusive
    std::uint16_t pitch;          // +10 8192 = one sample per output sample at the root key
    std::uint16_t lowKey;         // +12
    KernelAddr samples;           // +14 16-bit sample data
    std::uint16_t decay;          // +18 factors of the envelope
    std::uint16_t sustainStage;   // +20
    std::uint16_t release;        // +22
    std::int16_t attack;          // +24 0 = no attack
    std::uint16_t sustainLevel;   // +26
    std::uint16_t kernelFamily;   // +28 1 and 2 make a one-shot voice
    std::uint16_t keyScaling;     // +30 bits 0-6 base key (drums: pan), 7-11 keys per step,
                                  //     12-13 added output shift, 14-15 velocity shift
    std::uint16_t velocityCurve;  // +32 curve type
    std::uint16_t sampleStart;    // +34 samples
    std::uint16_t attackStart;    // +36 attack start level factor
    std::uint8_t reserved38[10];  // +38
};
ORBI_KX_RECORD(tagKXGmZone, 48);
ORBI_KX_AT(tagKXGmZone, present, 0);
ORBI_KX_AT(tagKXGmZone, loopStart, 2);
ORBI_KX_AT(tagKXGmZone, loopLast, 4);
ORBI_KX_AT(tagKXGmZone, rootKey, 6);
ORBI_KX_AT(tagKXGmZone, highKey, 8);
ORBI_KX_AT(tagKXGmZone, pitch, 10);
ORBI_KX_AT(tagKXGmZone, lowKey, 12);
ORBI_KX_AT(tagKXGmZone, samples, 14);
ORBI_KX_AT(tagKXGmZone, decay, 18);
ORBI_KX_AT(tagKXGmZone, sustainStage, 20);
ORBI_KX_AT(tagKXGmZone, release, 22);
ORBI_KX_AT(tagKXGmZone, attack, 24);
ORBI_KX_AT(tagKXGmZone, sustainLevel, 26);
ORBI_KX_AT(tagKXGmZone, kernelFamily, 28);
ORBI_KX_AT(tagKXGmZone, keyScaling, 30);
ORBI_KX_AT(tagKXGmZone, velocityCurve, 32);
ORBI_KX_AT(tagKXGmZone, sampleStart, 34);
ORBI_KX_AT(tagKXGmZone, attackStart, 36);

// A General MIDI parameter set (848 bytes, 18 at +59763): one GM instrument record
// with up to 16 sample zones. Written by link in legacy synthesis mode; read by the
// engine's GM note-on. Fields not named are unused by the engine.
struct tagKXGmInstrument {
    std::uint16_t reverbSend;      // +0  the channel's controller 91 value is written here
    std::uint8_t reserved2[6];     // +2
    std::uint16_t outShiftOffset;  // +8
    std::uint16_t fixedPitch;      // +10 non-zero: no key tracking
    std::int16_t levelOffset;      // +12 written to the channel's level offset row
    std::uint8_t reserved14[20];   // +14
    std::uint16_t vibratoUpper;    // +34 upper bound of the vibrato shift; base of the GM depth shift rows
    std::uint16_t vibratoSource;   // +36 global LFO 0-2 when vibratoSourceFixed is non-zero
    std::uint16_t vibratoKind;     // +38 0 none; 1 or 4 row 26, else row 27
    std::uint16_t vibratoSourceFixed;  // +40
    std::uint16_t vibratoLower;    // +42 lower bound of the vibrato shift
    std::uint8_t reserved44[36];   // +44
    tagKXGmZone zones[kGmZones];   // +80
};
ORBI_KX_RECORD(tagKXGmInstrument, 848);
ORBI_KX_AT(tagKXGmInstrument, reverbSend, 0);
ORBI_KX_AT(tagKXGmInstrument, outShiftOffset, 8);
ORBI_KX_AT(tagKXGmInstrument, fixedPitch, 10);
ORBI_KX_AT(tagKXGmInstrument, levelOffset, 12);
ORBI_KX_AT(tagKXGmInstrument, vibratoUpper, 34);
ORBI_KX_AT(tagKXGmInstrument, vibratoSource, 36);
ORBI_KX_AT(tagKXGmInstrument, vibratoKind, 38);
ORBI_KX_AT(tagKXGmInstrument, vibratoSourceFixed, 40);
ORBI_KX_AT(tagKXGmInstrument, vibratoLower, 42);
ORBI_KX_AT(tagKXGmInstrument, zones, 80);

// A legacy output channel record of link (90 bytes, six at +75027). Not touched by
// the engine.
struct tagKXLegacyChannel {
    std::uint16_t tag;               // +0  0x6100 in records 0 and 1
    std::uint8_t channelA;           // +2
    std::uint8_t channelB;           // +3
    std::uint32_t buffers[4];        // +4  addresses into a 4,096-byte buffer
    std::uint8_t reserved20[22];     // +20
    std::uint16_t word42;            // +42 108
    std::uint16_t bufferBytes;       // +44 4,096
    std::uint8_t reserved46[16];     // +46
    std::uint16_t word62;            // +62 24
    std::uint8_t reserved64[26];     // +64
};
ORBI_KX_RECORD(tagKXLegacyChannel, 90);
ORBI_KX_AT(tagKXLegacyChannel, tag, 0);
ORBI_KX_AT(tagKXLegacyChannel, channelA, 2);
ORBI_KX_AT(tagKXLegacyChannel, channelB, 3);
ORBI_KX_AT(tagKXLegacyChannel, buffers, 4);
ORBI_KX_AT(tagKXLegacyChannel, word42, 42);
ORBI_KX_AT(tagKXLegacyChannel, bufferBytes, 44);
ORBI_KX_AT(tagKXLegacyChannel, word62, 62);

// A General MIDI program entry (6 bytes, 128 at +48850).
struct tagKXGmProgram {
    std::uint8_t state;        // +0 0 when reset
    std::uint8_t slot;         // +1 255 = not loaded
    std::uint8_t extra[4];     // +2
};
ORBI_KX_RECORD(tagKXGmProgram, 6);
ORBI_KX_AT(tagKXGmProgram, state, 0);
ORBI_KX_AT(tagKXGmProgram, slot, 1);
ORBI_KX_AT(tagKXGmProgram, extra, 2);

// The shared global block.
struct tagKXGlobal_Objs {
    // Header (+0 to +15).
    std::uint32_t blockSize;            // +0     kBlockBytes (engine / every client checks it)
    std::uint32_t enginePartSize;       // +4     kEnginePartBytes
    ServerAddr serverBlock;             // +8     the block in the message server (link / engine)
    KernelAddr kernelBlock;             // +12    the block's own KernelAddr (engine / control)

    // Engine record (+16 to +25303); renderer code addresses it from +16.
    std::uint16_t engineRecordSize;     // +16    kEngineRecordBytes
    std::uint16_t engineFlags;          // +18    kEngine* (engine, link, control, station; aligned u16,
                                        //        bit changes by atomic fetch-or / fetch-and)
    std::uint32_t outputFlags;          // +20    kOutput* (engine, link; aligned u32)
    std::uint16_t hold;                 // +24    non-zero: render returns at once, the ring is not
                                        //        drained (link during downloads and suspend; aligned u16)
    std::uint8_t reserved26[9];         // +26
    std::uint8_t interpolationSelector; // +35    0 multiply, else product table (16-bit kernels)
    std::uint16_t masterAttenuation;    // +36    0-16, about 1 dB per step ("MasterAttn"); untrusted
    std::uint8_t panOffsetHigh;         // +38    pan-position offset above the high bound (1)
    std::uint8_t panOffsetLow;          // +39    pan-position offset at or below the low bound (1)
    std::uint8_t panMode;               // +40    63; selects the offset between the bounds
    std::uint16_t channelLevel;         // +41    control's channel level setting (257 at init); not read
                                        //        by the engine
    std::uint16_t currentVoices;        // +43    control's voice count; not written by the engine
    std::uint16_t polyphony;            // +45    voice records the loops walk ("Polyphony"); <= 160
    std::uint16_t transitionVoices;     // +47    free headroom the allocator keeps; rewritten by the governor
    std::uint16_t voiceLimit;           // +49    the allocator searches voices below it
    std::uint16_t voiceLimitCountdown;  // +51    link's countdown before it raises the limit (cleared by reset)
    std::uint16_t loadLimit;            // +53    voice budget of the processor class (link / engine)
    std::uint16_t transitionVoicesSetting;  // +55 upper bound of +47 (link / engine)
    std::uint16_t controlChannelLevel;  // +57    0 at init; control keeps its channel level 0-3 here
    std::uint16_t activeVoices;         // +59    voices rendered in the last block (engine / control)
    std::uint16_t synthEffectsOn;       // +61    legacy path: runs its feedback network (1); control reads
                                        //        it as the effects switch
    std::uint16_t gmSynthEffects;       // +63    legacy path reverb; reset reloads the GM effect preset
    std::uint8_t drainRequest;          // +65    set by link when a held channel is released; cleared by
                                        //        every drain
    std::uint8_t gmParameterSet[kChannels];      // +66  GM parameter set 0-17 per channel (18+ = 0)
    std::uint8_t pendingProgramChanges[kChannels]; // +82 queued program changes per channel; non-zero
                                                 //       holds note events; kChannelUnavailable
    tagKXGmKey gmKeyTable[128];         // +98    GM drum map (link / engine)
    KernelAddr gmParameterSetsAddr;     // +610   the block's +59763
    std::uint32_t portPolyphonyCap;     // +614   at most 160 (link, control)
    std::uint8_t reserved618;           // +618   0 at init
    std::uint8_t reserved619[33];       // +619
    std::uint16_t legacyEventCount;     // +652   legacy deferred-event count; zeroed with the ring
    std::uint16_t midiWriteIndex;       // +654   0-1,023 (writers; aligned u16, release store)
    std::uint16_t midiReadIndex;        // +656   0-1,023 (engine; aligned u16, release store)
    tagKXMidiEvent midiRing[kMidiRingEntries];  // +658

    // Program-change queue (link on the message-server thread).
    std::uint32_t programQueueCount;    // +8850
    std::uint32_t programQueueWrite;    // +8854
    std::uint32_t programQueueRead;     // +8858
    tagKXProgramChange programQueue[kProgramQueueEntries];  // +8862

    // Streaming, capture and render timing (+25246 to +25303).
    std::uint32_t reserved25246;        // +25246
    std::uint16_t streamFrameSize;      // +25250 samples per stream frame (128)
    std::uint16_t streamSampleRate;     // +25252 Hz (22,050); 44,100 selects the larger client ring block
    std::uint16_t streamMode;           // +25254 non-zero: legacy path writes mono
    std::uint32_t captureFlags;         // +25256 kCapture* (link, control; engine reads bits 1, 2, 4, 6;
                                        //        the MIDI drain sets and clears bit 1)
    std::uint32_t captureOutputPairs;   // +25260 stereo outputs captured (1)
    std::uint32_t captureWrapLimit;     // +25264 the position wraps to 0 on reaching it (buffer bytes - 1)
    std::uint32_t capturePosition;      // +25268 byte offset of the next frame (engine)
    ServerAddr captureBufferServer;     // +25272 (link)
    KernelAddr captureBuffer;           // +25276 where the writer stores frames
    std::uint32_t captureByteCount;     // +25280 bytes written by the engine (aligned u32, release store)
    std::uint32_t captureMaximum;       // +25284 not read by the engine
    std::uint32_t renderTiming;         // +25288 cleared at the last port close
    std::uint32_t blockCycles;          // +25292 processor cycles of the last render block
    std::uint32_t peakVoices;           // +25296 highest active-voice count (cleared when the station starts)
    std::uint32_t streamWork;           // +25300 engine: bumped at each stream refill request and streamed
                                        //        note start; a futex word the station wakes after a render

    tagKXWaveManager waveManager;       // +25304
    tagKXVoiceStream voiceStreams[kVoices];  // +25451 record n belongs to voice n

    // Link state, voice table addresses, GM library, download request (+47211 to +50466).
    ServerAddr streamScratch;           // +47211 262,144-byte block allocated with the first instrument
    char textBuffer[256];               // +47215 (the GM library path)
    ServerAddr textBufferAddr;          // +47471
    std::uint32_t preloadState;         // +47475
    KernelAddr voiceTable;              // +47479 160 tagKXVoice (engine)
    ServerAddr voiceTableServer;        // +47483 the voice table in the message server (engine)
    std::uint32_t linkModuleToken;      // +47487
    std::uint8_t reserved47491[8];      // +47491
    std::uint32_t gmSampleFileTokens[kChannels];  // +47499 legacy synthesis mode
    std::uint32_t serverNotifyToken;    // +47563 window receiving WM_COMMAND notifications
    std::uint16_t gmChannelFileState[kChannels];  // +47567
    std::uint8_t gmSampleFileRecord[136];  // +47599
    std::uint8_t reserved47735[2];      // +47735
    std::uint8_t gmRamState;            // +47737
    std::uint32_t gmRamSegments[17];    // +47738 segment k at base + 94,425 k
    std::uint32_t reserved47806;        // +47806
    std::uint32_t gmRamSegments2[17];   // +47810 second copy; [0] is what leaving cache mode frees
    std::uint32_t reserved47878;        // +47878
    std::uint8_t gmChannelBytes[kChannels];    // +47882 0x80 when reset
    std::uint8_t reserved47898[2];      // +47898
    std::uint8_t gmChannelProgram[kChannels];  // +47900 255 = none
    std::uint8_t gmState;               // +47916 GM percussion channel
    std::uint8_t gmState2[3];           // +47917 0 at engine init
    std::uint32_t gmBlockSize;          // +47920 94,425 in cache mode
    std::uint32_t gmRamSizes[2];        // +47924 1,510,800 and 6,393,172
    std::uint16_t legacyConfigWord;     // +47932 legacy streaming configuration record (264 bytes):
    char legacyConfigFolder[128];       // +47934 folder of the GM files
    std::uint16_t legacyFrameSize;      // +48062 128
    std::uint16_t legacySampleRate;     // +48064 22,050
    std::uint16_t legacyMode;           // +48066 0
    std::uint8_t legacyConfigRest[128]; // +48068
    std::uint8_t gmState3;              // +48196 1
    std::uint8_t gmState4;              // +48197 16
    std::uint16_t gmState5;             // +48198 1
    std::uint8_t reserved48200[72];     // +48200
    std::uint16_t gmPlayerWord;         // +48272 118
    std::uint32_t gmPlayerFlags;        // +48274 kGmPlayer*
    std::uint16_t legacyOpenCount;      // +48278
    std::uint16_t gmPlayerWord2;        // +48280
    std::uint16_t legacyOpenCountA;     // +48282
    std::uint16_t legacyOpenCountB;     // +48284
    std::uint8_t reserved48286[6];      // +48286
    std::uint8_t legacyVersionByte;     // +48292
    std::uint16_t legacyVersionWord;    // +48293 (control reads its low byte as the processor figure)
    std::uint8_t reserved48295[4];      // +48295
    std::uint16_t gmPlayerWords[4];     // +48299 0x6000, 0x6000, 257, 257
    std::uint16_t gmEffectTableWord;    // +48307 GM effect table block T (39 bytes):
    std::uint8_t gmEffectPreset;        // +48309 T+2: preset 1-6, 0 = GM synthesis effects off
    KernelAddr gmEffectBuffers[9];      // +48310 T+3: two of 16,384 bytes, seven of 8,192
    std::uint8_t gmEffectParams[42];    // +48346 active GM effect parameters (a 42-byte row copy)
    std::uint16_t effectQuality;        // +48388 1, 2 or 3
    KernelAddr engineTable;             // +48390 a 16-entry table inside the engine; not read by others
    std::uint8_t gmChannelMap[192];     // +48394 64 x 3 bytes
    std::uint8_t gmEffectPresets[6][44];  // +48586 preset n at [n - 1]
    tagKXGmProgram gmPrograms[128];     // +48850
    std::uint8_t memoryLists[20];       // +49618
    std::uint32_t instrumentSizes[128]; // +49638 memory requirement per instrument of the file
    std::uint32_t reserved50150;        // +50150
    std::uint32_t loaderState;          // +50154
    std::uint8_t loaderIndex;           // +50158 instrument being loaded
    std::uint32_t poolTableHeaderSize;  // +50159
    std::uint32_t poolWaveCount;        // +50163
    ServerAddr poolOffsets;             // +50167 one u32 per pool wave
    tagKXDownloadRequest download;      // +50171
    std::uint8_t lastStatus[kPorts];    // +50455 last status byte dispatched per engine port (engine)
    std::uint8_t portRouting[kPorts];   // +50459 bit n = deliver to engine port n; 1, 2, 4, 8 (engine)
    std::uint32_t portCount;            // +50463 port blocks allocated (4) (engine)

    tagKXPortBlock ports[kPorts];       // +50467

    std::uint8_t keyActivity[128];      // +59539 velocity of the last voice-starting note-on per key,
                                        //        0 at note-off (engine / control)
    std::uint8_t channelActivity[kPorts][kChannels];  // +59667 same per port and channel, 0xFF after
                                        //        note-off (engine; control writes 0 after reading)
    std::uint32_t flags;                // +59731 kFlags*; bits 16-31 MIDI loop command and answer
    tagKXMailbox mailbox;               // +59735
    std::uint8_t reserved59757[6];      // +59757
    tagKXGmInstrument gmParameterSets[kGmParameterSets];  // +59763
    tagKXLegacyChannel legacyChannels[6];  // +75027

    // Effect table and mixer (+75567 to +88830); also the content of kx.dat.
    std::uint32_t effectCount;          // +75567 0-128 (engine, station)
    tagKXEffectDescriptor effects[kMaxEffects];  // +75571
    std::uint32_t inputChannelCount;    // +83763 even, 2-32 (default 2)
    std::uint32_t auxBusCount;          // +83767 1-8 (default 8)
    tagVChannel channels[kMixInputs];   // +83771
    tagABus buses[kAuxBuses];           // +88283
    KernelAddr hwOutput;                // +88827 the tagKXHwOutput (668 bytes)
};
ORBI_KX_RECORD(tagKXGlobal_Objs, 88831);
ORBI_KX_AT(tagKXGlobal_Objs, blockSize, 0);
ORBI_KX_AT(tagKXGlobal_Objs, enginePartSize, 4);
ORBI_KX_AT(tagKXGlobal_Objs, serverBlock, 8);
ORBI_KX_AT(tagKXGlobal_Objs, kernelBlock, 12);
ORBI_KX_AT(tagKXGlobal_Objs, engineRecordSize, 16);
ORBI_KX_AT(tagKXGlobal_Objs, engineFlags, 18);
ORBI_KX_AT(tagKXGlobal_Objs, outputFlags, 20);
ORBI_KX_AT(tagKXGlobal_Objs, hold, 24);
ORBI_KX_AT(tagKXGlobal_Objs, interpolationSelector, 35);
ORBI_KX_AT(tagKXGlobal_Objs, masterAttenuation, 36);
ORBI_KX_AT(tagKXGlobal_Objs, panOffsetHigh, 38);
ORBI_KX_AT(tagKXGlobal_Objs, panOffsetLow, 39);
ORBI_KX_AT(tagKXGlobal_Objs, panMode, 40);
ORBI_KX_AT(tagKXGlobal_Objs, channelLevel, 41);
ORBI_KX_AT(tagKXGlobal_Objs, currentVoices, 43);
ORBI_KX_AT(tagKXGlobal_Objs, polyphony, 45);
ORBI_KX_AT(tagKXGlobal_Objs, transitionVoices, 47);
ORBI_KX_AT(tagKXGlobal_Objs, voiceLimit, 49);
ORBI_KX_AT(tagKXGlobal_Objs, voiceLimitCountdown, 51);
ORBI_KX_AT(tagKXGlobal_Objs, loadLimit, 53);
ORBI_KX_AT(tagKXGlobal_Objs, transitionVoicesSetting, 55);
ORBI_KX_AT(tagKXGlobal_Objs, controlChannelLevel, 57);
ORBI_KX_AT(tagKXGlobal_Objs, activeVoices, 59);
ORBI_KX_AT(tagKXGlobal_Objs, synthEffectsOn, 61);
ORBI_KX_AT(tagKXGlobal_Objs, gmSynthEffects, 63);
ORBI_KX_AT(tagKXGlobal_Objs, drainRequest, 65);
ORBI_KX_AT(tagKXGlobal_Objs, gmParameterSet, 66);
ORBI_KX_AT(tagKXGlobal_Objs, pendingProgramChanges, 82);
ORBI_KX_AT(tagKXGlobal_Objs, gmKeyTable, 98);
ORBI_KX_AT(tagKXGlobal_Objs, gmParameterSetsAddr, 610);
ORBI_KX_AT(tagKXGlobal_Objs, portPolyphonyCap, 614);
ORBI_KX_AT(tagKXGlobal_Objs, reserved618, 618);
ORBI_KX_AT(tagKXGlobal_Objs, legacyEventCount, 652);
ORBI_KX_AT(tagKXGlobal_Objs, midiWriteIndex, 654);
ORBI_KX_AT(tagKXGlobal_Objs, midiReadIndex, 656);
ORBI_KX_AT(tagKXGlobal_Objs, midiRing, 658);
ORBI_KX_AT(tagKXGlobal_Objs, programQueueCount, 8850);
ORBI_KX_AT(tagKXGlobal_Objs, programQueueWrite, 8854);
ORBI_KX_AT(tagKXGlobal_Objs, programQueueRead, 8858);
ORBI_KX_AT(tagKXGlobal_Objs, programQueue, 8862);
ORBI_KX_AT(tagKXGlobal_Objs, streamFrameSize, 25250);
ORBI_KX_AT(tagKXGlobal_Objs, streamSampleRate, 25252);
ORBI_KX_AT(tagKXGlobal_Objs, streamMode, 25254);
ORBI_KX_AT(tagKXGlobal_Objs, captureFlags, 25256);
ORBI_KX_AT(tagKXGlobal_Objs, captureOutputPairs, 25260);
ORBI_KX_AT(tagKXGlobal_Objs, captureWrapLimit, 25264);
ORBI_KX_AT(tagKXGlobal_Objs, capturePosition, 25268);
ORBI_KX_AT(tagKXGlobal_Objs, captureBufferServer, 25272);
ORBI_KX_AT(tagKXGlobal_Objs, captureBuffer, 25276);
ORBI_KX_AT(tagKXGlobal_Objs, captureByteCount, 25280);
ORBI_KX_AT(tagKXGlobal_Objs, captureMaximum, 25284);
ORBI_KX_AT(tagKXGlobal_Objs, renderTiming, 25288);
ORBI_KX_AT(tagKXGlobal_Objs, blockCycles, 25292);
ORBI_KX_AT(tagKXGlobal_Objs, peakVoices, 25296);
ORBI_KX_AT(tagKXGlobal_Objs, waveManager, 25304);
ORBI_KX_AT(tagKXGlobal_Objs, voiceStreams, 25451);
ORBI_KX_AT(tagKXGlobal_Objs, streamScratch, 47211);
ORBI_KX_AT(tagKXGlobal_Objs, textBuffer, 47215);
ORBI_KX_AT(tagKXGlobal_Objs, textBufferAddr, 47471);
ORBI_KX_AT(tagKXGlobal_Objs, preloadState, 47475);
ORBI_KX_AT(tagKXGlobal_Objs, voiceTable, 47479);
ORBI_KX_AT(tagKXGlobal_Objs, voiceTableServer, 47483);
ORBI_KX_AT(tagKXGlobal_Objs, linkModuleToken, 47487);
ORBI_KX_AT(tagKXGlobal_Objs, gmSampleFileTokens, 47499);
ORBI_KX_AT(tagKXGlobal_Objs, serverNotifyToken, 47563);
ORBI_KX_AT(tagKXGlobal_Objs, gmChannelFileState, 47567);
ORBI_KX_AT(tagKXGlobal_Objs, gmSampleFileRecord, 47599);
ORBI_KX_AT(tagKXGlobal_Objs, gmRamState, 47737);
ORBI_KX_AT(tagKXGlobal_Objs, gmRamSegments, 47738);
ORBI_KX_AT(tagKXGlobal_Objs, gmRamSegments2, 47810);
ORBI_KX_AT(tagKXGlobal_Objs, gmChannelBytes, 47882);
ORBI_KX_AT(tagKXGlobal_Objs, gmChannelProgram, 47900);
ORBI_KX_AT(tagKXGlobal_Objs, gmState, 47916);
ORBI_KX_AT(tagKXGlobal_Objs, gmState2, 47917);
ORBI_KX_AT(tagKXGlobal_Objs, gmBlockSize, 47920);
ORBI_KX_AT(tagKXGlobal_Objs, gmRamSizes, 47924);
ORBI_KX_AT(tagKXGlobal_Objs, legacyConfigWord, 47932);
ORBI_KX_AT(tagKXGlobal_Objs, legacyConfigFolder, 47934);
ORBI_KX_AT(tagKXGlobal_Objs, legacyFrameSize, 48062);
ORBI_KX_AT(tagKXGlobal_Objs, legacySampleRate, 48064);
ORBI_KX_AT(tagKXGlobal_Objs, legacyMode, 48066);
ORBI_KX_AT(tagKXGlobal_Objs, gmState3, 48196);
ORBI_KX_AT(tagKXGlobal_Objs, gmState4, 48197);
ORBI_KX_AT(tagKXGlobal_Objs, gmState5, 48198);
ORBI_KX_AT(tagKXGlobal_Objs, gmPlayerWord, 48272);
ORBI_KX_AT(tagKXGlobal_Objs, gmPlayerFlags, 48274);
ORBI_KX_AT(tagKXGlobal_Objs, legacyOpenCount, 48278);
ORBI_KX_AT(tagKXGlobal_Objs, gmPlayerWord2, 48280);
ORBI_KX_AT(tagKXGlobal_Objs, legacyOpenCountA, 48282);
ORBI_KX_AT(tagKXGlobal_Objs, legacyOpenCountB, 48284);
ORBI_KX_AT(tagKXGlobal_Objs, legacyVersionByte, 48292);
ORBI_KX_AT(tagKXGlobal_Objs, legacyVersionWord, 48293);
ORBI_KX_AT(tagKXGlobal_Objs, gmPlayerWords, 48299);
ORBI_KX_AT(tagKXGlobal_Objs, gmEffectTableWord, 48307);
ORBI_KX_AT(tagKXGlobal_Objs, gmEffectPreset, 48309);
ORBI_KX_AT(tagKXGlobal_Objs, gmEffectBuffers, 48310);
ORBI_KX_AT(tagKXGlobal_Objs, gmEffectParams, 48346);
ORBI_KX_AT(tagKXGlobal_Objs, effectQuality, 48388);
ORBI_KX_AT(tagKXGlobal_Objs, engineTable, 48390);
ORBI_KX_AT(tagKXGlobal_Objs, gmChannelMap, 48394);
ORBI_KX_AT(tagKXGlobal_Objs, gmEffectPresets, 48586);
ORBI_KX_AT(tagKXGlobal_Objs, gmPrograms, 48850);
ORBI_KX_AT(tagKXGlobal_Objs, memoryLists, 49618);
ORBI_KX_AT(tagKXGlobal_Objs, instrumentSizes, 49638);
ORBI_KX_AT(tagKXGlobal_Objs, loaderState, 50154);
ORBI_KX_AT(tagKXGlobal_Objs, loaderIndex, 50158);
ORBI_KX_AT(tagKXGlobal_Objs, poolTableHeaderSize, 50159);
ORBI_KX_AT(tagKXGlobal_Objs, poolWaveCount, 50163);
ORBI_KX_AT(tagKXGlobal_Objs, poolOffsets, 50167);
ORBI_KX_AT(tagKXGlobal_Objs, download, 50171);
ORBI_KX_AT(tagKXGlobal_Objs, lastStatus, 50455);
ORBI_KX_AT(tagKXGlobal_Objs, portRouting, 50459);
ORBI_KX_AT(tagKXGlobal_Objs, portCount, 50463);
ORBI_KX_AT(tagKXGlobal_Objs, ports, 50467);
ORBI_KX_AT(tagKXGlobal_Objs, keyActivity, 59539);
ORBI_KX_AT(tagKXGlobal_Objs, channelActivity, 59667);
ORBI_KX_AT(tagKXGlobal_Objs, flags, 59731);
ORBI_KX_AT(tagKXGlobal_Objs, mailbox, 59735);
ORBI_KX_AT(tagKXGlobal_Objs, gmParameterSets, 59763);
ORBI_KX_AT(tagKXGlobal_Objs, legacyChannels, 75027);
ORBI_KX_AT(tagKXGlobal_Objs, effectCount, 75567);
ORBI_KX_AT(tagKXGlobal_Objs, effects, 75571);
ORBI_KX_AT(tagKXGlobal_Objs, inputChannelCount, 83763);
ORBI_KX_AT(tagKXGlobal_Objs, auxBusCount, 83767);
ORBI_KX_AT(tagKXGlobal_Objs, channels, 83771);
ORBI_KX_AT(tagKXGlobal_Objs, buses, 88283);
ORBI_KX_AT(tagKXGlobal_Objs, hwOutput, 88827);
// Fields used with atomic operations are naturally aligned in a 64-byte aligned block.
static_assert(offsetof(tagKXGlobal_Objs, engineFlags) % 2 == 0 && offsetof(tagKXGlobal_Objs, hold) % 2 == 0);
static_assert(offsetof(tagKXGlobal_Objs, outputFlags) % 4 == 0 && offsetof(tagKXGlobal_Objs, captureByteCount) % 4 == 0);
static_assert(offsetof(tagKXGlobal_Objs, midiWriteIndex) % 2 == 0 && offsetof(tagKXGlobal_Objs, midiReadIndex) % 2 == 0);
// The two internal size marks.
static_assert(offsetof(tagKXGlobal_Objs, engineRecordSize) + kEngineRecordBytes == offsetof(tagKXGlobal_Objs, waveManager));
static_assert(offsetof(tagKXGlobal_Objs, engineRecordSize) + kEnginePartBytes == offsetof(tagKXGlobal_Objs, gmParameterSets));
// Offsets other records name inside the block.
static_assert(offsetof(tagKXGlobal_Objs, ports) + offsetof(tagKXPortBlock, portState) == 50487);
static_assert(offsetof(tagKXGlobal_Objs, ports) + offsetof(tagKXPortBlock, channelInstrument) == 52539);
static_assert(offsetof(tagKXGlobal_Objs, ports) + offsetof(tagKXPortBlock, controllerWatch) == 52731);
static_assert(offsetof(tagKXGlobal_Objs, mailbox) + offsetof(tagKXMailbox, command) == 59739);

// The per-port channel state (tagKXPortState, 896 bytes; its KernelAddr is at port block
// +20). Rows of 16 values, one per MIDI channel. Written by the engine's MIDI drain;
// read by the object service (request thread) and link's cell lookup without a lock.
// Untrusted where it indexes: readers mask values to 0-127.
struct tagKXPortState {
    std::uint8_t byteRows[25][kChannels];      // +0   rows 0-24, kRow* (controller values)
    std::uint16_t bendRatio[kChannels];        // +400 row 25: pitch-bend ratio, 16384 = 1.0
    std::uint16_t gmDepthShiftWheel[kChannels];     // +432 row 26: GM LFO depth shift (wheel, breath, foot)
    std::uint16_t gmDepthShiftPressure[kChannels];  // +464 row 27: GM LFO depth shift (pressure)
    std::uint8_t pan[kChannels];               // +496 row 28: controller 10
    std::uint8_t reverbSendCopy[kChannels];    // +512 row 29: controller 91 for the note start
    std::uint16_t volume[kChannels];           // +528 row 30: controller 7
    std::uint16_t coarseLevelStep[kChannels];  // +560 row 31
    std::uint16_t rpn[kChannels];              // +592 row 32: registered parameter MSB x 128 + LSB
    std::uint16_t bendRangeUnits[kChannels];   // +624 row 33: pitch-bend range in table units
    std::int16_t levelOffset[kChannels];       // +656 row 34: signed level offset
    std::uint16_t expression[kChannels];       // +688 row 35: controller 11
    std::uint16_t tuningRatio[kChannels];      // +720 row 36: fine x coarse, 16384 = 1.0
    std::uint8_t bendRangeSemitones[kChannels];  // +752 row 37
    std::uint8_t fineTune[kChannels];          // +768 row 38: RPN 1 data
    std::uint8_t coarseTune[kChannels];        // +784 row 39: RPN 2 data after folding
    std::uint16_t fineTuneRatio[kChannels];    // +800 row 40
    std::uint16_t coarseTuneRatio[kChannels];  // +832 row 41
    std::uint8_t programChanged[kChannels];    // +864 row 42
    std::uint8_t reserved43[kChannels];        // +880 row 43
};
ORBI_KX_RECORD(tagKXPortState, 896);
ORBI_KX_AT(tagKXPortState, byteRows, 0);
ORBI_KX_AT(tagKXPortState, bendRatio, 400);
ORBI_KX_AT(tagKXPortState, gmDepthShiftWheel, 432);
ORBI_KX_AT(tagKXPortState, gmDepthShiftPressure, 464);
ORBI_KX_AT(tagKXPortState, pan, 496);
ORBI_KX_AT(tagKXPortState, reverbSendCopy, 512);
ORBI_KX_AT(tagKXPortState, volume, 528);
ORBI_KX_AT(tagKXPortState, coarseLevelStep, 560);
ORBI_KX_AT(tagKXPortState, rpn, 592);
ORBI_KX_AT(tagKXPortState, bendRangeUnits, 624);
ORBI_KX_AT(tagKXPortState, levelOffset, 656);
ORBI_KX_AT(tagKXPortState, expression, 688);
ORBI_KX_AT(tagKXPortState, tuningRatio, 720);
ORBI_KX_AT(tagKXPortState, bendRangeSemitones, 752);
ORBI_KX_AT(tagKXPortState, fineTune, 768);
ORBI_KX_AT(tagKXPortState, coarseTune, 784);
ORBI_KX_AT(tagKXPortState, fineTuneRatio, 800);
ORBI_KX_AT(tagKXPortState, coarseTuneRatio, 832);
ORBI_KX_AT(tagKXPortState, programChanged, 864);
ORBI_KX_AT(tagKXPortState, reserved43, 880);

// Rows of tagKXPortState::byteRows (the row numbers the modulation source codes use).
inline constexpr unsigned kRowSustain = 0;          // controller 64
inline constexpr unsigned kRowModWheel = 1;         // controller 1
inline constexpr unsigned kRowBreath = 2;           // controller 2
inline constexpr unsigned kRowFoot = 3;             // controller 4
inline constexpr unsigned kRowSoftPedal = 4;        // controller 67
inline constexpr unsigned kRowPortamentoTime = 5;   // controller 5
inline constexpr unsigned kRowCc12 = 6;             // controllers 12, 13
inline constexpr unsigned kRowCc13 = 7;
inline constexpr unsigned kRowCc16 = 8;             // controllers 16-19
inline constexpr unsigned kRowCc17 = 9;
inline constexpr unsigned kRowCc18 = 10;
inline constexpr unsigned kRowCc19 = 11;
inline constexpr unsigned kRowCc65 = 12;            // controllers 65, 66
inline constexpr unsigned kRowCc66 = 13;
inline constexpr unsigned kRowCc80 = 14;            // controllers 80-83
inline constexpr unsigned kRowCc81 = 15;
inline constexpr unsigned kRowCc82 = 16;
inline constexpr unsigned kRowCc83 = 17;
inline constexpr unsigned kRowCc91 = 18;            // controllers 91-93
inline constexpr unsigned kRowCc92 = 19;
inline constexpr unsigned kRowCc93 = 20;
inline constexpr unsigned kRowCc94 = 21;            // controllers 94, 95 (dimension bypass)
inline constexpr unsigned kRowCc95 = 22;
inline constexpr unsigned kRowPressure = 23;        // channel pressure
inline constexpr unsigned kRowKeyboard = 24;        // key-switch value
inline constexpr unsigned kRowPan = 28;             // the word-row number of `pan` (modulation code 31 reads it)

// The controller watch table of a port (7,744 bytes): the head of the tagMAREG chain for
// each controller row (0-119, 120 = program) and channel. Written by the object service
// (request thread, aligned u32 stores), read by the engine's controller store.
struct tagKXControllerWatch {
    KernelAddr heads[kControllerRows][kChannels];
};
ORBI_KX_RECORD(tagKXControllerWatch, 7744);

#pragma pack(pop)

// engineFlags (+18).
inline constexpr std::uint16_t kEngineLegacyClient = 0x1;    // a legacy-interface client holds the engine
inline constexpr std::uint16_t kEngineLinkStarted = 0x10;
inline constexpr std::uint16_t kEngineMmx = 0x20;            // renderer flag 0x20
inline constexpr std::uint16_t kEngineGmSynth = 0x40;        // legacy GM synthesis mode; renderer flag 0x40
inline constexpr std::uint16_t kEngineDitherOff = 0x80;
inline constexpr std::uint16_t kEngineDitherType1 = 0x100;
inline constexpr std::uint16_t kEngineMixerPath = 0x200;     // station output through the mixer
inline constexpr std::uint16_t kEngineSamplerMode = 0x400;   // note events go to the sampler note-on
inline constexpr std::uint16_t kEngineMultiMode = 0x2000;    // control's multi mode
inline constexpr std::uint16_t kEngineOldWindows = 0x4000;
inline constexpr std::uint16_t kEngineMixerHold = 0x8000;    // the mixer writes silence

// outputFlags (+20).
inline constexpr std::uint32_t kOutputStationRunning = 0x1;  // KxRender takes the station path
inline constexpr std::uint32_t kOutputRingWriting = 0x2;     // a ring entry is being written (informative)

// captureFlags (+25256).
inline constexpr std::uint32_t kCaptureOpen = 0x1;
inline constexpr std::uint32_t kCaptureRunning = 0x2;
inline constexpr std::uint32_t kCaptureFollowsMidi = 0x4;
inline constexpr std::uint32_t kCaptureStereo = 0x8;
inline constexpr std::uint32_t kCapture16Bit = 0x10;
inline constexpr std::uint32_t kCapture24Bit = 0x40;
inline constexpr unsigned kCaptureRateShift = 8;             // bits 8-11: 1 32 kHz, 2 44.1 kHz, 4 48 kHz, 8 96 kHz

// flags (+59731).
inline constexpr std::uint32_t kFlagsWdm = 0x1;
inline constexpr std::uint32_t kFlagsEngineUp = 0x4;         // set by engine init
inline constexpr std::uint32_t kFlagsMixerRestored = 0x8;    // kx.dat read (or tried)
inline constexpr std::uint32_t kFlagsStationClients = 0x10;
inline constexpr unsigned kFlagsMidiLoopShift = 16;          // bits 16-31

// gmPlayerFlags (+48274).
inline constexpr std::uint32_t kGmPlayerLegacyStreaming = 0x1;
inline constexpr std::uint32_t kGmPlayerGmMode = 0x100;
inline constexpr std::uint32_t kGmPlayerCacheActive = 0x200;

}  // namespace orbi::kx
