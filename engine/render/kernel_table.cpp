/*
 * Builds the constant table of render entries and holds the helpers that start, advance, wrap and
 * end a voice's block. An entry of families 0-3 copies the voice into a Kx16Block with
 * Kx16BeginBlock, walks the arena with the typed kernel of its family, and writes the state back
 * with Kx16EndBlock. The kernels work on that copy, so a voice refused on the way does not get a
 * half-advanced position stored. Streamed families are refused at once, and the high-quality
 * entries pass straight on to KxHqEntry.
 */
#include "engine/render/kernel_table.h"

#include <algorithm>
#include <utility>

#include "engine/render/kernel_reads.h"
#include "engine/render/kernels16.h"
#include "engine/render/kernels_hq.h"

namespace orbi::kx {

namespace {

// Moves the state over n samples that render nothing.
void Skip(Kx16State& st, unsigned n) noexcept
{
    // One wrapped product gives the same 32-bit position as n wrapped additions of the step.
    st.position += static_cast<std::uint32_t>(std::uint64_t{st.step} * n);
    st.gain = fx::wrap32(std::int64_t{st.gain} - std::int64_t{st.gainSlope} * n);
}

// Renders n samples of an in-memory family. False when the samples it would read are not in
// the arena.
template <class Family>
bool RenderInMemory(const KxArenaView& arena, const tagKXVoice& v, Kx16State& st, std::int16_t* out, unsigned n,
                    bool loops) noexcept
{
    struct Render {
        Kx16State& st;
        std::int16_t* out;
        void memory(const std::uint8_t* data, unsigned k) noexcept
        {
            Kx16Run<Family>(st, KxMemSamples{data}, out, k);
            out += k;
        }
        void edge(std::int16_t s0, std::int16_t s1, std::uint32_t, unsigned k) noexcept
        {
            Kx16Run<Family>(st, KxEdgeSamples{s0, s1}, out, k);
            out += k;
        }
        void skip(unsigned k) noexcept { Skip(st, k); }
    };
    return KxWalk16(arena, v, st, n, loops, Render{st, out});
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
    Kx16Block b;
    if (!Kx16BeginBlock(f, v, Family, Destination, b)) {
        KxRefuseVoice(f, v);
        return;
    }
    // On the mixer path b.bus is null: the kernel still runs, into this buffer, so that position,
    // gain and filter state advance although nothing is heard.
    std::int16_t scratch[kMaxBlockSamples] = {};
    bool ok = false;
    RenderFamily<Family>(f.ctx->arena, f.tableInterp, v, b.st, b.bus != nullptr ? b.bus : scratch, b.n, b.loops, ok);
    if (!ok) {
        KxRefuseVoice(f, v);
        return;
    }
    Kx16EndBlock(v, Family, b.st);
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
    // With six entries per family, I = 20 gives family 3, destination 2. I = 57 (family 9) and I =
    // 63 (family 10) both give destination 3 of EntryHighQuality.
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

bool Kx16BeginBlock(const KxBlockFrame& f, tagKXVoice& v, unsigned family, unsigned destination,
                    Kx16Block& b) noexcept
{
    if (KxPlayFlags(v).load(std::memory_order_relaxed) & kPlayStreamed)
        return false;
    const bool oneShotFamily = family == 1 || family == 2;
    b.st = Kx16State{};
    b.st.position = v.position;
    b.st.step = v.pitchStep;
    b.st.gain = v.gain;
    b.st.gainSlope = v.gainSlope;
    b.st.y1 = v.filterState;
    b.st.shift = oneShotFamily ? v.eg1DecayRate : v.outShift;
    b.loops = KxLoopsAtWindow(v, KxReadWindow(v.windowEnd));
    b.n = f.mixerPath ? std::min(f.length, kMaxBlockSamples) : kBlockSamples;
    b.bus = f.mixerPath ? nullptr : f.ctx->render.buses.bus[Kx16Bus(destination)];
    return true;
}

void Kx16EndBlock(tagKXVoice& v, unsigned family, const Kx16State& st) noexcept
{
    v.position = st.position;
    // Skip steps the gain whatever the family, so this test keeps a skipped stretch from changing
    // the stored gain of families 1 and 2, whose kernels do not use it.
    if (family == 0 || family == 3)
        v.gain = st.gain;
    if (family == 0)
        v.filterState = st.y1;
}

bool KxLoopsAtWindow(tagKXVoice& v, std::uint32_t window) noexcept
{
    return v.oneShot != 1 && !(KxVoiceFlags(v).load(std::memory_order_relaxed) & kVoiceStopAtWindow) &&
           KxLoopFits(v.loopBytes, window);
}

unsigned KxSamplesBefore(std::uint64_t p, std::uint64_t limit, std::uint32_t step, unsigned n) noexcept
{
    if (step == 0 || n == 0 || p + std::uint64_t{step} * (n - 1) < limit)
        return n;  // the whole run lies before the limit (the common case, without a division)
    // Rounds the division up. With p = 0, limit = 8192 and step = 3000, (8192 + 2999) / 3000 = 3:
    // the samples at 0, 3000 and 6000 lie before the limit and the next, at 9000, does not. With p
    // at the limit the result is 0.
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
    // Half the window's bytes are its samples, shifted to 13 fraction bits. In 64 bits kNoWindow
    // gives an end above every 32-bit position, so such a position returns unchanged.
    const std::uint64_t end = std::uint64_t{window / 2} << 13;
    if (position < end || !KxLoopFits(loopBytes, window))
        return position;
    const std::uint64_t loop = std::uint64_t{loopBytes} << 12;
    // For a window of 200 bytes (100 samples), a loop of 40 bytes (20 samples) and a position at
    // sample 125, (125 - 100) / 20 + 1 = 2 loops, giving sample 85. As the loop is no longer than
    // the window, the subtraction cannot go below zero.
    const std::uint64_t loops = (position - end) / loop + 1;
    return static_cast<std::uint32_t>(position - loops * loop);
}

}  // namespace orbi::kx
