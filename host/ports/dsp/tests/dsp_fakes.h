// Fakes for the DSP station pages' tests: an engine over plain memory (control blocks, bus
// blocks and a hardware-output block as the engine lays them out), a host that records marks,
// beeps and messages, and effect editor components that record what they were told.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/ports/dsp/dsp_engine.h"

namespace orbi::dsp::testing {

// An EffectRef handed out by the engine points at one of these, which is why the engine casts it
// back to read the id and name.
struct FakeEffect {
    int id = 0;
    std::string name;
    bool readable = true;
};

class FakeEngine : public CDspEngine {
public:
    FakeEngine(int inputs = 32, int busses = 8);

    // Block contents as the engine starts them (volume 96, pans 0/127, sends off).
    std::vector<kx::tagVChannel> channels;
    std::vector<kx::tagABus> busses;
    kx::tagKXHwOutput hw{};
    // Without the mixer the channel and bus counts are 0 and control pointers are null. Without
    // the engine host there are no ports, enable map or channel routing. Without the hardware
    // mapping HwOutput returns null.
    bool mixer = true, engineHost = true, hwMapped = true;
    EnableMap enableMap{};
    std::string adapter = "Test Card";
    std::vector<std::unique_ptr<FakeEffect>> installed;
    // Per stage: the effects in its slots (a stack).
    std::map<std::pair<int, int>, std::vector<std::unique_ptr<FakeEffect>>> stacks;
    // Uses the same keys as the stacks: {0, 3} is input 3 and {1, 3} is bus 3. A stage with no
    // entry reads as output 0.
    std::map<std::pair<int, int>, DWORD> outputs;
    bool refuseOutput = false;
    // Indexed by port, then channel; the value is the strip that the channel feeds. All entries
    // start at 0, so unassigned channels point at strip 0.
    BYTE routing[4][16] = {};
    std::map<std::pair<int, int>, std::string> instruments;  // (port, channel) -> name
    // Refused adds and removes leave no entry, so the size of the log shows whether a page changed
    // anything.
    std::vector<std::string> calls;  // "add I3 257", "remove B1", "auto+ ...", "auto- ..."

    void Install(int id, const std::string& name, bool readable = true);
    void Insert(StageRef stage, int id);  // straight into the next free slot

    bool HasMixer() const override { return mixer; }
    int NumInputChannels() const override { return mixer ? int(channels.size()) : 0; }
    int NumAuxBusses() const override { return mixer ? int(busses.size()) : 0; }
    kx::tagVChannel* InputControls(int channel) const override;
    kx::tagABus* BusControls(int bus) const override;
    EffectRef SlotEffect(StageRef stage, int slot) const override;
    // A null reference gives -1, which lets callers ask about an empty slot.
    int EffectId(EffectRef effect) const override { return effect ? static_cast<FakeEffect*>(effect)->id : -1; }
    bool EffectName(EffectRef effect, std::string* name) const override;
    bool AddEffect(StageRef stage, DWORD effectId) override;
    bool RemoveEffect(StageRef stage) override;
    DWORD GetOutput(StageRef stage) const override;
    bool SetOutput(StageRef stage, DWORD output) override;
    // The binding lives in the register itself, so the stage is ignored and a null register counts
    // as not automated.
    bool IsAutomated(StageRef, kx::tagMAREG* reg) override { return reg && (reg->binding & kx::kMaregBound); }
    DWORD AddAutomation(StageRef stage, kx::tagMAREG* reg, BYTE port, BYTE channel, BYTE controller) override;
    DWORD RemoveAutomation(StageRef stage, kx::tagMAREG* reg) override;
    // Reports -1 without a mixer, unlike the channel and bus counts, which report 0; a loop up to
    // this count then runs zero times.
    int NumInstalledEffects() const override { return mixer ? int(installed.size()) : -1; }
    EffectRef InstalledEffect(int n) const override;
    kx::tagKXHwOutput* HwOutput() const override { return hwMapped ? const_cast<kx::tagKXHwOutput*>(&hw) : nullptr; }
    bool HasEngineHost() const override { return engineHost; }
    bool OutputEnableMap(EnableMap* map) const override;
    std::string ActiveAdapterName() const override { return adapter; }
    bool IsActiveHardwareZRIF() const override { return true; }
    int NumPorts() const override { return engineHost ? 4 : 0; }
    bool ChannelRouting(int port, BYTE out[16]) const override;
    // Presence of an entry decides, not its text: a channel with an empty name still counts as
    // taken.
    bool IsChannelFree(int port, int channel) const override { return !instruments.count({port, channel}); }
    std::string InstrumentName(int port, int channel) const override;

private:
    // Folds a stage into an ordered pair for the maps. Input gives 0 and anything else gives 1, so
    // input 2 and bus 2 never share an entry.
    static std::pair<int, int> Key(StageRef s) { return {s.kind == StageKind::Input ? 0 : 1, s.index}; }
};

// Counts marks and beeps instead of acting on them, so a test can reset a counter, do one step and
// read the difference. Profile values live in the map for the life of the object.
class FakeHost : public CDspHost {
public:
    int modified = 0, beeps = 0;
    std::vector<UINT> messages;
    std::map<std::string, int> profile;
    void SetDocumentModified() override { ++modified; }
    void Beep() override { ++beeps; }
    void Message(UINT id) override { messages.push_back(id); }
    int GetProfileInt(const char* name, int fallback) override
    {
        auto it = profile.find(name);
        return it == profile.end() ? fallback : it->second;
    }
    void WriteProfileInt(const char* name, int value) override { profile[name] = value; }
};

// Records attaches, shows and window creations. With givesWindow false, CreatePaneWindow fails
// each time, which covers a component that has no window to place.
class FakeEditor : public CDspEditorItem {
public:
    explicit FakeEditor(int id, bool givesWindow = true) : m_id(id), m_givesWindow(givesWindow) {}
    int GetEffectId() override { return m_id; }
    void AttachEffect(EffectRef instance) override { attached = instance; ++attaches; }
    void ShowPane(bool show) override
    {
        shown = show;
        // The request is kept in shown and the log even without a window, but the window's own
        // visibility follows only when a window exists.
        if (window)
            windowVisible = show;
        log.push_back(show ? "show" : "hide");
    }
    bool CreatePaneWindow() override
    {
        ++creates;
        window = m_givesWindow;
        return window;
    }
    bool HasPaneWindow() const override { return window; }
    // Tests the window as well, so SetPaneWindowVisible(true) on a component without a window
    // still reads as not visible.
    bool PaneWindowVisible() const override { return window && windowVisible; }
    void SetPaneWindowVisible(bool v) override { windowVisible = v; }

    EffectRef attached = nullptr;
    int attaches = 0, creates = 0;
    bool shown = false, window = false, windowVisible = false;
    std::vector<std::string> log;

private:
    int m_id;
    bool m_givesWindow;
};

class FakeEditors : public CDspEditorList {
public:
    // Held by pointer so that the editor returned from Add stays at its address when later calls
    // grow the vector.
    std::vector<std::unique_ptr<FakeEditor>> items;
    FakeEditor* Add(int id)
    {
        items.push_back(std::make_unique<FakeEditor>(id));
        return items.back().get();
    }
    int Count() const override { return int(items.size()); }
    // The index is not checked; n must lie in 0 .. Count() - 1.
    CDspEditorItem* At(int n) const override { return items[std::size_t(n)].get(); }
};

}  // namespace orbi::dsp::testing
