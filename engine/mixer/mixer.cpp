/*
 * Mixes audio in 32-sample blocks and manages the effects inserted on channels and buses. Init
 * hangs one KxMixer and its process entry on the render state, where the other entry points look
 * it up. Control calls take `control` and keep two views of each slot: words in the shared block,
 * and an atomic pointer that render follows. Removal empties both, takes a render ticket and parks
 * the effect in `retired` until ReclaimLocked sees the ticket pass. A full block runs channel
 * inserts, strips, bus inserts, returns and the card write; hold and idle take shorter routes.
 */
#include "engine/mixer/mixer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>

#include "engine/mixer/output_stage.h"

namespace orbi::kx {

namespace {

// Four slots on 32 channels and 8 buses make 160 inserts, so clearing the whole mixer into an
// empty list needs no allocation.
constexpr std::size_t kRetiredReserve = 256;
// The bits RunInsert compares with the engine's own record. Bypass is tested apart, and the
// remaining bits may differ without stopping the insert.
constexpr std::uint32_t kSlotOwnerBits = kSlotIndexMask | kSlotActive | kSlotOnBus;

// ---------------------------------------------------------------------------
// Slot words in the block. They sit at any byte offset, so the flags word is read and
// written byte by byte (each byte atomically: user mode flips the bypass bit while the
// render thread reads it).

std::uint8_t* SlotBytes(tagKXGlobal_Objs& block, bool bus, unsigned index, unsigned stage) noexcept
{
    // The address is built from byte offsets because the slot may be misaligned. Nothing is
    // range-checked here: callers pass an index and stage already within limits.
    auto* base = reinterpret_cast<std::uint8_t*>(&block);
    const std::size_t owner = bus ? offsetof(tagKXGlobal_Objs, buses) + index * sizeof(tagABus) + offsetof(tagABus, slots)
                                  : offsetof(tagKXGlobal_Objs, channels) + index * sizeof(tagVChannel) +
                                        offsetof(tagVChannel, slots);
    return base + owner + stage * sizeof(tagKXEffectSlot);
}

std::uint32_t LoadSlotFlags(std::uint8_t* slot) noexcept
{
    std::uint32_t v = 0;
    // Byte 0 is the lowest: bytes 05 00 00 80 (hex) load as 0x80000005. Each byte is atomic but
    // the word is not, so a load racing a store can mix old and new bytes.
    for (unsigned i = 0; i < 4; ++i)
        v |= std::uint32_t{std::atomic_ref<std::uint8_t>(slot[i]).load(std::memory_order_relaxed)} << (8 * i);
    return v;
}

void StoreSlotFlags(std::uint8_t* slot, std::uint32_t flags) noexcept
{
    for (unsigned i = 0; i < 4; ++i)
        std::atomic_ref<std::uint8_t>(slot[i]).store(static_cast<std::uint8_t>(flags >> (8 * i)),
                                                     std::memory_order_relaxed);
}

void StoreSlotInstance(std::uint8_t* slot, std::uint32_t offset) noexcept
{
    // Both address fields receive the same arena offset, and memcpy copes with their alignment.
    // Zero marks a slot without an instance.
    const CallerAddr user(offset);
    const KernelAddr kernel(offset);
    std::memcpy(slot + offsetof(tagKXEffectSlot, instanceUser), &user, 4);
    std::memcpy(slot + offsetof(tagKXEffectSlot, instance), &kernel, 4);
}

void ClearSlotWords(std::uint8_t* slot) noexcept
{
    StoreSlotFlags(slot, 0);
    StoreSlotInstance(slot, 0);
}

std::atomic<KxLiveEffect*>& LiveSlot(KxMixer& m, bool bus, unsigned index, unsigned stage) noexcept
{
    // Stage comes first, so the owners of one stage lie side by side; RunInserts relies on this to
    // walk a row from owner 0.
    return bus ? m.busSlots[stage][index] : m.channelSlots[stage][index];
}

// ---------------------------------------------------------------------------
// Controller chains: every link into [begin, begin + bytes) is taken out, one link store at
// a time, so a walker on the render path never meets a half-written chain.

void UnlinkRange(KxEngineContext& ctx, std::uint32_t begin, std::uint32_t bytes) noexcept
{
    for (unsigned p = 0; p < kPorts; ++p) {
        tagKXControllerWatch* watch = ctx.watches[p];
        if (watch == nullptr)
            continue;
        for (auto& row : watch->heads)
            for (KernelAddr& head : row) {
                KernelAddr* link = &head;
                // The step limit ends the walk even if a chain loops back on itself. Unlinked
                // registers count toward it too.
                for (unsigned n = 0; link->offset != 0 && n < kMaxRegisterChain; ++n) {
                    const std::uint32_t at = link->offset;
                    // An offset that does not name a register ends this chain's walk before
                    // anything is read through it.
                    tagMAREG* reg = KxIsRegister(ctx, at) ? ctx.arena.At<tagMAREG>(at) : nullptr;
                    if (reg == nullptr)
                        break;
                    // Unsigned wrap-around tests both ends at once. With begin 1000 and bytes 200,
                    // offset 1199 gives 199 and matches, 1200 gives 200 and does not, and 999
                    // wraps to a huge value.
                    if (at - begin < bytes) {
                        // The removed register keeps its own next, so a walker already standing on
                        // it can still reach the rest. `link` stays put because the successor may
                        // be in range too: in A, B, C with B and C inside, A.next becomes C, then
                        // C's successor.
                        const KernelAddr next = reg->next;
                        *link = next;
                        continue;
                    }
                    link = &reg->next;
                }
            }
    }
}

// Every register of a block area out of every chain.
void UnlinkBlockArea(KxEngineContext& ctx, std::size_t areaOffset, std::size_t areaBytes) noexcept
{
    // Chains hold arena offsets, so the offset within the block is moved up by the block's own
    // place in the arena.
    UnlinkRange(ctx, ctx.blockAddr.offset + static_cast<std::uint32_t>(areaOffset),
                static_cast<std::uint32_t>(areaBytes));
}

void Unbound(tagMAREG& reg) noexcept { reg.binding = static_cast<std::uint8_t>(reg.binding & ~kMaregBound); }

// ---------------------------------------------------------------------------
// Retiring and freeing instances (control lock held).

void FreeLive(KxMixer& m, KxLiveEffect* live) noexcept
{
    // The effect must already be out of its slot and beyond the reach of any render call, since
    // its memory and its record are both given back at once.
    m.heap.Free(live->instanceOffset);
    delete live;
}

// Frees the effects whose ticket has passed and slides the others down in place, retrying until
// the list is empty or time is up. The clock is checked after a pass, so waitMs 0 makes exactly
// one pass. The control lock stays held, so a long wait holds up other control calls.
std::size_t ReclaimLocked(KxEngineContext& ctx, KxMixer& m, unsigned waitMs) noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        auto keep = m.retired.begin();
        for (auto it = m.retired.begin(); it != m.retired.end(); ++it) {
            if (KxRenderPassed(ctx.render, it->ticket))
                FreeLive(m, it->effect);
            else
                *keep++ = *it;
        }
        m.retired.erase(keep, m.retired.end());
        if (m.retired.empty() || std::chrono::steady_clock::now() >= deadline)
            return m.retired.size();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Takes an active insert out of its slot. The render path finds the slot empty from its next
// block on; the instance goes once no render call can still hold it.
bool RemoveLocked(KxEngineContext& ctx, KxMixer& m, bool bus, unsigned index, unsigned stage) noexcept
{
    std::atomic<KxLiveEffect*>& slot = LiveSlot(m, bus, index, stage);
    KxLiveEffect* live = slot.load(std::memory_order_relaxed);
    if (live == nullptr)
        return false;
    ClearSlotWords(SlotBytes(*ctx.block, bus, index, stage));
    // The pointer must be emptied before the ticket is taken below. In the opposite order, a
    // render call starting in between could pick up the effect without being covered by the
    // ticket.
    slot.store(nullptr, std::memory_order_seq_cst);
    m.liveInserts.fetch_sub(1, std::memory_order_release);
    // Has to happen before the free: a chain still linking into the instance would lead into
    // memory the heap may hand to another effect.
    UnlinkRange(ctx, live->instanceOffset, live->instanceBytes);
    const KxRetired retired{live, KxRenderTicket(ctx.render)};
    try {
        m.retired.push_back(retired);
    } catch (const std::bad_alloc&) {
        // With no room to remember the effect, the wait happens here, without a time limit.
        // Dropping the entry would leak the instance, and freeing it early would pull it from
        // under the render thread.
        while (!KxRenderPassed(ctx.render, retired.ticket))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        FreeLive(m, live);
    }
    ReclaimLocked(ctx, m, 0);
    return true;
}

void ClearSlots(KxEngineContext& ctx, KxMixer& m, bool bus) noexcept
{
    const unsigned owners = bus ? kAuxBuses : kMixInputs;
    for (unsigned index = 0; index < owners; ++index)
        for (unsigned stage = 0; stage < kSlotsPerStage; ++stage) {
            RemoveLocked(ctx, m, bus, index, stage);
            // RemoveLocked leaves the words alone when the engine holds no effect there, yet user
            // mode may have written to them, so they are zeroed in either case.
            ClearSlotWords(SlotBytes(*ctx.block, bus, index, stage));
        }
}

std::uint32_t AllocateInstance(KxEngineContext& ctx, KxMixer& m, std::uint32_t bytes) noexcept
{
    std::uint32_t at = m.heap.Allocate(bytes);
    // Retired instances still occupy the heap, so they are worth waiting for, and the second
    // attempt is made even if some remain held. With nothing retired, the failure value 0 is
    // returned at once.
    if (at == 0 && !m.retired.empty()) {
        ReclaimLocked(ctx, m, kReclaimWaitMs);
        at = m.heap.Allocate(bytes);
    }
    return at;
}

// ---------------------------------------------------------------------------
// Control defaults.

void ChannelDefaults(tagVChannel& c, unsigned index) noexcept
{
    c.output = 0;
    c.volume.value = kUnityLevel;
    // The two channels of a pair start at opposite ends of the pan range: channel 6 at 0, channel
    // 7 at 127.
    c.pan.value = (index & 1) ? 127 : 0;
    for (unsigned s = 0; s < kAuxBuses; ++s) {
        c.send[s].value = 255;
        c.postFader[s] = 1;
    }
}

void BusDefaults(tagABus& b) noexcept
{
    b.output = 0;
    b.returnLeft.value = kUnityLevel;
    b.returnRight.value = kUnityLevel;
}

void OutputLevelDefaults(KxMixer& m) noexcept
{
    if (m.hw != nullptr)
        for (tagMAREG& level : m.hw->outputLevel)
            level.value = kUnityOutputLevel;
}

void ResetRouting(KxEngineContext& ctx) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    // Routing works in pairs. With 8 inputs, entries 0 to 3 map to themselves and later ones to 0;
    // with the default count of 2, every entry becomes 0.
    const std::uint32_t pairs = block.inputChannelCount / 2;
    for (unsigned p = 0; p < kPorts; ++p) {
        for (unsigned j = 0; j < kChannels; ++j)
            block.ports[p].channelRouting[j] = static_cast<std::uint8_t>(j < pairs ? j : 0);
        // Aligned words (the table is allocated aligned): the render path may be reading them.
        if (void* watch = ctx.watches[p]) {
            auto* heads = static_cast<std::uint32_t*>(watch);
            for (std::size_t i = 0; i < sizeof(tagKXControllerWatch) / 4; ++i)
                std::atomic_ref<std::uint32_t>(heads[i]).store(0, std::memory_order_relaxed);
        }
    }
}

// ---------------------------------------------------------------------------
// Render: inserts of one kind, stage by stage.

// One live insert: runs it unless its slot's flags no longer name it or bypass it. Kept out
// of line so that the scan of the slots stays a short loop.
[[gnu::noinline]] void RunInsert(KxEngineContext& ctx, KxMixer& m, const KxLiveEffect& live, bool bus, unsigned index,
                                 unsigned stage, unsigned o) noexcept
{
    // An effect without a process operation occupies its slot but leaves the audio and pairActive
    // untouched.
    if (live.process == nullptr)
        return;
    const std::uint32_t flags = LoadSlotFlags(SlotBytes(*ctx.block, bus, index, stage));
    // Table index 2 on a bus expects the value 2 plus the active and bus bits. A slot word that
    // says otherwise makes the insert skip the block; it never selects a different effect.
    const std::uint32_t expected = live.effectIndex | kSlotActive | (bus ? kSlotOnBus : 0);
    if ((flags & kSlotOwnerBits) != expected || (flags & kSlotBypass))
        return;
    std::int32_t* buffer;
    if (bus) {
        buffer = m.buffers.buses[index][0] + o;
    } else {
        // A stereo effect starts at the even channel whichever side it was inserted on: index 5
        // gives channel 4 and marks pair 2 active. The odd channel's buffer follows one stride
        // later, the stride passed to the effect at creation.
        const unsigned channel = live.stereo ? index & ~1u : index;
        buffer = m.buffers.channels[channel] + o;
        m.pairActive[index >> 1] = 1;
    }
    live.process(live.object, 0, live.instance, buffer, buffer, kMixBlock);
}

// Whether no pair is active this block: no voice and no channel insert wrote the channels,
// so the strips and sends mix nothing.
bool PairsIdle(const KxMixer& m) noexcept
{
    std::uint8_t any = 0;
    for (const std::uint8_t active : m.pairActive)
        any |= active;
    return any == 0;
}

void RunInserts(KxEngineContext& ctx, KxMixer& m, bool bus, unsigned o) noexcept
{
    const unsigned owners = bus ? kAuxBuses : kMixInputs;
    // Every owner finishes a stage before any starts the next. This matters within a pair: a
    // stereo effect in stage 0 of channel 5 has written channel 4 before the stage 1 effect of
    // channel 4 runs.
    for (unsigned stage = 0; stage < kSlotsPerStage; ++stage) {
        // Most slots are empty: the row is scanned with nothing else in the loop.
        const std::atomic<KxLiveEffect*>* row = &LiveSlot(m, bus, 0, stage);
        for (unsigned index = 0; index < owners; ++index)
            if (const KxLiveEffect* live = row[index].load(std::memory_order_seq_cst))
                RunInsert(ctx, m, *live, bus, index, stage, o);
    }
}

}  // namespace

bool KxMixerInit(KxEngineContext& ctx, KernelAddr instanceHeap, std::uint32_t heapBytes) noexcept
{
    // One mixer per context: a second init is refused while the first is still installed.
    if (ctx.block == nullptr || ctx.render.mix.mixer != nullptr)
        return false;
    if (heapBytes != 0 && !ctx.arena.Contains(instanceHeap.offset, heapBytes))
        return false;
    auto* m = new (std::nothrow) KxMixer;
    if (m == nullptr)
        return false;
    m->heap.Reset(ctx.arena.base(), instanceHeap.offset, heapBytes);
    if (m->heap.bytes() != 0 && !KxAddRegisterArea(ctx, KernelAddr(m->heap.begin()), m->heap.bytes())) {
        delete m;
        return false;
    }
    try {
        // Reserved here, where running out of memory can still be reported as a failed init.
        m->retired.reserve(kRetiredReserve);
    } catch (const std::bad_alloc&) {
        delete m;
        return false;
    }
    tagKXGlobal_Objs& block = *ctx.block;
    m->hw = ctx.arena.At<tagKXHwOutput>(block.hwOutput);
    m->effects.Clear(block);
    for (unsigned b = 0; b < kBuiltinEffectCount; ++b)
        m->effects.Append(block, KxBuiltinEffectDescriptor(b), KxBuiltinEffectOps(b));

    // The render state is filled in after the last step that can fail. The mixer pointer must be
    // set before KxMixerSetDefaults, which looks it up there.
    KxMixPositions& mix = ctx.render.mix;
    mix.outputMix = m->buffers.outputs[0][0];
    // Left and right count separately: 16 stereo outputs are 32 buffers laid end to end.
    mix.outputMixBuffers = 2 * kMaxOutputs;
    mix.channels = m->buffers.channels[0];
    mix.channelBuffers = kMixInputs;
    mix.pairActive = m->pairActive;
    mix.strideBytes = kMixStrideBytes;
    mix.bufferMask = kMixAreaMask;
    mix.mixer = m;
    mix.process = &KxMixerProcess;
    KxMixerSetDefaults(ctx);
    return true;
}

void KxMixerShutdown(KxEngineContext& ctx) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    if (m == nullptr)
        return;
    KxMixPositions& mix = ctx.render.mix;
    mix.process = nullptr;
    mix.mixer = nullptr;
    mix.outputMix = nullptr;
    mix.outputMixBuffers = 0;
    mix.channels = nullptr;
    mix.channelBuffers = 0;
    mix.pairActive = nullptr;
    {
        // The inner scope releases the lock before `delete m`, because the mutex is a member of
        // the mixer. No tickets are checked, as render must already be stopped.
        const std::lock_guard lock(m->control);
        const auto release = [&](std::atomic<KxLiveEffect*>& slot) {
            if (KxLiveEffect* live = slot.exchange(nullptr)) {
                UnlinkRange(ctx, live->instanceOffset, live->instanceBytes);
                FreeLive(*m, live);
            }
        };
        for (auto& stage : m->channelSlots)
            for (auto& slot : stage)
                release(slot);
        for (auto& stage : m->busSlots)
            for (auto& slot : stage)
                release(slot);
        for (const KxRetired& r : m->retired)
            FreeLive(*m, r.effect);
        m->retired.clear();
    }
    delete m;
}

void KxMixerSetDefaults(KxEngineContext& ctx) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    if (m == nullptr)
        return;
    const std::lock_guard lock(m->control);
    tagKXGlobal_Objs& block = *ctx.block;
    block.inputChannelCount = 2;
    block.auxBusCount = kAuxBuses;
    for (unsigned c = 0; c < kMixInputs; ++c)
        ChannelDefaults(block.channels[c], c);
    for (tagABus& bus : block.buses)
        BusDefaults(bus);
    // Each slot goes through RemoveLocked, so render may be running: an effect it might hold is
    // retired first and not freed outright.
    ClearSlots(ctx, *m, false);
    ClearSlots(ctx, *m, true);
    OutputLevelDefaults(*m);
}

std::uint32_t KxMixerConfigure(KxEngineContext& ctx, std::uint32_t flags, std::uint32_t* setupStatus) noexcept
{
    // Preset to failure when a set-up is requested, so that the early return below already reports
    // 1.
    if (setupStatus != nullptr)
        *setupStatus = (flags & KXMIX_OUTPUT_SETUP) ? 1 : 0;
    KxMixer* m = ctx.render.mix.mixer;
    if (m == nullptr || m->hw == nullptr)
        return 0;
    const std::lock_guard lock(m->control);
    tagKXGlobal_Objs& block = *ctx.block;
    bool handled = false;
    // The set-up reports through its own status and leaves `handled` alone, so this flag by itself
    // returns 0 even on success.
    if (flags & KXMIX_OUTPUT_SETUP) {
        const std::uint32_t status = KxOutputSetup(ctx, *m);
        if (setupStatus != nullptr)
            *setupStatus = status;
    }
    if (flags & KXMIX_ROUTING) {
        ResetRouting(ctx);
        handled = true;
    }
    if (flags & KXMIX_CHANNEL_CONTROLS) {
        for (unsigned c = 0; c < kMixInputs; ++c) {
            tagVChannel& ch = block.channels[c];
            ChannelDefaults(ch, c);
            // Only the bound bits are cleared in this loop; one sweep after it takes all the
            // registers of the channel area out of the controller chains.
            Unbound(ch.volume);
            Unbound(ch.pan);
            for (tagMAREG& send : ch.send)
                Unbound(send);
        }
        UnlinkBlockArea(ctx, offsetof(tagKXGlobal_Objs, channels), sizeof block.channels);
        handled = true;
    }
    if (flags & KXMIX_CHANNEL_SLOTS) {
        ClearSlots(ctx, *m, false);
        handled = true;
    }
    if (flags & KXMIX_BUS_CONTROLS) {
        for (tagABus& bus : block.buses) {
            BusDefaults(bus);
            Unbound(bus.returnLeft);
            Unbound(bus.returnRight);
        }
        UnlinkBlockArea(ctx, offsetof(tagKXGlobal_Objs, buses), sizeof block.buses);
        handled = true;
    }
    if (flags & KXMIX_BUS_SLOTS) {
        ClearSlots(ctx, *m, true);
        handled = true;
    }
    if (flags & KXMIX_OUTPUT_LEVELS) {
        OutputLevelDefaults(*m);
        handled = true;
    }
    return handled ? 1 : 0;
}

std::uint32_t KxMixerInsertEffect(KxEngineContext& ctx, std::uint32_t id, std::uint32_t index,
                                  std::uint32_t kind) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    const bool bus = kind != kStageChannel;
    if (m == nullptr || index >= (bus ? kAuxBuses : kMixInputs))
        return 0;
    const std::lock_guard lock(m->control);
    // Gives back what render has let go of since the last call, so the allocation below has more
    // free heap without waiting.
    ReclaimLocked(ctx, *m, 0);
    const int effect = m->effects.Find(id);
    if (effect < 0)
        return 0;
    const KxEffectEntry& entry = *m->effects.At(static_cast<unsigned>(effect));
    unsigned stage = 0;
    // The engine's own pointers decide which slot is free, because user mode can change the shared
    // words.
    while (stage < kSlotsPerStage && LiveSlot(*m, bus, index, stage).load(std::memory_order_relaxed) != nullptr)
        ++stage;
    if (stage == kSlotsPerStage)
        return 0;

    std::uint8_t* shared = SlotBytes(*ctx.block, bus, index, stage);
    const std::uint32_t owner = bus ? kSlotOnBus : 0;
    // Until the effect is ready, the slot word carries no active bit and the addresses are zero.
    StoreSlotFlags(shared, owner);
    StoreSlotInstance(shared, 0);
    const std::uint32_t at = AllocateInstance(ctx, *m, entry.instanceBytes);
    auto* instance = static_cast<std::uint8_t*>(ctx.arena.Bytes(at, entry.instanceBytes));
    auto* live = instance != nullptr ? new (std::nothrow) KxLiveEffect : nullptr;
    // One exit for both shortages, instance memory and record. The heap range is returned only if
    // it was obtained.
    if (live == nullptr) {
        if (at != 0)
            m->heap.Free(at);
        StoreSlotFlags(shared, 0);
        return 0;
    }
    // The range may hold data of an earlier effect, so it is zeroed before create sees it.
    std::memset(instance, 0, entry.instanceBytes);
    StoreSlotInstance(shared, at);
    live->process = entry.ops.process;
    live->object = entry.ops.object;
    live->instance = instance;
    live->instanceOffset = at;
    live->instanceBytes = entry.instanceBytes;
    live->effectIndex = static_cast<std::uint32_t>(effect);
    live->stereo = (entry.flags & kEffectStereo) != 0;

    KxEffectContext context{};
    context.mode = bus ? kContextBus : kContextChannel;
    context.outputRate = m->hw != nullptr ? m->hw->outputRate : 0;
    context.stride = kMixStrideBytes;
    const std::uint32_t outputs = m->hw != nullptr ? m->hw->activeOutputs : 0;
    // Left and right count separately and the count is capped: 3 active outputs give 6, 40 give
    // 32.
    context.outputChannels = 2 * std::min<std::uint32_t>(outputs, kMaxOutputs);
    context.ownerIndex = index;
    // Runs before the slot is published, so render cannot process an instance that is still being
    // set up.
    if (entry.ops.create != nullptr)
        entry.ops.create(entry.ops.object, 0, instance, context);

    // The pointer is stored first, then the count, then the flags. Render skips the rows while the
    // count is 0 and skips this insert until its flags match, so a block falling between these
    // stores merely leaves the effect out.
    LiveSlot(*m, bus, index, stage).store(live, std::memory_order_seq_cst);
    m->liveInserts.fetch_add(1, std::memory_order_release);
    StoreSlotFlags(shared, owner | live->effectIndex | kSlotInserted | kSlotActive);
    return 1;
}

std::uint32_t KxMixerRemoveEffect(KxEngineContext& ctx, std::uint32_t stage, std::uint32_t index,
                                  std::uint32_t kind) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    const bool bus = kind != kStageChannel;
    if (m == nullptr || stage >= kSlotsPerStage || index >= (bus ? kAuxBuses : kMixInputs))
        return 0;
    const std::lock_guard lock(m->control);
    return RemoveLocked(ctx, *m, bus, index, stage) ? 1 : 0;
}

std::size_t KxMixerReclaim(KxEngineContext& ctx, unsigned waitMs) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    if (m == nullptr)
        return 0;
    const std::lock_guard lock(m->control);
    return ReclaimLocked(ctx, *m, waitMs);
}

int KxRegisterEffect(KxEngineContext& ctx, const tagKXEffectDescriptor& descriptor, const KxEffectOps& ops) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    if (m == nullptr)
        return -1;
    const std::lock_guard lock(m->control);
    return m->effects.Append(*ctx.block, descriptor, ops);
}

bool KxWithdrawEffect(KxEngineContext& ctx, unsigned index, unsigned waitMs) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    if (m == nullptr)
        return false;
    const std::lock_guard lock(m->control);
    if (m->effects.At(index) == nullptr)
        return false;
    // The lock keeps new inserts out during the sweep, so no slot refers to the entry when it is
    // withdrawn below.
    for (unsigned stage = 0; stage < kSlotsPerStage; ++stage) {
        for (unsigned c = 0; c < kMixInputs; ++c) {
            const KxLiveEffect* live = m->channelSlots[stage][c].load(std::memory_order_relaxed);
            if (live != nullptr && live->effectIndex == index)
                RemoveLocked(ctx, *m, false, c, stage);
        }
        for (unsigned b = 0; b < kAuxBuses; ++b) {
            const KxLiveEffect* live = m->busSlots[stage][b].load(std::memory_order_relaxed);
            if (live != nullptr && live->effectIndex == index)
                RemoveLocked(ctx, *m, true, b, stage);
        }
    }
    m->effects.Withdraw(*ctx.block, index);
    ReclaimLocked(ctx, *m, waitMs);
    // The list may also hold inserts of this effect removed by earlier calls. Any of them still
    // waiting means render could be inside the effect's code; waiting entries of other effects do
    // not count.
    for (const KxRetired& r : m->retired)
        if (r.effect->effectIndex == index)
            return false;
    return true;
}

std::uint32_t KxMixerSilence(KxEngineContext& ctx, std::uint32_t out, std::uint32_t samples) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    return m != nullptr ? KxOutputSilence(ctx, *m, out, samples) : out;
}

std::uint32_t KxMixerProcess(KxEngineContext& ctx, std::uint32_t out, std::uint32_t blockOffset) noexcept
{
    KxMixer* m = ctx.render.mix.mixer;
    if (m == nullptr)
        return out;
    // Wraps the offset into the circular area and rounds it down to the block grid: 2200 becomes
    // 152, then 128, which makes `o` sample 32.
    m->blockOffset = blockOffset & kMixAreaMask & ~(kMixBlockAlign - 1);
    const unsigned o = m->blockOffset / 4;
    const std::uint16_t flags = KxBlockWord<std::uint16_t>(*ctx.block, offsetof(tagKXGlobal_Objs, engineFlags))
                                    .load(std::memory_order_relaxed);
    if (flags & kEngineMixerHold) {
        // The mixer is being rebuilt: the card gets silence, not what its ring held.
        for (unsigned j = 0; j < m->geometry.outputs; ++j) {
            std::fill_n(m->buffers.outputs[j][0] + o, kMixBlock, 0);
            std::fill_n(m->buffers.outputs[j][1] + o, kMixBlock, 0);
        }
        return KxOutputWrite(ctx, *m, out, o);
    }
    const bool inserts = m->liveInserts.load(std::memory_order_acquire) != 0;
    // Channel inserts come before the idle test because they set pairActive: an effect that makes
    // sound by itself must keep the block off the idle path.
    if (inserts)
        RunInserts(ctx, *m, false, o);
    if (m->idleSkip.load(std::memory_order_relaxed) && PairsIdle(*m)) {
        // Nothing sounds into the strips: only their bookkeeping, and the returns' when no
        // bus insert can fill a bus.
        ++m->stats.idleBlocks;
        KxMixIdleStrips(ctx, *m, o, inserts);
        // A bus effect can still sound without new input, as a reverb tail does, so the returns
        // are then mixed in full.
        if (inserts) {
            RunInserts(ctx, *m, true, o);
            KxMixAuxReturns(ctx, *m, o);
        } else {
            KxMixIdleReturns(ctx, *m, o);
        }
        return KxOutputWrite(ctx, *m, out, o);
    }
    KxMixStrips(ctx, *m, o);
    // Placed between sends and returns, so that bus effects work on this block's sends and the
    // returns pick up their result.
    if (inserts)
        RunInserts(ctx, *m, true, o);
    KxMixAuxReturns(ctx, *m, o);
    return KxOutputWrite(ctx, *m, out, o);
}

std::uint32_t KxMixerIdleBlocks(const KxEngineContext& ctx) noexcept
{
    const KxMixer* m = ctx.render.mix.mixer;
    return m ? m->stats.idleBlocks : 0;
}

void KxMixerSetIdleSkip(KxEngineContext& ctx, bool on) noexcept
{
    // Relaxed is enough: the flag guards no other data, and a block in progress may finish under
    // the old setting.
    if (KxMixer* m = ctx.render.mix.mixer)
        m->idleSkip.store(on, std::memory_order_relaxed);
}

}  // namespace orbi::kx
