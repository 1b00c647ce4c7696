/*
 * Plays test waves through the streaming service and checks the samples the voices read. RawWave
 * and PacketWave build a file image together with the samples it should sound as; AddWave writes
 * the image to disk and sets up its descriptor and preload in the arena; NoteOn points voices and
 * stream records at them. Play then alternates service runs with RenderBlock, which reads through
 * the voices and hands them to KxHqStreamTail. Service and renderer meet in the shared arena,
 * while the unwrapped position in m_playing tells Check which wave frame is due.
 */
#include "enginelink/tests/stream_harness.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "engine/dsp/taps.h"
#include "engine/render/hq_shared.h"
#include "shared/kx_packets.h"

namespace orbi::testing {

using namespace orbi::kx;

namespace {

// Samples of 2 bytes, so 0x10000 bytes hold 32,768 frames per channel.
constexpr std::uint32_t kPreloadFrames = kHarnessPreloadBytes / 2;

// Appends the low byte first: -2 goes out as FE FF.
void Put16(std::vector<std::uint8_t>& f, std::int16_t v)
{
    f.push_back(static_cast<std::uint8_t>(v));
    f.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
}

// A signal whose neighbouring frames differ: a few tones plus the frame number's low bits.
std::int16_t Signal(std::uint64_t f, unsigned channel)
{
    const double t = double(f);
    // The tones peak at 17,000 together and the frame term adds -48 to 48, so the sum fits 16 bits
    // without clipping. The channel shifts the phase of the first tone, which makes swapped sides
    // show up.
    const double v = 9000 * std::sin(t * 0.0123 + channel) + 5000 * std::sin(t * 0.231) + 3000 * std::sin(t * 1.7);
    return static_cast<std::int16_t>(std::lround(v) + static_cast<int>(f % 97) - 48);
}

}  // namespace

std::int16_t HarnessWave::At(bool rightSide, std::uint64_t f) const
{
    // Folds frames at or past the loop's end back into it. With start 100 and length 50, frame 149
    // stays, 150 becomes 100 and 175 becomes 125. The sum is made in 64 bits so that it cannot
    // wrap.
    if (loopLength > 0 && f >= std::uint64_t{loopStart} + loopLength)
        f = loopStart + (f - loopStart) % loopLength;
    const std::vector<std::int16_t>& s = rightSide ? right : left;
    return f < s.size() ? s[f] : 0;
}

HarnessWave RawWave(std::uint32_t frames, bool stereo, std::uint32_t loopStart, std::uint32_t loopLength)
{
    HarnessWave w;
    w.stereo = stereo;
    w.loopStart = loopStart;
    w.loopLength = loopLength;
    // Two filler bytes read as a sample give -21846, outside what Signal can produce, so a raw
    // read that strays ahead of the data is counted as wrong. The 0x55 filler after the data gives
    // 21845, likewise out of range.
    w.file.assign(kHarnessDataOffset, 0xAA);
    for (std::uint32_t f = 0; f < frames; ++f) {
        w.left.push_back(Signal(f, 0));
        Put16(w.file, w.left.back());
        if (stereo) {
            w.right.push_back(Signal(f, 1));
            Put16(w.file, w.right.back());
        }
    }
    w.dataSize = static_cast<std::uint32_t>(w.file.size() - kHarnessDataOffset);
    w.file.insert(w.file.end(), 333, 0x55);  // what follows the data chunk
    const std::uint32_t frameBytes = stereo ? 4 : 2;
    // Streaming starts at frame 30,720, which is file byte 62,440 for mono and 123,880 for stereo.
    // The wave must be at least that long for the offset to lie within its data.
    w.streamOffset = kHarnessDataOffset + kHarnessHandOverFrame * frameBytes;
    return w;
}

HarnessWave PacketWave(std::uint32_t packets, std::uint32_t n, bool stereo, std::uint32_t seed)
{
    HarnessWave w;
    w.stereo = stereo;
    w.packets = true;
    w.samplesPerPacket = n;
    w.file.assign(kHarnessDataOffset, 0xAA);
    const unsigned ch = stereo ? 2 : 1;
    // The whole wave follows from the seed, so a failing case can be repeated exactly. The order
    // of the calls to `next` is part of that: an added or moved call changes everything after it.
    std::uint32_t r = seed * 2654435761u + 1;
    const auto next = [&] {
        r = r * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are dropped before
        // the remainders are taken.
        return r >> 8;
    };
    std::uint8_t schemes[2] = {};
    const auto pickSchemes = [&] {
        for (unsigned c = 0; c < ch; ++c)
            schemes[c] = static_cast<std::uint8_t>((next() % 3) != 0 ? kPacketDelta : kPacketRaw);
    };
    // The first packet's scheme bytes open the data, and each packet is followed by those of the
    // next one. A reader that starts at a later packet therefore has to be told its schemes, which
    // is why they are kept in restartSchemes.
    pickSchemes();
    for (unsigned c = 0; c < ch; ++c)
        w.file.push_back(schemes[c]);
    // Streaming takes over at the packet boundary that leaves the 2,048-frame overlap in the
    // preload, as the loader places it (at frame 30,720 only when the packet size divides it).
    const std::uint32_t want = kPreloadFrames / n * n;
    // For n = 1000 the preload holds 32 whole packets, 32,000 frames; (32000 - 2048) / 1000 gives
    // packet 29, frame 29,000. For n = 1024 it gives packet 30, frame 30,720. The wave needs more
    // packets than this number, because the streaming start is recorded on reaching that packet.
    const std::uint32_t restart = want <= 2048 ? 0 : (want - 2048) / n;
    std::uint64_t frame = 0;
    for (std::uint32_t p = 0; p < packets; ++p) {
        if (p == restart) {
            w.restartPacket = p;
            // Taken before the packet's own bytes are appended, so it points just behind the
            // packet's scheme bytes.
            w.streamOffset = static_cast<std::uint32_t>(w.file.size());
            w.restartSchemes[0] = schemes[0];
            w.restartSchemes[1] = schemes[1];
        }
        // A delta channel has two 16-bit words ahead of the frames, and then one byte per frame
        // where a raw channel has two. A stereo packet of 1,000 frames with one channel of each
        // kind takes 4 + 3,000 bytes, plus 2 for the next schemes.
        for (unsigned c = 0; c < ch; ++c)
            if (schemes[c] == kPacketDelta) {
                Put16(w.file, static_cast<std::int16_t>(next() % 20000) - 10000);
                Put16(w.file, static_cast<std::int16_t>(next() % 200) - 100);
            }
        for (std::uint32_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < ch; ++c) {
                // The draw may overflow the first cast, but the narrowing in Put16 undoes it:
                // 59,999 becomes -5,537, less 30,000 is -35,537, and as 16 bits that is 29,999.
                // The samples thus span -30,000 to 29,999.
                if (schemes[c] == kPacketRaw)
                    Put16(w.file, static_cast<std::int16_t>(next() % 60000) - 30000);
                else
                    w.file.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(next() % 7) - 3));
            }
        // Runs after the last packet too, so the data ends with scheme bytes that no packet
        // follows.
        pickSchemes();
        for (unsigned c = 0; c < ch; ++c)
            w.file.push_back(schemes[c]);
        frame += n;
    }
    w.dataSize = static_cast<std::uint32_t>(w.file.size() - kHarnessDataOffset);
    w.file.insert(w.file.end(), 77, 0x55);
    // What the packets decode to, with the decoder the loader and the service share.
    KxPacketDecoder d = KxPacketStart(ch, n, w.file[kHarnessDataOffset], stereo ? w.file[kHarnessDataOffset + 1] : 0);
    w.left.resize(std::size_t{packets} * n);
    if (stereo)
        w.right.resize(w.left.size());
    KxDecodePackets(d, std::span(w.file.data() + kHarnessDataOffset + ch, w.dataSize - ch), w.left.size(), w.left.data(),
                    stereo ? w.right.data() : nullptr);
    return w;
}

// Builds the shared state from the arena up and creates the service last, once the block, rings
// and tables behind the references it is given are complete.
StreamHarness::StreamHarness(unsigned polyphony, const std::string& folder)
{
    m_arena = Arena::Create(std::uint64_t{256} << 20);
    const KernelAddr blockAt = m_arena->Allocate(sizeof(tagKXGlobal_Objs), MakeTag("Blk "), 1, 64);
    m_block = static_cast<tagKXGlobal_Objs*>(m_arena->bytes(blockAt.offset, sizeof(tagKXGlobal_Objs)));
    std::memset(static_cast<void*>(m_block), 0, sizeof *m_block);
    const KernelAddr voicesAt = m_arena->Allocate(kVoiceTableBytes, MakeTag("Voic"), 1, 64);
    m_voices = static_cast<tagKXVoice*>(m_arena->bytes(voicesAt.offset, kVoiceTableBytes));
    std::memset(static_cast<void*>(m_voices), 0, kVoiceTableBytes);
    // The whole table is marked free, not just the voices within the polyphony, because
    // RenderBlock and Play walk all of it.
    for (unsigned i = 0; i < kVoices; ++i) {
        m_voices[i].state = kStateFree;
        m_voices[i].ownIndex = static_cast<std::uint16_t>(i);
    }
    m_block->voiceTableServer = ToServer(voicesAt);
    m_block->voiceTable = voicesAt;
    m_block->polyphony = static_cast<std::uint16_t>(polyphony);
    m_block->waveManager.dwStatus = kWmStreaming;
    m_block->waveManager.streamParamCopy = kHarnessQuarter;
    m_block->waveManager.streamRingBytes = kHarnessRing;
    // Masking works as a wrap only because the ring size is a power of two: 0x20000 gives 0x1FFFF.
    m_block->waveManager.streamRingMask = kHarnessRing - 1;
    for (unsigned i = 0; i < polyphony; ++i) {
        // The extra bytes hold the guard behind the ring. An eight-sample read at the last frame,
        // byte 131,070, runs 14 bytes past the ring's end.
        const KernelAddr r = m_arena->Allocate(kHarnessRing + 528, MakeTag("Strm"), 1, 64);
        // Unfilled ring bytes read as -4370 rather than silence, so a voice that overtakes the
        // service will very likely be caught, even where the wave is at zero.
        std::memset(m_arena->bytes(r.offset, kHarnessRing + 528), 0xEE, kHarnessRing + 528);
        m_rings.push_back(r);
    }
    // The process number and the object's address keep harnesses that are alive at the same time
    // out of each other's files.
    m_folder = folder + "/stream-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    std::filesystem::create_directories(m_folder);
    m_playing.resize(kVoices);
    m_heard.resize(kVoices);
    m_service = std::make_unique<rl::RlStreamService>(*m_arena, *m_block, *this);
}

StreamHarness::~StreamHarness()
{
    // The service goes first, while the descriptors it gets through FileOf are still open and the
    // arena still exists.
    m_service.reset();
    for (auto& [token, l] : m_files)
        if (l.fd >= 0)
            ::close(l.fd);
    std::filesystem::remove_all(m_folder);
}

std::uint32_t StreamHarness::AddWave(const HarnessWave& wave)
{
    const std::uint32_t token = m_nextToken++;
    // NoteOn keeps a pointer to this entry. That holds while further waves are added, because a
    // std::map does not move its elements.
    Loaded& l = m_files[token];
    l.wave = wave;
    l.path = m_folder + "/wave-" + std::to_string(token) + ".orb";
    {
        const int fd = ::open(l.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::write(fd, wave.file.data(), wave.file.size());
        ::close(fd);
    }
    l.fd = ::open(l.path.c_str(), O_RDONLY | O_CLOEXEC);
    const unsigned ch = wave.stereo ? 2 : 1;
    // The 64 spare bytes per channel leave room for rounding the first buffer up to a multiple of
    // 64 below.
    l.deck = m_arena->Allocate(sizeof(tagKXDeck) + ch * (kHarnessPreloadBytes + 64), MakeTag("Deck"), 1, 16);
    auto& d = *static_cast<tagKXDeck*>(m_arena->bytes(l.deck.offset, sizeof(tagKXDeck)));
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.flags = wave.stereo ? kDeckStereo : 0;
    d.dataSize = wave.dataSize;
    // The unit depends on the coding: frames for packets, bytes for raw data. A raw stereo wave of
    // 40,000 frames has 160,000 bytes and gets 80,000 here.
    d.lengthPerChannel = wave.packets ? static_cast<std::uint32_t>(wave.frames()) : wave.dataSize / ch;
    d.dataOffset = wave.dataOffset;
    d.streamOffset = wave.streamOffset;
    d.firstPacketOffset = wave.dataOffset + ch;
    d.refillMargin = kHarnessMargin;
    d.packetCoding = wave.packets ? 1 : 0;
    d.samplesPerPacket = wave.samplesPerPacket;
    // Counts from the restart packet on: 40 packets with a restart at 30 leave 10. The test of
    // `packets` also keeps a raw wave, whose samplesPerPacket is 0, out of the division.
    d.packets = wave.packets ? static_cast<std::uint32_t>(wave.left.size() / wave.samplesPerPacket) - wave.restartPacket : 0;
    d.firstSchemeLeft = wave.restartSchemes[0];
    d.firstSchemeRight = wave.restartSchemes[1];
    d.preloadBytes = kHarnessPreloadBytes;
    const std::uint32_t buffers = l.deck.offset + static_cast<std::uint32_t>(sizeof(tagKXDeck));
    // 16-bit aligned buffers: the first after the header rounded up.
    const std::uint32_t first = (buffers + 63) & ~63u;
    d.leftServer = ServerAddr(first);
    d.left = KernelAddr(first);
    if (wave.stereo) {
        d.rightServer = ServerAddr(first + kHarnessPreloadBytes);
        d.right = KernelAddr(first + kHarnessPreloadBytes);
    }
    for (unsigned c = 0; c < ch; ++c) {
        auto* p = static_cast<std::int16_t*>(m_arena->bytes(first + c * kHarnessPreloadBytes, kHarnessPreloadBytes));
        // Going through At unrolls a loop that ends inside the preload and pads a short wave with
        // zeros. For a raw wave the last 2,048 frames are also the first ones streamed, the
        // overlap for the hand-over.
        for (std::uint32_t f = 0; f < kPreloadFrames; ++f)
            p[f] = wave.At(c == 1, f);
    }
    // The case's articulation with its loop record, where the streaming service reads a
    // packet-coded wave's loop.
    if (wave.loopLength > 0) {
        l.articulation = m_arena->Allocate(sizeof(tagParameters) + sizeof(tagKXLoop), MakeTag("Art "), 1, 16);
        auto* p = static_cast<tagParameters*>(m_arena->bytes(l.articulation.offset, sizeof(tagParameters) + sizeof(tagKXLoop)));
        std::memset(static_cast<void*>(p), 0, sizeof(tagParameters) + sizeof(tagKXLoop));
        // The loop record lies directly behind the parameters, so this address and `p + 1` below
        // must name the same place.
        const KernelAddr loopAt(l.articulation.offset + static_cast<std::uint32_t>(sizeof(tagParameters)));
        p->loops = loopAt;
        p->loopsServer = ToServer(loopAt);
        p->loopCount = 1;
        auto* loop = reinterpret_cast<tagKXLoop*>(p + 1);
        loop->size = 16;
        loop->start = wave.loopStart;
        loop->length = wave.loopLength;
    }
    return token;
}

void StreamHarness::BreakFile(std::uint32_t token)
{
    Loaded& l = m_files.at(token);
    ::close(l.fd);
    // The descriptor stays valid, so FileOf still finds the file and the failure comes from the
    // read itself.
    l.fd = ::open("/dev/null", O_WRONLY);  // reads fail
}

rl::RlStreamSources::Ring StreamHarness::RingOf(unsigned voice) const
{
    if (voice >= m_rings.size())
        return {};
    // The callback is moved out and cleared before it runs, so it may cause another lookup here
    // without being called again. The flag test holds it back until the service has claimed this
    // voice's record.
    if (m_during && (m_block->voiceStreams[voice].flags & kStreamServicing)) {
        const std::function<void()> f = std::move(m_during);
        m_during = nullptr;
        f();
    }
    return {ToServer(m_rings[voice]), kHarnessRing};
}

int StreamHarness::FileOf(std::uint32_t token) const
{
    const auto it = m_files.find(token);
    return it == m_files.end() ? -1 : it->second.fd;
}

bool StreamHarness::IsDeck(ServerAddr deck) const
{
    for (const auto& [token, l] : m_files)
        if (l.deck.offset == deck.offset)
            return true;
    return false;
}

// Writes the stream record and voice for one side, then for the other if the wave is stereo. Both
// voice numbers must be below the polyphony because m_rings is indexed unchecked, so a stereo wave
// needs `right` passed explicitly. An unknown token throws.
void StreamHarness::NoteOn(unsigned voice, std::uint32_t token, std::uint32_t pitchStep, unsigned right, bool twoStage)
{
    const Loaded& l = m_files.at(token);
    const HarnessWave& w = l.wave;
    const auto& deck = *static_cast<const tagKXDeck*>(m_arena->bytes(l.deck.offset, sizeof(tagKXDeck)));
    const std::uint32_t frameBytes = w.stereo ? 4 : 2;
    const std::uint32_t preloadFileFrames = (w.streamOffset - w.dataOffset) / frameBytes;
    for (unsigned side = 0; side < (w.stereo ? 2u : 1u); ++side) {
        const unsigned at = side == 0 ? voice : right;
        tagKXVoice& v = m_voices[at];
        tagKXVoiceStream& st = m_block->voiceStreams[at];
        const bool second = side == 1;
        // The stream record.
        std::uint16_t flags = 0;
        if (w.stereo)
            flags |= kStreamStereo;
        if (w.packets)
            flags |= kStreamPacketCoded;
        std::memset(static_cast<void*>(&st), 0, sizeof st);
        st.dataStart = w.dataOffset;
        st.readOffset = w.streamOffset;
        st.bytesLeft = w.dataSize - (w.streamOffset - w.dataOffset);
        st.refillBytes = m_block->waveManager.streamFrameParam;
        // The mask keeps the shift count below 32, as a shift by the full width would be
        // undefined.
        st.repeatCount = m_block->waveManager.streamParamCopy >> (m_block->waveManager.streamShift & 31);
        st.ringServer = ToServer(m_rings[at]);
        st.ring = m_rings[at];
        st.packetCoding = deck.packetCoding;
        if (w.loopLength > 0) {
            flags |= kStreamLooped;
            st.loopStartOffset = w.dataOffset + w.loopStart * frameBytes;
            st.loopLength = w.loopLength;
            // For a raw wave, loopRemaining counts frames from the hand-over at 30,720 to the next
            // loop point. A loop from 20,000 with length 15,000 has begun already, so 4,280 remain
            // to its end; one from 40,000 has 9,280 to its start. A loop that begins in the
            // preload has to end at or beyond the hand-over.
            if (w.loopStart < preloadFileFrames) {
                flags |= kStreamLoopInPreload;
                st.loopRemaining = w.loopStart + w.loopLength - preloadFileFrames;
            } else {
                st.loopRemaining = w.loopStart - preloadFileFrames;
            }
        }
        if (w.packets) {
            // Replaces the offset the loop branch may have set, so this has to come after it.
            st.loopStartOffset = deck.firstPacketOffset;
            st.samplesPerPacket = deck.samplesPerPacket;
            st.packetsLeft = deck.packets;
            st.nextSchemeLeft = deck.firstSchemeLeft;
            st.nextSchemeRight = deck.firstSchemeRight;
        }
        st.voiceIndex = static_cast<std::uint16_t>(at);
        st.waveServer = ToServer(l.deck);
        st.fileToken = token;
        st.flags = flags;
        // The voice.
        const KernelAddr streamAddr(m_arena->offsetOf(&st));
        // The voice begins on the preload, with its ring noted in streamValue. RenderBlock fetches
        // sampleData anew for each block, so a switch takes effect at a block boundary.
        v.sampleData = second ? deck.right : deck.left;
        v.windowEnd = kWindowNever;
        v.refillMargin = deck.refillMargin;
        v.playFlags2 = 0;
        v.refillCount = 0;
        v.streamValue = m_rings[at];
        v.ringBytes = kHarnessRing;
        v.ringByteMask = kHarnessRing - 1;
        // Positions have 13 fraction bits and frames 2 bytes, so bytes times 4,096 is the ring's
        // length in position units: 65,536 frames, mask 0x1FFFFFFF.
        v.ringPosMask = kHarnessRing * 4096 - 1;
        v.streamRecord = ToServer(streamAddr);
        v.articulation = l.articulation;
        v.position = 0;
        v.pitchStep = pitchStep;
        v.loopBytes = 0;
        std::uint16_t play = second ? kPlayNoteOnSecond : kPlayNoteOnMono;
        play = static_cast<std::uint16_t>(play & ~kPlayReserved);
        if (twoStage)
            play |= kPlayTwoStage;
        v.playFlags = play;
        v.voiceFlags = w.stereo ? kVoiceStereoPair : 0;
        const std::uint32_t lead = twoStage ? 2 : v.refillMargin;
        // With two stages this is 32,768 - 2 = 32,766, otherwise 32,768 - 4,096 = 28,672.
        v.refillLead = kHarnessQuarter - lead;
        v.state = kStateSustain;
        m_playing[at] = Playing{&l, second, 0};
        m_heard[at] = Heard{};
    }
    // The link is made in one direction: the left record names the right one, whose own partner
    // fields stay zero.
    if (w.stereo) {
        tagKXVoiceStream& left = m_block->voiceStreams[voice];
        left.partnerServer = ToServer(KernelAddr(m_arena->offsetOf(&m_block->voiceStreams[right])));
        left.partner = KernelAddr(left.partnerServer.offset);
    }
}

// The eight samples an eight-tap read takes from the position on (through the guard behind
// the ring's end), each against the wave.
void StreamHarness::Check(unsigned voice, Playing& p, const std::uint8_t* data, std::uint32_t byte)
{
    Heard& h = m_heard[voice];
    // The unwrapped position picks the expected frame, while `byte` comes from the voice's wrapped
    // position. Data from an earlier lap of the ring therefore fails the comparison.
    const std::uint64_t frame = p.abs >> 13;
    h.lastFrame = std::max(h.lastFrame, frame);
    for (unsigned k = 0; k < 8; ++k) {
        std::int16_t got;
        std::memcpy(&got, data + byte + 2 * k, 2);
        const std::int16_t want = p.wave->wave.At(p.rightSide, frame + k);
        ++h.reads;
        if (got != want) {
            // Later mismatches usually follow from the first, so that one alone is kept in detail.
            if (h.wrong == 0) {
                h.firstWrongFrame = frame + k;
                h.firstWrongGot = got;
                h.firstWrongWant = want;
            }
            ++h.wrong;
        }
    }
}

void StreamHarness::RenderBlock(unsigned samples)
{
    for (unsigned i = 0; i < kVoices; ++i) {
        tagKXVoice& v = m_voices[i];
        Playing& p = m_playing[i];
        if (v.state == kStateFree || p.wave == nullptr)
            continue;
        const std::uint8_t* data = static_cast<const std::uint8_t*>(m_arena->bytes(v.sampleData.offset, kHarnessRing + 16));
        // Each output sample reads the sample at its position and the taps after it.
        for (unsigned j = 0; j < samples; ++j) {
            const std::uint32_t b = SampleByteOffset(v.position);
            Check(i, p, data, b);
            const std::uint32_t next = (v.position + v.pitchStep) & v.ringPosMask;
            // A smaller value after masking means a wrap, which holds as long as one step is
            // shorter than the ring. A step of 8,192 is one frame per output sample and 12,288 is
            // one and a half.
            if (next < v.position)
                ++m_heard[i].ringWraps;
            v.position = next;
            p.abs += v.pitchStep;
        }
        const std::uint16_t before = v.refillCount;
        KxHqStreamTail(v, SampleByteOffset(v.position));
        // The difference is cut to 16 bits so that it survives a counter wrap: from 65,535 to 1
        // counts as 2.
        m_heard[i].requests += static_cast<std::uint16_t>(v.refillCount - before);
        if (v.state == kStateFree)
            m_heard[i].ended = true;
    }
}

// The service runs before the block it is due for, starting with block 0; an interval of 4 gives
// blocks 0, 4 and 8, and 0 means no service at all. It shares the thread with rendering, so a run
// made here cannot fall inside a block. A result below maxBlocks means that every note has ended;
// at maxBlocks some may still sound.
unsigned StreamHarness::Play(unsigned serviceEvery, unsigned maxBlocks)
{
    unsigned blocks = 0;
    for (; blocks < maxBlocks; ++blocks) {
        bool any = false;
        for (unsigned i = 0; i < kVoices && !any; ++i)
            any = m_voices[i].state != kStateFree && m_playing[i].wave != nullptr;
        if (!any)
            break;
        if (serviceEvery && blocks % serviceEvery == 0)
            m_service->Run();
        RenderBlock();
    }
    return blocks;
}

}  // namespace orbi::testing
