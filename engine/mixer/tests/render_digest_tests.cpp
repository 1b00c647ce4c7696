// The render path's samples, held to the bit: a busy fixed song (many voices on six channels,
// every envelope stage, the three LFOs, low-, band-, high-pass, band-reject and two-stage
// filters sweeping, pitch bends, pans, volume and expression, the sustain pedal, looped and
// one-shot waves held in memory, a streamed wave handing over to its ring, a 16-bit family
// voice) rendered in-process on the mixer path in both forms and on the legacy path, on every
// kernel path; every card frame and, on the mixer path, the voices' 32-bit channel buffers
// after every call are hashed. Any change of one sample changes the digest.
//
// The digests were recorded by running this test on the engine as it stood before its voice
// loop set-up was made cheaper, and printing the hashes it computed (FNV-1a, 64 bits, over
// those bytes) on x86-64 with AVX-512; the reference and the three batched kernel
// paths gave the same ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/dsp_constants.h"
#include "engine/mixer/tests/mixer_path_rig.h"
#include "engine/render/kernel_path.h"
#include "shared/kx_articulation.h"

namespace orbi::kx::test {
namespace {

using testing::KxInstrumentBuilder;
using testing::RenderRig;

constexpr unsigned kCalls = 700;  // of 128 samples: about 2 s
constexpr std::uint32_t kStreamRingBytes = 65536;

std::int32_t Timecents(double seconds) { return static_cast<std::int32_t>(std::lround(1200 * std::log2(seconds))) * 65536; }
std::int32_t HertzCents(double hertz) { return static_cast<std::int32_t>(std::lround(1200 * std::log2(hertz / 8.176))) * 65536; }

// A wave with some of everything an interpolator can get wrong: partials, noise, full-scale peaks.
std::vector<std::int16_t> Wave(unsigned samples, unsigned seed, double cycles)
{
    std::mt19937 rng(seed);
    std::vector<std::int16_t> w(samples);
    for (unsigned i = 0; i < samples; ++i) {
        const double t = 2 * M_PI * cycles * i / samples;
        const double x = 0.55 * std::sin(t) + 0.25 * std::sin(3.01 * t) + 0.1 * (static_cast<int>(rng() % 2001) - 1000) / 1000.0;
        w[i] = static_cast<std::int16_t>(std::clamp(std::lround(x * 32767), -32768L, 32767L));
    }
    w[samples / 3] = 32767;
    w[samples / 3 + 1] = -32768;
    return w;
}

// The song's instruments in the rig's arena: two instruments of four key zones each over
// three waves, assigned to channels 0-5.
struct Song {
    RenderRig& rig;
    KxInstrumentBuilder lead{rig.engine.arena, 0, 0, kWaveOwnFormat};
    KxInstrumentBuilder pad{rig.engine.arena, 0, 1, kWaveOwnFormat};
    KernelAddr ring = rig.engine.arena.Allocate(kStreamRingBytes + kTapReadBytes, 64);

    KernelAddr ResidentWave(KxInstrumentBuilder& b, const std::vector<std::int16_t>& samples)
    {
        const KernelAddr wave = b.AddWave(false, static_cast<std::uint32_t>(2 * samples.size()), kDeckInPreload);
        const tagKXDeck& d = rig.engine.arena.At<tagKXDeck>(wave);
        std::copy(samples.begin(), samples.end(), reinterpret_cast<std::int16_t*>(rig.engine.arena.base() + d.left.offset));
        return wave;
    }

    explicit Song(RenderRig& r) : rig(r)
    {
        const KernelAddr looped = ResidentWave(lead, Wave(8192, 1, 37));
        const KernelAddr oneShot = ResidentWave(lead, Wave(6000, 2, 91));
        const KernelAddr streamed = lead.AddWave(false, 16384, 0, 1 << 24);
        {
            const tagKXDeck& d = rig.engine.arena.At<tagKXDeck>(streamed);
            const auto pre = Wave(8192, 3, 53);
            std::copy(pre.begin(), pre.end(), reinterpret_cast<std::int16_t*>(rig.engine.arena.base() + d.left.offset));
            const auto ringData = Wave(kStreamRingBytes / 2, 4, 211);
            std::copy(ringData.begin(), ringData.end(),
                      reinterpret_cast<std::int16_t*>(rig.engine.arena.base() + ring.offset));
            for (unsigned i = 0; i < kVoices; ++i)
                rig.engine.block().voiceStreams[i].ring = ring;
        }
        const KernelAddr loop = lead.AddLoop(1200, 5000);
        const std::uint16_t loopedFlags = kRegionLooped | kRegionLoopInMemory;

        for (unsigned which = 0; which < 2; ++which) {
            KxInstrumentBuilder& b = which == 0 ? lead : pad;
            const std::uint32_t typeA = which == 0 ? 0u : 1u;  // low-pass, band-pass
            const std::uint32_t typeC = which == 0 ? 2u : 3u;  // high-pass, band-reject

            // Keys 0-47: looped, every EG1 stage with velocity scaling, a sweeping filter with
            // resonance and its own envelope, tremolo, filter LFO and vibrato.
            tagParameters a = testing::DefaultParameters();
            a.loops = loop;
            a.loopCount = 1;
            a.art.eg1AttackTime = Timecents(0.03);
            a.art.eg1Decay1Time = Timecents(0.25);
            a.art.eg1SustainLevel = 55 * kPercentUnit;
            a.art.eg1ReleaseTime = Timecents(0.2);
            a.art.eg2AttackTime = Timecents(0.08);
            a.art.eg2Decay1Time = Timecents(0.4);
            a.art.eg2SustainLevel = 30 * kPercentUnit;
            a.art.eg2ReleaseTime = Timecents(0.3);
            a.art.envModulation = 0xFF | (1u << 9) | (2u << 11) | (1u << 13) | ((0xFFu | (3u << 9) | (1u << 11)) << 16);
            a.art.filterWordA = kFilterAOn | 70;
            a.art.filterWordB = 45 | (typeA << 24);
            a.art.lfo1Frequency = HertzCents(5.5);
            a.art.lfo1InternalDepth = 3 * 65536;
            a.art.lfo2Frequency = HertzCents(3.0);
            a.art.lfo2InternalDepth = 900 * 65536;
            a.art.lfo3Frequency = HertzCents(6.0);
            a.art.lfo3InternalDepth = 30 * 65536;
            a.art.lfo3ControlDepth = 50 * 65536;
            const KernelAddr caseA = b.AddCase(looped, a, loopedFlags);

            // Keys 48-71: looped, two-stage low-pass under a fast, deep filter LFO.
            tagParameters t = a;
            t.art.lfoControlWord = kLfoTurboLowpass;
            t.art.filterWordB = 80;
            t.art.lfo2Frequency = HertzCents(9.0);
            t.art.lfo2InternalDepth = 2400 * 65536;
            t.art.envModulation = 0;
            const KernelAddr caseB = b.AddCase(looped, t, loopedFlags);

            // Keys 72-95: one-shot, no sustain stage, the other filter types.
            tagParameters o = testing::DefaultParameters();
            o.art.eg1AttackTime = Timecents(0.005);
            o.art.eg1Decay1Time = Timecents(0.6);
            o.art.eg1SustainLevel = 0;
            o.art.eg1Decay2Time = Timecents(1.5);
            o.art.eg1ReleaseTime = Timecents(0.08);
            o.art.filterWordA = kFilterAOn | 50;
            o.art.filterWordB = 20 | (typeC << 24);
            o.art.eg2AttackTime = Timecents(0.01);
            o.art.eg2Decay1Time = Timecents(0.2);
            o.art.eg2SustainLevel = 60 * kPercentUnit;
            o.art.eg2ReleaseTime = Timecents(0.1);
            o.art.lfo3Frequency = HertzCents(4.0);
            o.art.lfo3InternalDepth = 12 * 65536;
            const KernelAddr caseC = b.AddCase(oneShot, o);

            // Keys 96-127: streamed, unfiltered, with tremolo; on the first instrument a
            // 16-bit family voice over the one-shot wave instead.
            tagParameters s = testing::DefaultParameters();
            s.art.eg1AttackTime = Timecents(0.01);
            s.art.eg1ReleaseTime = Timecents(0.12);
            s.art.lfo1Frequency = HertzCents(7.0);
            s.art.lfo1InternalDepth = 6 * 65536;
            KernelAddr caseD;
            if (which == 0) {
                caseD = b.AddCase(streamed, s);
            } else {
                s.art.engineModel = 3;
                caseD = b.AddCase(oneShot, s);
            }
            b.AddKeyRegion(0, 47, {}, {caseA});
            b.AddKeyRegion(48, 71, {}, {caseB});
            b.AddKeyRegion(72, 95, {}, {caseC});
            b.AddKeyRegion(96, 127, {}, {caseD});
        }
        for (unsigned ch = 0; ch < 6; ++ch)
            rig.engine.portBlock(0).channelInstrument[ch] = (ch % 2 == 0 ? lead : pad).instrument();
        for (tagVChannel& c : rig.engine.block().channels)
            c.send[0].value = c.send[7].value = 48;
    }
};

// FNV-1a, 64 bits.
struct Fnv {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void Add(const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            h ^= p[i];
            h *= 0x100000001b3ull;
        }
    }
};

struct Seen {
    unsigned peakVoices = 0;
    bool stage[4] = {};  // EG1 attack, decay, sustain, release
    bool twoStage = false, filtered = false, lfo1 = false, lfo2 = false, onRing = false;
};

// Plays the song: notes, controllers and bends from a fixed seed, a render call of 128
// samples after each step, the stream service answering every request. Returns the digest of
// the card frames and, on the mixer path, of the 32-bit channel buffers after every call.
std::uint64_t Play(RenderRig& rig, Seen& seen, bool& heard)
{
    Fnv digest;
    Song song(rig);
    std::mt19937 rng(58);
    struct Held {
        unsigned off;
        std::uint8_t channel, key;
    };
    std::vector<Held> held;
    for (unsigned call = 0; call < kCalls; ++call) {
        for (auto it = held.begin(); it != held.end();) {
            if (it->off == call) {
                EXPECT_TRUE(rig.Send(static_cast<std::uint8_t>(0x80 | it->channel), it->key, 0));
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        if (call < kCalls - 150) {
            for (unsigned n = rng() % 3; n > 0 && held.size() < 70; --n) {
                const auto channel = static_cast<std::uint8_t>(rng() % 6);
                const auto key = static_cast<std::uint8_t>(24 + rng() % 96);
                EXPECT_TRUE(rig.Send(static_cast<std::uint8_t>(0x90 | channel), key, static_cast<std::uint8_t>(20 + rng() % 108)));
                held.push_back({call + 4 + static_cast<unsigned>(rng() % 120), channel, key});
            }
        }
        if (call % 5 == 0) {
            const auto channel = static_cast<std::uint8_t>(rng() % 6);
            static constexpr std::uint8_t kControllers[] = {1, 7, 10, 11, 10, 1};
            const std::uint8_t controller = kControllers[rng() % 6];
            EXPECT_TRUE(rig.Send(static_cast<std::uint8_t>(0xB0 | channel), controller, static_cast<std::uint8_t>(rng() % 128)));
        }
        if (call % 7 == 3) {
            const auto channel = static_cast<std::uint8_t>(rng() % 6);
            EXPECT_TRUE(rig.Send(static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(rng() % 128),
                                 static_cast<std::uint8_t>(rng() % 128)));
        }
        if (call % 97 == 40) {
            EXPECT_TRUE(rig.Send(0xB1, 64, call % 2 == 0 ? 127 : 0));  // the pedal on channel 1
        }
        const auto f = rig.Call();
        digest.Add(f.data(), 2 * f.size());
        heard |= std::any_of(f.begin(), f.end(), [](std::int16_t x) { return x != 0; });
        const KxMixPositions& mix = rig.ctx().render.mix;
        if (mix.channels != nullptr)
            for (unsigned b = 0; b < mix.channelBuffers; ++b)
                digest.Add(mix.channels + b * (mix.strideBytes / 4), mix.bufferMask + 1);

        unsigned sounding = 0;
        for (unsigned i = 0; i < kVoices; ++i) {
            tagKXVoice& v = rig.engine.voice(i);
            if (v.state == kStateFree)
                continue;
            ++sounding;
            KxPlayFlags2(v).exchange(0);  // the stream service serves what was asked
            if (v.state >= kStateAttack && v.state <= kStateRelease)
                seen.stage[v.state - kStateAttack] = true;
            const std::uint32_t flags = KxVoiceFlags(v).load();
            seen.filtered |= (flags & kVoiceFilterOn) != 0;
            seen.twoStage |= (flags & kVoiceTwoStageLowpass) != 0;
            seen.lfo1 |= v.lfo1On != 0;
            seen.lfo2 |= v.lfo2On != 0;
            seen.onRing |= v.sampleData.offset == song.ring.offset;
        }
        seen.peakVoices = std::max(seen.peakVoices, sounding);
    }
    return digest.h;
}

enum class Scene { MixerSixteenBit, MixerFloat, Legacy };

struct SceneCase {
    Scene scene;
    std::uint64_t digest;
};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<SceneCase, KxKernelPath>>& info)
{
    static const char* const kScenes[] = {"MixerSixteenBit", "MixerFloat", "Legacy"};
    return std::string(kScenes[static_cast<int>(std::get<0>(info.param).scene)]) + "_" +
           KxKernelPathName(std::get<1>(info.param));
}

class RenderDigest : public ::testing::TestWithParam<std::tuple<SceneCase, KxKernelPath>> {
protected:
    void TearDown() override { KxUseKernelPath(KxBestKernelPath()); }
};

TEST_P(RenderDigest, ABusySongRendersExactlyTheRecordedSamples)
{
    const auto [scene, path] = GetParam();
    if (!KxUseKernelPath(path)) {
        GTEST_SKIP() << "skipped: the " << KxKernelPathName(path) << " kernel path is not supported here";
    }
    std::uint64_t digest = 0;
    Seen seen;
    bool heard = false;
    if (scene.scene == Scene::Legacy) {
        RenderRig rig;
        rig.engine.block().engineFlags |= kEngineMmx;
        digest = Play(rig, seen, heard);
    } else {
        MixerPathRig rig;
        ASSERT_TRUE(rig.ok);
        if (scene.scene == Scene::MixerSixteenBit)
            rig.engine.block().engineFlags |= kEngineMmx;
        digest = Play(rig, seen, heard);
    }
    // The song does what it is here for.
    EXPECT_GE(seen.peakVoices, 40u);
    for (unsigned s = 0; s < 4; ++s)
        EXPECT_TRUE(seen.stage[s]) << "EG1 stage " << s;
    EXPECT_TRUE(seen.filtered && seen.twoStage && seen.lfo1 && seen.lfo2 && seen.onRing);
    EXPECT_TRUE(heard);
    EXPECT_EQ(digest, scene.digest) << std::hex << "0x" << digest;
}

INSTANTIATE_TEST_SUITE_P(Song, RenderDigest,
                         ::testing::Combine(::testing::Values(SceneCase{Scene::MixerSixteenBit, 0x003430413a627436},
                                                              SceneCase{Scene::MixerFloat, 0x852b0c13eff64829},
                                                              SceneCase{Scene::Legacy, 0x96105353690ae619}),
                                            ::testing::Values(KxKernelPath::Reference, KxKernelPath::Sse2,
                                                              KxKernelPath::Avx2, KxKernelPath::Avx512)),
                         CaseName);

}  // namespace
}  // namespace orbi::kx::test
