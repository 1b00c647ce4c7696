/*
 * Renders a block of a high-quality voice by joining three choices as templates: a signal routine,
 * a walk over the voice's data, and a sink that adds each value to its destination as it is
 * computed. KxHqEntry counts the block and sends a voice that runs no routine to TwoPoint. For the
 * others KxHqBeginBlock fixes form, tables, window and destinations in a KxHqBlock, and
 * KxHqRenderBegun renders from that plan. The begin step must come first, as it may also update
 * the voice's resonance values before the signal is loaded. The signal is stored back only after a
 * successful render; otherwise the voice is refused.
 */
#include "engine/render/kernels_hq.h"

#include <algorithm>
#include <cstring>

#include "engine/dsp/hq_signal.h"
#include "engine/dsp/interp.h"
#include "engine/render/hq_shared.h"
#include "engine/render/kernel_reads.h"
#include "engine/render/kernels16.h"
#include "shared/kx_articulation.h"
#include "shared/kx_mixer.h"

namespace orbi::kx {

namespace {

constexpr std::uint16_t kFastLfoShift = 2;  // a filter LFO this deep forces the resonance update

// The form as a template argument, so that WithSink settles the value's format at compile time;
// KxHqRenderBegun picks it from the plan's OutForm.
enum class HqForm : std::uint8_t { Float, Unfiltered, Filtered, TwoStage };

// ---------------------------------------------------------------------------
// Reading: the block's samples from the voice's data, segment by segment (kernel_reads.h).
// A routine is called as routine(signal, data, count, sink) and hands sample j of its run to
// sink(j, value).

// A sink seen from a run that starts at sample `first` of the block.
template <class Sink>
struct From {
    Sink sink;
    unsigned first;
    void operator()(unsigned j, std::int32_t value) const noexcept { sink(first + j, value); }
};

// Runs `count` samples from block sample `first`, reading `data` as if it began `baseSamples`
// samples into the voice's data, with positions wrapped by `mask`; the position is carried.
template <class Routine, class Sink>
void RunFrom(const Routine& routine, const Sink& sink, HqVoiceSignal& s, const std::uint8_t* data,
             std::uint32_t baseSamples, std::uint32_t mask, unsigned first, unsigned count) noexcept
{
    // The position is made relative to `data`: with baseSamples = 100, sample 105 is read as
    // sample 5. Subtracting and later adding the same base wraps in 32 bits, so the two cancel
    // exactly.
    const std::uint32_t base = baseSamples << 13;
    // The mask passed in applies to this run only; the voice's own ring mask is put back
    // afterwards.
    const std::uint32_t saved = s.ringPosMask;
    s.position -= base;
    s.ringPosMask = mask;
    routine(s, data, count, From<Sink>{sink, first});
    s.position += base;
    s.ringPosMask = saved;
}

// ---------------------------------------------------------------------------
// Output: sinks that add each value into the destinations as the routine computes it.

std::int16_t AddWrap16(std::int16_t word, std::int32_t add) noexcept { return fx::wrap16(std::int32_t{word} + fx::wrap16(add)); }
// Negating in 64 bits avoids the signed overflow of the lowest 32-bit value, which wraps back to
// itself here.
std::int32_t Negated(std::int32_t y) noexcept { return fx::wrap32(-std::int64_t{y}); }

// Per-sample operations: (destination sample, value) -> new destination sample.
struct LegacyFloatOp {
    std::int16_t operator()(std::int16_t w, std::int32_t x) const noexcept { return AddWrap16(w, x >> 15); }
};
struct LegacyPlainOp {
    std::int16_t operator()(std::int16_t w, std::int32_t v) const noexcept { return AddWrap16(w, v >> 16); }
};
struct LegacyFilteredOp {
    std::int16_t operator()(std::int16_t w, std::int32_t y) const noexcept { return KxHqLegacyFiltered(w, y); }
};
struct MixFloatOp {
    std::int32_t operator()(std::int32_t s, std::int32_t x) const noexcept { return fx::addWrap32(s, x); }
};
// A mixer sample keeps 15 more fraction bits than a bus sample: the plain form adds v >> 1 here
// against v >> 16 in LegacyPlainOp, the float form x against x >> 15.
struct MixPlainOp {
    std::int32_t operator()(std::int32_t s, std::int32_t v) const noexcept { return fx::addWrap32(s, v >> 1); }
};
template <bool Negate>
struct MixFilteredOp {
    std::int32_t operator()(std::int32_t s, std::int32_t y) const noexcept
    {
        return KxHqMixFiltered(s, Negate ? Negated(y) : y);
    }
};
struct MixTwoStageOp {
    std::int32_t operator()(std::int32_t s, std::int32_t y) const noexcept { return KxHqMixTwoStage(s, y); }
};
// Panned operations: (left sample, right sample, value), both sides from one value.
struct LegacyPannedPlainOp {
    std::uint16_t panL, panR;
    void operator()(std::int16_t& l, std::int16_t& r, std::int32_t v) const noexcept
    {
        l = AddWrap16(l, Mul15(v, panL) >> 15);
        r = AddWrap16(r, Mul15(v, panR) >> 15);
    }
};
struct LegacyPannedFilteredOp {
    std::uint16_t panL, panR;
    void operator()(std::int16_t& l, std::int16_t& r, std::int32_t y) const noexcept
    {
        const std::int32_t z = KxHqPannedFilteredZ(y);
        l = KxHqLegacyPannedSide(l, KxHqPan(z, panL));
        r = KxHqLegacyPannedSide(r, KxHqPan(z, panR));
    }
};
template <bool Subtract>
struct MixPannedPlainOp {
    std::uint16_t panL, panR;
    void operator()(std::int32_t& l, std::int32_t& r, std::int32_t v) const noexcept
    {
        l = fx::addWrap32(l, Mul15(v, panL));
        const std::int32_t right = Mul15(v, panR);
        r = Subtract ? fx::subWrap32(r, right) : fx::addWrap32(r, right);
    }
};
template <bool Negate, bool Subtract>
struct MixPannedFilteredOp {
    std::uint16_t panL, panR;
    void operator()(std::int32_t& l, std::int32_t& r, std::int32_t y) const noexcept
    {
        const std::int32_t z = KxHqPannedFilteredZ(Negate ? Negated(y) : y);
        l = KxHqMixPannedSide(l, KxHqPan(z, panL), false);
        r = KxHqMixPannedSide(r, KxHqPan(z, panR), Subtract);
    }
};
template <bool Subtract>
struct MixPannedTwoStageOp {
    std::uint16_t panL, panR;
    void operator()(std::int32_t& l, std::int32_t& r, std::int32_t y) const noexcept
    {
        const std::int32_t z = KxHqPannedTwoStageZ(y);
        l = KxHqMixPannedTwoStageSide(l, KxHqPan(z, panL), false);
        r = KxHqMixPannedTwoStageSide(r, KxHqPan(z, panR), Subtract);
    }
};

template <class Op>
struct LegacyOne {
    std::int16_t* bus;
    Op op;
    void operator()(unsigned j, std::int32_t value) const noexcept { bus[j] = op(bus[j], value); }
};
template <class Op>
struct LegacyPanned {
    std::int16_t* left;
    std::int16_t* right;
    Op op;
    void operator()(unsigned j, std::int32_t value) const noexcept { op(left[j], right[j], value); }
};
// A channel buffer's circular area from the block offset on; a null buffer takes nothing.
template <class Op>
struct MixOne {
    std::int32_t* buffer;
    std::uint32_t offset;
    std::uint32_t mask;
    Op op;
    void operator()(unsigned j, std::int32_t value) const noexcept
    {
        // The routine has computed the value by now, so the voice's signal advances even where
        // nothing takes its output.
        if (buffer == nullptr)
            return;
        // Byte offsets wrap first and then become an index: with offset 4,088 and mask 4,095, j =
        // 0 lands on index 1,022 and j = 2 on index 0.
        std::int32_t& sample = buffer[((offset + 4 * j) & mask) >> 2];
        sample = op(sample, value);
    }
};
// Both buffers of a panned voice at one index; a side without a buffer writes into a
// discarded sample.
template <class Op>
struct MixPanned {
    std::int32_t* left;
    std::int32_t* right;
    std::uint32_t offset;
    std::uint32_t mask;
    Op op;
    void operator()(unsigned j, std::int32_t value) const noexcept
    {
        const std::uint32_t i = ((offset + 4 * j) & mask) >> 2;
        std::int32_t discard[2] = {};
        op(left != nullptr ? left[i] : discard[0], right != nullptr ? right[i] : discard[1], value);
    }
};

template <class Op>
MixPanned<Op> MixPair(const simd::OutPlan& p, Op op) noexcept
{
    return {p.bufferLeft, p.bufferRight, p.offset, p.mask, op};
}
template <class Op>
MixOne<Op> MixSingle(const simd::OutPlan& p, Op op) noexcept
{
    return {p.bufferLeft, p.offset, p.mask, op};
}
// Float form, panned: the one value into both sides.
struct MixBothFloatOp {
    void operator()(std::int32_t& l, std::int32_t& r, std::int32_t x) const noexcept
    {
        l = fx::addWrap32(l, x);
        r = fx::addWrap32(r, x);
    }
};
struct LegacyBothFloatOp {
    void operator()(std::int16_t& l, std::int16_t& r, std::int32_t x) const noexcept
    {
        l = AddWrap16(l, x >> 15);
        r = AddWrap16(r, x >> 15);
    }
};

// Calls render(sink) with the sink of the plan for form F.
template <HqForm F, class Render>
bool WithSink(const simd::OutPlan& p, const Render& render) noexcept
{
    // The plan is tested here once per block. Each branch hands `render` a sink of its own type,
    // so the sample loop is compiled for that destination, and render's result is passed back.
    if (!p.mixer) {
        if constexpr (F == HqForm::Float) {
            if (!p.panned)
                return render(LegacyOne<LegacyFloatOp>{p.busLeft, {}});
            return render(LegacyPanned<LegacyBothFloatOp>{p.busLeft, p.busRight, {}});
        } else if constexpr (F == HqForm::Unfiltered) {
            if (!p.panned)
                return render(LegacyOne<LegacyPlainOp>{p.busLeft, {}});
            return render(LegacyPanned<LegacyPannedPlainOp>{p.busLeft, p.busRight, {p.panL, p.panR}});
        } else {
            // Filtered and TwoStage share this branch; KxHqBeginBlock chooses TwoStage on the
            // mixer path only.
            if (!p.panned)
                return render(LegacyOne<LegacyFilteredOp>{p.busLeft, {}});
            return render(LegacyPanned<LegacyPannedFilteredOp>{p.busLeft, p.busRight, {p.panL, p.panR}});
        }
    }
    if constexpr (F == HqForm::Float) {
        if (!p.panned)
            return render(MixSingle(p, MixFloatOp{}));
        return render(MixPair(p, MixBothFloatOp{}));
    } else if constexpr (F == HqForm::Unfiltered) {
        if (!p.panned)
            return render(MixSingle(p, MixPlainOp{}));
        if (p.inverted)
            return render(MixPair(p, MixPannedPlainOp<true>{p.panL, p.panR}));
        return render(MixPair(p, MixPannedPlainOp<false>{p.panL, p.panR}));
    } else if constexpr (F == HqForm::Filtered) {
        if (!p.panned)
            return p.negate ? render(MixSingle(p, MixFilteredOp<true>{})) : render(MixSingle(p, MixFilteredOp<false>{}));
        // Inversion is tested first, and KxHqBeginBlock never sets `negate` together with it, so
        // no sink needs both.
        if (p.inverted)
            return render(MixPair(p, MixPannedFilteredOp<false, true>{p.panL, p.panR}));
        if (p.negate)
            return render(MixPair(p, MixPannedFilteredOp<true, false>{p.panL, p.panR}));
        return render(MixPair(p, MixPannedFilteredOp<false, false>{p.panL, p.panR}));
    } else {
        if (!p.panned)
            return render(MixSingle(p, MixTwoStageOp{}));
        if (p.inverted)
            return render(MixPair(p, MixPannedTwoStageOp<true>{p.panL, p.panR}));
        return render(MixPair(p, MixPannedTwoStageOp<false>{p.panL, p.panR}));
    }
}

// Renders the block with `routine` of form F into the plan's destinations. False when the
// voice's samples are not in the arena.
template <HqForm F, class Routine>
bool RenderBlock(const KxEngineContext& ctx, const tagKXVoice& v, HqVoiceSignal& s, const KxHqBlock& b,
                 const Routine& routine) noexcept
{
    return WithSink<F>(b.plan, [&](const auto& sink) {
        // `visit` takes s by reference, so each segment carries on from the position and filter
        // state left by the one before.
        const auto visit = [&](const std::uint8_t* data, std::uint32_t base, std::uint32_t mask, unsigned first,
                               unsigned count) { RunFrom(routine, sink, s, data, base, mask, first, count); };
        // Without a window end that byte offsets can reach, the voice is walked as a ring; b.loops
        // counts only in the windowed walk.
        if (b.window == kNoWindow)
            return KxWalkHqRing(ctx.arena, v, s, b.n, visit);
        KxHqEdge edge;
        return KxWalkHqWindow(ctx.arena, v, s, b.n, b.window, b.loops, edge, visit);
    });
}

template <FilterType Type>
bool RenderFiltered(const KxEngineContext& ctx, const tagKXVoice& v, HqVoiceSignal& s, const KxHqBlock& b) noexcept
{
    return RenderBlock<HqForm::Filtered>(ctx, v, s, b,
                                         [table = b.table16](HqVoiceSignal& sig, const std::uint8_t* d, unsigned k,
                                                             const auto& out) { HqFiltered16To<Type>(sig, d, table, k, out); });
}

// The voice's channel buffer (at[0]) and the one after it (at[1]), each null when it is not
// one of the mixer's buffers.
struct ChannelPair {
    std::int32_t* at[2] = {nullptr, nullptr};
};
ChannelPair ChannelBuffers(const KxMixPositions& mix, const tagKXVoice& v) noexcept
{
    ChannelPair pair;
    if (mix.channels == nullptr || mix.strideBytes == 0)
        return pair;
    // The mixer's own stride divides by a multiply; any other by the division.
    const std::uint32_t buffer =
        mix.strideBytes == kMixStrideBytes ? v.mixerOffset / kMixStrideBytes : v.mixerOffset / mix.strideBytes;
    // An offset that is not an exact multiple of the stride names no buffer, so neither side is
    // written.
    if (v.mixerOffset != buffer * mix.strideBytes)
        return pair;
    // The two are checked apart: with 4 buffers and buffer = 3 the first is valid and the second
    // stays null. The 64-bit sum keeps buffer + 1 from wrapping to 0.
    for (unsigned i = 0; i < 2; ++i)
        if (std::uint64_t{buffer} + i < mix.channelBuffers)
            pair.at[i] = mix.channels + (std::uint64_t{buffer} + i) * (mix.strideBytes / 4);
    return pair;
}

// The resonance update: damping target, level compensation and volume from the cutoff at the
// block's start and the articulation's resonance.
void UpdateResonance(tagKXVoice& v, const tagParameters* art) noexcept
{
    if (art == nullptr)
        return;
    // Takes the top byte of eg2Out as the cutoff, and the volume from before any compensation, so
    // that repeating the update block after block does not compound it.
    const FilterResonance r = KxFilterResonance(v.eg2Out >> 24, art->art.filterWordB, v.volumeBeforeResonance);
    v.resonanceTarget = r.resonanceTarget;
    v.resonanceGain = r.resonanceGain;
    v.volume = r.volume;
    // The filter reads the damping's slot with the word after it: both stay clear above the damping.
    v.resonanceRamp &= 0xFFFF;
    v.filterScratch = 0;
}

// The legacy path's 2-point kernel for voices that are not sampler voices.
void TwoPoint(KxBlockFrame& f, tagKXVoice& v, unsigned entry) noexcept
{
    // The whole span is resolved before rendering, so a voice whose data is not there is refused
    // without adding anything to the bus.
    const auto* data = static_cast<const std::uint8_t*>(f.ctx->arena.Bytes(v.sampleData.offset, KxRingSpanBytes(v)));
    if (data == nullptr) {
        KxRefuseVoice(f, v);
        return;
    }
    KxHqLinear2(v, data, f.ctx->render.buses.bus[KxHqLegacyBus(*f.ctx, v, entry)], kBlockSamples);
    if (KxHqStreamTail(v, SampleByteOffset(v.position)))
        KxStreamWork(*f.ctx);
}

// Copies the ring's first 16 bytes to its guard just past its end.
void RefreshRingGuard(const KxArenaView& arena, const tagKXVoice& v) noexcept
{
    const std::uint32_t ring = v.ringBytes;
    if (v.streamValue.offset == 0 || ring == 0)
        return;
    // An eight-tap read touches 16 bytes, so near the end it runs past the ring: with 4,096 bytes,
    // a read at 4,090 takes its last 10 bytes from the guard, which must equal bytes 0-9. The
    // guard is part of the span checked here.
    auto* bytes = static_cast<std::uint8_t*>(arena.Bytes(v.streamValue.offset, std::uint64_t{ring} + kTapReadBytes));
    // memmove, since in a ring shorter than the guard the two ranges overlap.
    if (bytes != nullptr)
        std::memmove(bytes + ring, bytes, kTapReadBytes);
}

unsigned BlockSamples(const KxBlockFrame& f) noexcept
{
    return f.mixerPath ? std::min(f.length, kMaxBlockSamples) : kBlockSamples;
}

}  // namespace

bool KxHqRunsRoutine(const KxBlockFrame& f, tagKXVoice& v) noexcept
{
    return f.mixerPath || (KxPlayFlags(v).load(std::memory_order_relaxed) & kPlaySampler);
}

// Fixes the destination first, then the form, tables and filter type, returning early once the
// form needs nothing more. Besides filling b, it marks the mixer pair, refreshes the ring guard
// and may change the voice's resonance and volume, so it has to run before KxHqLoadSignal reads
// the voice.
void KxHqBeginBlock(KxBlockFrame& f, tagKXVoice& v, unsigned entry, KxHqBlock& b) noexcept
{
    KxEngineContext& ctx = *f.ctx;
    entry %= kEntriesPerFamily;
    const bool panned = entry % 3 == 0;
    const bool mixer = f.mixerPath;
    b.n = BlockSamples(f);

    // Destination.
    simd::OutPlan& plan = b.plan;
    plan = simd::OutPlan{};
    plan.mixer = mixer;
    plan.panned = panned;
    plan.panL = v.panL;
    plan.panR = v.panR;
    if (mixer) {
        KxMixPositions& m = ctx.render.mix;
        // The pair is marked before the buffers are looked up, so it counts as active even when
        // both turn out null.
        if (m.pairActive != nullptr && v.mixerPair < kMixPairs)
            m.pairActive[v.mixerPair] = 1;
        const ChannelPair buffers = ChannelBuffers(m, v);
        // Entries 2 and 5 write their one output to the second buffer of the pair; the others
        // start at the first, and a panned entry (0 or 3) takes the second as its right side.
        plan.bufferLeft = buffers.at[entry % 3 == 2 ? 1 : 0];
        plan.bufferRight = panned ? buffers.at[1] : nullptr;
        plan.offset = f.writeOffset;
        plan.mask = m.bufferMask;
    } else {
        const unsigned bus = KxHqLegacyBus(ctx, v, entry);
        // A panned voice's left and right buses lie just below and above its centre bus, the order
        // Kx16Bus also uses: 7 between 6 and 8, 10 between 9 and 11.
        plan.busLeft = ctx.render.buses.bus[panned ? bus - 1 : bus];
        plan.busRight = panned ? ctx.render.buses.bus[bus + 1] : nullptr;
    }

    // Has to come before the routine's first read, and again in each block, as the start of the
    // ring may have been refilled since.
    RefreshRingGuard(ctx.arena, v);

    // What the block computes.
    const std::uint32_t flags = KxVoiceFlags(v).load(std::memory_order_relaxed);
    b.window = KxReadWindow(v.windowEnd);
    b.loops = b.window != kNoWindow && KxLoopsAtWindow(v, b.window);
    b.type = FilterType::LowPass;
    b.table16 = nullptr;
    b.tableFloat = nullptr;
    // The float form ends here: its sinks use no filter type and no pan words, and `inverted` and
    // `negate` stay false for it.
    if (!f.mmx) {
        b.form = simd::OutForm::Float;
        b.tableFloat = TableFloatForStep(v.pitchStep);
        return;
    }
    b.table16 = Table16ForStep(v.pitchStep);
    const tagParameters* art = KxVoiceArticulation(ctx, v);
    if (mixer && panned)
        plan.inverted = art != nullptr && (art->art.outputWord & kOutputMsDecode);
    if (!(flags & kVoiceFilterOn)) {
        b.form = simd::OutForm::Plain;
        return;
    }
    const bool twoStageFlag = (flags & kVoiceTwoStageLowpass) != 0;
    // A voice with a fixed filter normally keeps its resonance values. The mixer path still
    // updates them for the two-stage flag, or when the output is not inverted and the second LFO
    // is on with a shift of at most 2.
    bool update = !(flags & kVoiceFilterFixed);
    if (mixer && twoStageFlag)
        update = true;
    else if (mixer && !plan.inverted && v.lfo2On != 0 && v.lfo2Shift <= kFastLfoShift)
        update = true;
    if (update)
        UpdateResonance(v, art);
    b.type = FilterTypeFromVoiceFlags(flags);
    plan.negate = mixer && b.type == FilterType::HighPass && !plan.inverted;
    // The two-stage flag alone is not enough: with a band-pass type the voice runs the
    // single-stage filter, though on the mixer path the flag has already forced the update.
    b.form = mixer && twoStageFlag && b.type == FilterType::LowPass ? simd::OutForm::TwoStage : simd::OutForm::Filtered;
}

void KxHqCountBlock(const KxBlockFrame& f, tagKXVoice& v) noexcept
{
    // Adds the distance read in quarter samples, rounded to nearest: 32 samples at a step of 8,192
    // (one sample) give (262,144 + 1,024) >> 11 = 128. The product is taken in 64 bits so that a
    // large step cannot overflow it.
    v.streamOrCount += static_cast<std::uint32_t>((std::uint64_t{BlockSamples(f)} * v.pitchStep + 1024) >> 11);
}

void KxHqEntry(KxBlockFrame& f, tagKXVoice& v, unsigned entry) noexcept
{
    KxHqCountBlock(f, v);
    if (!KxHqRunsRoutine(f, v)) {
        TwoPoint(f, v, entry % kEntriesPerFamily);
        return;
    }
    KxHqBlock b;
    KxHqBeginBlock(f, v, entry, b);
    KxHqRenderBegun(f, v, b);
}

void KxHqRenderBegun(KxBlockFrame& f, tagKXVoice& v, const KxHqBlock& b) noexcept
{
    const KxEngineContext& ctx = *f.ctx;
    // The render works on this copy, so the voice's own position and filter state stay untouched
    // until KxHqStoreSignal.
    HqVoiceSignal s = KxHqLoadSignal(v);
    bool ok;
    const auto* table = b.table16;
    switch (b.form) {
    case simd::OutForm::Float:
        ok = RenderBlock<HqForm::Float>(ctx, v, s, b,
                                        [table = b.tableFloat](HqVoiceSignal& sig, const std::uint8_t* d, unsigned k,
                                                               const auto& out) { HqFloatTo(sig, d, table, k, out); });
        break;
    case simd::OutForm::Plain:
        ok = RenderBlock<HqForm::Unfiltered>(ctx, v, s, b,
                                             [table](HqVoiceSignal& sig, const std::uint8_t* d, unsigned k,
                                                     const auto& out) { HqUnfiltered16To(sig, d, table, k, out); });
        break;
    case simd::OutForm::TwoStage:
        ok = RenderBlock<HqForm::TwoStage>(ctx, v, s, b,
                                           [table](HqVoiceSignal& sig, const std::uint8_t* d, unsigned k,
                                                   const auto& out) { HqTwoStageLowPass16To(sig, d, table, k, out); });
        break;
    default:
        // Turns the run-time type into a template argument; a value outside the first three
        // renders as band-reject.
        switch (b.type) {
        case FilterType::LowPass: ok = RenderFiltered<FilterType::LowPass>(ctx, v, s, b); break;
        case FilterType::BandPass: ok = RenderFiltered<FilterType::BandPass>(ctx, v, s, b); break;
        case FilterType::HighPass: ok = RenderFiltered<FilterType::HighPass>(ctx, v, s, b); break;
        default: ok = RenderFiltered<FilterType::BandReject>(ctx, v, s, b); break;
        }
        break;
    }
    if (!ok) {
        KxRefuseVoice(f, v);
        return;
    }
    // Stored before the tail check, which takes its byte offset from v.position.
    KxHqStoreSignal(s, v);
    if (KxHqStreamTail(v, SampleByteOffset(v.position)))
        KxStreamWork(*f.ctx);
}

}  // namespace orbi::kx
