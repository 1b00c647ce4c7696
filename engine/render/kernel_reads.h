// How one block of a voice reads its samples, as a sequence of segments: for a voice held in
// memory, the stretches inside its window, the window's last samples (whose partners are the
// loop's first samples, or silence without a loop), the wraps back by whole loops and what
// lies past a window without a loop; for a streamed voice, its ring. The reference kernels
// render each segment as it is visited; the batched voice loop records the segments as runs
// for the kernels of an instruction set. Both therefore read exactly the same samples.
//
// The walks check the voice's bytes against the arena once per block and return false when
// they are not all there (the kernel then refuses the voice).
//
// Thread: render. noexcept; no allocation, lock or system call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/dsp/hq_signal.h"
#include "engine/dsp/interp.h"
#include "engine/render/kernel_table.h"
#include "engine/render/kernels16.h"

namespace orbi::kx {

// ---------------------------------------------------------------------------
// 16-bit families, voice held in memory. The visitor is called with
//   memory(data, count):         `count` samples read from `data` (the voice's data) at st.position;
//   edge(s0, s1, base, count):   `count` samples on the window's last sample s0 (sample index
//                                `base` of the data), whose next sample is s1;
//   skip(count):                 the rest of the block past a window without a loop: nothing
//                                read and nothing added, the state moves on;
// and must move st.position on by the samples it is given (skip: st.gain too).

template <class Visit>
bool KxWalk16(const KxArenaView& arena, const tagKXVoice& v, Kx16State& st, unsigned n, bool loops,
              Visit&& visit) noexcept
{
    if (n == 0)
        return true;
    const std::uint32_t window = KxReadWindow(v.windowEnd);
    if (window == kNoWindow) {
        // No window in reach: the block reads from its first to its last position, or, when
        // the position wraps past 2^32 inside the block, anywhere in the first 1 MiB.
        const std::uint64_t last = std::uint64_t{st.position} + std::uint64_t{st.step} * (n - 1);
        const std::uint64_t span = last > UINT32_MAX ? kByteOffsetMask + 4 : SampleByteOffset(static_cast<std::uint32_t>(last)) + 4;
        const auto* data = static_cast<const std::uint8_t*>(arena.Bytes(v.sampleData.offset, span));
        if (data == nullptr)
            return false;
        visit.memory(data, n);
        return true;
    }

    const std::uint8_t* data = nullptr;
    if (window != 0) {
        data = static_cast<const std::uint8_t*>(arena.Bytes(v.sampleData.offset, window));
        if (data == nullptr)
            return false;
    }
    // Positions below `normalEnd` read both samples inside the window; those below
    // `windowEnd` sit on its last sample, whose partner is the loop's first sample.
    const std::uint64_t windowEnd = std::uint64_t{window / 2} << 13;
    const std::uint64_t normalEnd = window >= 2 ? windowEnd - 8192 : 0;
    const std::int16_t lastSample = window >= 2 ? LoadSample(data + window - 2) : 0;
    const std::int16_t partner = loops ? LoadSample(data + window - v.loopBytes) : lastSample;
    while (n > 0) {
        const std::uint32_t p = st.position;
        unsigned k;
        if (p < normalEnd) {
            k = KxSamplesBefore(p, normalEnd, st.step, n);
            visit.memory(data, k);
        } else if (p < windowEnd) {
            k = KxSamplesBefore(p, windowEnd, st.step, n);
            visit.edge(lastSample, partner, window / 2 - 1, k);
        } else if (loops) {
            st.position = KxWrapIntoWindow(p, window, v.loopBytes);
            continue;
        } else {
            visit.skip(n);
            break;
        }
        n -= k;
    }
    return true;
}

// ---------------------------------------------------------------------------
// High-quality family. The visitor is called as visit(data, base, mask, first, count): run
// `count` samples from block sample `first`, reading `data` as if it began `base` samples
// into the voice's data, with positions wrapped by `mask`; it must leave s.position as the
// routines do (position - base << 13 stepped `count` times with the mask, plus base << 13).

inline constexpr std::uint32_t kHqNoMask = 0xFFFFFFFF;      // positions inside a window run unwrapped
inline constexpr unsigned kHqEdgeSamples = 16;               // samples an edge read can reach (14) and spare
inline constexpr unsigned kHqEdgeLead = kTapsPerRow - 1;     // window samples before the edge
alignas(16) inline constexpr std::uint16_t kHqQuietSamples[kHqEdgeSamples] = {};  // past a window without a loop
using KxHqEdge = std::uint8_t[2 * kHqEdgeSamples];

// A voice held in memory with a window of `window` bytes (even, below 1 MiB): n samples that
// never read at or past the window. The window's last seven samples (or all of a shorter
// window) are followed by the loop's first samples (repeated for a loop shorter than the
// rest) or by silence; `edge` receives them (when the block reaches them) and is what the
// edge segment reads.
template <class Visit>
bool KxWalkHqWindow(const KxArenaView& arena, const tagKXVoice& v, HqVoiceSignal& s, unsigned n,
                    std::uint32_t window, bool loops, KxHqEdge& edge, Visit&& visit) noexcept
{
    const std::uint8_t* data = nullptr;
    if (window != 0) {
        data = static_cast<const std::uint8_t*>(arena.Bytes(v.sampleData.offset, window));
        if (data == nullptr)
            return false;
    }
    const std::uint32_t samples = window / 2;
    const std::uint32_t loopSamples = loops ? v.loopBytes / 2 : 0;
    const std::uint32_t edgeBase = samples > kHqEdgeLead ? samples - kHqEdgeLead : 0;
    bool edgeBuilt = false;
    // Out of line: most blocks never reach the edge, and inlined its set-up ran on every one.
    const auto buildEdge = [&]() __attribute__((noinline)) {
        if (edgeBuilt)
            return;
        edgeBuilt = true;
        std::int16_t edgeSamples[kHqEdgeSamples];
        for (unsigned k = 0; k < kHqEdgeSamples; ++k) {
            const std::uint32_t i = edgeBase + k;
            if (i < samples)
                edgeSamples[k] = LoadSample(data + 2 * i);
            else if (loopSamples != 0)
                edgeSamples[k] = LoadSample(data + 2 * (samples - loopSamples + (i - samples) % loopSamples));
            else
                edgeSamples[k] = 0;
        }
        std::memcpy(edge, edgeSamples, sizeof edge);
    };

    const std::uint64_t windowEnd = std::uint64_t{samples} << 13;
    const std::uint64_t normalEnd = std::uint64_t{edgeBase} << 13;
    const std::uint32_t step = s.pitchStep;
    unsigned done = 0;
    while (done < n) {
        const std::uint32_t p = s.position;
        unsigned k;
        if (p < normalEnd) {
            k = KxSamplesBefore(p, normalEnd, step, n - done);
            visit(data, 0, kHqNoMask, done, k);
        } else if (p < windowEnd) {
            k = KxSamplesBefore(p, windowEnd, step, n - done);
            buildEdge();
            visit(edge, edgeBase, kHqNoMask, done, k);
        } else if (loops) {
            s.position = KxWrapIntoWindow(p, window, v.loopBytes);
            continue;
        } else {
            // Past the window without a loop: the rest of the block reads silence. Only the
            // position's fraction runs through the routine (every read is at the quiet
            // samples' start); the position itself moves on, stopping at the top.
            k = n - done;
            s.position = p & kFractionMask;
            visit(reinterpret_cast<const std::uint8_t*>(kHqQuietSamples), 0, kFractionMask, done, k);
            s.position = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{p} + std::uint64_t{k} * step, UINT32_MAX));
        }
        done += k;
    }
    return true;
}

// A voice reading its stream ring (or the preload before it): positions wrap with the ring
// mask. The bytes the block can reach are checked once.
template <class Visit>
bool KxWalkHqRing(const KxArenaView& arena, const tagKXVoice& v, HqVoiceSignal& s, unsigned n, Visit&& visit) noexcept
{
    const std::uint32_t p = s.position;
    const std::uint32_t mask = s.ringPosMask;
    const std::uint64_t last = std::uint64_t{p} + std::uint64_t{s.pitchStep} * (n - 1);
    std::uint32_t reach = SampleByteOffset(p);
    if (p <= mask && last <= mask)
        reach = std::max(reach, SampleByteOffset(static_cast<std::uint32_t>(last)));
    else
        reach = std::max(reach, SampleByteOffset(mask));
    const auto* data = static_cast<const std::uint8_t*>(arena.Bytes(v.sampleData.offset, std::uint64_t{reach} + kTapReadBytes));
    if (data == nullptr)
        return false;
    visit(data, 0, mask, 0, n);
    return true;
}

}  // namespace orbi::kx
