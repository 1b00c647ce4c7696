// The engine context: what the engine's MIDI handling, voice allocation, voice set-up and
// render code run on. One instance per engine; engine init fills it from the arena, tests
// from memory they allocate.
//
// It holds the engine's own, trusted view of its objects (the shared block, the voice
// table, each port's channel state and controller watch table, the register areas) and
// the engine-private state that no other process may see (the event context of the MIDI
// drain, the deferred queue, the allocation cursor, the global LFOs, counters). Every
// address the engine finds inside a record is resolved through `arena`, which refuses
// offsets outside the arena or in its reserved first page.
//
// Threads: KxContextAttach and KxAddRegisterArea only while render is stopped. Everything
// else here is render-thread code: noexcept, no allocation, no lock, no system call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/core/kx_render_state.h"
#include "platform/arena/arena.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_voice.h"

namespace orbi::kx {

inline constexpr std::uint32_t kArenaReservedBytes = 8192;  // page 0 (none) and page 1 (the locks) hold no object
inline constexpr std::uint64_t kArenaViewMaxBytes = std::uint64_t{1} << 32;
inline constexpr std::size_t kBlockAlignment = 64;          // block and voice table
inline constexpr unsigned kMaxRegisterAreas = 8;
inline constexpr unsigned kMaxRegisterChain = 1024;         // links followed per controller store
inline constexpr unsigned kDeferredSlots = 32;
inline constexpr unsigned kGlobalLfos = 3;
inline constexpr unsigned kDrumChannel = 9;                 // MIDI channel 10

// A checked view of the arena's bytes: base pointer and size. Any thread.
class KxArenaView {
public:
    constexpr KxArenaView() = default;
    // Sizes above 4 GiB are cut to 4 GiB (offsets are 32-bit).
    KxArenaView(std::uint8_t* base, std::uint64_t size) noexcept;

    std::uint8_t* base() const noexcept { return m_base; }
    std::uint64_t size() const noexcept { return m_size; }

    // `length` bytes at `offset`, or null when any of them lies outside the arena or in
    // its first page (offset 0, meaning none, is in the first page).
    void* Bytes(std::uint32_t offset, std::uint64_t length) const noexcept
    {
        if (m_base == nullptr || offset < kArenaReservedBytes)
            return nullptr;
        if (length > m_size || offset > m_size - length)
            return nullptr;
        return m_base + offset;
    }
    bool Contains(std::uint32_t offset, std::uint64_t length) const noexcept { return Bytes(offset, length) != nullptr; }

    // The record of type T at an offset (records are packed: no alignment needed).
    template <typename T>
    T* At(std::uint32_t offset) const noexcept
    {
        return static_cast<T*>(Bytes(offset, sizeof(T)));
    }
    template <typename T, typename Kind>
    T* At(ArenaAddr<Kind> addr) const noexcept
    {
        return At<T>(addr.offset);
    }
    // The offset of a pointer into the usable arena, 0 when it is not in it.
    std::uint32_t OffsetOf(const void* p) const noexcept;

private:
    std::uint8_t* m_base = nullptr;
    std::uint64_t m_size = 0;
};

// The event being handled by the MIDI drain (one per engine, reused for every event and
// port). Set by the drain, read by the dispatcher and every handler it calls.
struct KxEventContext {
    std::uint16_t status = 0;   // status byte, direct-port flag removed
    std::uint16_t channel = 0;  // status & 0x0F
    std::uint16_t data1 = 0;    // 0-127
    std::uint16_t data2 = 0;    // 0-127; a release-trigger note start puts level | 0x8000 here
    std::uint16_t port = 0;     // engine port 0-3 the event is being delivered to
    std::uint16_t startedVoice = 0;  // 0x8000 | voice when a note handler started one, else 0
    tagKXGmInstrument* gmSet = nullptr;   // the channel's GM parameter set
    tagKXPortState* portState = nullptr;  // the current port's channel state (engine's own)
    KernelAddr portStateAddr;             // its address: the port identity kept in voices
    tagKXPortBlock* portBlock = nullptr;  // the current port's block
    tagKXWave* instrument = nullptr;      // the channel's instrument (null = none)
    KernelAddr instrumentAddr;
};

// Held note events of channels that wait for a program change: 32 slots in a ring.
struct KxDeferredQueue {
    tagKXMidiEvent entries[kDeferredSlots] = {};
    std::uint16_t count = 0;
    std::uint16_t read = 0;   // 0-31
    std::uint16_t write = 0;  // 0-31
};

// Re-entry guard of the scheduled drain.
struct KxDrainGuard {
    bool busy = false;
    std::uint32_t pending = 0;
};

// One of the three engine-wide LFOs of the General MIDI voices. Never reset.
struct KxGlobalLfo {
    std::uint16_t rate = 0;
    std::int16_t value = 0;
    std::uint8_t down = 0;
};

// A range of arena bytes whose tagMAREG registers may be linked into controller chains.
struct KxRegisterArea {
    std::uint32_t offset = 0;
    std::uint32_t bytes = 0;
};

// Voices known to be free and outside sampler mode, one bit each: the LFO update sets the
// bit of such a voice when it reads one, and every engine path that takes a voice for a note
// (the sampler note-on, the voice set-up, the General MIDI note-ons) clears it before writing
// the record. The per-call scans pass over these voices without reading their records; a
// record is only ever started by those paths (the streaming service never starts a voice).
struct KxIdleVoices {
    std::uint64_t bits[(kVoices + 63) / 64] = {};

    void Set(unsigned i) noexcept { bits[i / 64] |= std::uint64_t{1} << (i % 64); }
    void Clear(unsigned i) noexcept
    {
        if (i < kVoices)
            bits[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    }

    // Calls f(i) for every voice i below `limit` (at most kVoices) not known idle, in order.
    template <typename F>
    void ForOthers(unsigned limit, F&& f) const noexcept
    {
        for (unsigned w = 0; w * 64 < limit; ++w) {
            std::uint64_t others = ~bits[w];
            if (limit - w * 64 < 64)
                others &= (std::uint64_t{1} << (limit - w * 64)) - 1;
            for (; others != 0; others &= others - 1)
                f(w * 64 + static_cast<unsigned>(__builtin_ctzll(others)));
        }
    }
};

// Counters of what the render path cleaned up or refused (never logged there; read by
// diagnostics). Render thread writes, any thread may read them relaxed.
struct KxEngineStats {
    std::uint32_t ringEntriesDropped = 0;    // port word above 3, or no engine port reached
    std::uint32_t deferredDropped = 0;       // held note event with a full deferred queue
    std::uint32_t registerLinksRefused = 0;  // chain link outside the register areas, or too long
    std::uint32_t recordsRefused = 0;        // an instrument, case or wave address that did not resolve
    std::uint32_t notesWithoutVoice = 0;     // a note whose every voice was in use by the note itself
};

struct KxEngineContext {
    KxArenaView arena;

    tagKXGlobal_Objs* block = nullptr;
    KernelAddr blockAddr;
    tagKXVoice* voices = nullptr;  // kVoices records
    KernelAddr voicesAddr;
    tagKXPortState* portStates[kPorts] = {};
    KernelAddr portStateAddrs[kPorts] = {};
    tagKXControllerWatch* watches[kPorts] = {};
    KxRegisterArea registerAreas[kMaxRegisterAreas] = {};
    unsigned registerAreaCount = 0;

    // Engine sample rate of the render path in Hz (the output stage's set-up writes it);
    // 0 = not known: envelope and LFO rates are not rescaled and pitch assumes 22,050 Hz.
    std::uint32_t engineRate = 0;

    // Written by the engine driver on the control thread, read by the render entry.
    // engineUp: 1 from the end of engine init until teardown begins (before anything is
    // stopped or freed); the render entry returns at once while it is 0 (KxEngineIsUp).
    // activePolyphony: voice records the voice loop walks, block +45 (at most kVoices)
    // copied at the first port open.
    std::uint32_t engineUp = 0;
    std::uint16_t activePolyphony = kVoices;

    KxEventContext event;
    KxDeferredQueue deferred;
    KxDrainGuard guard;
    std::uint16_t allocCursor = 0;  // voice returned last by the allocator; never reset
    KxGlobalLfo globalLfos[kGlobalLfos] = {{157, 0, 0}, {400, 0, 0}, {972, 0, 0}};
    std::uint16_t gmSourceCounter = 0;  // round robin of the GM vibrato source 0-2
    KxIdleVoices idle;
    KxEngineStats stats;

    KxRenderState render;  // the render path's own state (kx_render_state.h)
};

// Fills the context from the block at `blockAddr`, which engine init has just written:
// the voice table (+47479) and each port's channel state (port block +20) and controller
// watch table (+2264) are taken from it once and checked here; afterwards the engine
// never follows those block fields again. Registers the block's mixer area and the
// hardware-output block (+88827) as register areas. The block and the voice table must be
// 64-byte aligned. Returns false (context left unattached) when anything does not resolve.
// Only while render is stopped.
bool KxContextAttach(KxEngineContext& ctx, const KxArenaView& arena, KernelAddr blockAddr) noexcept;

// Adds a range (for example the effect-instance memory) whose registers may be bound to
// controllers. False when the table is full or the range is not in the arena.
// Only while render is stopped.
bool KxAddRegisterArea(KxEngineContext& ctx, KernelAddr offset, std::uint32_t bytes) noexcept;

// Whether an 8-byte register at `offset` lies wholly inside one register area.
bool KxIsRegister(const KxEngineContext& ctx, std::uint32_t offset) noexcept;

// ---------------------------------------------------------------------------
// Small resolvers used by every handler (render thread).

// Voice records the loops walk: block +45, at most kVoices.
// Voice records the voice loop, the allocator and the channel loops walk: block +45, but
// never more than the copy taken at the first port open, so what the allocator starts the
// voice loop always renders, whatever another process writes into +45 later.
inline unsigned KxPolyphony(const KxEngineContext& ctx) noexcept
{
    const unsigned p = std::min<unsigned>(ctx.block->polyphony, ctx.activePolyphony);
    return p < kVoices ? p : kVoices;
}

inline bool KxSamplerMode(const KxEngineContext& ctx) noexcept
{
    return (ctx.block->engineFlags & kEngineSamplerMode) != 0;
}

// The engine port (0-3) whose channel state a voice belongs to, or -1.
inline int KxPortOfVoice(const KxEngineContext& ctx, const tagKXVoice& v) noexcept
{
    const std::uint32_t id = v.portState.offset;
    for (unsigned p = 0; p < kPorts; ++p)
        if (id != 0 && ctx.portStateAddrs[p].offset == id)
            return static_cast<int>(p);
    return -1;
}
inline tagKXPortState* KxVoicePortState(const KxEngineContext& ctx, const tagKXVoice& v) noexcept
{
    const int p = KxPortOfVoice(ctx, v);
    return p < 0 ? nullptr : ctx.portStates[p];
}

inline tagParameters* KxVoiceArticulation(const KxEngineContext& ctx, const tagKXVoice& v) noexcept
{
    return ctx.arena.At<tagParameters>(v.articulation);
}
inline tagGlobalParms* KxVoiceGlobals(const KxEngineContext& ctx, const tagKXVoice& v) noexcept
{
    return ctx.arena.At<tagGlobalParms>(v.globalParms);
}

// A voice belongs to the channel of the current event when channel and port match.
inline bool KxVoiceOnChannel(const tagKXVoice& v, unsigned channel, KernelAddr portState) noexcept
{
    return v.channel == channel && v.portState == portState;
}

// The fields shared with the streaming service, accessed atomically (the voice table is
// 64-byte aligned, so these words are naturally aligned).
inline std::atomic_ref<std::uint16_t> KxPlayFlags(tagKXVoice& v) noexcept
{
    return std::atomic_ref<std::uint16_t>(
        *reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(&v) + offsetof(tagKXVoice, playFlags)));
}
inline std::atomic_ref<std::uint16_t> KxPlayFlags2(tagKXVoice& v) noexcept
{
    return std::atomic_ref<std::uint16_t>(
        *reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(&v) + offsetof(tagKXVoice, playFlags2)));
}
inline std::atomic_ref<std::uint32_t> KxVoiceFlags(tagKXVoice& v) noexcept
{
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(&v) + offsetof(tagKXVoice, voiceFlags)));
}

// A voice wants stream data (a refill request, or a streamed note's first fill): the render
// call bumps the block's stream work word once at its end, when every voice it started is
// set up (the station wakes the service on that word after the render).
inline void KxStreamWork(KxEngineContext& ctx) noexcept { ctx.render.streamWork = true; }

// Frees a voice at once: no more requests, flags cleared but the streaming service's
// lock bit, EG1 free, key up.
inline void KxFreeVoiceNow(tagKXVoice& v) noexcept
{
    KxPlayFlags2(v).store(0, std::memory_order_relaxed);
    KxPlayFlags(v).store(0, std::memory_order_relaxed);
    KxVoiceFlags(v).fetch_and(kVoiceStreamService, std::memory_order_relaxed);
    v.state = kStateFree;
    v.keyHeld = kKeyDown;
}

// Whether the engine is up (render thread: acquire); set and cleared by the engine driver.
inline bool KxEngineIsUp(KxEngineContext& ctx) noexcept
{
    return std::atomic_ref<std::uint32_t>(ctx.engineUp).load(std::memory_order_acquire) != 0;
}
inline void KxSetEngineUp(KxEngineContext& ctx, bool up) noexcept
{
    std::atomic_ref<std::uint32_t>(ctx.engineUp).store(up ? 1 : 0, std::memory_order_release);
}

// Atomic access to an aligned word of the block (the block is 64-byte aligned).
template <typename T>
inline std::atomic_ref<T> KxBlockWord(tagKXGlobal_Objs& block, std::size_t offset) noexcept
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(&block) + offset));
}

}  // namespace orbi::kx
