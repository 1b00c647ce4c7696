// CMPort: the library's view of one of the engine's four MIDI ports (its block inside the
// shared block): channel controls, banks, the controller snapshot, the instrument on each
// channel, MIDI into the port. A connection (CKx) makes one per engine port.
//
// Channels are 0-15; an operation given another channel does nothing and answers its empty
// value (the block's per-channel arrays have 16 entries).
#pragma once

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
    WORD GetLastError() const { return m_lastError; }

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
    // Resets the controllers of channels 0-15 in the engine.
    bool ResetControllerTable();
    bool IsOpen() const;
    // bank << 8 | program of the channel's instrument through the engine; 0xFFFF and last
    // error 259 when none; a channel of 16 or more leaves `out` as it is.
    bool GetInstrumentBankPatch(WORD* out, int channel);

private:
    orbi::kx::tagKXPortBlock* Port() const;

    orbi::kx::tagKXWaveManager* m_waveManager = nullptr;
    orbi::kx::tagKXGlobal_Objs* m_block = nullptr;
    int m_port = 0;
    WORD m_lastError = 0;
};
