// What the sample tree asks of the instrument window that holds it: the window's current
// sample, the region view's refresh, the import progress and the owner of its windows.
#pragma once

#include <string>

class CVoxWave;
class QWidget;

namespace orbiedit {

class IProgressSink;

// What the sample tree asks of the window that holds it.
class ISampTreeFrame {
public:
    virtual ~ISampTreeFrame() = default;
    virtual int CurrentSample() const = 0;
    virtual void SetCurrentSample(int index) = 0;
    // The region view refreshes the current region's parts (0x8001).
    virtual void RefreshRegionParts() = 0;
    virtual IProgressSink* ImportProgress() = 0;
    virtual QWidget* MainWindow() = 0;

    // Edit audio: the preferred audio editor ("" for none), the "Update region properties
    // after wave edit" preference, the engine MIDI loop stopped and started again, and the
    // wave the window takes back when it regains the focus.
    virtual std::string AudioEditor() = 0;
    virtual bool UpdateAfterEdit() = 0;
    virtual void StopMidiLoop() = 0;
    virtual void StartMidiLoop() = 0;
    virtual void SetOutsideEditedWave(CVoxWave* wave) = 0;
    // The "Update region properties after sample replace" preference.
    virtual bool UpdateAfterReplace() = 0;
};

}  // namespace orbiedit
