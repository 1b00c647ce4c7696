// The pages' state in performance files: the performance file's providers for the MIDI mixer
// strips' rows (section "MidiCtrlSur") and the control surface's user rows ("FaderCtrlSu"),
// over the live page of each port. The file lays the sections out; these answer and take
// the rows and pass the notifications on to the pages.
#pragma once

#include "host/core/perf/perf_sections.h"

namespace orbi::host::midimix {

class CMidiMixerSections : public perf::CPerfMidiMixers {
public:
    bool HasMidiMixer(int port) const override;
    std::int32_t GetAssignment(int port, int strip, perf::MidiMixerSlot slot) const override;
    // Rows outside the controller table are ignored.
    void SetAssignment(int port, int strip, perf::MidiMixerSlot slot, std::int32_t row) override;
    void OnPanelNotify(int port, UINT code, long argument) override;
};

class CControlSurfaceSections : public perf::CPerfControlSurfaces {
public:
    bool HasControlSurface(int port) const override;
    std::int32_t GetUserRow(int port, int fader, int channel) const override;
    void SetUserRow(int port, int fader, int channel, std::int32_t row) override;
    void OnPanelNotify(int port, UINT code, long argument) override;
};

// The program's two providers (for the document's PerfProviders).
CMidiMixerSections& MidiMixerSections();
CControlSurfaceSections& ControlSurfaceSections();

// The fader label records were replaced by a performance: each live surface selects its
// channel again (its labels are found by GUID at every use in any case).
void FaderLabelsReloaded();

}  // namespace orbi::host::midimix
