// CMPort: the library's view of one of the engine's four MIDI ports (its block inside the
// shared block): channel controls, banks, the controller snapshot, the instrument on each
// channel, MIDI into the port. A connection (CKx) makes one per engine port.
//
// Channels are 0-15; an operation given another channel does nothing and answers its empty
// value (the block's per-channel arrays have 16 entries).
#pragma once

#include <atomic>
#include <string>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"

class KXCTL_API CMPort {
public:
    // Bound when the block exists and the port is below the engine's port count.
    CMPort(int port, orbi::kx::tagKXGlobal_Objs* block);
    virtual ~CMPort();
    CMPort(const CMPort&) = delete;
    CMPort& operator=(const CMPort&) = delete;

    bool IsBound() const { return m_block != nullptr; }
    int GetPortIndex() const { return m_port; }
    // The result of this object's last call, from whichever thread made it: a call's own
    // answer never depends on it.
    WORD GetLastError() const { return m_lastError.load(std::memory_order_relaxed); }
    std::string GetError() const;  // the last error's text

    BOOL SetChannelControl(int channel, DWORD bits, bool set);
    DWORD GetChannelControl(int channel) const;  // 0 for a bad channel or when unbound
    BOOL SetChannelBank(int channel, DWORD bank);
    long GetChannelBank(int channel) const;      // -1 for a bad channel or when unbound
    // True when bound, the channel below 16 and no instrument sits on it.
    bool IsChannelFree(int channel) const;
    // The instrument handle on the channel (its engine address), 0 when none.
    DWORD GetInstrumentHandle(int channel) const;

    // MIDI into the port; the result to the last error; true when 0.
    bool SendShortMidiCommand(BYTE status, BYTE data1, BYTE data2);
    bool SetMidiVolume(int channel, int value);
    int GetMidiVolume(int channel) const;  // channel 16 or more reads channel 0; -1 unbound
    // A program change marked as the library's (status 0x1C0 | channel: straight to this
    // engine port, past the routing table).
    bool ProgramChange(int channel, int program);
    // Resets the controllers of channels 0-15 in the engine; false with 272 when its engine is
    // gone.
    bool ResetControllerTable();
    bool IsOpen() const;
    // bank << 8 | program of the channel's instrument through the engine; 0xFFFF and last
    // error 259 when none, 272 when there is no engine (unbound, or its engine gone); a channel
    // of 16 or more leaves `out` as it is.
    bool GetInstrumentBankPatch(WORD* out, int channel);
    // The name of the channel's instrument ("empty" when none); a channel of 16 or more
    // leaves `name` as it is. True (last error 0) unless there is no engine (unbound, or
    // its engine gone): false with 272.
    bool GetInstrumentName(std::string& name, int channel);

    // The port's controller snapshot in the block; null when unbound.
    orbi::kx::tagCCData* GetControllerTable() const;
    // Brings the engine to a stored snapshot for channels `first` to 15: each controller row
    // 0-118, the program row and the two tuning rows (as RPN 1 and 2 through controllers 100,
    // 101 and 6) that differ from the port's present one in any of those channels is sent for
    // every one of them. Nothing for a null snapshot or a first channel outside 0-15.
    void SetControllerTable(const orbi::kx::tagCCData* snapshot, int first);

    // Mixer input pairs of the 16 MIDI channels. Refused (false, nothing stored) when a byte
    // is not below half the mixer's input channel count.
    bool SetMidiChannelRouting(const BYTE* routing);
    bool GetMidiChannelRouting(BYTE* routing) const;

    // Downloads from an Orb file onto this port through the message server: instrument -1 =
    // every instrument of the file, else the one at that index (0-255); channel -1 = attach
    // none, else 0-15; program -1 keeps the file's, else 0-255 replaces it. Other values, or a
    // path that does not fit the request: 0x15 and nothing sent. Posts KXN_INSTRUMENT_LOADED
    // (the channel) to the registered windows after a sent request, whatever its result.
    bool DownloadInstrument(const std::string& path, int channel, int instrument, int program);

private:
    orbi::kx::tagKXPortBlock* Port() const;
    void NotifyApp(WORD code, DWORD value, bool post);
    // Stores `result` as the last error; true when it is 0.
    bool Answer(WORD result);

    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    int m_port = 0;
    std::atomic<WORD> m_lastError{0};  // the UI thread and a load worker share a port
};
