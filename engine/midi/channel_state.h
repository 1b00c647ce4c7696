// Per-channel state of the four engine ports and the handlers that change it: the
// controller store (automation registers and the controller snapshot), control changes,
// registered parameters, pitch bend, channel pressure, channel level, sustain, note-off,
// all notes off, sound-off after a program change and the resets.
//
// Every handler takes its event from ctx.event (channel, data, port and that port's state
// and block, set by the drain) unless it lists arguments, updates the channel state and
// then applies the change to the voices of the channel: voices whose `channel` is the
// event's and whose `portState` is the current port's.
//
// Threads: render (inside the MIDI drain). KxResetChannel and KxResetAllChannels also run
// from the engine reset, on the render thread or while render is stopped. All noexcept;
// no allocation, lock or system call.
#pragma once

#include <cstdint>

#include "engine/core/channel_rows.h"
#include "engine/core/kx_context.h"

namespace orbi::kx {

// Controller numbers the handlers know.
inline constexpr unsigned kCcModWheel = 1;
inline constexpr unsigned kCcBreath = 2;
inline constexpr unsigned kCcFoot = 4;
inline constexpr unsigned kCcPortamentoTime = 5;
inline constexpr unsigned kCcDataEntry = 6;
inline constexpr unsigned kCcVolume = 7;
inline constexpr unsigned kCcPan = 10;
inline constexpr unsigned kCcExpression = 11;
inline constexpr unsigned kCcSustain = 64;
inline constexpr unsigned kCcSoftPedal = 67;
inline constexpr unsigned kCcReverb = 91;
inline constexpr unsigned kCcRpnLsb = 100;
inline constexpr unsigned kCcRpnMsb = 101;
inline constexpr unsigned kCcResetAll = 121;
inline constexpr unsigned kCcAllNotesOff = 123;
inline constexpr unsigned kCcStoreLimit = 120;    // controllers 0-119 are stored
inline constexpr std::uint16_t kRpnNone = 127;    // reset value of the RPN row (not 0-2)

// Channel-state defaults (rows of tagKXPortState).
inline constexpr std::uint16_t kUnityRatio = 16384;  // bend, tuning ratios
inline constexpr std::uint16_t kDefaultBendUnits = 43;
inline constexpr std::uint8_t kDefaultBendSemitones = 2;
inline constexpr std::uint16_t kDefaultGmDepthShift = 12;
inline constexpr std::uint8_t kDefaultPan = 64;
inline constexpr std::uint16_t kDefaultVolume = 90;
inline constexpr std::uint16_t kDefaultExpression = 127;
inline constexpr std::uint8_t kDefaultTune = 64;      // RPN 1 and 2 data
inline constexpr std::uint8_t kDefaultHighRow = 120;  // controllers 12, 13, 80-83, 94, 95

// Pitch ratio (16384 = 1.0) at a bend-table position x: 1/32768 of a table step per unit,
// 0 at the centre; the 129-entry table covers two octaves in 1/64-octave steps.
std::uint16_t KxBendRatio(std::int32_t x) noexcept;

// Controller store: writes value into every automation register chained at (row,
// channel) and into the port's controller snapshot (rows 0-118 and 120). Chain links
// outside the register areas end the walk; a chain is followed for at most
// kMaxRegisterChain links.
void KxStoreController(KxEngineContext& ctx, unsigned row, std::uint8_t value) noexcept;

// Control change: dispatches on data1 (0-127).
void KxControlChange(KxEngineContext& ctx) noexcept;

// Note-off for data1: releases (or holds, with the pedal down) the channel's voices on
// that key; when the context's started-voice word has bit 15 a release-trigger voice was
// reserved for this note-off and is started here with its computed level.
void KxNoteOff(KxEngineContext& ctx) noexcept;

// After a program change: marks the channel changed and frees its General MIDI voices at
// once (sampler voices keep sounding).
void KxChannelSoundOff(KxEngineContext& ctx) noexcept;

void KxPitchBend(KxEngineContext& ctx) noexcept;
void KxChannelPressure(KxEngineContext& ctx) noexcept;

// Pitch of the channel's voices (except oneShot 2): pitchStep = pitchBase = ratio x pitchRaw >> 14.
void KxApplyPitch(KxEngineContext& ctx, std::uint32_t ratio) noexcept;

// Level of the channel's sounding sampler voices from (e x v >> 7) + the level offset,
// limited to 0-127; also the coarse level step row.
void KxChannelLevel(KxEngineContext& ctx, std::uint32_t e, std::uint32_t v) noexcept;
// With store, data2 first becomes the channel volume; then the channel level from the
// expression + 1 and the volume.
void KxRefreshLevel(KxEngineContext& ctx, bool store) noexcept;

// Every row of one channel of a port to its default, and that channel's controller
// snapshot. A port above 3 or a channel above 15 does nothing.
void KxResetChannel(KxEngineContext& ctx, unsigned channel, unsigned port) noexcept;
// Empties the deferred queue and resets all 16 channels of all four ports.
void KxResetAllChannels(KxEngineContext& ctx) noexcept;

}  // namespace orbi::kx
