/*
 * Folds one block of the 16-bit buses into mono or stereo frames and stores them in the output
 * ring, returning the position where the next block goes. Each sample sums the bus groups; when
 * the effect switch is on, a send mix also passes through a short feedback ring and, optionally, a
 * mono-in, stereo-out reverb whose result joins the dry signal. At the doubling rate the frames
 * come from the previous block, each played twice. Feedback, emphasis, doubling and reverb state
 * lives in the render context between calls, so blocks must be rendered in order, and the reset
 * must bind the reverb's delay lines before they can sound.
 */
#include "engine/render/legacy_output.h"

#include <algorithm>
#include <cstring>

#include "engine/dsp/interp.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

namespace {

using fx::wrap16;

std::int16_t SatAdd(std::int16_t a, std::int16_t b) noexcept { return fx::sat16(std::int32_t{a} + b); }
std::int16_t SatSub(std::int16_t a, std::int16_t b) noexcept { return fx::sat16(std::int32_t{a} - b); }
// The shift can be a raw 16-bit preset word, and shifting an int by 32 or more is undefined, so it
// is capped at 15, where the result is 0 or -1.
std::int16_t Sar(std::int16_t v, unsigned shift) noexcept { return static_cast<std::int16_t>(v >> std::min(shift, 15u)); }

// One delay line of the synth reverb: both positions advance by one sample, then it is read
// and written.
struct Line {
    std::uint8_t* data;
    // References into the reverb's parameter words: a Line may be passed by value and still leaves
    // its advanced positions behind for the next sample.
    std::uint16_t& write;
    std::uint16_t& read;
    std::uint16_t mask;

    void Advance() noexcept
    {
        // Positions are byte offsets, hence the step of 2. Both move together, so the gap between
        // them, and with it the delay, stays as loaded.
        write = static_cast<std::uint16_t>((write + 2) & mask);
        read = static_cast<std::uint16_t>((read + 2) & mask);
    }
    std::int16_t Read() const noexcept { return LoadSample(data + read); }
    void Write(std::int16_t s) noexcept { std::memcpy(data + write, &s, sizeof s); }
};

Line LineOf(KxSynthReverb& r, unsigned i) noexcept
{
    return Line{r.lines[i], r.params[kReverbWriteWord + i], r.params[kReverbReadWord + i],
                i < 2 ? kReverbLongMask : kReverbShortMask};
}

// The all-pass-like step of lines A, B, E (with a filter state) and G, H, I (without).
std::int16_t Diffuse(Line line, std::int16_t in, unsigned s, std::int16_t* z) noexcept
{
    // Reads before writing, so the sample taken is always one stored on an earlier call.
    line.Advance();
    const std::int16_t d = line.Read();
    std::int16_t base = d;
    // With a state, the delayed sample goes through a leaky low-pass: half the difference is added
    // and 1/64 of the state removed. From a state of 0, a delayed 1000 gives 500.
    if (z != nullptr) {
        *z = wrap16(std::int32_t{*z} + (wrap16(std::int32_t{d} - *z) >> 1) - (*z >> 6));
        base = *z;
    }
    const std::int16_t e = Sar(base, s);
    // The feedback gain is 1.5 x 2^-s for s below 2, else 2 x 2^-s. With s = 1 and base 1000, e is
    // 500 and 750 is subtracted; with s = 2, e is 250 and 500 is subtracted. The feed-forward
    // below uses the same gain with the opposite sign.
    const std::int16_t a = SatSub(SatSub(in, e), s < 2 ? Sar(e, 1) : e);
    line.Write(a);
    const std::int16_t f = Sar(a, s);
    return SatAdd(SatAdd(base, f), s < 2 ? Sar(f, 1) : f);
}

// The destination of the block's frames: the caller's ring, the first card ring, or none.
struct CardRing {
    std::uint8_t* data = nullptr;
    std::uint32_t base = 0;
    std::uint32_t mask = 0;
    std::uint32_t offset = 0;  // of the block's first frame

    // Stores low byte first and masks each byte by itself, so a sample may straddle the ring's
    // end.
    void Store(std::uint32_t byte, std::int16_t s) const noexcept
    {
        const auto u = static_cast<std::uint16_t>(s);
        data[(offset + byte) & mask] = static_cast<std::uint8_t>(u & 0xFF);
        data[(offset + byte + 1) & mask] = static_cast<std::uint8_t>(u >> 8);
    }
};

CardRing FindCardRing(const KxEngineContext& ctx, std::uint32_t position) noexcept
{
    CardRing ring;
    const KxRenderCall& call = ctx.render.call;
    // A caller's ring takes precedence. Its base stays 0, so the position returned for it is a
    // plain offset within the ring.
    if (call.ring != nullptr) {
        ring.data = call.ring;
        ring.mask = call.ringMask;
        ring.offset = position & call.ringMask;
        return ring;
    }
    const tagKXHwOutput* hw = ctx.arena.At<tagKXHwOutput>(ctx.block->hwOutput);
    if (hw == nullptr)
        return ring;
    const std::uint32_t base = hw->rings[0].offset;
    const std::uint32_t mask = hw->ringMask;
    // The mask must be a power of two less one. UINT32_MAX needs its own test because adding 1
    // wraps to 0 and would pass the bit test. The unsigned subtraction also rejects a position
    // below the base, which wraps to a huge value.
    if (mask == 0 || mask == UINT32_MAX || (mask & (mask + 1)) != 0 || position - base > mask)
        return ring;
    auto* data = static_cast<std::uint8_t*>(ctx.arena.Bytes(base, std::uint64_t{mask} + 1));
    if (data == nullptr)
        return ring;
    ring.data = data;
    ring.base = base;
    ring.mask = mask;
    ring.offset = position - base;
    return ring;
}

}  // namespace

// Takes one send sample through the chain D, A, B, E, F, G, H, I, J. Call it once per output
// sample, as each call moves every line on by one sample.
KxStereoSample KxSynthReverbSample(KxSynthReverb& r, std::int16_t c) noexcept
{
    if (!r.ready)
        return {};
    const unsigned s = r.params[kReverbShiftAB];
    const unsigned t = r.params[kReverbShiftEGHI];
    // Clearing the top bit keeps the gain from turning negative in the cast, so the comb's
    // feedback keeps its sign.
    const auto g = static_cast<std::int16_t>(r.params[kReverbCombGain] & 0x7FFF);
    const unsigned o = r.params[kReverbOutShift];
    enum { A, B, D, E, F, G, H, I, J };

    const std::int16_t x = static_cast<std::int16_t>(c >> 1);
    // Comb line D.
    Line d = LineOf(r, D);
    d.Advance();
    const std::int16_t w = wrap16(std::int32_t{x} - 2 * fx::mulHigh16(d.Read(), g));
    d.Write(w);
    // A, B, E with their filter states.
    std::int16_t out = Diffuse(LineOf(r, A), w, s, &r.z[0]);
    out = Diffuse(LineOf(r, B), out, s, &r.z[1]);
    out = Diffuse(LineOf(r, E), out, t, &r.z[2]);
    // F: difference delay.
    Line f = LineOf(r, F);
    f.Advance();
    // Here, and for J, the write comes before the read, the reverse of D and the diffusers: equal
    // positions would return the sample just written.
    f.Write(out);
    out = SatSub(out, f.Read());
    // G, H, I without filter.
    out = Diffuse(LineOf(r, G), out, t, nullptr);
    out = Diffuse(LineOf(r, H), out, t, nullptr);
    out = Diffuse(LineOf(r, I), out, t, nullptr);
    // J: the stereo split.
    const unsigned k = o > 1 ? o - 1 : 0;
    // The output shift is applied one step short, with 0 and 1 both meaning none. With o = 3, an
    // output of 400 and a delayed 100 become 100 and 25, giving left 125 and right 75. J stores
    // the unshifted value.
    const std::int16_t p = Sar(out, k);
    Line jLine = LineOf(r, J);
    jLine.Advance();
    jLine.Write(out);
    const std::int16_t j = Sar(jLine.Read(), k);
    return {wrap16(std::int32_t{p} + j), wrap16(std::int32_t{p} - j)};
}

// Adds to what `frames` already holds, so kDirectSamples complete frames must be there beforehand.
// The three buffers start two bus rows apart, and an absent one is skipped.
void KxMixDirectBuffers(const KxLegacyBuses& buses, std::int16_t* frames, bool mono) noexcept
{
    const std::int16_t* left = buses.directPresent[0] ? buses.bus[kMixedBuses] : nullptr;
    const std::int16_t* centre = buses.directPresent[1] ? buses.bus[kMixedBuses + 2] : nullptr;
    const std::int16_t* right = buses.directPresent[2] ? buses.bus[kMixedBuses + 4] : nullptr;
    for (unsigned i = 0; i < kDirectSamples; ++i) {
        if (mono) {
            std::int16_t& s = frames[i];
            if (left)
                s = SatAdd(s, left[i]);
            if (centre)
                s = SatAdd(s, centre[i]);
            if (right)
                s = SatAdd(s, right[i]);
        } else {
            std::int16_t& l = frames[2 * i];
            std::int16_t& rr = frames[2 * i + 1];
            if (left)
                l = SatAdd(l, left[i]);
            // The centre goes to both sides at full level; in mono it is added once.
            if (centre) {
                l = SatAdd(l, centre[i]);
                rr = SatAdd(rr, centre[i]);
            }
            if (right)
                rr = SatAdd(rr, right[i]);
        }
    }
}

unsigned KxLegacyBlockBytes(KxEngineContext& ctx) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    const std::uint16_t flags =
        KxBlockWord<std::uint16_t>(block, offsetof(tagKXGlobal_Objs, engineFlags)).load(std::memory_order_relaxed);
    const bool doubling = block.streamSampleRate == kLegacyDoublingRate && !(flags & kEngineSamplerMode);
    // Must use the same conditions as KxLegacyOutputBlock, which advances by this many bytes. With
    // 32 samples, stereo takes 128 bytes and mono 64, twice that when doubling.
    return (doubling ? 2 : 1) * kBlockSamples * (block.streamMode != 0 ? 2 : 4);
}

std::uint32_t KxLegacyOutputBlock(KxEngineContext& ctx, std::uint32_t position) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    KxLegacyBuses& buses = ctx.render.buses;
    KxLegacyOutput& st = ctx.render.output;
    // Loaded once, so the whole block works from a single reading of the flags.
    const std::uint16_t flags =
        KxBlockWord<std::uint16_t>(block, offsetof(tagKXGlobal_Objs, engineFlags)).load(std::memory_order_relaxed);
    const bool mono = block.streamMode != 0;
    const bool network = block.synthEffectsOn != 0;
    const bool reverb = block.gmSynthEffects != 0;
    const bool doubling = block.streamSampleRate == kLegacyDoublingRate && !(flags & kEngineSamplerMode);

    std::int16_t left[kBlockSamples];
    std::int16_t right[kBlockSamples];
    const auto bus = [&](unsigned b, unsigned i) { return buses.bus[b][i]; };
    for (unsigned i = 0; i < kBlockSamples; ++i) {
        // a, b and c are the left, centre and right sums of three bus groups. These adds wrap,
        // while the later ones saturate, so the two kinds are not interchangeable.
        const std::int16_t a = wrap16(std::int32_t{bus(0, i)} + bus(3, i) + bus(6, i));
        const std::int16_t b = wrap16(std::int32_t{bus(1, i)} + bus(4, i) + bus(7, i));
        const std::int16_t c = wrap16(std::int32_t{bus(2, i)} + bus(5, i) + bus(8, i));
        const std::int16_t dryLeft = SatAdd(SatAdd(SatAdd(b, a), bus(9, i)), bus(10, i));
        // What the left mix lacks for mono: the right sum and bus 11, doubled. The centre is
        // already in dryLeft and must not be counted again.
        const std::int16_t monoSide = SatAdd(SatAdd(c, bus(11, i)), SatAdd(c, bus(11, i)));
        // Without the network the dry sum is simply doubled, and the reverb is not run even if its
        // own switch is on.
        if (!network) {
            const std::int16_t l = SatAdd(dryLeft, dryLeft);
            if (mono) {
                left[i] = SatAdd(l, monoSide);
            } else {
                const std::int16_t dryRight = SatAdd(SatAdd(SatAdd(b, c), bus(10, i)), bus(11, i));
                left[i] = l;
                right[i] = SatAdd(dryRight, dryRight);
            }
            continue;
        }
        // Feedback network: the reverb send of every group, fed through a three-tap ring.
        const auto send = [&](unsigned quarter, unsigned half, unsigned full) {
            const std::int16_t t = wrap16((bus(quarter, i) >> 1) + std::int32_t{bus(half, i)});
            return wrap16((t >> 1) + std::int32_t{bus(full, i)});
        };
        const std::int16_t sum = SatAdd(SatAdd(send(0, 3, 6), send(1, 4, 7)), send(2, 5, 8));
        const auto x = static_cast<std::int16_t>(sum >> 1);
        // feedbackY still holds the previous sample's value here; it is updated only after the
        // taps are read.
        const std::int16_t cIn = wrap16((x >> 2) + std::int32_t{st.feedbackY});
        const KxStereoSample rev = reverb ? KxSynthReverbSample(ctx.render.reverb, cIn) : KxStereoSample{};
        st.feedbackRing[st.feedbackWrite / 2] = wrap16(std::int32_t{x} + (cIn >> 3));
        // Advance before tapping: the tap offsets count from the position after the sample just
        // written.
        st.feedbackWrite = static_cast<std::uint16_t>((st.feedbackWrite + 2) & kFeedbackMask);
        const auto tap = [&](unsigned k) {
            return st.feedbackRing[((st.feedbackWrite + kFeedbackTaps[k]) & kFeedbackMask) / 2];
        };
        const std::int16_t t1 = tap(0), t2 = tap(1), t3 = tap(2);
        // Tap weights are 1, 7/8 and 1/2: three taps of 80 give 80 + 70 + 40 = 190.
        const std::int16_t t = wrap16(std::int32_t{t1} + t2 - (t2 >> 3) + t3 - (t3 >> 1));
        const std::int16_t y = st.feedbackY;
        // A low-pass with a small leak: a quarter of the difference is added and 1/64 of the old
        // value removed, so the state decays to rest when the input stops.
        st.feedbackY = wrap16(std::int32_t{y} + (wrap16(std::int32_t{t} - y) >> 2) - (y >> 6));

        const auto finish = [&](std::int16_t dry, std::int16_t& prev, std::int16_t wet) {
            // Emphasis computes 2 x current - previous. A steady 1000 stays 1000, while a step
            // from 0 to 1000 gives 2000 for one sample. `prev` keeps the input, not the result.
            if (st.emphasis) {
                const std::int16_t before = dry;
                dry = SatSub(SatAdd(dry, dry), prev);
                prev = before;
            }
            // Dry gain is 1.5 here, against 2 without the network: 1000 becomes 1500 before the
            // wet part is added.
            dry = SatAdd(static_cast<std::int16_t>(dry >> 1), dry);
            return SatAdd(dry, wet);
        };
        const std::int16_t l = finish(dryLeft, st.emphasisPrevLeft, rev.left);
        if (mono) {
            left[i] = SatAdd(l, monoSide);
        } else {
            const std::int16_t dryRight = SatAdd(SatAdd(SatAdd(b, c), bus(10, i)), bus(11, i));
            left[i] = l;
            right[i] = finish(dryRight, st.emphasisPrevRight, rev.right);
        }
    }

    // Frames: 32 of the block, or 64 of the previous block doubled.
    std::int16_t frames[2 * kDirectSamples];
    unsigned frameCount;
    if (!doubling) {
        frameCount = kBlockSamples;
        for (unsigned i = 0; i < kBlockSamples; ++i) {
            if (mono) {
                frames[i] = left[i];
            } else {
                frames[2 * i] = left[i];
                frames[2 * i + 1] = right[i];
            }
        }
    } else {
        // The two halves swap roles each block: the new block is stored in one and the other is
        // played, a delay of one block.
        st.doublingHalf ^= 1;
        std::int16_t* now = st.doubling[st.doublingHalf];
        std::memcpy(now, left, sizeof left);
        // In mono `right` was never filled, so it must not be copied.
        if (!mono)
            std::memcpy(now + kBlockSamples, right, sizeof right);
        const std::int16_t* prev = st.doubling[st.doublingHalf ^ 1];
        frameCount = 2 * kBlockSamples;
        for (unsigned i = 0; i < kBlockSamples; ++i) {
            if (mono) {
                frames[2 * i] = frames[2 * i + 1] = prev[i];
            } else {
                frames[4 * i] = frames[4 * i + 2] = prev[i];
                frames[4 * i + 1] = frames[4 * i + 3] = prev[kBlockSamples + i];
            }
        }
        // Direct buffers are mixed only here, where the frames have been expanded to the doubled
        // count.
        if (buses.directAny != 0)
            KxMixDirectBuffers(buses, frames, mono);
    }

    const unsigned bytes = frameCount * (mono ? 2 : 4);
    const CardRing ring = FindCardRing(ctx, position);
    if (ring.data == nullptr) {
        // With nowhere to write, the block is dropped and counted, but the position still advances
        // so the caller's timing goes on.
        ++ctx.render.stats.outputRefused;
        return position + bytes;
    }
    for (unsigned k = 0; k < bytes / 2; ++k)
        ring.Store(2 * k, frames[k]);
    return ring.base + ((ring.offset + bytes) & ring.mask);
}

void KxRenderOutputReset(KxEngineContext& ctx) noexcept
{
    KxLegacyOutput& out = ctx.render.output;
    std::memset(out.feedbackRing, 0, sizeof out.feedbackRing);
    out.emphasis = false;
    out.emphasisPrevLeft = 0;
    out.emphasisPrevRight = 0;

    KxSynthReverb& r = ctx.render.reverb;
    const tagKXGlobal_Objs& block = *ctx.block;
    // All or nothing: one line that cannot be bound clears every pointer and leaves the reverb not
    // ready, so it never works with a partial set.
    bool bound = true;
    for (unsigned i = 0; i < kReverbLines; ++i) {
        r.lines[i] = static_cast<std::uint8_t*>(ctx.arena.Bytes(block.gmEffectBuffers[i].offset, kReverbLineBytes[i]));
        bound = bound && r.lines[i] != nullptr;
    }
    if (!bound)
        for (auto& line : r.lines)
            line = nullptr;
    r.ready = bound;
    // With the effect off, line contents and parameters are left untouched.
    if (block.gmSynthEffects == 0)
        return;
    if (bound)
        for (unsigned i = 0; i < kReverbLines; ++i)
            std::memset(r.lines[i], 0, kReverbLineBytes[i]);
    const unsigned preset = block.gmEffectPreset;
    // Presets are numbered from 1; the check keeps the row index below inside the table.
    if (preset < 1 || preset > kGmPresets) {
        r.ready = false;  // no preset to load: the reverb stays silent
        return;
    }
    const std::uint8_t* row = block.gmEffectPresets[preset - 1];
    // Words are stored low byte first. They include the running read and write positions, so
    // loading a preset also restarts every line.
    for (unsigned w = 0; w < kReverbParamWords; ++w)
        r.params[w] = static_cast<std::uint16_t>(row[2 * w] | (row[2 * w + 1] << 8));
    // Outside sampler mode the write positions are halved and the read positions kept, which
    // changes the delays: write 1000 with read 0 becomes a gap of 500 bytes.
    if (!(block.engineFlags & kEngineSamplerMode))
        for (unsigned w = 0; w < kReverbLines; ++w)
            r.params[kReverbWriteWord + w] = static_cast<std::uint16_t>(r.params[kReverbWriteWord + w] >> 1);
}

}  // namespace orbi::kx
