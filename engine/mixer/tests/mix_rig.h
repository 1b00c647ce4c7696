// Test rig for the mixer: the fixture engine with its mixer installed over an instance heap
// in the arena, a hardware-output block filled the way the DSP station fills it from an
// enable map (card rings in the arena), and helpers to mix one block directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/mixer/mixer.h"
#include "testing/kx_fixture.h"

namespace orbi::kx::test {

using orbi::testing::KxTestEngine;

struct HwSetup {
    std::vector<unsigned> enabled = {0};  // enable-map entries set (card outputs in use)
    std::uint32_t channelsPerRing = 2;
    std::uint32_t bitWidth = 16;
    std::uint32_t ringBytes = 8192;
    std::uint32_t rate = 44100;
};

class MixRig {
public:
    static constexpr std::size_t kArenaBytes = std::size_t{96} << 20;
    static constexpr std::uint32_t kDefaultHeap = 16u << 20;

    explicit MixRig(const HwSetup& hw = HwSetup{}, std::uint32_t heapBytes = kDefaultHeap) : engine(kArenaBytes)
    {
        heap = heapBytes != 0 ? engine.arena.Allocate(heapBytes, 64) : KernelAddr();
        for (KernelAddr& r : rings)
            r = engine.arena.Allocate(hw.ringBytes, 64);
        Station(hw);
        ok = KxMixerInit(ctx(), heap, heapBytes);
        KxMixerConfigure(ctx(), KXMIX_OUTPUT_SETUP);
    }
    ~MixRig() { KxMixerShutdown(ctx()); }
    MixRig(const MixRig&) = delete;
    MixRig& operator=(const MixRig&) = delete;

    KxEngineContext& ctx() { return engine.ctx; }
    tagKXGlobal_Objs& block() { return engine.block(); }
    tagKXHwOutput& hw() { return engine.arena.At<tagKXHwOutput>(block().hwOutput); }
    KxMixer& mixer() { return *KxMixerOf(engine.ctx); }

    // What the station writes before it starts output: rates, geometry, the enable map,
    // the active count and the rings of the active outputs, dense in enable-map order.
    void Station(const HwSetup& s)
    {
        tagKXHwOutput& h = hw();
        h.outputRate = s.rate;
        h.engineRate = s.rate;
        h.channelsPerRing = s.channelsPerRing;
        h.bitWidth = s.bitWidth;
        h.ringMask = s.ringBytes - 1;
        std::memset(h.enableMap, 0, sizeof h.enableMap);
        for (unsigned k : s.enabled)
            h.enableMap[k] = 1;
        unsigned active = 0, ring = 0;
        for (unsigned k = 0; k < 32; ++k) {
            if (h.enableMap[k] == 0)
                continue;
            ++active;
            for (unsigned r = 0; r < (s.channelsPerRing == 1 ? 2u : 1u) && ring < 32; ++r, ++ring)
                h.rings[ring] = rings[ring];
        }
        h.activeOutputs = active == 0 ? 1 : active;
        if (active == 0)
            h.rings[0] = rings[0];
        ringBytes = s.ringBytes;
    }

    // Fills the card rings with a pattern, so a test sees which bytes were written.
    void MarkRings(std::uint8_t value = 0xA5)
    {
        for (KernelAddr r : rings)
            std::memset(engine.arena.base() + r.offset, value, ringBytes);
    }
    std::uint8_t* Ring(unsigned r) { return engine.arena.base() + hw().rings[r].offset; }
    std::int16_t Ring16(unsigned r, std::uint32_t byte)
    {
        std::int16_t v;
        std::memcpy(&v, Ring(r) + (byte % ringBytes), 2);
        return v;
    }
    std::int32_t Ring32(unsigned r, std::uint32_t byte)
    {
        std::int32_t v;
        std::memcpy(&v, Ring(r) + (byte % ringBytes), 4);
        return v;
    }

    std::int32_t* Channel(unsigned c, unsigned o = 0) { return mixer().buffers.channels[c] + o; }
    std::int32_t* Bus(unsigned b, unsigned side, unsigned o = 0) { return mixer().buffers.buses[b][side] + o; }
    std::int32_t* Out(unsigned j, unsigned side, unsigned o = 0) { return mixer().buffers.outputs[j][side] + o; }

    // One mixer block at `offsetBytes` as the block frame hands it over: output mixes of the
    // block at `seed` (the block frame's dither or zero), the given pairs active. Returns the
    // next card position.
    std::uint32_t Block(std::uint32_t out, std::uint32_t offsetBytes = 0, std::int32_t seed = 0,
                        std::initializer_list<unsigned> activePairs = {0})
    {
        const unsigned o = offsetBytes / 4;
        for (unsigned j = 0; j < kMaxOutputs; ++j)
            for (unsigned side = 0; side < 2; ++side)
                std::fill_n(Out(j, side, o), kMixBlock, seed);
        std::memset(mixer().pairActive, 0, sizeof mixer().pairActive);
        for (unsigned k : activePairs)
            mixer().pairActive[k] = 1;
        return KxMixerProcess(ctx(), out, offsetBytes);
    }
    // `n` blocks at successive offsets from the first ring's base.
    std::uint32_t Blocks(unsigned n, std::initializer_list<unsigned> activePairs = {0})
    {
        std::uint32_t out = hw().rings[0].offset;
        for (unsigned b = 0; b < n; ++b)
            out = Block(out, 128 * (b % 16), 0, activePairs);
        return out;
    }

    // The shared slot of a channel or bus.
    tagKXEffectSlot Slot(bool bus, unsigned index, unsigned stage)
    {
        return bus ? block().buses[index].slots[stage] : block().channels[index].slots[stage];
    }
    std::uint8_t* Instance(bool bus, unsigned index, unsigned stage)
    {
        const tagKXEffectSlot s = Slot(bus, index, stage);
        return s.instance ? engine.arena.base() + s.instance.offset : nullptr;
    }

    KxTestEngine engine;
    KernelAddr heap;
    KernelAddr rings[32];
    std::uint32_t ringBytes = 8192;
    bool ok = false;
};

}  // namespace orbi::kx::test
