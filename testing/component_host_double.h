// A host-services object for component tests: answers false to every request and counts the
// effect-window hides components ask for. Header only.
#pragma once

#include "host/core/comp/component.h"

namespace orbi::testing {

class NullComponentHost final : public CComponentHost {
public:
    int hides = 0;
    bool AddWave(ComponentWaveRequest*, bool) override { return false; }
    bool ShowMessage(const char**) override { return false; }
    bool LoadInstrument(ComponentLoadRequest*, bool) override { return false; }
    bool ShowMessage2(const char**) override { return false; }
    bool DatabaseAddFile(const char*) override { return false; }
    bool DatabaseUpdateFile(const char*) override { return false; }
    bool DatabaseRemoveFile(const char*) override { return false; }
    char* DatabaseGetPath(void*) override { return nullptr; }
    bool DropTargetFromPoint(ComponentDropQuery*, bool) override { return false; }
    bool ResolveDropTarget(ComponentDropQuery*) override { return false; }
    bool FindFreeChannel(ComponentLoadRequest*) override { return false; }
    bool IsChannelFree(ComponentLoadRequest*) override { return false; }
    bool GetEngineInfo(void*, std::uint32_t) override { return false; }
    bool HideEffectWindow() override
    {
        ++hides;
        return false;
    }
};

}  // namespace orbi::testing
