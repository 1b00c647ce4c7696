// Sampler note-on: instrument selection by program change, the key-switch range, the
// region lookup through a key's dimensions, and the note-on that allocates, reserves and
// chains one voice per resulting case and prepares each voice and its stream record for
// the voice set-up (KxStartVoice).
//
// Every record is reached through the context's arena view and checked where it is used:
// a key list, case, articulation or wave that does not resolve plays nothing.
//
// Thread: render (inside the MIDI drain), except where a function says otherwise.
// noexcept; no allocation, lock or system call.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"
#include "shared/kx_requests.h"  // kLayerMarker

namespace orbi::kx {

inline constexpr unsigned kMaxNoteVoices = 16;
inline constexpr unsigned kMaxInstrumentWalk = 4096;  // links followed along the instrument list

// The cases a note plays: `count` voices; `entries` the case index of each voice in voice
// order, a layered list putting kLayerMarker after each layer's index.
struct KxLookupResult {
    std::uint8_t count = 0;
    std::uint8_t entryCount = 0;
    std::uint8_t entries[2 * kMaxNoteVoices] = {};
};

// Resolves a key's region list for a note: dimension values from the channel state of
// `portState` (controllers, pressure, key switch), the velocity (split by the cases' upper
// boundaries), the release trigger (note-offs only: `noteOn` false) and the stereo and
// layer multipliers (at most kMaxNoteVoices voices). `portId` names the port for the
// voices a release-trigger note looks at. Returns 0 with `result` filled, 1 when the note
// plays no case (dimension bits that do not fit, a case index above 31, a note-off without
// a release trigger). Also used by the object service's region query (request thread,
// reads only).
int KxLookupRegions(const KxEngineContext& ctx, const tagKXKeyRegion& list, const tagKXPortState& portState,
                    KernelAddr portId, unsigned channel, unsigned key, unsigned velocity, KxLookupResult& result,
                    bool noteOn) noexcept;

// Whether a release-trigger case may start: a voice of the channel and key still sounds
// (not a release-trigger voice itself) and its age shifted by the case's decay is below
// 0xFFFF.
bool KxReleaseTriggerAllowed(const KxEngineContext& ctx, const tagParameters& caseParams, KernelAddr portId,
                             unsigned channel, unsigned key) noexcept;

// A key in the instrument's key-switch range sets the channel's keyboard value.
void KxKeySwitch(const tagKXWave& instrument, tagKXPortState& portState, unsigned channel, unsigned key) noexcept;

// Program change: the first loaded instrument of the channel's bank with that program
// becomes the channel's; program 0xFF empties the slot; nothing found keeps it.
void KxSelectInstrument(KxEngineContext& ctx, unsigned port, unsigned channel, unsigned program) noexcept;
// Stores an instrument (or none) in a channel slot and the channel in the instrument.
// Channels above 15 and ports above 3 do nothing.
void KxAssignInstrument(KxEngineContext& ctx, unsigned port, KernelAddr instrument, unsigned channel) noexcept;

// The note-on (and the note-off, `noteOnWord` 0) of the current event's port: returns the
// first voice of the note, reserved and chained through `nextVoice`, or -1 when no voice
// was started.
int KxNoteOn(KxEngineContext& ctx, KernelAddr instrument, unsigned channel, unsigned key, std::uint16_t velocity,
             std::uint16_t noteOnWord) noexcept;

}  // namespace orbi::kx
