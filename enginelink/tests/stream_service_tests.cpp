// The streaming service under a simulated renderer that reads every sample the engine would
// read, where it would read it, and runs the engine's own stream bookkeeping: raw mono and
// stereo waves, looped waves and packet-coded waves across many ring wraps, and the service's
// own rules (ring splits, the picker, the end, suspension, failures, the restart of a record).
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/render/hq_shared.h"
#include "enginelink/stream_service.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "enginelink/tests/stream_harness.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr std::uint32_t kUnity = 0x2000;
constexpr std::uint32_t kUp24 = 0x8000;  // +24 semitones: four samples a step
constexpr std::uint32_t kOdd = 0x2F3C;   // a step between samples
constexpr std::uint32_t kTenPreloads = 10 * rt::kHarnessPreloadBytes / 2;  // frames

std::string Describe(const rt::StreamHarness::Heard& h)
{
    return "reads " + std::to_string(h.reads) + ", wrong " + std::to_string(h.wrong) + " (first at frame " +
           std::to_string(h.firstWrongFrame) + ": " + std::to_string(h.firstWrongGot) + " for " +
           std::to_string(h.firstWrongWant) + "), last frame " + std::to_string(h.lastFrame) + ", ring wraps " +
           std::to_string(h.ringWraps);
}

struct Case {
    const char* name;
    rt::HarnessWave (*make)();
    bool ends;
};

const Case kCases[] = {
    {"raw mono", [] { return rt::RawWave(kTenPreloads, false); }, true},
    {"raw stereo", [] { return rt::RawWave(kTenPreloads, true); }, true},
    {"mono looped from inside the preload", [] { return rt::RawWave(200000, false, 20000, 70001); }, false},
    {"mono looped past the preload", [] { return rt::RawWave(200000, false, 90000, 40003); }, false},
    {"stereo looped", [] { return rt::RawWave(150000, true, 60000, 50000); }, false},
    {"mono short loop past the preload", [] { return rt::RawWave(200000, false, 40000, 3001); }, false},
    {"stereo short loop past the preload", [] { return rt::RawWave(150000, true, 35000, 5000); }, false},
    {"packet-coded mono", [] { return rt::PacketWave(300, 1024, false, 7); }, true},
    {"packet-coded stereo", [] { return rt::PacketWave(640, 512, true, 9); }, true},
    {"packet-coded mono, packets of 1,000", [] { return rt::PacketWave(330, 1000, false, 17); }, true},
    {"packet-coded mono looped in the stream",
     [] {
         rt::HarnessWave w = rt::PacketWave(200, 1024, false, 11);
         w.loopStart = 90000;  // inside packet 87
         w.loopLength = 50000;
         return w;
     },
     false},
    {"packet-coded stereo looped from inside the preload",
     [] {
         rt::HarnessWave w = rt::PacketWave(300, 512, true, 13);
         w.loopStart = 20000;
         w.loopLength = 60001;
         return w;
     },
     false},
};

TEST(StreamHarness, EveryRingByteAVoiceReadsIsTheWavesAtEveryPitch)
{
    for (const Case& c : kCases) {
        for (const std::uint32_t step : {kUnity, kUp24, kOdd}) {
            SCOPED_TRACE(std::string(c.name) + " at step " + std::to_string(step));
            rt::StreamHarness h(16, rt::kRivlinkScratch);
            const rt::HarnessWave w = c.make();
            const std::uint32_t token = h.AddWave(w);
            h.NoteOn(2, token, step, w.stereo ? 3 : 0xFFFF);
            const std::uint64_t blocks = w.frames() * 0x2000 / step / 32 + 2000;
            h.Play(1, static_cast<unsigned>(c.ends ? blocks : 12000));
            for (unsigned v : {2u, 3u}) {
                if (v == 3 && !w.stereo)
                    continue;
                const auto& heard = h.heard(v);
                EXPECT_EQ(heard.wrong, 0u) << Describe(heard);
                EXPECT_GT(heard.ringWraps, 3u);
                if (c.ends) {
                    EXPECT_TRUE(heard.ended);
                    EXPECT_GE(heard.lastFrame + step / kUnity, w.frames() - 1) << "every frame of the wave was played";
                    EXPECT_LT(heard.lastFrame, w.frames() + rt::kHarnessQuarter) << "and the voice ended soon after";
                }
            }
            EXPECT_EQ(h.service().stats().late, 0u);
            EXPECT_EQ(h.service().stats().failed, 0u);
            // No request left unserved (a stereo stream is read two quarters at a time).
            EXPECT_LT(h.voice(2).playFlags2, w.stereo && !c.ends ? 2 : 1);
        }
    }
}

// A voice whose hand-over lies before the stream's start (a single-stage hand-over on a wave
// loaded with the larger preload) gets the frames in between from the preload.
TEST(StreamHarness, AHandOverBeforeTheStreamStartTakesTheFramesBetweenFromThePreload)
{
    for (const bool stereo : {false, true}) {
        rt::StreamHarness h(16, rt::kRivlinkScratch);
        const rt::HarnessWave w = rt::RawWave(kTenPreloads, stereo);
        h.NoteOn(0, h.AddWave(w), kUp24, stereo ? 1 : 0xFFFF, false);
        h.Play(1, static_cast<unsigned>(w.frames() * 0x2000 / kUp24 / 32 + 3000));
        EXPECT_EQ(h.heard(0).wrong, 0u) << Describe(h.heard(0));
        EXPECT_TRUE(h.heard(0).ended);
        EXPECT_GE(h.heard(0).lastFrame + 4, w.frames() - 1);
    }
}

// Where the data ends against the quarter marks decides at which mark the engine must be told:
// the voice must hear every frame and end in the zeros after them.
TEST(StreamHarness, EveryFrameIsHeardWhereverTheDataEndsAgainstTheQuarters)
{
    constexpr std::uint32_t q = rt::kHarnessQuarter / 2;  // frames a quarter
    const std::uint32_t start = rt::kHarnessHandOverFrame;
    for (const std::uint32_t streamed : {0u, q / 2, q + q / 2, 2 * q + q / 2, 19 * q - 100, 19 * q - 257, 19 * q,
                                         19 * q + 1, 7 * q - 1}) {
        for (const bool stereo : {false, true}) {
            for (const std::uint32_t step : {kUnity, kUp24}) {
                SCOPED_TRACE(std::to_string(streamed) + " frames streamed, stereo " + std::to_string(stereo) +
                             ", step " + std::to_string(step));
                rt::StreamHarness h(16, rt::kRivlinkScratch);
                const rt::HarnessWave w = rt::RawWave(start + streamed, stereo);
                h.NoteOn(0, h.AddWave(w), step, stereo ? 1 : 0xFFFF);
                h.Play(1, static_cast<unsigned>(w.frames() * 0x2000 / step / 32 + 3000));
                EXPECT_TRUE(h.heard(0).ended);
                EXPECT_EQ(h.heard(0).wrong, 0u) << Describe(h.heard(0));
                EXPECT_GE(h.heard(0).lastFrame + step / kUnity, w.frames() - 1) << "every frame was played";
                // And ended at the first last mark past them: 514 bytes before the end of a quarter,
                // no sooner than two quarters into the ring (a block and its taps beyond it).
                const std::uint64_t bytes = 2ull * streamed, quarter = 2ull * q;
                const std::uint64_t mark = std::max(2 * quarter, (bytes + 514 + quarter - 1) / quarter * quarter) - 514;
                EXPECT_LT(h.heard(0).lastFrame, start + mark / 2 + 160) << "and ended at the first mark past them";
            }
        }
    }
}

TEST(StreamHarness, AServiceRunningBehindStillKeepsEveryVoiceFed)
{
    rt::StreamHarness h(24, rt::kRivlinkScratch);
    std::uint32_t tokens[3] = {h.AddWave(rt::RawWave(kTenPreloads, false)), h.AddWave(rt::RawWave(kTenPreloads, true)),
                               h.AddWave(rt::PacketWave(320, 1024, false, 3))};
    h.NoteOn(0, tokens[0], kUp24);
    h.NoteOn(4, tokens[1], kUp24, 5);
    h.NoteOn(9, tokens[2], kUp24);
    h.Play(24, 20000);  // a run every 24 blocks: 6,144 frames at +24, a fifth of a quarter
    for (unsigned v : {0u, 4u, 5u, 9u}) {
        EXPECT_EQ(h.heard(v).wrong, 0u) << v << ": " << Describe(h.heard(v));
        EXPECT_TRUE(h.heard(v).ended) << v;
    }
    EXPECT_LE(h.service().stats().maxDemand, 2u);
}

// The file is read in large blocks, and a loop body that fits the stream's window is read once
// however many laps the voice plays: the reads stay bounded by the bytes the stream covers.
TEST(StreamHarness, FilesAreReadInBlocksAndAShortLoopBodyOnlyOnce)
{
    struct ReadCase {
        const char* name;
        rt::HarnessWave wave;
        std::uint64_t coveredBytes;  // file bytes from the stream's start to its end or loop end
    };
    const rt::HarnessWave mono = rt::RawWave(kTenPreloads, false);
    const rt::HarnessWave monoLoop = rt::RawWave(200000, false, 40000, 3001);
    const rt::HarnessWave stereoLoop = rt::RawWave(150000, true, 35000, 5000);
    const ReadCase cases[] = {
        {"mono to its end", mono, 2ull * (mono.frames() - rt::kHarnessHandOverFrame)},
        {"mono short loop", monoLoop, 2ull * (40000 + 3001 - rt::kHarnessHandOverFrame)},
        {"stereo short loop", stereoLoop, 4ull * (35000 + 5000 - rt::kHarnessHandOverFrame)},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        rt::StreamHarness h(16, rt::kRivlinkScratch);
        h.NoteOn(0, h.AddWave(c.wave), kUp24, c.wave.stereo ? 1 : 0xFFFF);
        h.Play(1, 12000);  // 1.5 million frames at +24: hundreds of laps of a loop
        EXPECT_EQ(h.heard(0).wrong, 0u) << Describe(h.heard(0));
        EXPECT_GT(h.heard(0).lastFrame, c.wave.loopLength ? c.wave.loopStart : c.wave.frames() - 1);
        const RlStreamStats& st = h.service().stats();
        EXPECT_LE(st.bytesRead, c.coveredBytes + kStreamWindowBytes);
        EXPECT_LE(st.fileReads, c.coveredBytes / kStreamWindowBytes + 3);
    }
}

// The ring position of a stream byte (per channel, from the hand-over frame on).
std::int16_t StreamSample(const rt::HarnessWave& w, std::uint32_t streamByte)
{
    return w.At(false, rt::kHarnessHandOverFrame + streamByte / 2);
}

TEST(StreamService, AReadPastTheRingEndGoesToItsEndAndTheRestToItsStart)
{
    rt::StreamHarness h(16, rt::kRivlinkScratch);
    const rt::HarnessWave w = rt::RawWave(kTenPreloads, false);
    const std::uint32_t token = h.AddWave(w);
    h.NoteOn(1, token, kUnity);
    h.stream(1).refillBytes = 0x6000;  // one larger first read: the writes leave the quarter grid
    h.stream(1).repeatCount = 1;
    h.service().Run();  // the first fill: 0xE000
    EXPECT_EQ(rt::Val(h.stream(1).ringWrite), 0xE000u);
    for (std::uint32_t expect : {0x16000u, 0x1E000u, 0x6000u}) {
        h.voice(1).playFlags2 = 1;
        h.service().Run();
        EXPECT_EQ(rt::Val(h.stream(1).ringWrite), expect);
        EXPECT_EQ(h.voice(1).playFlags2, 0);
    }
    // The last refill of 0x8000 from 0x1E000: 0x2000 bytes to the ring end, 0x6000 from its start.
    const std::uint8_t* ring = h.ring(1);
    for (std::uint32_t b = 0x1E000; b < 0x20000; b += 2) {
        std::int16_t s;
        std::memcpy(&s, ring + b, 2);
        ASSERT_EQ(s, StreamSample(w, b)) << b;
    }
    for (std::uint32_t b = 0; b < 0x6000; b += 2) {
        std::int16_t s;
        std::memcpy(&s, ring + b, 2);
        ASSERT_EQ(s, StreamSample(w, 0x20000 + b)) << b;
    }
    EXPECT_EQ(std::memcmp(ring + 0x20000, ring, 16), 0) << "the guard behind the ring holds its first bytes";
}

TEST(StreamService, AMonoReadIsNeverLargerThanTheRing)
{
    rt::StreamHarness h(16, rt::kRivlinkScratch);
    const std::uint32_t token = h.AddWave(rt::RawWave(kTenPreloads, false));
    h.NoteOn(1, token, kUnity);
    h.stream(1).refillBytes = 0x100000;  // a larger read than the ring holds
    h.stream(1).repeatCount = 1;
    h.service().Run();
    EXPECT_EQ(rt::Val(h.stream(1).ringWrite), 0u) << "one whole ring";
    const std::uint8_t* ring = h.ring(1);
    for (std::uint32_t b = rt::kHarnessRing + 16; b < rt::kHarnessRing + 528; ++b)
        ASSERT_EQ(ring[b], 0xEE) << "nothing written past the guard";
}

TEST(StreamService, TwoVoicesOfEqualDemandAreServedInTurnOnSuccessiveScans)
{
    rt::StreamHarness h(16, rt::kRivlinkScratch);
    const std::uint32_t a = h.AddWave(rt::RawWave(kTenPreloads, false));
    const std::uint32_t b = h.AddWave(rt::RawWave(kTenPreloads, false));
    h.NoteOn(3, a, kUnity);
    h.NoteOn(7, b, kUnity);
    h.service().Run();  // both first fills
    h.voice(3).playFlags2 = 2;
    h.voice(7).playFlags2 = 2;
    unsigned picks[4];
    for (unsigned& p : picks)
        p = h.service().Pick();
    EXPECT_NE(picks[0], picks[1]);
    EXPECT_EQ(picks[0], picks[2]);
    EXPECT_EQ(picks[1], picks[3]);
    // A greater demand wins whatever the turn.
    h.voice(3).playFlags2 = 3;
    EXPECT_EQ(h.service().Pick(), 3u);
    EXPECT_EQ(h.service().Pick(), 3u);
}

TEST(StreamService, AStereoEndIsMarkedOnOneRefillAndSignalledToBothVoicesOnALaterOne)
{
    rt::StreamHarness h(16, rt::kRivlinkScratch);
    const rt::HarnessWave w = rt::RawWave(kTenPreloads, true);
    const std::uint32_t token = h.AddWave(w);
    h.NoteOn(0, token, kUnity, 1);
    unsigned markedAt = 0, signalledAt = 0;
    for (unsigned block = 0; block < 20000 && h.sounding(0); ++block) {
        const std::uint32_t servedBefore = static_cast<std::uint32_t>(h.service().stats().quarters);
        h.service().Run();
        const bool served = h.service().stats().quarters != servedBefore;
        if (served && !markedAt && h.stream(0).bytesLeft == 0)
            markedAt = block;
        if (!signalledAt && (h.voice(0).playFlags & kPlayLastQuarter)) {
            signalledAt = block;
            EXPECT_TRUE(h.voice(1).playFlags & kPlayLastQuarter) << "both voices at once";
            EXPECT_NE(markedAt, 0u);
            EXPECT_GT(block, markedAt) << "a later refill than the one that reached the end";
        }
        h.RenderBlock();
    }
    EXPECT_NE(signalledAt, 0u);
    for (unsigned v : {0u, 1u}) {
        EXPECT_TRUE(h.heard(v).ended);
        EXPECT_EQ(h.heard(v).wrong, 0u) << Describe(h.heard(v));
        EXPECT_GE(h.heard(v).lastFrame, w.frames() - 1);
    }
    EXPECT_EQ(h.heard(0).lastFrame, h.heard(1).lastFrame) << "the two halves ended in the same block";
}

TEST(StreamService, ASuspendedOrLegacyServiceDoesNotPostItselfAgain)
{
    rt::StreamHarness h(16, rt::kRivlinkScratch);
    const std::uint32_t token = h.AddWave(rt::RawWave(kTenPreloads, false));
    h.NoteOn(1, token, kUnity);
    EXPECT_TRUE(h.service().Run());
    h.voice(1).playFlags2 = 1;
    h.block().waveManager.dwStatus |= kWmDownloadPending;
    EXPECT_FALSE(h.service().Run()) << "the run finishes but posts nothing";
    EXPECT_EQ(h.voice(1).playFlags2, 0) << "what the run had to do it did";
    h.block().waveManager.dwStatus &= ~kWmDownloadPending;
    h.block().waveManager.dwStatus &= ~kWmStreaming;
    EXPECT_FALSE(h.service().Run());
    h.block().waveManager.dwStatus = kWmStreaming | kWmGmCache;
    h.voice(1).playFlags2 = 1;
    EXPECT_FALSE(h.service().Run());
    EXPECT_EQ(h.voice(1).playFlags2, 1) << "legacy streaming: the run does nothing";
}

TEST(StreamService, AnUnreadableFileEndsOnlyItsOwnStreamInSilence)
{
    rt::StreamHarness h(16, rt::kRivlinkScratch);
    const rt::HarnessWave good = rt::RawWave(kTenPreloads, false);
    const std::uint32_t a = h.AddWave(good);
    const std::uint32_t b = h.AddWave(rt::RawWave(kTenPreloads, false));
    h.NoteOn(0, a, kUp24);
    h.NoteOn(1, b, kUp24);
    for (unsigned i = 0; i < 400; ++i) {
        h.service().Run();
        h.RenderBlock();
    }
    h.BreakFile(b);
    bool postsAgain = true;
    for (unsigned i = 0; i < 20000 && (h.sounding(0) || h.sounding(1)); ++i) {
        postsAgain = postsAgain && h.service().Run();
        h.RenderBlock();
    }
    EXPECT_TRUE(postsAgain) << "the service stays scheduled";
    EXPECT_EQ(h.service().stats().failed, 1u);
    EXPECT_TRUE(h.heard(1).ended) << "the engine ended the broken voice at its mark";
    EXPECT_LT(h.heard(1).lastFrame, good.frames() / 2);
    EXPECT_EQ(h.heard(0).wrong, 0u) << Describe(h.heard(0));
    EXPECT_GE(h.heard(0).lastFrame, good.frames() - 1);
}

TEST(StreamService, ANoteStartedOnAVoiceWhileItIsServicedGetsAFreshStream)
{
    rt::StreamHarness h(16, rt::kRivlinkScratch);
    const rt::HarnessWave first = rt::RawWave(kTenPreloads, false);
    const rt::HarnessWave second = rt::RawWave(kTenPreloads, true);
    const std::uint32_t a = h.AddWave(first);
    const std::uint32_t b = h.AddWave(second);
    h.NoteOn(4, a, kUnity);
    h.Play(1, 300);
    // The engine starts a new note on voice 4 while the service holds its record: its note
    // start marks the record restarted (it saw the being-serviced bit).
    h.voice(4).playFlags2 = 1;
    h.SetDuringService([&] {
        h.NoteOn(4, b, kUnity, 5);
        h.stream(4).flags |= kStreamRestarted;
    });
    h.service().Run();
    h.SetDuringService({});
    EXPECT_EQ(h.service().stats().restarts, 1u);
    // Started afresh in the same run, from its own descriptor: a stereo first fill of two
    // quarters a channel.
    EXPECT_EQ(h.service().stats().firstFills, 2u);
    EXPECT_EQ(rt::Val(h.stream(4).readOffset), second.streamOffset + 4 * 2 * rt::kHarnessQuarter / 2);
    h.Play(1, 20000);
    for (unsigned v : {4u, 5u}) {
        EXPECT_EQ(h.heard(v).wrong, 0u) << v << ": " << Describe(h.heard(v));
        EXPECT_TRUE(h.heard(v).ended);
    }
}

TEST(StreamService, VoiceAdmissionRaisesTheLimitWhileNoVoiceFallsBehind)
{
    rt::StreamHarness h(16, rt::kRivlinkScratch);
    tagKXGlobal_Objs& b = h.block();
    b.voiceLimit = 8;
    b.voiceLimitCountdown = 1;
    b.transitionVoices = 3;
    b.transitionVoicesSetting = 4;
    h.service().Run();
    EXPECT_EQ(rt::Val(b.voiceLimitCountdown), 0);
    EXPECT_EQ(rt::Val(b.voiceLimit), 8);
    h.service().Run();
    EXPECT_EQ(rt::Val(b.voiceLimit), 12);
    EXPECT_EQ(rt::Val(b.transitionVoices), 4) << "not above its setting";
    h.voice(5).playFlags2 = 3;  // a voice falling behind holds the limit
    h.service().Run();
    EXPECT_EQ(rt::Val(b.voiceLimit), 12);
    h.voice(5).playFlags2 = 0;
    h.service().Run();
    h.service().Run();
    EXPECT_EQ(rt::Val(b.voiceLimit), 16) << "not above the polyphony";
}

}  // namespace
