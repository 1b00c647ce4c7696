// The render path's private state, kept in the engine context: the state of the current
// render call, the block frame's statics, the render positions it shares with the mixer's
// output stage, the 16-bit buses and the legacy synthesis output path (feedback network,
// synth reverb, output emphasis, doubling ring), and the render path's counters.
//
// Ownership: the render thread reads and writes all of it. Three things are written from
// elsewhere, only while render is stopped: the mixer installs its buffers, its state and
// its process entry in `mix` (engine init), the engine reset calls KxRenderReset
// (kx_render), and the sampler voice set-up and the General MIDI note starts (inside the
// render call's MIDI drain) set and clear `output.emphasis`. `callSequence` is accessed only
// atomically (std::atomic_ref): the render thread advances it, control threads read it. No
// field is shared with another process.
#pragma once

#include <atomic>
#include <cstdint>

namespace orbi::kx {

struct KxEngineContext;
struct KxMixer;

inline constexpr unsigned kBlockSamples = 32;         // samples per legacy render block
inline constexpr unsigned kBuses = 18;                // 16-bit buses: 12 mixed + 3 direct buffers of two
inline constexpr unsigned kMixedBuses = 12;
inline constexpr unsigned kDirectSides = 3;           // direct buffers: left, centre, right
inline constexpr unsigned kDirectSamples = 64;        // samples of one direct buffer (buses 12+2s, 13+2s)
inline constexpr unsigned kFeedbackRingSamples = 2048;
inline constexpr unsigned kReverbLines = 9;           // lines A, B, D, E, F, G, H, I, J
inline constexpr unsigned kReverbParamWords = 22;
inline constexpr std::uint32_t kDitherSeed = 0x55555555;

// The twelve 16-bit buses of one legacy block and the three direct buffers behind them,
// with their presence words. Cleared at the start of every legacy block.
struct KxLegacyBuses {
    alignas(64) std::int16_t bus[kBuses][kBlockSamples] = {};
    std::uint16_t directPresent[kDirectSides] = {};  // left, centre, right
    std::uint16_t directAny = 0;

    std::int16_t* direct(unsigned side) noexcept { return bus[kMixedBuses + 2 * side]; }
};

// The legacy synthesis output path's state between blocks.
struct KxLegacyOutput {
    std::int16_t feedbackRing[kFeedbackRingSamples] = {};
    std::uint16_t feedbackWrite = 0;  // byte offset, & 0xFFF
    std::int16_t feedbackY = 0;
    bool emphasis = false;            // treble emphasis of the 22,050 Hz sampler output
    std::int16_t emphasisPrevLeft = 0;
    std::int16_t emphasisPrevRight = 0;
    std::int16_t doubling[2][2 * kBlockSamples] = {};  // [half][left 0-31, right 32-63]
    std::uint8_t doublingHalf = 0;
};

// The synth reverb: its nine delay lines (in the arena, resolved at each engine reset),
// the active parameter words and the filter states.
struct KxSynthReverb {
    std::uint8_t* lines[kReverbLines] = {};  // null when not bound: the reverb gives silence
    std::uint16_t params[kReverbParamWords] = {};
    std::int16_t z[3] = {};                  // filter states of lines A, B, E
    bool ready = false;                      // every line resolved and a preset loaded
};

// The render positions shared by the block frame, the kernels and the mixer's output
// stage, and the mixer's buffers. The mixer installs the buffers and `process` (engine
// init) and its output set-up writes the positions; until then the mixer path renders the
// voices and hands nothing on.
using KxMixerProcessFn = std::uint32_t (*)(KxEngineContext& ctx, std::uint32_t position,
                                           std::uint32_t blockOffset) noexcept;

struct KxMixPositions {
    std::int32_t* outputMix = nullptr;    // first output mix buffer (stride apart, 2 per output)
    unsigned outputMixBuffers = 0;        // buffers there
    std::int32_t* channels = nullptr;     // first channel buffer (stride apart)
    unsigned channelBuffers = 0;
    std::uint8_t* pairActive = nullptr;   // 16 pair activity flags
    std::uint32_t bufferMask = 2047;      // bytes: each buffer is a circular area of 512 samples
    std::uint32_t strideBytes = 2080;     // one buffer to the next
    std::uint32_t engineRate = 0;         // Hz
    std::uint32_t writePosition = 0;      // bytes: first sample of the block
    std::uint32_t readPhase = 0;          // 30 bits; 2^21 per engine sample, 2^19 per byte
    std::uint32_t phaseIncrement = 0;     // per block
    KxMixerProcessFn process = nullptr;
    KxMixer* mixer = nullptr;             // the mixer's own state (engine/mixer)
};

// The state of the render call in progress.
struct KxRenderCall {
    std::uint32_t position = 0;        // handed to each block and returned by it
    std::uint32_t bufferStart = 0;
    std::uint32_t sampleCount = 0;
    std::uint32_t blocksRemaining = 0;
    std::uint32_t blocksRendered = 0;
    // Legacy path: a ring of the caller's that takes the frames in place of the first card
    // ring (client mode); `position` is then a byte offset in it. Null for the card ring.
    std::uint8_t* ring = nullptr;
    std::uint32_t ringMask = 0;        // ring bytes - 1 (a power of two)
};

// What the render path cleaned up or refused (never logged there; read by diagnostics).
struct KxRenderStats {
    std::uint32_t voicesRefused = 0;      // a voice whose kernel cannot read its data: freed
    std::uint32_t outputRefused = 0;      // legacy block whose output position is not in the card ring
    std::uint32_t mixLengthResyncs = 0;   // mixer-path block length out of range: write position resynchronised
};

struct KxRenderState {
    KxRenderCall call;
    std::uint32_t ditherState = kDitherSeed;  // never reset
    std::uint32_t blockLength = kBlockSamples;
    std::uint32_t inRender = 0;               // bit 0 while a block renders
    KxMixPositions mix;
    KxLegacyBuses buses;
    KxLegacyOutput output;
    KxSynthReverb reverb;
    KxRenderStats stats;
    bool streamWork = false;  // a voice wanted stream data in this call (KxStreamWork)

    // Odd while the render thread is inside a render call (or a block made outside one),
    // even between calls. A control thread that has withdrawn something the render path may
    // still hold (an effect instance, a register link) frees it only once this value is even
    // or has moved on (KxRenderPassed).
    std::uint32_t callSequence = 0;
};

// Marks the render thread busy for its lifetime; nested marks (a block inside a call) do
// nothing. Render thread only.
class KxRenderInFlight {
public:
    explicit KxRenderInFlight(KxRenderState& rs) noexcept
        : m_sequence(rs.callSequence), m_marked((m_sequence.load(std::memory_order_relaxed) & 1) == 0)
    {
        if (m_marked)
            m_sequence.fetch_add(1, std::memory_order_seq_cst);
    }
    ~KxRenderInFlight()
    {
        if (m_marked)
            m_sequence.fetch_add(1, std::memory_order_seq_cst);
    }
    KxRenderInFlight(const KxRenderInFlight&) = delete;
    KxRenderInFlight& operator=(const KxRenderInFlight&) = delete;

private:
    std::atomic_ref<std::uint32_t> m_sequence;
    bool m_marked;
};

// Control thread: the ticket of something the render path can no longer reach from now on
// (taken after it was unpublished), and whether the render thread has since left the call
// that might still hold it. The ticket is a read-modify-write, so it sees the latest
// sequence and orders every store before it ahead of the next render call.
inline std::uint32_t KxRenderTicket(KxRenderState& rs) noexcept
{
    return std::atomic_ref<std::uint32_t>(rs.callSequence).fetch_add(0, std::memory_order_seq_cst);
}
inline bool KxRenderPassed(KxRenderState& rs, std::uint32_t ticket) noexcept
{
    return (ticket & 1) == 0 || std::atomic_ref<std::uint32_t>(rs.callSequence).load(std::memory_order_acquire) != ticket;
}

}  // namespace orbi::kx
