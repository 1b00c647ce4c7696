/*
 * Holds the sound settings of one cell and moves them between the forms they take: members in
 * seconds, hertz and plain levels, the "wsmp" and "3kxa" chunks of an instrument file, a flat
 * structure, and the engine's live memory. ToArticulation and FromArticulation are the hub, since
 * saving, loading and engine updates all go through the record they build or read. After
 * SetZrPointers has bound engine memory, most parameter setters write through at once, while loops
 * and crossfades wait for UpdateZrMemory. A new field has to be added to each of these paths by
 * hand. The changed flag is raised by edits and cleared by a completed Load or Save.
 */
#include "instfile/subregion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "instfile/chunkids.h"
#include "instfile/damage.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wsmp.h"

using orbi::kx::Bits;
using orbi::kx::tagKXArticulation;
using orbi::kx::WithBits;
using orbi::riff::GetU16;
using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;
namespace kx = orbi::kx;

using namespace vox::chunk;

namespace {

// Times are stored as a base-2 logarithm, so 1 s is 0, 2 s is 78,643,200 and 0.5 s is -78,643,200.
// LFO rates in hertz use the same scale, so 8 Hz is 235,929,600.
constexpr double kTimecentScale = 1200.0 * 65536.0;  // 78,643,200 per octave
constexpr double kPercentScale = 655360.0;
constexpr double kFixedScale = 65536.0;
// Anything shorter than this, zero included, is stored as kTimeNotSet, because a logarithm has no
// value for zero.
constexpr double kMinSeconds = 0.000001;
// Floor for the first decay of EG1 and EG2, applied both when a parameter is set and when a record
// is read, so neither way in can leave a shorter decay.
constexpr double kMinDecay1 = 0.005;
// Upper limit that FromArticulation puts on the EG3 attack time read from a record.
constexpr double kMaxEg3Attack = 10.0;
// Stands in for an LFO rate that decodes to 0, which happens for kTimeNotSet and for rates that
// round to 0.000.
constexpr double kDefaultLfoHz = 3.0;
constexpr double kMaxFiniteDecay2 = 60.0;
// The one value that stands for an endless second decay in the members. It only has to lie above
// kMaxFiniteDecay2, so that Decay2ToStored turns it back into kTimeInfinite.
constexpr double kInfiniteDecay2 = 61.0;
constexpr DWORD kWsmpBytes = vox::kWsmpChunkBytes;
// The EG3 depth is a 12-bit two's complement field: -1 becomes 0xFFF and -1200 becomes 0xB50.
constexpr std::uint32_t kEg3DepthMask = 0xFFF;

// Shared by all subregions and not owned. While it is null, UpdateZrMemory can neither read nor
// set loop points in the engine.
IVoxEngineRegions* g_engineRegions = nullptr;

double Round3(double x) { return std::floor(x * 1000.0 + 0.5) / 1000.0; }

// A double cut toward zero into an int32, saturating (NaN gives 0).
std::int32_t SaturateTrunc(double x)
{
    // NaN has to go first: it fails both range tests below, and casting it to an integer is
    // undefined.
    if (std::isnan(x))
        return 0;
    x = std::trunc(x);
    // Both limits are exact as doubles, so what gets past these two tests fits the cast at the
    // end. Without them an out-of-range cast would be undefined.
    if (x >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (x <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

// Decay 2 above 60 s is stored as infinite.
std::int32_t Decay2ToStored(double seconds)
{
    // A decay of exactly 60 s is still stored as a time; 60.1 s and kInfiniteDecay2 both become
    // kTimeInfinite.
    return seconds > kMaxFiniteDecay2 ? kx::kTimeInfinite : SecondsToTimecents(seconds);
}

// Packs one envelope's modulation into 15 bits: bit 0 is on, bits 1 to 7 the source, bit 8 invert,
// then two bits each for attack, decay and release influence. On with source 1 and attack
// influence 2 gives 1 + 2 + 0x400 = 0x403. EG1 and EG2 share one word, so the masks keep one
// envelope's values out of the other's bits.
std::uint32_t EnvModBits(const CVoxSubregion::Envelope& e)
{
    return (e.on ? 1u : 0u) | ((e.source & 0x7Fu) << 1) | (e.invert ? 0x100u : 0u) |
           ((e.attackInfluence & 3u) << 9) | ((e.decayInfluence & 3u) << 11) | ((e.releaseInfluence & 3u) << 13);
}

// Inverse of EnvModBits. Each field is masked, so higher bits of `v` are ignored; FromArticulation
// relies on this when it passes the whole word for EG1 and the shifted word for EG2.
void EnvModFromBits(CVoxSubregion::Envelope& e, std::uint32_t v)
{
    e.on = v & 1;
    e.source = static_cast<BYTE>((v >> 1) & 0x7F);
    e.invert = (v >> 8) & 1;
    e.attackInfluence = static_cast<BYTE>((v >> 9) & 3);
    e.decayInfluence = static_cast<BYTE>((v >> 11) & 3);
    e.releaseInfluence = static_cast<BYTE>((v >> 13) & 3);
}

// Rates are stored on the time scale, so the time conversion yields hertz here. The zero test also
// catches kTimeNotSet, which decodes to 0.
double LfoHzFromStored(std::int32_t v)
{
    const double hz = TimecentsToSeconds(v);
    return hz == 0 ? kDefaultLfoHz : hz;
}

// Copies just the fields that EnvModBits packs and leaves times, levels and hold alone, so that
// modulation can be copied without changing the envelope's shape.
void CopyModulation(CVoxSubregion::Envelope& to, const CVoxSubregion::Envelope& from)
{
    to.on = from.on;
    to.invert = from.invert;
    to.source = from.source;
    to.attackInfluence = from.attackInfluence;
    to.decayInfluence = from.decayInfluence;
    to.releaseInfluence = from.releaseInfluence;
}

}  // namespace

// --- Conversions --------------------------------------------------------------------------

double TimecentsToSeconds(std::int32_t v)
{
    // The marker is not a logarithm and must not reach exp2. It gives 0, which SecondsToTimecents
    // turns back into the marker.
    if (v == kx::kTimeNotSet)
        return 0;
    return Round3(std::exp2(static_cast<double>(v) / kTimecentScale));
}

std::int32_t SecondsToTimecents(double seconds)
{
    // Written as a negated comparison so that NaN is caught along with zero, negative and tiny
    // values; `seconds < kMinSeconds` would let NaN through to the logarithm.
    if (!(seconds >= kMinSeconds))
        return kx::kTimeNotSet;
    return SaturateTrunc(std::log2(seconds) * kTimecentScale);
}

double PercentUnitsToValue(std::int32_t v) { return Round3(static_cast<double>(v) / kPercentScale); }

std::int32_t ValueToPercentUnits(double x) { return SaturateTrunc(x * kPercentScale); }

// Rounds to a whole number, although IntToFixed16 keeps a fraction. 12 goes to 786,432 and comes
// back as 12, while 1.5 goes to 98,304 and comes back as 2.
double Fixed16ToInt(std::int32_t v) { return std::round(static_cast<double>(v) / kFixedScale); }

std::int32_t IntToFixed16(double x) { return SaturateTrunc(x * kFixedScale); }

// The value is in cents with 16 fraction bits, where 6900 cents is 440 Hz. 452,198,400 is 6900
// cents and gives 440; 373,555,200 is 5700 cents, one octave lower, and gives 220.
double AbsolutePitchToHertz(std::int32_t v)
{
    return Round3(440.0 * std::exp2((static_cast<double>(v) / kFixedScale - 6900.0) / 1200.0));
}

// Hands back the former pointer so that a caller can put it back later. The object has to outlive
// its registration, since UpdateZrMemory calls it whenever a region is bound. Null unregisters.
IVoxEngineRegions* SetVoxEngineRegions(IVoxEngineRegions* regions)
{
    IVoxEngineRegions* previous = g_engineRegions;
    g_engineRegions = regions;
    return previous;
}

IVoxEngineRegions* GetVoxEngineRegions() { return g_engineRegions; }

// --- Lifetime -----------------------------------------------------------------------------

CVoxSubregion::CVoxSubregion()
{
    // EG2's release and LFO3's rate get starting values of their own here, in place of those the
    // members come with.
    m_eg2.release = 2.0;
    m_lfo3.frequency = 5.0;
}

// Runs the default constructor first, because CopyAll skips the engine binding and some other
// state; those members then start at their defaults instead of being taken from `other`.
CVoxSubregion::CVoxSubregion(const CVoxSubregion& other) : CVoxSubregion() { *this = other; }

// The target keeps its own engine binding, and the memory behind it is not written here;
// UpdateZrMemory has to follow before a bound target sounds like its source.
CVoxSubregion& CVoxSubregion::operator=(const CVoxSubregion& other)
{
    if (&other != this)
        CopyAll(other);
    // Set even on self-assignment. An assigned subregion counts as edited, whatever the state of
    // the source's flag.
    m_changed = 1;
    return *this;
}

// Shared by assignment and the copy constructor. The list is kept by hand, so a new setting that
// is missing here is silently lost on each copy.
void CVoxSubregion::CopyAll(const CVoxSubregion& o)
{
    // Everything but the engine binding, the import loop mode and the changed flag.
    m_eg1 = o.m_eg1;
    m_eg2 = o.m_eg2;
    m_lfo1 = o.m_lfo1;
    m_lfo2 = o.m_lfo2;
    m_lfo3 = o.m_lfo3;
    m_filter = o.m_filter;
    m_eg3Attack = o.m_eg3Attack;
    m_eg3Depth = o.m_eg3Depth;
    m_velocityResponse = o.m_velocityResponse;
    m_velocityCurveScaling = o.m_velocityCurveScaling;
    m_releaseVelocityResponse = o.m_releaseVelocityResponse;
    m_releaseTriggerDecay = o.m_releaseTriggerDecay;
    m_pan = o.m_pan;
    m_reserved2 = o.m_reserved2;
    m_channelOffset = o.m_channelOffset;
    m_startOffsetExtLow = o.m_startOffsetExtLow;
    m_startOffsetExtHigh = o.m_startOffsetExtHigh;
    m_sampleStartOffset = o.m_sampleStartOffset;
    m_pitchTrackingOff = o.m_pitchTrackingOff;
    m_dimensionBypass = o.m_dimensionBypass;
    m_attenController = o.m_attenController;
    m_attenControllerOn = o.m_attenControllerOn;
    m_attenControllerInvert = o.m_attenControllerInvert;
    m_attenThreshold = o.m_attenThreshold;
    m_selfMask = o.m_selfMask;
    m_sustainDefeat = o.m_sustainDefeat;
    m_msDecode = o.m_msDecode;
    std::memcpy(m_crossfade, o.m_crossfade, sizeof m_crossfade);
    m_unityNote = o.m_unityNote;
    m_fineTune = o.m_fineTune;
    m_attenuation = o.m_attenuation;
    m_loop = o.m_loop;
    m_engineModel = o.m_engineModel;
    m_upperVelocity = o.m_upperVelocity;
}

// --- Parameters ---------------------------------------------------------------------------

void CVoxSubregion::SetCrossfade(int point, int value)
{
    // Clamping comes before the narrowing, since a cast alone would turn 256 into 0.
    const BYTE v = static_cast<BYTE>(std::clamp(value, 0, 255));
    m_crossfade[point] = v;
    // Keeps the four points in rising order by dragging the others along instead of refusing the
    // value. From {0, 40, 80, 127}, setting point 1 to 100 lifts point 2 and gives {0, 100, 100,
    // 127}; setting point 2 to 20 lowers point 1 and gives {0, 20, 20, 127}. `point` must be 0 to
    // 3.
    for (int i = 0; i < point; ++i)
        m_crossfade[i] = std::min(m_crossfade[i], v);
    for (int i = point + 1; i < 4; ++i)
        m_crossfade[i] = std::max(m_crossfade[i], v);
}

// Each case stores the value in the members' own units and, when engine memory is bound, writes
// the converted value there too, so an edit is heard without a full UpdateZrMemory. The changed
// flag is raised before the id is looked at, so an unknown id raises it as well.
void CVoxSubregion::SetParam(int id, double value)
{
    m_changed = 1;
    // Null while no engine memory is bound; the members are then the sole copy.
    kx::tagParameters* e = m_engineArt;
    switch (id) {
    case ARTPARAM_ATTENUATION:
        m_attenuation = value;
        if (e)
            e->attenuation = ValueToPercentUnits(value);
        break;
    case ARTPARAM_EG1_PREATTACK:
        m_eg1.preAttack = value;
        if (e)
            e->art.eg1PreAttackLevel = ValueToPercentUnits(value);
        break;
    case ARTPARAM_EG1_ATTACK:
        m_eg1.attack = value;
        if (e)
            e->art.eg1AttackTime = SecondsToTimecents(value);
        break;
    case ARTPARAM_EG1_DECAY1:
        // The engine gets the floored member below and not the raw argument, so both copies agree:
        // a value of 0 is kept and sent as 0.005 s.
        m_eg1.decay1 = std::max(value, kMinDecay1);
        if (e)
            e->art.eg1Decay1Time = SecondsToTimecents(m_eg1.decay1);
        break;
    case ARTPARAM_EG1_SUSTAIN:
        m_eg1.sustain = value;
        if (e)
            e->art.eg1SustainLevel = ValueToPercentUnits(value);
        break;
    case ARTPARAM_EG1_DECAY2:
        m_eg1.decay2 = value;
        // The member keeps the exact number of seconds, but above 60 s the engine gets
        // kTimeInfinite.
        if (e)
            e->art.eg1Decay2Time = Decay2ToStored(value);
        break;
    case ARTPARAM_EG1_RELEASE:
        m_eg1.release = value;
        if (e)
            e->art.eg1ReleaseTime = SecondsToTimecents(value);
        break;
    case ARTPARAM_EG2_PREATTACK:
        m_eg2.preAttack = value;
        if (e)
            e->art.eg2PreAttackLevel = ValueToPercentUnits(value);
        break;
    case ARTPARAM_EG2_ATTACK:
        m_eg2.attack = value;
        if (e)
            e->art.eg2AttackTime = SecondsToTimecents(value);
        break;
    case ARTPARAM_EG2_DECAY1:
        m_eg2.decay1 = std::max(value, kMinDecay1);
        if (e)
            e->art.eg2Decay1Time = SecondsToTimecents(m_eg2.decay1);
        break;
    case ARTPARAM_EG2_SUSTAIN:
        m_eg2.sustain = value;
        if (e)
            e->art.eg2SustainLevel = ValueToPercentUnits(value);
        break;
    case ARTPARAM_EG2_DECAY2:
        m_eg2.decay2 = value;
        if (e)
            e->art.eg2Decay2Time = Decay2ToStored(value);
        break;
    case ARTPARAM_EG2_RELEASE:
        m_eg2.release = value;
        if (e)
            e->art.eg2ReleaseTime = SecondsToTimecents(value);
        break;
    case ARTPARAM_EG3_DEPTH:
        // The member keeps the whole signed number, and only the engine field is cut to 12 bits.
        // Depths outside -2048 to 2047 would therefore differ between the two.
        m_eg3Depth = SaturateTrunc(value);
        if (e)
            e->art.eg3Depth = static_cast<std::uint32_t>(m_eg3Depth) & kEg3DepthMask;
        break;
    case ARTPARAM_EG3_ATTACK:
        m_eg3Attack = value;
        if (e)
            e->art.eg3AttackTime = SecondsToTimecents(value);
        break;
    case ARTPARAM_LFO1_FREQUENCY:
        m_lfo1.frequency = value;
        // The value is in hertz; the time conversion is used because rates share its logarithmic
        // scale.
        if (e)
            e->art.lfo1Frequency = SecondsToTimecents(value);
        break;
    case ARTPARAM_LFO1_INTERNAL_DEPTH:
        m_lfo1.internalDepth = value;
        if (e)
            e->art.lfo1InternalDepth = IntToFixed16(value);
        break;
    case ARTPARAM_LFO1_EXTERNAL_DEPTH:
        m_lfo1.controlDepth = value;
        if (e)
            e->art.lfo1ControlDepth = IntToFixed16(value);
        break;
    case ARTPARAM_LFO2_FREQUENCY:
        m_lfo2.frequency = value;
        if (e)
            e->art.lfo2Frequency = SecondsToTimecents(value);
        break;
    case ARTPARAM_LFO2_INTERNAL_DEPTH:
        m_lfo2.internalDepth = value;
        if (e)
            e->art.lfo2InternalDepth = IntToFixed16(value);
        break;
    case ARTPARAM_LFO2_EXTERNAL_DEPTH:
        m_lfo2.controlDepth = value;
        if (e)
            e->art.lfo2ControlDepth = IntToFixed16(value);
        break;
    case ARTPARAM_LFO3_FREQUENCY:
        m_lfo3.frequency = value;
        if (e)
            e->art.lfo3Frequency = SecondsToTimecents(value);
        break;
    case ARTPARAM_LFO3_INTERNAL_DEPTH:
        m_lfo3.internalDepth = value;
        if (e)
            e->art.lfo3InternalDepth = IntToFixed16(value);
        break;
    case ARTPARAM_LFO3_EXTERNAL_DEPTH:
        m_lfo3.controlDepth = value;
        if (e)
            e->art.lfo3ControlDepth = IntToFixed16(value);
        break;
    case ARTPARAM_UPPER_VELOCITY:
        // Goes through the setter, which also writes the engine's copy.
        SetVelocityBound(SaturateTrunc(value));
        break;
    case ARTPARAM_FILTER_CUTOFF:
        // Only the low 7 bits reach the packed words, so useful values are 0 to 127. The filter
        // settings share two engine words, which WriteEngineFilter rebuilds whole.
        m_filter.cutoff = static_cast<BYTE>(SaturateTrunc(value));
        WriteEngineFilter();
        break;
    case ARTPARAM_FILTER_MIN_CUTOFF:
        m_filter.minimumCutoff = static_cast<BYTE>(SaturateTrunc(value));
        WriteEngineFilter();
        break;
    case ARTPARAM_FILTER_RESONANCE:
        m_filter.resonance = static_cast<BYTE>(SaturateTrunc(value));
        WriteEngineFilter();
        break;
    case ARTPARAM_VELOCITY_CURVE_SCALING:
        m_velocityCurveScaling = SaturateTrunc(value);
        if (e)
            e->art.velocityCurveScaling = static_cast<std::uint8_t>(m_velocityCurveScaling);
        break;
    case ARTPARAM_PAN: {
        // Pan is kept as a byte: 0 to 63 stand for themselves and -1 to -64 become 64 to 127, as
        // 63 minus the value. So -1 is stored as 64 and -64 as 127, and values beyond either end
        // stop at 63 or 127. Fractions are cut toward zero, which is why anything between -1 and 0
        // needs its own case: it must give 0 and not fall into the negative half.
        int pan;
        if (value > 63)
            pan = 63;
        else if (value >= 0)
            pan = SaturateTrunc(value);
        else if (value > -1)
            pan = 0;
        else if (value >= -64)
            pan = SaturateTrunc(63 - value);
        else
            pan = 127;
        m_pan = static_cast<BYTE>(pan);
        // The pan byte shares this word with pitch tracking, dimension bypass and the self mask,
        // so it is merged in and not assigned.
        if (e)
            e->art.keyboardWord = WithBits(e->art.keyboardWord, kx::kKeyboardPanShift, 8, m_pan);
        break;
    }
    case ARTPARAM_ATTEN_CC_THRESHOLD:
        // Only 7 bits belong to the threshold. The write below keeps the top bit that the engine's
        // byte already has.
        m_attenThreshold = static_cast<BYTE>(SaturateTrunc(value) & 0x7F);
        if (e)
            e->art.attenThreshold = static_cast<std::uint8_t>((e->art.attenThreshold & 0x80) | m_attenThreshold);
        break;
    case ARTPARAM_UNITY_NOTE:
        m_unityNote = static_cast<WORD>(SaturateTrunc(value));
        // Unity note and fine tune lie beside the articulation in the engine's parameters, as they
        // do in the file, where "wsmp" holds them and "3kxa" does not.
        if (e)
            e->unityNote = m_unityNote;
        break;
    case ARTPARAM_FINE_TUNE:
        m_fineTune = static_cast<short>(SaturateTrunc(value));
        if (e)
            e->fineTune = m_fineTune;
        break;
    case ARTPARAM_XFADE_IN_START:
    case ARTPARAM_XFADE_IN_FINISH:
    case ARTPARAM_XFADE_OUT_START:
    case ARTPARAM_XFADE_OUT_FINISH:
        // The four ids have to stay consecutive and in this order, because their distance from the
        // first one is the point's index. GetParam indexes the same way.
        SetCrossfade(id - ARTPARAM_XFADE_IN_START, SaturateTrunc(value));
        break;
    default:
        break;  // ids without a field are ignored
    }
}

// Reads the members and never the engine copy, so it answers the same whether or not memory is
// bound. Values come back as SetParam left them, after its floors, limits and cuts. Unknown ids
// give 0, which cannot be told from a real 0.
double CVoxSubregion::GetParam(int id) const
{
    switch (id) {
    case ARTPARAM_ATTENUATION: return m_attenuation;
    case ARTPARAM_EG1_PREATTACK: return m_eg1.preAttack;
    case ARTPARAM_EG1_ATTACK: return m_eg1.attack;
    case ARTPARAM_EG1_DECAY1: return m_eg1.decay1;
    case ARTPARAM_EG1_SUSTAIN: return m_eg1.sustain;
    case ARTPARAM_EG1_DECAY2: return m_eg1.decay2;
    case ARTPARAM_EG1_RELEASE: return m_eg1.release;
    case ARTPARAM_EG2_PREATTACK: return m_eg2.preAttack;
    case ARTPARAM_EG2_ATTACK: return m_eg2.attack;
    case ARTPARAM_EG2_DECAY1: return m_eg2.decay1;
    case ARTPARAM_EG2_SUSTAIN: return m_eg2.sustain;
    case ARTPARAM_EG2_DECAY2: return m_eg2.decay2;
    case ARTPARAM_EG2_RELEASE: return m_eg2.release;
    case ARTPARAM_EG3_DEPTH: return m_eg3Depth;
    case ARTPARAM_EG3_ATTACK: return m_eg3Attack;
    case ARTPARAM_LFO1_FREQUENCY: return m_lfo1.frequency;
    case ARTPARAM_LFO1_INTERNAL_DEPTH: return m_lfo1.internalDepth;
    case ARTPARAM_LFO1_EXTERNAL_DEPTH: return m_lfo1.controlDepth;
    case ARTPARAM_LFO2_FREQUENCY: return m_lfo2.frequency;
    case ARTPARAM_LFO2_INTERNAL_DEPTH: return m_lfo2.internalDepth;
    case ARTPARAM_LFO2_EXTERNAL_DEPTH: return m_lfo2.controlDepth;
    case ARTPARAM_LFO3_FREQUENCY: return m_lfo3.frequency;
    case ARTPARAM_LFO3_INTERNAL_DEPTH: return m_lfo3.internalDepth;
    case ARTPARAM_LFO3_EXTERNAL_DEPTH: return m_lfo3.controlDepth;
    case ARTPARAM_UPPER_VELOCITY: return m_upperVelocity;
    case ARTPARAM_FILTER_CUTOFF: return m_filter.cutoff;
    case ARTPARAM_FILTER_MIN_CUTOFF: return m_filter.minimumCutoff;
    case ARTPARAM_FILTER_RESONANCE: return m_filter.resonance;
    case ARTPARAM_VELOCITY_CURVE_SCALING: return m_velocityCurveScaling;
    // Undoes the byte form that SetParam stores: 64 gives -1 and 127 gives -64.
    case ARTPARAM_PAN: return m_pan >= 64 ? 63 - m_pan : m_pan;
    case ARTPARAM_ATTEN_CC_THRESHOLD: return m_attenThreshold;
    case ARTPARAM_UNITY_NOTE: return m_unityNote;
    case ARTPARAM_FINE_TUNE: return m_fineTune;
    case ARTPARAM_XFADE_IN_START:
    case ARTPARAM_XFADE_IN_FINISH:
    case ARTPARAM_XFADE_OUT_START:
    case ARTPARAM_XFADE_OUT_FINISH:
        return m_crossfade[id - ARTPARAM_XFADE_IN_START];
    default:
        return 0;
    }
}

// Besides SetParam, FromArticulation uses this too, so reading a record raises the changed flag
// and writes the bound to engine memory if any is attached.
void CVoxSubregion::SetVelocityBound(int bound)
{
    m_upperVelocity = bound;
    m_changed = 1;
    if (m_engineArt)
        m_engineArt->art.upperVelocity = static_cast<std::uint32_t>(bound);
}

void CVoxSubregion::SetPitchTrackingOff(BYTE value)
{
    // The field is 4 bits wide in the keyboard word, so the member is cut to match what a save and
    // reload would return.
    m_pitchTrackingOff = static_cast<BYTE>(value & 0xF);
    if (m_engineArt)
        m_engineArt->art.keyboardWord =
            WithBits(m_engineArt->art.keyboardWord, kx::kKeyboardPitchTrackingOffShift, 4, m_pitchTrackingOff);
}

// Rebuilds both filter words from the members after any filter edit, which saves each case from
// knowing the bit positions. Turbo lowpass and the resonance controller are not covered, as they
// live in the LFO control word.
void CVoxSubregion::WriteEngineFilter()
{
    if (!m_engineArt)
        return;
    ULONG a = 0, b = 0;
    PackFilter(a, b);
    m_engineArt->art.filterWordA = a;
    m_engineArt->art.filterWordB = b;
}

// --- Loops --------------------------------------------------------------------------------

void CVoxSubregion::SetLoop(const CVoxLoop* loop)
{
    // Null keeps the present loop. To remove a loop, set one with length 0, which is what saving
    // and UpdateZrMemory take to mean no loop.
    if (loop)
        m_loop = *loop;
}

void CVoxSubregion::SetLoop(ULONG start, ULONG length, ULONG type)
{
    m_loop.startFrame = start;
    m_loop.lengthFrames = length;
    m_loop.type = type;
}

void CVoxSubregion::GetLoop(CVoxLoop* loop) const
{
    // Here and in the overload below, a null output is skipped, so a caller can ask for just the
    // parts it needs.
    if (loop)
        *loop = m_loop;
}

void CVoxSubregion::GetLoop(ULONG* start, ULONG* length, ULONG* type) const
{
    if (start)
        *start = m_loop.startFrame;
    if (length)
        *length = m_loop.lengthFrames;
    if (type)
        *type = m_loop.type;
}

// --- Filter words -------------------------------------------------------------------------

void CVoxSubregion::PackFilter(ULONG& a, ULONG& b) const
{
    // Packs all filter settings but turbo lowpass and the resonance controller with its on flag,
    // which ToArticulation puts in the LFO control word. The 7-bit masks keep each value out of
    // its neighbours' bits. The velocity curve is shifted unmasked, so it has to fit the 4 bits
    // that UnpackFilter reads.
    const Filter& f = m_filter;
    a = (f.cutoff & 0x7Fu) | (f.on ? kx::kFilterAOn : 0u) | ((f.cutoffController & 0x7Fu) << kx::kFilterAControllerShift) |
        (f.cutoffControlled ? kx::kFilterAControlled : 0u) | ((f.minimumCutoff & 0x7Fu) << kx::kFilterAMinimumShift) |
        (f.cutoffControllerInvert ? kx::kFilterAInvert : 0u);
    // The dynamic setting is stored inverted: a set bit means off, so a zero word reads as dynamic
    // on. UnpackFilter tests for the clear bit to match.
    b = (f.resonance & 0x7Fu) | (f.dynamic ? 0u : kx::kFilterBDynamicOff) |
        ((f.breakpoint & 0x7Fu) << kx::kFilterBBreakpointShift) | (f.keyboardTracking ? kx::kFilterBKeyTracking : 0u) |
        (static_cast<ULONG>(f.velocityCurve) << kx::kFilterBCurveShift) |
        (static_cast<ULONG>(f.type) << kx::kFilterBTypeShift);
}

// Inverse of PackFilter. It leaves turbo lowpass and the resonance controller untouched;
// FromArticulation reads those from the LFO control word.
void CVoxSubregion::UnpackFilter(ULONG a, ULONG b)
{
    Filter& f = m_filter;
    f.cutoff = static_cast<BYTE>(a & 0x7F);
    f.on = (a & kx::kFilterAOn) != 0;
    f.cutoffController = static_cast<BYTE>(Bits(a, kx::kFilterAControllerShift, 7));
    f.cutoffControlled = (a & kx::kFilterAControlled) != 0;
    f.minimumCutoff = static_cast<BYTE>(Bits(a, kx::kFilterAMinimumShift, 7));
    f.cutoffControllerInvert = (a & kx::kFilterAInvert) != 0;
    f.resonance = static_cast<BYTE>(b & 0x7F);
    f.dynamic = (b & kx::kFilterBDynamicOff) == 0;
    f.breakpoint = static_cast<BYTE>(Bits(b, kx::kFilterBBreakpointShift, 7));
    f.keyboardTracking = (b & kx::kFilterBKeyTracking) != 0;
    f.velocityCurve = static_cast<BYTE>(Bits(b, kx::kFilterBCurveShift, 4));
    f.type = static_cast<BYTE>(Bits(b, kx::kFilterBTypeShift, 8));
}

// Cuts to `n` decimals toward zero and does not round: 1.29 with `n` 1 becomes 12.9, then 12, then
// 1.2. The scaled number passes through an int32, so with `n` 3 results stop near 2,147,483.647.
double CVoxSubregion::RoundFloat(double x, int n)
{
    const double scale = std::pow(10.0, n);
    return static_cast<double>(SaturateTrunc(x * scale)) / scale;
}

// --- The "3kxa" record --------------------------------------------------------------------

tagKXArticulation CVoxSubregion::ToArticulation() const
{
    // Starts from zeros and then sets each field, so the record depends on the members alone. Two
    // members have no place in it, EG2's hold and LFO3's phase flip; the flat structure does carry
    // them.
    tagKXArticulation a{};
    a.size = kx::kArticulationBytes;
    a.lfo3Frequency = SecondsToTimecents(m_lfo3.frequency);
    a.eg3AttackTime = SecondsToTimecents(m_eg3Attack);
    a.lfo1InternalDepth = IntToFixed16(m_lfo1.internalDepth);
    a.lfo3InternalDepth = IntToFixed16(m_lfo3.internalDepth);
    a.lfo1ControlDepth = IntToFixed16(m_lfo1.controlDepth);
    a.lfo3ControlDepth = IntToFixed16(m_lfo3.controlDepth);
    a.eg1AttackTime = SecondsToTimecents(m_eg1.attack);
    a.eg1Decay1Time = SecondsToTimecents(m_eg1.decay1);
    a.eg1SustainLevel = ValueToPercentUnits(m_eg1.sustain);
    a.eg1ReleaseTime = SecondsToTimecents(m_eg1.release);
    // EG1 takes the low part of the word and EG2 the same layout kEnvModEg2Shift bits higher.
    a.envModulation = EnvModBits(m_eg1) | (EnvModBits(m_eg2) << kx::kEnvModEg2Shift);
    a.lfo1Frequency = SecondsToTimecents(m_lfo1.frequency);
    a.eg2AttackTime = SecondsToTimecents(m_eg2.attack);
    a.eg2Decay1Time = SecondsToTimecents(m_eg2.decay1);
    a.eg2SustainLevel = ValueToPercentUnits(m_eg2.sustain);
    a.eg2ReleaseTime = SecondsToTimecents(m_eg2.release);
    a.lfo2ControlDepth = IntToFixed16(m_lfo2.controlDepth);
    a.lfo2Frequency = SecondsToTimecents(m_lfo2.frequency);
    a.lfo2InternalDepth = IntToFixed16(m_lfo2.internalDepth);
    a.eg1Decay2Time = Decay2ToStored(m_eg1.decay2);
    a.eg1PreAttackLevel = ValueToPercentUnits(m_eg1.preAttack);
    a.eg2Decay2Time = Decay2ToStored(m_eg2.decay2);
    a.eg2PreAttackLevel = ValueToPercentUnits(m_eg2.preAttack);
    a.velocityResponse = m_velocityResponse;
    a.releaseVelocityResponse = m_releaseVelocityResponse;
    // The member is an int but the record has one byte, so only values from 0 to 255 survive a
    // save.
    a.velocityCurveScaling = static_cast<std::uint8_t>(m_velocityCurveScaling);
    a.attenThreshold = static_cast<std::uint8_t>(m_attenThreshold & 0x7F);
    a.engineModel = static_cast<std::uint32_t>(m_engineModel);
    a.sampleStartOffset = m_sampleStartOffset;
    a.keyboardWord = (m_pitchTrackingOff & 0xFu) | ((m_dimensionBypass & 0xFu) << kx::kKeyboardBypassShift) |
                     (static_cast<std::uint32_t>(m_pan) << kx::kKeyboardPanShift) |
                     (m_selfMask ? kx::kKeyboardSelfMask : 0u);
    // Gathers switches and controller numbers of all three LFOs, of the attenuation controller and
    // of the resonance controller. Each part is masked to its width so that it cannot spill into
    // the next. The attenuation controller sits at bit 9 by a plain number, and FromArticulation
    // reads it with the same 9.
    a.lfoControlWord = (static_cast<std::uint32_t>(m_lfo3.control) & 0xFu) | (m_lfo3.synch ? kx::kLfo3Sync : 0u) |
                       (m_filter.turboLowpass ? kx::kLfoTurboLowpass : 0u) |
                       (m_attenControllerInvert ? kx::kLfoAttenInvert : 0u) |
                       (m_attenControllerOn ? kx::kLfoAttenOn : 0u) | ((m_attenController & 0x7Fu) << 9) |
                       ((static_cast<std::uint32_t>(m_lfo2.control) & 0xFu) << kx::kLfo2ControlShift) |
                       (m_lfo2.synch ? kx::kLfo2Sync : 0u) |
                       (m_filter.resonanceControlled ? kx::kLfoResonanceControlled : 0u) |
                       (m_lfo2.flipPhase ? kx::kLfo2FlipPhase : 0u) |
                       ((static_cast<std::uint32_t>(m_lfo1.control) & 0xFu) << kx::kLfo1ControlShift) |
                       ((m_filter.resonanceController & 3u) << kx::kLfoResonanceControllerShift) |
                       (m_lfo1.synch ? kx::kLfo1Sync : 0u) | (m_lfo1.flipPhase ? kx::kLfo1FlipPhase : 0u);
    a.eg3Depth = static_cast<std::uint32_t>(m_eg3Depth) & kEg3DepthMask;
    // The mask 0xFC drops the low two bits of the extension byte, whose places belong to the two
    // flags. FromArticulation reads that byte with the flags still in it, so without the mask a
    // flag that was set in the file could not be switched off again: its old bit would come back
    // from the extension.
    a.outputWord = (m_reserved2 & 3u) | ((m_channelOffset & 0x3Fu) << kx::kOutputChannelOffsetShift) |
                   (m_msDecode ? kx::kOutputMsDecode : 0u) | (m_sustainDefeat ? kx::kOutputSustainDefeat : 0u) |
                   ((m_startOffsetExtLow & 0xFCu) << 8) | (static_cast<std::uint32_t>(m_startOffsetExtHigh) << 16);
    a.upperVelocity = static_cast<std::uint32_t>(m_upperVelocity);
    // The decay and EG1's hold flag share a word; the mask keeps the number from setting the flag.
    a.releaseHoldWord = (static_cast<std::uint32_t>(m_releaseTriggerDecay) & kx::kReleaseDecayMask) |
                        (m_eg1.hold ? kx::kReleaseEg1Hold : 0u);
    ULONG fa = 0, fb = 0;
    PackFilter(fa, fb);
    a.filterWordA = fa;
    a.filterWordB = fb;
    return a;
}

// Inverse of ToArticulation, with limits applied on the way in. Times and levels come back rounded
// to three decimals and depths to whole numbers, so a finer value set by hand changes slightly
// after a save and a load. The size word is not looked at. EG2's hold and LFO3's phase flip keep
// whatever they had.
void CVoxSubregion::FromArticulation(const tagKXArticulation& a)
{
    m_lfo3.frequency = TimecentsToSeconds(a.lfo3Frequency);
    m_eg3Attack = std::min(TimecentsToSeconds(a.eg3AttackTime), kMaxEg3Attack);
    m_lfo1.internalDepth = Fixed16ToInt(a.lfo1InternalDepth);
    m_lfo3.internalDepth = Fixed16ToInt(a.lfo3InternalDepth);
    m_lfo1.controlDepth = Fixed16ToInt(a.lfo1ControlDepth);
    m_lfo3.controlDepth = Fixed16ToInt(a.lfo3ControlDepth);
    m_eg1.attack = TimecentsToSeconds(a.eg1AttackTime);
    // The same floor as in SetParam. A kTimeNotSet here decodes to 0 and therefore becomes 0.005
    // s.
    m_eg1.decay1 = std::max(TimecentsToSeconds(a.eg1Decay1Time), kMinDecay1);
    m_eg1.sustain = PercentUnitsToValue(a.eg1SustainLevel);
    m_eg1.release = TimecentsToSeconds(a.eg1ReleaseTime);
    EnvModFromBits(m_eg1, a.envModulation);
    EnvModFromBits(m_eg2, a.envModulation >> kx::kEnvModEg2Shift);
    m_lfo1.frequency = LfoHzFromStored(a.lfo1Frequency);
    m_eg2.attack = TimecentsToSeconds(a.eg2AttackTime);
    m_eg2.decay1 = std::max(TimecentsToSeconds(a.eg2Decay1Time), kMinDecay1);
    m_eg2.sustain = PercentUnitsToValue(a.eg2SustainLevel);
    m_eg2.release = TimecentsToSeconds(a.eg2ReleaseTime);
    // This depth field can hold the time marker in place of a number. It is read as no depth,
    // since scaling it like a real depth would give a meaningless value.
    m_lfo2.controlDepth = a.lfo2ControlDepth == kx::kTimeNotSet ? 0 : Fixed16ToInt(a.lfo2ControlDepth);
    m_lfo2.frequency = LfoHzFromStored(a.lfo2Frequency);
    m_lfo2.internalDepth = Fixed16ToInt(a.lfo2InternalDepth);
    m_eg1.decay2 = TimecentsToSeconds(a.eg1Decay2Time);
    m_eg1.preAttack = PercentUnitsToValue(a.eg1PreAttackLevel);
    m_eg2.decay2 = TimecentsToSeconds(a.eg2Decay2Time);
    m_eg2.preAttack = PercentUnitsToValue(a.eg2PreAttackLevel);
    m_velocityResponse = a.velocityResponse;
    m_releaseVelocityResponse = a.releaseVelocityResponse;
    m_velocityCurveScaling = a.velocityCurveScaling;
    m_attenThreshold = static_cast<BYTE>(a.attenThreshold & 0x7F);
    m_engineModel = static_cast<int>(a.engineModel);
    m_sampleStartOffset = a.sampleStartOffset;
    m_pitchTrackingOff = static_cast<BYTE>(Bits(a.keyboardWord, kx::kKeyboardPitchTrackingOffShift, 4));
    m_dimensionBypass = static_cast<BYTE>(Bits(a.keyboardWord, kx::kKeyboardBypassShift, 4));
    m_pan = static_cast<BYTE>(Bits(a.keyboardWord, kx::kKeyboardPanShift, 8));
    m_selfMask = (a.keyboardWord & kx::kKeyboardSelfMask) != 0;
    const std::uint32_t w = a.lfoControlWord;
    m_lfo3.control = static_cast<int>(Bits(w, kx::kLfo3ControlShift, 4));
    m_lfo3.synch = (w & kx::kLfo3Sync) != 0;
    m_filter.turboLowpass = (w & kx::kLfoTurboLowpass) != 0;
    m_attenControllerInvert = (w & kx::kLfoAttenInvert) != 0;
    m_attenControllerOn = (w & kx::kLfoAttenOn) != 0;
    m_attenController = static_cast<BYTE>(Bits(w, 9, 7));
    m_lfo2.control = static_cast<int>(Bits(w, kx::kLfo2ControlShift, 4));
    m_lfo2.synch = (w & kx::kLfo2Sync) != 0;
    m_filter.resonanceControlled = (w & kx::kLfoResonanceControlled) != 0;
    m_lfo2.flipPhase = (w & kx::kLfo2FlipPhase) != 0;
    m_lfo1.control = static_cast<int>(Bits(w, kx::kLfo1ControlShift, 4));
    m_filter.resonanceController = static_cast<BYTE>(Bits(w, kx::kLfoResonanceControllerShift, 2));
    m_lfo1.synch = (w & kx::kLfo1Sync) != 0;
    m_lfo1.flipPhase = (w & kx::kLfo1FlipPhase) != 0;
    // The field is a 12-bit number in the record while the member is a signed int, so it needs a
    // conversion and not a plain cast.
    m_eg3Depth = kx::Eg3DepthFromFile(a.eg3Depth);
    m_reserved2 = static_cast<BYTE>(a.outputWord & 3);
    m_channelOffset = static_cast<BYTE>(Bits(a.outputWord, kx::kOutputChannelOffsetShift, 6));
    m_msDecode = (a.outputWord & kx::kOutputMsDecode) != 0;
    m_sustainDefeat = (a.outputWord & kx::kOutputSustainDefeat) != 0;
    // The extension's low two bits share their places with M/S decode and sustain defeat.
    m_startOffsetExtLow = static_cast<BYTE>(Bits(a.outputWord, 8, 8));
    m_startOffsetExtHigh = static_cast<WORD>(a.outputWord >> 16);
    // Raises the changed flag as a side effect, which Load has to undo at its end.
    SetVelocityBound(static_cast<int>(a.upperVelocity));
    m_releaseTriggerDecay = static_cast<int>(a.releaseHoldWord & kx::kReleaseDecayMask);
    m_eg1.hold = (a.releaseHoldWord & kx::kReleaseEg1Hold) != 0;
    // Comes after the LFO control word was read, but the order does not matter: the two steps set
    // different filter fields.
    UnpackFilter(a.filterWordA, a.filterWordB);
}

// Lays out the record by explicit offsets, so the bytes do not depend on how the compiler pads the
// structure: size at 0, ten words from 4, envelope modulation at 44, twelve words from 48, four
// single bytes at 96 to 99, ten words from 100, ending at 140. The order inside the arrays is the
// file format. EG1 attack, for instance, is entry 6 of the first array and lands at 4 + 24 = 28.
// ArticulationFromBytes must use the same offsets.
void CVoxSubregion::ArticulationToBytes(const tagKXArticulation& a, BYTE out[kx::kArticulationBytes])
{
    PutU32(out + 0, a.size);
    const std::int32_t words1[] = {a.lfo3Frequency,   a.eg3AttackTime,    a.lfo1InternalDepth, a.lfo3InternalDepth,
                                   a.lfo1ControlDepth, a.lfo3ControlDepth, a.eg1AttackTime,     a.eg1Decay1Time,
                                   a.eg1SustainLevel,  a.eg1ReleaseTime};
    for (std::size_t i = 0; i < std::size(words1); ++i)
        PutU32(out + 4 + 4 * i, static_cast<std::uint32_t>(words1[i]));
    PutU32(out + 44, a.envModulation);
    const std::int32_t words2[] = {a.lfo1Frequency,    a.eg2AttackTime,     a.eg2Decay1Time, a.eg2SustainLevel,
                                   a.eg2ReleaseTime,    a.lfo2ControlDepth,  a.lfo2Frequency, a.lfo2InternalDepth,
                                   a.eg1Decay2Time,     a.eg1PreAttackLevel, a.eg2Decay2Time, a.eg2PreAttackLevel};
    for (std::size_t i = 0; i < std::size(words2); ++i)
        PutU32(out + 48 + 4 * i, static_cast<std::uint32_t>(words2[i]));
    out[96] = a.velocityResponse;
    out[97] = a.releaseVelocityResponse;
    out[98] = a.velocityCurveScaling;
    out[99] = a.attenThreshold;
    const std::uint32_t words3[] = {a.engineModel, a.sampleStartOffset, a.keyboardWord,    a.lfoControlWord,
                                    a.eg3Depth,    a.outputWord,        a.upperVelocity,   a.releaseHoldWord,
                                    a.filterWordA, a.filterWordB};
    for (std::size_t i = 0; i < std::size(words3); ++i)
        PutU32(out + 100 + 4 * i, words3[i]);
}

tagKXArticulation CVoxSubregion::ArticulationFromBytes(const BYTE in[kx::kArticulationBytes])
{
    tagKXArticulation a{};
    // Times under one second and negative depths are stored as negative numbers, so the unsigned
    // word is reinterpreted as signed: 0xFB500000 is -78,643,200, which is 0.5 s.
    auto i32 = [&](std::size_t off) { return static_cast<std::int32_t>(GetU32(in + off)); };
    a.size = GetU32(in);
    a.lfo3Frequency = i32(4);
    a.eg3AttackTime = i32(8);
    a.lfo1InternalDepth = i32(12);
    a.lfo3InternalDepth = i32(16);
    a.lfo1ControlDepth = i32(20);
    a.lfo3ControlDepth = i32(24);
    a.eg1AttackTime = i32(28);
    a.eg1Decay1Time = i32(32);
    a.eg1SustainLevel = i32(36);
    a.eg1ReleaseTime = i32(40);
    a.envModulation = GetU32(in + 44);
    a.lfo1Frequency = i32(48);
    a.eg2AttackTime = i32(52);
    a.eg2Decay1Time = i32(56);
    a.eg2SustainLevel = i32(60);
    a.eg2ReleaseTime = i32(64);
    a.lfo2ControlDepth = i32(68);
    a.lfo2Frequency = i32(72);
    a.lfo2InternalDepth = i32(76);
    a.eg1Decay2Time = i32(80);
    a.eg1PreAttackLevel = i32(84);
    a.eg2Decay2Time = i32(88);
    a.eg2PreAttackLevel = i32(92);
    a.velocityResponse = in[96];
    a.releaseVelocityResponse = in[97];
    a.velocityCurveScaling = in[98];
    a.attenThreshold = in[99];
    a.engineModel = GetU32(in + 100);
    a.sampleStartOffset = GetU32(in + 104);
    a.keyboardWord = GetU32(in + 108);
    a.lfoControlWord = GetU32(in + 112);
    a.eg3Depth = GetU32(in + 116);
    a.outputWord = GetU32(in + 120);
    a.upperVelocity = GetU32(in + 124);
    a.releaseHoldWord = GetU32(in + 128);
    a.filterWordA = GetU32(in + 132);
    a.filterWordB = GetU32(in + 136);
    return a;
}

void CVoxSubregion::WsmpToBytes(BYTE out[36]) const
{
    // Packs point 0 into the lowest byte and point 3 into the highest, so {0, 20, 100, 127}
    // becomes 0x7F641400. The last point is widened before its shift because a byte of 128 or more
    // shifted by 24 would overflow a signed int. Load unpacks in the same order.
    const DWORD crossfade = static_cast<DWORD>(m_crossfade[0]) | (m_crossfade[1] << 8) | (m_crossfade[2] << 16) |
                            (static_cast<DWORD>(m_crossfade[3]) << 24);
    // A length of 0 means the cell has no loop, and a null pointer passes that on.
    vox::WsmpChunkBytes(out, m_unityNote, m_fineTune, ValueToPercentUnits(m_attenuation), crossfade,
                        m_loop.lengthFrames != 0 ? &m_loop : nullptr);
}

// --- Load and save ------------------------------------------------------------------------

int CVoxSubregion::Load(HMMIO h, const MMCKINFO* list)
{
    // Walks the chunks of the list in whatever order they come and passes over unknown ones. A
    // repeated chunk overwrites the earlier one, and a missing chunk leaves its members as they
    // were. The result is 1 in each case; what was missing is left in m_lostChunk for the caller.
    bool sawArticulation = false, sawSample = false;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == k3kxa) {
            BYTE bytes[kx::kArticulationBytes];
            RiffReadChunkData(h, bytes, sizeof bytes, ck.cksize);
            FromArticulation(ArticulationFromBytes(bytes));
            sawArticulation = true;
        } else if (ck.ckid == kWsmp) {
            const vox::WsmpRecord w = vox::ReadWsmpChunk(h, ck);
            sawSample = true;
            m_unityNote = w.unityNote;
            m_fineTune = w.fineTune;
            m_attenuation = PercentUnitsToValue(w.attenuation);
            // Byte `i` of the options word is crossfade point `i`. The values are taken as stored,
            // without the ordering that SetCrossfade keeps.
            for (int i = 0; i < 4; ++i)
                m_crossfade[i] = static_cast<BYTE>(w.options >> (8 * i));
            m_loop = w.firstLoop;
        }
        // Moves to the end of the chunk however much of it was read, so that the next descend
        // starts at a chunk header.
        mmioAscend(h, &ck, 0);
        // Clears the search record so that nothing of the last chunk carries over into the next
        // search.
        ck = MMCKINFO{};
    }
    // Emptied first, so a second Load does not report the loss of an earlier one.
    m_lostChunk.clear();
    // Names one chunk even if both are missing, and in that case it is "wsmp".
    if (!sawSample || !sawArticulation)
        m_lostChunk = vox::ChunkName(sawSample ? k3kxa : kWsmp, 0) + " is missing";
    // Any longer decay counts as endless and gets the one agreed value, so a stored 75 s reads as
    // 61 and is saved as kTimeInfinite. This runs after the loop, so it also covers values that
    // were there before when the record is missing.
    if (m_eg1.decay2 > kMaxFiniteDecay2)
        m_eg1.decay2 = kInfiniteDecay2;
    if (m_eg2.decay2 > kMaxFiniteDecay2)
        m_eg2.decay2 = kInfiniteDecay2;
    // Has to come last, because reading the record raises the flag through SetVelocityBound.
    m_changed = 0;
    return 1;
}

// Writes one list with "wsmp" first and "3kxa" second. The first failing step ends the save with
// 0, so the list may be left open in the file, and the changed flag stays set because it is
// cleared only once the list is closed.
int CVoxSubregion::Save(HMMIO h)
{
    MMCKINFO list{};
    if (!RiffCreateListChunk(h, &list, k3kxl))
        return 0;
    BYTE wsmp[kWsmpBytes];
    WsmpToBytes(wsmp);
    if (!RiffWriteDataChunk(h, kWsmp, wsmp, sizeof wsmp))
        return 0;
    BYTE art[kx::kArticulationBytes];
    // The record is built afresh from the members, so a save does not need engine memory to be
    // bound.
    ArticulationToBytes(ToArticulation(), art);
    if (!RiffWriteDataChunk(h, k3kxa, art, sizeof art))
        return 0;
    if (!RiffCloseChunk(h, &list))
        return 0;
    m_changed = 0;
    return 1;
}

// --- Packed copy --------------------------------------------------------------------------

void CVoxSubregion::ToFlatStructure(FlatSubregion& f) const
{
    // Clears the whole structure, padding included, before the fields are filled. The copy holds
    // the members' own units with no conversion, so unlike a trip through the "3kxa" record it
    // loses no decimals. The engine binding and the changed flag are not part of it.
    std::memset(&f, 0, sizeof f);
    f.eg1Attack = m_eg1.attack;
    f.eg1Decay1 = m_eg1.decay1;
    f.eg1Sustain = m_eg1.sustain;
    f.eg1Release = m_eg1.release;
    f.eg1Decay2 = m_eg1.decay2;
    f.eg1PreAttack = m_eg1.preAttack;
    f.eg1Hold = m_eg1.hold;
    f.eg1Invert = m_eg1.invert;
    f.eg1On = m_eg1.on;
    f.eg1Source = m_eg1.source;
    f.eg1AttackInfluence = m_eg1.attackInfluence;
    f.eg1DecayInfluence = m_eg1.decayInfluence;
    f.eg1ReleaseInfluence = m_eg1.releaseInfluence;
    f.eg2Attack = m_eg2.attack;
    f.eg2Decay1 = m_eg2.decay1;
    f.eg2Sustain = m_eg2.sustain;
    f.eg2Release = m_eg2.release;
    f.eg2Decay2 = m_eg2.decay2;
    f.eg2PreAttack = m_eg2.preAttack;
    // The record has no bit for this value, but the flat copy carries it so that a round trip
    // gives back the same members. LFO3's phase flip is treated alike, as lfo3Reserved.
    f.eg2Reserved = m_eg2.hold;
    f.eg2On = m_eg2.on;
    f.eg2Invert = m_eg2.invert;
    f.eg2Source = m_eg2.source;
    f.eg2AttackInfluence = m_eg2.attackInfluence;
    f.eg2DecayInfluence = m_eg2.decayInfluence;
    f.eg2ReleaseInfluence = m_eg2.releaseInfluence;
    f.eg3Attack = m_eg3Attack;
    f.eg3Depth = m_eg3Depth;
    f.lfo1Frequency = m_lfo1.frequency;
    f.lfo1InternalDepth = m_lfo1.internalDepth;
    f.lfo1ControlDepth = m_lfo1.controlDepth;
    f.lfo1Control = m_lfo1.control;
    f.lfo1FlipPhase = m_lfo1.flipPhase;
    f.lfo1Synch = m_lfo1.synch;
    f.lfo2Frequency = m_lfo2.frequency;
    f.lfo2InternalDepth = m_lfo2.internalDepth;
    f.lfo2ControlDepth = m_lfo2.controlDepth;
    f.lfo2Control = m_lfo2.control;
    f.lfo2FlipPhase = m_lfo2.flipPhase;
    f.lfo2Synch = m_lfo2.synch;
    f.lfo3Frequency = m_lfo3.frequency;
    f.lfo3InternalDepth = m_lfo3.internalDepth;
    f.lfo3ControlDepth = m_lfo3.controlDepth;
    f.lfo3Control = m_lfo3.control;
    f.lfo3Reserved = m_lfo3.flipPhase;
    f.lfo3Synch = m_lfo3.synch;
    f.filterOn = m_filter.on;
    f.filterCutoffControlled = m_filter.cutoffControlled;
    f.filterCutoffControllerInvert = m_filter.cutoffControllerInvert;
    f.filterResonanceControlled = m_filter.resonanceControlled;
    f.filterDynamic = m_filter.dynamic;
    f.filterKeyboardTracking = m_filter.keyboardTracking;
    f.filterTurboLowpass = m_filter.turboLowpass;
    f.filterType = m_filter.type;
    f.filterVelocityCurve = m_filter.velocityCurve;
    f.filterCutoff = m_filter.cutoff;
    f.filterCutoffController = m_filter.cutoffController;
    f.filterResonanceController = m_filter.resonanceController;
    f.filterMinimumCutoff = m_filter.minimumCutoff;
    f.filterResonance = m_filter.resonance;
    f.filterBreakpoint = m_filter.breakpoint;
    f.releaseTriggerDecay = m_releaseTriggerDecay;
    f.sampleStartOffset = m_sampleStartOffset;
    f.attenuation = m_attenuation;
    f.loopStart = m_loop.startFrame;
    f.loopLength = m_loop.lengthFrames;
    f.loopType = m_loop.type;
    f.engineModel = m_engineModel;
    f.upperVelocity = m_upperVelocity;
    f.startOffsetExtHigh = m_startOffsetExtHigh;
    f.unityNote = m_unityNote;
    f.fineTune = m_fineTune;
    f.velocityResponse = m_velocityResponse;
    f.velocityCurveScaling = m_velocityCurveScaling;
    f.releaseVelocityResponse = m_releaseVelocityResponse;
    f.pan = m_pan;
    f.reserved2 = m_reserved2;
    f.channelOffset = m_channelOffset;
    f.startOffsetExtLow = m_startOffsetExtLow;
    f.pitchTrackingOff = m_pitchTrackingOff;
    f.dimensionBypass = m_dimensionBypass;
    f.attenController = m_attenController;
    f.attenThreshold = m_attenThreshold;
    std::memcpy(f.crossfade, m_crossfade, sizeof m_crossfade);
    // Five switches share one word here, while the other booleans have fields of their own.
    // FromFlatStructure has to test the same five bits.
    f.flags = static_cast<std::uint16_t>((m_attenControllerOn ? kFlatSubAttenOn : 0) |
                                         (m_attenControllerInvert ? kFlatSubAttenInvert : 0) |
                                         (m_selfMask ? kFlatSubSelfMask : 0) |
                                         (m_sustainDefeat ? kFlatSubSustainDefeat : 0) |
                                         (m_msDecode ? kFlatSubMsDecode : 0));
}

// Takes the values as they are, without the limits that SetParam and FromArticulation apply, so
// the structure should come from ToFlatStructure. Neither the changed flag nor engine memory is
// touched, not even for the velocity bound, so a bound subregion needs UpdateZrMemory afterwards.
void CVoxSubregion::FromFlatStructure(const FlatSubregion& f)
{
    m_eg1.attack = f.eg1Attack;
    m_eg1.decay1 = f.eg1Decay1;
    m_eg1.sustain = f.eg1Sustain;
    m_eg1.release = f.eg1Release;
    m_eg1.decay2 = f.eg1Decay2;
    m_eg1.preAttack = f.eg1PreAttack;
    m_eg1.hold = f.eg1Hold;
    m_eg1.invert = f.eg1Invert;
    m_eg1.on = f.eg1On;
    m_eg1.source = f.eg1Source;
    m_eg1.attackInfluence = f.eg1AttackInfluence;
    m_eg1.decayInfluence = f.eg1DecayInfluence;
    m_eg1.releaseInfluence = f.eg1ReleaseInfluence;
    m_eg2.attack = f.eg2Attack;
    m_eg2.decay1 = f.eg2Decay1;
    m_eg2.sustain = f.eg2Sustain;
    m_eg2.release = f.eg2Release;
    m_eg2.decay2 = f.eg2Decay2;
    m_eg2.preAttack = f.eg2PreAttack;
    m_eg2.hold = f.eg2Reserved;
    m_eg2.on = f.eg2On;
    m_eg2.invert = f.eg2Invert;
    m_eg2.source = f.eg2Source;
    m_eg2.attackInfluence = f.eg2AttackInfluence;
    m_eg2.decayInfluence = f.eg2DecayInfluence;
    m_eg2.releaseInfluence = f.eg2ReleaseInfluence;
    m_eg3Attack = f.eg3Attack;
    m_eg3Depth = f.eg3Depth;
    // The braces fill the fields by position: rate, internal depth, control depth, control, phase
    // flip, synch. Reordering the structure's fields would mix up values here without an error for
    // those of like type.
    m_lfo1 = Lfo{f.lfo1Frequency, f.lfo1InternalDepth, f.lfo1ControlDepth, f.lfo1Control, f.lfo1FlipPhase, f.lfo1Synch};
    m_lfo2 = Lfo{f.lfo2Frequency, f.lfo2InternalDepth, f.lfo2ControlDepth, f.lfo2Control, f.lfo2FlipPhase, f.lfo2Synch};
    m_lfo3 = Lfo{f.lfo3Frequency, f.lfo3InternalDepth, f.lfo3ControlDepth, f.lfo3Control, f.lfo3Reserved, f.lfo3Synch};
    m_filter.on = f.filterOn;
    m_filter.cutoffControlled = f.filterCutoffControlled;
    m_filter.cutoffControllerInvert = f.filterCutoffControllerInvert;
    m_filter.resonanceControlled = f.filterResonanceControlled;
    m_filter.dynamic = f.filterDynamic;
    m_filter.keyboardTracking = f.filterKeyboardTracking;
    m_filter.turboLowpass = f.filterTurboLowpass;
    m_filter.type = f.filterType;
    m_filter.velocityCurve = f.filterVelocityCurve;
    m_filter.cutoff = f.filterCutoff;
    m_filter.cutoffController = f.filterCutoffController;
    m_filter.resonanceController = f.filterResonanceController;
    m_filter.minimumCutoff = f.filterMinimumCutoff;
    m_filter.resonance = f.filterResonance;
    m_filter.breakpoint = f.filterBreakpoint;
    m_releaseTriggerDecay = f.releaseTriggerDecay;
    m_sampleStartOffset = f.sampleStartOffset;
    m_attenuation = f.attenuation;
    m_loop.startFrame = f.loopStart;
    m_loop.lengthFrames = f.loopLength;
    m_loop.type = f.loopType;
    m_engineModel = f.engineModel;
    m_upperVelocity = f.upperVelocity;
    m_startOffsetExtHigh = f.startOffsetExtHigh;
    m_unityNote = f.unityNote;
    m_fineTune = f.fineTune;
    m_velocityResponse = f.velocityResponse;
    m_velocityCurveScaling = f.velocityCurveScaling;
    m_releaseVelocityResponse = f.releaseVelocityResponse;
    m_pan = f.pan;
    m_reserved2 = f.reserved2;
    m_channelOffset = f.channelOffset;
    m_startOffsetExtLow = f.startOffsetExtLow;
    m_pitchTrackingOff = f.pitchTrackingOff;
    m_dimensionBypass = f.dimensionBypass;
    m_attenController = f.attenController;
    m_attenThreshold = f.attenThreshold;
    std::memcpy(m_crossfade, f.crossfade, sizeof m_crossfade);
    m_attenControllerOn = (f.flags & kFlatSubAttenOn) != 0;
    m_attenControllerInvert = (f.flags & kFlatSubAttenInvert) != 0;
    m_selfMask = (f.flags & kFlatSubSelfMask) != 0;
    m_sustainDefeat = (f.flags & kFlatSubSustainDefeat) != 0;
    m_msDecode = (f.flags & kFlatSubMsDecode) != 0;
}

// --- Engine copy --------------------------------------------------------------------------

void CVoxSubregion::SetZrPointers(kx::tagRegion* region, kx::tagParameters* parameters)
{
    // Both pointers are borrowed and must stay valid until they are replaced. Binding copies
    // nothing; UpdateZrMemory brings the engine in line. With null parameters the setters change
    // the members alone and UpdateZrMemory returns 0.
    m_engineRegion = region;
    m_engineArt = parameters;
}

// Needs bound parameters; UpdateZrMemory checks this before calling.
void CVoxSubregion::WriteEngineArticulation()
{
    // Every field from +4 on; the size word belongs to the loader.
    const tagKXArticulation a = ToArticulation();
    // The structure assignment below would replace the size word with the one ToArticulation sets,
    // so the present one is saved and put back.
    const std::uint32_t size = m_engineArt->art.size;
    m_engineArt->art = a;
    m_engineArt->art.size = size;
}

// Pushes all settings into the bound engine memory. Returns 0 when none is bound, and also when
// the loop could not be matched; in the second case everything except the loop is still written.
int CVoxSubregion::UpdateZrMemory()
{
    kx::tagParameters* e = m_engineArt;
    if (!e)
        return 0;
    e->unityNote = m_unityNote;
    e->fineTune = m_fineTune;
    e->attenuation = ValueToPercentUnits(m_attenuation);
    // The same packing as in WsmpToBytes, with point 0 in the lowest byte.
    e->crossfade = static_cast<std::uint32_t>(m_crossfade[0]) | (m_crossfade[1] << 8) | (m_crossfade[2] << 16) |
                   (static_cast<std::uint32_t>(m_crossfade[3]) << 24);

    int result = 1;
    kx::tagKXLoop loop{};
    // Without a region or a registered service the zeroed loop stands, which reads as "no loop". A
    // cell with a loop then gives 0 and one without gives 1.
    IVoxEngineRegions* engine = m_engineRegion ? g_engineRegions : nullptr;
    if (engine)
        engine->GetLoopPoints(m_engineRegion, &loop);
    // The engine marks a loop by a nonzero size and the cell by a nonzero length, so the two tests
    // differ on purpose.
    const bool engineLooped = loop.size != 0;
    const bool cellLooped = m_loop.lengthFrames != 0;
    if (engineLooped != cellLooped) {
        result = 0;  // a loaded region can neither gain nor lose its loop
    } else if (cellLooped) {
        // Only size, start and length are replaced; whatever else GetLoopPoints filled in goes
        // back unchanged.
        loop.size = kWsmpLoopBytes;
        loop.start = m_loop.startFrame;
        loop.length = m_loop.lengthFrames;
        if (engine)
            engine->SetLoopPoints(m_engineRegion, &loop);
    }
    WriteEngineArticulation();
    return result;
}

// --- Copying articulation -----------------------------------------------------------------

int CVoxSubregion::CopySubregionArt(const CVoxSubregion* from, ULONG groups)
{
    // Nothing to copy counts as success. Otherwise the result is that of UpdateZrMemory, so a
    // target without engine memory returns 0 although its members were copied. The velocity bound
    // and the engine model belong to no group and stay the target's own.
    if (!from || groups == 0)
        return 1;
    // Copying onto itself changes no members and leaves the changed flag alone, but still
    // refreshes the engine at the end.
    if (from != this) {
        const CVoxSubregion& o = *from;
        // Copies the whole envelope, its modulation included, so kArtGroupEgModulation adds
        // nothing for an envelope whose own group is chosen too.
        if (groups & kArtGroupEg1Lfo1) {
            m_eg1 = o.m_eg1;
            m_lfo1 = o.m_lfo1;
        }
        if (groups & kArtGroupEg2Lfo2) {
            m_eg2 = o.m_eg2;
            m_lfo2 = o.m_lfo2;
        }
        if (groups & kArtGroupEg3Lfo3) {
            m_eg3Attack = o.m_eg3Attack;
            m_eg3Depth = o.m_eg3Depth;
            m_lfo3 = o.m_lfo3;
        }
        if (groups & kArtGroupResponse) {
            m_velocityResponse = o.m_velocityResponse;
            m_velocityCurveScaling = o.m_velocityCurveScaling;
            m_releaseVelocityResponse = o.m_releaseVelocityResponse;
            m_releaseTriggerDecay = o.m_releaseTriggerDecay;
        }
        if (groups & kArtGroupMix) {
            m_attenuation = o.m_attenuation;
            m_pan = o.m_pan;
            m_reserved2 = o.m_reserved2;
            m_channelOffset = o.m_channelOffset;
            m_startOffsetExtLow = o.m_startOffsetExtLow;
            m_startOffsetExtHigh = o.m_startOffsetExtHigh;
            m_sampleStartOffset = o.m_sampleStartOffset;
            m_pitchTrackingOff = o.m_pitchTrackingOff;
            m_dimensionBypass = o.m_dimensionBypass;
            m_attenController = o.m_attenController;
            m_attenControllerOn = o.m_attenControllerOn;
            m_attenControllerInvert = o.m_attenControllerInvert;
            m_attenThreshold = o.m_attenThreshold;
            m_selfMask = o.m_selfMask;
            m_sustainDefeat = o.m_sustainDefeat;
            m_msDecode = o.m_msDecode;
            std::memcpy(m_crossfade, o.m_crossfade, sizeof m_crossfade);
        }
        if (groups & kArtGroupFilter)
            m_filter = o.m_filter;
        if (groups & kArtGroupSampler) {
            m_unityNote = o.m_unityNote;
            m_fineTune = o.m_fineTune;
            m_loop = o.m_loop;
        }
        // For copying modulation alone: the times and levels of both envelopes stay the target's.
        if (groups & kArtGroupEgModulation) {
            CopyModulation(m_eg1, o.m_eg1);
            CopyModulation(m_eg2, o.m_eg2);
        }
        m_changed = 1;
    }
    return UpdateZrMemory();
}

// Finer form of the copy above: each word of `masks` stands for one page of settings and each bit
// for one setting or a linked pair. The array needs at least 8 words, as indexes 0 to 5 and 7 are
// read; word 6 is not used here. The return value follows the same rules as in the other overload.
int CVoxSubregion::CopySubregionArt(const CVoxSubregion* from, const ULONG* masks)
{
    if (!from || !masks)
        return 1;
    if (from != this) {
        const CVoxSubregion& o = *from;
        // Tests one bit of one word. With masks[0] equal to 5, bits 0 and 2 are set, so EG1's
        // pre-attack and attack are copied and nothing else of that page.
        auto bit = [&](int word, int b) { return (masks[word] >> b) & 1u; };
        // EG1 and LFO1.
        if (bit(0, 0)) m_eg1.preAttack = o.m_eg1.preAttack;
        if (bit(0, 1)) m_eg1.sustain = o.m_eg1.sustain;
        if (bit(0, 2)) m_eg1.attack = o.m_eg1.attack;
        if (bit(0, 3)) m_eg1.decay1 = o.m_eg1.decay1;
        if (bit(0, 4)) m_eg1.hold = o.m_eg1.hold;
        if (bit(0, 5)) m_eg1.decay2 = o.m_eg1.decay2;
        if (bit(0, 6)) m_eg1.release = o.m_eg1.release;
        // Numbering skips bit 7 between the envelope and the LFO, as word 1 skips bit 6. The bit
        // numbers are a contract with whoever fills the masks, so gaps must not be closed.
        if (bit(0, 8)) m_lfo1.frequency = o.m_lfo1.frequency;
        if (bit(0, 9)) m_lfo1.internalDepth = o.m_lfo1.internalDepth;
        if (bit(0, 10)) m_lfo1.controlDepth = o.m_lfo1.controlDepth;
        if (bit(0, 11)) m_lfo1.control = o.m_lfo1.control;
        if (bit(0, 12)) m_lfo1.flipPhase = o.m_lfo1.flipPhase;
        if (bit(0, 13)) m_lfo1.synch = o.m_lfo1.synch;
        // EG2 and LFO2.
        if (bit(1, 0)) m_eg2.preAttack = o.m_eg2.preAttack;
        if (bit(1, 1)) m_eg2.sustain = o.m_eg2.sustain;
        if (bit(1, 2)) m_eg2.attack = o.m_eg2.attack;
        if (bit(1, 3)) m_eg2.decay1 = o.m_eg2.decay1;
        // EG2 has no bit for hold, so from here on its numbers run one lower than EG1's: the
        // second decay is bit 4 here and bit 5 in word 0.
        if (bit(1, 4)) m_eg2.decay2 = o.m_eg2.decay2;
        if (bit(1, 5)) m_eg2.release = o.m_eg2.release;
        if (bit(1, 7)) m_lfo2.frequency = o.m_lfo2.frequency;
        if (bit(1, 8)) m_lfo2.internalDepth = o.m_lfo2.internalDepth;
        if (bit(1, 9)) m_lfo2.controlDepth = o.m_lfo2.controlDepth;
        if (bit(1, 10)) m_lfo2.control = o.m_lfo2.control;
        if (bit(1, 11)) m_lfo2.flipPhase = o.m_lfo2.flipPhase;
        if (bit(1, 12)) m_lfo2.synch = o.m_lfo2.synch;
        // EG3 and LFO3.
        if (bit(2, 0)) m_eg3Attack = o.m_eg3Attack;
        if (bit(2, 1)) m_eg3Depth = o.m_eg3Depth;
        if (bit(2, 2)) m_lfo3.frequency = o.m_lfo3.frequency;
        if (bit(2, 3)) m_lfo3.internalDepth = o.m_lfo3.internalDepth;
        if (bit(2, 4)) m_lfo3.controlDepth = o.m_lfo3.controlDepth;
        if (bit(2, 5)) m_lfo3.control = o.m_lfo3.control;
        if (bit(2, 6)) m_lfo3.synch = o.m_lfo3.synch;
        // Response.
        if (bit(3, 0) || bit(3, 1)) m_velocityResponse = o.m_velocityResponse;
        if (bit(3, 2)) m_velocityCurveScaling = o.m_velocityCurveScaling;
        // Two bits lead to one stored byte, so either of them copies the whole of it. The velocity
        // response above, the attenuation and the filter's velocity curve work the same way.
        if (bit(3, 3) || bit(3, 4)) m_releaseVelocityResponse = o.m_releaseVelocityResponse;
        if (bit(3, 5)) m_releaseTriggerDecay = o.m_releaseTriggerDecay;
        // Mix.
        if (bit(4, 0)) m_pan = o.m_pan;
        if (bit(4, 1)) m_channelOffset = o.m_channelOffset;
        if (bit(4, 2)) m_sampleStartOffset = o.m_sampleStartOffset;
        if (bit(4, 3)) m_pitchTrackingOff = o.m_pitchTrackingOff;
        if (bit(4, 4)) m_dimensionBypass = o.m_dimensionBypass;
        // The controller number and its on flag travel together, since one without the other would
        // name a controller that is off or switch on the target's old one. The filter's cutoff and
        // resonance controllers are paired for the same reason.
        if (bit(4, 5)) {
            m_attenController = o.m_attenController;
            m_attenControllerOn = o.m_attenControllerOn;
        }
        if (bit(4, 6)) m_attenControllerInvert = o.m_attenControllerInvert;
        if (bit(4, 7)) m_attenThreshold = o.m_attenThreshold;
        if (bit(4, 8)) m_selfMask = o.m_selfMask;
        if (bit(4, 9)) m_sustainDefeat = o.m_sustainDefeat;
        if (bit(4, 10)) m_msDecode = o.m_msDecode;
        if (bit(4, 11) || bit(4, 12)) m_attenuation = o.m_attenuation;
        // One bit covers the three fields that are left in the output word.
        if (bit(4, 13)) {
            m_reserved2 = o.m_reserved2;
            m_startOffsetExtLow = o.m_startOffsetExtLow;
            m_startOffsetExtHigh = o.m_startOffsetExtHigh;
        }
        // Bits 14 to 17 choose crossfade points 0 to 3 one by one, so bit 16 copies point 2.
        for (int i = 0; i < 4; ++i)
            if (bit(4, 14 + i))
                m_crossfade[i] = o.m_crossfade[i];
        // Filter.
        if (bit(5, 0)) {
            m_filter.type = o.m_filter.type;
            m_filter.on = o.m_filter.on;
        }
        if (bit(5, 1)) {
            m_filter.cutoffController = o.m_filter.cutoffController;
            m_filter.cutoffControlled = o.m_filter.cutoffControlled;
        }
        if (bit(5, 2) || bit(5, 3)) m_filter.velocityCurve = o.m_filter.velocityCurve;
        if (bit(5, 4)) m_filter.cutoff = o.m_filter.cutoff;
        if (bit(5, 5)) m_filter.minimumCutoff = o.m_filter.minimumCutoff;
        if (bit(5, 6)) m_filter.resonance = o.m_filter.resonance;
        if (bit(5, 7)) m_filter.dynamic = o.m_filter.dynamic;
        if (bit(5, 8)) m_filter.keyboardTracking = o.m_filter.keyboardTracking;
        if (bit(5, 9)) m_filter.breakpoint = o.m_filter.breakpoint;
        if (bit(5, 10)) m_filter.turboLowpass = o.m_filter.turboLowpass;
        if (bit(5, 11)) {
            m_filter.resonanceController = o.m_filter.resonanceController;
            m_filter.resonanceControlled = o.m_filter.resonanceControlled;
        }
        if (bit(5, 12)) m_filter.cutoffControllerInvert = o.m_filter.cutoffControllerInvert;
        // EG modulation.
        if (bit(7, 0)) {
            // Source and on flag go together, as with the other controllers. Bits 0 to 4 of this
            // word serve EG1, and bits 5 to 9 repeat the same order for EG2.
            m_eg1.source = o.m_eg1.source;
            m_eg1.on = o.m_eg1.on;
        }
        if (bit(7, 1)) m_eg1.invert = o.m_eg1.invert;
        if (bit(7, 2)) m_eg1.attackInfluence = o.m_eg1.attackInfluence;
        if (bit(7, 3)) m_eg1.decayInfluence = o.m_eg1.decayInfluence;
        if (bit(7, 4)) m_eg1.releaseInfluence = o.m_eg1.releaseInfluence;
        if (bit(7, 5)) {
            m_eg2.source = o.m_eg2.source;
            m_eg2.on = o.m_eg2.on;
        }
        if (bit(7, 6)) m_eg2.invert = o.m_eg2.invert;
        if (bit(7, 7)) m_eg2.attackInfluence = o.m_eg2.attackInfluence;
        if (bit(7, 8)) m_eg2.decayInfluence = o.m_eg2.decayInfluence;
        if (bit(7, 9)) m_eg2.releaseInfluence = o.m_eg2.releaseInfluence;
        m_changed = 1;
    }
    // Writes all settings to the engine and not only the copied ones, as the packed words mix
    // chosen and unchosen fields.
    return UpdateZrMemory();
}
