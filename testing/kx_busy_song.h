// A busy song for render tests and benchmarks, played through a render rig: two instruments
// of four key zones each over three waves on channels 0-5 (looped and one-shot waves held in
// memory with every envelope stage, the three LFOs, every filter type and the two-stage
// low-pass; a streamed wave; a 16-bit family voice), and its events from a fixed seed:
// notes (up to 70 held), controllers (modulation, volume, pan, expression), pitch bends and
// the sustain pedal.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/dsp/dsp_constants.h"
#include "shared/kx_articulation.h"
#include "testing/kx_render_rig.h"

namespace orbi::kx::test {

using testing::DefaultParameters;
using testing::KxInstrumentBuilder;
using testing::RenderRig;

inline constexpr std::uint32_t kBusySongRingBytes = 65536;

inline std::int32_t Timecents(double seconds) { return static_cast<std::int32_t>(std::lround(1200 * std::log2(seconds))) * 65536; }
inline std::int32_t HertzCents(double hertz) { return static_cast<std::int32_t>(std::lround(1200 * std::log2(hertz / 8.176))) * 65536; }

// A wave with some of everything an interpolator can get wrong: partials, noise, full-scale peaks.
inline std::vector<std::int16_t> BusyWave(unsigned samples, unsigned seed, double cycles)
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
struct BusySong {
    RenderRig& rig;
    KxInstrumentBuilder lead{rig.engine.arena, 0, 0, kWaveOwnFormat};
    KxInstrumentBuilder pad{rig.engine.arena, 0, 1, kWaveOwnFormat};
    KernelAddr ring = rig.engine.arena.Allocate(kBusySongRingBytes + kTapReadBytes, 64);

    KernelAddr ResidentWave(KxInstrumentBuilder& b, const std::vector<std::int16_t>& samples)
    {
        const KernelAddr wave = b.AddWave(false, static_cast<std::uint32_t>(2 * samples.size()), kDeckInPreload);
        const tagKXDeck& d = rig.engine.arena.At<tagKXDeck>(wave);
        std::copy(samples.begin(), samples.end(), reinterpret_cast<std::int16_t*>(rig.engine.arena.base() + d.left.offset));
        return wave;
    }

    explicit BusySong(RenderRig& r) : rig(r)
    {
        const KernelAddr looped = ResidentWave(lead, BusyWave(8192, 1, 37));
        const KernelAddr oneShot = ResidentWave(lead, BusyWave(6000, 2, 91));
        const KernelAddr streamed = lead.AddWave(false, 16384, 0, 1 << 24);
        {
            const tagKXDeck& d = rig.engine.arena.At<tagKXDeck>(streamed);
            const auto pre = BusyWave(8192, 3, 53);
            std::copy(pre.begin(), pre.end(), reinterpret_cast<std::int16_t*>(rig.engine.arena.base() + d.left.offset));
            const auto ringData = BusyWave(kBusySongRingBytes / 2, 4, 211);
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
            tagParameters a = DefaultParameters();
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
            tagParameters o = DefaultParameters();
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
            tagParameters s = DefaultParameters();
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

// The song's events, call by call (a render call of 128 samples after each step). Notes start
// until `calls` - 150; every note has ended by `calls` + 124.
class BusySongEvents {
public:
    explicit BusySongEvents(unsigned calls) : m_calls(calls) {}

    // Sends the events of call `call` through the rig's MIDI ring; false when the ring refused one.
    bool Step(RenderRig& rig, unsigned call)
    {
        bool ok = true;
        const auto send = [&](unsigned status, unsigned data1, unsigned data2) {
            ok = rig.Send(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                          static_cast<std::uint8_t>(data2)) && ok;
        };
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (it->off == call) {
                send(0x80 | it->channel, it->key, 0);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
        if (call + 150 < m_calls) {
            for (unsigned n = m_rng() % 3; n > 0 && m_held.size() < 70; --n) {
                const unsigned channel = m_rng() % 6;
                const unsigned key = 24 + m_rng() % 96;
                const unsigned velocity = 20 + m_rng() % 108;
                send(0x90 | channel, key, velocity);
                m_held.push_back({call + 4 + static_cast<unsigned>(m_rng() % 120), channel, key});
            }
        }
        if (call % 5 == 0) {
            static constexpr unsigned kControllers[] = {1, 7, 10, 11, 10, 1};
            const unsigned channel = m_rng() % 6;
            const unsigned controller = kControllers[m_rng() % 6];
            send(0xB0 | channel, controller, m_rng() % 128);
        }
        if (call % 7 == 3) {
            const unsigned channel = m_rng() % 6;
            const unsigned low = m_rng() % 128;
            send(0xE0 | channel, low, m_rng() % 128);
        }
        if (call % 97 == 40)
            send(0xB1, 64, call % 2 == 0 ? 127 : 0);  // the pedal on channel 1
        return ok;
    }

private:
    struct Held {
        unsigned off;
        unsigned channel, key;
    };
    unsigned m_calls;
    std::mt19937 m_rng{58};
    std::vector<Held> m_held;
};

}  // namespace orbi::kx::test
