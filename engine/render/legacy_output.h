// The legacy synthesis output path: turns the 16-bit buses of a block into finished 16-bit
// frames in the first card ring. Left, centre and right groups are formed from the buses;
// with the feedback network on (block +61), the reverb sends run through the network and,
// when the General MIDI effects are on (block +63), the synth reverb; dry and wet signals
// are summed with saturation, optionally with treble emphasis (22,050 Hz sampler output),
// and written as mono (block +25254) or interleaved stereo frames. At a legacy output rate
// of 44,100 Hz (block +25252) without sampler mode (renderer flag 0x400) every sample is
// doubled through a two-block ring, so the doubled output lags the block by one block, and
// the direct buffers are added into the 64 frames.
//
// Saturating steps saturate one operation at a time, as a 16-bit saturating add does.
//
// Output destination: the position the station hands the render call is an arena address
// inside the first card ring of the hardware-output block (its ring address +28 and ring
// mask +20); frames wrap at the ring's end. A position outside that ring writes nothing
// (counted), and the block still advances the position. A client-mode call names a ring of
// its own instead (KxRenderCall::ring), and the position is a byte offset in it.
//
// Thread: render (inside a render block), except KxRenderOutputReset: engine reset.
#pragma once

#include <cstdint>

#include "engine/core/kx_context.h"

namespace orbi::kx {

inline constexpr std::uint16_t kLegacyDoublingRate = 44100;
inline constexpr std::uint32_t kFeedbackMask = 0xFFF;                        // ring bytes - 1
inline constexpr std::uint32_t kFeedbackTaps[3] = {2148, 3480, 3680};        // bytes past the write position
inline constexpr std::uint32_t kReverbLineBytes[kReverbLines] = {16384, 16384, 8192, 8192, 8192,
                                                                 8192,  8192,  8192, 8192};
inline constexpr std::uint16_t kReverbLongMask = 0x3FFE;   // lines A and B
inline constexpr std::uint16_t kReverbShortMask = 0x1FFE;  // the others
inline constexpr unsigned kGmPresets = 6;

// Reverb parameter words.
inline constexpr unsigned kReverbWriteWord = 0;   // 0-8: write positions of A, B, D, E, F, G, H, I, J
inline constexpr unsigned kReverbReadWord = 9;    // 9-17: read positions
inline constexpr unsigned kReverbShiftAB = 18;
inline constexpr unsigned kReverbShiftEGHI = 19;
inline constexpr unsigned kReverbCombGain = 20;
inline constexpr unsigned kReverbOutShift = 21;

struct KxStereoSample {
    std::int16_t left = 0;
    std::int16_t right = 0;
};

// Mixes the block's buses and writes its frames at `position`; returns the position after
// the frames written (32 frames, or 64 with doubling).
std::uint32_t KxLegacyOutputBlock(KxEngineContext& ctx, std::uint32_t position) noexcept;

// The bytes one block writes: 32 frames, or 64 with doubling; 2 bytes a frame in mono,
// else 4.
unsigned KxLegacyBlockBytes(KxEngineContext& ctx) noexcept;

// One sample of the synth reverb for input c. Silence when its lines are not bound.
KxStereoSample KxSynthReverbSample(KxSynthReverb& reverb, std::int16_t c) noexcept;

// Adds the present direct buffers into 64 frames (interleaved stereo, or mono).
void KxMixDirectBuffers(const KxLegacyBuses& buses, std::int16_t* frames, bool mono) noexcept;

// The output path's part of the engine reset: clears the feedback ring, the emphasis
// memories and flag; binds the nine synth reverb lines (block +48310) and, when the General
// MIDI effects are on (block +63), clears them and loads the preset (block +48309, table
// +48586), halving its nine write positions unless renderer flag 0x400 is set. The ring's
// write position, the filter states and the doubling half keep their values.
void KxRenderOutputReset(KxEngineContext& ctx) noexcept;

}  // namespace orbi::kx
