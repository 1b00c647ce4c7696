// A test engine that renders (render tests; links kx_render and orbi_kx_fixture): the
// fixture engine with a hardware-output block and a card ring, station mode on, the legacy
// path (sampler mode, 44,100 Hz, feedback network off), a tiny instrument on port 0
// channel 0, and helpers to send notes and make render calls the way the station's buffer
// callback does. Its instrument (RigInstrument) also serves where the engine module runs
// (the end-to-end tests, kx_render_wav), built in engine memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/midi/midi_ring.h"
#include "engine/render/render.h"
#include "testing/kx_fixture.h"
#include "testing/wav_card.h"  // MeasuredFrequency

namespace orbi::testing {


struct RenderRig {
    static constexpr std::uint32_t kRingBytes = 8192;
    static constexpr unsigned kCallSamples = 128;

    KxTestEngine engine;
    KernelAddr ring;
    std::uint32_t cursor = 0;  // byte position in the card ring of the next call

    explicit RenderRig(std::size_t arenaBytes = std::size_t{16} << 20) : engine(arenaBytes)
    {
        kx::tagKXGlobal_Objs& b = engine.block();
        b.engineFlags = kx::kEngineSamplerMode;  // legacy path; no doubling
        b.outputFlags |= kx::kOutputStationRunning;
        b.streamSampleRate = 44100;
        b.synthEffectsOn = 0;
        kx::tagKXHwOutput& hw = Hw();
        ring = engine.arena.Allocate(kRingBytes, 64);
        hw.rings[0] = ring;
        hw.ringMask = kRingBytes - 1;
        hw.activeOutputs = 1;
        KxSetEngineUp(engine.ctx, true);
        kx::KxRenderReset(engine.ctx);
    }

    kx::tagKXHwOutput& Hw() { return engine.arena.At<kx::tagKXHwOutput>(engine.block().hwOutput); }
    kx::KxEngineContext& ctx() { return engine.ctx; }

    // One render call as the station makes it; returns its frames (left, right interleaved).
    std::vector<std::int16_t> Call(unsigned samples = kCallSamples)
    {
        kx::KxRender(engine.ctx, ring.offset + cursor, samples);
        return Take(samples);
    }
    // `calls` render calls, frames appended.
    std::vector<std::int16_t> Calls(unsigned calls)
    {
        std::vector<std::int16_t> all;
        for (unsigned c = 0; c < calls; ++c) {
            const auto f = Call();
            all.insert(all.end(), f.begin(), f.end());
        }
        return all;
    }
    // The stereo frames of `samples` samples from the cursor, which moves past them.
    std::vector<std::int16_t> Take(unsigned samples)
    {
        std::vector<std::int16_t> frames(2 * samples);
        const std::uint8_t* data = engine.arena.base() + ring.offset;
        for (unsigned k = 0; k < 2 * samples; ++k) {
            std::int16_t s;
            const std::uint8_t bytes[2] = {data[(cursor + 2 * k) % kRingBytes], data[(cursor + 2 * k + 1) % kRingBytes]};
            std::memcpy(&s, bytes, 2);
            frames[k] = s;
        }
        cursor = (cursor + 4 * samples) % kRingBytes;
        return frames;
    }

    // One event through the MIDI ring as port word 0; false when the ring is full.
    bool Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        kx::KxMidiRingWriter writer(engine.block());
        return writer.WriteShort(status, data1, data2, 0);
    }
    bool NoteOn(unsigned key, unsigned velocity = 127)
    {
        return Send(0x90, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity));
    }
    bool NoteOff(unsigned key) { return Send(0x80, static_cast<std::uint8_t>(key), 0); }

    // The first voice that is not free, or null.
    kx::tagKXVoice* Sounding()
    {
        for (unsigned i = 0; i < kx::kVoices; ++i)
            if (engine.voice(i).state != kx::kStateFree)
                return &engine.voice(i);
        return nullptr;
    }
};

// A one-case instrument on every key: a mono wave of `samples` held in the preload
// (optionally with an in-memory loop), the articulation from DefaultParameters with the given
// engine model (kernel family). Built in an arena (assigned to no channel), or in a rig's
// arena and assigned to port 0 channel 0.
struct RigInstrument {
    KxTestArena& arena;
    KxInstrumentBuilder builder;
    KernelAddr wave;
    KernelAddr caseAddr;

    RigInstrument(KxTestArena& memory, const std::vector<std::int16_t>& samples, unsigned engineModel,
                  std::uint32_t loopStart = 0, std::uint32_t loopLength = 0, std::uint32_t paddingSamples = 0)
        : arena(memory), builder(memory, 0, 0, kx::kWaveOwnFormat)
    {
        const std::uint32_t preload = static_cast<std::uint32_t>(2 * (samples.size() + paddingSamples));
        wave = builder.AddWave(false, preload, kx::kDeckInPreload);
        std::int16_t* data = Data();
        std::memset(data, 0, preload);
        std::memcpy(data, samples.data(), 2 * samples.size());
        kx::tagParameters p = DefaultParameters();
        p.art.engineModel = engineModel;
        std::uint16_t regionFlags = 0;
        if (loopLength != 0) {
            p.loops = builder.AddLoop(loopStart, loopLength);
            p.loopCount = 1;
            regionFlags = kx::kRegionLooped | kx::kRegionLoopInMemory;
        }
        caseAddr = builder.AddCase(wave, p, regionFlags);
        builder.AddKeyRegion(0, 127, {}, {caseAddr});
    }
    RigInstrument(RenderRig& rig, const std::vector<std::int16_t>& samples, unsigned engineModel,
                  std::uint32_t loopStart = 0, std::uint32_t loopLength = 0, std::uint32_t paddingSamples = 0)
        : RigInstrument(rig.engine.arena, samples, engineModel, loopStart, loopLength, paddingSamples)
    {
        rig.engine.portBlock(0).channelInstrument[0] = builder.instrument();
    }
    std::int16_t* Data()
    {
        const kx::tagKXDeck& d = arena.At<kx::tagKXDeck>(wave);
        return reinterpret_cast<std::int16_t*>(arena.base() + d.left.offset);
    }
    kx::tagParameters& Params() { return builder.Params(caseAddr); }
};

}  // namespace orbi::testing
