// CEffectsPlugin: the library's handle on one effect, either an installed effect (its
// descriptor in the engine's effect table) or an effect instance in an insert slot of a
// channel or bus (descriptor and slot). The effect editors read and write the instance's
// parameter block in place, bypass it, bind its parameters to MIDI controllers and send it
// commands through the DSP station.
#pragma once

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"
#include "shared/kx_mixer.h"

class KXCTL_API CEffectsPlugin {
public:
    // An installed-effect object (slot null) or a slot object; both may be bound later.
    CEffectsPlugin(orbi::kx::tagKXGlobal_Objs* block, orbi::kx::tagKXEffectDescriptor* descriptor,
                   orbi::kx::tagKXEffectSlot* slot = nullptr);
    virtual ~CEffectsPlugin();
    CEffectsPlugin(const CEffectsPlugin&) = delete;
    CEffectsPlugin& operator=(const CEffectsPlugin&) = delete;

    void Bind(orbi::kx::tagKXEffectSlot* slot, orbi::kx::tagKXEffectDescriptor* descriptor);
    void Unbind() { Bind(nullptr, nullptr); }
    bool IsBound() const { return m_descriptor != nullptr; }
    orbi::kx::tagKXEffectSlot* GetSlot() const { return m_slot; }

    // With *size at least 32 and a descriptor: the name (always terminated), 1. Otherwise
    // *size = 32, 0.
    int GetName(char* buffer, DWORD* size) const;
    // The effect id, -1 when unbound.
    int GetID() const;
    // The instance's parameter block as this process sees it, null without slot or when the
    // slot's block is not inside the engine arena.
    void* GetInterface() const;
    // The leading bytes of the instance that the editors edit and performances keep: the
    // descriptor's parameter size when it is believable (inside the instance, at most 64 KiB),
    // else 0.
    DWORD GetParamBytes() const;
    // A 32-bit word of the instance at `offset` from its parameter block (an aligned offset
    // whose word lies inside the instance), read atomically; false otherwise or when unbound.
    bool ReadInstanceWord(DWORD offset, std::uint32_t* value) const;
    bool GetBypassMode() const;
    void SetBypassMode(bool bypass);

    // Registers inside the instance: [parameter block, parameter block + instance size).
    DWORD AddAutomation(void* reg, BYTE port, BYTE channel, BYTE controller);
    DWORD RemoveAutomation(void* reg);
    DWORD IsAutomated(void* reg);
    // When the register carries an assignment (bit 7 of its source byte): clears the bit and
    // binds it again with its port, channel and controller.
    DWORD RefreshAutomation(void* reg);

    // A command of the plug-in's own to this instance through the DSP station: input
    // {effect index, instance, command} and the caller's *size bytes of data; the reply goes
    // back into `data` (*size bytes on entry, the bytes returned on exit). 0 without slot (the
    // device is not opened), 1 when the request succeeded.
    int SendFilterCommand(DWORD command, void* data, DWORD* size);

private:
    DWORD InstanceBytes() const;

    orbi::kx::tagKXEffectSlot* m_slot = nullptr;
    orbi::kx::tagKXEffectDescriptor* m_descriptor = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
};

namespace orbi::kxctl {
inline constexpr DWORD kEffectNameBytes = 32;
// Largest instance the library believes a descriptor about.
inline constexpr DWORD kEffectMaxInstanceBytes = 16 * 1024 * 1024;

// A slot word as one value: its bytes are stored one by one (the word is often at an odd
// offset), each atomically, as the engine stores them.
std::uint32_t KxLoadSlotWord(const kx::tagKXEffectSlot* slot);
void KxStoreSlotWord(kx::tagKXEffectSlot* slot, std::uint32_t word);
// The slot's engine addresses (parameter block, instance).
std::uint32_t KxSlotParams(const kx::tagKXEffectSlot* slot);
std::uint32_t KxSlotInstance(const kx::tagKXEffectSlot* slot);
// Arena bytes of this process at an engine offset, null outside the arena or for 0.
void* KxArenaView(std::uint32_t offset, std::uint32_t length);
// Caller data a filter command may carry.
inline constexpr DWORD kFilterCommandMaxData = 64 * 1024;
}  // namespace orbi::kxctl
