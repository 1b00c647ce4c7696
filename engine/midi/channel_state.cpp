/*
 * Applies MIDI channel events to the stored state of a channel and to the voices playing on it.
 * Handlers take channel, port and data bytes from ctx.event, which must be filled in beforehand,
 * store what they keep and then walk the matching voices. Level changes meet in KxChannelLevel,
 * which combines volume, expression and an offset. Bend and tuning are kept as separate ratios and
 * multiplied again for KxApplyPitch when one of them changes. KxStoreController feeds values to
 * linked registers and the controller table, and KxResetChannel rewrites a channel's state without
 * visiting voices.
 */
#include "engine/midi/channel_state.h"

#include <algorithm>
#include <array>

#include "engine/core/channel_rows.h"
#include "engine/core/kx_tables.h"
#include "engine/core/voice_params.h"
#include "engine/voice/voice_setup.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

namespace {

// Pitch-bend table: round(16384 x 2^((k - 64) / 64)), k = 0-128, the last entry held at 32767.
constexpr std::array<std::uint16_t, 129> kBendTable = {{
    8192, 8281, 8371, 8463, 8555, 8648, 8742, 8837, 8933, 9031, 9129, 9228, 9329, 9431, 9533, 9637,
    9742, 9848, 9955, 10064, 10173, 10284, 10396, 10509, 10624, 10739, 10856, 10975, 11094, 11215, 11337, 11460,
    11585, 11711, 11839, 11968, 12098, 12230, 12363, 12498, 12634, 12771, 12910, 13051, 13193, 13337, 13482, 13629,
    13777, 13927, 14079, 14232, 14387, 14544, 14702, 14862, 15024, 15188, 15353, 15520, 15689, 15860, 16033, 16208,
    16384, 16562, 16743, 16925, 17109, 17296, 17484, 17674, 17867, 18061, 18258, 18457, 18658, 18861, 19066, 19274,
    19484, 19696, 19911, 20127, 20347, 20568, 20792, 21019, 21247, 21479, 21713, 21949, 22188, 22430, 22674, 22921,
    23170, 23423, 23678, 23936, 24196, 24460, 24726, 24995, 25268, 25543, 25821, 26102, 26386, 26674, 26964, 27258,
    27554, 27855, 28158, 28464, 28774, 29088, 29405, 29725, 30048, 30376, 30706, 31041, 31379, 31720, 32066, 32415,
    32767,
}};

// Coarse tune ratio of the folded RPN 2 data 52-76 (semitones -12..+12), 16384 = 1.0.
constexpr std::array<std::uint16_t, 25> kCoarseTuneTable = {{
    8192, 8680, 9196, 9742, 10322, 10936, 11586, 12274, 13004, 13778, 14596, 15464, 16384,
    17358, 18390, 19484, 20642, 21870, 23170, 24548, 26008, 27554, 29194, 30928, 32768,
}};
// Entry 0 of the table belongs to data 52, so the index is the folded value minus 52; data 64
// lands on entry 12, which is unity.
constexpr unsigned kCoarseLow = 52;
constexpr unsigned kCoarseHigh = 76;


bool Sounding(const tagKXVoice& v) noexcept { return v.state != kStateFree; }
bool SamplerVoice(tagKXVoice& v) noexcept
{
    return (KxPlayFlags(v).load(std::memory_order_relaxed) & kPlaySampler) != 0;
}

// Every voice of the event's channel and port.
template <typename F>
void ForChannelVoices(KxEngineContext& ctx, F&& f) noexcept
{
    // The walk does not test the voice state itself, so callbacks that need a sounding voice have
    // to check Sounding() first.
    const KxEventContext& ev = ctx.event;
    for (unsigned i = 0; i < kVoices; ++i) {
        tagKXVoice& v = ctx.voices[i];
        if (KxVoiceOnChannel(v, ev.channel, ev.portStateAddr))
            f(v);
    }
}

// Key held by the pedal; a stolen voice (forced release) stays released.
void HoldKey(tagKXVoice& v) noexcept
{
    if (!(KxVoiceFlags(v).load(std::memory_order_relaxed) & kVoiceForced))
        v.keyHeld = kKeySustained;
}

// The high 16 bits of a depth word as a signed value; the "not set" pattern reads 0.
std::int32_t DepthHigh(std::int32_t word) noexcept
{
    // Without the test, INT32_MIN would come out as -32768, the largest negative depth, instead of
    // no depth.
    return word == INT32_MIN ? 0 : (word >> 16);
}

// Pitch uses the lfo3 fields of a voice, Filter the lfo2 fields and Amplitude the lfo1 fields.
enum class Lfo { Pitch, Filter, Amplitude };

// A controller-driven LFO depth of one voice (modulation wheel when `wheel`, else the
// LFO's own controller: pressure, foot or breath).
void UpdateLfoDepth(tagKXVoice& v, const tagParameters& art, Lfo lfo, bool wheel, unsigned value) noexcept
{
    const std::uint32_t word = art.art.lfoControlWord;
    unsigned mode = 0;
    std::uint16_t kind = 0;
    bool on = true;
    std::int32_t control = 0, internal = 0;
    std::uint32_t delayOver = 0;
    switch (lfo) {
    case Lfo::Pitch:
        mode = word & 7;
        kind = v.lfo3Kind;
        control = DepthHigh(art.art.lfo3ControlDepth);
        internal = DepthHigh(art.art.lfo3InternalDepth);
        delayOver = kVoiceLfo3DelayOver;
        break;
    case Lfo::Filter:
        mode = (word >> kLfo2ControlShift) & 7;
        kind = v.lfo2Kind;
        on = v.lfo2On != 0;
        control = DepthHigh(art.art.lfo2ControlDepth);
        internal = DepthHigh(art.art.lfo2InternalDepth);
        delayOver = kVoiceLfo2DelayOver;
        break;
    case Lfo::Amplitude:
        mode = (word >> kLfo1ControlShift) & 7;
        kind = v.lfo1Kind;
        on = v.lfo1On != 0;
        control = DepthHigh(art.art.lfo1ControlDepth);
        internal = DepthHigh(art.art.lfo1InternalDepth);
        delayOver = kVoiceLfo1DelayOver;
        break;
    }
    // The numbers are crossed: the wheel answers to mode 3 or kind 4, the LFO's own controller to
    // mode 4 or kind 3.
    const bool follows = wheel ? (mode == 3 || kind == 4) : (mode == 4 || kind == 3);
    if (!follows || !on)
        return;
    // A control depth of 1000 gives 500 at value 64 and 992 at 127. The internal depth is added
    // from mode 3 up; a voice that follows only through its kind, with a lower mode, gets the
    // controller part alone.
    std::int32_t t = (control * static_cast<std::int32_t>(value)) >> 7;
    if (mode >= 3)
        t += internal;
    const std::uint16_t shift = KxDepthToShift(t);
    // Until the delay-over bit is set, the new shift goes to the separate after-delay field,
    // narrowed to a byte, and the live shift stays untouched.
    const bool delayDone = (KxVoiceFlags(v).load(std::memory_order_relaxed) & delayOver) != 0;
    switch (lfo) {
    case Lfo::Pitch:
        if (delayDone)
            v.lfo3Shift = shift;
        else
            v.lfo3ShiftAfterDelay = static_cast<std::uint8_t>(shift);
        break;
    case Lfo::Filter:
        if (delayDone)
            v.lfo2Shift = shift;
        else
            v.lfo2ShiftAfterDelay = static_cast<std::uint8_t>(shift);
        break;
    case Lfo::Amplitude:
        if (delayDone)
            v.lfo1Shift = shift;
        else
            v.lfo1ShiftAfterDelay = static_cast<std::uint8_t>(shift);
        break;
    }
}

// LFO depths of the channel's sampler voices after a change of `controller` (1, 2, 4 or
// channel pressure 0xD0).
void UpdateChannelLfos(KxEngineContext& ctx, unsigned controller, unsigned value) noexcept
{
    if (!KxSamplerMode(ctx))
        return;
    ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
        if (!Sounding(v) || !SamplerVoice(v))
            return;
        const tagParameters* art = KxVoiceArticulation(ctx, v);
        if (art == nullptr)
            return;
        // The wheel is offered to all three LFOs, the other sources to one each; UpdateLfoDepth
        // then drops the LFOs that do not follow the source.
        switch (controller) {
        case kCcModWheel:
            UpdateLfoDepth(v, *art, Lfo::Pitch, true, value);
            UpdateLfoDepth(v, *art, Lfo::Filter, true, value);
            UpdateLfoDepth(v, *art, Lfo::Amplitude, true, value);
            break;
        case kCcBreath:
            UpdateLfoDepth(v, *art, Lfo::Amplitude, false, value);
            break;
        case kCcFoot:
            UpdateLfoDepth(v, *art, Lfo::Filter, false, value);
            break;
        default:  // channel pressure
            UpdateLfoDepth(v, *art, Lfo::Pitch, false, value);
            break;
        }
    });
}

// The GM vibrato depth shift of the channel's GM parameter set for a controller value.
std::uint16_t GmDepthShift(const KxEventContext& ev, unsigned value) noexcept
{
    if (ev.gmSet == nullptr)
        return kDefaultGmDepthShift;
    // Higher controller values lower the shift, in steps at 25, 51, 76 and 101. With an upper
    // value of 6, controller 60 is step 2 and gives 4; with 3, controller 110 is step 4 and is
    // held at 0 rather than wrapping below zero.
    const unsigned step = value < 25 ? 0 : value <= 50 ? 1 : value <= 75 ? 2 : value <= 100 ? 3 : 4;
    const unsigned upper = ev.gmSet->vibratoUpper;
    return static_cast<std::uint16_t>(upper > step ? upper - step : 0);
}

// Cutoff of the channel's sampler voices whose filter follows `code` (a controller number,
// or 127 for channel pressure).
void FilterVoices(KxEngineContext& ctx, unsigned code, unsigned value) noexcept
{
    ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
        if (!Sounding(v) || !SamplerVoice(v))
            return;
        const std::uint32_t flags = KxVoiceFlags(v).load(std::memory_order_relaxed);
        // The voice flags hold the controller code its filter follows. Pressure can use 127
        // because no control change handled here passes that number.
        if (((flags & kVoiceCutoffControllerMask) >> kVoiceCutoffControllerShift) != code)
            return;
        if (const tagParameters* art = KxVoiceArticulation(ctx, v))
            KxFilterController(value, v, *art);
    });
}

// 15-bit level of a stereo-pair voice from its level before pan folding.
void FoldPanIntoLevel(tagKXVoice& v) noexcept
{
    // A pan of 16384 passes the level unchanged. With attenGain 20000 and pan 8192 the level is
    // 10000, and a resonance gain of 32768 halves that to a volume of 5000. The cap at 0x7FFF is
    // applied before the resonance gain.
    const std::uint32_t pan = (KxPlayFlags(v).load(std::memory_order_relaxed) & kPlayNoRefill) ? v.panTargetR
                                                                                             : v.panTargetL;
    const std::uint32_t level = std::min<std::uint32_t>((std::uint32_t{v.attenGain} * pan) >> 14, 0x7FFF);
    v.volumeBeforeResonance = static_cast<std::uint16_t>(level);
    v.volume = static_cast<std::uint16_t>((level * v.resonanceGain) >> 16);
}

unsigned PanSide(unsigned pan) noexcept
{
    return pan <= 45 ? 1 : pan >= 83 ? 2 : 0;  // left, right, centre
}

void Pan(KxEngineContext& ctx, unsigned value) noexcept
{
    KxEventContext& ev = ctx.event;
    ev.portState->pan[ev.channel] = static_cast<std::uint8_t>(value);
    const unsigned side = PanSide(value);
    ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
        if (!Sounding(v))
            return;
        // Voices with the ramp-pan flag get the pan law for the exact value. The others only
        // change kernel when the zone changes: 0-45 left, 46-82 centre, 83-127 right; on the drum
        // channel they keep their kernel.
        if (KxPlayFlags(v).load(std::memory_order_relaxed) & kPlayRampPan) {
            const tagParameters* art = KxVoiceArticulation(ctx, v);
            if (art == nullptr)
                return;
            KxPanLaw(v, *art, value);
            // The folding reads the pan targets, so it has to follow the pan law.
            if (KxVoiceFlags(v).load(std::memory_order_relaxed) & kVoicePairLevel)
                FoldPanIntoLevel(v);
        } else if (ev.channel != kDrumChannel) {
            // The 16-bit kernels' side follows the pan zone; family and send stay.
            v.kernelIndex = KernelIndex(KernelFamily(v.kernelIndex), KernelNoSend(v.kernelIndex), side);
        }
    });
}

void Sustain(KxEngineContext& ctx, unsigned value) noexcept
{
    KxEventContext& ev = ctx.event;
    ev.portState->byteRows[kRowSustain][ev.channel] = static_cast<std::uint8_t>(value);
    const bool sampler = KxSamplerMode(ctx);
    // Lifting the pedal lets go only of keys in the sustained state; keys still held down by the
    // player are left alone.
    if (value < 64) {
        ForChannelVoices(ctx, [](tagKXVoice& v) noexcept {
            if (v.keyHeld == kKeySustained)
                v.keyHeld = kKeyReleased;
        });
    } else if (sampler) {
        ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
            if (!Sounding(v) || v.keyHeld != kKeyReleased)
                return;
            // Pressing the pedal can also catch a voice whose key is already up but which still
            // sounds, if its globals allow it. HoldKey still refuses voices under forced release.
            const tagGlobalParms* globals = KxVoiceGlobals(ctx, v);
            if (globals != nullptr && (globals->pedalWord & kPedalHoldsReleased))
                HoldKey(v);
        });
    }
    if (sampler)
        FilterVoices(ctx, kCcSustain, value);
    KxRefreshLevel(ctx, false);
}

void AllNotesOff(KxEngineContext& ctx) noexcept
{
    const KxEventContext& ev = ctx.event;
    const bool pedal = ev.portState->byteRows[kRowSustain][ev.channel] >= 40;
    ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
        if (pedal)
            HoldKey(v);
        else if (!(v.velocity & 0x8000))
            v.keyHeld = kKeyReleased;
    });
}

// Resonance of the sounding voices whose articulation takes it from controller slot
// `slot` (0: 18, 1: 19, 2: 80, 3: 81). The value stays in the articulation record.
void ResonanceController(KxEngineContext& ctx, unsigned slot, unsigned value) noexcept
{
    ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
        if (!Sounding(v))
            return;
        tagParameters* art = KxVoiceArticulation(ctx, v);
        if (art == nullptr)
            return;
        // The articulation must have the enable bit and name this slot in its 2-bit field;
        // controller 80, for example, arrives as slot 2 and is taken only where the field reads 2.
        const std::uint32_t word = art->art.lfoControlWord;
        if (!(word & kLfoResonanceControlled) || Bits(word, kLfoResonanceControllerShift, 2) != slot)
            return;
        art->art.filterWordB = WithBits(art->art.filterWordB, 0, 7, value);
    });
}

void ReverbSend(KxEngineContext& ctx, unsigned value) noexcept
{
    KxEventContext& ev = ctx.event;
    tagKXPortState& ps = *ev.portState;
    ps.byteRows[kRowCc91][ev.channel] = static_cast<std::uint8_t>(value);
    ps.reverbSendCopy[ev.channel] = static_cast<std::uint8_t>(value);
    // KxChannelSoundOff and KxResetChannel set this mark to 1; an explicit send value clears it.
    ps.programChanged[ev.channel] = 0;
    // The GM set takes the value only if some voice is assigned to this channel and port, whether
    // or not it is sounding.
    bool used = false;
    ForChannelVoices(ctx, [&](tagKXVoice&) noexcept { used = true; });
    if (used && ev.gmSet != nullptr)
        ev.gmSet->reverbSend = static_cast<std::uint16_t>(value);
    KxRefreshLevel(ctx, false);
}

void ApplyTuning(KxEngineContext& ctx) noexcept
{
    const KxEventContext& ev = ctx.event;
    tagKXPortState& ps = *ev.portState;
    const unsigned ch = ev.channel;
    // Both ratios use 16384 as unity, so the shift by 14 brings their product back to that scale.
    ps.tuningRatio[ch] = static_cast<std::uint16_t>((std::uint32_t{ps.fineTuneRatio[ch]} * ps.coarseTuneRatio[ch]) >> 14);
    // The product with the bend can pass 16 bits: bend 32767 and tuning 34654 (coarse 76, fine
    // 127) give 69305, so it is handed on as 32 bits.
    KxApplyPitch(ctx, (std::uint32_t{ps.bendRatio[ch]} * ps.tuningRatio[ch]) >> 14);
}

void DataEntry(KxEngineContext& ctx, unsigned data) noexcept
{
    KxEventContext& ev = ctx.event;
    tagKXPortState& ps = *ev.portState;
    const unsigned ch = ev.channel;
    switch (ps.rpn[ch]) {
    case 0:  // bend range in semitones
        // Data beyond the table is ignored and the previous range stays in force.
        if (data < kBendRangeUnits.size()) {
            ps.bendRangeSemitones[ch] = static_cast<std::uint8_t>(data);
            ps.bendRangeUnits[ch] = kBendRangeUnits[data];
        }
        break;
    case 1: {  // fine tune: +-98 cents around 64 (64 is unity)
        ev.portBlock->ccData.rows[kCcRowFineTune][ch] = static_cast<std::uint8_t>(data);
        ps.fineTune[ch] = static_cast<std::uint8_t>(data);
        // KxBendRatio counts 32768 per 1/64 octave, so one data step is about 1.5 cents. Data 96
        // gives 32 x 2688 = 86016, which is entry 66 plus 160/256 of the way to the next: 16743 +
        // 113 = 16856.
        ps.fineTuneRatio[ch] = KxBendRatio((static_cast<std::int32_t>(data) - 64) * 2688);
        ApplyTuning(ctx);
        break;
    }
    case 2: {  // coarse tune: folded into 52-76, +-12 semitones around 64
        // Values up to an octave outside the range move back by 12, so 80 becomes 68 and 45
        // becomes 57; anything further is held at 76 or 52. This also keeps the table index below
        // within 0-24.
        unsigned folded = data;
        if (data >= 88)
            folded = kCoarseHigh;
        else if (data >= 77)
            folded = data - 12;
        else if (data <= 40)
            folded = kCoarseLow;
        else if (data <= 51)
            folded = data + 12;
        ev.portBlock->ccData.rows[kCcRowCoarseTune][ch] = static_cast<std::uint8_t>(folded);
        ps.coarseTune[ch] = static_cast<std::uint8_t>(folded);
        ps.coarseTuneRatio[ch] = kCoarseTuneTable[folded - kCoarseLow];
        ApplyTuning(ctx);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Turns a signed pitch offset into a ratio with 16384 as unity; 32768 units are one table step and
// 64 steps an octave. Offsets past an octave either way are held at the end entries, 8192 and
// 32767.
std::uint16_t KxBendRatio(std::int32_t x) noexcept
{
    const std::int32_t i = (x >> 15) + 64;
    if (i >= 128)
        return kBendTable[128];
    if (i < 0)
        return kBendTable[0];
    // The shift above rounds down, so the fraction counts upward for negative offsets too. For x =
    // -16384 the index is 63 and f is 128, giving 16208 + (176 x 128 >> 8) = 16296. Index 127
    // still has entry 128 to interpolate towards.
    const std::int32_t f = (x & 0x7FFF) >> 7;
    const std::int32_t lo = kBendTable[static_cast<std::size_t>(i)];
    const std::int32_t hi = kBendTable[static_cast<std::size_t>(i + 1)];
    return static_cast<std::uint16_t>(lo + (((hi - lo) * f) >> 8));
}

void KxStoreController(KxEngineContext& ctx, unsigned row, std::uint8_t value) noexcept
{
    const KxEventContext& ev = ctx.event;
    const unsigned ch = ev.channel & 0x0F;
    if (row < kControllerRows && ev.port < kPorts) {
        std::uint32_t link = ctx.watches[ev.port]->heads[row][ch].offset;
        // Passes the value to each register linked to this row and channel; offset 0 ends the
        // chain. A link is checked before it is resolved, and the length limit stops a chain that
        // loops. Either case ends the walk and is counted, while the table write below still
        // happens.
        for (unsigned n = 0; link != 0; ++n) {
            if (n >= kMaxRegisterChain || !KxIsRegister(ctx, link)) {
                ++ctx.stats.registerLinksRefused;
                break;
            }
            tagMAREG* reg = ctx.arena.At<tagMAREG>(link);
            reg->value = value;
            link = reg->next.offset;
        }
    }
    if (row < 119 || row == kCcRowProgram)
        ev.portBlock->ccData.rows[row][ch] = value;
}

void KxControlChange(KxEngineContext& ctx) noexcept
{
    KxEventContext& ev = ctx.event;
    tagKXPortState& ps = *ev.portState;
    const unsigned ch = ev.channel;
    const unsigned cc = ev.data1 & 0x7F;
    const unsigned value = ev.data2 & 0x7F;
    const bool sampler = KxSamplerMode(ctx);

    switch (cc) {
    case kCcModWheel:
        ps.byteRows[kRowModWheel][ch] = static_cast<std::uint8_t>(value);
        ps.gmDepthShiftWheel[ch] = GmDepthShift(ev, value);
        UpdateChannelLfos(ctx, cc, value);
        FilterVoices(ctx, cc, value);
        break;
    case kCcBreath:
    case kCcFoot:
        ps.byteRows[KxControllerRow(cc)][ch] = static_cast<std::uint8_t>(value);
        // Wheel, breath and foot share one stored GM depth shift, so the controller received last
        // decides it.
        ps.gmDepthShiftWheel[ch] = GmDepthShift(ev, value);
        UpdateChannelLfos(ctx, cc, value);
        FilterVoices(ctx, cc, value);
        break;
    case 5: case 16: case 17: case 65: case 66: case 92: case 93: case 94: case 95:
        ps.byteRows[KxControllerRow(cc)][ch] = static_cast<std::uint8_t>(value);
        KxRefreshLevel(ctx, false);
        break;
    case kCcDataEntry:
        DataEntry(ctx, value);
        break;
    case kCcVolume:
        // Volume is the one controller that passes true, which makes KxRefreshLevel take the new
        // value from the event itself.
        KxRefreshLevel(ctx, true);
        break;
    case kCcPan:
        Pan(ctx, value);
        break;
    case kCcExpression:
        ps.expression[ch] = static_cast<std::uint16_t>(value);
        // Adding 1 makes full expression a factor of 128, so after the shift by 7 in
        // KxChannelLevel expression 127 leaves the volume unchanged.
        KxChannelLevel(ctx, value + 1, ps.volume[ch]);
        break;
    case 12: case 13: case 82: case 83: case kCcSoftPedal:
        ps.byteRows[KxControllerRow(cc)][ch] = static_cast<std::uint8_t>(value);
        if (sampler)
            FilterVoices(ctx, cc, value);
        KxRefreshLevel(ctx, false);
        break;
    case 18: case 19: case 80: case 81:
        ps.byteRows[KxControllerRow(cc)][ch] = static_cast<std::uint8_t>(value);
        if (sampler)
            ResonanceController(ctx, cc == 18 ? 0 : cc == 19 ? 1 : cc == 80 ? 2 : 3, value);
        KxRefreshLevel(ctx, false);
        break;
    case kCcSustain:
        Sustain(ctx, value);
        break;
    case kCcReverb:
        ReverbSend(ctx, value);
        break;
    case kCcRpnLsb:
        // Each half replaces its own 7 bits and keeps the other, so they may arrive in either
        // order. MSB 0 with LSB 2 selects 2, the coarse tune in DataEntry.
        ps.rpn[ch] = static_cast<std::uint16_t>((ps.rpn[ch] & 0x3F80) | value);
        break;
    case kCcRpnMsb:
        ps.rpn[ch] = static_cast<std::uint16_t>((value << 7) | (ps.rpn[ch] & 0x7F));
        break;
    case kCcResetAll:
        KxResetChannel(ctx, ch, ev.port);
        break;
    case kCcAllNotesOff:
        AllNotesOff(ctx);
        break;
    default:
        break;
    }
}

namespace {

// The note-off of a note whose release-trigger case was reserved: releases the note's
// voices (or holds them under the pedal), then starts the release voice at a level that
// falls with the age of the released note.
void ReleaseTriggerNoteOff(KxEngineContext& ctx, unsigned started) noexcept
{
    KxEventContext& ev = ctx.event;
    const unsigned key = ev.data1 & 0x7F;
    const bool pedalUp = ev.portState->byteRows[kRowSustain][ev.channel] < 64;
    std::uint32_t velocity = 0, age = 0;
    bool found = false;
    ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
        if (v.key != key)
            return;
        // A pedal that is down normally holds the key, but a voice from decay to release whose
        // articulation has the sustain-defeat bit is let go anyway.
        bool release = pedalUp;
        if (!release && v.state >= kStateDecay && v.state <= kStateRelease) {
            const tagParameters* art = KxVoiceArticulation(ctx, v);
            release = art != nullptr && (art->art.outputWord & kOutputSustainDefeat);
        }
        if (!release) {
            HoldKey(v);
        } else if (v.state != kStateFree) {
            v.keyHeld = kKeyReleased;
            // Voices with bit 15 set in their velocity do not supply the level. If several others
            // match, the last one walked supplies velocity and age.
            if (!(v.velocity & 0x8000)) {
                velocity = v.velocity;
                age = v.streamOrCount;
                found = true;
            }
        }
    });
    std::uint32_t level = 0;
    const tagParameters* art = started < kVoices ? KxVoiceArticulation(ctx, ctx.voices[started]) : nullptr;
    if (found && art != nullptr) {
        const unsigned decay = art->art.releaseHoldWord & kReleaseDecayMask;
        // A larger decay value makes the fade slower. With velocity 100, age 1048576 and decay 5,
        // the shifted age is 32768, the fade 32767 and the level 49. An old enough note reaches
        // level 0.
        const std::uint32_t fade = 0xFFFF - std::min<std::uint32_t>(age >> decay, 0xFFFF);
        level = (velocity * fade) >> 16;
    }
    // The level reaches KxStartVoice through the event's data2 with bit 15 set. The original value
    // is put back afterwards, so the caller finds its event unchanged. With no source voice the
    // level stays 0, but the voice is started all the same.
    const std::uint16_t data2 = ev.data2;
    ev.data2 = static_cast<std::uint16_t>(level | 0x8000);
    KxStartVoice(ctx, started);
    ev.data2 = data2;
}

}  // namespace

void KxNoteOff(KxEngineContext& ctx) noexcept
{
    const KxEventContext& ev = ctx.event;
    // Bit 15 marks a voice reserved for a release trigger; the low 15 bits are its index.
    if (ev.startedVoice & 0x8000) {
        ReleaseTriggerNoteOff(ctx, ev.startedVoice & 0x7FFF);
        return;
    }
    const unsigned key = ev.data1 & 0x7F;
    const bool pedalUp = ev.portState->byteRows[kRowSustain][ev.channel] < 64;
    const bool sampler = KxSamplerMode(ctx);
    ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
        if (v.key != key)
            return;
        // Same pedal rule as in ReleaseTriggerNoteOff, except that the articulation can override
        // the pedal in sampler mode only.
        bool release = pedalUp;
        if (!release && sampler && v.state >= kStateDecay && v.state <= kStateRelease) {
            const tagParameters* art = KxVoiceArticulation(ctx, v);
            release = art != nullptr && (art->art.outputWord & kOutputSustainDefeat);
        }
        if (release)
            v.keyHeld = kKeyReleased;
        else
            HoldKey(v);
    });
}

void KxChannelSoundOff(KxEngineContext& ctx) noexcept
{
    const KxEventContext& ev = ctx.event;
    ev.portState->programChanged[ev.channel] = 1;
    ForChannelVoices(ctx, [](tagKXVoice& v) noexcept {
        // Sampler voices play on; the rest are freed at once, without a release.
        if (!SamplerVoice(v))
            KxFreeVoiceNow(v);
    });
}

void KxPitchBend(KxEngineContext& ctx) noexcept
{
    const KxEventContext& ev = ctx.event;
    tagKXPortState& ps = *ev.portState;
    const unsigned ch = ev.channel;
    // The two 7-bit halves, high half in data2, give -8192 to 8191 with 0 at the centre. With 256
    // range units the lowest position is -2097152, table entry 0 and ratio 8192: an octave down.
    const std::int32_t b = static_cast<std::int32_t>(((ev.data2 & 0x7F) << 7) | (ev.data1 & 0x7F)) - 8192;
    const std::uint16_t ratio = KxBendRatio(b * static_cast<std::int32_t>(ps.bendRangeUnits[ch]));
    ps.bendRatio[ch] = ratio;
    KxApplyPitch(ctx, (std::uint32_t{ratio} * ps.tuningRatio[ch]) >> 14);
}

void KxChannelPressure(KxEngineContext& ctx) noexcept
{
    KxEventContext& ev = ctx.event;
    tagKXPortState& ps = *ev.portState;
    const unsigned value = ev.data1 & 0x7F;
    ps.byteRows[kRowPressure][ev.channel] = static_cast<std::uint8_t>(value);
    ps.gmDepthShiftPressure[ev.channel] = GmDepthShift(ev, value);
    // Pressure arrives in the first data byte, and 0xD0 takes the default branch of
    // UpdateChannelLfos, the pitch LFO.
    UpdateChannelLfos(ctx, 0xD0, value);
    if (KxSamplerMode(ctx))
        FilterVoices(ctx, 127, value);
    KxRefreshLevel(ctx, false);
}

void KxApplyPitch(KxEngineContext& ctx, std::uint32_t ratio) noexcept
{
    ForChannelVoices(ctx, [&](tagKXVoice& v) noexcept {
        if (v.oneShot == 2)
            return;
        // The step is always worked out from pitchRaw, so repeated bends do not add up. The 64-bit
        // product is capped instead of wrapping; ratio 32768 doubles the raw pitch.
        const std::uint64_t step = (std::uint64_t{ratio} * v.pitchRaw) >> 14;
        v.pitchStep = v.pitchBase = static_cast<std::uint32_t>(std::min<std::uint64_t>(step, UINT32_MAX));
    });
}

void KxChannelLevel(KxEngineContext& ctx, std::uint32_t e, std::uint32_t v) noexcept
{
    const KxEventContext& ev = ctx.event;
    tagKXPortState& ps = *ev.portState;
    const unsigned ch = ev.channel;
    // With expression 63 the factor e is 64, and volume 100 gives 6400 >> 7 = 50 before the
    // offset. The clamp then keeps an offset from pushing the level outside 0-127.
    const std::int64_t raw = ((std::int64_t{e} * v) >> 7) + ps.levelOffset[ch];
    const auto level = static_cast<std::uint32_t>(fx::clamp<std::int64_t>(raw, 0, 127));
    const std::uint16_t master = ctx.block->masterAttenuation;
    ForChannelVoices(ctx, [&](tagKXVoice& voice) noexcept {
        if (!Sounding(voice) || !SamplerVoice(voice))
            return;
        const tagParameters* art = KxVoiceArticulation(ctx, voice);
        const tagGlobalParms* globals = KxVoiceGlobals(ctx, voice);
        if (art != nullptr && globals != nullptr)
            KxVoiceLevel(voice, level, *art, *globals, master, ps);
    });
    // The coarse step is stored even when no voice sounds. Level 100 gives 0 and level 50 gives 2;
    // the top band from 112 uses 0xFFFF, and below 10 the step jumps from 4 to 16.
    std::uint16_t step;
    if (level >= 112)
        step = 0xFFFF;
    else if (level >= 85)
        step = 0;
    else if (level >= 60)
        step = 1;
    else if (level >= 40)
        step = 2;
    else if (level >= 25)
        step = 3;
    else if (level >= 10)
        step = 4;
    else
        step = 16;
    ps.coarseLevelStep[ch] = step;
}

void KxRefreshLevel(KxEngineContext& ctx, bool store) noexcept
{
    const KxEventContext& ev = ctx.event;
    tagKXPortState& ps = *ev.portState;
    const unsigned ch = ev.channel;
    // With store false the level is recomputed from the stored volume, because data2 then belongs
    // to another controller.
    if (store)
        ps.volume[ch] = static_cast<std::uint16_t>(ev.data2 & 0x7F);
    KxChannelLevel(ctx, (ps.expression[ch] & 0x7F) + 1u, ps.volume[ch] & 0x7F);
}

void KxResetChannel(KxEngineContext& ctx, unsigned channel, unsigned port) noexcept
{
    if (channel >= kChannels || port >= kPorts)
        return;
    tagKXPortState& ps = *ctx.portStates[port];
    const unsigned ch = channel;
    for (unsigned row = 0; row <= kRowKeyboard; ++row)
        ps.byteRows[row][ch] = 0;
    for (unsigned row : {kRowCc12, kRowCc13, kRowCc80, kRowCc81, kRowCc82, kRowCc83, kRowCc94, kRowCc95})
        ps.byteRows[row][ch] = kDefaultHighRow;
    ps.bendRatio[ch] = kUnityRatio;
    ps.gmDepthShiftWheel[ch] = kDefaultGmDepthShift;
    ps.gmDepthShiftPressure[ch] = kDefaultGmDepthShift;
    ps.pan[ch] = kDefaultPan;
    ps.reverbSendCopy[ch] = 64;
    ps.volume[ch] = kDefaultVolume;
    ps.coarseLevelStep[ch] = 0;
    ps.rpn[ch] = kRpnNone;
    ps.bendRangeUnits[ch] = kDefaultBendUnits;
    ps.levelOffset[ch] = 0;
    ps.expression[ch] = kDefaultExpression;
    ps.tuningRatio[ch] = kUnityRatio;
    ps.bendRangeSemitones[ch] = kDefaultBendSemitones;
    ps.fineTune[ch] = kDefaultTune;
    ps.coarseTune[ch] = kDefaultTune;
    ps.fineTuneRatio[ch] = kUnityRatio;
    ps.coarseTuneRatio[ch] = kUnityRatio;
    ps.programChanged[ch] = 1;
    ps.reserved43[ch] = 1;

    tagCCData& cc = ctx.block->ports[port].ccData;
    // Zeroing comes first because the lines below put non-zero defaults into some of the same
    // rows; the reverse order would wipe them. Rows from 119 up change only where one of those
    // lines names them.
    for (unsigned row = 0; row < 119; ++row)
        cc.rows[row][ch] = 0;
    for (unsigned c : {12u, 13u, 80u, 81u, 82u, 83u, 94u, 95u})
        cc.rows[c][ch] = kDefaultHighRow;
    cc.rows[kCcPan][ch] = kDefaultPan;
    cc.rows[kCcVolume][ch] = static_cast<std::uint8_t>(kDefaultVolume);
    cc.rows[kCcExpression][ch] = static_cast<std::uint8_t>(kDefaultExpression);
    cc.rows[kCcRowFineTune][ch] = kDefaultTune;
    cc.rows[kCcRowCoarseTune][ch] = kDefaultTune;
}

void KxResetAllChannels(KxEngineContext& ctx) noexcept
{
    // Emptying the queue first keeps events deferred before the reset from being applied to the
    // fresh state.
    ctx.deferred = KxDeferredQueue{};
    for (unsigned p = 0; p < kPorts; ++p)
        for (unsigned ch = 0; ch < kChannels; ++ch)
            KxResetChannel(ctx, ch, p);
}

}  // namespace orbi::kx
