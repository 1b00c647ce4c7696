// The render path's samples, held to the bit: a busy fixed song (many voices on six channels,
// every envelope stage, the three LFOs, low-, band-, high-pass, band-reject and two-stage
// filters sweeping, pitch bends, pans, volume and expression, the sustain pedal, looped and
// one-shot waves held in memory, a streamed wave handing over to its ring, a 16-bit family
// voice) rendered in-process on the mixer path in both forms and on the legacy path, on every
// kernel path; every card frame and, on the mixer path, the voices' 32-bit channel buffers
// after every call are hashed. Any change of one sample changes the digest.
//
// The song is testing/kx_busy_song.h. The digests were recorded by running this test on
// the engine as it stood before its voice loop set-up was made cheaper (the commit that
// added this test) and printing the hashes it computed (FNV-1a, 64 bits, over those bytes)
// on x86-64 with AVX-512; the reference and the three batched kernel paths gave the same.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mixer/tests/mixer_path_rig.h"
#include "engine/render/kernel_path.h"
#include "testing/kx_busy_song.h"

namespace orbi::kx::test {
namespace {

constexpr unsigned kCalls = 700;  // of 128 samples: about 2 s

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
    BusySong song(rig);
    BusySongEvents events(kCalls);
    for (unsigned call = 0; call < kCalls; ++call) {
        EXPECT_TRUE(events.Step(rig, call));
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
                         ::testing::Combine(::testing::Values(SceneCase{Scene::MixerSixteenBit, 0xaf1fa22f4c3feeb5},
                                                              SceneCase{Scene::MixerFloat, 0x7bebe90aea527d29},
                                                              SceneCase{Scene::Legacy, 0x93cc6ddfbcdd291f}),
                                            ::testing::Values(KxKernelPath::Reference, KxKernelPath::Sse2,
                                                              KxKernelPath::Avx2, KxKernelPath::Avx512)),
                         CaseName);

}  // namespace
}  // namespace orbi::kx::test
