// The link library's services through the real engine module: the server in this process
// (InitDriver), the station double making the render calls, the server's loop turned after
// each call. The capture writer's file against what the card played; a wave ten times its
// preload, downloaded and streamed, against the same wave held whole in memory.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "enginelink/rivlink32.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_streaming.h"
#include "enginelink/stream_service.h"
#include "platform/khost/khost.h"
#include "testing/orb_fixture.h"
#include "enginelink/tests/engine_rig.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/riff/riff.h"
#include "shared/kx_requests.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
namespace rt = orbi::testing;

constexpr unsigned kPeriod = 100;  // 441 Hz at 44,100 Hz
constexpr double kPi = 3.14159265358979323846;

std::vector<std::int16_t> Sine(unsigned periods)
{
    std::vector<std::int16_t> s(kPeriod * periods);
    for (unsigned i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * kPi * i / kPeriod)));
    return s;
}

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CaptureThroughTheEngine, TheFileHoldsExactlyWhatTheCardPlayedWhileCapturing)
{
    rt::EngineRig rig;
    ASSERT_EQ(rig.Start(), "");
    rt::RigInstrument inst(rig.memory(), Sine(40), 0, 0, 40 * kPeriod);
    rig.Link(inst, 0);
    ASSERT_TRUE(rig.Calls(20));

    const std::string folder = std::string(rt::kRivlinkScratch) + "/capture-engine-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/take.wav";
    std::filesystem::remove(path);
    tagKXGlobal_Objs& b = rig.block();
    b.captureFlags = kCaptureOpen | kCaptureStereo | kCapture16Bit | (2u << kCaptureRateShift);
    b.captureWrapLimit = 0x3FFFF;  // a ring of 256 KiB: a quarter every 128 render calls
    std::memset(b.download.path, 0, sizeof b.download.path);
    std::memcpy(b.download.path, path.data(), path.size());
    MessageHandler(KXCMD_CAPTURE_START, 0, 0);
    ASSERT_TRUE(b.captureFlags & kCaptureRunning);

    std::vector<std::int16_t> played;
    ASSERT_TRUE(rig.Midi(0x90, 69, 127));
    ASSERT_TRUE(rig.Calls(700, &played));  // more than a lap of the ring
    ASSERT_TRUE(rig.Midi(0x80, 69, 0));
    ASSERT_TRUE(rig.Calls(101, &played));
    MessageHandler(KXCMD_CAPTURE_STOP, 0, 0);
    EXPECT_FALSE(b.captureFlags & kCaptureRunning);

    const std::vector<std::uint8_t> f = FileBytes(path);
    ASSERT_EQ(f.size(), 46 + 2 * played.size());
    EXPECT_EQ(riff::GetU32(&f[24]), 44100u);
    EXPECT_EQ(riff::GetU16(&f[32]), 4);
    EXPECT_EQ(riff::GetU32(&f[42]), 2 * played.size());
    EXPECT_EQ(std::memcmp(&f[46], played.data(), 2 * played.size()), 0) << "the card's frames, every one";
    int peak = 0;
    for (std::int16_t s : played)
        peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 1000) << "the note is in it";
    std::filesystem::remove_all(folder);
}

// --- Streaming -----------------------------------------------------------------------------------

constexpr std::uint32_t kPreloadFrames = 32768;            // the wave buffer limit, per channel
constexpr std::uint32_t kStreamedFrames = 10 * kPreloadFrames;
constexpr int kUnityKey = 60;

// A signal whose frames all differ from their neighbours: a displaced read shows.
std::vector<std::int16_t> Signal(std::uint32_t frames)
{
    std::vector<std::int16_t> s(frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double t = double(f);
        s[f] = static_cast<std::int16_t>(std::lround(9000 * std::sin(t * 0.0123) + 5000 * std::sin(t * 0.231) +
                                                     3000 * std::sin(t * 1.7)) + static_cast<int>(f % 97) - 48);
    }
    return s;
}

template <typename T>
T* At(KernelAddr a)
{
    return kh::HostArena().at<T>(a.offset);
}

// The first case of a key of the instrument on port 0 channel 0.
tagParameters* CaseParameters(tagKXGlobal_Objs& b, unsigned key)
{
    auto* inst = At<tagKXWave>(b.ports[0].channelInstrument[0]);
    auto* list = inst ? At<tagKXKeyRegion>(inst->keyRegions[key]) : nullptr;
    auto* cell = list ? At<tagRegion>(list->cases[0]) : nullptr;
    return cell ? At<tagParameters>(cell->articulation) : nullptr;
}

struct Requests {
    unsigned made = 0;     // refill requests the voice made
    unsigned waiting = 0;  // of them not served when the note was stopped
};

// The card's frames of a note held for `calls` render calls from a quiet engine, and the
// refill requests of its voice.
std::vector<std::int16_t> PlayNote(rt::EngineRig& rig, unsigned key, unsigned calls, Requests* requests = nullptr)
{
    std::vector<std::int16_t> frames;
    rig.Midi(0x90, static_cast<std::uint8_t>(key), 100);
    rig.Calls(calls, &frames);
    if (requests) {
        const auto* voices = kh::HostArena().at<tagKXVoice>(rig.block().voiceTableServer.offset);
        for (unsigned i = 0; voices && i < kVoices; ++i)
            if (voices[i].state != kStateFree && voices[i].key == key) {
                requests->made = voices[i].refillCount;
                requests->waiting = voices[i].playFlags2;
            }
    }
    rl::RlStopAllVoices();
    rig.Calls(8);
    return frames;
}

std::size_t FirstDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return a.size() == b.size() ? a.size() : n;
}

TEST(StreamingThroughTheEngine, AWaveTenTimesItsPreloadSoundsAsTheWholeWaveHeldInMemory)
{
    const std::vector<std::int16_t> samples = Signal(kStreamedFrames);
    const std::string folder = std::string(rt::kRivlinkScratch) + "/stream-engine-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/long.orb";
    {
        rt::OrbPlan plan;
        rt::OrbWave w;
        w.unityNote = kUnityKey;
        w.samples = samples;
        w.loopStart = 0;  // looped whole: the voice streams on past the wave's end
        w.loopLength = kStreamedFrames;
        plan.waves = {w};
        rt::OrbInstrument inst;
        inst.regions = {rt::OrbRegion{0, 127, {}, {0}}};
        plan.instruments = {inst};
        ASSERT_TRUE(rt::WriteOrbFile(plan, path));
    }

    rt::EngineRig rig;
    ASSERT_EQ(rig.Start(16u << 20), "");
    tagKXGlobal_Objs& b = rig.block();
    std::atomic_ref<std::uint16_t>(b.engineFlags).fetch_or(kEngineDitherOff);  // the same samples, exactly
    tagKXDownloadRequest& d = b.download;
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.flags = 1;
    d.channel = 0;
    d.programOverride = 255;
    std::memcpy(d.path, path.c_str(), path.size() + 1);
    b.mailbox.result = 0;
    MessageHandler(KXCMD_DOWNLOAD_INSTRUMENT, 0, 0);
    ASSERT_EQ(rt::Val(b.mailbox.result), 0x10000u) << "downloaded";
    ASSERT_TRUE(rig.Calls(50));

    // Streamed: held for 1.3 times the wave at unity, 1.3 times at +24 semitones.
    struct Run {
        unsigned key;
        unsigned calls;
    };
    const Run runs[] = {{kUnityKey, kStreamedFrames * 13 / 10 / 128}, {kUnityKey + 24, kStreamedFrames * 13 / 40 / 128}};
    std::vector<std::int16_t> streamed[2];
    for (unsigned r = 0; r < 2; ++r) {
        const std::uint64_t quartersBefore = rl::RlTheStreamService() ? rl::RlTheStreamService()->stats().quarters : 0;
        Requests requests;
        streamed[r] = PlayNote(rig, runs[r].key, runs[r].calls, &requests);
        const rl::RlStreamService* service = rl::RlTheStreamService();
        ASSERT_NE(service, nullptr);
        const std::uint64_t quarters = service->stats().quarters - quartersBefore;
        EXPECT_GT(quarters, 10u * 2) << "the ring went round many times";
        // Every request but one at most (made in the last render call) was served: the first
        // fill and one quarter each.
        EXPECT_LE(requests.waiting, 1u);
        EXPECT_EQ(quarters, 1u + requests.made - requests.waiting) << requests.made << " requests";
        EXPECT_LE(service->stats().maxDemand, 2u) << "no voice ever had three quarters unserved";
        EXPECT_EQ(service->stats().late, 0u);
        EXPECT_EQ(service->stats().failed, 0u);
        std::printf("key %u: %u refill requests, %llu quarters written (the first fill with them), at most %u waiting\n",
                    runs[r].key, requests.made, static_cast<unsigned long long>(quarters), service->stats().maxDemand);
    }

    // The same wave whole in engine memory, with the downloaded case's articulation.
    const tagParameters* downloaded = CaseParameters(b, kUnityKey);
    ASSERT_NE(downloaded, nullptr);
    rt::RigInstrument whole(rig.memory(), samples, 0, 0, kStreamedFrames);
    tagParameters& p = whole.Params();
    const KernelAddr loops = p.loops;
    const ServerAddr loopsServer = p.loopsServer;
    const std::uint32_t loopCount = p.loopCount;
    p = *downloaded;
    p.loops = loops;
    p.loopsServer = loopsServer;
    p.loopCount = loopCount;
    auto* streamedRecord = At<tagKXWave>(b.ports[0].channelInstrument[0]);
    ASSERT_NE(streamedRecord, nullptr);
    rig.memory().At<tagKXWave>(whole.builder.instrument()).globalParms = streamedRecord->globalParms;
    rig.Link(whole, 0);
    ASSERT_TRUE(rig.Calls(50));
    for (unsigned r = 0; r < 2; ++r) {
        const std::vector<std::int16_t> held = PlayNote(rig, runs[r].key, runs[r].calls);
        ASSERT_EQ(held.size(), streamed[r].size());
        int peak = 0;
        for (std::int16_t s : held)
            peak = std::max(peak, std::abs(int(s)));
        EXPECT_GT(peak, 1000) << "the note sounds";
        const std::size_t at = FirstDifference(streamed[r], held);
        EXPECT_EQ(at, held.size()) << "key " << runs[r].key << ": the streamed note differs from frame " << at / 2
                                   << " on (" << (at < held.size() ? streamed[r][at] : 0) << " for "
                                   << (at < held.size() ? held[at] : 0) << ")";
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
