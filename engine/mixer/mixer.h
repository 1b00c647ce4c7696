// The engine's mixer: 32 mono input channels in pairs, 8 stereo aux buses, four insert slots
// on every channel and bus, the output stage (channel strips, aux sends and returns, meters,
// the card writer for up to 16 stereo outputs and the capture tap) and the table of effect
// processors (the four built-in effects, ids 256-259, and outside plug-ins).
//
// Controls live in the shared block's mixer area (block +83763 to +88826) and in the
// hardware-output block; user mode writes them in place at any time. Everything read from
// there is untrusted: counts, output indices, register values, routing entries and slot
// words are checked where they are used. What runs is decided by the engine's own copy of
// the slots; an active slot runs when the block's slot word still names it, unbypassed.
//
// Inserting, removing and configuring are serialised by the mixer's control lock, which the
// render path never takes: a slot is published by one atomic store that the render thread
// picks up at its next block, and a removed effect's instance is freed only when no render
// call that might still hold it is in flight (it waits in a list otherwise and is freed by a
// later control call or KxMixerReclaim).
//
// Threads: KxMixerInit and KxMixerShutdown only while render is stopped; KxMixerProcess on
// the render thread; everything else on control threads (any number).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/kx_context.h"
#include "engine/mixer/effect_table.h"
#include "engine/mixer/mixer_state.h"

namespace orbi::kx {

// Stage kinds of insert and remove requests.
inline constexpr std::uint32_t kStageChannel = 1;  // any other value: an aux bus

// Engine init: makes the mixer's state, installs its buffers and process entry in the render
// state, takes the hardware-output block (block +88827) once, registers the four built-in
// effects (table indices 0-3), takes [instanceHeap, instanceHeap + heapBytes) of the arena
// as the memory effect instances come from (registered as a register area, so effect
// parameters can be bound to controllers) and sets the mixer defaults. False (nothing
// installed) when the state cannot be made, the range is not in the arena or the context
// has no room for another register area.
bool KxMixerInit(KxEngineContext& ctx, KernelAddr instanceHeap, std::uint32_t heapBytes) noexcept;

// Teardown: removes the mixer from the render state and frees every effect instance and the
// mixer's state. The heap range goes back to its owner untouched otherwise.
void KxMixerShutdown(KxEngineContext& ctx) noexcept;

// IOCTL_KX_RESET_MIXER and init: input count 2, bus count 8, every channel and bus at its
// defaults (effects removed and their instances freed), output levels 127.
void KxMixerSetDefaults(KxEngineContext& ctx) noexcept;

// KXMIX_* flags, handled in the order of shared/kx_mixer.h. Returns 1 when any flag other
// than KXMIX_OUTPUT_SETUP was handled, 0 otherwise or without a hardware-output block.
// KXMIX_OUTPUT_SETUP resets the render positions: only while render is stopped (the engine
// reset); the object service must not pass it through while rendering. `setupStatus`, when
// given, receives the output set-up's result: 0, or 1 when KXMIX_OUTPUT_SETUP was asked for
// and the set-up refused the hardware-output block (no output is written until one
// succeeds) or could not run.
std::uint32_t KxMixerConfigure(KxEngineContext& ctx, std::uint32_t flags, std::uint32_t* setupStatus = nullptr) noexcept;

// KXOBJ_ADD_EFFECT: the effect with this id (the last table entry carrying it) into the
// first free slot of channel `index` (kind kStageChannel) or bus `index`. 1, or 0 for an
// unknown id, an index out of range, four used slots or no memory for the instance.
std::uint32_t KxMixerInsertEffect(KxEngineContext& ctx, std::uint32_t id, std::uint32_t index,
                                  std::uint32_t kind) noexcept;

// KXOBJ_REMOVE_EFFECT: empties slot `stage` of channel or bus `index`; the instance's
// registers leave the controller chains and the instance is freed once the render path can
// no longer reach it. 1, or 0 for an empty slot or an index out of range.
std::uint32_t KxMixerRemoveEffect(KxEngineContext& ctx, std::uint32_t stage, std::uint32_t index,
                                  std::uint32_t kind) noexcept;

// Frees removed instances the render path can no longer reach, waiting up to `waitMs` for a
// render call in flight. Returns how many still wait.
std::size_t KxMixerReclaim(KxEngineContext& ctx, unsigned waitMs) noexcept;

// Outside effect plug-ins (the DSP station). Register: appends the effect described by the
// first 52 bytes of `descriptor` with its operations; returns its table index, or -1 (table
// full, descriptor refused, no mixer). The create operation runs under the control lock and
// must not call back into the mixer. Withdraw: removes every insert of the effect, then its
// entry; true when nothing of it can still be called (its code may go), false when an
// insert still waits for the render path (wait with KxMixerReclaim) or the index is not a
// live entry.
int KxRegisterEffect(KxEngineContext& ctx, const tagKXEffectDescriptor& descriptor, const KxEffectOps& ops) noexcept;
bool KxWithdrawEffect(KxEngineContext& ctx, unsigned index, unsigned waitMs) noexcept;

// Render: silence for `samples` from card position `out` (whole 32-sample blocks) into every
// output's ring and the capture tap, for a render call that cannot render (the engine's
// render lock is busy). Nothing is written while an output set-up is under way. Returns the
// next card position.
std::uint32_t KxMixerSilence(KxEngineContext& ctx, std::uint32_t out, std::uint32_t samples) noexcept;

// Render: one mixer block at the block offset (bytes; read phase >> 19): channel inserts
// stage by stage, strips and sends, bus inserts stage by stage, returns and meters, card
// write. `out` is the card position (first active output's ring); returns the next one.
// Under the mixer hold bit (block +18 bit 15) only silence is written.
std::uint32_t KxMixerProcess(KxEngineContext& ctx, std::uint32_t out, std::uint32_t blockOffset) noexcept;

// Whether blocks in which nothing sounds into the strips take the idle path (the default),
// which gives the same output with less work; off, every block takes the full path (to
// compare with). Any thread.
void KxMixerSetIdleSkip(KxEngineContext& ctx, bool on) noexcept;
// Mixer blocks mixed by the idle path so far (mod 2^32). Render thread.
std::uint32_t KxMixerIdleBlocks(const KxEngineContext& ctx) noexcept;

// The mixer of a context, or null (tests and diagnostics).
inline KxMixer* KxMixerOf(const KxEngineContext& ctx) noexcept { return ctx.render.mix.mixer; }

}  // namespace orbi::kx
