#include "engine/render/hq_shared.h"

#include <algorithm>
#include <atomic>

#include "engine/render/kernels16.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

namespace {

constexpr std::uint16_t kRequestsWrap = 4;     // unserved requests that wrap the count to 0
constexpr std::uint32_t kLastMarkBytes = 512;  // the last mark lies this far before its quarter's end

std::atomic_ref<std::uint16_t> RefillCount(tagKXVoice& v) noexcept
{
    return std::atomic_ref<std::uint16_t>(
        *reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(&v) + offsetof(tagKXVoice, refillCount)));
}

// One refill request: the voice's total, and the service's count as one atomic step (the
// service exchanges it for 0 when it has served); a fourth unserved request wraps it to 0.
void Request(tagKXVoice& v) noexcept
{
    RefillCount(v).fetch_add(1, std::memory_order_relaxed);
    auto count = KxPlayFlags2(v);
    std::uint16_t old = count.load(std::memory_order_relaxed);
    std::uint16_t next;
    do {
        next = static_cast<std::uint16_t>(old + 1);
        if (next == kRequestsWrap)
            next = 0;
    } while (!count.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

// The end of the stream: the voice stops at once, without a fade.
void End(tagKXVoice& v) noexcept
{
    KxPlayFlags(v).store(0, std::memory_order_relaxed);
    v.state = kStateFree;
    KxVoiceFlags(v).fetch_and(kVoiceStreamService, std::memory_order_relaxed);
}

}  // namespace

unsigned KxHqLegacyBus(const KxEngineContext& ctx, const tagKXVoice& v, unsigned entry) noexcept
{
    static constexpr unsigned kNoSendBus[3] = {10, 9, 11};
    static constexpr unsigned kSideInGroup[3] = {1, 0, 2};  // centre, left, right
    entry %= 6;
    if (entry >= 3)
        return kNoSendBus[entry - 3];
    const tagKXPortState* ps = KxVoicePortState(ctx, v);
    const unsigned send = ps != nullptr ? ps->reverbSendCopy[v.channel & 15] : 0;
    unsigned group = send >= kHqFullSendFrom ? 6 : send >= kHqHalfSendFrom ? 3 : 0;
    if (v.channel == kDrumChannel && v.key <= kHqDrumKeyLimit)
        group = 0;
    return group + kSideInGroup[entry];
}

std::uint32_t KxRingSpanBytes(const tagKXVoice& v) noexcept
{
    // The block's first sample is read at the position as it stands, before any mask.
    const std::uint32_t lastB = std::max(SampleByteOffset(v.ringPosMask), SampleByteOffset(v.position));
    const std::uint32_t byteMask = v.ringByteMask;
    const std::uint32_t lastNext = std::min(lastB + 2, byteMask) & ~1u;
    return std::max(lastB, lastNext) + 2;
}

void KxHqLinear2(tagKXVoice& v, const std::uint8_t* data, std::int16_t* out, unsigned n) noexcept
{
    const int shift = std::min<int>(v.outShift, 31);
    const std::uint32_t byteMask = v.ringByteMask;
    const std::uint32_t posMask = v.ringPosMask;
    const std::uint32_t step = v.pitchStep;
    std::uint32_t p = v.position;
    std::int32_t gain = v.gain;
    const std::int32_t slope = v.gainSlope;
    for (unsigned j = 0; j < n; ++j) {
        const std::uint32_t b = SampleByteOffset(p);
        const std::int16_t s0 = LoadSample(data + b);
        const std::int16_t s1 = LoadSample(data + ((b + 2) & byteMask));
        const std::uint32_t f = p & kFractionMask;
        p = (p + step) & posMask;
        const std::int32_t wide = std::int32_t{s1} - s0;
        const std::int16_t d = (wide > INT16_MAX || wide < INT16_MIN) ? std::int16_t{0} : static_cast<std::int16_t>(wide);
        const std::int16_t x =
            fx::wrap16(std::int32_t{s0} + 2 * fx::mulHigh16(d, static_cast<std::int16_t>(f << 2)));
        gain = fx::subWrap32(gain, slope);
        const std::int16_t y = KxMulGain(x, static_cast<std::int16_t>(gain >> 16));
        out[j] = fx::wrap16(std::int32_t{out[j]} + (y >> shift));
    }
    v.position = p;
    v.gain = gain;
}

bool KxHqStreamTail(tagKXVoice& v, std::uint32_t o) noexcept
{
    std::uint32_t m = v.refillLead;
    bool requested = false;
    const auto request = [&] {
        Request(v);
        requested = true;
    };
    const std::uint32_t q = v.ringBytes / 4;
    const std::uint32_t h = v.ringBytes / 2;
    const auto lastMark = [&] {
        // 512 bytes before the end of the next quarter, taken modulo the ring.
        m = (m + q - kLastMarkBytes) & v.ringByteMask;
        KxPlayFlags(v).fetch_or(kPlayEndAtMark, std::memory_order_relaxed);
    };
    const auto flags = [&] { return KxPlayFlags(v).load(std::memory_order_acquire); };

    if (flags() & kPlayPreload) {
        if (o <= m) {
            // Still before the mark.
        } else if ((flags() & kPlayTwoStage) && !(flags() & kPlayFirstStageDone)) {
            // First stage of a two-stage hand-over: one early request, stay in the preload.
            KxPlayFlags(v).fetch_or(kPlayFirstStageDone, std::memory_order_relaxed);
            m = h - v.refillMargin;
            if (flags() & kPlayLastQuarter)
                KxPlayFlags(v).fetch_or(kPlayEndAtMark, std::memory_order_relaxed);
            if (!(flags() & kPlayNoRefill))
                request();
        } else {
            // Hand-over from the preload to the ring.
            KxPlayFlags(v).fetch_and(static_cast<std::uint16_t>(~kPlayPreload), std::memory_order_relaxed);
            if (flags() & kPlayEndAtMark) {
                End(v);
            } else {
                if (!(flags() & kPlayKeepPreload)) {
                    v.position -= m << 12;
                    m = q - 2;
                    v.sampleData = v.streamValue;
                }
                if (flags() & kPlayLastQuarter)
                    lastMark();
                else if (!(flags() & kPlayNoRefill))
                    request();
            }
        }
    } else {
        const bool notYet = o <= m && m - o < h;
        if (!notYet) {
            if (flags() & kPlayEndAtMark) {
                End(v);
            } else if (flags() & kPlayLastQuarter) {
                lastMark();
            } else {
                if (!(flags() & kPlayNoRefill))
                    request();
                m = (m + q) & v.ringByteMask;
            }
        }
    }
    v.refillLead = m;
    return requested;
}

}  // namespace orbi::kx
