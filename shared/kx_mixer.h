// Mixer, effect and output records: the automatable register tagMAREG, insert slots,
// input channels, aux buses, the effect descriptor table and the hardware-output block.
// The mixer area of the shared block (+83763 to +88826) is also what kx.dat and
// performance files store, so these layouts bind stored files too.
//
// Register values are 0-127 (96 = unity for volume, send and return levels, 127 =
// unity for output levels). Every value here is written by other processes at any
// time: the engine range-checks indices, counts, outputs and register values where
// it uses them and never follows a link or calls through a field it has not checked.
#pragma once

#include <cstdint>

#include "platform/arena/arena.h"
#include "shared/kx_record.h"

namespace orbi::kx {

inline constexpr unsigned kMixInputs = 32;          // mono input channels, pairs 2k / 2k + 1
inline constexpr unsigned kMixPairs = 16;
inline constexpr unsigned kAuxBuses = 8;
inline constexpr unsigned kSlotsPerStage = 4;       // insert slots per channel and per bus
inline constexpr unsigned kMaxOutputs = 16;         // stereo outputs the engine can serve
inline constexpr unsigned kOutputRegisters = 32;    // output level registers and meters (2 per output)
inline constexpr unsigned kMaxEffects = 128;        // effect descriptor table places
inline constexpr std::uint32_t kMixStrideBytes = 2080;  // one channel buffer to the next; bus left to right half
inline constexpr std::uint8_t kUnityLevel = 96;     // volume, send and return registers
inline constexpr std::uint8_t kUnityOutputLevel = 127;

// Built-in effect ids (table indices 0-3 in this order).
inline constexpr std::uint32_t kEffectReverb = 256;
inline constexpr std::uint32_t kEffectChorus = 257;
inline constexpr std::uint32_t kEffectTapDelay = 258;
inline constexpr std::uint32_t kEffectContourEq = 259;

#pragma pack(push, 1)

// An automatable register (8 bytes). User mode writes `value`; when the register is
// bound, the engine's controller store writes the controller's value into it. The
// object service (request thread) writes `binding`, `channel`, `controller` and the
// chain links: a new register is complete before the one store that links it in.
// `next` is often at an odd offset, so its stores are not atomic: walkers bound the
// walk and accept only links into the register areas.
struct tagMAREG {
    std::uint8_t value;       // +0 0-127
    std::uint8_t binding;     // +1 bits 0-6 MIDI port of the binding; bit 7 bound (linked into a chain)
    std::uint8_t channel;     // +2 MIDI channel of the binding
    std::uint8_t controller;  // +3 controller of the binding (120 = program)
    KernelAddr next;          // +4 next register of the watch chain, 0 = end
};
ORBI_KX_RECORD(tagMAREG, 8);
ORBI_KX_AT(tagMAREG, value, 0);
ORBI_KX_AT(tagMAREG, binding, 1);
ORBI_KX_AT(tagMAREG, channel, 2);
ORBI_KX_AT(tagMAREG, controller, 3);
ORBI_KX_AT(tagMAREG, next, 4);

inline constexpr std::uint8_t kMaregBound = 0x80;
inline constexpr std::uint8_t kMaregPortMask = 0x7F;

// One insert slot (12 bytes). Insertion and removal (request thread, under the
// engine's control lock) publish the slot by the final store of `flags`; user mode
// sets and clears kSlotBypass. The effect index must be below the table count.
struct tagKXEffectSlot {
    std::uint32_t flags;      // +0 0 = free; kSlot*
    CallerAddr instanceUser;  // +4 the instance mapped into the process that inserted the
                              //    effect; its parameter block is what user mode edits
    KernelAddr instance;      // +8 the instance (instance-size bytes, zero-filled at insertion)
};
ORBI_KX_RECORD(tagKXEffectSlot, 12);
ORBI_KX_AT(tagKXEffectSlot, flags, 0);
ORBI_KX_AT(tagKXEffectSlot, instanceUser, 4);
ORBI_KX_AT(tagKXEffectSlot, instance, 8);

inline constexpr std::uint32_t kSlotIndexMask = 0xFFFF;    // bits 0-15: effect table index
inline constexpr std::uint32_t kSlotInserted = 0x10000;
inline constexpr std::uint32_t kSlotActive = 0x20000;
inline constexpr std::uint32_t kSlotOnBus = 0x40000;
inline constexpr std::uint32_t kSlotBypass = 0x400000;     // user mode
inline constexpr std::uint32_t kSlotModePlus8 = 0x800000;  // adds 8 to the context mode

// One mixer input channel (141 bytes). User mode writes the controls at any time; the
// engine writes `meter` and reads the rest once per block (controls every 4th or 8th).
struct tagVChannel {
    std::uint8_t meter;                       // +0   level meter 0-127 (engine)
    tagMAREG volume;                          // +1   default 96
    tagMAREG pan;                             // +9   0 full left - 127 full right; default 0 even, 127 odd
    tagMAREG send[kAuxBuses];                 // +17  send level to bus k: 1-127, 0 and 128-255 = off; default 255
    std::uint8_t postFader[kAuxBuses];        // +81  non-zero: send k follows the channel volume; default 1
    tagKXEffectSlot slots[kSlotsPerStage];    // +89  stage 0 first
    std::uint32_t output;                     // +137 active stereo output the pair feeds (the even
                                              //      channel's value counts); below the active count
};
ORBI_KX_RECORD(tagVChannel, 141);
ORBI_KX_AT(tagVChannel, meter, 0);
ORBI_KX_AT(tagVChannel, volume, 1);
ORBI_KX_AT(tagVChannel, pan, 9);
ORBI_KX_AT(tagVChannel, send, 17);
ORBI_KX_AT(tagVChannel, postFader, 81);
ORBI_KX_AT(tagVChannel, slots, 89);
ORBI_KX_AT(tagVChannel, output, 137);

// One aux bus (68 bytes).
struct tagABus {
    tagMAREG returnLeft;                      // +0  default 96
    tagMAREG returnRight;                     // +8  default 96
    tagKXEffectSlot slots[kSlotsPerStage];    // +16
    std::uint32_t output;                     // +64 active stereo output the bus returns into
};
ORBI_KX_RECORD(tagABus, 68);
ORBI_KX_AT(tagABus, returnLeft, 0);
ORBI_KX_AT(tagABus, returnRight, 8);
ORBI_KX_AT(tagABus, slots, 16);
ORBI_KX_AT(tagABus, output, 64);

// The record handed to an effect's create operation (five dwords).
struct KxEffectContext {
    std::uint32_t mode;            // +0  1 input channel, 4 aux bus, + 8 with kSlotModePlus8
    std::uint32_t outputRate;      // +4  Hz (tagKXHwOutput +0)
    std::uint32_t stride;          // +8  kMixStrideBytes
    std::uint32_t outputChannels;  // +12 twice the active stereo outputs
    std::uint32_t ownerIndex;      // +16 channel 0-31 or bus 0-7 that holds the slot
};
ORBI_KX_RECORD(KxEffectContext, 20);
ORBI_KX_AT(KxEffectContext, mode, 0);
ORBI_KX_AT(KxEffectContext, outputRate, 4);
ORBI_KX_AT(KxEffectContext, stride, 8);
ORBI_KX_AT(KxEffectContext, outputChannels, 12);
ORBI_KX_AT(KxEffectContext, ownerIndex, 16);

inline constexpr std::uint32_t kContextChannel = 1;
inline constexpr std::uint32_t kContextBus = 4;
inline constexpr std::uint32_t kContextPlus8 = 8;

// One effect descriptor (64 bytes; the table has 128 places at block +75571 and its
// count at +75567). Written by the engine at init (built-ins) and by the DSP station
// (outside plug-ins); read by user mode. The three operation fields hold tokens: indices
// into a table of operations private to the engine, never code addresses.
struct tagKXEffectDescriptor {
    std::uint32_t flags;          // +0  bit 0 stereo; bit 1 built-in; bit 2 read by the station
    std::uint32_t instanceSize;   // +4  bytes, allocated zero-filled per insertion
    std::uint32_t paramSize;      // +8  leading bytes of the instance that user mode edits and saves
    char name[32];                // +12 zero-terminated (untrusted)
    std::uint32_t kind;           // +44 3 for the built-ins
    std::uint32_t id;             // +48 the key by which user mode inserts the effect
    std::uint32_t createToken;    // +52
    std::uint32_t auxToken;       // +56 third operation of an outside plug-in; never called
    std::uint32_t processToken;   // +60
};
ORBI_KX_RECORD(tagKXEffectDescriptor, 64);
ORBI_KX_AT(tagKXEffectDescriptor, flags, 0);
ORBI_KX_AT(tagKXEffectDescriptor, instanceSize, 4);
ORBI_KX_AT(tagKXEffectDescriptor, paramSize, 8);
ORBI_KX_AT(tagKXEffectDescriptor, name, 12);
ORBI_KX_AT(tagKXEffectDescriptor, kind, 44);
ORBI_KX_AT(tagKXEffectDescriptor, id, 48);
ORBI_KX_AT(tagKXEffectDescriptor, createToken, 52);
ORBI_KX_AT(tagKXEffectDescriptor, auxToken, 56);
ORBI_KX_AT(tagKXEffectDescriptor, processToken, 60);

inline constexpr std::uint32_t kEffectStereo = 0x1;
inline constexpr std::uint32_t kEffectBuiltIn = 0x2;
inline constexpr std::uint32_t kEffectDescriptorPrefixBytes = 52;  // what an outside plug-in supplies

// The hardware-output block (668 bytes; its KernelAddr is at block +88827). The DSP
// station fills +0 to +283 before it starts output; user mode writes the output level
// values; the engine writes the meters. Active output j is the j-th non-zero entry of
// the enable map; at most kMaxOutputs are served.
struct tagKXHwOutput {
    std::uint32_t outputRate;          // +0   Hz (default 44100)
    std::uint32_t engineRate;          // +4   Hz; the station sets it equal to +0
    std::uint32_t channelsPerRing;     // +8   2 = interleaved stereo rings; 1 = one ring per channel
    std::uint32_t bitWidth;            // +12  16 = 16-bit samples; else 32-bit containers
    std::uint32_t activeOutputs;       // +16  stereo outputs in use, 1-16
    std::uint32_t ringMask;            // +20  ring bytes - 1; the ring size is a power of two
    std::uint32_t reserved24;          // +24
    KernelAddr rings[32];              // +28  card rings of the active outputs in enable-map order
                                       //      (one per output, or left and right with 1 channel per ring)
    std::uint32_t enableMap[32];       // +156 non-zero = stereo output k of the card is used
    tagMAREG outputLevel[kOutputRegisters];  // +284 output j: left 2j, right 2j + 1; 127 = unity
    std::uint32_t meters[kOutputRegisters];  // +540 0-127: channel 2j left of output j, 2j + 1 right
};
ORBI_KX_RECORD(tagKXHwOutput, 668);
ORBI_KX_AT(tagKXHwOutput, outputRate, 0);
ORBI_KX_AT(tagKXHwOutput, engineRate, 4);
ORBI_KX_AT(tagKXHwOutput, channelsPerRing, 8);
ORBI_KX_AT(tagKXHwOutput, bitWidth, 12);
ORBI_KX_AT(tagKXHwOutput, activeOutputs, 16);
ORBI_KX_AT(tagKXHwOutput, ringMask, 20);
ORBI_KX_AT(tagKXHwOutput, reserved24, 24);
ORBI_KX_AT(tagKXHwOutput, rings, 28);
ORBI_KX_AT(tagKXHwOutput, enableMap, 156);
ORBI_KX_AT(tagKXHwOutput, outputLevel, 284);
ORBI_KX_AT(tagKXHwOutput, meters, 540);

#pragma pack(pop)

// KxMixerConfigure flags, handled in the order listed.
inline constexpr std::uint32_t KXMIX_OUTPUT_SETUP = 0x200;
inline constexpr std::uint32_t KXMIX_ROUTING = 0x400;
inline constexpr std::uint32_t KXMIX_CHANNEL_CONTROLS = 0x1;
inline constexpr std::uint32_t KXMIX_CHANNEL_SLOTS = 0x40;
inline constexpr std::uint32_t KXMIX_BUS_CONTROLS = 0x2;
inline constexpr std::uint32_t KXMIX_BUS_SLOTS = 0x80;
inline constexpr std::uint32_t KXMIX_OUTPUT_LEVELS = 0x100;

}  // namespace orbi::kx
