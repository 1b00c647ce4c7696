/*
 * Splits a render request into blocks and runs each one through the voices and an output stage.
 * KxRender and KxRenderRing check the engine, fill the call record in ctx.render and share
 * RenderStationBuffer, which drains MIDI, steps the LFOs and then loops over KxRenderBlock,
 * handing the position returned by one block to the next. KxRenderBlock picks the mixer or the
 * legacy path once per block and keeps a fixed order: settle the length, clear or seed what the
 * voices add into, run the voices, then pass the sum on. Mix positions and dither state live in
 * ctx.render and carry over from block to block.
 */
#include "engine/render/render.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

#include "engine/midi/midi_drain.h"
#include "engine/midi/midi_ring.h"
#include "engine/render/kernel_table.h"
#include "engine/render/legacy_output.h"
#include "engine/render/voice_loop.h"
#include "engine/voice/envelope.h"

namespace orbi::kx {

namespace {

constexpr std::uint32_t kDitherTaps = 0x1D872B41;
constexpr std::uint32_t kPhaseMask = 0x3FFFFFFF;   // read phase: 30 bits
// The 30-bit phase thus spans 2^30 / 2^19 = 2,048 bytes, or 512 four-byte samples.
constexpr unsigned kPhasePerByte = 19;             // 2^19 phase units per byte
constexpr unsigned kPhasePerSample = 21;           // 2^21 phase units per engine sample
constexpr std::int64_t kLeadSamples = 9;           // the engine stays this far ahead of the read

// The unit depends on the platform (time-stamp counter or steady-clock ticks), so only differences
// between two calls mean something.
std::uint64_t Cycles() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// Rounds up to an even count, then clamps before narrowing, so a negative distance becomes 0 and
// not a huge unsigned value: 41 gives 42, -3 gives 0.
unsigned EvenLength(std::int64_t raw) noexcept
{
    return static_cast<unsigned>(std::clamp<std::int64_t>((raw + 1) & ~std::int64_t{1}, 0, 1 << 20));
}

// Mixer path, before the voices: output mix buffers seeded with dither (or zero), pair
// activity flags cleared, channel buffers of the pairs in use cleared.
void PrepareMix(KxEngineContext& ctx, unsigned length) noexcept
{
    KxRenderState& rs = ctx.render;
    KxMixPositions& mix = rs.mix;
    const tagKXGlobal_Objs& block = *ctx.block;
    const std::uint32_t strideSamples = mix.strideBytes / 4;
    const std::uint32_t mask = mix.bufferMask;
    // Byte offsets wrap by the mask first and become sample indexes after, which also holds across
    // the end of the area.
    const auto at = [&](std::uint32_t k) { return ((mix.writePosition + 4 * k) & mask) / 4; };
    // Mostly the block's samples follow each other in the area: at(k) is then at(0) + k.
    const std::uint32_t start = mix.writePosition & mask;
    // The mask must be one less than a power of two, length 0 must not reach length - 1, and the
    // last sample must start inside the area. With mask 2,047 and start 1,920, 32 samples end at
    // 1,920 + 124 = 2,044 and run straight; a 33rd would start at 2,048 and wrap.
    const bool straight = (mask & (mask + 1)) == 0 && length > 0 && start + 4 * std::uint64_t{length - 1} <= mask;
    const std::uint32_t first = start / 4;

    if (mix.outputMix != nullptr) {
        const tagKXHwOutput* hw = ctx.arena.At<tagKXHwOutput>(block.hwOutput);
        const std::uint32_t active = hw != nullptr ? hw->activeOutputs : 0;
        const unsigned outputs = std::min(active, kMaxOutputs);
        // Two rows per active output, but no more than the mix area has buffers for.
        const unsigned rows = std::min(2 * outputs, mix.outputMixBuffers);
        const std::uint32_t capture = block.captureFlags;
        const bool zero = (block.engineFlags & kEngineDitherOff) ||
                          ((capture & kCaptureRunning) && !(capture & kCapture16Bit));
        const bool type1 = (block.engineFlags & kEngineDitherType1) != 0;
        for (unsigned row = 0; row < rows; ++row) {
            std::int32_t* buffer = mix.outputMix + row * strideSamples;
            if (straight && zero)
                std::fill_n(buffer + first, length, 0);
            else if (straight) {
                // The generator runs on from row to row, so rows get successive stretches of one
                // sequence. Both branches step it in sample order, so a wrapping block gets the
                // same values as a straight one.
                std::uint32_t state = rs.ditherState;  // in a register, not stored after each step
                for (unsigned k = 0; k < length; ++k)
                    buffer[first + k] = KxDitherStep(state, type1);
                rs.ditherState = state;
            } else {
                for (unsigned k = 0; k < length; ++k)
                    buffer[at(k)] = zero ? 0 : KxDitherStep(rs.ditherState, type1);
            }
        }
    }
    if (mix.pairActive != nullptr)
        std::fill_n(mix.pairActive, kMixPairs, std::uint8_t{0});
    if (mix.channels != nullptr) {
        const std::uint32_t count = block.inputChannelCount;
        // Channels are cleared in pairs, so an odd last one is dropped: 5 channels clear 4
        // buffers.
        const unsigned inputs = std::min(count, kMixInputs) & ~1u;
        const unsigned buffers = std::min(inputs, mix.channelBuffers);
        for (unsigned b = 0; b < buffers; ++b) {
            std::int32_t* buffer = mix.channels + b * strideSamples;
            if (straight)
                std::fill_n(buffer + first, length, 0);
            else
                for (unsigned k = 0; k < length; ++k)
                    buffer[at(k)] = 0;
        }
    }
}

// The call's position must be set beforehand. The counters are set before the hold check, so a
// held call reports 0 blocks rendered.
void RenderStationBuffer(KxEngineContext& ctx, std::uint32_t blocks) noexcept
{
    KxRenderCall& call = ctx.render.call;
    call.blocksRemaining = blocks;
    call.blocksRendered = 0;
    if (KxHoldWord(*ctx.block).load(std::memory_order_acquire) != 0)
        return;
    KxDrainMidiForRender(ctx);
    // Takes the full block count, so it must run before the loop counts it down; the MIDI drained
    // just above is already in place for the LFOs and for every block.
    KxUpdateLfos(ctx, call.blocksRemaining);
    while (call.blocksRemaining > 0) {
        call.position = KxRenderBlock(ctx, call.position);
        --call.blocksRemaining;
        ++call.blocksRendered;
    }
    // However many blocks raised the flag, the shared word goes up once per call. The release
    // order lets a thread that reads it with acquire see what was written before.
    if (ctx.render.streamWork) {
        ctx.render.streamWork = false;
        KxBlockWord<std::uint32_t>(*ctx.block, offsetof(tagKXGlobal_Objs, streamWork))
            .fetch_add(1, std::memory_order_release);
    }
}

}  // namespace

// A state of 0 stays 0 and yields a constant 8,192, so the seed must not be 0. From state
// 0x80000000 the next is 0x1D872B41, and type 0 gives (3,779 + 5,536 + 16,384) >> 1 = 12,849.
std::int32_t KxDitherStep(std::uint32_t& state, bool type1) noexcept
{
    // The taps enter when the bit shifted out is set; without a branch, which the noise
    // would mispredict half the time.
    state = (state << 1) ^ (kDitherTaps & (0u - (state >> 31)));
    const auto s = static_cast<std::int32_t>(state);
    const std::int32_t low = static_cast<std::int16_t>(state & 0xFFFF);
    if (!type1)
        return ((s >> 17) + (low >> 1) + 0x4000) >> 1;
    // e + e/2 spans about +-24,576, which the final halving brings to +-12,288; the state
    // 0x1D872B41 gives e = 4,658 and a result of 11,685.
    const std::int32_t e = ((s >> 16) + low) >> 2;
    return (e + 0x4000 + (e >> 1)) >> 1;
}

unsigned KxMixBlockLength(KxRenderState& rs) noexcept
{
    KxMixPositions& mix = rs.mix;
    const std::int64_t p = mix.readPhase & kPhaseMask;
    const std::int64_t inc = mix.phaseIncrement;
    std::int64_t r = std::int64_t{mix.writePosition & mix.bufferMask} << kPhasePerByte;
    // The write position counts as ahead of the read phase, so a smaller value means it has
    // already wrapped and gets one full lap added.
    if (r < p)
        r += std::int64_t{1} << 30;
    // Samples from the write position to where the read phase will stand after this block, plus
    // the lead. With the read at 0, an increment of 32 samples and the write 9 samples ahead: 32 -
    // 9 + 9 = 32.
    unsigned length = EvenLength(((p + inc - r) >> kPhasePerSample) + kLeadSamples);
    if (length < kMinBlockSamples || length > kMaxBlockSamples) {
        // The write position has lost the read phase: start again just behind it, as the
        // first block after the output set-up does.
        ++rs.stats.mixLengthResyncs;
        mix.writePosition = static_cast<std::uint32_t>(p >> kPhasePerByte) & mix.bufferMask & ~3u;
        r = std::int64_t{mix.writePosition} << kPhasePerByte;
        // The write position is now at or less than a sample behind the phase, so no lap is added.
        // With an increment of 32 samples and the phase on a sample boundary this gives 32 + 9 =
        // 41, evened to 42 before the clamp.
        length = EvenLength(((p + inc - r) >> kPhasePerSample) + kLeadSamples);
        length = std::clamp(length, kMinBlockSamples, kMaxBlockSamples);
    }
    return length;
}

std::uint32_t KxRenderBlock(KxEngineContext& ctx, std::uint32_t position) noexcept
{
    // The floating-point/MMX state save and the CR0 task-switched and emulation bits of a
    // kernel driver have no meaning in user space: no kernel here uses the FPU behind
    // another context's back, so nothing is saved or restored around the block.
    const std::uint64_t start = Cycles();
    KxRenderState& rs = ctx.render;
    const KxRenderInFlight inFlight(rs);
    tagKXGlobal_Objs& block = *ctx.block;
    rs.inRender |= 1;

    // Read once, so a change of the word by another thread cannot switch the path halfway through
    // the block.
    const std::uint16_t flags = KxBlockWord<std::uint16_t>(block, offsetof(tagKXGlobal_Objs, engineFlags))
                                    .load(std::memory_order_relaxed);
    KxBlockFrame frame;
    frame.ctx = &ctx;
    frame.mixerPath = (flags & kEngineMixerPath) != 0;
    frame.tableInterp = block.interpolationSelector != 0;
    frame.mmx = (flags & kEngineMmx) != 0;
    if (frame.mixerPath) {
        // Must come first: a resync moves the write position, which the next two lines use.
        frame.length = KxMixBlockLength(rs);
        frame.writeOffset = rs.mix.writePosition;
        PrepareMix(ctx, frame.length);
    } else {
        frame.length = kBlockSamples;
        rs.buses = KxLegacyBuses{};
    }
    rs.blockLength = frame.length;

    const unsigned active = KxVoiceLoop(frame);
    block.activeVoices = static_cast<std::uint16_t>(active);

    if (frame.mixerPath) {
        KxMixPositions& mix = rs.mix;
        // The write position moves only after the voices have added at the old one. The mixer then
        // gets the read offset from before this block's increment, and the phase advances even
        // with no mixer installed, so the next length stays in step.
        mix.writePosition = (mix.writePosition + 4 * frame.length) & mix.bufferMask;
        if (mix.process != nullptr)
            position = mix.process(ctx, position, (mix.readPhase & kPhaseMask) >> kPhasePerByte);
        mix.readPhase = (mix.readPhase + mix.phaseIncrement) & kPhaseMask;
    } else {
        position = KxLegacyOutputBlock(ctx, position);
    }

    rs.inRender &= ~1u;
    KxBlockWord<std::uint32_t>(block, offsetof(tagKXGlobal_Objs, blockCycles))
        .store(static_cast<std::uint32_t>(Cycles() - start), std::memory_order_relaxed);
    auto peak = KxBlockWord<std::uint32_t>(block, offsetof(tagKXGlobal_Objs, peakVoices));
    if (active > peak.load(std::memory_order_relaxed))
        peak.store(active, std::memory_order_relaxed);
    return position;
}

void KxRender(KxEngineContext& ctx, std::uint32_t position, std::uint32_t count) noexcept
{
    if (!KxEngineIsUp(ctx) || ctx.block == nullptr || ctx.voices == nullptr)
        return;
    if (count == 0)
        return;  // the station has fallen behind; the Windows 9x MIDI deferral is not kept
    const KxRenderInFlight inFlight(ctx.render);
    KxRenderCall& call = ctx.render.call;
    call.position = position;
    call.bufferStart = position;
    call.sampleCount = count;
    const std::uint32_t output = KxBlockWord<std::uint32_t>(*ctx.block, offsetof(tagKXGlobal_Objs, outputFlags))
                                     .load(std::memory_order_relaxed);
    if (output & kOutputStationRunning)
        RenderStationBuffer(ctx, count / kBlockSamples);
}

void KxRenderRing(KxEngineContext& ctx, std::int16_t* ring, std::uint32_t ringBytes, std::uint32_t offset,
                  std::uint32_t bytes) noexcept
{
    if (!KxEngineIsUp(ctx) || ctx.block == nullptr || ctx.voices == nullptr || ring == nullptr)
        return;
    // A power of two makes ringBytes - 1 a wrap mask: with 4,096 bytes, offset 5,000 becomes 904.
    if (ringBytes < 2 || (ringBytes & (ringBytes - 1)) != 0)
        return;
    const std::uint16_t flags = KxBlockWord<std::uint16_t>(*ctx.block, offsetof(tagKXGlobal_Objs, engineFlags))
                                    .load(std::memory_order_relaxed);
    if (flags & kEngineMixerPath)
        return;  // the station's output owns the engine
    const KxRenderInFlight inFlight(ctx.render);
    KxRenderCall& call = ctx.render.call;
    call.position = offset & (ringBytes - 1);
    call.bufferStart = call.position;
    // Holds bytes here, whereas KxRender stores a sample count in the same field.
    call.sampleCount = bytes;
    call.ring = reinterpret_cast<std::uint8_t*>(ring);
    call.ringMask = ringBytes - 1;
    // Rounds down to whole blocks: 1,000 bytes at 128 a block (32 stereo frames) render 7 blocks,
    // 896 bytes.
    RenderStationBuffer(ctx, bytes / KxLegacyBlockBytes(ctx));
    // The ring belongs to the caller, so the pointer must not outlive the call; KxRender does not
    // set it and would otherwise inherit it.
    call.ring = nullptr;
    call.ringMask = 0;
}

void KxRenderReset(KxEngineContext& ctx) noexcept
{
    ctx.render.call = KxRenderCall{};
    if (ctx.block != nullptr)
        KxRenderOutputReset(ctx);
}

}  // namespace orbi::kx
