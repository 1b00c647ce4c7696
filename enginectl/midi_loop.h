// The MIDI loop export: control of the engine link library's MIDI loopback (the thread in the
// message server that feeds MIDI-in devices to the engine's ports) for any program, and the
// streaming MIDI names kept as members of an empty class.
#pragma once

#include "enginectl/kxctl.h"

// Loop modes: 0 stop, 1 start, 2 hold (counts the caller's process among those that keep the
// running loop), 5 restart with the new port configuration, 6 MIDI-in devices
// on, 7 off. SetRiverlinkControl (RLC_MIDI_LOOP, mode, 0); the engine result (0 = success).
extern "C" KXCTL_API WORD RLIF_MidiLoop(int mode);

namespace orbi::kxctl {
inline constexpr int kMidiLoopStop = 0;
inline constexpr int kMidiLoopStart = 1;
inline constexpr int kMidiLoopHold = 2;
inline constexpr int kMidiLoopRestart = 5;
inline constexpr int kMidiLoopInputsOn = 6;
inline constexpr int kMidiLoopInputsOff = 7;
}  // namespace orbi::kxctl

// The streaming MIDI functions' names as members that do nothing; programs call the engine
// link library's functions of the same names.
class KXCTL_API CRivlinkAPI {
public:
    CRivlinkAPI();
    void OpenRiverlinkMidiEx(DWORD portAndCap, DWORD flags);
    void CloseRiverlinkMidi(DWORD port);
    void SendRiverlinkMidi(BYTE status, BYTE data1, BYTE data2);
};
