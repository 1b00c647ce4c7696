// A host-services object for component tests: answers false to every request, counts the
// effect-window hides components ask for and keeps the files they add to the database.
// Header only.
#pragma once

#include <string>
#include <vector>

#include "host/core/comp/component.h"

namespace orbi::testing {

class NullComponentHost : public CComponentHost {
public:
    int hides = 0;
    std::vector<std::string> added;
    bool AddWave(ComponentWaveRequest*, bool) override { return false; }
    bool ShowMessage(const char**) override { return false; }
    bool LoadInstrument(ComponentLoadRequest*, bool) override { return false; }
    bool ShowMessage2(const char**) override { return false; }
    bool DatabaseAddFile(const char* path) override
    {
        added.emplace_back(path ? path : "");
        return false;
    }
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
