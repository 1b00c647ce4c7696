// An engine host stand-in for the settings pages' tests: records what the pages set and
// apply, and can refuse ApplyConfig.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/settings/settings_logic.h"
#include "platform/base/base.h"

namespace orbi::host::settings::testing {

// Stands in for the engine host, the file monitor and the message boxes, so the settings pages run
// without any of them. A test fills the engine's public fields, works a page on it, then reads the
// same fields back. Setters change the live values at once, while ApplyConfig copies the output
// and port settings into the applied pair only when it accepts. SwitchOnlyMonitor leaves opening,
// version and switching to derived fakes, and PromptAnswers holds the process-wide prompt handler
// for its lifetime.
class FakeSettingsEngine : public CSettingsEngine {
public:
    int maxPolyphony = 64;
    int polyphony = 32;
    int transition = 10;
    int priority = 0;
    bool dither = false;
    int ditherType = 0;
    int attenuation = 1;
    // Fails ApplyConfig only: the setters still take effect, so a page must write the old values
    // back itself to look restored.
    bool refuse = false;
    int applies = 0;
    int reloads = 0;
    tagHWSettings hw{};
    tagMIDIPortConfig ports{};
    std::vector<tagZRDeviceCap> adapters;
    int active = 0;
    std::vector<std::string> midiIns;
    std::vector<bool> midiAvailable;
    // Stay zeroed until an apply succeeds, which tells applied settings from those a page merely
    // wrote into hw and ports.
    tagHWSettings appliedHw{};
    tagMIDIPortConfig appliedPorts{};

    // An adapter with `pairs` output pairs, rates 44100 and 48000, depths 16 and 24.
    static tagZRDeviceCap Adapter(const char* name, std::uint32_t pairs, std::uint32_t type = HWTYPE_CUSTOMMULTI)
    {
        tagZRDeviceCap c{};
        c.hardwareType = type;
        c.outputPairs = pairs;
        c.rateCount = 2;
        c.rates[0] = 44100;
        c.rates[1] = 48000;
        c.widthCount = 2;
        c.widths[0] = 16;
        c.widths[1] = 24;
        // The struct starts zeroed and the last byte is held back, so an overlong name is cut and
        // still ends in a null.
        std::strncpy(c.name, name, sizeof c.name - 1);
        return c;
    }

    int GetMaxPolyphony() const override { return maxPolyphony; }
    int GetPolyphony() const override { return polyphony; }
    void SetPolyphony(int v) override { polyphony = v; }
    int GetTransitionVoices() const override { return transition; }
    void SetTransitionVoices(int v) override { transition = v; }
    int GetSequencerPriority() const override { return priority; }
    void SetSequencerPriority(int v) override { priority = v; }
    bool GetDitherEnable() const override { return dither; }
    void SetDitherEnable(bool on) override { dither = on; }
    int GetDitherType() const override { return ditherType; }
    void SetDitherType(int t) override { ditherType = t; }
    int GetMasterAttenuation() const override { return attenuation; }
    void SetMasterAttenuation(int v) override { attenuation = v; }
    bool ApplyConfig() override
    {
        // Counted before the refusal, so this holds attempts, not successes.
        ++applies;
        if (refuse)
            return false;
        appliedHw = hw;
        appliedPorts = ports;
        return true;
    }
    void ReloadConfig() override { ++reloads; }
    // Returns the live struct by reference: edits land in hw without a setter call.
    tagHWSettings& OutputSettings() override { return hw; }
    tagMIDIPortConfig& PortConfig() override { return ports; }
    int AdapterCount() const override { return static_cast<int>(adapters.size()); }
    std::string AdapterName(int i) const override
    {
        return i >= 0 && i < AdapterCount() ? adapters[i].name : "";
    }
    int ActiveAdapter() const override { return active; }
    bool SetActiveAdapter(int i) override
    {
        if (i < 0 || i >= AdapterCount())
            return false;
        active = i;
        return true;
    }
    bool AdapterCaps(int i, tagZRDeviceCap* caps) override
    {
        if (i < 0 || i >= AdapterCount())
            return false;
        *caps = adapters[i];
        return true;
    }
    std::vector<std::string> MidiInputNames() const override { return midiIns; }
    bool IsMidiInAvailable(int d) const override
    {
        // Devices past the end of the list count as available, so an empty midiAvailable leaves
        // every input free.
        return d < static_cast<int>(midiAvailable.size()) ? midiAvailable[d] : true;
    }
};

// A file monitor for the switch, which sends neither a type list nor a drive mask.
class SwitchOnlyMonitor : public CFileMonitorLink {
public:
    bool SetFileTypes(const char*) override
    {
        ADD_FAILURE() << "type list sent";
        return false;
    }
    bool SetDrives(std::uint32_t) override
    {
        ADD_FAILURE() << "drive mask sent";
        return false;
    }
};

// Records every prompt; a Yes/No box answers `yesNo`, any other box OK.
class PromptAnswers {
public:
    explicit PromptAnswers(int yesNo = IDYES)
    {
        // The handler captures this, so the object must outlive its installation; nested instances
        // have to end in reverse order for the right handler to come back.
        m_old = orbi::SetPromptHandler([this, yesNo](const orbi::PromptRequest& r) {
            texts.push_back(r.text);
            // Compared under its own mask so that icon bits in the style do not matter.
            return (r.style & MB_YESNO) == MB_YESNO ? yesNo : IDOK;
        });
    }
    ~PromptAnswers() { orbi::SetPromptHandler(m_old); }
    std::vector<std::string> texts;

private:
    orbi::PromptHandler m_old;
};

}  // namespace orbi::host::settings::testing
