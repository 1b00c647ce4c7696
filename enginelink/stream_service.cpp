#include "enginelink/stream_service.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "enginelink/rl_file.h"

namespace orbi::rl {

using namespace orbi::kx;

namespace {

constexpr std::uint32_t kMaxSamplesPerPacket = 0x10000;
constexpr std::uint32_t kMinRingBytes = 4 * 1024;
constexpr std::uint32_t kMaxRingBytes = 1u << 24;
constexpr unsigned kLateDemand = 3;

std::atomic_ref<std::uint16_t> Demand(tagKXVoice& v)
{
    return std::atomic_ref<std::uint16_t>(v.playFlags2);
}
std::atomic_ref<std::uint16_t> Play(tagKXVoice& v) { return std::atomic_ref<std::uint16_t>(v.playFlags); }
std::atomic_ref<std::uint32_t> VoiceBits(tagKXVoice& v) { return std::atomic_ref<std::uint32_t>(v.voiceFlags); }

// Lowers the demand by `quarters`, never below 0; a request the engine adds meanwhile stays.
void Lower(tagKXVoice& v, unsigned quarters)
{
    auto d = Demand(v);
    std::uint16_t old = d.load(std::memory_order_relaxed);
    std::uint16_t next;
    do {
        next = static_cast<std::uint16_t>(old > quarters ? old - quarters : 0);
    } while (!d.compare_exchange_weak(old, next, std::memory_order_acq_rel, std::memory_order_relaxed));
}

}  // namespace

// What the service keeps of one voice's stream (its progress is the service's own).
struct RlStreamService::Stream {
    bool started = false;
    bool stereo = false;
    bool packets = false;
    bool twoStage = false;
    bool triple = false;
    int fd = -1;
    unsigned partner = kStreamNoVoice;
    std::uint32_t ringBytes = 0;
    std::uint32_t quarter = 0;
    std::uint64_t written = 0;  // bytes per channel put into the ring since the first fill
    // The wave's data in the file and the next byte to read.
    std::uint64_t dataEnd = 0;
    std::uint64_t readPos = 0;
    // A loop the stream carries: frames to its end, its length, the file offset of its start.
    bool looped = false;
    std::uint64_t toLoopEnd = 0;
    std::uint32_t loopFrames = 0;
    std::uint64_t loopStart = 0;
    // Frames of the preload that go into the ring before the stream's own, when the stream
    // starts past the point where the voice enters its ring (from frame `leadFrom`).
    std::uint32_t leadFrames = 0;
    std::uint32_t leadFrom = 0;
    ServerAddr preload[2];
    // The first refills of a mono stream are larger, until the ring is full.
    std::uint32_t extra = 0;
    std::uint32_t repeats = 0;
    // Packet-coded waves; a loop restarts the decoder at the loop start's packet (its file
    // offset, the schemes read before it) and skips the frames before the loop start.
    std::uint64_t loopPacketOffset = 0;
    std::uint8_t loopSchemes[2] = {};
    std::uint32_t loopSkip = 0;
    KxPacketDecoder decoder;
    std::uint32_t packetsAtStart = 0;
    std::uint32_t packetsLeft = 0;
    std::uint64_t framesDecoded = 0;
    // The end of the data (bytes per channel since the first fill) and its signal.
    bool ended = false;
    bool failed = false;
    std::uint64_t end = 0;
    bool signalled = false;
    // The file bytes [windowStart, windowEnd) held in `window` (kStreamWindowBytes once used).
    std::vector<std::uint8_t> window;
    std::uint64_t windowStart = 0;
    std::uint64_t windowEnd = 0;
};

RlStreamService::RlStreamService(Arena& arena, tagKXGlobal_Objs& block, const RlStreamSources& sources)
    : m_arena(arena), m_block(block), m_sources(sources), m_scratch(kStreamScratchBytes)
{
}

RlStreamService::~RlStreamService() = default;

tagKXVoice* RlStreamService::Voices() const
{
    const ServerAddr at = m_block.voiceTableServer;
    if (at.offset % 64 != 0)
        return nullptr;
    return static_cast<tagKXVoice*>(m_arena.bytes(at.offset, kVoiceTableBytes));
}

unsigned RlStreamService::Polyphony() const { return std::min<unsigned>(m_block.polyphony, kVoices); }

// The voice whose stream record the record of `voice` names as its stereo partner.
unsigned RlStreamService::PartnerOf(unsigned voice) const
{
    const std::uint32_t named = m_block.voiceStreams[voice].partnerServer.offset;
    const std::uint32_t first = m_arena.offsetOf(&m_block.voiceStreams[0]);
    if (named < first || first == 0)
        return kStreamNoVoice;
    const std::uint32_t delta = named - first;
    if (delta % kVoiceStreamBytes != 0 || delta / kVoiceStreamBytes >= kVoices || delta / kVoiceStreamBytes == voice)
        return kStreamNoVoice;
    return delta / kVoiceStreamBytes;
}

bool RlStreamService::Candidate(unsigned voice) const
{
    tagKXVoice* voices = Voices();
    if (voices == nullptr || voice >= Polyphony())
        return false;
    tagKXVoice& v = voices[voice];
    const std::uint16_t play = Play(v).load(std::memory_order_acquire);
    const bool streamed = (play & kPlaySampler) && (play & kPlayStreamed) && !(play & kPlayReserved);
    return streamed && v.state != kStateFree && m_sources.RingOf(voice).user;
}

bool RlStreamService::IsNew(unsigned voice) const
{
    const Stream* s = m_streams[voice].get();
    return s == nullptr || !s->started || !(m_block.voiceStreams[voice].flags & kStreamStarted);
}

// The service takes the voice: its being-serviced bit (which the engine's allocator avoids),
// then a look that it is still the streamed voice it was, then the record's bit.
bool RlStreamService::Begin(unsigned voice)
{
    tagKXVoice& v = Voices()[voice];
    VoiceBits(v).fetch_or(kVoiceStreamService, std::memory_order_seq_cst);
    if (!Candidate(voice)) {
        VoiceBits(v).fetch_and(~kVoiceStreamService, std::memory_order_release);
        return false;
    }
    tagKXVoiceStream& st = m_block.voiceStreams[voice];
    st.flags = static_cast<std::uint16_t>((st.flags | kStreamServicing) & ~kStreamRestarted);
    return true;
}

// The record given back. A note started on the voice meanwhile (the engine marked the record
// restarted) gets a fresh stream from its own wave descriptor at the next pass.
void RlStreamService::Finish(unsigned voice)
{
    tagKXVoiceStream& st = m_block.voiceStreams[voice];
    const std::uint16_t f = st.flags;
    if (f & kStreamRestarted) {
        ++m_stats.restarts;
        m_streams[voice].reset();
        const ServerAddr deckAt = st.waveServer;
        const tagKXDeck* deck = m_sources.IsDeck(deckAt) ? m_arena.at<tagKXDeck>(deckAt) : nullptr;
        if (deck != nullptr) {
            st.ringWrite = 0;
            st.dataStart = deck->dataOffset;
            st.readOffset = deck->streamOffset;
            const std::uint64_t end = std::uint64_t{deck->dataOffset} + deck->dataSize;
            st.bytesLeft = end > deck->streamOffset ? static_cast<std::uint32_t>(end - deck->streamOffset) : 0;
            st.packetsLeft = deck->packets;
            st.nextSchemeLeft = deck->firstSchemeLeft;
            st.nextSchemeRight = deck->firstSchemeRight;
        }
        st.flags = static_cast<std::uint16_t>(f & ~(kStreamRestarted | kStreamServicing | kStreamStarted));
    } else {
        const Stream* s = m_streams[voice].get();
        st.flags = static_cast<std::uint16_t>((f & ~kStreamServicing) | (s && s->started ? kStreamStarted : 0));
    }
    VoiceBits(Voices()[voice]).fetch_and(~kVoiceStreamService, std::memory_order_release);
}

// The stream as the note start left the record, checked against the wave's data.
bool RlStreamService::Init(unsigned voice, Stream& s)
{
    tagKXVoiceStream st;
    std::memcpy(&st, &m_block.voiceStreams[voice], sizeof st);
    tagKXVoice& v = Voices()[voice];
    const std::uint16_t play = Play(v).load(std::memory_order_acquire);
    std::vector<std::uint8_t> window = std::move(s.window);  // the buffer outlives the note
    s = Stream{};
    s.window = std::move(window);
    s.twoStage = (play & kPlayTwoStage) != 0;
    s.triple = (play & kPlayTwoStageB) != 0;
    const RlStreamSources::Ring ring = m_sources.RingOf(voice);
    s.ringBytes = ring.bytes;
    s.quarter = ring.bytes / 4;
    if (!std::has_single_bit(ring.bytes) || ring.bytes < kMinRingBytes || ring.bytes > kMaxRingBytes)
        return false;
    s.stereo = (st.flags & kStreamStereo) != 0;
    if (s.stereo) {
        s.partner = PartnerOf(voice);
        if (s.partner == kStreamNoVoice || m_sources.RingOf(s.partner).bytes != ring.bytes ||
            !m_sources.RingOf(s.partner).user)
            return false;
    }
    s.fd = m_sources.FileOf(st.fileToken);
    s.readPos = st.readOffset;
    s.dataEnd = s.readPos + st.bytesLeft;
    if (s.fd < 0 || st.dataStart > st.readOffset)
        return false;
    const std::uint32_t frameBytes = s.stereo ? 4 : 2;

    s.packets = (st.flags & kStreamPacketCoded) && st.packetCoding != 0;
    if (s.packets) {
        if (st.samplesPerPacket == 0 || st.samplesPerPacket > kMaxSamplesPerPacket)
            return false;
        s.decoder = KxPacketStart(s.stereo ? 2 : 1, st.samplesPerPacket, st.nextSchemeLeft, st.nextSchemeRight);
        s.packetsAtStart = s.packetsLeft = st.packetsLeft;
        if ((st.flags & kStreamLooped) && st.loopLength > 0)
            InitPacketLoop(voice, s, st);
    } else if ((st.flags & kStreamLooped) && st.loopLength > 0) {
        // A loop that ends inside the preload is the engine's (its armed loop, given the
        // loop's place here); one that ends in the stream is carried in the ring.
        const std::uint64_t start = st.loopStartOffset;
        const std::uint64_t loopEnd = start + std::uint64_t{st.loopLength} * frameBytes;
        if (start >= st.dataStart && loopEnd <= s.dataEnd && (start - st.dataStart) % frameBytes == 0) {
            if (loopEnd > s.readPos) {
                s.looped = true;
                s.loopStart = start;
                s.loopFrames = st.loopLength;
                s.toLoopEnd = (loopEnd - s.readPos) / frameBytes;
            } else if ((loopEnd - st.dataStart) / frameBytes * 2 < 0xFFFFFFFFull) {
                const auto loopEndBytes = static_cast<std::uint32_t>((loopEnd - st.dataStart) / frameBytes * 2);
                const std::uint32_t loopBytes = 2 * st.loopLength;
                for (unsigned u : {voice, s.partner}) {
                    if (u == kStreamNoVoice)
                        continue;
                    Voices()[u].loopBytes = loopBytes;
                    Voices()[u].loopEnd = loopEndBytes;
                }
            }
        }
    }
    if (!s.stereo) {
        s.extra = st.refillBytes;
        s.repeats = st.repeatCount;
    }
    if (!m_advised.count(s.fd)) {
        ::posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        m_advised.insert(s.fd);
    }
    Align(voice, s, st);
    return true;
}

// The ring's first byte must be the frame at which the voice leaves its preload: the preload
// byte of its hand-over mark (the second mark with a two-stage hand-over). A stream that
// starts before it (a packet boundary before the overlap) drops the frames in between; one
// that starts after it is preceded by those frames from the preload.
void RlStreamService::Align(unsigned voice, Stream& s, const tagKXVoiceStream& st)
{
    const tagKXVoice& v = Voices()[voice];
    const std::uint64_t handBytes = std::uint64_t{s.twoStage ? 2u : 1u} * s.quarter;
    if (v.refillMargin >= handBytes)
        return;
    const std::uint64_t handFrame = (handBytes - v.refillMargin) / 2;
    const tagKXDeck* deck = m_sources.IsDeck(st.waveServer) ? m_arena.at<tagKXDeck>(st.waveServer) : nullptr;
    if (deck == nullptr || (deck->flags & kDeckInPreload))
        return;
    std::uint64_t streamFrame;
    if (s.packets) {
        const std::uint64_t left = std::uint64_t{s.packetsLeft} * s.decoder.samplesPerPacket;
        if (left > deck->lengthPerChannel)
            return;
        streamFrame = deck->lengthPerChannel - left;
    } else {
        const std::uint32_t frameBytes = s.stereo ? 4 : 2;
        streamFrame = (s.readPos - st.dataStart) / frameBytes;
    }
    if (streamFrame < handFrame) {
        // Read and dropped, through any loop the stream carries.
        std::int16_t dropped[2][512];
        for (std::uint64_t d = handFrame - streamFrame; d > 0;) {
            const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(d, 512));
            auto* l = reinterpret_cast<std::uint8_t*>(dropped[0]);
            auto* r = reinterpret_cast<std::uint8_t*>(dropped[1]);
            if ((s.packets ? Decode(s, l, r, k) : ReadRaw(s, l, r, k)) != k)
                return;
            d -= k;
        }
    } else if (streamFrame > handFrame && streamFrame * 2 <= deck->preloadBytes) {
        s.leadFrames = static_cast<std::uint32_t>(streamFrame - handFrame);
        s.leadFrom = static_cast<std::uint32_t>(handFrame);
        s.preload[0] = deck->leftServer;
        s.preload[1] = deck->rightServer;
    }
}

// The file offset of packet `packet` of a packet-coded wave and the schemes it is coded with,
// walked from the first packet (each packet's size follows from its schemes; the schemes of
// the next one trail it).
bool RlStreamService::FindPacket(const Stream& s, const tagKXDeck& deck, std::uint32_t packet, std::uint64_t& offset,
                                 std::uint8_t schemes[2])
{
    const unsigned ch = s.stereo ? 2 : 1;
    const std::uint32_t n = s.decoder.samplesPerPacket;
    schemes[0] = schemes[1] = kPacketRaw;
    if (!ReadFile(s.fd, deck.dataOffset, schemes, ch))
        return false;
    offset = deck.firstPacketOffset;
    for (std::uint32_t k = 0; k < packet; ++k) {
        const std::uint64_t bytes = KxPacketBytes(ch, n, schemes[0], schemes[1]);
        if (bytes == 0 || offset + bytes > s.dataEnd)
            return false;
        offset += bytes;
        if (!ReadFile(s.fd, offset - ch, schemes, ch))
            return false;
    }
    return true;
}

// A loop of a packet-coded wave: its start and length from the case's loop record (frames),
// the stream's place from the descriptor. A loop that ends before the stream starts is the
// engine's armed loop in the preload, as for raw waves.
void RlStreamService::InitPacketLoop(unsigned voice, Stream& s, const tagKXVoiceStream& st)
{
    const tagKXDeck* deck = m_sources.IsDeck(st.waveServer) ? m_arena.at<tagKXDeck>(st.waveServer) : nullptr;
    const tagParameters* art = m_arena.at<tagParameters>(Voices()[voice].articulation);
    const tagKXLoop* loop = art ? m_arena.at<tagKXLoop>(art->loops) : nullptr;
    const std::uint32_t n = s.decoder.samplesPerPacket;
    if (!deck || !loop || loop->length != st.loopLength || n == 0)
        return;
    const std::uint64_t start = loop->start, end = start + loop->length;
    const std::uint64_t total = deck->lengthPerChannel;
    const std::uint64_t first = total > std::uint64_t{s.packetsLeft} * n ? total - std::uint64_t{s.packetsLeft} * n : 0;
    if (end > total)
        return;
    if (end <= first) {
        if (end * 2 < 0xFFFFFFFFull)
            for (unsigned u : {voice, s.partner})
                if (u != kStreamNoVoice) {
                    Voices()[u].loopBytes = 2 * loop->length;
                    Voices()[u].loopEnd = static_cast<std::uint32_t>(2 * end);
                }
        return;
    }
    if (!FindPacket(s, *deck, static_cast<std::uint32_t>(start / n), s.loopPacketOffset, s.loopSchemes))
        return;
    s.looped = true;
    s.loopFrames = loop->length;
    s.loopSkip = static_cast<std::uint32_t>(start % n);
    s.toLoopEnd = end - first;
}

bool RlStreamService::ReadFile(int fd, std::uint64_t offset, void* out, std::uint32_t bytes)
{
    ++m_stats.fileReads;
    if (!RlReadAll(fd, offset, out, bytes))
        return false;
    m_stats.bytesRead += bytes;
    return true;
}

// `bytes` of the stream's file at `offset` through its window. A miss refills the window from
// `offset` up to the data's end; inside a carried loop whose body fits, with the whole body,
// so that later laps read nothing. A read larger than the window, or one whose refill the
// file cannot give (a file shorter than its data claims), is read as asked.
bool RlStreamService::ReadStream(Stream& s, std::uint64_t offset, void* out, std::uint32_t bytes)
{
    if (s.windowEnd > s.windowStart && offset >= s.windowStart && offset + bytes <= s.windowEnd) {
        std::memcpy(out, s.window.data() + (offset - s.windowStart), bytes);
        return true;
    }
    if (bytes > kStreamWindowBytes)
        return ReadFile(s.fd, offset, out, bytes);
    std::uint64_t from = offset;
    std::uint64_t to = std::max(offset + bytes, std::min(s.dataEnd, offset + kStreamWindowBytes));
    if (s.looped && !s.packets) {
        const std::uint64_t loopEnd = s.loopStart + std::uint64_t{s.loopFrames} * (s.stereo ? 4 : 2);
        if (offset >= s.loopStart && offset + bytes <= loopEnd && loopEnd - s.loopStart <= kStreamWindowBytes) {
            from = s.loopStart;
            to = loopEnd;
        } else if (offset < loopEnd) {
            to = std::max(offset + bytes, std::min(to, loopEnd));  // the body is read whole at its first lap
        }
    }
    s.window.resize(kStreamWindowBytes);
    s.windowStart = s.windowEnd = 0;
    if (!ReadFile(s.fd, from, s.window.data(), static_cast<std::uint32_t>(to - from)))
        return ReadFile(s.fd, offset, out, bytes);
    s.windowStart = from;
    s.windowEnd = to;
    std::memcpy(out, s.window.data() + (offset - from), bytes);
    return true;
}

// Raw frames from the file into `left` (and `right`), through the loop; the frames read.
std::uint32_t RlStreamService::ReadRaw(Stream& s, std::uint8_t* left, std::uint8_t* right, std::uint32_t frames)
{
    const std::uint32_t frameBytes = s.stereo ? 4 : 2;
    std::uint32_t done = 0;
    while (done < frames) {
        if (s.looped && s.toLoopEnd == 0) {
            s.readPos = s.loopStart;
            s.toLoopEnd = s.loopFrames;
        }
        std::uint64_t k = std::min<std::uint64_t>(frames - done, (s.dataEnd - std::min(s.dataEnd, s.readPos)) / frameBytes);
        if (s.looped)
            k = std::min(k, s.toLoopEnd);
        if (s.stereo)
            k = std::min<std::uint64_t>(k, m_scratch.size() / frameBytes);
        if (k == 0)
            break;
        const auto n = static_cast<std::uint32_t>(k);
        if (!s.stereo) {
            if (!ReadStream(s, s.readPos, left + 2 * done, 2 * n)) {
                s.failed = true;
                break;
            }
        } else {
            if (!ReadStream(s, s.readPos, m_scratch.data(), 4 * n)) {
                s.failed = true;
                break;
            }
            for (std::uint32_t f = 0; f < n; ++f) {
                std::memcpy(left + 2 * (done + f), &m_scratch[4 * f], 2);
                std::memcpy(right + 2 * (done + f), &m_scratch[4 * f + 2], 2);
            }
        }
        s.readPos += std::uint64_t{n} * frameBytes;
        if (s.looped)
            s.toLoopEnd -= n;
        done += n;
    }
    return done;
}

// Packets decoded from the file; the frames decoded.
std::uint32_t RlStreamService::Decode(Stream& s, std::uint8_t* left, std::uint8_t* right, std::uint32_t frames)
{
    const unsigned channels = s.stereo ? 2 : 1;
    std::uint32_t done = 0;
    while (done < frames) {
        if (s.looped && s.toLoopEnd == 0) {
            // Back to the loop start: its packet decoded from its head, the frames before
            // the loop start decoded into the scratch and dropped.
            s.decoder = KxPacketStart(channels, s.decoder.samplesPerPacket, s.loopSchemes[0], s.loopSchemes[1]);
            s.readPos = s.loopPacketOffset;
            s.toLoopEnd = s.loopFrames;
            std::uint32_t skip = s.loopSkip;
            std::int16_t dropped[2 * 256];
            while (skip > 0) {
                const std::uint32_t k = std::min<std::uint32_t>(skip, 256);
                if (DecodeInto(s, dropped, dropped + 256, k) != k) {
                    s.failed = true;
                    return done;
                }
                skip -= k;
            }
        }
        std::uint32_t want = frames - done;
        if (s.looped)
            want = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, s.toLoopEnd));
        const std::uint32_t k = DecodeInto(s, reinterpret_cast<std::int16_t*>(left) + done,
                                           right ? reinterpret_cast<std::int16_t*>(right) + done : nullptr, want);
        done += k;
        if (s.looped)
            s.toLoopEnd -= k;
        if (k < want)
            break;
    }
    const std::uint32_t n = s.decoder.samplesPerPacket;
    const std::uint64_t packets = n ? s.framesDecoded / n : 0;
    s.packetsLeft = static_cast<std::uint32_t>(packets < s.packetsAtStart ? s.packetsAtStart - packets : 0);
    return done;
}

// Up to `frames` frames decoded at the stream's read position; the frames decoded.
std::uint32_t RlStreamService::DecodeInto(Stream& s, std::int16_t* left, std::int16_t* right, std::uint32_t frames)
{
    const unsigned channels = s.stereo ? 2 : 1;
    std::uint32_t done = 0;
    while (done < frames && s.readPos < s.dataEnd) {
        // At most what the frames left can take (two bytes a sample) and the trailers.
        const std::uint64_t want = std::uint64_t{frames - done} * 2 * channels + 64;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({want, m_scratch.size(), s.dataEnd - s.readPos}));
        if (!ReadStream(s, s.readPos, m_scratch.data(), n)) {
            s.failed = true;
            break;
        }
        const KxPacketResult res =
            KxDecodePackets(s.decoder, std::span(m_scratch.data(), n), frames - done, left + done, right ? right + done : nullptr);
        s.readPos += res.bytes;
        done += static_cast<std::uint32_t>(res.frames);
        s.framesDecoded += res.frames;
        if (res.status == KxPacketStatus::BadScheme) {
            s.failed = true;
            break;
        }
        if (res.bytes == 0 && res.frames == 0)
            break;  // the data ends inside a packet
    }
    return done;
}

// `frames` frames into the ring(s) at `left`/`right` (contiguous): the stream's data, zeros
// past its end. The frames of data.
std::uint32_t RlStreamService::Produce(Stream& s, std::uint8_t* left, std::uint8_t* right, std::uint32_t frames)
{
    std::uint32_t k = 0;
    while (s.leadFrames > 0 && k < frames) {
        const std::uint32_t n = std::min(s.leadFrames, frames - k);
        for (unsigned c = 0; c < (right ? 2u : 1u); ++c) {
            const void* from = m_arena.bytes(s.preload[c].offset + 2 * s.leadFrom, 2ull * n);
            std::uint8_t* to = (c == 0 ? left : right) + 2 * k;
            if (from)
                std::memcpy(to, from, 2ull * n);
            else
                std::memset(to, 0, 2ull * n);
        }
        s.leadFrom += n;
        s.leadFrames -= n;
        k += n;
    }
    if (!s.ended && k < frames)
        k += s.packets ? Decode(s, left + 2 * k, right ? right + 2 * k : nullptr, frames - k)
                       : ReadRaw(s, left + 2 * k, right ? right + 2 * k : nullptr, frames - k);
    if (k < frames) {
        std::memset(left + 2 * k, 0, 2 * std::size_t{frames - k});
        if (right)
            std::memset(right + 2 * k, 0, 2 * std::size_t{frames - k});
        if (!s.ended) {
            s.ended = true;
            s.end = s.written + 2ull * k;
            if (s.failed)
                ++m_stats.failed;
        }
    }
    return k;
}

// `bytes` per channel into the ring at the write position, split at the ring's end; a part
// that starts at the ring's first byte refreshes the guard behind its end.
void RlStreamService::Refill(unsigned voice, Stream& s, std::uint32_t bytes)
{
    bytes = std::min(bytes, s.ringBytes) & ~1u;
    const RlStreamSources::Ring ringL = m_sources.RingOf(voice);
    const RlStreamSources::Ring ringR = s.stereo ? m_sources.RingOf(s.partner) : RlStreamSources::Ring{};
    auto* left = static_cast<std::uint8_t*>(m_arena.bytes(ringL.user.offset, std::uint64_t{s.ringBytes} + kStreamGuardBytes));
    auto* right = s.stereo ? static_cast<std::uint8_t*>(m_arena.bytes(ringR.user.offset, std::uint64_t{s.ringBytes} + kStreamGuardBytes))
                           : nullptr;
    if (left == nullptr || ringL.bytes != s.ringBytes || (s.stereo && (right == nullptr || ringR.bytes != s.ringBytes)))
        return;
    const std::uint32_t mask = s.ringBytes - 1;
    std::uint32_t frames = bytes / 2;
    while (frames > 0) {
        const auto pos = static_cast<std::uint32_t>(s.written & mask);
        const std::uint32_t chunk = std::min(frames, (s.ringBytes - pos) / 2);
        Produce(s, left + pos, right ? right + pos : nullptr, chunk);
        if (pos == 0) {
            std::memcpy(left + s.ringBytes, left, kStreamGuardBytes);
            if (right)
                std::memcpy(right + s.ringBytes, right, kStreamGuardBytes);
        }
        s.written += 2ull * chunk;
        frames -= chunk;
    }
    m_stats.quarters += bytes / std::max<std::uint32_t>(s.quarter, 1);
}

// Once the stream's data has ended, the engine is told while the voice is in the quarter
// before the one its last mark must lie in: the mark of the quarter it enters next lies 514
// bytes before that quarter's end, so the voice plays every byte of data and ends in the
// zeros after it. Requests are numbered as the voice makes them: with a two-stage hand-over
// the first comes from the preload and the second is the hand-over into quarter 0; without,
// the first is the hand-over. Entering quarter c (c >= 1) with the bit set ends the voice at
// (c + 1) quarters less 514 bytes; at the hand-over it ends at two quarters less 514.
void RlStreamService::SignalEnd(unsigned voice, Stream& s)
{
    if (!s.ended || s.signalled)
        return;
    const std::uint64_t q = s.quarter;
    const std::uint64_t h = s.twoStage ? 1 : 0;
    std::uint64_t request;  // the request whose crossing must see the bit
    if (s.end == 0 && h)
        request = 1;
    else if (s.end + kStreamEndMarkBytes <= 2 * q)
        request = 1 + h;
    else
        request = (s.end + kStreamEndMarkBytes + q - 1) / q + h;
    tagKXVoice* voices = Voices();
    const std::uint64_t made = voices[voice].refillCount;
    if (made + 1 < request)
        return;
    for (unsigned u : {voice, s.partner})
        if (u != kStreamNoVoice)
            Play(voices[u]).fetch_or(kPlayLastQuarter, std::memory_order_release);
    s.signalled = true;
    ++m_stats.ends;
}

void RlStreamService::Mirror(unsigned voice, const Stream& s)
{
    tagKXVoiceStream& st = m_block.voiceStreams[voice];
    st.readOffset = static_cast<std::uint32_t>(s.readPos);
    st.bytesLeft = s.ended ? 0 : static_cast<std::uint32_t>(s.dataEnd - std::min(s.dataEnd, s.readPos));
    st.ringWrite = static_cast<std::uint32_t>(s.written & (s.ringBytes - 1));
    st.repeatCount = s.repeats;
    if (s.looped)
        st.loopRemaining = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.toLoopEnd, 0xFFFFFFFF));
    if (s.packets) {
        st.packetsLeft = s.packetsLeft;
        st.nextSchemeLeft = s.decoder.channel[0].scheme;
        st.nextSchemeRight = s.decoder.channel[1].scheme;
        const std::int16_t states[4] = {s.decoder.channel[0].s, s.decoder.channel[0].d, s.decoder.channel[1].s,
                                        s.decoder.channel[1].d};
        std::memcpy(st.savedState, states, sizeof states);
    }
}

void RlStreamService::FirstFill(unsigned voice)
{
    if (!Begin(voice))
        return;
    auto& slot = m_streams[voice];
    if (!slot)
        slot = std::make_unique<Stream>();
    Stream& s = *slot;
    tagKXVoice& v = Voices()[voice];
    const bool ok = Init(voice, s);
    if (!ok) {
        // Nothing can be read for it: the ring gets silence and the engine the end.
        s.ended = s.failed = true;
        s.end = 0;
        ++m_stats.failed;
    }
    std::uint32_t bytes;
    if (s.stereo) {
        bytes = 2 * s.quarter;
        if (s.triple && Demand(v).load() > 0) {
            bytes = 3 * s.quarter;
            Lower(v, 1);
        }
    } else {
        bytes = s.quarter;
        if (s.repeats > 0) {
            bytes += s.extra;
            --s.repeats;
        }
    }
    if (s.ringBytes != 0)
        Refill(voice, s, bytes);
    s.started = true;
    ++m_stats.firstFills;
    SignalEnd(voice, s);
    Mirror(voice, s);
    Finish(voice);
}

void RlStreamService::Serve(unsigned voice)
{
    if (!Begin(voice))
        return;
    Stream* sp = m_streams[voice].get();
    if (sp == nullptr || !sp->started || !(m_block.voiceStreams[voice].flags & kStreamStarted)) {
        // A note started on the voice since the pick: it gets its first fill next.
        m_streams[voice].reset();
        Finish(voice);
        return;
    }
    Stream& s = *sp;
    tagKXVoice& v = Voices()[voice];
    const unsigned demand = Demand(v).load(std::memory_order_acquire);
    m_stats.maxDemand = std::max<std::uint32_t>(m_stats.maxDemand, demand);
    if (demand >= kLateDemand)
        ++m_stats.late;
    unsigned quarters = 1;
    std::uint32_t bytes = s.quarter;
    if (s.stereo) {
        quarters = s.triple && demand > 2 ? 3 : std::min(demand, 2u);
        bytes = quarters * s.quarter;
    } else if (s.repeats > 0 && !s.ended) {
        bytes += s.extra;
        --s.repeats;
    }
    if (quarters > 0 && s.ringBytes != 0)
        Refill(voice, s, bytes);
    Lower(v, quarters);
    SignalEnd(voice, s);
    Mirror(voice, s);
    Finish(voice);
}

unsigned RlStreamService::Pick()
{
    tagKXVoice* voices = Voices();
    if (voices == nullptr)
        return kStreamNoVoice;
    const unsigned polyphony = Polyphony();
    for (unsigned round = 0; round <= kVoices; ++round) {
        unsigned best = kStreamNoVoice, fresh = kStreamNoVoice;
        unsigned bestDemand = 0;
        for (unsigned i = 0; i < polyphony; ++i) {
            if (!Candidate(i))
                continue;
            if (IsNew(i)) {
                if (fresh == kStreamNoVoice)
                    fresh = i;
                continue;
            }
            const unsigned d = Demand(voices[i]).load(std::memory_order_acquire);
            const Stream& s = *m_streams[i];
            // A stereo stream is read two quarters at a time (once ended, zeros go one by one).
            if (d == 0 || (s.stereo && d < 2 && !s.ended))
                continue;
            if (d > bestDemand || (d == bestDemand && m_laterWins)) {
                best = i;
                bestDemand = d;
            }
        }
        m_laterWins = !m_laterWins;
        if (fresh != kStreamNoVoice && bestDemand <= 2) {
            FirstFill(fresh);
            continue;
        }
        return best;
    }
    return kStreamNoVoice;
}

void RlStreamService::Admission()
{
    tagKXVoice* voices = Voices();
    if (voices == nullptr)
        return;
    const unsigned polyphony = Polyphony();
    if (m_block.voiceLimit >= polyphony)
        return;
    for (unsigned i = 0; i < polyphony; ++i)
        if (Demand(voices[i]).load(std::memory_order_relaxed) >= kLateDemand)
            return;
    if (m_block.voiceLimitCountdown != 0) {
        --m_block.voiceLimitCountdown;
        return;
    }
    m_block.voiceLimit = static_cast<std::uint16_t>(std::min<unsigned>(m_block.voiceLimit + 4u, polyphony));
    m_block.transitionVoices =
        static_cast<std::uint16_t>(std::min<unsigned>(m_block.transitionVoices + 2u, m_block.transitionVoicesSetting));
}

bool RlStreamService::Run(void (*tick)())
{
    auto status = std::atomic_ref<std::uint32_t>(m_block.waveManager.dwStatus);
    if (status.load() & kWmGmCache)
        return false;  // legacy streaming mode
    m_block.waveManager.streamServiceState = 1;
    m_more = true;
    for (unsigned n = 0; n < kStreamServicesPerRun; ++n) {
        const unsigned v = Pick();
        if (tick)
            tick();
        if (v == kStreamNoVoice) {
            m_more = false;
            break;
        }
        Serve(v);
    }
    m_block.waveManager.streamServiceState = 0;
    Admission();
    m_more = m_more || m_block.voiceLimit < Polyphony();
    m_idle = m_block.voiceLimit >= Polyphony();
    for (unsigned i = 0; m_idle && i < Polyphony(); ++i)
        m_idle = !Candidate(i);
    const std::uint32_t now = status.load();
    return (now & kWmStreaming) && !(now & kWmDownloadPending);
}

}  // namespace orbi::rl
