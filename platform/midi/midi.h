// MIDI input and output devices with the multimedia MIDI interface (midiIn*, midiOut*).
//
// Devices come from backends, listed in this order:
//   - the ALSA sequencer: every readable port of another client is an input device, every
//     writable port an output device, each named "client name:port name". Without a
//     sequencer device (no /dev/snd/seq) it lists nothing and says so once on stderr;
//   - virtual devices that a test adds with AddVirtualMidiIn / AddVirtualMidiOut.
// Installable output driver modules are a further output backend (their place is the
// MidiBackend interface in backend.h).
//
// Device ids run from 0 to the count that the last midiInGetNumDevs (midiOutGetNumDevs)
// answered; the device list is taken again by each of those calls, so ids stay what that
// call saw until the next one. Handles are private to the process and never reused.
//
// An input's callback runs on a thread of the backend (never the caller's), one message
// at a time per handle; it may call midiOutShortMsg but must not open or close devices.
// After midiInClose returns, the callback is not called again but for the MIM_CLOSE that
// the close itself sends. Long (system-exclusive) input is not offered: without buffers
// the input drops it, as the multimedia system does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/base.h"

using MMRESULT = UINT;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using MMVERSION = UINT;

struct HMIDIIN__;
struct HMIDIOUT__;
using HMIDIIN = HMIDIIN__*;
using HMIDIOUT = HMIDIOUT__*;

inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
// MMSYSERR_NOERROR (0) and MMSYSERR_INVALPARAM (11) come from platform/base.
inline constexpr MMRESULT MIDIERR_NOTREADY = 67;
inline constexpr MMRESULT MIDIERR_NODEVICE = 68;

// Open flags: the callback kind.
inline constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
inline constexpr DWORD MIDI_IO_STATUS = 0x00000020;  // accepted; no MIM_MOREDATA is sent

// Callback messages.
inline constexpr UINT MIM_OPEN = 0x3C1;
inline constexpr UINT MIM_CLOSE = 0x3C2;
inline constexpr UINT MIM_DATA = 0x3C3;
inline constexpr UINT MIM_LONGDATA = 0x3C4;
inline constexpr UINT MIM_ERROR = 0x3C5;
inline constexpr UINT MOM_OPEN = 0x3C7;
inline constexpr UINT MOM_CLOSE = 0x3C8;
inline constexpr UINT MOM_DONE = 0x3C9;

// Output device technology.
inline constexpr WORD MOD_MIDIPORT = 1;
inline constexpr WORD MOD_SYNTH = 2;
inline constexpr WORD MOD_SWSYNTH = 7;

// Product names: UTF-8, at most MAXPNAMELEN - 1 bytes (the settings that name devices hold
// at most 64 characters); a longer name is cut at a character boundary.
inline constexpr UINT MAXPNAMELEN = 65;
inline constexpr WORD MM_UNMAPPED = 0xFFFF;
inline constexpr WORD MM_PID_UNMAPPED = 0xFFFF;

struct MIDIINCAPS {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwSupport;
};

struct MIDIOUTCAPS {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};

// (handle, message, instance, parameter 1, parameter 2). MIM_DATA: parameter 1 is the short
// message (status | data 1 << 8 | data 2 << 16), parameter 2 the milliseconds since
// midiInStart.
using MIDIINPROC = void (*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

UINT midiInGetNumDevs();
// Fills at most `size` bytes of `caps`. MMSYSERR_BADDEVICEID for an id at or above the count.
MMRESULT midiInGetDevCaps(UINT_PTR deviceId, MIDIINCAPS* caps, UINT size);
// `callback` is a MIDIINPROC for CALLBACK_FUNCTION, 0 for CALLBACK_NULL (other kinds:
// MMSYSERR_INVALFLAG). Sends MIM_OPEN. The input is stopped until midiInStart.
MMRESULT midiInOpen(HMIDIIN* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT midiInStart(HMIDIIN handle);
MMRESULT midiInStop(HMIDIIN handle);   // what arrives while stopped is dropped
MMRESULT midiInReset(HMIDIIN handle);  // stops; there are no long buffers to return
MMRESULT midiInClose(HMIDIIN handle);  // sends MIM_CLOSE

UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCaps(UINT_PTR deviceId, MIDIOUTCAPS* caps, UINT size);
// Without callback only (CALLBACK_NULL); other kinds: MMSYSERR_INVALFLAG.
MMRESULT midiOutOpen(HMIDIOUT* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
// A short message; a first byte below 0x80 continues the running status of the handle.
// MIDIERR_NOTREADY when the device could not take it.
MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message);
MMRESULT midiOutReset(HMIDIOUT handle);  // all notes off and sustain off on every channel
MMRESULT midiOutClose(HMIDIOUT handle);

namespace orbi::midi {

// Bytes of the short message that starts with `status` (1-3), 0 for system exclusive
// (0xF0, 0xF7) and for bytes below 0x80.
unsigned ShortMessageBytes(std::uint8_t status);

// Running status of one stream of short messages: a message whose first byte is a status
// byte (bit 7) sets it (channel messages) or leaves it (real-time bytes 0xF8-0xFF) or
// clears it (0xF0-0xF7); a message whose first byte is data continues it. Answers the
// message with its status in the low byte, or 0 when data comes without a status.
DWORD ResolveRunningStatus(DWORD packed, std::uint8_t& status);

class RunningStatus {
public:
    DWORD Apply(DWORD packed) { return ResolveRunningStatus(packed, m_status); }
    std::uint8_t status() const { return m_status; }

private:
    std::uint8_t m_status = 0;
};

// --- Virtual devices (tests) ----------------------------------------------------------------
struct VirtualMidiInOptions {
    WORD mid = MM_UNMAPPED;
    WORD pid = MM_PID_UNMAPPED;
    MMRESULT openResult = MMSYSERR_NOERROR;  // anything else: every open fails with it
};

// A scripted input device. Messages go to the handle that has it open, on a thread of its
// own, in the order sent; while no handle has it open they are dropped.
class VirtualMidiIn {
public:
    virtual ~VirtualMidiIn() = default;
    virtual const std::string& name() const = 0;
    // Queues one short message; false when no handle has the device open.
    virtual bool Send(DWORD message) = 0;
    // Waits until every message sent so far has been handed to the callback (or dropped);
    // false when `timeout` ran out first.
    virtual bool WaitDelivered(std::chrono::milliseconds timeout) = 0;
    virtual unsigned opens() const = 0;  // successful opens so far
    virtual bool isOpen() const = 0;
};

// A scripted output device: records each short message it takes and passes it to `sink`.
class VirtualMidiOut {
public:
    virtual ~VirtualMidiOut() = default;
    virtual const std::string& name() const = 0;
    virtual std::vector<DWORD> messages() const = 0;
    // Waits until at least `count` messages have arrived; false when `timeout` ran out.
    virtual bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const = 0;
    virtual unsigned opens() const = 0;
    virtual bool isOpen() const = 0;
};

struct VirtualMidiOutOptions {
    WORD mid = MM_UNMAPPED;
    WORD pid = MM_PID_UNMAPPED;
    WORD technology = MOD_MIDIPORT;
    MMRESULT openResult = MMSYSERR_NOERROR;
    std::function<void(DWORD message)> sink;  // called on the sender's thread
    // Called on the opener's thread as a handle opens the device (after openResult passed);
    // an answer other than MMSYSERR_NOERROR fails that open with it. `onClose` runs as a
    // handle that opened closes. Stands for a driver that opens what it plays into.
    std::function<MMRESULT()> onOpen;
    std::function<void()> onClose;
};

// Adds a device after those already present; it is listed from the next GetNumDevs on.
std::shared_ptr<VirtualMidiIn> AddVirtualMidiIn(std::string name, VirtualMidiInOptions options = {});
std::shared_ptr<VirtualMidiOut> AddVirtualMidiOut(std::string name, VirtualMidiOutOptions options = {});
// Takes every virtual device off the lists (handles open on them keep working until closed).
void RemoveVirtualMidiDevices();

}  // namespace orbi::midi
