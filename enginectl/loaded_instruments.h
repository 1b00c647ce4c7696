// CLoadedInstruments: a cursor list over the instruments loaded into the engine (their
// handles, the engine addresses of their records, in engine list order). This part holds the
// list and its cursor, which the connection rebuilds; the per-instrument queries and deletion
// come with the loaded-instrument classes.
#pragma once

#include <vector>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"

class KXCTL_API CLoadedInstruments {
public:
    // Binds to the block the wave manager lies in, and rebuilds the list.
    explicit CLoadedInstruments(orbi::kx::tagKXWaveManager* waveManager);
    virtual ~CLoadedInstruments();
    CLoadedInstruments(const CLoadedInstruments&) = delete;
    CLoadedInstruments& operator=(const CLoadedInstruments&) = delete;

    // With a handle: moves the cursor to it (to the end when it is not listed). Without (0):
    // rebuilds the list when `rebuild` is set or the engine's count differs from the list's,
    // then the cursor goes to the head. Either way the instrument at the cursor becomes the
    // current one and the cursor advances.
    void UpdateHeadPosition(DWORD handle, bool rebuild);
    // The handle on that port's channel, made current (the list rebuilt when it holds an
    // instrument the list does not know); 0 when none.
    DWORD GetLoadedInstrument(int port, int channel);
    // The instrument at the cursor (0 at the end) becomes current; the cursor advances.
    DWORD GetNext();
    DWORD GetKX() const { return m_current; }
    int HowManyLoaded() const { return static_cast<int>(m_handles.size()); }

private:
    void Rebuild();
    void MoveTo(DWORD handle);

    DWORD m_current = 0;
    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    std::vector<DWORD> m_handles;
    std::size_t m_cursor = 0;
};
