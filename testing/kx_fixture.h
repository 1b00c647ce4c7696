// Test support for the engine: an arena-like buffer with the engine's objects in place,
// and a builder of tiny instruments (instrument record, region lists, cases, articulations,
// wave records with preloads, loops) laid out as the loader lays them out, with every
// address an arena offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/core/kx_context.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_voice.h"

namespace orbi::testing {

using kx::tagGlobalParms;
using kx::tagKXGlobal_Objs;
using kx::tagKXPortBlock;
using kx::tagKXPortState;
using kx::tagKXVoice;
using kx::tagKXWave;
using kx::tagParameters;
using kx::tagRegion;

// Releases a test arena's own mapping.
struct KxArenaUnmap {
    std::size_t bytes = 0;
    void operator()(std::uint8_t* memory) const;
};

// Zeroed, 64-byte aligned memory with the arena's rules: offsets are from its start, the
// first page never holds an object. Bump allocation; running out throws std::bad_alloc.
class KxTestArena {
public:
    explicit KxTestArena(std::size_t bytes = std::size_t{8} << 20);
    // Over memory the caller owns (page-aligned, for example a shared mapping); zeroes it.
    KxTestArena(std::uint8_t* memory, std::size_t bytes);
    // A window of a real arena: offsets stay the arena's own (base = the arena's byte 0),
    // allocations come from [first, end) only, and nothing outside the window is touched.
    static KxTestArena Window(std::uint8_t* arenaBase, std::size_t first, std::size_t end);

    kx::KxArenaView View() const { return kx::KxArenaView(m_base, m_size); }
    std::uint8_t* base() const { return m_base; }
    std::size_t size() const { return m_size; }

    // `bytes` zeroed bytes aligned to `align` (a power of two, at most 4096).
    KernelAddr Allocate(std::size_t bytes, std::size_t align = 16);
    template <typename T>
    KernelAddr New(std::size_t count = 1, std::size_t align = 16)
    {
        return Allocate(sizeof(T) * count, align);
    }
    template <typename T>
    T& At(KernelAddr a) const
    {
        return *reinterpret_cast<T*>(m_base + a.offset);
    }
    template <typename T>
    KernelAddr AddrOf(const T& object) const
    {
        return KernelAddr(static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(&object) - m_base));
    }

private:
    struct WindowTag {};
    explicit KxTestArena(WindowTag) {}

    std::unique_ptr<std::uint8_t, KxArenaUnmap> m_storage;  // a mapping of its own, if any
    std::uint8_t* m_base = nullptr;
    std::size_t m_size = 0;
    std::size_t m_next = 0;
};

// An attached engine context (marked up) over a test arena, with the start values engine
// init gives the block (layout marks, sampler and mixer-path flags, polyphony and voice limit 160,
// pan-position bytes 1/1/0x3F, master attenuation 1 (unity), port routing 1 << n, 32
// mixer inputs, stream ring size 64 KiB), every voice reset (free, key up, own index) and
// every channel of every port at its defaults.
class KxTestEngine {
public:
    explicit KxTestEngine(std::size_t arenaBytes = std::size_t{16} << 20);
    // Over caller-owned memory (page-aligned); the block is the arena's first object, at
    // offset 4096.
    KxTestEngine(std::uint8_t* memory, std::size_t bytes);
    // In a window of a real arena (KxTestArena::Window): the engine's objects take the
    // window's first bytes, at the arena's own offsets.
    explicit KxTestEngine(KxTestArena window);

    KxTestArena arena;
    kx::KxEngineContext ctx;

    tagKXGlobal_Objs& block() const { return *ctx.block; }
    tagKXVoice& voice(unsigned i) const { return ctx.voices[i]; }
    tagKXPortState& portState(unsigned port) const { return *ctx.portStates[port]; }
    tagKXPortBlock& portBlock(unsigned port) const { return ctx.block->ports[port]; }

    // Every voice record zeroed, then free, key up and its own index.
    void ResetVoices();
    // Points the event context at a port and channel, as the drain and dispatcher do
    // before a handler runs (instrument and GM set from the port block and block).
    void SelectChannel(unsigned port, unsigned channel);

private:
    void Build();
};

// An articulation that plays plainly: no attack, no decay 1, sustain 100 % held (decay 2
// infinite), release 0 time cents, no LFOs, no filter, unity note 60, 44,100 Hz, high-quality
// engine model, linear velocity curves (type 5).
tagParameters DefaultParameters();

// Builds one instrument in a test arena. Cases, waves and loops may be shared between
// region lists as the loader shares them.
class KxInstrumentBuilder {
public:
    KxInstrumentBuilder(KxTestArena& arena, std::uint32_t bank, std::uint32_t program, std::uint16_t flags = 0);

    KernelAddr instrument() const { return m_instrument; }
    tagKXWave& record() const { return m_arena.At<tagKXWave>(m_instrument); }

    // A wave record with `preloadBytes` bytes of preload per channel (a ramp of 16-bit
    // samples); stereo waves get a right buffer too. Data offsets are made up but
    // consistent: data at file offset 1000, the preload covering its first bytes, the whole
    // wave `dataBytes` long (0: as long as the preload).
    KernelAddr AddWave(bool stereo, std::uint32_t preloadBytes, std::uint8_t flags = 0, std::uint32_t dataBytes = 0);
    // A loop record.
    KernelAddr AddLoop(std::uint32_t start, std::uint32_t length);
    // A case: tagRegion with its tagParameters right behind it. `params.loops` may name a loop.
    KernelAddr AddCase(KernelAddr wave, const tagParameters& params, std::uint16_t regionFlags = 0,
                       std::uint16_t keyGroup = 0);
    // A region list with up to five dimensions {controller, bits} (start bits assigned in
    // order from bit 0) and its cases (case c = cases[c], 0 = none), installed on keys
    // low-high. Returns the list.
    KernelAddr AddKeyRegion(unsigned low, unsigned high,
                            std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> dimensions,
                            const std::vector<KernelAddr>& cases);

    tagParameters& Params(KernelAddr caseAddr) const;
    tagRegion& Case(KernelAddr caseAddr) const { return m_arena.At<tagRegion>(caseAddr); }

    // Appends the instrument to the block's loaded-instrument list (both chains).
    void Link(tagKXGlobal_Objs& block) const;

private:
    KxTestArena& m_arena;
    KernelAddr m_instrument;
};

}  // namespace orbi::testing
