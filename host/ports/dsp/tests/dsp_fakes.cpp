/*
 * Simulates the engine in plain memory, so the pages under test read and write ordinary vectors,
 * maps and flags that a test can also set or inspect. The constructor fills the control blocks
 * with start values. Stage lookups go through one key, so effect stacks and outputs set by a page
 * are found again by the read methods. Effect and automation changes also append a short text to a
 * shared call log, which lets a test check their order. Switching off the mixer or engine host
 * flag makes the dependent reads fail or come back empty.
 */
#include "host/ports/dsp/tests/dsp_fakes.h"

#include <cstring>

namespace orbi::dsp::testing {

FakeEngine::FakeEngine(int inputs, int busCount) : channels(std::size_t(inputs)), busses(std::size_t(busCount))
{
    for (std::size_t i = 0; i < channels.size(); ++i) {
        kx::tagVChannel& c = channels[i];
        c = kx::tagVChannel{};
        c.volume.value = 96;
        // Channels alternate left and right, so strip n owns channels 2n and 2n + 1: channel 4
        // starts at pan 0 and channel 5 at 127.
        c.pan.value = i % 2 ? 127 : 0;
        // A send of 255 means off, while 0 is a send that is on at its lowest level.
        for (auto& s : c.send)
            s.value = 255;
        for (auto& p : c.postFader)
            p = 1;
    }
    for (kx::tagABus& b : busses) {
        b = kx::tagABus{};
        b.returnLeft.value = 96;
        b.returnRight.value = 96;
    }
    hw = kx::tagKXHwOutput{};
}

void FakeEngine::Install(int id, const std::string& name, bool readable)
{
    installed.push_back(std::make_unique<FakeEffect>(FakeEffect{id, name, readable}));
}

void FakeEngine::Insert(StageRef stage, int id) { AddEffect(stage, DWORD(id)); }

kx::tagVChannel* FakeEngine::InputControls(int channel) const
{
    // The method is const but callers write through the result, hence the cast. The pointer leads
    // straight into the vector's storage, so it stays tied to that buffer even when the vectors
    // are swapped.
    return mixer && channel >= 0 && channel < int(channels.size()) ? const_cast<kx::tagVChannel*>(&channels[std::size_t(channel)])
                                                                   : nullptr;
}

kx::tagABus* FakeEngine::BusControls(int bus) const
{
    return mixer && bus >= 0 && bus < int(busses.size()) ? const_cast<kx::tagABus*>(&busses[std::size_t(bus)]) : nullptr;
}

EffectRef FakeEngine::SlotEffect(StageRef stage, int slot) const
{
    auto it = stacks.find(Key(stage));
    // Looking up with find keeps this const method from creating an empty stack for a stage never
    // used.
    if (it == stacks.end() || slot < 0 || slot >= int(it->second.size()))
        return nullptr;
    return it->second[std::size_t(slot)].get();
}

bool FakeEngine::EffectName(EffectRef effect, std::string* name) const
{
    auto* e = static_cast<FakeEffect*>(effect);
    // On failure the caller's string is left untouched.
    if (!e || !e->readable)
        return false;
    *name = e->name;
    return true;
}

bool FakeEngine::AddEffect(StageRef stage, DWORD effectId)
{
    auto& stack = stacks[Key(stage)];
    if (stack.size() >= 4)
        return false;
    // An id that was never installed still gets a slot, named "?". With duplicate ids the last one
    // installed gives the name.
    std::string name = "?";
    for (const auto& e : installed)
        if (e->id == int(effectId))
            name = e->name;
    // The slot holds its own copy, so its pointer differs from the installed effect's pointer;
    // compare the two by id.
    stack.push_back(std::make_unique<FakeEffect>(FakeEffect{int(effectId), name, true}));
    calls.push_back((stage.kind == StageKind::Input ? "add I" : "add B") + std::to_string(stage.index) + " " +
                    std::to_string(effectId));
    return true;
}

bool FakeEngine::RemoveEffect(StageRef stage)
{
    auto& stack = stacks[Key(stage)];
    if (stack.empty())
        return false;
    // Destroys the top effect, so a reference obtained earlier from SlotEffect for that slot
    // dangles afterwards.
    stack.pop_back();
    calls.push_back((stage.kind == StageKind::Input ? "remove I" : "remove B") + std::to_string(stage.index));
    return true;
}

DWORD FakeEngine::GetOutput(StageRef stage) const
{
    auto it = outputs.find(Key(stage));
    return it == outputs.end() ? 0 : it->second;
}

bool FakeEngine::SetOutput(StageRef stage, DWORD output)
{
    // Refusing before the store keeps the previous output readable.
    if (refuseOutput)
        return false;
    outputs[Key(stage)] = output;
    return true;
}

DWORD FakeEngine::AddAutomation(StageRef, kx::tagMAREG* reg, BYTE port, BYTE channel, BYTE controller)
{
    reg->binding = BYTE(kx::kMaregBound | (port & kx::kMaregPortMask));
    reg->channel = channel;
    reg->controller = controller;
    calls.push_back("auto+ " + std::to_string(port) + " " + std::to_string(channel) + " " + std::to_string(controller));
    return 1;
}

DWORD FakeEngine::RemoveAutomation(StageRef, kx::tagMAREG* reg)
{
    // Clears the bound bit alone; port, channel and controller keep their last values.
    reg->binding = BYTE(reg->binding & ~kx::kMaregBound);
    calls.push_back("auto-");
    return 1;
}

EffectRef FakeEngine::InstalledEffect(int n) const
{
    return mixer && n >= 0 && n < int(installed.size()) ? installed[std::size_t(n)].get() : nullptr;
}

bool FakeEngine::OutputEnableMap(EnableMap* map) const
{
    if (!engineHost)
        return false;
    *map = enableMap;
    return true;
}

bool FakeEngine::ChannelRouting(int port, BYTE out[16]) const
{
    if (!engineHost || port < 0 || port > 3)
        return false;
    std::memcpy(out, routing[port], 16);
    return true;
}

std::string FakeEngine::InstrumentName(int port, int channel) const
{
    auto it = instruments.find({port, channel});
    return it == instruments.end() ? std::string() : it->second;
}

}  // namespace orbi::dsp::testing
