/*
 * Picks the voice record a new note will play on and decides which sounding voices give way to it.
 * KxAllocVoice lets the governor adjust the limit, cuts what the new note silences, then tries for
 * a free voice. Failing that, it makes two separate choices: a victim that starts to fade now, and
 * a record handed over at once, preferably one already fading. The searches run through Scan with
 * a predicate, mostly taking the lowest EG1 level. Steals and cuts set the forced mark that later
 * predicates test, so the order of the steps matters.
 */
#include "engine/voice/voice_alloc.h"

#include <algorithm>

namespace orbi::kx {

namespace {

// The low two bits are no part of the count: a word of 40003 gives 40000, which just reaches
// kAgeYoung.
std::uint32_t Age(const tagKXVoice& v) noexcept { return v.streamOrCount & ~3u; }
bool IsFree(const tagKXVoice& v) noexcept { return v.state == kStateFree; }
bool Reserved(tagKXVoice& v) noexcept { return (KxPlayFlags(v).load(std::memory_order_relaxed) & kPlayReserved) != 0; }
bool Locked(tagKXVoice& v) noexcept
{
    return (KxVoiceFlags(v).load(std::memory_order_relaxed) & kVoiceStreamService) != 0;
}
// Says nothing about whether the voice sounds; callers combine it with IsFree or Forced.
bool Available(tagKXVoice& v) noexcept { return !Reserved(v) && !Locked(v); }
bool Forced(tagKXVoice& v) noexcept { return (KxVoiceFlags(v).load(std::memory_order_relaxed) & kVoiceForced) != 0; }
bool StereoPair(tagKXVoice& v) noexcept
{
    return (KxVoiceFlags(v).load(std::memory_order_relaxed) & kVoiceStereoPair) != 0;
}

// Bass notes count louder: the level plus a half below key 60, plus a quarter of that
// below 48, plus a sixteenth of that below 42.
std::int64_t WeightedLevel(const tagKXVoice& v) noexcept
{
    // Worked example: level 1600 at key 40 becomes 2400, then 3000, then 3187. The sum can come
    // close to twice the level, hence 64 bits.
    std::int64_t w = v.eg1Level;
    if (v.key < 60)
        w += w >> 1;
    if (v.key < 48)
        w += w >> 2;
    if (v.key < 42)
        w += w >> 4;
    return w;
}

// A view of the voices below the limit. With step 2 the searches visit even indexes, the lower
// voice of a pair; the upper one is reached through explicit index + 1 code.
struct Scan {
    KxEngineContext& ctx;
    unsigned limit;
    unsigned step;  // 2 in pair mode
    bool pair;

    tagKXVoice& operator[](unsigned i) const { return ctx.voices[i]; }

    // The first voice of the scan that passes, or kNoVoice.
    template <typename P>
    std::uint16_t First(P&& pass) const
    {
        for (unsigned i = 0; i < limit; i += step)
            if (pass(ctx.voices[i]))
                return static_cast<std::uint16_t>(i);
        return kNoVoice;
    }
    template <typename P>
    std::uint16_t Last(P&& pass) const
    {
        std::uint16_t found = kNoVoice;
        for (unsigned i = 0; i < limit; i += step)
            if (pass(ctx.voices[i]))
                found = static_cast<std::uint16_t>(i);
        return found;
    }
    // The passing voice with the lowest EG1 level (strictly below the ceiling; ties keep
    // the lower index). The weighted form compares each candidate's weighted level with the
    // lowest raw level kept so far.
    template <typename P>
    std::uint16_t Lowest(P&& pass, bool weighted = false) const
    {
        std::int64_t best = kLevelCeiling;
        std::uint16_t found = kNoVoice;
        for (unsigned i = 0; i < limit; i += step) {
            tagKXVoice& v = ctx.voices[i];
            // A key 50 voice at level 1000 enters the comparison as 1500 but is kept as 1000, so a
            // later key 72 voice replaces it only below 1000.
            if (pass(v) && (weighted ? WeightedLevel(v) : v.eg1Level) < best) {
                best = v.eg1Level;
                found = static_cast<std::uint16_t>(i);
            }
        }
        return found;
    }

    // A steal release of a victim; in pair mode also of the voice above it (always, or only
    // when the victim belongs to a stereo note).
    void Steal(std::uint16_t victim, bool aboveOnlyForPairs) const
    {
        // Callers pass the result of a search unchecked, so "none found" has to be harmless here.
        if (victim == kNoVoice)
            return;
        tagKXVoice& v = ctx.voices[victim];
        const bool pairedNote = StereoPair(v);
        KxStealRelease(v);
        // The bound is kVoices, not the scan limit, so the upper voice of a pair is still released
        // when the limit falls between the two.
        if (pair && victim + 1u < kVoices && (!aboveOnlyForPairs || pairedNote))
            KxStealRelease(ctx.voices[victim + 1]);
    }
};

// Records the cursor for the round robin and, for a single voice in pair mode, releases the stereo
// half above the result, which would otherwise sound on without its lower half.
std::uint16_t Finish(const Scan& scan, std::uint16_t result, bool layered) noexcept
{
    KxEngineContext& ctx = scan.ctx;
    ctx.allocCursor = result;
    if (scan.pair && !layered && result + 1u < kVoices) {
        tagKXVoice& above = ctx.voices[result + 1];
        if (!IsFree(above) && StereoPair(above))
            KxStealRelease(above);
    }
    return result;
}

}  // namespace

// The forced mark does two jobs in KxAllocVoice: it keeps a fading voice from being chosen as a
// victim again, and it makes the record a preferred one for reuse. The rate word is twice that of
// KxCutRelease.
void KxStealRelease(tagKXVoice& v) noexcept
{
    v.keyHeld = kKeyReleased;
    KxVoiceFlags(v).fetch_or(kVoiceForced, std::memory_order_relaxed);
    v.eg1ReleaseRate = kStealReleaseRate;
}

void KxCutRelease(tagKXVoice& v) noexcept
{
    v.keyHeld = kKeyReleased;
    KxVoiceFlags(v).fetch_or(kVoiceForced, std::memory_order_relaxed);
    v.eg1ReleaseRate = kCutReleaseRate;
}

std::uint16_t KxAllocVoice(KxEngineContext& ctx, unsigned key, bool normalNote, bool layered, std::uint16_t velocity,
                           const tagRegion* region) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    const std::uint32_t status = block.waveManager.dwStatus;
    // Has to run before the scan is built, because it may change the voiceLimit read there.
    if ((status & kWmGovernor) && !(status & kWmGmCache))
        KxAdjustVoiceLimit(ctx);

    const unsigned polyphony = KxPolyphony(ctx);
    const bool pair = (status & kWmPairMode) != 0;
    const Scan scan{ctx, std::min<unsigned>(block.voiceLimit, polyphony), pair ? 2u : 1u, pair};
    const unsigned limit = scan.limit;
    const unsigned g = pair && !layered ? 2 : 1;
    const std::int32_t active = block.activeVoices;
    const unsigned channel = ctx.event.channel;
    const KernelAddr port = ctx.event.portStateAddr;

    // Pairs in use (pair mode, single voices).
    int busyPairs = 0;
    // A pair counts as busy by its lower voice alone, up to the full polyphony rather than the
    // limit.
    if (pair && !layered)
        for (unsigned i = 0; i < polyphony; i += 2)
            busyPairs += !IsFree(ctx.voices[i]);

    // Cuts of the new note: a softer repeat of a self-masked key, and the case's exclusive group.
    if (normalNote) {
        const std::uint32_t group = region != nullptr ? region->keyGroup : 0;
        // Steps by one even in pair mode, so both halves of a stereo note are cut.
        for (unsigned i = 0; i < limit; ++i) {
            tagKXVoice& v = ctx.voices[i];
            // Reserved voices may belong to the note being started; forced ones are already fading
            // and keep their rate.
            if (!KxVoiceOnChannel(v, channel, port) || IsFree(v) || Reserved(v) || Forced(v))
                continue;
            const bool selfMask = (KxVoiceFlags(v).load(std::memory_order_relaxed) & kVoiceSelfMask) != 0;
            // A self-masked voice on the same key is judged by velocity alone: 80 is cut by a new
            // 100 but survives a new 80, even when both share an exclusive group.
            if (selfMask && v.key == key) {
                if (v.velocity < velocity)
                    KxCutRelease(v);
            } else if (group != 0 && v.keyGroup == group) {
                KxCutRelease(v);
            }
        }
    }

    // A free voice.
    std::uint16_t f = kNoVoice;
    // A single voice first fills the upper half of a pair whose lower half already sounds, which
    // leaves whole pairs for stereo notes. A stereo or forced partner rules the pair out.
    if (pair && !layered) {
        for (unsigned i = 1; i < limit; i += 2) {
            tagKXVoice& v = ctx.voices[i];
            tagKXVoice& partner = ctx.voices[i - 1];
            if (IsFree(v) && Available(v) && !Forced(v) && !IsFree(partner) && !Forced(partner) && !StereoPair(partner)) {
                f = static_cast<std::uint16_t>(i);
                break;
            }
        }
    }
    if (f == kNoVoice)
        f = scan.First([&](tagKXVoice& v) {
            if (!IsFree(v) || !Available(v) || Forced(v))
                return false;
            if (!pair)
                return true;
            // The predicate receives just the voice, so its index comes from its address. The pair
            // must be free as a whole and lie below the limit.
            const unsigned above = static_cast<unsigned>(&v - ctx.voices) + 1;
            return above < limit && IsFree(ctx.voices[above]);
        });

    if (f != kNoVoice) {
        // For limit 64 and 30 busy pairs the headroom is 32 - 30 + 4 = 6, so a voice is released
        // early when transitionVoices is above 6.
        const std::int32_t headroom = pair && !layered ? static_cast<std::int32_t>(limit / 2) - busyPairs + 4
                                                       : static_cast<std::int32_t>(limit) - active;
        if (headroom < static_cast<std::int32_t>(block.transitionVoices)) {
            auto candidate = [&](tagKXVoice& v) { return v.oneShot == 0 && !IsFree(v) && !Reserved(v) && !Forced(v); };
            // The passes relax step by step: old high notes, old notes from key 60, middle-aged
            // ones with bass weighting, young ones, then whatever candidate is quietest.
            std::uint16_t victim =
                scan.Lowest([&](tagKXVoice& v) { return candidate(v) && Age(v) >= kAgeOld && v.key > 77; });
            if (victim == kNoVoice)
                victim = scan.Lowest([&](tagKXVoice& v) { return candidate(v) && Age(v) >= kAgeOld && v.key >= 60; });
            if (victim == kNoVoice)
                victim = scan.Lowest([&](tagKXVoice& v) { return candidate(v) && Age(v) >= kAgeMiddle; }, true);
            if (victim == kNoVoice)
                victim = scan.Lowest([&](tagKXVoice& v) { return candidate(v) && Age(v) >= kAgeYoung; });
            if (victim == kNoVoice)
                victim = scan.Lowest(candidate);
            if (victim != f)
                scan.Steal(victim, false);
        }
        ctx.allocCursor = f;
        return f;
    }

    // Nothing free: the victim that will get a steal release.
    auto stealable = [&](tagKXVoice& v) { return v.oneShot == 0 && !Reserved(v) && !Forced(v); };
    std::uint16_t victim =
        scan.First([&](tagKXVoice& v) { return stealable(v) && (v.velocity & 0x8000) && Age(v) >= kAgeReleaseTrigger; });
    if (victim == kNoVoice)
        victim = scan.Lowest([&](tagKXVoice& v) { return stealable(v) && Age(v) >= kAgeOld && v.key > 77; });
    if (victim == kNoVoice)
        victim = scan.Lowest([&](tagKXVoice& v) { return stealable(v) && Age(v) >= kAgeOld && v.key >= 60 && !IsFree(v); });
    if (victim == kNoVoice)
        victim = scan.Lowest([&](tagKXVoice& v) { return stealable(v) && Age(v) >= kAgeMiddle && !IsFree(v); }, true);
    if (victim == kNoVoice)
        victim = scan.Lowest([&](tagKXVoice& v) { return stealable(v) && Age(v) >= kAgeYoung && !IsFree(v); });
    if (victim == kNoVoice)
        victim = scan.Lowest([&](tagKXVoice& v) { return stealable(v) && !IsFree(v); });

    // A stolen voice whose release has ended.
    const std::uint16_t recycled = scan.First([&](tagKXVoice& v) { return IsFree(v) && Available(v) && Forced(v); });
    if (recycled != kNoVoice) {
        scan.Steal(victim, true);
        return Finish(scan, recycled, layered);
    }

    // The voice to reuse.
    bool sameKeyReuse = false;
    std::uint16_t r = kNoVoice;
    if (normalNote) {
        // A fading voice of the same key is the first choice, and its flags are then left as they
        // are.
        r = scan.First([&](tagKXVoice& v) {
            return KxVoiceOnChannel(v, channel, port) && v.key == key && Age(v) >= kAgeYoung && Available(v) && Forced(v);
        });
        sameKeyReuse = r != kNoVoice;
    }
    if (r == kNoVoice)
        r = scan.Lowest([&](tagKXVoice& v) { return v.oneShot == 0 && Age(v) >= kAgeYoung && Available(v) && Forced(v); });
    if (r == kNoVoice)
        r = scan.Last([&](tagKXVoice& v) { return Available(v) && Forced(v); });
    if (r == kNoVoice)
        r = scan.Lowest([&](tagKXVoice& v) { return v.oneShot == 0 && Available(v) && !Forced(v); });
    if (r == kNoVoice && limit != 0) {
        // Round robin from the cursor, stepping over voices that are reserved (a note's own
        // voices among them) or locked by the streaming service.
        unsigned c = ctx.allocCursor;
        for (unsigned tries = 0; tries < limit && r == kNoVoice; ++tries) {
            // Wraps to 0, so an odd cursor tries odd voices up to the limit and even ones
            // afterwards. The count of tries ends the loop when nothing is available.
            c += 2;
            if (c >= limit)
                c = 0;
            if (Available(ctx.voices[c]))
                r = static_cast<std::uint16_t>(c);
        }
    }
    if (r == kNoVoice)
        return kNoVoice;

    if (!sameKeyReuse) {
        tagKXVoice& v = ctx.voices[r];
        KxPlayFlags2(v).store(0, std::memory_order_relaxed);
        if (!Reserved(v)) {
            KxPlayFlags(v).store(0, std::memory_order_relaxed);
            // Drops the forced mark and the old note's flags but keeps the streaming service's
            // lock bit.
            KxVoiceFlags(v).fetch_and(kVoiceStreamService, std::memory_order_relaxed);
        }
    }
    // Both searches can settle on the same unforced voice; releasing it would fade the record just
    // handed out.
    if (victim != r)
        scan.Steal(victim, true);

    // Far over the limit, a second voice is released as well. With limit 64 and g 1 this starts at
    // 129 active voices (-65).
    if (static_cast<std::int32_t>(limit / g) - active < -64 && !sameKeyReuse) {
        auto candidate = [&](tagKXVoice& v) { return !Reserved(v) && !Forced(v); };
        std::uint16_t w = kNoVoice;
        if (normalNote)
            w = scan.First([&](tagKXVoice& v) {
                return candidate(v) && KxVoiceOnChannel(v, channel, port) && v.key == key && Age(v) >= kAgeYoung;
            });
        if (w == kNoVoice)
            w = scan.Lowest(
                [&](tagKXVoice& v) { return candidate(v) && v.oneShot == 0 && Age(v) >= kAgeYoung && v.key > 77; });
        if (w == kNoVoice)
            w = scan.Lowest([&](tagKXVoice& v) { return candidate(v) && Age(v) >= kAgeMiddle && v.key >= 60 && !IsFree(v); });
        if (w == kNoVoice)
            w = scan.Lowest([&](tagKXVoice& v) { return candidate(v) && Age(v) >= kAgeMiddle && !IsFree(v); });
        if (w == kNoVoice)
            w = scan.Last(candidate);
        if (w != r)
            scan.Steal(w, false);
    }
    return Finish(scan, r, layered);
}

void KxAdjustVoiceLimit(KxEngineContext& ctx) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    const std::uint16_t active = block.activeVoices;
    std::int32_t limit = block.voiceLimit;
    // With no spare voices under the limit there is nothing to take away.
    if (limit <= active)
        return;
    std::uint16_t transition = block.transitionVoices;

    std::uint16_t streams = 0, cost = 0;
    bool behind = false;
    const unsigned polyphony = KxPolyphony(ctx);
    for (unsigned i = 0; i < polyphony; ++i) {
        tagKXVoice& v = ctx.voices[i];
        const std::uint16_t play = KxPlayFlags(v).load(std::memory_order_relaxed);
        if (!(play & kPlaySampler))
            continue;
        if (play & kPlayStreamed) {
            ++streams;
            if (block.voiceStreams[i].partner.offset != 0)
                ++streams;
        }
        // A reserved voice counts as one: SetUpVoice writes its pitch step before it clears the
        // reservation.
        if (play & kPlayReserved)
            cost = static_cast<std::uint16_t>(cost + 1);
        else
            cost = static_cast<std::uint16_t>(cost + std::max<unsigned>(1, (v.pitchStep & 0xFFFF) >> 13));
        if (KxPlayFlags2(v).load(std::memory_order_relaxed) > 2)
            behind = true;
    }
    // For example, cost 40 with 20 streams gives 40 + 5 + 2 = 47.
    const auto load = static_cast<std::uint16_t>(cost + streams / 4 + streams / 8);

    bool setTransition = false;
    if (load >= block.loadLimit) {
        limit = active;
        setTransition = true;
    } else if (behind) {
        // Gives up half of the spare voices, rounded up to an even number: limit 64 with 50 active
        // gives 7, then 8, and a new limit of 56.
        std::int32_t e = (limit - active) / 2;
        if (e & 1)
            ++e;
        if (e < limit) {
            limit -= e;
            setTransition = true;
        }
    }
    if (setTransition) {
        // About a quarter of the limit from 32 up and half below, in even numbers: 56 gives 14, 20
        // gives 10.
        transition = static_cast<std::uint16_t>(limit >= 32 ? (limit / 8) * 2 : (limit / 4) * 2);
        transition = std::max<std::uint16_t>(transition, 2);
    }
    // Keeps a few voices playable even when the load froze the limit at an active count near zero.
    if (limit < 4) {
        limit = 4;
        transition = 2;
    }
    if (transition > block.transitionVoicesSetting)
        transition = block.transitionVoicesSetting;
    block.voiceLimit = static_cast<std::uint16_t>(limit);
    block.transitionVoices = transition;
}

}  // namespace orbi::kx
