#include "engine/render/voice_batch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/render/hq_shared.h"
#include "engine/render/kernel_reads.h"
#include "engine/render/kernels16.h"
#include "engine/render/kernels_hq.h"
#include "engine/render/voice_loop.h"

namespace orbi::kx {

namespace {

constexpr unsigned kBatchVoices = 32;
constexpr unsigned kMaxRuns = 8;
constexpr std::uint32_t kAllBytes = 0xFFFFFFFF;  // in-memory reads: the next sample follows
static_assert(kMaxBlockSamples <= simd::kMaxBlock);

enum class JobKind : std::uint8_t {
    Reference,    // the whole kernel entry, at its place in the output order
    HqReference,  // a high-quality block begun here, rendered by the reference routines
    Family16,
    Hq,
};

struct Job {
    tagKXVoice* v = nullptr;
    JobKind kind = JobKind::Reference;
    unsigned n = 0;
    unsigned runCount = 0;
    bool tooManyRuns = false;
    simd::Run runs[kMaxRuns];
    alignas(16) KxHqEdge edge;  // what edge runs read
    // 16-bit families
    unsigned family = 0;
    Kx16Block b16;
    simd::Family16State f16{};
    bool poleLane = false;  // family 0 filtered with other voices (pole)
    simd::PoleLane pole{};
    // High-quality family
    KxHqBlock hq;
    HqVoiceSignal s;  // at the block's start; position: after the block
    simd::FilterLane lane{};

    void AddRun(const std::uint8_t* data, std::uint32_t position, std::uint32_t mask, unsigned count, bool skip) noexcept
    {
        if (runCount == kMaxRuns) {
            tooManyRuns = true;
            return;
        }
        runs[runCount++] = simd::Run{data, position, mask, count, skip ? 1u : 0u};
    }
};

struct Batch {
    unsigned count = 0;
    // The jobs, each constructed when its voice is planned (a block of few voices does not
    // pay for clearing all of them).
    alignas(Job) unsigned char storage[kBatchVoices][sizeof(Job)];
    // Per job: the values of its block (a float block's first slot is its pending product,
    // the product after its last sample follows the block).
    alignas(64) std::int32_t values[kBatchVoices][simd::kMaxBlock + 16];

    Job& job(unsigned i) noexcept { return *std::launder(reinterpret_cast<Job*>(storage[i])); }
    Job& Next() noexcept { return *new (storage[count]) Job; }
};
static_assert(std::is_trivially_destructible_v<Job>);

// Records the runs of a 16-bit family's block (KxWalk16) and moves the position on.
struct Runs16 {
    Job& job;
    Kx16State& st;
    void memory(const std::uint8_t* data, unsigned k) noexcept
    {
        job.AddRun(data, st.position, kAllBytes, k, false);
        st.position += static_cast<std::uint32_t>(std::uint64_t{st.step} * k);
    }
    void edge(std::int16_t s0, std::int16_t s1, std::uint32_t base, unsigned k) noexcept
    {
        const std::int16_t pair[2] = {s0, s1};
        std::memcpy(job.edge, pair, sizeof pair);
        job.AddRun(job.edge, st.position - (base << 13), kAllBytes, k, false);
        st.position += static_cast<std::uint32_t>(std::uint64_t{st.step} * k);
    }
    void skip(unsigned k) noexcept
    {
        job.AddRun(nullptr, 0, 0, k, true);
        st.position += static_cast<std::uint32_t>(std::uint64_t{st.step} * k);
    }
};

// Records the runs of a high-quality block (KxWalkHqWindow, KxWalkHqRing) and moves the
// position on as the routines would.
struct RunsHq {
    Job& job;
    HqVoiceSignal& s;
    void operator()(const std::uint8_t* data, std::uint32_t base, std::uint32_t mask, unsigned, unsigned count) noexcept
    {
        const std::uint32_t rebase = base << 13;
        const std::uint32_t p = s.position - rebase;
        job.AddRun(data, p, mask, count, false);
        s.position = ((p + count * s.pitchStep) & mask) + rebase;
    }
};

// A mask positions can wrap with once instead of after every step.
bool PowerOfTwoLessOne(std::uint32_t mask) noexcept { return (mask & (mask + 1)) == 0; }

// Plans a block of a 16-bit family (0-3). False when there is no job: the voice was refused.
bool Plan16(KxBlockFrame& f, tagKXVoice& v, unsigned family, unsigned destination, Job& job) noexcept
{
    if (!Kx16BeginBlock(f, v, family, destination, job.b16)) {
        KxRefuseVoice(f, v);
        return false;
    }
    Kx16State st = job.b16.st;
    if (!KxWalk16(f.ctx->arena, v, st, job.b16.n, job.b16.loops, Runs16{job, st})) {
        KxRefuseVoice(f, v);
        return false;
    }
    if (job.tooManyRuns) {
        job.kind = JobKind::Reference;  // nothing has been changed yet
        return true;
    }
    job.kind = JobKind::Family16;
    job.family = family;
    job.n = job.b16.n;
    job.b16.st.position = st.position;
    job.f16 = simd::Family16State{job.b16.st.gain, job.b16.st.gainSlope, job.b16.st.y1, job.b16.st.y2};
    return true;
}

// Plans a block of the high-quality family, taking the entry's decisions and their effects
// as the reference entry does. False when there is no job: the voice was refused.
bool PlanHq(KxBlockFrame& f, tagKXVoice& v, unsigned entry, Job& job) noexcept
{
    if (!KxHqRunsRoutine(f, v)) {
        job.kind = JobKind::Reference;  // the legacy 2-point kernel
        return true;
    }
    KxHqCountBlock(f, v);
    KxHqBeginBlock(f, v, entry, job.hq);
    job.hq.plan.form = job.hq.form;
    const KxHqBlock& b = job.hq;
    job.s = KxHqLoadSignal(v);
    HqVoiceSignal s = job.s;
    RunsHq runs{job, s};
    bool ok;
    if (b.window == kNoWindow) {
        if (!PowerOfTwoLessOne(s.ringPosMask)) {
            job.kind = JobKind::HqReference;
            return true;
        }
        ok = KxWalkHqRing(f.ctx->arena, v, s, b.n, runs);
    } else {
        ok = KxWalkHqWindow(f.ctx->arena, v, s, b.n, b.window, b.loops, job.edge, runs);
    }
    if (!ok) {
        KxRefuseVoice(f, v);
        return false;
    }
    job.kind = job.tooManyRuns ? JobKind::HqReference : JobKind::Hq;
    job.n = b.n;
    job.s.position = s.position;
    return true;
}

bool Plan(KxBlockFrame& f, tagKXVoice& v, Job& job) noexcept
{
    job.v = &v;
    job.runCount = 0;
    job.tooManyRuns = false;
    const unsigned index = KxKernelEntryIndex(v.kernelIndex);
    const unsigned family = index / kEntriesPerFamily;
    const unsigned destination = index % kEntriesPerFamily;
    if (family <= 3)
        return Plan16(f, v, family, destination, job);
    if (family <= 8) {
        KxRefuseVoice(f, v);  // the streamed families have no stream window record here
        return false;
    }
    return PlanHq(f, v, destination, job);
}

// Step 2: the values of every job's block.
void Signals(const KxBlockFrame& f, Batch& batch, const simd::Kernels& k) noexcept
{
    simd::FilterLane* single[kBatchVoices];
    simd::FilterLane* twoStage[kBatchVoices];
    simd::PoleLane* poles[kBatchVoices];
    unsigned singles = 0, twoStages = 0, poleCount = 0;
    for (unsigned i = 0; i < batch.count; ++i) {
        Job& job = batch.job(i);
        std::int32_t* values = batch.values[i];
        if (job.kind == JobKind::Family16) {
            // Family 0's filter is a chain from sample to sample: voices share it lane by lane
            // (a block with a stretch past its window keeps its state there, alone).
            job.poleLane = job.family == 0 && std::none_of(job.runs, job.runs + job.runCount,
                                                           [](const simd::Run& r) { return r.skip != 0; });
            if (job.poleLane) {
                k.family0Input(f.tableInterp, job.runs, job.runCount, job.b16.st.step, values);
                job.pole = simd::PoleLane{values, reinterpret_cast<std::int16_t*>(values), job.f16.gain,
                                          job.f16.gainSlope, job.f16.y1};
                poles[poleCount++] = &job.pole;
                continue;
            }
            k.family16(job.family, f.tableInterp, job.runs, job.runCount, job.b16.st.step, kAllBytes, job.f16,
                       reinterpret_cast<std::int16_t*>(values));
            continue;
        }
        if (job.kind != JobKind::Hq)
            continue;
        const HqVoiceSignal& s = job.s;
        if (job.hq.form == simd::OutForm::Float) {
            const TapRowDouble* table = TableDoubleOf(job.hq.tableFloat);
            std::int32_t gain = s.gain;
            unsigned at = 1;
            for (unsigned r = 0; r < job.runCount; ++r) {
                k.floatProducts(job.runs[r], s.pitchStep, table, gain, s.gainSlope, values + at);
                gain = static_cast<std::int32_t>(static_cast<std::uint32_t>(gain) -
                                                 static_cast<std::uint32_t>(s.gainSlope) * job.runs[r].count);
                at += job.runs[r].count;
            }
            values[0] = s.pendingOut;
            continue;
        }
        unsigned at = 0;
        for (unsigned r = 0; r < job.runCount; ++r) {
            k.interp16(job.runs[r], s.pitchStep, job.hq.table16, values + at);
            at += job.runs[r].count;
        }
        if (job.hq.form == simd::OutForm::Plain) {
            k.gainProducts(values, job.n, s.gain, s.gainSlope);
            continue;
        }
        simd::FilterLane& lane = job.lane;
        lane.io = values;
        lane.low = s.stage1.low;
        lane.band = s.stage1.band;
        lane.lowPrev = s.stage1.lowPrev;
        lane.low2 = s.stage2.low;
        lane.band2 = s.stage2.band;
        lane.lowPrev2 = s.stage2.lowPrev;
        lane.q = fx::clamp<std::int32_t>(static_cast<std::int32_t>(s.resonanceRamp & 0xFFFF), 0, kCoefMax);
        lane.gain = s.gain;
        lane.gainSlope = s.gainSlope;
        lane.cutoff = s.eg2Out;
        lane.cutoffSlope = s.eg2Slope;
        lane.type = static_cast<std::uint8_t>(job.hq.type);
        if (job.hq.form == simd::OutForm::TwoStage)
            twoStage[twoStages++] = &lane;
        else
            single[singles++] = &lane;
    }
    // The voice filter, one voice per lane. Blocks of different lengths never meet in one
    // batch: every voice of a block has the block's length.
    const unsigned n = f.mixerPath ? std::min(f.length, kMaxBlockSamples) : kBlockSamples;
    for (unsigned at = 0; at < singles; at += k.laneLimit)
        k.filter(single + at, std::min(k.laneLimit, singles - at), n);
    for (unsigned at = 0; at < twoStages; at += k.laneLimit)
        k.twoStage(twoStage + at, std::min(k.laneLimit, twoStages - at), n);
    for (unsigned at = 0; at < poleCount; at += k.laneLimit)
        k.pole(poles + at, std::min(k.laneLimit, poleCount - at), n, f.tableInterp ? 6 : 2);
}

// Step 3, one job: output stage, state stored back, stream tail.
void Finish(KxBlockFrame& f, Job& job, std::int32_t* values, const simd::Kernels& k) noexcept
{
    tagKXVoice& v = *job.v;
    switch (job.kind) {
    case JobKind::Reference:
        KxKernelFor(v.kernelIndex)(f, v);
        return;
    case JobKind::HqReference:
        KxHqRenderBegun(f, v, job.hq);
        return;
    case JobKind::Family16:
        if (job.poleLane) {
            job.f16.y1 = job.pole.state;
            job.f16.gain = static_cast<std::int32_t>(static_cast<std::uint32_t>(job.f16.gain) -
                                                     static_cast<std::uint32_t>(job.f16.gainSlope) * job.n);
        }
        if (job.b16.bus != nullptr)
            k.add16(job.b16.bus, reinterpret_cast<const std::int16_t*>(values), job.n, job.b16.st.shift);
        job.b16.st.gain = job.f16.gain;
        job.b16.st.y1 = job.f16.y1;
        Kx16EndBlock(v, job.family, job.b16.st);
        return;
    case JobKind::Hq:
        break;
    }
    HqVoiceSignal& s = job.s;
    const unsigned n = job.n;
    if (job.hq.form == simd::OutForm::Float) {
        k.output(job.hq.plan, values, n);
        s.pendingOut = values[n];
    } else {
        k.output(job.hq.plan, values, n);
        if (job.hq.form != simd::OutForm::Plain) {
            s.eg2Out = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.eg2Out) -
                                                 static_cast<std::uint32_t>(s.eg2Slope) * n);
            s.stage1 = {job.lane.low, job.lane.band, job.lane.lowPrev};
            s.stage2 = {job.lane.low2, job.lane.band2, job.lane.lowPrev2};
        }
    }
    s.gain = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.gain) - static_cast<std::uint32_t>(s.gainSlope) * n);
    KxHqStoreSignal(s, v);
    if (KxHqStreamTail(v, SampleByteOffset(v.position)))
        KxStreamWork(*f.ctx);
}

void Render(KxBlockFrame& f, Batch& batch, const simd::Kernels& k) noexcept
{
    Signals(f, batch, k);
    for (unsigned i = 0; i < batch.count; ++i)
        Finish(f, batch.job(i), batch.values[i], k);
    batch.count = 0;
}

}  // namespace

unsigned KxVoiceLoopBatched(KxBlockFrame& frame, const simd::Kernels& kernels) noexcept
{
    KxEngineContext& ctx = *frame.ctx;
    const unsigned polyphony = KxPolyphony(ctx);
    unsigned active = 0;
    Batch batch;
    const KxSoundingVoices sounding(ctx, polyphony);
    KxPrefetchAhead(ctx, sounding, 0);
    for (unsigned k = 0; k < sounding.count; ++k) {
        tagKXVoice& v = ctx.voices[sounding.index[k]];
        KxPrefetchAhead(ctx, sounding, k + 1);
        if (!KxVoiceBlockControl(frame, v, active))
            continue;
        if (Plan(frame, v, batch.Next()) && ++batch.count == kBatchVoices)
            Render(frame, batch, kernels);
    }
    Render(frame, batch, kernels);
    return active;
}

}  // namespace orbi::kx
