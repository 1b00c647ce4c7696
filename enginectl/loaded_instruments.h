// CLoadedInstruments: a cursor list over the instruments loaded into the engine (their
// handles, the engine addresses of their records, in engine list order), with queries on the
// current instrument and deletion. The list is rebuilt whenever the engine's loaded count
// (wave manager +10) differs from it, so a load or free by another process shows at the next
// positioning.
#pragma once

#include <string>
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
    // Whether the last rebuild had the engine's list: false when the engine had gone or did
    // not answer (the list is then empty, as it is for an engine with nothing loaded).
    bool ListRead() const { return m_listRead; }
    // The engine's list as it stands, rebuilt with the cursor at the head: the handles in
    // engine order, then the instrument handle on each channel of the four ports (read in
    // place). Two equal stamps: the list shows the same instruments on the same channels.
    std::vector<DWORD> ListStamp();

    // Detaches the instrument in the engine and frees it through the mailbox, then rebuilds.
    // The mailbox result; 0x15 when the engine knows no such instrument.
    WORD DeleteInstrument(DWORD handle);

    // Queries on the current instrument; the empty value when there is none.
    long GetBankNumber() const;   // -1
    long GetInstNumber() const;   // -1
    DWORD GetAttachedChannel(int port) const;  // 16-bit channel mask, 0
    DWORD GetAttachedPort() const;             // port mask, 0
    // Texts in this object's buffers, valid until the next call; "" when none.
    const char* GetName();
    const char* GetFilePath();
    GUID GetIGuid() const;
    // 128 bytes: 1 per key that has regions. True when sent.
    bool GetWaveAssignments(BYTE* keys) const;
    // 160 bytes of key flags (128 marked) and 128 controller bytes. True when sent.
    bool GetDimensionControllers(BYTE* keyFlags, BYTE* controllers) const;

private:
    void Rebuild();
    void MoveTo(DWORD handle);

    DWORD m_current = 0;
    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    std::vector<DWORD> m_handles;
    std::size_t m_cursor = 0;
    bool m_listRead = false;
    char m_name[256] = {};
    char m_path[256] = {};
};
