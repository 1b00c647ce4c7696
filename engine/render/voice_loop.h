// The voice loop of a render block: walks the first `polyphony` voice records and, for every
// sounding voice, moves its volume, pan, cutoff and resonance ramps one block on, runs the
// stage logic of its amplitude envelope (EG1) and filter envelope (EG2), ends it when its
// envelope has faded, wraps or ends it at its window, and calls its render kernel.
//
// Free voices are left out when the block gathers its voices; a voice whose stream window
// record says it has no data yet (`oneShot` 2) is skipped and not counted; one-shot voices
// (`oneShot` 1) get no ramps and no envelope and end when their position reaches the window.
//
// Thread: render (inside a render block). noexcept; no allocation, lock or system call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/dsp/taps.h"
#include "engine/render/kernel_table.h"

namespace orbi::kx {

// A hint that the line holding `p` is wanted soon. Written as an instruction the compiler
// keeps: it drops its own prefetch built-in as dead code here.
inline void KxPrefetch(const void* p) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// The voices a block renders: the indices of the first `polyphony` records whose voice is
// not free, in record order, gathered before the first voice is rendered (rendering a voice
// changes no other record). Voices known idle (KxIdleVoices) are free: their records are not read.
struct KxSoundingVoices {
    static_assert(kVoices <= 256, "voice indices fit a byte");
    unsigned count = 0;
    std::uint8_t index[kVoices];

    KxSoundingVoices(const KxEngineContext& ctx, unsigned polyphony) noexcept
    {
        ctx.idle.ForOthers(polyphony, [&](unsigned i) {
            index[count] = static_cast<std::uint8_t>(i);
            count += ctx.voices[i].state != kStateFree ? 1 : 0;
        });
    }
};

// Asks the processor for the memory a voice's block touches, in two steps so that each
// arrives while the voices before it are worked on: the rest of the record (after its first
// line, which the gathering read) of the voice after the next one; and for the next voice
// its articulation, its ring's start and guard, and its samples at the play position.
// Called with `next` 0 before the loop and k + 1 after the block's voice k. Only hints:
// nothing is read or written through them, and addresses outside the arena are not hinted.
// After the call's first block only the samples are hinted: the records, articulations and
// rings were fetched for it and are still in the caches.
inline void KxPrefetchAhead(const KxEngineContext& ctx, const KxSoundingVoices& sounding, unsigned next) noexcept
{
    const unsigned count = sounding.count;
    const bool firstBlock = ctx.render.call.blocksRendered == 0;
    const auto rest = [&](unsigned k) {
        const auto* record = reinterpret_cast<const char*>(&ctx.voices[sounding.index[k]]);
        for (unsigned line = 64; line < kVoiceBytes; line += 64)
            KxPrefetch(record + line);
    };
    if (firstBlock && next == 0 && count > 0)
        rest(0);
    if (firstBlock && next + 1 < count)
        rest(next + 1);
    if (next >= count)
        return;
    const tagKXVoice& v = ctx.voices[sounding.index[next]];
    const std::uint8_t* base = ctx.arena.base();
    const std::uint64_t size = ctx.arena.size();
    const auto hint = [&](std::uint64_t offset) {
        if (offset < size)
            KxPrefetch(base + offset);
    };
    if (const std::uint32_t art = v.articulation.offset; firstBlock && art != 0)
        for (unsigned line = 0; line < sizeof(tagParameters); line += 64)
            hint(std::uint64_t{art} + line);
    if (firstBlock && v.streamValue.offset != 0 && v.ringBytes != 0) {
        hint(v.streamValue.offset);
        hint(std::uint64_t{v.streamValue.offset} + v.ringBytes);
    }
    if (v.sampleData.offset != 0) {
        // The lines a block's reads run over: a block's steps on, and the taps past the last.
        const std::uint64_t at = std::uint64_t{v.sampleData.offset} + SampleByteOffset(v.position);
        const std::uint64_t span = ((std::uint64_t{v.pitchStep} * kBlockSamples) >> kByteShift) + kTapReadBytes;
        const std::uint64_t end = at + std::min<std::uint64_t>(span, 4 * 64);
        for (std::uint64_t line = at & ~std::uint64_t{63}; line < end; line += 64)
            hint(line);
    }
}

// Runs the loop for one block; returns the number of voices counted as active. The kernel
// path in use (kernel_path.h) decides whether the voices render one after another through
// the kernel table (reference) or in batches (voice_batch.h); the samples are the same.
unsigned KxVoiceLoop(KxBlockFrame& frame) noexcept;

// One voice's part of the loop before its kernel: skips a free voice and a voice whose
// stream has no data yet, counts the voice in `active`, and moves a one-shot voice to its
// end or any other voice's ramps, envelopes, window and loop on by one block. True when
// the voice's kernel runs for the block.
bool KxVoiceBlockControl(KxBlockFrame& frame, tagKXVoice& v, unsigned& active) noexcept;

// The per-block ramps: `volumeRamp` toward `volumeTarget` (faster under a deep tremolo),
// the pan gains toward their targets (stereo-pair voices excepted), and the cutoff and
// resonance toward theirs (faster under a deep filter LFO).
void KxVolumeRamp(tagKXVoice& v) noexcept;
void KxPanRamp(tagKXVoice& v) noexcept;
void KxFilterRamps(tagKXVoice& v) noexcept;

// EG1's per-block stage logic for one voice and a block of `samples` samples (the level
// always moves by 32 samples' worth). False when the voice was freed.
bool KxEg1Block(KxEngineContext& ctx, tagKXVoice& v, unsigned samples) noexcept;

// EG2's per-block stage logic (only for voices with the filter on).
void KxEg2Block(KxEngineContext& ctx, tagKXVoice& v, unsigned samples) noexcept;

// The window step: a voice at or past its window end is freed (stop-at-window voices) or
// wrapped back by whole loops; an armed loop (`playFlags` 0x4000/0x8000) wraps at `loopEnd`.
// False when the voice was freed.
bool KxWindowStep(KxEngineContext& ctx, tagKXVoice& v) noexcept;

}  // namespace orbi::kx
