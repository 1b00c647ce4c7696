// Records of a loaded instrument, and the loading-requirements record of an Orb file.
//
// A loaded instrument is built by the engine link library in memory of the message
// server, locked for the engine, and chained into the engine's list (block +25338 /
// +25342). The engine reads these records while it renders; the engine control library
// and the instrument editor see them through views. All address fields are arena
// offsets: ServerAddr = the message server's address, KernelAddr = the engine's.
//
// Ownership (the same for every record here unless a record says otherwise):
//   writes  the link library, on the message-server thread, while no voice of the
//           instrument sounds (downloads and frees stop all voices first);
//   reads   the engine (render and MIDI drain), the object service, views in clients.
//   No field is atomic. Everything is untrusted for the engine: it checks each
//   address against the arena and record kind, and each index, count and bit field
//   against its range where it uses it.
#pragma once

#include <cstdint>

#include "platform/arena/arena.h"
#include "platform/base/base.h"
#include "shared/kx_articulation.h"
#include "shared/kx_record.h"

namespace orbi::kx {

inline constexpr unsigned kKeys = 128;            // MIDI keys 0-127
inline constexpr unsigned kKeyTableSlots = 160;   // the key tables have 160 slots; keys 0-127 are used
inline constexpr unsigned kDimensions = 5;        // dimensions per region list
inline constexpr unsigned kMaxCases = 32;         // cases (cells) per region list
inline constexpr unsigned kMaxDimensionBits = 5;  // sum of the dimension bit counts
inline constexpr std::uint32_t kNoWave = 0xFFFFFFFFu;  // case wave index: no wave

// DimensionController codes of a dimension's controller byte (1-127: that MIDI controller).
inline constexpr std::uint8_t kDimNone = 0;
inline constexpr std::uint8_t kDimStereo = 128;
inline constexpr std::uint8_t kDimLayer = 129;
inline constexpr std::uint8_t kDimVelocity = 130;
inline constexpr std::uint8_t kDimAftertouch = 131;
inline constexpr std::uint8_t kDimReleaseTrigger = 132;
inline constexpr std::uint8_t kDimKeyboard = 133;

#pragma pack(push, 1)

// A DLS loop record (the "wsmp" loop, the loop array of a case, the
// KXOBJ_GET_LOOP / KXOBJ_SET_LOOP reply). Samples; the loop plays start to
// start + length - 1 and wraps (start + length is the exclusive loop end).
struct tagKXLoop {
    std::uint32_t size;    // +0  16 (0 in a KXOBJ_GET_LOOP reply for a case without a loop)
    std::uint32_t type;    // +4  DLS loop type
    std::uint32_t start;   // +8  first sample of the loop
    std::uint32_t length;  // +12 samples
};
ORBI_KX_RECORD(tagKXLoop, 16);
ORBI_KX_AT(tagKXLoop, size, 0);
ORBI_KX_AT(tagKXLoop, type, 4);
ORBI_KX_AT(tagKXLoop, start, 8);
ORBI_KX_AT(tagKXLoop, length, 12);

// One dimension of a region list.
struct tagKXDimension {
    std::uint8_t controller;   // +0 DimensionController code (kDim*), 0 = not in use
    std::uint8_t bitCount;     // +1 0-5 split bits
    std::uint8_t startBit;     // +2 lowest bit of the dimension in the case index
    std::uint8_t mask;         // +3 the dimension's bits in the case index
    std::uint8_t reserved[4];  // +4 kept as read
};
ORBI_KX_RECORD(tagKXDimension, 8);
ORBI_KX_AT(tagKXDimension, controller, 0);
ORBI_KX_AT(tagKXDimension, bitCount, 1);
ORBI_KX_AT(tagKXDimension, startBit, 2);
ORBI_KX_AT(tagKXDimension, mask, 3);
ORBI_KX_AT(tagKXDimension, reserved, 4);

// The link block: the "3lnk" chunk of an Orb region, and the first 172 bytes of a
// loaded key's region list.
struct tagKXLinkBlock {
    std::uint32_t caseCount;                 // +0  cases in use (1 << sum of bit counts)
    tagKXDimension dimensions[kDimensions];  // +4  dimension d at +4 + 8d
    std::uint32_t caseWave[kMaxCases];       // +44 case c at +44 + 4c: in the file the pool wave
                                             //     index (kNoWave = none); in a loaded region
                                             //     list the loader keeps the case's ServerAddr here
};
ORBI_KX_RECORD(tagKXLinkBlock, 172);
ORBI_KX_AT(tagKXLinkBlock, caseCount, 0);
ORBI_KX_AT(tagKXLinkBlock, dimensions, 4);
ORBI_KX_AT(tagKXLinkBlock, caseWave, 44);

// The region list of a key (tagKXKeyRegion, 300 bytes); keys of one key range share
// one list. The engine writes one thing here: in one-case-per-key mode a stereo note
// stores cases[0] also as cases[1].
struct tagKXKeyRegion {
    tagKXLinkBlock link;            // +0   dimensions and the case count
    KernelAddr cases[kMaxCases];    // +172 case c's tagRegion at +172 + 4c, 0 = none
};
ORBI_KX_RECORD(tagKXKeyRegion, 300);
ORBI_KX_AT(tagKXKeyRegion, link, 0);
ORBI_KX_AT(tagKXKeyRegion, cases, 172);

// One case (dimension cell) of a region: tagRegion, 30 bytes. The loader places its
// 184-byte tagParameters right behind it (214 bytes per cell); readers use the
// address fields, not the adjacency.
struct tagRegion {
    std::uint16_t flags;           // +0  kRegion*
    ServerAddr articulationServer; // +2  the case's tagParameters in the message server
    KernelAddr articulation;       // +6  the case's tagParameters; also the case's identity in
                                   //     KXOBJ_GET_LOOP / KXOBJ_SET_LOOP
    std::uint16_t keyLow;          // +10 "rgnh" as stored: keys keyLow-keyHigh inclusive
    std::uint16_t keyHigh;         // +12
    std::uint16_t velocityLow;     // +14 velocities velocityLow-velocityHigh inclusive
    std::uint16_t velocityHigh;    // +16
    std::uint16_t regionOptions;   // +18 "rgnh" options
    std::uint16_t keyGroup;        // +20 exclusive group, 0 = none
    ServerAddr waveServer;         // +22 the wave record (tagKXDeck) in the message server;
                                   //     copied into the voice's stream record (+128)
    KernelAddr wave;               // +26 the wave record, 0 = none
};
ORBI_KX_RECORD(tagRegion, 30);
ORBI_KX_AT(tagRegion, flags, 0);
ORBI_KX_AT(tagRegion, articulationServer, 2);
ORBI_KX_AT(tagRegion, articulation, 6);
ORBI_KX_AT(tagRegion, keyLow, 10);
ORBI_KX_AT(tagRegion, keyHigh, 12);
ORBI_KX_AT(tagRegion, velocityLow, 14);
ORBI_KX_AT(tagRegion, velocityHigh, 16);
ORBI_KX_AT(tagRegion, regionOptions, 18);
ORBI_KX_AT(tagRegion, keyGroup, 20);
ORBI_KX_AT(tagRegion, waveServer, 22);
ORBI_KX_AT(tagRegion, wave, 26);

inline constexpr std::uint16_t kRegionLooped = 0x1;        // loop set-up in the stream record
inline constexpr std::uint16_t kRegionLoopInMemory = 0x2;  // with wave flag bit 1: playFlags 0xC00
inline constexpr std::uint16_t kRegionShortLoop = 0x4;     // stream flag 0x80, playFlags 0x4000
inline constexpr std::uint16_t kRegionDisabled = 0x8;      // no wave: the case plays nothing

// The articulation of one case: tagParameters, 184 bytes. +0-+19 are the cell's "wsmp"
// header, +28-+39 its "wlnk", +40-+179 its "3kxa" record unchanged.
// Besides the link library, the instrument editor writes +4-+15 and +40-+179 of a bound
// cell (plain aligned stores), and the engine writes the bits listed at
// tagKXArticulation. Everything else is read-only for the engine.
struct tagParameters {
    std::uint32_t sampleHeaderSize;  // +0   "wsmp" structure size, 20
    std::uint16_t unityNote;         // +4   MIDI key of the recorded pitch
    std::int16_t fineTune;           // +6   cents
    std::int32_t attenuation;        // +8   1/655,360 dB
    std::uint32_t crossfade;         // +12  crossfade window, one byte each from bit 0: fade-in
                                     //      start, fade-in end, fade-out start, fade-out end
                                     //      (the engine uses bits 0-6 of each)
    std::uint32_t loopCount;         // +16  loops in the loop array
    ServerAddr loopsServer;          // +20  the loop array in the message server
    KernelAddr loops;                // +24  the first tagKXLoop, 0 = no loop
    std::uint16_t legacyKind;        // +28  "wlnk" options; 1 or 2 move the pan offset to the one-shot shift
    std::uint16_t drumPan;           // +30  "wlnk" phase group; the pan position on channel 10
    std::uint32_t linkChannel;       // +32  "wlnk" channel
    std::uint32_t poolWave;          // +36  "wlnk" pool wave index
    tagKXArticulation art;           // +40  the "3kxa" record
    std::uint32_t sampleRate;        // +180 Hz, low 16 bits used
};
ORBI_KX_RECORD(tagParameters, 184);
ORBI_KX_AT(tagParameters, sampleHeaderSize, 0);
ORBI_KX_AT(tagParameters, unityNote, 4);
ORBI_KX_AT(tagParameters, fineTune, 6);
ORBI_KX_AT(tagParameters, attenuation, 8);
ORBI_KX_AT(tagParameters, crossfade, 12);
ORBI_KX_AT(tagParameters, loopCount, 16);
ORBI_KX_AT(tagParameters, loopsServer, 20);
ORBI_KX_AT(tagParameters, loops, 24);
ORBI_KX_AT(tagParameters, legacyKind, 28);
ORBI_KX_AT(tagParameters, drumPan, 30);
ORBI_KX_AT(tagParameters, linkChannel, 32);
ORBI_KX_AT(tagParameters, poolWave, 36);
ORBI_KX_AT(tagParameters, art, 40);
ORBI_KX_AT(tagParameters, sampleRate, 180);
// The engine's offsets of the articulation words (engine offset = "3kxa" offset + 40).
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, lfo3ControlDepth) == 64);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, envModulation) == 84);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, velocityResponse) == 136);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, attenThreshold) == 139);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, engineModel) == 140);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, keyboardWord) == 148);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, lfoControlWord) == 152);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, eg3Depth) == 156);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, outputWord) == 160);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, upperVelocity) == 164);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, releaseHoldWord) == 168);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, filterWordA) == 172);
static_assert(offsetof(tagParameters, art) + offsetof(tagKXArticulation, filterWordB) == 176);

// An instrument's bend range word (tagGlobalParms::bendRange) of 0 to 12 semitones becomes
// the channel's range at every voice start; a larger word leaves the channel's own range (2
// semitones until a song's RPN 0 changes it). Imported SoundFont and plain DLS instruments
// get kBendRangeOfChannel: both formats give the wheel to the song.
inline constexpr std::uint16_t kMaxInstrumentBendRange = 12;
inline constexpr std::uint16_t kBendRangeOfChannel = 127;
constexpr bool BendRangeIsChannels(std::uint16_t word) { return word > kMaxInstrumentBendRange; }

// Instrument-wide parameters: the "3kxg" chunk (12 bytes), kept as tagGlobalParms at
// +564 of a loaded instrument.
struct tagGlobalParms {
    std::int16_t effectsSend;   // +0  not read by the engine
    std::int32_t attenuation;   // +2  dB; the level computation adds it x 0xA0000
    std::int16_t fineTune;      // +6  cents, added to each case's fine tune
    std::uint16_t bendRange;    // +8  semitones (the file's i16); below 13 it becomes the
                                //     channel's pitch-bend range at every voice start, else
                                //     the channel keeps its own (kBendRangeOfChannel)
    std::uint16_t pedalWord;    // +10 bit 0: the sustain pedal also holds released voices;
                                //     bits 1-7 lowest, bits 8-14 highest key-switch key
                                //     (inclusive; no range unless highest > lowest)
};
ORBI_KX_RECORD(tagGlobalParms, 12);
ORBI_KX_AT(tagGlobalParms, effectsSend, 0);
ORBI_KX_AT(tagGlobalParms, attenuation, 2);
ORBI_KX_AT(tagGlobalParms, fineTune, 6);
ORBI_KX_AT(tagGlobalParms, bendRange, 8);
ORBI_KX_AT(tagGlobalParms, pedalWord, 10);

inline constexpr std::uint16_t kPedalHoldsReleased = 0x1;

// One loaded instrument: tagKXWave, 1,889 bytes. Bytes not named here are free for
// the loader. The engine writes only `channel`; the engine control library sets and
// clears kWaveBlocked through a view.
struct tagKXWave {
    std::uint16_t flags;              // +0    kWave*
    char name[256];                   // +2    zero-terminated (untrusted: may lack the zero)
    char path[256];                   // +258  Orb file path, zero-terminated (untrusted)
    GUID guid;                        // +514  the "dlid" value, zero when missing
    std::uint32_t streamSource;       // +530  token: the open Orb file in the message server;
                                      //       copied into every voice's stream record (+132)
    std::uint8_t reserved534[2];      // +534
    std::uint32_t memorySize;         // +536  bytes of instrument memory (1,889 at creation)
    std::uint32_t mappingSize;        // +540  bytes an object-service view maps
    std::uint32_t sampleCount;        // +544  pool waves (samples) the instrument uses
    ServerAddr waveTable;             // +548  the file's pool table entries (8 bytes per pool wave;
                                      //       the second dword is the wave record's ServerAddr)
    std::uint32_t regionCount;        // +552  "insh" as stored: region count, bank, program;
    std::uint32_t bank;               // +556  MSB x 128 + LSB; bit 31 marks a drum instrument
                                      //       and is ignored when matching
    std::uint32_t program;            // +560  0-127 (the low byte is matched)
    tagGlobalParms globalParms;       // +564
    std::uint8_t reserved576[8];      // +576
    ServerAddr keyRegionsServer[kKeys];           // +584  key k's tagKXKeyRegion in the server
    std::uint32_t keyRegionsServerSpare[kKeyTableSlots - kKeys];  // +1096
    KernelAddr keyRegions[kKeys];                 // +1224 key k's tagKXKeyRegion, 0 = no region
    std::uint32_t keyRegionsSpare[kKeyTableSlots - kKeys];        // +1736
    ServerAddr handle;                // +1864 the record's own ServerAddr: its identity in
                                      //       engine-link commands (KXCMD_FREE_INSTRUMENT)
    std::uint8_t channel;             // +1868 last MIDI channel assigned (written by the engine)
    KernelAddr self;                  // +1869 the record's own KernelAddr; base of the kernel to
                                      //       server conversion of the instrument's memory
    ServerAddr selfServer;            // +1873 the record's own ServerAddr
    ServerAddr nextServer;            // +1877 next loaded instrument, 0 = last
    KernelAddr next;                  // +1881 next loaded instrument, 0 = last
    ServerAddr poolBitmap;            // +1885 one bit per pool wave of the file that it uses
};
ORBI_KX_RECORD(tagKXWave, 1889);
ORBI_KX_AT(tagKXWave, flags, 0);
ORBI_KX_AT(tagKXWave, name, 2);
ORBI_KX_AT(tagKXWave, path, 258);
ORBI_KX_AT(tagKXWave, guid, 514);
ORBI_KX_AT(tagKXWave, streamSource, 530);
ORBI_KX_AT(tagKXWave, memorySize, 536);
ORBI_KX_AT(tagKXWave, mappingSize, 540);
ORBI_KX_AT(tagKXWave, sampleCount, 544);
ORBI_KX_AT(tagKXWave, waveTable, 548);
ORBI_KX_AT(tagKXWave, regionCount, 552);
ORBI_KX_AT(tagKXWave, bank, 556);
ORBI_KX_AT(tagKXWave, program, 560);
ORBI_KX_AT(tagKXWave, globalParms, 564);
ORBI_KX_AT(tagKXWave, keyRegionsServer, 584);
ORBI_KX_AT(tagKXWave, keyRegions, 1224);
ORBI_KX_AT(tagKXWave, handle, 1864);
ORBI_KX_AT(tagKXWave, channel, 1868);
ORBI_KX_AT(tagKXWave, self, 1869);
ORBI_KX_AT(tagKXWave, selfServer, 1873);
ORBI_KX_AT(tagKXWave, nextServer, 1877);
ORBI_KX_AT(tagKXWave, next, 1881);
ORBI_KX_AT(tagKXWave, poolBitmap, 1885);
static_assert(offsetof(tagKXWave, globalParms) + offsetof(tagGlobalParms, pedalWord) == 574);

inline constexpr std::uint32_t kWaveRecordBytes = 1889;
inline constexpr std::uint16_t kWaveBuilt = 0x1;           // built by the loader
inline constexpr std::uint16_t kWaveOwnFormat = 0x2;       // "Kestrel" instrument: further voices
                                                           // of a note play the next case
inline constexpr std::uint16_t kWaveTwoStage = 0x4;        // voices get playFlags 0x80
inline constexpr std::uint16_t kWaveTwoStageB = 0x8;       // with kWaveTwoStage: playFlags 0x200
inline constexpr std::uint16_t kWaveBlocked = 0x10;        // set by the control library; not read by the engine
inline constexpr std::uint16_t kWaveStereoDimension = 0x20;
inline constexpr std::uint16_t kWaveDlsDrum = 0x40;        // plain DLS drum (not read by the engine)
inline constexpr std::uint16_t kWaveOneCasePerKey = 0x80;  // single-wave instrument: no dimension lookup
inline constexpr std::uint16_t kWaveBeingLoaded = 0x100;   // the loader's "second flags" byte, bit 0
inline constexpr std::uint32_t kBankDrum = 0x80000000u;

// A wave record (tagKXDeck): one per wave of a file's pool. A 106-byte header followed
// by the preload buffer(s); header fields the engine does not read are named as the
// loader and the streaming service use them. Offsets in bytes; "file" offsets are
// positions in the Orb file.
struct tagKXDeck {
    std::uint8_t flags;               // +0   bit 0 stereo; bit 1 the wave (or its loop) lies
                                      //      wholly in the preload (set-up variants of a note-on)
    std::uint8_t reserved1;           // +1
    std::uint32_t sampleRate;         // +2   Hz
    std::uint32_t dataSize;           // +6   bytes of sample data
    std::uint32_t lengthPerChannel;   // +10  bytes (raw) or samples (packet-coded)
    std::uint32_t dataOffset;         // +14  file offset of the sample data
    std::uint32_t streamOffset;       // +18  file offset of the first byte not in the preload
    std::uint32_t firstPacketOffset;  // +22  file offset of the first packet
    std::uint32_t refillMargin;       // +26  copied to the voice (+100); 4096 for a pool wave
    std::uint32_t packetCoding;       // +30  non-zero: packet-coded; +30-+65 are the "kxav" words 0-8
    std::uint32_t kxavWord1;          // +34
    std::uint32_t samplesPerPacket;   // +38
    std::uint32_t packetCount;        // +42  both channels counted for stereo
    std::uint32_t packetDataOffset;   // +46  first packet, from the start of the data chunk
    std::uint32_t kxavWord5;          // +50
    std::uint32_t kxavWord6;          // +54
    std::uint32_t loopStartPacket;    // +58
    std::uint32_t loopEndPacket;      // +62
    std::uint8_t loopStatePresent;    // +66
    std::uint8_t loopStateByte;       // +67
    std::int16_t loopState[4];        // +68  decoder states at the loop start (+68, +70, +72, +74)
    std::uint32_t packets;            // +76
    std::uint8_t firstSchemeLeft;     // +80
    std::uint8_t firstSchemeRight;    // +81
    std::uint32_t preloadBytes;       // +82  preload bytes per channel (the voice's window end)
    ServerAddr leftServer;            // +86  left (or mono) preload buffer
    KernelAddr left;                  // +90
    ServerAddr rightServer;           // +94  right preload buffer, 0 for mono
    KernelAddr right;                 // +98
    std::uint32_t streamSource;       // +102 token: the open file of a one-case-per-key
                                      //      instrument (the loader also keeps a u16 at +104)
};
ORBI_KX_RECORD(tagKXDeck, 106);
ORBI_KX_AT(tagKXDeck, flags, 0);
ORBI_KX_AT(tagKXDeck, sampleRate, 2);
ORBI_KX_AT(tagKXDeck, dataSize, 6);
ORBI_KX_AT(tagKXDeck, lengthPerChannel, 10);
ORBI_KX_AT(tagKXDeck, dataOffset, 14);
ORBI_KX_AT(tagKXDeck, streamOffset, 18);
ORBI_KX_AT(tagKXDeck, firstPacketOffset, 22);
ORBI_KX_AT(tagKXDeck, refillMargin, 26);
ORBI_KX_AT(tagKXDeck, packetCoding, 30);
ORBI_KX_AT(tagKXDeck, kxavWord1, 34);
ORBI_KX_AT(tagKXDeck, samplesPerPacket, 38);
ORBI_KX_AT(tagKXDeck, packetCount, 42);
ORBI_KX_AT(tagKXDeck, packetDataOffset, 46);
ORBI_KX_AT(tagKXDeck, kxavWord5, 50);
ORBI_KX_AT(tagKXDeck, kxavWord6, 54);
ORBI_KX_AT(tagKXDeck, loopStartPacket, 58);
ORBI_KX_AT(tagKXDeck, loopEndPacket, 62);
ORBI_KX_AT(tagKXDeck, loopStatePresent, 66);
ORBI_KX_AT(tagKXDeck, loopStateByte, 67);
ORBI_KX_AT(tagKXDeck, loopState, 68);
ORBI_KX_AT(tagKXDeck, packets, 76);
ORBI_KX_AT(tagKXDeck, firstSchemeLeft, 80);
ORBI_KX_AT(tagKXDeck, firstSchemeRight, 81);
ORBI_KX_AT(tagKXDeck, preloadBytes, 82);
ORBI_KX_AT(tagKXDeck, leftServer, 86);
ORBI_KX_AT(tagKXDeck, left, 90);
ORBI_KX_AT(tagKXDeck, rightServer, 94);
ORBI_KX_AT(tagKXDeck, right, 98);
ORBI_KX_AT(tagKXDeck, streamSource, 102);

inline constexpr std::uint8_t kDeckStereo = 0x1;
inline constexpr std::uint8_t kDeckInPreload = 0x2;
inline constexpr std::uint32_t kDeckHeaderBytes = 106;

// Loading requirements of an Orb file, its instrument or the whole file: tagFileInfo,
// 48 bytes, stored as the "einf" chunk. Written by the engine link library's
// computation, read by the control library and the instrument file library.
// In the file `bitmapRef` is 0; in memory it is the caller's reference to the
// wave-usage bitmap (bit i mod 8 of byte i / 8 = the scope uses pool wave i).
struct tagFileInfo {
    std::uint32_t recordSize;         // +0  48 + bitmap bytes (set by the caller)
    std::uint32_t streamsNeeded;      // +4  wave buffers: waves used, a stereo wave counting twice
    std::uint32_t wavesUsed;          // +8  waves used (stream descriptors to build)
    std::uint32_t instruments;        // +12
    std::uint32_t regions;            // +16
    std::uint32_t cells;              // +20
    std::uint32_t loops;              // +24
    std::uint32_t streamBufferBytes;  // +28 bytes of the wave buffers
    std::uint32_t engineMemoryBytes;  // +32 estimated total engine memory
    std::uint32_t instrumentIndex;    // +36 0xFFFFFFFF = the whole file (in memory)
    std::uint32_t poolEntries;        // +40 pool-table entries of the file
    std::uint32_t bitmapRef;          // +44 see above; pool entries / 8 + 1 bytes
};
ORBI_KX_RECORD(tagFileInfo, 48);
ORBI_KX_AT(tagFileInfo, recordSize, 0);
ORBI_KX_AT(tagFileInfo, streamsNeeded, 4);
ORBI_KX_AT(tagFileInfo, wavesUsed, 8);
ORBI_KX_AT(tagFileInfo, instruments, 12);
ORBI_KX_AT(tagFileInfo, regions, 16);
ORBI_KX_AT(tagFileInfo, cells, 20);
ORBI_KX_AT(tagFileInfo, loops, 24);
ORBI_KX_AT(tagFileInfo, streamBufferBytes, 28);
ORBI_KX_AT(tagFileInfo, engineMemoryBytes, 32);
ORBI_KX_AT(tagFileInfo, instrumentIndex, 36);
ORBI_KX_AT(tagFileInfo, poolEntries, 40);
ORBI_KX_AT(tagFileInfo, bitmapRef, 44);

inline constexpr std::uint32_t kFileInfoWholeFile = 0xFFFFFFFFu;

#pragma pack(pop)

// Unit sizes of the engine memory estimate (+32): instruments x 1,889 + regions x 300
// + cells x 214 + loops x 16 + streamed waves x 106 + pool waves x 8 + 290 + buffer bytes.
inline constexpr std::uint32_t kKeyRegionBytes = sizeof(tagKXKeyRegion);
inline constexpr std::uint32_t kCellBytes = sizeof(tagRegion) + sizeof(tagParameters);
static_assert(kCellBytes == 214);

}  // namespace orbi::kx
