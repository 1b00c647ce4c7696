// A probe effect for the mixer tests, registered as an outside plug-in: create keeps the
// effect context in its instance, process logs who called it (owner kind and index from the
// context, the stage the test wrote into the instance) and runs an optional action on the
// block.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/mixer/mixer.h"

namespace orbi::kx::test {

inline constexpr std::uint32_t kProbeId = 0x1000;
inline constexpr std::uint32_t kProbeInstanceBytes = 64;
inline constexpr std::uint32_t kProbeStageOffset = 32;  // the test writes the slot's stage here

struct ProbeCall {
    bool bus = false;
    std::uint32_t owner = 0;
    std::uint32_t stage = 0;
    std::uint32_t contextValue = 0;
    std::int32_t* input = nullptr;
    std::uint32_t count = 0;
};

struct Probe {
    std::vector<KxEffectContext> creates;
    std::vector<ProbeCall> calls;
    std::function<void(const ProbeCall&, std::int32_t* block)> action;

    static void Create(void* object, std::uint32_t contextValue, void* instance, const KxEffectContext& c) noexcept
    {
        auto& self = *static_cast<Probe*>(object);
        self.creates.push_back(c);
        std::memcpy(instance, &c, sizeof c);
        std::memcpy(static_cast<std::uint8_t*>(instance) + 20, &contextValue, 4);
    }
    static void Process(void* object, std::uint32_t contextValue, void* instance, std::int32_t* input,
                        std::int32_t* output, std::uint32_t count) noexcept
    {
        auto& self = *static_cast<Probe*>(object);
        KxEffectContext c;
        std::memcpy(&c, instance, sizeof c);
        ProbeCall call;
        call.bus = (c.mode & kContextBus) != 0;
        call.owner = c.ownerIndex;
        std::memcpy(&call.stage, static_cast<std::uint8_t*>(instance) + kProbeStageOffset, 4);
        call.contextValue = contextValue;
        call.input = input;
        call.count = count;
        self.calls.push_back(call);
        if (input == output && self.action)
            self.action(call, output);
    }

    KxEffectOps Ops() { return KxEffectOps{this, &Create, nullptr, &Process}; }

    static tagKXEffectDescriptor Descriptor(std::uint32_t id = kProbeId, bool stereo = true,
                                            std::uint32_t instanceBytes = kProbeInstanceBytes)
    {
        tagKXEffectDescriptor d{};
        d.flags = stereo ? kEffectStereo : 0;
        d.instanceSize = instanceBytes;
        d.paramSize = 16;
        std::strcpy(d.name, "Probe");
        d.kind = 3;
        d.id = id;
        return d;
    }
};

// Inserts an effect and writes the slot's stage into the probe instance (through the user
// address, as an editor writes its parameters). Returns the stage, or -1.
inline int InsertProbe(KxEngineContext& ctx, std::uint32_t id, bool bus, unsigned index)
{
    tagKXGlobal_Objs& b = *ctx.block;
    const auto slot = [&](unsigned stage) { return bus ? b.buses[index].slots[stage] : b.channels[index].slots[stage]; };
    std::uint32_t stage = 0;
    while (stage < kSlotsPerStage && slot(stage).flags != 0)
        ++stage;
    if (KxMixerInsertEffect(ctx, id, index, bus ? kContextBus : kStageChannel) != 1)
        return -1;
    std::memcpy(ctx.arena.base() + slot(stage).instanceUser.offset + kProbeStageOffset, &stage, 4);
    return static_cast<int>(stage);
}

}  // namespace orbi::kx::test
