// What the sample tree asks of the instrument window that holds it: the window's current
// sample, the region view's refresh, the import progress and the owner of its windows.
#pragma once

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
};

}  // namespace orbiedit
