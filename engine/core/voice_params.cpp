/*
 * Turns articulation words, controller values and channel state into the integer fields of a voice
 * by table lookups, shifts and clamps, and keeps no state outside the records passed in. The
 * filter and level paths meet in the voice: the filter path writes resonanceGain and reads
 * volumeBeforeResonance, the level path does the reverse, and each stores volume as the product of
 * the two. Either can run alone later, provided the other has filled its field before. For
 * stereo-pair voices the pan targets must be set before the level, which folds them in.
 */
#include "engine/core/voice_params.h"

#include <algorithm>

#include "engine/core/channel_rows.h"
#include "engine/core/kx_tables.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

namespace {

constexpr std::int32_t kCentsMin = -32768;
constexpr std::int32_t kCentsMax = 32767;
constexpr std::int32_t kCentsTop = 20400;          // 2^30: where the 16-octave shift runs out
constexpr std::uint32_t kCutoffMax = 8128;         // cutoffBase limit (127 steps of 64)
constexpr std::uint32_t kLevelMax = 0x7FFF;        // 15-bit levels
constexpr std::uint32_t kDrumChannel = 9;          // MIDI channel 10

// The table is read without a range check, so callers first fold c into -1200..1200.
std::uint16_t Cents(std::int32_t c) noexcept { return kCentsTable[static_cast<std::size_t>(c + kCentsTableCentre)]; }

// A 15-bit level as the voice stores it: a value with the sign bit set becomes 0x7FFF.
std::uint16_t Level15(std::uint32_t v) noexcept
{
    return static_cast<std::uint16_t>(v >= 0x8000 ? kLevelMax : v);
}

// The shared cutoff, resonance and level arithmetic of both filter entries.
void ApplyCutoff(std::uint32_t c, tagKXVoice& voice, const tagParameters& art, bool atStart) noexcept
{
    const std::uint32_t b = art.art.filterWordB;
    std::uint32_t e;
    if (b & kFilterBKeyTracking) {
        // Distance of the key from the breakpoint, -127..127. From the breakpoint up the cutoff is
        // multiplied by the table entry, below it divided, so an entry of 8 gives the untracked c
        // x 64 on both sides. Entries 1 to 127 must not be 0, as they serve as divisors.
        const int d = static_cast<int>(voice.key & 0x7F) - static_cast<int>(Bits(b, kFilterBBreakpointShift, 7));
        e = d >= 0 ? c * 8u * kKeyTrackingTable[static_cast<std::size_t>(d)]
                   : c * 512u / kKeyTrackingTable[static_cast<std::size_t>(-d)];
    } else {
        e = c * 64u;
    }
    // The cap keeps base >> 6 within 0..127, the steps that index the damping table.
    const std::uint32_t base = std::min(e, kCutoffMax);
    voice.cutoffBase = static_cast<std::uint16_t>(base);

    // A controller change uses even steps only: a base of 8128 gives step 127 at note start but
    // 126 from a controller.
    const std::uint32_t step = atStart ? (base >> 6) : ((base >> 6) & 0xFE);
    const std::uint32_t h = kDampingLimitTable[step];
    const std::uint32_t r = b & kFilterBResonanceMask;
    // Moves from 0x7FFF at r = 0 towards the limit h as r grows: h = 0x3FFF and r = 64 give 0x7FFF
    // - 0x2000 = 0x5FFF.
    const std::uint32_t target = 0x7FFFu - (((0x7FFFu - h) * r) >> 7);
    voice.resonanceTarget = target;
    // Up to r = 26 the gain is 0xFFFF, which the 16-bit shift below makes slightly less than one:
    // a level of 0x7FFF comes out as 0x7FFE.
    const std::uint16_t g = r > 26 ? kResonanceGainTable[r - 26] : 0xFFFF;
    voice.resonanceGain = g;
    voice.filterScratch = 0;
    voice.volume = static_cast<std::uint16_t>((std::uint32_t{g} * voice.volumeBeforeResonance) >> 16);
    // A controller change leaves the three ramp fields where they were; only a note start loads
    // them with the new values.
    if (atStart) {
        voice.cutoffRamp = static_cast<std::uint16_t>(base);
        voice.resonanceRamp = target;
        voice.volumeRamp = voice.volume;
    }
}

// The crossfade window (f, g, h, l: the four 7-bit points of w) applied to x.
std::uint32_t CrossfadeWindow(std::uint32_t x, std::uint32_t w) noexcept
{
    // Needed as a case of its own: with all four points 0 the steps below would give 127 for x = 0
    // and 0 for everything else.
    if (w == 0)
        return x;
    const std::uint32_t f = w & 0x7F, g = (w >> 8) & 0x7F, h = (w >> 16) & 0x7F, l = (w >> 24) & 0x7F;
    if (x < f)
        return 0;
    // With f equal to g there is no rising edge, and x = f goes on to the plateau instead of
    // giving 0.
    if (g != f && x == f)
        return 0;
    // Rising edge: f = 20, g = 40, x = 30 gives 1270 / 20 = 63.
    if (g != f && x <= g)
        return (x * 127 - f * 127) / (g - f);  // f < x <= g, so g > f
    if (x <= h)
        return 127;
    if (x >= l)
        return 0;
    // Falling edge: h = 80, l = 100, x = 90 gives 127 - 63 = 64.
    return 127 - (x * 127 - h * 127) / (l - h);  // h < x < l
}

}  // namespace

std::uint32_t KxCentsToRatio(std::int32_t cents) noexcept
{
    std::int32_t c = fx::clamp(cents, kCentsMin, kCentsMax);
    if (c < 0) {
        if (c >= -1200)
            return Cents(c);
        // Whole octaves that bring c back into -1200..-1: -2500 gives q = 2, so the entry for -100
        // is shifted right by 2.
        const std::int32_t q = (-1201 - c) / 1200 + 1;  // 1..27
        const std::uint32_t r = fx::shr32(Cents(c + 1200 * q), q);
        return r == 0 ? 1 : r;
    }
    if (c <= 1200)
        return Cents(c);
    // Capped before q is taken, so that q stays at 16 or less: 20400 leaves 1200 after 16 octaves,
    // and 16384 << 16 is 2^30.
    c = std::min(c, kCentsTop);
    const std::int32_t q = (c - 1201) / 1200 + 1;  // 1..16
    return std::uint32_t{Cents(c - 1200 * q)} << q;
}

void KxSetMixerSlot(tagKXVoice& voice, const tagParameters& art, const tagKXPortBlock& port,
                    std::uint32_t inputCount) noexcept
{
    // Rounded down to whole pairs, 7 inputs counting as 6. At least 2 remain, so count - 1 below
    // cannot wrap.
    const std::uint32_t count = fx::clamp<std::uint32_t>(inputCount, 2, kMixInputs) & ~1u;
    std::uint32_t pair = port.channelRouting[voice.channel & 0x0F];
    if (pair >= kMixPairs || 2 * pair >= count)
        pair = 0;
    std::uint32_t c = 2 * pair + Bits(art.art.outputWord, kOutputChannelOffsetShift, 6);
    // The 6-bit offset can lead past the inputs in use. With 16 inputs and pair 2, offset 3 gives
    // input 7, while offset 11 would give 15 and falls back to 4.
    if (c >= count - 1)
        c = 2 * pair;
    // Taken from the final input, not from the routed pair: input 7 belongs to pair 3 even if the
    // routing said 2.
    voice.mixerPair = c >> 1;
    voice.mixerOffset = c * kMixStrideBytes;
}

void KxFilterController(std::uint32_t value, tagKXVoice& voice, const tagParameters& art) noexcept
{
    const std::uint32_t a = art.art.filterWordA;
    std::uint32_t v = value & 0x7F;
    if (a & kFilterAInvert)
        v = 127 - v;
    // The minimum applies after the inversion: value 100 inverted is 27, and a minimum of 40
    // raises it to 40.
    ApplyCutoff(std::max(v, Bits(a, kFilterAMinimumShift, 7)), voice, art, false);
}

void KxFilterAtStart(std::uint32_t cutoff, tagKXVoice& voice, const tagParameters& art) noexcept
{
    ApplyCutoff(cutoff & 0x7F, voice, art, true);
}

std::int32_t KxAttenuationControl(std::int32_t attenuation, const tagKXVoice& voice, const tagParameters& art,
                                  const tagKXPortState& portState) noexcept
{
    const std::uint32_t word = art.art.lfoControlWord;
    const std::uint32_t s = Bits(word, kLfoAttenControlShift, 8);
    if (s == 0)
        return attenuation;
    std::uint32_t x;
    if (s == 255) {
        x = voice.velocity & 0x7F;
    } else {
        // Bits 1-5 of the code pick one of 32 rows: code 0x8A reads row 5. The threshold on the
        // next line is a floor for row values only, not for velocity.
        x = KxSourceRowValue(portState, (s & 0x3E) / 2, voice.channel);
        x = std::max<std::uint32_t>(x, art.art.attenThreshold & 0x7F);
    }
    x = CrossfadeWindow(x, art.crossfade);
    if (word & kLfoAttenInvert)
        x = 127 - x;
    // One curve step is 65,536 units, a tenth of a dB.
    return fx::addSat32(attenuation, static_cast<std::int32_t>(std::uint32_t{kCrossfadeCurve[x]} << 16));
}

std::int32_t KxBaseAttenuation(std::int32_t instrumentDb, std::int32_t caseAttenuation) noexcept
{
    // 64 bits wide, because the product leaves the 32-bit range from 3,277 dB on.
    const std::int64_t inst = std::int64_t{instrumentDb} * 0xA0000;
    std::int64_t sum = inst;
    if (!(inst < 0 && caseAttenuation < 0))
        sum += caseAttenuation;
    // 0x3C0000 is 6 x 0xA0000, so 6 dB are added to every sum; with both inputs 0 the table index
    // in KxAttenuatedGain becomes 7.
    return fx::sat32(sum + 0x3C0000);
}

std::uint32_t KxAttenuatedGain(std::uint32_t gain, std::int32_t attenuation) noexcept
{
    // Each index step is 0x80000 units, or 0.8 dB, so the cut to silence at 119 lies at 95.2 dB.
    const std::int32_t n = attenuation >> 19;
    if (n < 0)
        return gain;
    if (n >= 119)
        return 0;
    return (std::uint32_t{kAttenuationTable[static_cast<std::size_t>(n)]} * gain) >> 14;
}

std::uint32_t KxMasterGain(std::uint32_t gain, std::uint32_t masterAttenuation) noexcept
{
    return (std::uint32_t{kMasterTable[std::min<std::uint32_t>(masterAttenuation, 16)]} * gain) >> 15;
}

void KxVoiceLevel(tagKXVoice& voice, std::uint32_t level, const tagParameters& art, const tagGlobalParms& globals,
                  std::uint16_t masterAttenuation, const tagKXPortState& portState) noexcept
{
    std::uint32_t gain = kVolumeCurve[std::min<std::uint32_t>(level, 127)];
    std::int32_t att = KxBaseAttenuation(globals.attenuation, art.attenuation);
    att = KxAttenuationControl(att, voice, art, portState);
    gain = KxAttenuatedGain(gain, att);
    gain = KxMasterGain(gain, masterAttenuation);
    if (voice.voiceFlags & kVoicePairLevel) {
        // Kept before the pan gain is applied, so attenGain holds the level without pan.
        voice.attenGain = static_cast<std::uint16_t>(gain);
        // playFlags bit 10 marks the second (right) voice of a stereo wave.
        const std::uint32_t pan = (voice.playFlags & kPlayNoRefill) ? voice.panTargetR : voice.panTargetL;
        gain = std::min((gain * pan) >> 14, kLevelMax);
    }
    voice.volumeBeforeResonance = Level15(gain);
    voice.volume = static_cast<std::uint16_t>((std::uint32_t{voice.volumeBeforeResonance} * voice.resonanceGain) >> 16);
}

std::uint32_t KxPanLawPosition(std::uint32_t panCode, std::uint32_t pan) noexcept
{
    const std::int32_t p = static_cast<std::int32_t>(pan & 0x7F);
    const std::int32_t e = static_cast<std::int32_t>(panCode & 0xFF);
    std::int32_t d;
    if (e <= 62)
        d = p + e;
    else if (e == 63)
        d = 2 * p;
    else if (e <= 126)
        d = p - (e - 64);
    else if (e == 127)
        d = 2 * p - 127;
    else
        d = p;
    // The cases above reach from -127 (code 127, pan 0) to 254 (code 63, pan 127), and KxPanLaw
    // indexes its table with both D and 127 - D.
    return static_cast<std::uint32_t>(fx::clamp(d, 0, 127));
}

void KxPanLaw(tagKXVoice& voice, const tagParameters& art, std::uint32_t pan) noexcept
{
    const std::uint32_t d = KxPanLawPosition(Bits(art.art.keyboardWord, kKeyboardPanShift, 8), pan);
    voice.panTargetR = kPanTable[d];
    voice.panTargetL = kPanTable[127 - d];
}

void KxPanPosition(tagKXVoice& voice, const tagParameters& art, const tagKXGlobal_Objs& block,
                   const tagKXPortState& portState) noexcept
{
    const unsigned channel = voice.channel & 0x0F;
    const bool drums = channel == kDrumChannel;
    const std::uint32_t pan = drums ? art.drumPan : portState.pan[channel];
    const std::uint32_t low = drums ? 33 : 45;
    const std::uint32_t high = drums ? 95 : 82;
    const std::int32_t master = block.masterAttenuation;

    std::int32_t d;
    unsigned side = 0;
    if (pan <= low) {
        d = block.panOffsetLow;
    } else if (pan > high) {
        d = block.panOffsetHigh;
    } else if (block.panMode <= 31) {
        // Only a pan between the two limits can set a side, by the block's panMode; a low or high
        // pan chooses just the offset.
        side = 1;
        d = block.panOffsetLow;
    } else if (block.panMode >= 95) {
        side = 2;
        d = block.panOffsetHigh;
    } else {
        d = master;
    }
    if (side != 0) {
        const std::uint16_t index = voice.kernelIndex;
        const unsigned current = KernelSide(index);
        voice.kernelIndex = KernelIndex(KernelFamily(index), KernelNoSend(index), current != 0 ? current : side);
    }

    const std::int32_t offset = d - master;
    const bool oneShotShift = drums || art.legacyKind == 1 || art.legacyKind == 2;
    // Adds to the value already in the field, so a second call without reloading that field would
    // apply the offset twice.
    const std::int32_t shift = (oneShotShift ? voice.eg1DecayRate : voice.outShift) + offset;
    const auto clamped = static_cast<std::uint16_t>(fx::clamp<std::int32_t>(shift, 0, 0xFFFF));
    if (oneShotShift)
        voice.eg1DecayRate = clamped;
    else
        voice.outShift = clamped;
}

std::uint16_t KxDepthToShift(std::int32_t depth) noexcept
{
    if (depth == 0)
        return 16;
    // Negated in 64 bits, since the lowest 32-bit value has no positive counterpart.
    std::uint64_t m = depth < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(depth))
                                : static_cast<std::uint64_t>(depth);
    int bits = 0;
    while (m != 0) {
        ++bits;
        m >>= 1;
    }
    // Depth 100 has 7 bits and gives 5; from 11 bits (1024) on the result stays at 1.
    return static_cast<std::uint16_t>(fx::clamp(12 - bits, 1, 16));
}

const std::array<std::uint8_t, 128>& KxVelocityCurve(KxCurveUse use, std::uint32_t type) noexcept
{
    // Curves per type for EG1 level, time factor, EG2 level, General MIDI.
    struct Row { std::uint8_t eg1, time, eg2, gm; };
    static constexpr Row kRows[17] = {
        {1, 5, 0, 0},                                       // 0: as any other
        {2, 2, 2, 2},   {3, 3, 3, 3},   {5, 5, 5, 4},   {4, 4, 4, 0},
        {6, 6, 6, 0},   {7, 7, 7, 0},   {8, 8, 8, 0},   {9, 9, 9, 0},
        {10, 10, 10, 0}, {13, 13, 13, 0}, {14, 14, 14, 0}, {15, 15, 15, 0},
        {16, 16, 16, 0},
        {1, 5, 0, 0},                                       // 14: as any other
        {11, 5, 0, 0},  {12, 5, 0, 0},
    };
    const Row& row = type < 17 ? kRows[type] : kRows[0];
    // Preset so that a use outside the enumeration still selects a valid curve.
    std::uint8_t curve = row.eg1;
    switch (use) {
    case KxCurveUse::Eg1Level: curve = row.eg1; break;
    case KxCurveUse::TimeFactor: curve = row.time; break;
    case KxCurveUse::Eg2Level: curve = row.eg2; break;
    case KxCurveUse::GeneralMidi: curve = row.gm; break;
    }
    return kVelocityCurves[curve];
}

std::uint8_t KxCurveValue(KxCurveUse use, std::uint32_t type, std::uint32_t velocity) noexcept
{
    return KxVelocityCurve(use, type)[velocity & 0x7F];
}

}  // namespace orbi::kx
