// The MIDI loopback: a thread of the message server that connects the machine's MIDI inputs
// to MIDI outputs (normally the four ports of the MIDI output driver), commanded from any
// process through "MIDILOOPEVENTCMD" / "MIDILOOPEVENTACK".
//
// The command channel: the high 16 bits of the block's flags dword (+59733) carry the
// command and then the answer, as the system specifies, and two words of the arena's control
// page carry them with a sequence number (command word: sequence << 16 | command; answer
// word: sequence << 16 | answer), which is what the thread and the signallers go by: the
// low 16 bits of the flags dword belong to the engine, which rewrites the whole dword.
// Signallers in any process take the loop lock of the control page, one at a time, and
// wait for the answer a bounded time; an answer that comes late is never taken for the
// next command's.
#pragma once

#include "platform/base/base.h"

namespace orbi::rl {

inline constexpr const char* kLoopCommandEvent = "MIDILOOPEVENTCMD";
inline constexpr const char* kLoopAckEvent = "MIDILOOPEVENTACK";
inline constexpr const char* kLoopSettingsKey = "SOFTWARE\\Halden\\Kestrel\\Settings";  // HKCU
inline constexpr WORD kLoopOpenFailed = 18;

// How long a signaller waits for the loop lock and for the thread's answer.
inline constexpr DWORD kLoopLockMs = 20000;
inline constexpr DWORD kLoopAnswerMs = 15000;

// Sends one command to the loopback thread and answers its result: 0 when the events do not
// exist (no loopback in this system); 0x12 when another signaller kept the loop lock, or the
// thread did not answer in time. Any process with the block mapped. Not for 0xFFFF.
WORD SignalMidiLoop(WORD command);
// The same with another bound on the wait for the answer.
WORD RlSignalMidiLoop(WORD command, DWORD answerMs);

// Server thread, when clients have ended: when a client that started (or held) the running
// loop has ended, the loopback thread drops it and stops the loop, and with it the ports it
// opened, once no such client runs. Never waits for the thread.
void RlLoopClientsEnded();

// Runs one command on the loopback thread's state (the thread calls it; so may a test that
// owns the state's thread): 0 stop, 1 start, 2 hold, 4 reroute, 5 restart, 6 inputs on, 7 inputs off.
WORD MidiLoopCommand(WORD command);

// The states of the loopback's inputs (MidiInPortsStatus bytes).
inline constexpr BYTE kInputClosed = 0;
inline constexpr BYTE kInputStarted = 1;
inline constexpr BYTE kInputOpened = 2;
inline constexpr BYTE kInputFailed = 255;

}  // namespace orbi::rl
