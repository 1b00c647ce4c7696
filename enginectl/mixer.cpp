/*
 * Gives a client process its view of the engine's mixer, reading and writing the shared block in
 * place. A CMixer binds to the block once and holds a stage object for each input channel and bus;
 * a stage finds its bytes by offset and index and keeps plug-in objects for the slots in use.
 * Effects are added and removed through engine calls, after which Bind reads the slots anew.
 * Saving copies the block into a KxMixerBlob and writes that out; loading parses the blob first,
 * then holds the engine, resets the mixer and adds the effects one by one.
 */
#include "enginectl/mixer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>
#include <vector>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "enginectl/mixer_blob.h"
#include "enginectl/tqe_installer.h"
#include "enginelink/rivlink_midi.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

constexpr std::size_t kChannelsAt = offsetof(kx::tagKXGlobal_Objs, channels);
constexpr std::size_t kBusesAt = offsetof(kx::tagKXGlobal_Objs, buses);
// Offsets of the 8-byte registers within a channel's control bytes. They begin at 1 because byte 0
// is the meter; the tenth lies at 1 + 9 * 8 = 73. Restoring relies on them to tell engine links
// from stored values, so they must follow tagVChannel.
constexpr std::array<std::size_t, 10> kChannelRegisters = {1, 9, 17, 25, 33, 41, 49, 57, 65, 73};
// A bus has no meter byte ahead of its registers, so they start at 0.
constexpr std::array<std::size_t, 2> kBusRegisters = {0, 8};

std::uint8_t* Bytes(kx::tagKXGlobal_Objs* block) { return reinterpret_cast<std::uint8_t*>(block); }

std::uint32_t EffectCount(const kx::tagKXGlobal_Objs* block)
{
    // The count is read from the shared block, so it is capped before it bounds an index into the
    // effect table.
    return block ? std::min<std::uint32_t>(std::uint32_t{block->effectCount}, kx::kMaxEffects) : 0;
}

// The descriptor of an effect index the table holds, or null.
kx::tagKXEffectDescriptor* Descriptor(kx::tagKXGlobal_Objs* block, std::uint32_t index)
{
    return block && index < EffectCount(block) ? &block->effects[index] : nullptr;
}

// The parameter block size of an effect index, when the descriptor's sizes are believable.
std::optional<std::uint32_t> ParamSize(kx::tagKXGlobal_Objs* block, std::uint32_t index)
{
    const kx::tagKXEffectDescriptor* d = Descriptor(block, index);
    if (!d)
        return std::nullopt;
    // Both sizes are copied out of the shared block first, so the value checked is the value
    // returned even if the block changes meanwhile.
    const std::uint32_t params = d->paramSize, instance = d->instanceSize;
    if (params > instance || params > kMixerBlobMaxParamBytes || instance > kEffectMaxInstanceBytes)
        return std::nullopt;
    return params;
}

std::uint32_t EffectId(kx::tagKXGlobal_Objs* block, std::uint32_t index)
{
    const kx::tagKXEffectDescriptor* d = Descriptor(block, index);
    return d ? d->id : 0;
}

// Holds the engine for the reset and the restore (hold word, suspend flag, mixer hold bit),
// owned by this process: the engine lets them go if it ends inside.
void HoldEngine(bool on) { KxHoldEngine(kx::kHoldAll, on); }

}  // namespace

// --- Channels and buses -----------------------------------------------------------------------

CMixerStage::CMixerStage(DWORD stageKind, std::size_t controlsOffset) : m_kind(stageKind), m_controlsOffset(controlsOffset)
{
    // Each place gets an unbound object now, so the pointers are never null and Bind can reuse the
    // same objects.
    for (auto& s : m_slots)
        s = std::make_unique<CEffectsPlugin>(nullptr, nullptr, nullptr);
}

CMixerStage::~CMixerStage() = default;

void* CMixerStage::ControlBytes() const
{
    // A dead engine's block is neither read nor written.
    if (m_index < 0 || !KxEngineLive(m_block))
        return nullptr;
    // Channels and buses lie in two arrays with records of different size. Bus 2, for example,
    // starts at m_controlsOffset + 2 * sizeof(tagABus).
    const std::size_t stride = m_kind == kStageInputChannel ? sizeof(kx::tagVChannel) : sizeof(kx::tagABus);
    return Bytes(m_block) + m_controlsOffset + stride * static_cast<std::size_t>(m_index);
}

kx::tagKXEffectSlot* CMixerStage::Slot(int n) const
{
    auto* controls = static_cast<std::uint8_t*>(ControlBytes());
    if (!controls || n < 0 || n >= static_cast<int>(kx::kSlotsPerStage))
        return nullptr;
    const std::size_t at = m_kind == kStageInputChannel ? offsetof(kx::tagVChannel, slots) : offsetof(kx::tagABus, slots);
    return reinterpret_cast<kx::tagKXEffectSlot*>(controls + at + sizeof(kx::tagKXEffectSlot) * n);
}

// Also serves as the refresh after each change of slots: it unbinds all the objects, then binds
// them from the front to the slots in use. Without a block the index becomes -1, which makes
// ControlBytes and Slot answer null.
void CMixerStage::Bind(kx::tagKXGlobal_Objs* block, int index)
{
    m_block = block;
    m_index = block ? index : -1;
    m_inUse = 0;
    for (auto& s : m_slots)
        s->Unbind();
    for (int n = 0; n < static_cast<int>(kx::kSlotsPerStage); ++n)
        if (KxLoadSlotWord(Slot(n)) != 0)
            BindSlot(n);
}

void CMixerStage::BindSlot(int n)
{
    kx::tagKXEffectSlot* slot = Slot(n);
    // Objects are filled without gaps, so an object's number can differ from its slot's: if slot 1
    // alone is in use, object 0 is bound to it.
    m_slots[m_inUse++]->Bind(slot, Descriptor(m_block, KxLoadSlotWord(slot) & kx::kSlotIndexMask));
}

int CMixerStage::AddEffect(DWORD effectId)
{
    if (!m_block || m_inUse >= static_cast<int>(kx::kSlotsPerStage))
        return 0;
    // The engine picks the slot and writes it; this object learns the result only by binding
    // again.
    if (KxAddEffect(effectId, static_cast<DWORD>(m_index), m_kind) == 0)
        return 0;
    Bind(m_block, m_index);  // the engine took the first free slot
    return 1;
}

int CMixerStage::RemoveEffect()
{
    if (!m_block || m_inUse == 0)
        return 0;
    // The engine wants the slot's number, not the object's, so the last object's slot is looked up
    // by address. If slot 1 alone is in use, object 0 leads to stage 1. When the engine has gone,
    // Slot answers null, nothing matches and the call fails.
    kx::tagKXEffectSlot* last = m_slots[m_inUse - 1]->GetSlot();
    int stage = -1;
    for (int n = 0; n < static_cast<int>(kx::kSlotsPerStage); ++n)
        if (Slot(n) == last)
            stage = n;
    if (stage < 0 || KxRemoveEffect(static_cast<DWORD>(stage), static_cast<DWORD>(m_index), m_kind) == 0)
        return 0;  // the slot object stays bound to what the engine kept
    Bind(m_block, m_index);
    return 1;
}

void CMixerStage::SetOutput(DWORD output)
{
    if (auto* controls = static_cast<std::uint8_t*>(ControlBytes())) {
        const std::size_t at = m_kind == kStageInputChannel ? offsetof(kx::tagVChannel, output) : offsetof(kx::tagABus, output);
        // Copied as bytes, so the field needs no alignment within the record.
        std::memcpy(controls + at, &output, 4);
    }
}

DWORD CMixerStage::GetOutput() const
{
    DWORD output = 0;
    if (auto* controls = static_cast<const std::uint8_t*>(ControlBytes())) {
        const std::size_t at = m_kind == kStageInputChannel ? offsetof(kx::tagVChannel, output) : offsetof(kx::tagABus, output);
        std::memcpy(&output, controls + at, 4);
    }
    return output;
}

// Takes the number of the object, counted over the slots in use. The stage keeps ownership, and a
// later add, remove or reset may bind the same object to another slot.
CEffectsPlugin* CMixerStage::GetEffect(int n) const
{
    if (n < 0 || n >= static_cast<int>(kx::kSlotsPerStage) || !m_slots[n]->IsBound())
        return nullptr;
    return m_slots[n].get();
}

DWORD CMixerStage::AddAutomation(void* reg, BYTE port, BYTE channel, BYTE controller)
{
    return KxAddBlockAutomation(m_block, reg, port, channel, controller);
}

DWORD CMixerStage::RemoveAutomation(void* reg) { return KxRemoveBlockAutomation(m_block, reg); }

DWORD CMixerStage::IsAutomated(void* reg) { return KxIsBlockAutomated(m_block, reg); }

CInputChannel::CInputChannel() : CMixerStage(kStageInputChannel, kChannelsAt) {}

kx::tagVChannel* CInputChannel::GetControls() const { return static_cast<kx::tagVChannel*>(ControlBytes()); }

CAuxBus::CAuxBus() : CMixerStage(kStageAuxBus, kBusesAt) {}

kx::tagABus* CAuxBus::GetControls() const { return static_cast<kx::tagABus*>(ControlBytes()); }

// --- Mixer -----------------------------------------------------------------------------------------

CMixer::CMixer() : m_block(KxBindBlock())
{
    // Without a block m_valid stays false and m_countedIn too, so the state calls refuse and the
    // destructor releases nothing.
    if (!m_block)
        return;
    m_hwOutput = KxMapHwOutputBlock(m_block);
    KxAcquireEffectModules();
    m_countedIn = true;
    for (int i = 0; i < static_cast<int>(kx::kMixInputs); ++i)
        m_channels[i].Bind(m_block, i);
    for (int b = 0; b < static_cast<int>(kx::kAuxBuses); ++b)
        m_buses[b].Bind(m_block, b);
    // One object for each effect in the table at this moment; places beyond the count stay null,
    // and GetEffect returns them as such.
    for (std::uint32_t e = 0; e < EffectCount(m_block); ++e)
        m_effects[e] = std::make_unique<CEffectsPlugin>(m_block, &m_block->effects[e]);
    m_valid = true;
}

CMixer::~CMixer()
{
    if (m_hwOutput)
        KxUnmapHwOutputBlock(m_block, m_hwOutput);
    // The effect objects go before this mixer's count on the effect modules is given back.
    for (auto& e : m_effects)
        e.reset();
    if (m_countedIn)
        KxReleaseEffectModules(m_block);
}

int CMixer::GetNumInputChannels() const { return KxEngineLive(m_block) ? static_cast<int>(m_block->inputChannelCount) : 0; }

int CMixer::GetNumAuxBusses() const { return KxEngineLive(m_block) ? static_cast<int>(m_block->auxBusCount) : 0; }

bool CMixer::SetSettings(const tagMIXSettings* settings)
{
    // Both counts are checked before either is written, so a refused call changes nothing. Zero is
    // accepted; maxInputChannels is not looked at. Channel routing is left as it is until
    // ValidateMixerSettings runs.
    if (!m_valid || !KxEngineLive(m_block) || !settings || settings->inputChannels < 0 || settings->auxBuses < 0 ||
        settings->inputChannels > static_cast<int>(kx::kMixInputs) || settings->auxBuses > static_cast<int>(kx::kAuxBuses))
        return false;
    m_block->inputChannelCount = static_cast<std::uint32_t>(settings->inputChannels);
    m_block->auxBusCount = static_cast<std::uint32_t>(settings->auxBuses);
    return true;
}

bool CMixer::GetSettings(tagMIXSettings* settings) const
{
    if (!m_valid || !settings || !KxEngineLive(m_block))
        return false;
    settings->inputChannels = GetNumInputChannels();
    settings->auxBuses = GetNumAuxBusses();
    settings->maxInputChannels = static_cast<int>(kx::kMixInputs);
    return true;
}

// Answers -1 when the engine has gone, which keeps that apart from an engine with no effects (0).
int CMixer::GetNumEffectsIntalled() const { return KxEngineLive(m_block) ? static_cast<int>(EffectCount(m_block)) : -1; }

CEffectsPlugin* CMixer::GetEffect(int n) const
{
    return n >= 0 && n < static_cast<int>(kx::kMaxEffects) ? m_effects[n].get() : nullptr;
}

CInputChannel* CMixer::GetInputChannel(int n)
{
    return n >= 0 && n < static_cast<int>(kx::kMixInputs) ? &m_channels[n] : nullptr;
}

CAuxBus* CMixer::GetAuxBus(int n) { return n >= 0 && n < static_cast<int>(kx::kAuxBuses) ? &m_buses[n] : nullptr; }

bool CMixer::GetMasterOuts(kx::tagMAREG* registers, DWORD* outputs, DWORD* count) const
{
    if (!m_valid || !m_hwOutput || !KxEngineLive(m_block))
        return false;
    const auto* hw = static_cast<const std::uint8_t*>(m_hwOutput);
    // Each output is optional. The two arrays must have room for kOutputRegisters entries whatever
    // `count` says, since they are copied whole.
    if (registers)
        std::memcpy(registers, hw + offsetof(kx::tagKXHwOutput, outputLevel), sizeof(kx::tagMAREG) * kx::kOutputRegisters);
    if (outputs)
        std::memcpy(outputs, hw + offsetof(kx::tagKXHwOutput, meters), 4 * kx::kOutputRegisters);
    if (count) {
        // The block holds a number of output pairs, while the caller gets single outputs: 3 pairs
        // give 6. The number is capped before it is doubled.
        std::uint32_t pairs;
        std::memcpy(&pairs, hw + offsetof(kx::tagKXHwOutput, activeOutputs), 4);
        *count = std::min<std::uint32_t>(pairs, kx::kMaxOutputs) * 2;
    }
    return true;
}

void CMixer::ValidateMixerSettings()
{
    if (!m_valid || !KxEngineLive(m_block))
        return;
    const int inputs = static_cast<int>(std::min<std::uint32_t>(std::uint32_t{m_block->inputChannelCount}, kx::kMixInputs));
    // A routing byte selects a pair of inputs, so 8 inputs allow 0 to 3 and a byte of 4 becomes 0.
    // With fewer than 2 inputs the limit is -1 and all bytes become 0.
    const int limit = inputs / 2 - 1;
    for (auto& port : m_block->ports)
        for (std::uint8_t& r : port.channelRouting)
            if (static_cast<int>(r) > limit)
                r = 0;
}

DWORD CMixer::Reset(DWORD)
{
    if (!m_valid || !KxEngineLive(m_block))
        return 0;
    // The hold spans the removal of the effects as well as the engine's own reset. SetMixerState
    // calls ResetHeld directly because it has its own, longer hold.
    HoldEngine(true);
    const DWORD reply = ResetHeld();
    HoldEngine(false);
    return reply;
}

DWORD CMixer::ResetHeld()
{
    // Last slot first on every channel and bus, then the engine's own reset.
    auto clear = [](CMixerStage& s, kx::tagKXGlobal_Objs* block, int index) {
        // Binding first picks up effects that other processes added since this object last looked.
        // The loop is bounded by the slot count and stops at the first refusal, so an effect the
        // engine will not remove cannot keep it running.
        s.Bind(block, index);
        for (unsigned n = 0; n < kx::kSlotsPerStage && s.GetNumEffectsInUse() > 0; ++n)
            if (!s.RemoveEffect())
                break;
    };
    for (int i = 0; i < static_cast<int>(kx::kMixInputs); ++i)
        clear(m_channels[i], m_block, i);
    for (int b = 0; b < static_cast<int>(kx::kAuxBuses); ++b)
        clear(m_buses[b], m_block, b);
    const DWORD reply = KxMixerReset(kMixerResetAll);
    // The engine's reset may have changed slots behind the stage objects, so all are bound again
    // before anyone uses them.
    for (int i = 0; i < static_cast<int>(kx::kMixInputs); ++i)
        m_channels[i].Bind(m_block, i);
    for (int b = 0; b < static_cast<int>(kx::kAuxBuses); ++b)
        m_buses[b].Bind(m_block, b);
    return reply;
}

// --- Mixer state ------------------------------------------------------------------------------------

namespace {

template <std::size_t N>
void SnapshotStage(kx::tagKXGlobal_Objs* block, const std::uint8_t* controls, std::size_t slotsAt, std::size_t outputAt,
                   KxMixerBlobStage<N>& stage)
{
    // The control bytes are copied raw, engine links included; RestoreControls is what leaves the
    // links out on the way back.
    std::memcpy(stage.controls.data(), controls, N);
    for (unsigned n = 0; n < kx::kSlotsPerStage; ++n) {
        const auto* slot = reinterpret_cast<const kx::tagKXEffectSlot*>(controls + slotsAt + n * sizeof(kx::tagKXEffectSlot));
        KxMixerBlobSlot& out = stage.slots[n];
        // The word is read once and the copy used from here on, so the in-use test and the effect
        // index belong to the same reading.
        out.word = KxLoadSlotWord(slot);
        if (!KxBlobSlotInUse(out.word))
            continue;
        const std::optional<std::uint32_t> bytes = ParamSize(block, out.word & kx::kSlotIndexMask);
        if (!bytes) {
            out.word = 0;  // an effect this engine does not describe: not saved
            continue;
        }
        // Filled with zeros first: if the parameters cannot be viewed in the arena, the saved
        // block still has the right size and holds zeros.
        out.params.assign(*bytes, 0);
        if (const void* params = KxArenaView(KxSlotParams(slot), *bytes))
            std::memcpy(out.params.data(), params, *bytes);
    }
    std::memcpy(&stage.output, controls + outputAt, 4);
}

KxMixerBlob Snapshot(kx::tagKXGlobal_Objs* block, const void* hwOutput)
{
    KxMixerBlob blob;
    blob.inputsInUse = block->inputChannelCount;
    blob.busesInUse = block->auxBusCount;
    for (unsigned c = 0; c < kx::kMixInputs; ++c) {
        SnapshotStage(block, Bytes(block) + kChannelsAt + c * sizeof(kx::tagVChannel), offsetof(kx::tagVChannel, slots),
                      offsetof(kx::tagVChannel, output), blob.channels[c]);
        blob.channels[c].controls[0] = 0;  // the meter is the engine's output, not state
    }
    for (unsigned b = 0; b < kx::kAuxBuses; ++b)
        SnapshotStage(block, Bytes(block) + kBusesAt + b * sizeof(kx::tagABus), offsetof(kx::tagABus, slots),
                      offsetof(kx::tagABus, output), blob.buses[b]);
    if (hwOutput) {
        const auto* levels = static_cast<const std::uint8_t*>(hwOutput) + offsetof(kx::tagKXHwOutput, outputLevel);
        // Only the first byte of each master register, its value, is saved; its automation is not.
        for (unsigned j = 0; j < kMixerBlobMasterCount; ++j)
            blob.masters[j] = levels[j * sizeof(kx::tagMAREG)];
    }
    for (unsigned p = 0; p < kMixerBlobPorts; ++p)
        std::memcpy(blob.routing[p].data(), block->ports[p].channelRouting, kMixerBlobRouting);
    return blob;
}

// Writes the stored controls into the block: value, source, channel and controller of every
// register (never its engine link), the other control bytes as they are; not the meter.
template <std::size_t N, std::size_t R>
void RestoreControls(std::uint8_t* controls, const std::array<std::uint8_t, N>& stored,
                     const std::array<std::size_t, R>& registers, std::size_t first)
{
    // Marks the bytes that must not be written. Bytes 4 to 7 of a register are its engine link,
    // valid only for the engine that set it: for the register at 9, bytes 9 to 12 are restored and
    // 13 to 16 keep what the block holds.
    std::vector<bool> link(N, false);
    for (std::size_t r : registers)
        for (std::size_t k = 4; k < 8; ++k)
            link[r + k] = true;
    for (std::size_t i = first; i < N; ++i)
        if (!link[i])
            controls[i] = stored[i];
}

template <std::size_t R>
void RefreshAutomation(kx::tagKXGlobal_Objs* block, std::uint8_t* controls, const std::array<std::size_t, R>& registers)
{
    for (std::size_t r : registers) {
        std::uint8_t* reg = controls + r;
        const std::uint8_t source = reg[1];
        if (!(source & kx::kMaregBound))
            continue;
        // The stored flag says only that the register was bound when saved, and its link was not
        // restored. So the flag is cleared and the binding made anew from the stored port, channel
        // and controller.
        reg[1] = static_cast<std::uint8_t>(source & ~kx::kMaregBound);
        KxAddBlockAutomation(block, reg, source & kx::kMaregPortMask, reg[2], reg[3]);
    }
}

// A stored output the engine could serve, else 0.
std::uint32_t CheckedOutput(std::uint32_t output) { return output < kx::kMaxOutputs ? output : 0; }

}  // namespace

// Can be called twice: with no buffer, or one too small, it sets *size to the bytes needed, leaves
// the buffer alone and answers 0. On success *size is the number of bytes written.
int CMixer::GetMixerState(void* buffer, DWORD* size)
{
    if (!m_valid || !size || !KxEngineLive(m_block))
        return 0;
    const KxMixerBlob blob = Snapshot(m_block, m_hwOutput);
    const std::size_t needed = KxMixerBlobSize(blob);
    if (!buffer || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return 0;
    }
    KxWriteMixerBlob(blob, static_cast<std::uint8_t*>(buffer));
    *size = static_cast<DWORD>(needed);
    return KxEngineLive(m_block) ? 1 : 0;  // a server that ended meanwhile left no state to read
}

int CMixer::SetMixerState(const void* data, DWORD size)
{
    if (!m_valid || !KxEngineLive(m_block))
        return 0;
    KxMixerBlob blob;
    // Parsed in full before the hold and the reset, so a damaged blob leaves the mixer as it was.
    // The callback gives the parser this engine's parameter sizes.
    const KxBlobRead read = KxReadMixerBlob(static_cast<const std::uint8_t*>(data), data ? size : 0,
                                            [&](std::uint32_t index) { return ParamSize(m_block, index); }, blob);
    if (read == KxBlobRead::Damaged)
        return 0;  // nothing of it reaches the engine

    GetRiverlinkControl(RLC_STREAM_SYNC, 0, nullptr);
    HoldEngine(true);
    // The counts in force are kept across the reset and put back; the blob's own counts are not
    // applied.
    const std::uint32_t inputs = m_block->inputChannelCount, buses = m_block->auxBusCount;
    ResetHeld();
    m_block->inputChannelCount = inputs;
    m_block->auxBusCount = buses;

    // The mixer has been reset by now. A blob of another major version restores nothing more, yet
    // the call answers 1 if the engine still lives.
    if (read == KxBlobRead::OtherMajor) {
        UserPrompt(kMixerIncompatibleMessage, kMixerWarningCaption, MB_OK);
    } else {
        auto restore = [&](CMixerStage& stage, std::uint8_t* controls, const auto& stored, std::size_t slotsAt,
                           std::size_t outputAt, const auto& registers, std::size_t first) {
            // `first` is 1 for channels, which passes over the meter byte, and 0 for buses.
            RestoreControls(controls, stored.controls, registers, first);
            const std::uint32_t output = CheckedOutput(stored.output);
            std::memcpy(controls + outputAt, &output, 4);
            for (unsigned n = 0; n < kx::kSlotsPerStage; ++n) {
                const KxMixerBlobSlot& saved = stored.slots[n];
                if (!KxBlobSlotInUse(saved.word))
                    continue;
                const std::uint32_t index = saved.word & kx::kSlotIndexMask;
                // The engine takes the first free slot, so saved effects keep their order but
                // close their gaps: one saved in slot 1 with slot 0 empty comes back in slot 0.
                // The saved index is turned into an id through the table of the engine serving
                // now.
                if (!stage.AddEffect(EffectId(m_block, index)))
                    continue;  // skipped; its parameters were passed over
                // The stage is filled front to back after the reset, so the newest effect is the
                // last bound object.
                CEffectsPlugin* added = stage.GetEffect(stage.GetNumEffectsInUse() - 1);
                if (void* params = added ? added->GetInterface() : nullptr) {
                    // The copy is limited by both sizes: 40 saved bytes going into a 32-byte block
                    // copy 32. If the size cannot be had, nothing is copied.
                    const std::optional<std::uint32_t> room = ParamSize(m_block, KxLoadSlotWord(added->GetSlot()) & kx::kSlotIndexMask);
                    std::memcpy(params, saved.params.data(), std::min<std::size_t>(saved.params.size(), room.value_or(0)));
                }
                // Bypass is part of the saved slot word, but the engine wrote a new word when it
                // added the effect, so it is set again here.
                if (added && (saved.word & kx::kSlotBypass))
                    added->SetBypassMode(true);
            }
            (void)slotsAt;
            // Runs after RestoreControls, because it reads the source, channel and controller
            // bytes written there.
            RefreshAutomation(m_block, controls, registers);
        };
        for (unsigned c = 0; c < kx::kMixInputs; ++c)
            restore(m_channels[c], Bytes(m_block) + kChannelsAt + c * sizeof(kx::tagVChannel), blob.channels[c],
                    offsetof(kx::tagVChannel, slots), offsetof(kx::tagVChannel, output), kChannelRegisters, 1);
        for (unsigned b = 0; b < kx::kAuxBuses; ++b)
            restore(m_buses[b], Bytes(m_block) + kBusesAt + b * sizeof(kx::tagABus), blob.buses[b],
                    offsetof(kx::tagABus, slots), offsetof(kx::tagABus, output), kBusRegisters, 0);
        // Master levels and port routing are restored together or not at all; without masters both
        // stay as the reset left them, and the user is told.
        if (!blob.hasMasters) {
            UserPrompt(kMixerResaveMessage, kMixerWarningCaption, MB_OK);
        } else {
            // Master levels live in the separately mapped hardware output block. If that could not
            // be mapped, they are skipped and the routing is still restored.
            if (m_hwOutput) {
                auto* levels = static_cast<std::uint8_t*>(m_hwOutput) + offsetof(kx::tagKXHwOutput, outputLevel);
                for (unsigned j = 0; j < kMixerBlobMasterCount; ++j)
                    levels[j * sizeof(kx::tagMAREG)] = blob.masters[j];
            }
            for (unsigned p = 0; p < blob.portCount && p < kMixerBlobPorts; ++p)
                std::memcpy(m_block->ports[p].channelRouting, blob.routing[p].data(), kMixerBlobRouting);
        }
    }
    // Routing bytes from the blob may point past the inputs in use now, so they are checked before
    // the hold ends.
    ValidateMixerSettings();
    HoldEngine(false);
    return KxEngineLive(m_block) ? 1 : 0;
}
