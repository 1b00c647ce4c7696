#include "engine/voice/note_on.h"

#include <algorithm>

#include "engine/core/channel_rows.h"
#include "engine/voice/voice_alloc.h"

namespace orbi::kx {

namespace {

constexpr std::uint8_t kStereoMark = kDimStereo;

const tagRegion* CaseRegion(const KxEngineContext& ctx, const tagKXKeyRegion& list, unsigned index) noexcept
{
    return index < kMaxCases ? ctx.arena.At<tagRegion>(list.cases[index]) : nullptr;
}

const tagParameters* CaseParams(const KxEngineContext& ctx, const tagKXKeyRegion& list, unsigned index) noexcept
{
    const tagRegion* r = CaseRegion(ctx, list, index);
    return r != nullptr ? ctx.arena.At<tagParameters>(r->articulation) : nullptr;
}

unsigned Bypass(const tagParameters* p) noexcept
{
    return p != nullptr ? Bits(p->art.keyboardWord, kKeyboardBypassShift, 4) : 0;
}

// Whether a case's dimension bypass lets its dimension count (a missing case does not bypass).
bool BypassAllows(const tagParameters* p, const tagKXPortState& ps, unsigned ch) noexcept
{
    switch (Bypass(p)) {
    case 0: return true;
    case 1: return ps.byteRows[kRowCc94][ch] >= 64;
    case 2: return ps.byteRows[kRowCc95][ch] >= 64;
    default: return false;
    }
}

// The last sounding voice of the channel, key and port that is not a release-trigger voice.
const tagKXVoice* LastSoundingNote(const KxEngineContext& ctx, KernelAddr portId, unsigned ch, unsigned key) noexcept
{
    const tagKXVoice* found = nullptr;
    for (unsigned i = 0; i < kVoices; ++i) {
        const tagKXVoice& v = ctx.voices[i];
        if (KxVoiceOnChannel(v, ch, portId) && v.key == key && v.state != kStateFree && !(v.velocity & 0x8000))
            found = &v;
    }
    return found;
}

// A dimension's controller value, or -1 for codes the lookup ignores.
int DimensionValue(std::uint8_t code, const tagKXPortState& ps, unsigned ch) noexcept
{
    if (code == kDimAftertouch)
        return ps.byteRows[kRowPressure][ch] & 0x7F;
    if (code == kDimKeyboard)
        return ps.byteRows[kRowKeyboard][ch] & 0x7F;
    const int row = KxControllerRow(code);
    return row >= 0 ? (ps.byteRows[row][ch] & 0x7F) : -1;
}

}  // namespace

int KxLookupRegions(const KxEngineContext& ctx, const tagKXKeyRegion& list, const tagKXPortState& ps,
                    KernelAddr portId, unsigned channel, unsigned key, unsigned velocity, KxLookupResult& result,
                    bool noteOn) noexcept
{
    result = KxLookupResult{};
    const unsigned ch = channel & 0x0F;
    key &= 0x7F;
    const tagKXDimension* dims = list.link.dimensions;
    unsigned totalBits = 0;
    for (unsigned i = 0; i < kDimensions; ++i) {
        const unsigned bits = dims[i].bitCount;
        if (bits == 0)
            continue;
        if (bits > kMaxDimensionBits || dims[i].startBit + bits > kMaxDimensionBits)
            return 1;
        totalBits += bits;
    }
    if (totalBits > kMaxDimensionBits)
        return 1;

    const bool stereo0 = dims[0].controller == kDimStereo;
    const bool layer0 = dims[0].controller == kDimLayer;
    const bool layer1 = dims[1].controller == kDimLayer;
    unsigned d = 1;
    if (stereo0 && layer1)
        d = 2u << dims[1].bitCount;
    else if (stereo0 || layer0)
        d = 1u << dims[0].bitCount;
    d = std::min(d, kMaxNoteVoices);

    unsigned b = 0;
    unsigned v[kMaxNoteVoices] = {};
    bool release = false;
    bool velocitySeen = false;
    for (unsigned i = 0; i < kDimensions; ++i) {
        const unsigned bits = dims[i].bitCount;
        if (bits == 0)
            continue;
        const unsigned s = 7 - bits;
        const unsigned t = dims[i].startBit;
        const std::uint8_t code = dims[i].controller;
        if (code == kDimVelocity) {
            velocitySeen = true;
            unsigned vel = velocity & 0x7F;
            if (release)
                if (const tagKXVoice* held = LastSoundingNote(ctx, portId, ch, key))
                    vel = held->velocity & 0x7F;
            for (unsigned j = 0; j < d; ++j) {
                unsigned zone;
                const tagParameters* own = CaseParams(ctx, list, b + j);
                if (own != nullptr && (own->art.upperVelocity & 0xFF) != 0) {
                    zone = 0;
                    for (unsigned k = 0; k < (1u << bits); ++k) {
                        const tagParameters* p = CaseParams(ctx, list, b + j + (k << t));
                        if (p != nullptr && (p->art.upperVelocity & 0xFF) >= vel) {
                            zone = k;
                            break;
                        }
                    }
                } else {
                    zone = vel >> s;
                }
                const unsigned z = zone << t;
                v[j] = z | b;
                if (j == 0 && BypassAllows(CaseParams(ctx, list, z), ps, ch))
                    b |= z;
            }
        } else if (code == kDimReleaseTrigger) {
            const unsigned value = (!noteOn && ps.byteRows[kRowSustain][ch] < 64) ? 127 : 0;
            if (value != 0)
                release = true;
            const unsigned z = (value >> s) << t;
            b |= z;
            const unsigned bypass = Bypass(CaseParams(ctx, list, z));
            if ((bypass == 1 && ps.byteRows[kRowCc94][ch] < 64) || (bypass == 2 && ps.byteRows[kRowCc95][ch] < 64))
                release = false;
        } else if (code != kDimStereo && code != kDimLayer) {
            const int value = DimensionValue(code, ps, ch);
            if (value < 0)
                continue;
            const unsigned z = (static_cast<unsigned>(value) >> s) << t;
            if (z != 0 && BypassAllows(CaseParams(ctx, list, z), ps, ch))
                b |= z;
        }
    }
    if (b >= kMaxCases || (!noteOn && !release))
        return 1;
    if (!velocitySeen)
        for (unsigned j = 0; j < d; ++j)
            v[j] = b;

    // Voice order: each voice's case (index + voice number); a stereo list adds the
    // right-hand case after each left one, a layered list a marker after each case.
    // Case indexes above 31 are left out; at most kMaxNoteVoices voices.
    auto add = [&](unsigned caseIndex) {
        if (caseIndex >= kMaxCases || result.count >= kMaxNoteVoices)
            return;
        result.entries[result.entryCount++] = static_cast<std::uint8_t>(caseIndex);
        if (layer0 && !stereo0)
            result.entries[result.entryCount++] = kLayerMarker;
        ++result.count;
    };
    auto vAt = [&](unsigned n) { return (n < kMaxNoteVoices ? v[n] : b) + n; };
    unsigned n = 0;
    while (n < d) {
        add(vAt(n));
        ++n;
        if (stereo0) {
            add(n + b);
            ++n;
            if (layer1) {
                add(vAt(n));
                ++n;
                add(vAt(n));
                ++n;
            }
        } else if (layer0) {
            add(vAt(n));
            ++n;
        }
    }
    return result.count != 0 ? 0 : 1;
}

bool KxReleaseTriggerAllowed(const KxEngineContext& ctx, const tagParameters& caseParams, KernelAddr portId,
                             unsigned channel, unsigned key) noexcept
{
    const tagKXVoice* held = LastSoundingNote(ctx, portId, channel & 0x0F, key & 0x7F);
    if (held == nullptr)
        return false;
    const unsigned decay = caseParams.art.releaseHoldWord & kReleaseDecayMask;
    return ((held->streamOrCount & ~3u) >> decay) < 0xFFFF;
}

void KxKeySwitch(const tagKXWave& instrument, tagKXPortState& ps, unsigned channel, unsigned key) noexcept
{
    const std::uint16_t w = instrument.globalParms.pedalWord;
    const unsigned low = (w >> 1) & 0x7F;
    const unsigned high = (w >> 8) & 0x7F;
    key &= 0x7F;
    if (high > low && key >= low && key <= high)
        ps.byteRows[kRowKeyboard][channel & 0x0F] = static_cast<std::uint8_t>((127 / (high - low)) * (key - low));
}

void KxAssignInstrument(KxEngineContext& ctx, unsigned port, KernelAddr instrument, unsigned channel) noexcept
{
    if (channel >= kChannels || port >= kPorts)
        return;
    tagKXWave* w = ctx.arena.At<tagKXWave>(instrument);
    ctx.block->ports[port].channelInstrument[channel] = w != nullptr ? instrument : KernelAddr();
    if (w != nullptr)
        w->channel = static_cast<std::uint8_t>(channel);
}

void KxSelectInstrument(KxEngineContext& ctx, unsigned port, unsigned channel, unsigned program) noexcept
{
    if (channel >= kChannels || port >= kPorts)
        return;
    if (program == 0xFF) {
        KxAssignInstrument(ctx, port, KernelAddr(), channel);
        return;
    }
    const std::uint32_t bank = ctx.block->ports[port].channelBank[channel];
    KernelAddr at = ctx.block->waveManager.lpRootKX_k;
    for (unsigned n = 0; at.offset != 0 && n < kMaxInstrumentWalk; ++n) {
        const tagKXWave* w = ctx.arena.At<tagKXWave>(at);
        if (w == nullptr) {
            ++ctx.stats.recordsRefused;
            return;
        }
        if ((w->program & 0xFF) == program && (w->bank & ~kBankDrum) == bank) {
            KxAssignInstrument(ctx, port, at, channel);
            return;
        }
        at = w->next;
    }
}

namespace {

std::uint32_t SatSub(std::uint32_t a, std::uint32_t b) noexcept { return a > b ? a - b : 0; }
std::uint32_t SatU32(std::uint64_t v) noexcept { return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v); }

struct NoteRecords {
    KernelAddr instrumentAddr;
    const tagKXWave* instrument;
    KernelAddr listAddr;
    bool pair;
};

// The stream record and voice fields of one voice of a note.
void PrepareVoice(KxEngineContext& ctx, const NoteRecords& note, std::uint16_t index, const tagRegion& region,
                  const tagKXDeck& deck, const tagParameters& params, std::uint16_t previousPlay, bool second) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    tagKXVoice& voice = ctx.voices[index];
    tagKXVoiceStream& st = block.voiceStreams[index];
    const tagKXWave& inst = *note.instrument;
    const tagKXWaveManager& wm = block.waveManager;
    const bool stereoWave = (deck.flags & kDeckStereo) != 0;
    const tagKXLoop* loop = ctx.arena.At<tagKXLoop>(params.loops);

    std::uint16_t flags = ((previousPlay & kPlaySampler) && (st.flags & kStreamServicing)) ? kStreamWasSampler : 0;
    if (stereoWave)
        flags |= kStreamStereo;
    if (deck.packetCoding != 0)
        flags |= kStreamPacketCoded;
    if (inst.flags & kWaveOneCasePerKey)
        flags |= kStreamOneCasePerKey;
    const std::uint32_t preloadFileBytes = SatSub(deck.streamOffset, deck.dataOffset);
    st.dataStart = deck.dataOffset;
    st.readOffset = deck.streamOffset;
    st.bytesLeft = SatSub(deck.dataSize, preloadFileBytes);
    st.refillBytes = wm.streamFrameParam;
    st.repeatCount = wm.streamParamCopy >> (wm.streamShift & 31);
    st.ringWrite = 0;
    st.packetCoding = deck.packetCoding;

    std::uint32_t loopStart = 0, loopLength = 0;
    if ((region.flags & kRegionLooped) && loop != nullptr) {
        flags |= kStreamLooped;
        const std::uint32_t frame = stereoWave ? 4 : 2;
        const std::uint32_t preloadFrames = preloadFileBytes / frame;
        loopStart = loop->start;
        loopLength = loop->length;
        st.loopStartOffset = SatU32(std::uint64_t{deck.dataOffset} + std::uint64_t{loopStart} * frame);
        st.loopLength = loopLength;
        if (loopStart < preloadFrames) {
            flags |= kStreamLoopInPreload;
            st.loopRemaining = SatSub(SatU32(std::uint64_t{loopStart} + loopLength), preloadFrames);
        } else {
            st.loopRemaining = loopStart - preloadFrames;
        }
    }
    if (deck.packetCoding != 0) {
        st.samplesPerPacket = deck.samplesPerPacket;
        st.packetsLeft = deck.packets;
        st.nextSchemeLeft = deck.firstSchemeLeft;
        st.nextSchemeRight = deck.firstSchemeRight;
        st.loopStartOffset = deck.firstPacketOffset;
        st.loopStartDecoded = deck.kxavWord5;
        st.loopStartPacket = deck.loopStartPacket;
        st.loopEndPacket = deck.loopEndPacket;
        st.loopSchemeLeft = deck.loopStatePresent;
        st.loopSchemeRight = deck.loopStateByte;
        for (unsigned k = 0; k < 4; ++k) {
            st.loopState[k] = deck.loopState[k];
            if (!second)
                st.savedState[k] = 0;
        }
        st.loopRestart = 0;
        st.cacheSamples = deck.samplesPerPacket - deck.kxavWord5;
        st.cachePacketSamples = deck.kxavWord6 + 1;
        st.decoderState = 0;
    }
    st.voiceIndex = index;
    st.partnerServer = ServerAddr();
    st.partner = KernelAddr();
    st.waveServer = region.waveServer;
    st.fileToken = (inst.flags & kWaveOneCasePerKey) ? deck.streamSource : inst.streamSource;

    const std::uint32_t streamAddr =
        ctx.blockAddr.offset + offsetof(tagKXGlobal_Objs, voiceStreams) + index * kVoiceStreamBytes;
    voice.sampleData = second ? deck.right : deck.left;
    voice.windowEnd = deck.preloadBytes;
    voice.ownIndex = index;
    voice.refillMargin = deck.refillMargin;
    KxPlayFlags2(voice).store(0, std::memory_order_relaxed);
    voice.refillCount = 0;
    voice.reserved158 = 0;
    voice.streamValue = st.ring;
    voice.ringBytes = wm.streamRingBytes;
    voice.streamRecord = ServerAddr(streamAddr);
    voice.streamRecord2 = ServerAddr(streamAddr);
    voice.instrumentBase = inst.self;
    voice.instrumentBase2 = inst.self;
    voice.articulation = region.articulation;
    voice.globalParms = KernelAddr(note.instrumentAddr.offset + offsetof(tagKXWave, globalParms));
    voice.keyRegions = note.listAddr;
    voice.instrumentLink = KernelAddr(note.instrumentAddr.offset + offsetof(tagKXWave, regionCount));
    voice.keyGroup = region.keyGroup;

    std::uint32_t vflags = note.pair ? kVoiceStereoPair : 0;
    std::uint16_t play = second ? kPlayNoteOnSecond : kPlayNoteOnMono;
    if (inst.flags & kWaveTwoStage) {
        play |= kPlayTwoStage;
        if (inst.flags & kWaveTwoStageB)
            play |= kPlayTwoStageB;
    }
    if (deck.flags & kDeckInPreload) {
        if (region.flags & kRegionLoopInMemory) {
            play = static_cast<std::uint16_t>((play & ~kPlayStreamed) | kPlayNoRefill | kPlayKeepPreload);
        } else if (region.flags & kRegionShortLoop) {
            flags |= kStreamShortLoop;
            play |= kPlayLoopAfterStart;
        } else {
            play = static_cast<std::uint16_t>((play & ~kPlayStreamed) | kPlayLastQuarter);
            vflags |= kVoiceStopAtWindow;
        }
    } else if (region.flags & kRegionShortLoop) {
        flags |= kStreamShortLoop;
        play |= kPlayLoopAfterStart;
        if (flags & kStreamLoopInPreload) {
            flags |= kStreamPreloadLoop;
            const std::uint32_t buffer = second ? deck.rightServer.offset : deck.leftServer.offset;
            st.preloadLoopStart = SatU32(std::uint64_t{buffer} + 2ull * loopStart);
            st.loopRemaining = SatSub(loopLength, st.loopRemaining);
        }
    }
    st.flags = flags;
    auto vf = KxVoiceFlags(voice);
    vf.store((vf.load(std::memory_order_relaxed) & kVoiceStreamService) | vflags, std::memory_order_relaxed);
    KxPlayFlags(voice).store(play, std::memory_order_relaxed);
    if (play & kPlayStreamed)
        KxStreamWork(ctx);
}

// Frees the voices a failed note had reserved.
void Unreserve(KxEngineContext& ctx, const std::uint16_t* voices, unsigned count) noexcept
{
    for (unsigned i = 0; i < count; ++i) {
        tagKXVoice& v = ctx.voices[voices[i]];
        KxPlayFlags(v).store(0, std::memory_order_relaxed);
        v.state = kStateFree;
    }
}

}  // namespace

int KxNoteOn(KxEngineContext& ctx, KernelAddr instrumentAddr, unsigned channel, unsigned key, std::uint16_t velocity,
             std::uint16_t noteOnWord) noexcept
{
    KxEventContext& ev = ctx.event;
    tagKXWave* inst = ctx.arena.At<tagKXWave>(instrumentAddr);
    if (inst == nullptr || ev.portState == nullptr)
        return -1;
    const unsigned ch = channel & 0x0F;
    key &= 0x7F;
    const KernelAddr listAddr = inst->keyRegions[key];
    tagKXKeyRegion* list = ctx.arena.At<tagKXKeyRegion>(listAddr);
    if (list == nullptr) {
        if (listAddr.offset != 0)
            ++ctx.stats.recordsRefused;
        KxKeySwitch(*inst, *ev.portState, ch, key);
        return -1;
    }

    std::uint8_t cases[kMaxNoteVoices] = {};
    unsigned voices = 1;
    bool pair = false;
    bool releaseTrigger = false;
    if (inst->flags & kWaveOneCasePerKey) {
        if (noteOnWord == 0)
            return -1;
        const tagRegion* r0 = CaseRegion(ctx, *list, 0);
        const tagKXDeck* deck = r0 != nullptr ? ctx.arena.At<tagKXDeck>(r0->wave) : nullptr;
        if (deck == nullptr)
            return -1;
        if (deck->flags & kDeckStereo) {
            voices = 2;
            pair = true;
            list->cases[1] = list->cases[0];
        }
    } else {
        KxLookupResult r;
        if (KxLookupRegions(ctx, *list, *ev.portState, ev.portStateAddr, ch, key, velocity, r, noteOnWord != 0) != 0)
            return -1;
        voices = r.count;
        pair = r.count > 1 && r.entries[1] != kLayerMarker;
        unsigned e = 0;
        const bool nextCase = (inst->flags & kWaveOwnFormat) != 0;
        for (unsigned i = 0; i < voices; ++i) {
            while (e < r.entryCount && r.entries[e] == kLayerMarker)
                ++e;
            cases[i] = r.entries[std::min<unsigned>(e, r.entryCount - 1)];
            if (nextCase)
                ++e;
        }
        if (noteOnWord == 0) {
            const tagParameters* p = CaseParams(ctx, *list, cases[0]);
            if (p == nullptr || !KxReleaseTriggerAllowed(ctx, *p, ev.portStateAddr, ch, key))
                return -1;
            releaseTrigger = true;
        }
    }

    const tagRegion* first = CaseRegion(ctx, *list, cases[0]);
    if (first == nullptr || (first->flags & kRegionDisabled))
        return -1;

    const NoteRecords note{instrumentAddr, inst, listAddr, pair};
    const unsigned limit = std::min<unsigned>(ctx.block->voiceLimit, KxPolyphony(ctx));
    std::uint16_t taken[kMaxNoteVoices];
    unsigned takenCount = 0;
    auto inNote = [&](std::uint16_t v) {
        for (unsigned k = 0; k < takenCount; ++k)
            if (taken[k] == v)
                return true;
        return false;
    };

    std::uint16_t v = KxAllocVoice(ctx, key, !releaseTrigger, voices > 1, velocity, first);
    if (v == kNoVoice) {
        ++ctx.stats.notesWithoutVoice;
        return -1;
    }
    const tagKXDeck* previousDeck = nullptr;
    for (unsigned i = 0; i < voices; ++i) {
        ctx.idle.Clear(v);
        tagKXVoice& voice = ctx.voices[v];
        const std::uint16_t previousPlay = KxPlayFlags(voice).fetch_or(kPlayReserved, std::memory_order_relaxed);
        voice.state = kStateFree;
        KxVoiceFlags(voice).fetch_and(~kVoiceForced, std::memory_order_relaxed);
        taken[takenCount++] = v;

        // A disabled or missing case, articulation or wave ends the whole note.
        const tagRegion* region = CaseRegion(ctx, *list, cases[i]);
        const tagParameters* params = region != nullptr ? ctx.arena.At<tagParameters>(region->articulation) : nullptr;
        const tagKXDeck* deck = region != nullptr ? ctx.arena.At<tagKXDeck>(region->wave) : nullptr;
        if (region == nullptr || (region->flags & kRegionDisabled) || params == nullptr || deck == nullptr) {
            if (region != nullptr && !(region->flags & kRegionDisabled))
                ++ctx.stats.recordsRefused;
            Unreserve(ctx, taken, takenCount);
            return -1;
        }

        std::uint16_t next = kNoVoice;
        if (i + 1 < voices) {
            const unsigned remaining = voices - (i + 1);
            const unsigned above = v + 1u;
            if ((remaining & 1) && above < limit) {
                tagKXVoice& a = ctx.voices[above];
                const bool usable = a.state == kStateFree &&
                                    !(KxPlayFlags(a).load(std::memory_order_relaxed) & kPlayReserved) &&
                                    !(KxVoiceFlags(a).load(std::memory_order_relaxed) & kVoiceStreamService);
                if (usable && !inNote(static_cast<std::uint16_t>(above)))
                    next = static_cast<std::uint16_t>(above);
            }
            if (next == kNoVoice) {
                next = KxAllocVoice(ctx, key, !releaseTrigger, pair, velocity, CaseRegion(ctx, *list, cases[i + 1]));
                if (next != kNoVoice && inNote(next))
                    next = kNoVoice;
            }
            if (next == kNoVoice)
                ++ctx.stats.notesWithoutVoice;  // the note keeps the voices it has
        }

        const bool second = pair && (i & 1) && (deck->flags & kDeckStereo) && deck == previousDeck;
        PrepareVoice(ctx, note, v, *region, *deck, *params, previousPlay, second);
        if (second) {
            // The left voice's stream record names the right one's.
            const std::uint16_t left = taken[takenCount - 2];
            tagKXVoiceStream& leftStream = ctx.block->voiceStreams[left];
            leftStream.partnerServer = ctx.voices[v].streamRecord;
            leftStream.partner = ToKernel(ctx.voices[v].streamRecord);
        }
        previousDeck = deck;
        voice.nextVoice = next == kNoVoice ? kLastVoice : static_cast<std::int32_t>(next);
        if (next == kNoVoice)
            break;
        v = next;
    }
    return taken[0];
}

}  // namespace orbi::kx
