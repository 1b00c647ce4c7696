/*
 * Reaches one effect through its descriptor, its insert slot and the instance memory in the engine
 * arena. The slot holds engine offsets, which KxArenaView turns into pointers of this process,
 * limited by the instance size the descriptor gives. Parameter reads and automation calls start
 * from that view, and filter commands carry the slot's index and instance to the DSP station. The
 * object owns neither slot nor descriptor; Bind only swaps the pointers.
 */
#include "enginectl/effects_plugin.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "enginectl/kx_device.h"
#include "enginectl/mixer_blob.h"
#include "platform/devio/devio.h"
#include "shared/dspdeck_requests.h"

namespace orbi::kxctl {

// Byte 0 is the lowest: the bytes 05 00 40 00 give 0x00400005, in which bit 22, the bypass bit, is
// set. Each byte is read atomically but the word as a whole is not, so a read during a store can
// mix old and new bytes.
std::uint32_t KxLoadSlotWord(const kx::tagKXEffectSlot* slot)
{
    if (!slot)
        return 0;
    auto* bytes = reinterpret_cast<std::uint8_t*>(const_cast<kx::tagKXEffectSlot*>(slot));
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i)
        v |= std::uint32_t{std::atomic_ref<std::uint8_t>(bytes[i]).load(std::memory_order_relaxed)} << (8 * i);
    return v;
}

// Writes all four bytes. To change one flag, update only its byte as SetBypassMode does, or the
// engine's latest values in the others are overwritten.
void KxStoreSlotWord(kx::tagKXEffectSlot* slot, std::uint32_t word)
{
    if (!slot)
        return;
    auto* bytes = reinterpret_cast<std::uint8_t*>(slot);
    for (unsigned i = 0; i < 4; ++i)
        std::atomic_ref<std::uint8_t>(bytes[i]).store(static_cast<std::uint8_t>(word >> (8 * i)), std::memory_order_relaxed);
}

std::uint32_t KxSlotParams(const kx::tagKXEffectSlot* slot)
{
    if (!slot)
        return 0;
    // Copied with memcpy because the slot can lie at an odd address, where a direct 32-bit read
    // would be misaligned.
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(slot) + offsetof(kx::tagKXEffectSlot, instanceUser), 4);
    return v;
}

std::uint32_t KxSlotInstance(const kx::tagKXEffectSlot* slot)
{
    if (!slot)
        return 0;
    std::uint32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(slot) + offsetof(kx::tagKXEffectSlot, instance), 4);
    return v;
}

void* KxArenaView(std::uint32_t offset, std::uint32_t length)
{
    Arena* arena = devio::CallerArena();
    // A length of 0 gives null as well, which is how a descriptor size that InstanceBytes rejects
    // leads to no view at all.
    return arena && offset != 0 && length != 0 ? arena->bytes(offset, length) : nullptr;
}

}  // namespace orbi::kxctl

using namespace orbi;
using namespace orbi::kxctl;

CEffectsPlugin::CEffectsPlugin(kx::tagKXGlobal_Objs* block, kx::tagKXEffectDescriptor* descriptor,
                               kx::tagKXEffectSlot* slot)
    : m_slot(slot), m_descriptor(descriptor), m_block(block)
{
}

CEffectsPlugin::~CEffectsPlugin() = default;

void CEffectsPlugin::Bind(kx::tagKXEffectSlot* slot, kx::tagKXEffectDescriptor* descriptor)
{
    m_slot = slot;
    m_descriptor = descriptor;
}

int CEffectsPlugin::GetName(char* buffer, DWORD* size) const
{
    if (!size)
        return 0;
    // A null buffer can therefore be used to ask for the needed size.
    if (!buffer || *size < kEffectNameBytes || !m_descriptor) {
        *size = kEffectNameBytes;
        return 0;
    }
    // The name is written by other processes: copy what is there and terminate it.
    std::memcpy(buffer, m_descriptor->name, kEffectNameBytes);
    // A name that fills all 32 bytes loses its last character to the terminator.
    buffer[kEffectNameBytes - 1] = '\0';
    return 1;
}

int CEffectsPlugin::GetID() const
{
    if (!m_descriptor)
        return -1;
    std::uint32_t id;
    std::memcpy(&id, reinterpret_cast<const std::uint8_t*>(m_descriptor) + offsetof(kx::tagKXEffectDescriptor, id), 4);
    return static_cast<int>(id);
}

DWORD CEffectsPlugin::InstanceBytes() const
{
    if (!m_descriptor)
        return 0;
    // The size is taken into a local, so the value that is checked is also the value returned.
    const std::uint32_t bytes = m_descriptor->instanceSize;
    return bytes <= kEffectMaxInstanceBytes ? bytes : 0;
}

void* CEffectsPlugin::GetInterface() const
{
    if (!m_slot)
        return nullptr;
    return KxArenaView(KxSlotParams(m_slot), InstanceBytes());
}

DWORD CEffectsPlugin::GetParamBytes() const
{
    if (!m_descriptor)
        return 0;
    const std::uint32_t bytes = m_descriptor->paramSize;
    // Both limits must hold: 70000 parameter bytes in a 100000-byte instance still give 0, because
    // 70000 is above 64 KiB.
    return bytes <= InstanceBytes() && bytes <= kMixerBlobMaxParamBytes ? bytes : 0;
}

bool CEffectsPlugin::ReadInstanceWord(DWORD offset, std::uint32_t* value) const
{
    const DWORD bytes = InstanceBytes();
    auto* view = static_cast<std::uint8_t*>(GetInterface());
    // offset > bytes is tested before the subtraction, which is unsigned and would wrap. In a
    // 64-byte instance, offset 60 is the last one accepted; 62 is unaligned and 64 leaves no
    // bytes.
    if (!view || !value || offset % 4 != 0 || offset > bytes || bytes - offset < 4 ||
        reinterpret_cast<std::uintptr_t>(view) % 4 != 0)
        return false;
    *value = std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(view + offset)).load(std::memory_order_acquire);
    return true;
}

bool CEffectsPlugin::GetBypassMode() const { return m_slot && (KxLoadSlotWord(m_slot) & kx::kSlotBypass) != 0; }

void CEffectsPlugin::SetBypassMode(bool bypass)
{
    if (!m_slot)
        return;
    // Bit 22 lives in byte 2; the engine stores the other bytes.
    auto& byte = reinterpret_cast<std::uint8_t*>(m_slot)[2];
    // Bit 22 of the word is bit 6 of this byte, so the mask is 0x40. The atomic or/and keeps
    // changes made meanwhile to the byte's other bits.
    constexpr std::uint8_t bit = kx::kSlotBypass >> 16;
    if (bypass)
        std::atomic_ref<std::uint8_t>(byte).fetch_or(bit, std::memory_order_relaxed);
    else
        std::atomic_ref<std::uint8_t>(byte).fetch_and(static_cast<std::uint8_t>(~bit), std::memory_order_relaxed);
}

DWORD CEffectsPlugin::AddAutomation(void* reg, BYTE port, BYTE channel, BYTE controller)
{
    return KxAddAutomation(reg, GetInterface(), KxSlotInstance(m_slot), InstanceBytes(), port, channel, controller);
}

DWORD CEffectsPlugin::RemoveAutomation(void* reg)
{
    return KxRemoveAutomation(reg, GetInterface(), KxSlotInstance(m_slot), InstanceBytes());
}

DWORD CEffectsPlugin::IsAutomated(void* reg)
{
    return KxIsAutomated(reg, GetInterface(), KxSlotInstance(m_slot), InstanceBytes());
}

DWORD CEffectsPlugin::RefreshAutomation(void* reg)
{
    void* view = GetInterface();
    const auto* base = static_cast<const std::uint8_t*>(view);
    auto* r = static_cast<std::uint8_t*>(reg);
    // The whole register record must lie inside the instance, since its bytes are read and written
    // directly below.
    if (!view || !r || r < base || r + sizeof(kx::tagMAREG) > base + InstanceBytes())
        return 0;
    const std::uint8_t source = r[1];
    if (!(source & kx::kMaregBound))
        return 0;
    // The port is taken from the saved copy of the source byte; channel and controller come from
    // bytes 2 and 3.
    r[1] = static_cast<std::uint8_t>(source & ~kx::kMaregBound);
    return AddAutomation(reg, source & kx::kMaregPortMask, r[2], r[3]);
}

int CEffectsPlugin::SendFilterCommand(DWORD command, void* data, DWORD* size)
{
    if (!m_slot)
        return 0;
    // Larger data is cut: a *size of 100000 sends 65536 bytes. A null data or size pointer sends
    // the header alone.
    const DWORD bytes = data && size ? std::min(*size, kFilterCommandMaxData) : 0;
    kx::tagDspdeckFilterCommand header{};
    header.effectIndex = KxLoadSlotWord(m_slot) & kx::kSlotIndexMask;
    header.instance = KxSlotInstance(m_slot);
    header.command = command;
    std::vector<std::uint8_t> in(sizeof header + bytes);
    std::memcpy(in.data(), &header, sizeof header);
    if (bytes)
        std::memcpy(in.data() + sizeof header, data, bytes);
    CDspdeckDevice device;
    // On entry this is the room for the reply, which overwrites the caller's data and is limited
    // to the bytes sent.
    DWORD returned = bytes;
    const int ok = device.Control(kx::IOCTL_DSPDECK_FILTER_COMMAND, in.data(), static_cast<DWORD>(in.size()),
                                  bytes ? data : nullptr, &returned);
    if (size)
        *size = returned;
    return ok;
}
