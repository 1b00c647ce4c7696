#include "engine/render/kernel_table.h"

#include <algorithm>
#include <utility>

#include "engine/render/kernels16.h"
#include "engine/render/kernels_hq.h"

namespace orbi::kx {

namespace {

// Moves the state over n samples that render nothing.
void Skip(Kx16State& st, unsigned n) noexcept
{
    st.position += static_cast<std::uint32_t>(std::uint64_t{st.step} * n);
    st.gain = fx::wrap32(std::int64_t{st.gain} - std::int64_t{st.gainSlope} * n);
}

// Renders n samples of an in-memory family. False when the samples it would read are not in
// the arena.
template <class Family>
bool RenderInMemory(const KxArenaView& arena, const tagKXVoice& v, Kx16State& st, std::int16_t* out, unsigned n,
                    bool loops) noexcept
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
        Kx16Run<Family>(st, KxMemSamples{data}, out, n);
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
            Kx16Run<Family>(st, KxMemSamples{data}, out, k);
        } else if (p < windowEnd) {
            k = KxSamplesBefore(p, windowEnd, st.step, n);
            Kx16Run<Family>(st, KxEdgeSamples{lastSample, partner}, out, k);
        } else if (loops) {
            st.position = KxWrapIntoWindow(p, window, v.loopBytes);
            continue;
        } else {
            Skip(st, n);
            break;
        }
        out += k;
        n -= k;
    }
    return true;
}

template <unsigned Family>
void RenderFamily(const KxArenaView& arena, bool table, const tagKXVoice& v, Kx16State& st, std::int16_t* out,
                  unsigned n, bool loops, bool& ok) noexcept
{
    if constexpr (Family == 0)
        ok = table ? RenderInMemory<KxFamily0Table>(arena, v, st, out, n, loops)
                   : RenderInMemory<KxFamily0Multiply>(arena, v, st, out, n, loops);
    else if constexpr (Family == 1)
        ok = RenderInMemory<KxFamilyTablePlain>(arena, v, st, out, n, loops);
    else if constexpr (Family == 2)
        ok = RenderInMemory<KxFamilyNearest>(arena, v, st, out, n, loops);
    else
        ok = RenderInMemory<KxFamily3>(arena, v, st, out, n, loops);
}

// Families 0-3.
template <unsigned Family, unsigned Destination>
void Entry16(KxBlockFrame& f, tagKXVoice& v) noexcept
{
    const std::uint16_t play = KxPlayFlags(v).load(std::memory_order_relaxed);
    if (play & kPlayStreamed) {
        KxRefuseVoice(f, v);
        return;
    }
    constexpr bool kOneShotFamily = Family == 1 || Family == 2;
    constexpr bool kGain = Family == 0 || Family == 3;
    Kx16State st;
    st.position = v.position;
    st.step = v.pitchStep;
    st.gain = v.gain;
    st.gainSlope = v.gainSlope;
    st.y1 = v.filterState;
    st.shift = kOneShotFamily ? v.eg1DecayRate : v.outShift;
    const std::uint32_t window = KxReadWindow(v.windowEnd);
    const bool loops = KxLoopsAtWindow(v, window);

    std::int16_t scratch[kMaxBlockSamples] = {};
    const unsigned n = f.mixerPath ? std::min(f.length, kMaxBlockSamples) : kBlockSamples;
    std::int16_t* out = f.mixerPath ? scratch : f.ctx->render.buses.bus[Kx16Bus(Destination)];
    bool ok = false;
    RenderFamily<Family>(f.ctx->arena, f.tableInterp, v, st, out, n, loops, ok);
    if (!ok) {
        KxRefuseVoice(f, v);
        return;
    }
    v.position = st.position;
    if constexpr (kGain)
        v.gain = st.gain;
    if constexpr (Family == 0)
        v.filterState = st.y1;
}

// Families 4-8: no set-up path provides the stream window record these kernels follow.
void EntryStreamed(KxBlockFrame& f, tagKXVoice& v) noexcept { KxRefuseVoice(f, v); }

// Family 10 (and 9).
template <unsigned Entry>
void EntryHighQuality(KxBlockFrame& f, tagKXVoice& v) noexcept
{
    KxHqEntry(f, v, Entry);
}

template <std::size_t I>
constexpr KxKernelEntry EntryAt() noexcept
{
    constexpr unsigned family = I / kEntriesPerFamily;
    constexpr unsigned destination = I % kEntriesPerFamily;
    if constexpr (family <= 3)
        return &Entry16<family, destination>;
    else if constexpr (family <= 8)
        return &EntryStreamed;
    else
        return &EntryHighQuality<destination>;
}

template <std::size_t... I>
constexpr std::array<KxKernelEntry, sizeof...(I)> MakeTable(std::index_sequence<I...>) noexcept
{
    return {EntryAt<I>()...};
}

}  // namespace

constinit const std::array<KxKernelEntry, kKernelEntries> kKxKernelTable =
    MakeTable(std::make_index_sequence<kKernelEntries>{});

unsigned KxKernelEntryIndex(std::uint16_t kernelIndex) noexcept
{
    const unsigned family = std::min<unsigned>(kernelIndex / kKernelFamilyStride, kKernelFamilyHighQuality);
    const unsigned destination = (kernelIndex % kKernelFamilyStride) / 4;
    return family * kEntriesPerFamily + destination;
}

bool KxLoopsAtWindow(tagKXVoice& v, std::uint32_t window) noexcept
{
    return v.oneShot != 1 && !(KxVoiceFlags(v).load(std::memory_order_relaxed) & kVoiceStopAtWindow) &&
           KxLoopFits(v.loopBytes, window);
}

unsigned KxSamplesBefore(std::uint64_t p, std::uint64_t limit, std::uint32_t step, unsigned n) noexcept
{
    if (step == 0)
        return n;
    const std::uint64_t k = (limit - p + step - 1) / step;
    return k < n ? static_cast<unsigned>(k) : n;
}

void KxRefuseVoice(KxBlockFrame& f, tagKXVoice& v) noexcept
{
    KxEndVoice(v);
    ++f.ctx->render.stats.voicesRefused;
}

void KxEndVoice(tagKXVoice& v) noexcept
{
    v.state = kStateFree;
    KxPlayFlags2(v).store(0, std::memory_order_relaxed);
    if (!(KxPlayFlags(v).load(std::memory_order_relaxed) & kPlayReserved)) {
        KxPlayFlags(v).store(0, std::memory_order_relaxed);
        KxVoiceFlags(v).fetch_and(kVoiceStreamService, std::memory_order_relaxed);
    }
}

std::uint32_t KxWrapIntoWindow(std::uint32_t position, std::uint32_t window, std::uint32_t loopBytes) noexcept
{
    const std::uint64_t end = std::uint64_t{window / 2} << 13;
    if (position < end || !KxLoopFits(loopBytes, window))
        return position;
    const std::uint64_t loop = std::uint64_t{loopBytes} << 12;
    const std::uint64_t loops = (position - end) / loop + 1;
    return static_cast<std::uint32_t>(position - loops * loop);
}

}  // namespace orbi::kx
