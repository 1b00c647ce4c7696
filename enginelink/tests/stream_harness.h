// A simulated renderer for the streaming service: an arena with the shared block, the voice
// table and a stream ring per voice; instrument files written here (raw mono, raw stereo,
// looped, packet-coded) with their wave descriptors and preloads; note starts that set up the
// stream records and voices as the engine's note-on and voice set-up do; and render blocks
// that read every sample a voice reads where it reads it (its preload, then its ring) and
// compare it with the wave, then run the engine's own stream bookkeeping (KxHqStreamTail)
// with its quarter marks, demand words and end bits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "enginelink/stream_service.h"
#include "platform/arena/arena.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_voice.h"

namespace orbi::testing {

inline constexpr std::uint32_t kHarnessRing = 0x20000;
inline constexpr std::uint32_t kHarnessQuarter = kHarnessRing / 4;
inline constexpr std::uint32_t kHarnessPreloadBytes = 0x10000;   // per channel (two-stage hand-over)
inline constexpr std::uint32_t kHarnessMargin = 4096;            // the overlap of a pool wave
inline constexpr std::uint32_t kHarnessHandOverFrame = (kHarnessPreloadBytes - kHarnessMargin) / 2;  // 30,720
inline constexpr std::uint32_t kHarnessDataOffset = 1000;        // where the wave's data starts in its file

// A wave as its file holds it and as it sounds (decoded samples per channel).
struct HarnessWave {
    bool stereo = false;
    bool packets = false;
    std::uint32_t samplesPerPacket = 0;
    std::vector<std::int16_t> left, right;  // every frame of the wave
    std::uint32_t loopStart = 0, loopLength = 0;  // frames; length 0 = no loop
    // The file.
    std::vector<std::uint8_t> file;
    std::uint32_t dataOffset = kHarnessDataOffset, dataSize = 0;
    std::uint32_t streamOffset = 0;   // the first byte after the preload
    std::uint32_t restartPacket = 0;  // packet-coded: the packet streaming starts with
    std::uint8_t restartSchemes[2] = {};

    // The frame the voice hears at wave frame `f` (through the loop), 0 past the end.
    std::int16_t At(bool rightSide, std::uint64_t f) const;
    std::uint64_t frames() const { return left.size(); }
};

// Raw 16-bit waves of `frames` frames (a varied signal, every frame different enough that
// a displaced read shows).
HarnessWave RawWave(std::uint32_t frames, bool stereo, std::uint32_t loopStart = 0, std::uint32_t loopLength = 0);
// A packet-coded wave of `packets` packets of `samplesPerPacket`, schemes 0 and 1 mixed.
HarnessWave PacketWave(std::uint32_t packets, std::uint32_t samplesPerPacket, bool stereo, std::uint32_t seed);

class StreamHarness final : public rl::RlStreamSources {
public:
    // `folder`: where the instrument files are written (a folder of its own is made there).
    explicit StreamHarness(unsigned polyphony, const std::string& folder);
    ~StreamHarness() override;

    Arena& arena() { return *m_arena; }
    kx::tagKXGlobal_Objs& block() { return *m_block; }
    kx::tagKXVoice& voice(unsigned i) { return m_voices[i]; }
    kx::tagKXVoiceStream& stream(unsigned i) { return m_block->voiceStreams[i]; }
    rl::RlStreamService& service() { return *m_service; }
    std::uint8_t* ring(unsigned i) { return static_cast<std::uint8_t*>(m_arena->bytes(m_rings[i].offset, kHarnessRing + 16)); }

    // Writes the wave's file and its descriptor (with the preload); the file's token.
    std::uint32_t AddWave(const HarnessWave& wave);
    // A note on `voice` (and `right` for a stereo wave) as the engine starts it, at a pitch
    // step (13 fraction bits).
    void NoteOn(unsigned voice, std::uint32_t token, std::uint32_t pitchStep, unsigned right = 0xFFFF,
                bool twoStage = true);
    // One block of `samples` output samples of every sounding voice (reads checked), then the
    // engine's stream bookkeeping.
    void RenderBlock(unsigned samples = 32);
    // Runs blocks with a service run every `serviceEvery` blocks until no note sounds or
    // `maxBlocks` have run; the blocks run.
    unsigned Play(unsigned serviceEvery, unsigned maxBlocks);

    struct Heard {
        std::uint64_t reads = 0;          // samples read and compared
        std::uint64_t wrong = 0;          // of them not what the wave holds there
        std::uint64_t firstWrongFrame = ~0ull;
        std::int32_t firstWrongGot = 0, firstWrongWant = 0;
        std::uint64_t lastFrame = 0;      // the furthest wave frame read
        std::uint64_t ringWraps = 0;      // times the read position wrapped the ring
        bool ended = false;               // the engine ended the voice
        std::uint32_t requests = 0;       // refill requests it made
    };
    const Heard& heard(unsigned voice) const { return m_heard[voice]; }
    bool sounding(unsigned voice) { return m_voices[voice].state != kx::kStateFree; }

    // RlStreamSources.
    Ring RingOf(unsigned voice) const override;
    int FileOf(std::uint32_t token) const override;
    bool IsDeck(ServerAddr deck) const override;
    // The file a wave was written to.
    std::string FilePath(std::uint32_t token) const { return m_files.at(token).path; }
    // Breaks a file: reads of it fail from now on.
    void BreakFile(std::uint32_t token);
    // Something the engine does while the service holds a voice (called once, the next time
    // the service looks up the ring of a voice whose record it holds).
    void SetDuringService(std::function<void()> f) { m_during = std::move(f); }

private:
    struct Loaded {
        HarnessWave wave;
        int fd = -1;
        std::string path;
        KernelAddr deck;
        KernelAddr articulation;  // with its loop record, for a looped wave
    };
    struct Playing {
        const Loaded* wave = nullptr;
        bool rightSide = false;
        std::uint64_t abs = 0;  // the position in wave frames, 13 fraction bits, unwrapped
    };
    void Check(unsigned voice, Playing& p, const std::uint8_t* data, std::uint32_t byte);

    std::unique_ptr<Arena> m_arena;
    kx::tagKXGlobal_Objs* m_block = nullptr;
    kx::tagKXVoice* m_voices = nullptr;
    std::vector<KernelAddr> m_rings;
    std::map<std::uint32_t, Loaded> m_files;
    std::uint32_t m_nextToken = 1;
    std::string m_folder;
    std::unique_ptr<rl::RlStreamService> m_service;
    std::vector<Playing> m_playing;
    std::vector<Heard> m_heard;
    mutable std::function<void()> m_during;
};

}  // namespace orbi::testing
