/*
 * Builds the articulation of a plain DLS instrument by writing 32-bit words at fixed places in a
 * template. RlDlsTemplate supplies the defaults, RlApplyArt1 cuts a chunk body into connections,
 * and RlApplyDlsConnection sends each one to a word chosen by its destination and, for some, its
 * source or control. Connections apply in file order, so a later one for the same word replaces
 * the earlier.
 */
#include "enginelink/dls_articulation.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/riff/riff.h"

namespace orbi::link {

namespace {

// The template as 35 words of the articulation, named by what a DLS connection puts there.
enum Word : unsigned {
    kSize = 0,
    kLfoFrequency = 1,
    kLfoDelay = 2,
    kLfoToAttenuation = 3,
    kLfoToPitch = 4,
    kLfoToAttenuationByWheel = 5,
    kLfoToPitchByWheel = 6,
    kEg1Attack = 7,
    kEg1Decay = 8,
    kEg1Sustain = 9,
    kEg1Release = 10,
    kEg1VelocityToAttack = 11,
    kEg1KeyToDecay = 12,
    kEg2Attack = 13,
    kEg2Decay = 14,
    kEg2Sustain = 15,
    kEg2Release = 16,
    kEg2VelocityToAttack = 17,
    kEg2KeyToDecay = 18,
    kEg2ToPitch = 19,
    // Words 20 to 34 have no name because no connection writes them; they keep their defaults.
    kWords = 35,
};
static_assert(kWords * 4 == kx::kArticulationBytes);

// A sustain of 65536000 is 1000 x 65536, which is 100 % in units of 0.1 %. The EG2 release of
// 0x04B00000 is 1200 x 65536, one doubling, so 2 seconds.
constexpr std::uint32_t kDefaults[kWords] = {
    kx::kArticulationBytes,
    0x0AE2504F, 0x80000000, 0, 0, 0, 0,                // LFO frequency and delay, depths
    0x80000000, 0xDC2B5F61, 65536000, 0xF7DBA42C,      // EG1 attack, decay, sustain, release
    0x80000000, 0x80000000,                            // EG1 velocity to attack, key to decay
    0x80000000, 0xDC2B5F61, 65536000, 0x04B00000,      // EG2 attack, decay, sustain, release
    0x80000000, 0x80000000, 0,                         // EG2 velocity and key scaling, EG2 to pitch
    0x7FFFFFFF, 0, 0x7FFFFFFF, 0,                      // decay 2 held, pre-attack levels
    0, 10, 0, 0, 0, 0, 2, 0, 3, 0x0014017F, 0x00033C80,
};

void SetWord(kx::tagParameters& t, unsigned word, std::int32_t value)
{
    std::memcpy(reinterpret_cast<std::uint8_t*>(&t.art) + 4 * word, &value, 4);
}

// A time of 0 is 1 s, scaled to 0.125 s, which is three halvings: -3600 x 65536. kDlsTimeNone
// passes through as 0 seconds and comes back as itself.
std::int32_t ScaledTime(std::int32_t t) { return RlTimeCentsFromSeconds(RlSecondsFromTimeCents(t) * kDecayScale); }

}  // namespace

double RlSecondsFromTimeCents(std::int32_t t)
{
    if (t == kDlsTimeNone)
        return 0.0;
    const double x = std::exp2(static_cast<double>(t) / kTimeCentsPerOctave);
    return std::floor((x + 0.0005) * 1000.0) * 0.001;
}

std::int32_t RlTimeCentsFromSeconds(double seconds)
{
    // Written as a negation so that a NaN also ends as no time.
    if (!(seconds >= 0.000001))
        return kDlsTimeNone;
    const double t = std::log2(seconds) * kTimeCentsPerOctave;
    // The limit is tested before the cast, because converting a double outside 32 bits is
    // undefined. The low end needs no test: a millionth of a second is about -20 octaves, and 32
    // bits reach past -27.
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

kx::tagParameters RlDlsTemplate()
{
    kx::tagParameters t{};
    for (unsigned w = 0; w < kWords; ++w)
        SetWord(t, w, static_cast<std::int32_t>(kDefaults[w]));
    return t;
}

void RlApplyDlsConnection(kx::tagParameters& t, const RlDlsConnection& c)
{
    switch (c.destination) {
    case kDlsDstAttenuation:
        SetWord(t, c.control == kDlsCtrlModWheel ? kLfoToAttenuationByWheel : kLfoToAttenuation, c.scale);
        break;
    case kDlsDstPitch:
        if (c.source != kDlsSrcLfo)
            SetWord(t, kEg2ToPitch, c.scale);
        else
            SetWord(t, c.control == kDlsCtrlModWheel ? kLfoToPitchByWheel : kLfoToPitch, c.scale);
        break;
    case kDlsDstLfoFrequency:
        SetWord(t, kLfoFrequency, c.scale);
        break;
    case kDlsDstLfoStartDelay:
        SetWord(t, kLfoDelay, c.scale);
        break;
    case kDlsDstEg1Attack:
        // An attack is rounded to milliseconds before the comparison, so 3.2 ms counts as 3 ms and
        // is stored as none. The velocity scaling is stored unchanged.
        if (c.source == kDlsSrcKeyOnVelocity)
            SetWord(t, kEg1VelocityToAttack, c.scale);
        else
            SetWord(t, kEg1Attack, RlSecondsFromTimeCents(c.scale) <= kShortestAttackSeconds ? kDlsTimeNone : c.scale);
        break;
    case kDlsDstEg1Decay:
        if (c.source == kDlsSrcKeyNumber)
            SetWord(t, kEg1KeyToDecay, c.scale);
        else
            SetWord(t, kEg1Decay, ScaledTime(c.scale));
        break;
    case kDlsDstEg1Release:
        SetWord(t, kEg1Release, ScaledTime(c.scale));
        break;
    case kDlsDstEg1Sustain:
        SetWord(t, kEg1Sustain, c.scale);
        break;
    // EG2 times are stored as given, without the shortest-attack test or the decay scale of EG1.
    case kDlsDstEg2Attack:
        SetWord(t, c.source == kDlsSrcKeyOnVelocity ? kEg2VelocityToAttack : kEg2Attack, c.scale);
        break;
    case kDlsDstEg2Decay:
        SetWord(t, c.source == kDlsSrcKeyNumber ? kEg2KeyToDecay : kEg2Decay, c.scale);
        break;
    case kDlsDstEg2Release:
        SetWord(t, kEg2Release, c.scale);
        break;
    case kDlsDstEg2Sustain:
        SetWord(t, kEg2Sustain, c.scale);
        break;
    default:
        break;
    }
}

void RlApplyArt1(kx::tagParameters& t, std::span<const std::uint8_t> body)
{
    if (body.size() < 8)
        return;
    // Both sizes are widened to 64 bits so that the offsets computed from them cannot wrap.
    const std::uint64_t header = orbi::riff::GetU32(body.data());
    const std::uint64_t count = orbi::riff::GetU32(body.data() + 4);
    if (header > body.size())
        return;
    // The body bounds the count: 36 bytes with a header of 8 leave room for 2 connections, even if
    // the count says 100.
    const std::uint64_t room = (body.size() - header) / kDlsConnectionBytes;
    for (std::uint64_t i = 0; i < count && i < room; ++i) {
        const std::uint8_t* p = body.data() + header + i * kDlsConnectionBytes;
        RlDlsConnection c;
        c.source = orbi::riff::GetU16(p);
        c.control = orbi::riff::GetU16(p + 2);
        c.destination = orbi::riff::GetU16(p + 4);
        c.transform = orbi::riff::GetU16(p + 6);
        c.scale = static_cast<std::int32_t>(orbi::riff::GetU32(p + 8));
        RlApplyDlsConnection(t, c);
    }
}

}  // namespace orbi::link
