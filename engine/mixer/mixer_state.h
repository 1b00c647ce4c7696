// The mixer's own state, engine-private (never in the arena): its buffers, the gain records
// and counters of the output stage, the output geometry, the insert slots as the render path
// sees them, the effect table, the instance heap and what waits to be freed.
//
// Ownership (one KxMixer per engine, made by KxMixerInit, reached through
// ctx.render.mix.mixer):
//   render thread    reads and writes the buffers, pair flags, gains, counters, stats;
//                    loads the slot pointers (atomic) and calls what they hold.
//   control threads  (under `control`) store the slot pointers, own the effect table, the
//                    heap and the retired list; write `geometry` only in the output set-up,
//                    which runs while render is stopped and holds `geometryBusy` while it
//                    writes. The silent blocks a render call writes while the engine's
//                    render lock is busy read `geometry` only under a try of `geometryBusy`.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/mixer/effect_table.h"
#include "engine/mixer/instance_heap.h"
#include "shared/kx_mixer.h"

namespace orbi::kx {

inline constexpr unsigned kMixBlock = 32;                 // samples the mixer takes per block
inline constexpr unsigned kMixBufferSamples = kMixStrideBytes / 4;  // 520: circular area + guard
inline constexpr std::uint32_t kMixAreaMask = 2047;       // bytes of the circular area - 1
inline constexpr std::uint32_t kMixBlockAlign = 128;      // bytes: blocks start on this grid
inline constexpr std::int32_t kGainStep = 2;              // per sample, toward the target
inline constexpr std::int32_t kGainLimit = 32766;         // Q15
inline constexpr std::int32_t kUnityGain = 16384;         // strips and returns: Q15 x 2
inline constexpr unsigned kStripControlBlocks = 4;        // strips re-read their controls
inline constexpr unsigned kSendControlBlocks = 8;         // sends re-read theirs at phase 2
inline constexpr unsigned kSendControlPhase = 2;
inline constexpr unsigned kMeterBlocks = 8;               // output meters
inline constexpr unsigned kMaxRings = 32;                 // card rings (one channel each at most)
inline constexpr std::uint32_t kRatioOne = 1u << 23;      // rate ratio 1.0, units of 2^-23
inline constexpr std::uint32_t kPhasePerBlock = 1u << 26; // read phase of one 128-byte block at ratio 1.0
inline constexpr unsigned kReclaimWaitMs = 1000;          // an insert short of memory waits at most this long

struct KxGain {
    std::int32_t current = 0;  // Q15, moves kGainStep per sample
    std::int32_t target = 0;
};

// An active insert as the render path calls it: fixed at insertion, freed only after the
// render thread can no longer hold it.
struct KxLiveEffect {
    KxEffectProcessOp process = nullptr;
    void* object = nullptr;
    std::uint8_t* instance = nullptr;
    std::uint32_t instanceOffset = 0;   // arena offset (slot +4 and +8)
    std::uint32_t instanceBytes = 0;
    std::uint32_t effectIndex = 0;      // table index the slot's flags carry
    bool stereo = false;
};

struct KxRetired {
    KxLiveEffect* effect = nullptr;
    std::uint32_t ticket = 0;           // KxRenderTicket after it was unpublished
};

// Derived from the hardware-output block by the output set-up.
struct KxOutputGeometry {
    unsigned outputs = 0;               // stereo outputs served, 0-16
    unsigned channelsPerRing = 2;       // 2 interleaved, 1 one ring per channel
    unsigned sampleBytes = 2;           // 2 or 4
    unsigned frameBytes = 4;
    unsigned blockBytes = 128;          // 32 frames
    std::uint32_t ringMask = 0;         // ring bytes - 1
    std::uint32_t ringOffsets[kMaxRings] = {};  // arena offsets of the rings in use
    std::uint8_t* rings[kMaxRings] = {};        // the same, resolved and bounds-checked
};

// What the mixer cleaned up or refused (render thread writes; read by diagnostics).
struct KxMixerStats {
    std::uint32_t outputsRefused = 0;    // a pair or bus routed to an output not served (per control update)
    std::uint32_t positionsRefused = 0;  // a block whose card position is not in the first ring
    std::uint32_t captureRefused = 0;    // a capture block outside its buffer or the arena
    std::uint32_t setupsRefused = 0;     // an output set-up that serves no output (rate pair, geometry, rings)
    std::uint32_t silenceRefused = 0;    // a silent block not written: an output set-up was under way
    std::uint32_t idleBlocks = 0;        // blocks mixed by the idle path (no pair sounded into the strips)
};

struct KxMixBuffers {
    alignas(64) std::int32_t channels[kMixInputs][kMixBufferSamples];
    alignas(64) std::int32_t buses[kAuxBuses][2][kMixBufferSamples];     // left half, right half
    alignas(64) std::int32_t outputs[kMaxOutputs][2][kMixBufferSamples]; // left, right
};

struct KxMixer {
    KxMixBuffers buffers{};
    std::uint8_t pairActive[kMixPairs] = {};
    tagKXHwOutput* hw = nullptr;        // taken from the block once, at init
    KxOutputGeometry geometry;
    std::atomic_flag geometryBusy;      // set while the output set-up writes `geometry`

    // Render-private.
    KxGain pairGains[kMixPairs][4];     // even->left, even->right, odd->left, odd->right
    KxGain sendGains[kMixInputs][kAuxBuses];
    KxGain busGains[kAuxBuses][2];
    bool busFed[2] = {};                // buses 0-3, 4-7 written this block
    std::uint32_t stripCounter = 0;
    std::uint32_t returnCounter = 0;
    std::uint32_t blockOffset = 0;      // bytes, of the block being mixed
    KxMixerStats stats;
    // Whether a block with nothing sounding and no insert takes the idle path (on by default;
    // off gives the full path, to compare with). Control writes, render reads.
    std::atomic<bool> idleSkip{true};
    // Active slots (control writes under `control`, render reads): none, and the slot rows are
    // not scanned.
    std::atomic<std::uint32_t> liveInserts{0};

    // The insert slots as the render path sees them: [stage][owner].
    std::atomic<KxLiveEffect*> channelSlots[kSlotsPerStage][kMixInputs];
    std::atomic<KxLiveEffect*> busSlots[kSlotsPerStage][kAuxBuses];

    // Control side.
    std::mutex control;
    KxEffectTable effects;
    KxInstanceHeap heap;
    std::vector<KxRetired> retired;
};

}  // namespace orbi::kx
