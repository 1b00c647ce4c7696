// The instrument window as the sample tree sees it, with nothing behind it: it keeps the
// current sample and answers every other question with "none" (tests and benchmarks).
#pragma once

#include "editor/views/samp_tree_frame.h"

namespace orbiedit {

class BareSampTreeFrame final : public ISampTreeFrame {
public:
    int CurrentSample() const override { return m_current; }
    void SetCurrentSample(int index) override { m_current = index; }
    void RefreshRegionParts() override {}
    IProgressSink* ImportProgress() override { return nullptr; }
    QWidget* MainWindow() override { return nullptr; }
    std::string AudioEditor() override { return {}; }
    bool UpdateAfterEdit() override { return false; }
    void StopMidiLoop() override {}
    void StartMidiLoop() override {}
    void SetOutsideEditedWave(CVoxWave*) override {}
    bool UpdateAfterReplace() override { return false; }

private:
    int m_current = -1;
};

}  // namespace orbiedit
