/*
 * Renders one block at a time in three stages. The strips scale input channels into the output
 * mixes and the aux buses, the returns add the buses to the output mixes, and the writer turns the
 * mixes into card samples in the rings. Gains move sample by sample from a current value to a
 * target, and the strip and send targets are recomputed only on some blocks. The returns depend on
 * the fed marks that the strip stage leaves for each group of four buses, so strips come first and
 * the writer last. The set-up validates the ring geometry that the later stages rely on without
 * checking it again.
 */
#include "engine/mixer/output_stage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/mixer/mix_tables.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

namespace {

// A register value as a table index: values above 127 count as 127.
unsigned Level(std::uint8_t value) noexcept { return value > 127 ? 127u : value; }

// Going through Level keeps the table index within 0-127, whatever byte the register holds.
std::int32_t Volume(const tagMAREG& reg) noexcept { return kMixVolume[Level(reg.value)]; }

// The cap is applied in 64 bits, before narrowing, so a large gain cannot wrap. The mask then
// rounds down: 1003 with ~3 becomes 1000.
std::int32_t Target(std::int64_t gain, std::int32_t clearMask) noexcept
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(gain, kGainLimit)) & clearMask;
}

// The min and max stop the last step exactly on the target instead of passing it. Settled()
// compares for equality and relies on that.
void Step(KxGain& g) noexcept
{
    if (g.current < g.target)
        g.current = std::min(g.current + kGainStep, g.target);
    else if (g.current > g.target)
        g.current = std::max(g.current - kGainStep, g.target);
}

// (x * g) >> 15 with a full product, then doubled (strips, returns) or x 4 (sends), saturated.
std::int32_t Scaled(std::int32_t x, std::int32_t g, int shift) noexcept
{
    // With shift 1 a gain of 16384 leaves the level as it was: 1000 becomes 500 after the >> 15,
    // then 1000 again. With shift 2 a gain of 8192 does the same.
    return fx::shlSat32(fx::mulShiftSat(x, g, 15), shift);
}

// Whether every gain is at its target: stepping then changes nothing for the whole block.
bool Settled(const KxGain* g, unsigned n) noexcept
{
    for (unsigned i = 0; i < n; ++i)
        if (g[i].current != g[i].target)
            return false;
    return true;
}

#if defined(__SSE2__)
// Scaled() four samples at a time for a gain of 0-32767, where (x * g) >> 15 always fits 32
// bits: it is 2 (xh * g) + ((xl * g) >> 15) with xh, xl the halves of x, from 16-bit
// products (the low half taken signed, plus 2g where its top bit is set).
class ScaledFour {
public:
    // madd multiplies 16-bit halves and sums each pair, so a gain in the upper half picks out xh
    // and one in the lower half picks out xl. The limits are shifted down because the range check
    // runs before the final shift.
    ScaledFour(std::int32_t gain, int shift) noexcept
        : m_high(_mm_set1_epi32(gain << 16)), m_low(_mm_set1_epi32(gain)), m_twice(_mm_set1_epi32(2 * gain)),
          m_max(_mm_set1_epi32(INT32_MAX >> shift)), m_min(_mm_set1_epi32(INT32_MIN >> shift)),
          m_shift(_mm_cvtsi32_si128(shift))
    {
    }

    // The factors of madd are signed 16-bit, so a larger gain would be read as negative. A
    // negative one would fill the upper half of m_low with ones and mix xh into the low product.
    static bool Takes(std::int32_t gain) noexcept { return gain >= 0 && gain <= INT16_MAX; }

    __m128i operator()(__m128i x) const noexcept
    {
        const __m128i high = _mm_madd_epi16(x, m_high);
        const __m128i low = _mm_srai_epi32(_mm_madd_epi16(x, m_low), 15);
        // Where bit 15 of x is set, the low product was taken with xl - 65536, which makes it 2g
        // too small after the shift. For xl = 40000 and g = 16384 it gives -12768, and adding
        // 32768 restores 20000.
        const __m128i carry = _mm_and_si128(_mm_srai_epi32(_mm_slli_epi32(x, 16), 31), m_twice);
        const __m128i q = _mm_add_epi32(_mm_add_epi32(high, high), _mm_add_epi32(low, carry));
        // Checked before shifting, since the shift would push out the bits that show the overflow.
        // A value equal to either limit still shifts without loss.
        const __m128i over = _mm_or_si128(_mm_cmpgt_epi32(q, m_max), _mm_cmpgt_epi32(m_min, q));
        return Select(over, LimitOfSign(q), _mm_sll_epi32(q, m_shift));
    }

    static __m128i AddSat(__m128i a, __m128i b) noexcept
    {
        const __m128i s = _mm_add_epi32(a, b);
        // A sum overflows only when its sign differs from the signs of both operands. The
        // arithmetic shift spreads that sign bit into a full mask for the lane.
        const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, s), _mm_xor_si128(b, s)), 31);
        // On overflow both operands have the same sign, so the sign of `a` alone tells which limit
        // to use.
        return Select(overflow, LimitOfSign(a), s);
    }

    // The unaligned forms let a block start at any sample offset.
    static __m128i Load(const std::int32_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(std::int32_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

private:
    // Picks bit by bit, so each lane of the mask must be all ones (take a) or all zeros (take b).
    static __m128i Select(__m128i m, __m128i a, __m128i b) noexcept
    {
        return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
    }
    // The sign fill is 0 or -1. Flipping the lower 31 bits gives INT32_MAX for zero or positive
    // lanes and INT32_MIN for negative ones.
    static __m128i LimitOfSign(__m128i v) noexcept
    {
        return _mm_xor_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32(INT32_MAX));
    }

    __m128i m_high, m_low, m_twice, m_max, m_min, m_shift;
};
// The vector loops advance four samples at a time and have no remainder loop.
static_assert(kMixBlock % 4 == 0);
#endif

// out[i] += (x[i] * gain) scaled, saturated, over a block at a fixed gain; a zero gain adds nothing.
void AddScaled(std::int32_t* out, const std::int32_t* x, std::int32_t gain, int shift) noexcept
{
    if (gain == 0)
        return;
#if defined(__SSE2__)
    // Gains outside the vector range fall through to the scalar loop below, which gives the same
    // result for any gain the vector path takes.
    if (ScaledFour::Takes(gain)) {
        const ScaledFour scaled(gain, shift);
        for (unsigned i = 0; i < kMixBlock; i += 4)
            ScaledFour::Store(out + i, ScaledFour::AddSat(ScaledFour::Load(out + i), scaled(ScaledFour::Load(x + i))));
        return;
    }
#endif
    for (unsigned i = 0; i < kMixBlock; ++i)
        out[i] = fx::addSat32(out[i], Scaled(x[i], gain, shift));
}

// out[i] = (x[i] * gain) scaled, saturated, over a block at a fixed gain.
void StoreScaled(std::int32_t* out, const std::int32_t* x, std::int32_t gain, int shift) noexcept
{
    // The zeros must be written out, because the caller stores over whatever an earlier block left
    // in the buffer.
    if (gain == 0) {
        std::fill_n(out, kMixBlock, 0);
        return;
    }
#if defined(__SSE2__)
    if (ScaledFour::Takes(gain)) {
        const ScaledFour scaled(gain, shift);
        for (unsigned i = 0; i < kMixBlock; i += 4)
            ScaledFour::Store(out + i, scaled(ScaledFour::Load(x + i)));
        return;
    }
#endif
    for (unsigned i = 0; i < kMixBlock; ++i)
        out[i] = Scaled(x[i], gain, shift);
}

// Whether a block holds only zeros: adding it at a fixed gain changes nothing.
bool Silent(const std::int32_t* x) noexcept
{
#if defined(__SSE2__)
    __m128i any = ScaledFour::Load(x);
    for (unsigned i = 4; i < kMixBlock; i += 4)
        any = _mm_or_si128(any, ScaledFour::Load(x + i));
    // 0xFFFF means all sixteen bytes compared equal, so no bit was set in any of the four lanes,
    // each of which gathered every fourth sample.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
#else
    std::int32_t any = 0;
    for (unsigned i = 0; i < kMixBlock; ++i)
        any |= x[i];
    return any == 0;
#endif
}

// Both ends of the ramp count: a gain fading in may still have a current value of 0, and one
// fading out already has a target of 0. Skipping either would cut the ramp short.
bool AnyGain(const KxGain* g, unsigned n) noexcept
{
    for (unsigned i = 0; i < n; ++i)
        if (g[i].current != 0 || g[i].target != 0)
            return true;
    return false;
}

// The channels in use: even, 2-32; fewer than 2 means none.
unsigned InputPairs(const tagKXGlobal_Objs& block) noexcept
{
    const std::uint32_t count = block.inputChannelCount;
    // An odd count loses its last channel: 5 channels give 2 pairs.
    return count < 2 ? 0u : std::min<std::uint32_t>(count, kMixInputs) / 2;
}

// Output level gains of output j (0 when j is not served).
void OutputLevels(const KxMixer& m, std::uint32_t j, std::int32_t& left, std::int32_t& right) noexcept
{
    // A zero level makes every gain target built from it zero, so a missing output or hardware
    // block mutes the path.
    left = right = 0;
    if (j < m.geometry.outputs && m.hw != nullptr) {
        left = Volume(m.hw->outputLevel[2 * j]);
        right = Volume(m.hw->outputLevel[2 * j + 1]);
    }
}

void UpdateChannelMeter(tagVChannel& channel, std::int32_t x, std::int32_t volume) noexcept
{
    // Works on the upper 16 bits of the sample: an upper half of 16384 at volume 16384 gives 64.
    std::int32_t v = ((x >> 16) * volume) >> 22;
    // The right shift rounds downwards, so the faintest negative product comes out as -1. It is
    // treated as silence.
    if (v == -1)
        v = 0;
    const std::uint32_t a = static_cast<std::uint32_t>(v < 0 ? -v : v);
    const unsigned m = a >= 128 ? 127u : std::min<std::uint32_t>(8 * a + 2 * (a >> 1), 127);
    // One eighth of the new reading joins seven eighths of the old, so the meter glides towards a
    // new level over several updates.
    channel.meter = static_cast<std::uint8_t>((kMixMeter[m] + 7u * channel.meter) >> 3);
}

// Recomputes the four gain targets of pair k: even to left, even to right, odd to left, odd to
// right. MixPair reads them in the same order. The sample at `o` also feeds both channel meters.
void StripControls(KxMixer& m, tagKXGlobal_Objs& block, unsigned k, unsigned o) noexcept
{
    tagVChannel& e = block.channels[2 * k];
    tagVChannel& d = block.channels[2 * k + 1];
    // The even channel's output number serves the whole pair. An unserved output is counted here,
    // and the zero levels then bring all four targets to 0.
    const std::uint32_t j = e.output;
    if (j >= m.geometry.outputs)
        ++m.stats.outputsRefused;
    std::int32_t ml, mr;
    OutputLevels(m, j, ml, mr);
    const std::int32_t ve = Volume(e.volume);
    const std::int32_t vd = Volume(d.volume);
    const unsigned pe = Level(e.pan.value);
    const unsigned pd = Level(d.pan.value);
    // Volume, pan and output level are multiplied in turn with a >> 15 after each product, in 64
    // bits. Pan 0 reads the last pan entry for left and the first for right, and 127 the reverse.
    const std::int64_t side[4] = {
        ((std::int64_t{(ve * std::int64_t{kMixPan[127 - pe]}) >> 15}) * ml) >> 15,
        ((std::int64_t{(ve * std::int64_t{kMixPan[pe]}) >> 15}) * mr) >> 15,
        ((std::int64_t{(vd * std::int64_t{kMixPan[127 - pd]}) >> 15}) * ml) >> 15,
        ((std::int64_t{(vd * std::int64_t{kMixPan[pd]}) >> 15}) * mr) >> 15,
    };
    KxGain* g = m.pairGains[k];
    for (unsigned r = 0; r < 4; ++r) {
        // Even to left and odd to right get 2 added before the low bit is cleared, so 16383
        // becomes 16384, while a cross path of 1001 becomes 1000. A zero stays zero, which keeps a
        // muted path at exactly no gain.
        const bool direct = r == 0 || r == 3;
        g[r].target = Target(side[r] + (direct && side[r] != 0 ? 2 : 0), ~1);
        // An inactive pair has nothing audible to smooth, so its gain jumps. When the pair starts,
        // it begins at the set level instead of ramping from an old one.
        if (!m.pairActive[k])
            g[r].current = g[r].target;
    }
    UpdateChannelMeter(d, m.buffers.channels[2 * k + 1][o], vd);
    UpdateChannelMeter(e, m.buffers.channels[2 * k][o], ve);
}

void MixPair(KxMixer& m, unsigned k, std::uint32_t j, unsigned o) noexcept
{
    KxGain* g = m.pairGains[k];
    std::int32_t* left = m.buffers.outputs[j][0] + o;
    std::int32_t* right = m.buffers.outputs[j][1] + o;
    const std::int32_t* even = m.buffers.channels[2 * k] + o;
    const std::int32_t* odd = m.buffers.channels[2 * k + 1] + o;
    bool unity = g[0].current == kUnityGain && g[3].current == kUnityGain;
    for (unsigned r = 0; r < 4 && unity; ++r)
        unity = (g[r].current == 0 || g[r].current == kUnityGain) && (g[r].target == 0 || g[r].target == kUnityGain);
    if (unity) {
        for (unsigned i = 0; i < kMixBlock; ++i) {
            left[i] = fx::addSat32(left[i], even[i]);
            right[i] = fx::addSat32(right[i], odd[i]);
            Step(g[0]);
        }
        return;
    }
    // With nothing left to ramp, each path can run over the whole block. The order within one
    // output still matters because saturation does: INT32_MAX + 10 - 10 ends at INT32_MAX - 10,
    // but INT32_MAX - 10 + 10 ends at INT32_MAX.
    if (Settled(g, 4)) {
        // Per sample the even channel's product is added before the odd one's, as below.
        AddScaled(left, even, g[0].current, 1);
        AddScaled(right, even, g[1].current, 1);
        AddScaled(left, odd, g[2].current, 1);
        AddScaled(right, odd, g[3].current, 1);
        return;
    }
    // The gains step before they are used, so the first sample of the block already has the moved
    // gain.
    for (unsigned i = 0; i < kMixBlock; ++i) {
        for (unsigned r = 0; r < 4; ++r)
            Step(g[r]);
        left[i] = fx::addSat32(left[i], Scaled(even[i], g[0].current, 1));
        right[i] = fx::addSat32(right[i], Scaled(even[i], g[1].current, 1));
        left[i] = fx::addSat32(left[i], Scaled(odd[i], g[2].current, 1));
        right[i] = fx::addSat32(right[i], Scaled(odd[i], g[3].current, 1));
    }
}

void SendControls(KxMixer& m, const tagVChannel& channel, unsigned c, bool pairActive) noexcept
{
    const std::int32_t volume = Volume(channel.volume);
    for (unsigned s = 0; s < kAuxBuses; ++s) {
        const std::uint8_t r = channel.send[s].value;
        std::int64_t target = 0;
        // A send value above 127 turns the send off, unlike volume and pan, where Level() reads it
        // as 127.
        if (r != 0 && r <= 127) {
            target = kMixVolume[r];
            // A post-fader send also follows the channel volume: a send gain of 20000 at volume
            // 16384 becomes 10000.
            if (channel.postFader[s] != 0)
                target = (target * volume) >> 15;
        }
        KxGain& g = m.sendGains[c][s];
        g.target = static_cast<std::int32_t>(target) & ~1;
        if (!pairActive)
            g.current = g.target;
    }
}

// One channel's pass over the four buses of a group. The first pair stores into the buses
// (or zeros them when silent); later pairs add.
void SendPass(KxMixer& m, unsigned c, unsigned group, bool pairActive, unsigned o) noexcept
{
    // Even channels feed side 0 of each bus and odd channels side 1.
    const unsigned side = c & 1;
    KxGain* g = m.sendGains[c] + 4 * group;
    std::int32_t* bus[4];
    for (unsigned b = 0; b < 4; ++b)
        bus[b] = m.buffers.buses[4 * group + b][side] + o;
    if (pairActive && AnyGain(g, 4)) {
        const std::int32_t* x = m.buffers.channels[c] + o;
        const bool add = m.busFed[group];
        if (Settled(g, 4)) {
            for (unsigned b = 0; b < 4; ++b) {
                if (add)
                    AddScaled(bus[b], x, g[b].current, 2);
                else
                    StoreScaled(bus[b], x, g[b].current, 2);
            }
        } else {
            for (unsigned i = 0; i < kMixBlock; ++i) {
                for (unsigned b = 0; b < 4; ++b) {
                    Step(g[b]);
                    const std::int32_t v = Scaled(x[i], g[b].current, 2);
                    bus[b][i] = add ? fx::addSat32(bus[b][i], v) : v;
                }
            }
        }
    } else if (!m.busFed[group]) {
        for (unsigned b = 0; b < 4; ++b)
            std::fill_n(bus[b], kMixBlock, 0);
    }
    // The mark waits for the odd channel, since each side needs its own first store. Set after the
    // even channel, it would make the odd one add to old samples.
    if (side == 1)
        m.busFed[group] = true;
}

// Step() kMixBlock times.
void StepBlock(KxGain& g) noexcept
{
    // The furthest a gain can travel in one block. A target within reach is hit exactly, just as
    // the clamping in Step() would do it.
    constexpr std::int32_t reach = kGainStep * static_cast<std::int32_t>(kMixBlock);
    if (g.current < g.target)
        g.current = g.target - g.current <= reach ? g.target : g.current + reach;
    else if (g.current > g.target)
        g.current = g.current - g.target <= reach ? g.target : g.current - reach;
}

// The return gains' targets of bus `b`; false when its output `j` is not served (counted).
bool ReturnTargets(KxMixer& m, const tagABus& bus, unsigned b, std::uint32_t& j) noexcept
{
    // Runs for each bus on every block, not on the control schedule, so a changed return register
    // takes effect with the next block and Step() smooths it.
    j = bus.output;
    if (j >= m.geometry.outputs) {
        ++m.stats.outputsRefused;
        return false;
    }
    std::int32_t ml, mr;
    OutputLevels(m, j, ml, mr);
    KxGain* g = m.busGains[b];
    g[0].target = Target((std::int64_t{Volume(bus.returnLeft)} * ml) >> 15, ~3);
    g[1].target = Target((std::int64_t{Volume(bus.returnRight)} * mr) >> 15, ~3);
    return true;
}

// The output meters, every kMeterBlocks-th block.
void OutputMeters(KxMixer& m, unsigned o) noexcept
{
    ++m.returnCounter;
    if (m.returnCounter % kMeterBlocks != 0 || m.hw == nullptr)
        return;
    for (unsigned c = 0; c < 2 * m.geometry.outputs; ++c) {
        const std::int32_t* x = m.buffers.outputs[c >> 1][c & 1] + o;
        // Quartering before summing gives the mean of samples 0, 2, 4 and 6, and the shift keeps
        // its top 8 bits. Four samples of 0x05000000 give 5, so a level of 40.
        const std::int64_t v = ((x[0] >> 2) + std::int64_t{x[2] >> 2} + (x[4] >> 2) + (x[6] >> 2)) >> 24;
        const std::uint64_t a = static_cast<std::uint64_t>(v < 0 ? -v : v);
        const unsigned level = static_cast<unsigned>(std::min<std::uint64_t>(8 * a, 127));
        const std::uint32_t meter = m.hw->meters[c];
        // The stored word is limited before use, so an out-of-range value in the hardware block
        // cannot carry into the new reading.
        const std::uint32_t old = std::min<std::uint32_t>(meter, 127);
        m.hw->meters[c] = (kMixMeter[level] + 3 * old) >> 2;
    }
}

// Holds `geometryBusy` while the set-up writes the geometry (control thread: waits).
class GeometryWrite {
public:
    explicit GeometryWrite(KxMixer& m) noexcept : m_flag(m.geometryBusy)
    {
        // The acquire pairs with the release that clears the flag, here or in KxOutputSilence, so
        // whoever takes the flag next sees the geometry complete.
        while (m_flag.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~GeometryWrite() { m_flag.clear(std::memory_order_release); }
    // A copy would clear the flag a second time, possibly while another holder has it.
    GeometryWrite(const GeometryWrite&) = delete;
    GeometryWrite& operator=(const GeometryWrite&) = delete;

private:
    std::atomic_flag& m_flag;
};

// A refused set-up leaves the render positions and rates as they were and serves no output.
std::uint32_t Setup(KxEngineContext& ctx, KxMixer& m) noexcept
{
    // Built in a local and stored in the mixer once it is complete. When the ring checks refuse,
    // an empty geometry with no outputs is stored instead.
    KxOutputGeometry g;
    const tagKXHwOutput* hw = m.hw;
    if (hw == nullptr)
        return 1;
    const std::uint32_t rate = hw->engineRate;
    const std::uint32_t perRing = hw->channelsPerRing;
    g.channelsPerRing = perRing;
    // Any width other than 16 is written as 4-byte samples. A 16-bit stereo ring has 4-byte frames
    // and 128-byte blocks.
    g.sampleBytes = hw->bitWidth == 16 ? 2 : 4;
    g.frameBytes = g.sampleBytes * perRing;
    g.blockBytes = kMixBlock * g.frameBytes;
    g.ringMask = hw->ringMask;
    // Taken in 64 bits so that a mask of all ones gives 2^32 and not 0.
    const std::uint64_t ringBytes = std::uint64_t{g.ringMask} + 1;
    // The power of two lets positions wrap with a simple mask. A ring of at least one block means
    // a block never overwrites itself and its end position wraps at most once.
    const bool served = rate == hw->outputRate && (perRing == 1 || perRing == 2) &&
                        (ringBytes & (ringBytes - 1)) == 0 && ringBytes >= g.blockBytes;
    if (!served) {
        m.geometry = KxOutputGeometry{};
        ++m.stats.setupsRefused;
        return 1;
    }

    KxMixPositions& mix = ctx.render.mix;
    mix.phaseIncrement = kPhasePerBlock;  // ratio 1.0: one 128-byte block per block
    mix.writePosition = 0;
    mix.readPhase = 0;
    mix.strideBytes = kMixStrideBytes;
    mix.bufferMask = kMixAreaMask;
    mix.engineRate = rate;
    ctx.engineRate = rate;

    const std::uint32_t active = hw->activeOutputs;
    const unsigned wanted = std::min<std::uint32_t>(active, kMaxOutputs);
    // One-channel rings come in pairs, left then right: output 3 uses rings 6 and 7.
    const unsigned ringsPerOutput = perRing == 2 ? 1 : 2;
    unsigned outputs = 0;
    // Stops at the first output with a ring outside the arena, so the served outputs are always 0
    // to outputs - 1 and `j < outputs` is a complete check elsewhere.
    for (; outputs < wanted; ++outputs) {
        bool resolved = true;
        for (unsigned r = outputs * ringsPerOutput; r < (outputs + 1) * ringsPerOutput; ++r) {
            const std::uint32_t at = hw->rings[r].offset;
            auto* ring = static_cast<std::uint8_t*>(ctx.arena.Bytes(at, ringBytes));
            g.ringOffsets[r] = at;
            g.rings[r] = ring;
            resolved = resolved && ring != nullptr;
        }
        if (!resolved)
            break;
    }
    g.outputs = outputs;
    // Also clears what the failed output had already filled in, such as the first ring of a
    // one-channel pair.
    for (unsigned r = outputs * ringsPerOutput; r < kMaxRings; ++r) {
        g.ringOffsets[r] = 0;
        g.rings[r] = nullptr;
    }
    // Serving fewer outputs than wanted is counted as a refusal, yet the set-up still succeeds
    // with those it has.
    if (outputs < wanted || wanted == 0)
        ++m.stats.setupsRefused;
    m.geometry = g;
    return 0;
}

}  // namespace

std::uint32_t KxOutputSetup(KxEngineContext& ctx, KxMixer& m) noexcept
{
    const GeometryWrite writing(m);
    return Setup(ctx, m);
}

void KxMixStrips(KxEngineContext& ctx, KxMixer& m, unsigned o) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    const unsigned pairs = InputPairs(block);
    // KxMixIdleStrips advances the same counter, so the control schedule carries on when blocks
    // switch between the full and the idle path.
    ++m.stripCounter;
    const bool controls = m.stripCounter % kStripControlBlocks == 0;
    for (unsigned k = 0; k < pairs; ++k) {
        // Controls run before mixing, so new targets already steer this block.
        if (controls)
            StripControls(m, block, k, o);
        const std::uint32_t j = block.channels[2 * k].output;
        if (m.pairActive[k] && j < m.geometry.outputs && AnyGain(m.pairGains[k], 4))
            MixPair(m, k, j, o);
    }

    // Aux sends: channel by channel, buses 0-3 then 4-7.
    const bool sendControls = m.stripCounter % kSendControlBlocks == kSendControlPhase;
    // Cleared for each block so that the first pair stores and later pairs add. This depends on
    // the channels running in ascending order.
    m.busFed[0] = m.busFed[1] = false;
    for (unsigned c = 0; c < 2 * pairs; ++c) {
        const bool active = m.pairActive[c >> 1] != 0;
        if (sendControls)
            SendControls(m, block.channels[c], c, active);
        SendPass(m, c, 0, active, o);
        SendPass(m, c, 1, active, o);
    }
    // A group nobody fed (no pair in use) still starts the block from silence.
    for (unsigned group = 0; group < 2; ++group)
        if (!m.busFed[group])
            for (unsigned b = 4 * group; b < 4 * group + 4; ++b) {
                std::fill_n(m.buffers.buses[b][0] + o, kMixBlock, 0);
                std::fill_n(m.buffers.buses[b][1] + o, kMixBlock, 0);
            }
}

namespace {

// The returns; with `silent` every bus holds zeros at the block (the idle path).
void Returns(KxEngineContext& ctx, KxMixer& m, unsigned o, bool silent) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    const std::uint32_t busCount = block.auxBusCount;
    const unsigned buses = std::min<std::uint32_t>(busCount, kAuxBuses);
    for (unsigned b = 0; b < buses; ++b) {
        std::uint32_t j = 0;
        // The targets are refreshed before the fed check, so they stay current even while the bus
        // group is skipped. Four buses share one mark, hence b >> 2.
        if (!ReturnTargets(m, block.buses[b], b, j) || !m.busFed[b >> 2])
            continue;
        KxGain* g = m.busGains[b];
        if (silent) {
            // Zeros added change nothing; a gain on its way still moves over the block.
            StepBlock(g[0]);
            StepBlock(g[1]);
            continue;
        }
        std::int32_t* left = m.buffers.outputs[j][0] + o;
        std::int32_t* right = m.buffers.outputs[j][1] + o;
        const std::int32_t* inLeft = m.buffers.buses[b][0] + o;
        const std::int32_t* inRight = m.buffers.buses[b][1] + o;
        // Silent buses can be skipped only once the gains have arrived. Moving gains still have to
        // step through the block.
        if (Settled(g, 2)) {
            // Buses nobody sends to and no effect fills are common: their zeros are not added.
            if (!Silent(inLeft))
                AddScaled(left, inLeft, g[0].current, 1);
            if (!Silent(inRight))
                AddScaled(right, inRight, g[1].current, 1);
            continue;
        }
        for (unsigned i = 0; i < kMixBlock; ++i) {
            Step(g[0]);
            Step(g[1]);
            left[i] = fx::addSat32(left[i], Scaled(inLeft[i], g[0].current, 1));
            right[i] = fx::addSat32(right[i], Scaled(inRight[i], g[1].current, 1));
        }
    }

    // Comes after all returns, so the meters read the finished mixes. It runs on the idle path
    // too, which lets the meters fall.
    OutputMeters(m, o);
}

}  // namespace

void KxMixAuxReturns(KxEngineContext& ctx, KxMixer& m, unsigned o) noexcept
{
    Returns(ctx, m, o, false);
}

void KxMixIdleReturns(KxEngineContext& ctx, KxMixer& m, unsigned o) noexcept
{
    Returns(ctx, m, o, true);
}

void KxMixIdleStrips(KxEngineContext& ctx, KxMixer& m, unsigned o, bool zeroBuses) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    const unsigned pairs = InputPairs(block);
    ++m.stripCounter;
    if (m.stripCounter % kStripControlBlocks == 0)
        for (unsigned k = 0; k < pairs; ++k)
            StripControls(m, block, k, o);
    if (m.stripCounter % kSendControlBlocks == kSendControlPhase)
        for (unsigned c = 0; c < 2 * pairs; ++c)
            SendControls(m, block.channels[c], c, false);
    // The send passes of idle channels zero every bus at the block, and mark both groups fed
    // when a pair is in use. Only a bus insert reads the buses before a full block writes them
    // again.
    m.busFed[0] = m.busFed[1] = pairs > 0;
    if (zeroBuses)
        for (auto& bus : m.buffers.buses) {
            std::fill_n(bus[0] + o, kMixBlock, 0);
            std::fill_n(bus[1] + o, kMixBlock, 0);
        }
}


namespace {

// Gives silence the same shape as a mix block, so it goes through the same write loops as sound.
constexpr std::int32_t kSilentBlock[kMixBlock] = {};

#if defined(__SSE2__)
// One output's block into a 16-bit two-channel ring whose frames follow each other, and into
// a 16-bit stereo capture tap when it takes them: the high half of x x 4 (saturated) is
// x >> 14 saturated to 16 bits, eight samples a side at a time.
void WriteFrames16(std::uint8_t* frames, std::uint8_t* tap, const std::int32_t* left, const std::int32_t* right) noexcept
{
    // The pack saturates to 16 bits, which matches the scalar path: 0x20000000 >> 14 is 32768 and
    // becomes 32767, the upper half of the saturated x 4.
    const auto high = [](const std::int32_t* x) {
        return _mm_packs_epi32(_mm_srai_epi32(ScaledFour::Load(x), 14), _mm_srai_epi32(ScaledFour::Load(x + 4), 14));
    };
    for (unsigned i = 0; i < kMixBlock; i += 8) {
        const __m128i l = high(left + i), r = high(right + i);
        // Interleaves the sides into left-right frames, 0-3 in `first` and 4-7 in `second`, 16
        // bytes each.
        const __m128i first = _mm_unpacklo_epi16(l, r), second = _mm_unpackhi_epi16(l, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 4 * i), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 4 * i + 16), second);
        if (tap != nullptr) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(tap + 4 * i), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(tap + 4 * i + 16), second);
        }
    }
}
#endif

// One block of card samples from the output mixes at `o`, or silence, into every ring and
// the capture tap.
std::uint32_t WriteCardBlock(KxEngineContext& ctx, KxMixer& m, std::uint32_t out, unsigned o, bool silent) noexcept
{
    const KxOutputGeometry& g = m.geometry;
    if (g.outputs == 0)
        return out;
    // A position below the first ring wraps to a huge unsigned offset, so the one range check
    // catches both ends. The same offset is used in every ring, which keeps the outputs in step.
    const std::uint32_t offset = out - g.ringOffsets[0];
    if (offset > g.ringMask || offset % g.frameBytes != 0) {
        ++m.stats.positionsRefused;
        return out;
    }

    // Capture tap: the first captured output's frames as the card gets them.
    tagKXGlobal_Objs& block = *ctx.block;
    const std::uint32_t captureFlags = block.captureFlags;
    std::uint8_t* capture = nullptr;
    const bool bits24 = (captureFlags & kCapture24Bit) != 0;
    const unsigned captureSample = bits24 ? 3 : 2;
    const unsigned captureFrame = 2 * captureSample;
    std::uint64_t lastCaptured = 0;
    std::uint32_t position = 0;
    if (captureFlags & kCaptureRunning) {
        const std::uint32_t n = block.captureOutputPairs;
        // The index of the last captured channel: 2 pairs give 3, and 0 pairs still capture
        // channel 0 alone.
        lastCaptured = n == 0 ? 0 : 2 * std::uint64_t{n} - 1;
        const std::uint32_t limit = block.captureWrapLimit;
        position = block.capturePosition;
        const std::uint64_t end = std::uint64_t{position} + kMixBlock * captureFrame;
        // The buffer holds the wrap limit + 1 bytes rounded up to whole blocks.
        const std::uint64_t blocks = (std::uint64_t{limit} + kMixBlock * captureFrame) / (kMixBlock * captureFrame);
        // Added in 64 bits so that a sum beyond 32 bits is refused below instead of wrapping to a
        // low arena address.
        const std::uint64_t at = std::uint64_t{block.captureBuffer.offset} + position;
        if (position < limit && end <= blocks * kMixBlock * captureFrame && at <= 0xFFFFFFFFu)
            capture = static_cast<std::uint8_t*>(ctx.arena.Bytes(static_cast<std::uint32_t>(at), kMixBlock * captureFrame));
        // The card still gets its block. Only the tap is dropped, and the position returns to 0 so
        // the next block tries from the start of the buffer.
        if (capture == nullptr) {
            ++m.stats.captureRefused;
            block.capturePosition = 0;
        }
    }

    const bool wide = g.sampleBytes == 4;
    // The usual card: 16-bit stereo rings, the block's frames not wrapping, and no capture or
    // a 16-bit one of whole outputs, whose frames are the ring's.
    const bool frames16 = !wide && g.channelsPerRing == 2 &&
                          (capture == nullptr || (!bits24 && lastCaptured % 2 == 1)) &&
                          offset + std::uint64_t{kMixBlock} * g.frameBytes <= std::uint64_t{g.ringMask} + 1;
    for (unsigned c = 0; c < 2 * g.outputs; ++c) {
#if defined(__SSE2__)
        if (frames16) {
            const unsigned j = c >> 1;
            WriteFrames16(g.rings[j] + offset, capture != nullptr && c < lastCaptured ? capture : nullptr,
                          silent ? kSilentBlock : m.buffers.outputs[j][0] + o,
                          silent ? kSilentBlock : m.buffers.outputs[j][1] + o);
            // The call above wrote both sides of the output, so the loop skips the right channel.
            ++c;
            continue;
        }
#endif
        const unsigned ring = g.channelsPerRing == 2 ? c >> 1 : c;
        // In a two-channel ring the right side starts one sample into the frame. With 16-bit
        // samples, channel 3 goes to ring 1, two bytes in.
        std::uint32_t at = offset + (g.channelsPerRing == 2 && (c & 1) ? g.sampleBytes : 0);
        std::uint8_t* base = g.rings[ring];
        std::uint8_t* tap = capture != nullptr && c <= lastCaptured ? capture + (c & 1 ? captureSample : 0) : nullptr;
        const std::int32_t* x = silent ? kSilentBlock : m.buffers.outputs[c >> 1][c & 1] + o;
        for (unsigned i = 0; i < kMixBlock; ++i) {
            const std::int32_t y = fx::shlSat32(x[i], 2);
            const auto high = static_cast<std::int16_t>(y >> 16);
            if (tap != nullptr) {
                // Keeps the upper 24 of 32 bits, lowest byte first: 0x12345678 is stored as 56 34
                // 12.
                if (bits24) {
                    *tap = static_cast<std::uint8_t>(static_cast<std::uint32_t>(y) >> 8);
                    std::memcpy(tap + 1, &high, 2);
                } else {
                    std::memcpy(tap, &high, 2);
                }
                tap += captureFrame;
            }
            if (wide)
                std::memcpy(base + (at & g.ringMask), &y, 4);
            else
                std::memcpy(base + (at & g.ringMask), &high, 2);
            // May run past the end of the ring, since each write masks it. Frame sizes divide the
            // ring size, so no sample is split across the wrap.
            at += g.frameBytes;
        }
    }
    if (capture != nullptr) {
        const std::uint64_t channels = std::min<std::uint64_t>(lastCaptured + 1, 2 * g.outputs);
        auto count = KxBlockWord<std::uint32_t>(block, offsetof(tagKXGlobal_Objs, captureByteCount));
        const auto captured = static_cast<std::uint32_t>(channels * kMixBlock * captureSample);
        // The release store follows the sample writes, so a reader that acquires the new count
        // also sees the bytes it covers. Load and store are separate steps, so this needs to be
        // the only writer.
        count.store(count.load(std::memory_order_relaxed) + captured, std::memory_order_release);
        const std::uint32_t next = position + kMixBlock * captureFrame;
        // Wraps on reaching the limit, which need not be a whole number of blocks: with limit 1000
        // and 128-byte blocks, position 896 moves to 1024 and so to 0.
        block.capturePosition = next >= block.captureWrapLimit ? 0 : next;
    }

    // With a 4096-byte ring and 128-byte blocks, offset 3968 moves to 4096 and wraps to 0.
    std::uint32_t next = offset + g.blockBytes;
    if (next > g.ringMask)
        next -= g.ringMask + 1;
    return g.ringOffsets[0] + next;
}

}  // namespace

// Does not take the geometry flag, so it depends on no set-up running during normal rendering.
std::uint32_t KxOutputWrite(KxEngineContext& ctx, KxMixer& m, std::uint32_t out, unsigned o) noexcept
{
    return WriteCardBlock(ctx, m, out, o, false);
}

std::uint32_t KxOutputSilence(KxEngineContext& ctx, KxMixer& m, std::uint32_t out, std::uint32_t samples) noexcept
{
    // Tries once and gives up, because the render thread must not wait for the control thread.
    // While this call holds the flag, a set-up waits until the silence is written.
    if (m.geometryBusy.test_and_set(std::memory_order_acquire)) {
        ++m.stats.silenceRefused;
        return out;
    }
    // A partial block at the end is not written: 100 samples give 3 blocks, 96 samples.
    for (std::uint32_t b = 0; b < samples / kMixBlock; ++b)
        out = WriteCardBlock(ctx, m, out, 0, true);
    m.geometryBusy.clear(std::memory_order_release);
    return out;
}

}  // namespace orbi::kx
