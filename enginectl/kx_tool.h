// The instrument editor's access to loaded instruments: CKXTool opens the link library's
// editor interface and binds a CInstr to the instrument on a port's channel (or to the one
// with a bank and program); CInstr answers the instrument's regions, parameters and the
// channel's controller state; CKXRegion reads and changes one region's loop and wave link.
//
// The views are the engine's records as this process maps them: everything in them is
// written by other processes too, so every count, index and engine address taken from them is
// checked before it is used. BlockInstrument, ChangeWaveLink and the region parameters write
// into records the render thread reads: single aligned words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "enginectl/kxctl.h"
#include "enginelink/rivlink_midi.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_results.h"

using _rloop = orbi::kx::tagKXLoop;
using tagRegion = orbi::kx::tagRegion;
using tagParameters = orbi::kx::tagParameters;
using tagGlobalParms = orbi::kx::tagGlobalParms;

#pragma pack(push, 1)
// A channel's controller values of controllers 64, 1, 2, 4 and 67, in this order.
struct tagHistoryInfo {
    std::uint8_t sustain;     // 64
    std::uint8_t modWheel;    // 1
    std::uint8_t breath;      // 2
    std::uint8_t foot;        // 4
    std::uint8_t softPedal;   // 67
};
#pragma pack(pop)
static_assert(sizeof(tagHistoryInfo) == 5 && offsetof(tagHistoryInfo, softPedal) == 4);

class CKXTool;

class KXCTL_API CInstr {
public:
    CInstr();
    virtual ~CInstr();
    CInstr(const CInstr&) = delete;
    CInstr& operator=(const CInstr&) = delete;

    bool IsValid() const { return m_view != nullptr; }
    bool ReloadInstrument() const { return IsValid(); }
    void FreeInstrument() {}
    std::string GetName() const;      // "empty" when unbound
    std::string GetFilePath() const;  // empty when unbound
    int GetMidiChannel() const;       // 255 when unbound
    DWORD GetNumberOfSamples() const;
    DWORD GetCacheSize() const;       // KiB
    tagGlobalParms* GetGlobalParameters() const;
    tagParameters* GetParameters(const tagRegion* region) const;
    // Sets or clears the blocked flag; 0 when unbound, else 1.
    int BlockInstrument(bool block);
    // The channel's five controller values from the port's snapshot: 0 when unbound or the
    // instrument's channel is above 15; 1 without a snapshot (nothing filled) or when filled.
    int GetControllerState(tagHistoryInfo* history) const;
    // The key's regions: 0 with *count 0 (and the first *count entries null) when the key has
    // none; 0 with *count = the number when the array is too small (array unchanged); 1 with
    // the regions and their number otherwise.
    int GetAllRegion(int key, int* count, tagRegion** regions) const;
    // The regions that sound for a key and velocity, as the engine finds them.
    int GetRegion(int key, int velocity, int* count, tagRegion** regions) const;
    int GetRegion(int key, int velocity, tagHistoryInfo* history, int* count, tagRegion** regions) const;

    orbi::kx::tagKXWave* GetView() const { return m_view; }

private:
    friend class CKXTool;
    void Bind(const RlcInterface* iface, orbi::kx::tagKXWave* view, const orbi::kx::tagCCData* snapshot,
              DWORD portState);
    void Unbind();
    // The user pointer of `bytes` bytes at an engine address inside this instrument, or null.
    void* Rebase(DWORD address, std::size_t bytes) const;

    const RlcInterface* m_interface = nullptr;
    orbi::kx::tagKXWave* m_view = nullptr;
    const orbi::kx::tagCCData* m_snapshot = nullptr;
    DWORD m_portState = 0;
};

class KXCTL_API CKXRegion {
public:
    CKXRegion() = default;
    explicit CKXRegion(tagRegion* region) : m_region(region) {}
    virtual ~CKXRegion() = default;

    void Attach(tagRegion* region) { m_region = region; }
    // The region's loop through the engine (nothing sent without a region); true when sent.
    bool GetLoopPoints(_rloop* loop) const;
    bool SetLoopPoints(_rloop* loop);
    // Links the region to pool wave `wave` of the instrument: 0 for a wave outside the pool or
    // one the pool does not hold; else 1.
    int ChangeWaveLink(const orbi::kx::tagKXWave* view, int wave);

private:
    tagRegion* m_region = nullptr;
};

class KXCTL_API CKXTool {
public:
    CKXTool();
    virtual ~CKXTool();
    CKXTool(const CKXTool&) = delete;
    CKXTool& operator=(const CKXTool&) = delete;

    // Needs the MIDI loop running (263 otherwise); true when the last error is 0.
    bool OpenInterface();
    bool CloseInterface();
    bool IsInterfaceOpen() const;
    // Binds `instr` to the instrument on the channel of the port: 262 when the interface is not
    // open or the port is not 0-3, 259 when the channel holds none (or is not 0-15).
    bool GetInstrumentOnPort(CInstr* instr, int channel, int port);
    bool GetInstrument(CInstr* instr, int channel) { return GetInstrumentOnPort(instr, channel, 0); }
    bool GetInstrument(CInstr* instr, int program, int bank);
    WORD GetLastError() const { return m_lastError; }
    std::string GetError() const;

private:
    RlcInterface m_interface{};
    WORD m_lastError = 0;
    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    std::uint8_t* m_engineBlock = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
};

