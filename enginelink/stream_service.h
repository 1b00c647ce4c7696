// The disk streaming service: keeps the stream ring of every disk-streamed voice filled from
// its instrument file while the engine renders from it.
//
// The engine's side (engine/render/hq_shared.h): a streamed voice first plays its wave's
// preload, then hands over to its ring; each time its read position crosses a quarter mark
// it adds one request to `playFlags2` (the demand) and `refillCount`; `playFlags` 0x4 tells
// it that the data after the quarter it is entering is the last, upon which it places a last
// mark 512 bytes before the end of the next quarter and ends there. The service serves each
// request with one quarter of the ring (the refill size), starting with a first fill of the
// ring's first quarter(s) when the voice is new, so that the ring always runs three quarters
// (two for a stereo wave at times) ahead of the voice.
//
// What the service writes into shared records, and how: the demand lowered by the quarters
// served (compare-exchange, never below 0, so no request the engine adds meanwhile is lost);
// `playFlags` 0x4 (fetch-or); `voiceFlags` 0x40000 while it works on a voice (fetch-or and
// fetch-and); `loopEnd` and `loopBytes` of a voice that loops a short loop inside its preload;
// the stream record's progress fields as mirrors (read position, bytes left, ring write
// position, packets left, next schemes, decoder states, loop remainder) and its state bits
// (1 started, 12 being serviced). It never frees a voice: the engine ends it at its last mark.
//
// What it trusts: nothing of the block, the voice table or the stream records beyond what is
// checked. Rings come from the server's own table by voice index (never from a record),
// files from the loader's own table by token, and every read into a ring is bounded by its
// size with positions masked. The progress of a stream lives in the service's own state,
// taken from the record at the first fill (as the engine's note start wrote it) and checked
// against the wave's data range.
//
// Thread: the message-server thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "platform/arena/arena.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_packets.h"
#include "shared/kx_voice.h"

namespace orbi::rl {

inline constexpr std::uint32_t kStreamScratchBytes = 0x40000;  // one 256 KiB buffer for every read
// Each stream reads its file through a window of this many bytes: smaller reads are served
// from it, and it is refilled in blocks of its size; a loop body that fits is read once and
// kept there for every lap.
inline constexpr std::uint32_t kStreamWindowBytes = 0x10000;
inline constexpr std::uint32_t kStreamGuardBytes = 16;         // ring bytes copied behind its end
inline constexpr std::uint32_t kStreamEndMarkBytes = 514;      // the engine's last mark before a quarter's end
inline constexpr unsigned kStreamNoVoice = 0xFFFF;
// Voices served in one run at the most before the run yields to the mailbox and re-posts.
inline constexpr unsigned kStreamServicesPerRun = 4 * kx::kVoices;

// Stream record state bits of the service (the engine writes the others at note start).
inline constexpr std::uint16_t kStreamStarted = 0x2;
inline constexpr std::uint16_t kStreamRestarted = kx::kStreamWasSampler;  // the engine restarted it while serviced

// Where a voice's ring, the files and the wave descriptors come from.
class RlStreamSources {
public:
    struct Ring {
        ServerAddr user;          // the ring's first byte, 0 when the voice has none
        std::uint32_t bytes = 0;  // a power of two; kStreamGuardBytes more follow it in the block
    };
    virtual ~RlStreamSources() = default;
    virtual Ring RingOf(unsigned voice) const = 0;
    // The open file behind a record's token, -1 when the token names none.
    virtual int FileOf(std::uint32_t token) const = 0;
    // Whether a server address is a wave descriptor (tagKXDeck) the loader built.
    virtual bool IsDeck(ServerAddr deck) const = 0;
};

struct RlStreamStats {
    std::uint64_t quarters = 0;        // ring quarters written (per channel, stereo counted once)
    std::uint64_t bytesRead = 0;       // file bytes read
    std::uint64_t fileReads = 0;       // reads of the files (each a positioned read or more)
    std::uint64_t firstFills = 0;
    std::uint64_t ends = 0;            // streams whose end was signalled to the engine
    std::uint64_t failed = 0;          // streams ended early: unreadable file or data, a bad packet
    std::uint64_t late = 0;            // services that found three or more quarters consumed
    std::uint64_t restarts = 0;        // records the engine restarted while being serviced
    std::uint32_t maxDemand = 0;
};

class RlStreamService {
public:
    RlStreamService(Arena& arena, kx::tagKXGlobal_Objs& block, const RlStreamSources& sources);
    ~RlStreamService();
    RlStreamService(const RlStreamService&) = delete;
    RlStreamService& operator=(const RlStreamService&) = delete;

    kx::tagKXGlobal_Objs& block() const { return m_block; }

    // One run: nothing in legacy streaming mode; else serves the voices the picker gives
    // (at most kStreamServicesPerRun), then the voice admission step. `tick` is called once
    // for each pick (the capture writer). Answers whether the run should be posted again:
    // streaming active and no download or free pending.
    bool Run(void (*tick)() = nullptr);
    // After a run: no streamed voice sounds and the voice limit is back at the polyphony,
    // so the next run has nothing to do until a note starts.
    bool Idle() const { return m_idle; }
    // After a run: it stopped at kStreamServicesPerRun with voices still to serve, or the
    // voice limit is below the polyphony (admission goes on run by run).
    bool MoreWork() const { return m_more; }

    // The picker: a voice to serve, or kStreamNoVoice. New voices get their first fill here
    // while no voice has more than two quarters consumed.
    unsigned Pick();

    const RlStreamStats& stats() const { return m_stats; }

private:
    struct Stream;
    kx::tagKXVoice* Voices() const;
    unsigned Polyphony() const;
    unsigned PartnerOf(unsigned voice) const;
    bool Candidate(unsigned voice) const;
    bool IsNew(unsigned voice) const;
    void Serve(unsigned voice);
    void FirstFill(unsigned voice);
    bool Begin(unsigned voice);
    void Finish(unsigned voice);
    bool Init(unsigned voice, Stream& s);
    void Refill(unsigned voice, Stream& s, std::uint32_t bytes);
    std::uint32_t Produce(Stream& s, std::uint8_t* left, std::uint8_t* right, std::uint32_t frames);
    std::uint32_t ReadRaw(Stream& s, std::uint8_t* left, std::uint8_t* right, std::uint32_t frames);
    std::uint32_t Decode(Stream& s, std::uint8_t* left, std::uint8_t* right, std::uint32_t frames);
    std::uint32_t DecodeInto(Stream& s, std::int16_t* left, std::int16_t* right, std::uint32_t frames);
    void InitPacketLoop(unsigned voice, Stream& s, const kx::tagKXVoiceStream& st);
    void Align(unsigned voice, Stream& s, const kx::tagKXVoiceStream& st);
    bool FindPacket(const Stream& s, const kx::tagKXDeck& deck, std::uint32_t packet, std::uint64_t& offset,
                    std::uint8_t schemes[2]);
    bool ReadFile(int fd, std::uint64_t offset, void* out, std::uint32_t bytes);
    bool ReadStream(Stream& s, std::uint64_t offset, void* out, std::uint32_t bytes);
    void SignalEnd(unsigned voice, Stream& s);
    void Mirror(unsigned voice, const Stream& s);
    void Admission();

    Arena& m_arena;
    kx::tagKXGlobal_Objs& m_block;
    const RlStreamSources& m_sources;
    std::vector<std::uint8_t> m_scratch;
    std::array<std::unique_ptr<Stream>, kx::kVoices> m_streams;
    std::set<int> m_advised;  // descriptors given the sequential read-ahead advice
    bool m_laterWins = false;
    bool m_idle = false;  // ties: on alternate scans the later voice of equal demand wins
    bool m_more = false;
    RlStreamStats m_stats;
};

}  // namespace orbi::rl
