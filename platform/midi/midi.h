// MIDI input and output devices with the multimedia MIDI interface (midiIn*, midiOut*).
//
// Devices come from backends, listed in this order:
//   - the ALSA sequencer: every readable port of another client is an input device, every
//     writable port an output device, each named "client name:port name". Without a
//     sequencer device (no /dev/snd/seq) it lists nothing and says so once on stderr;
//   - installable output driver modules (outputs only): the modules named by
//     SetMidiDriverModules (by default "orbimidi" from the running program's folder), each
//     loaded once per process and kept, its devices listed in the order its modMessage
//     gives them; they are called as the multimedia system calls such drivers (DriverProc,
//     modMessage, their callbacks through DriverCallback), from any caller's thread;
//   - virtual devices that a test adds with AddVirtualMidiIn / AddVirtualMidiOut.
// It also makes ports of this process in the ALSA sequencer that other programs play into
// (OpenSequencerPorts), with a virtual sequencer in their place for tests.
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
#include <cstddef>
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
inline constexpr MMRESULT MIDIERR_UNPREPARED = 64;
inline constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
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

// A long message (shared with driver modules: packed, checked). The caller owns the header
// and its data; a device holds neither beyond MHDR_DONE.
#pragma pack(push, 1)
struct MIDIHDR {
    char* lpData;
    DWORD dwBufferLength;   // bytes of data to send
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;          // MHDR_*
    MIDIHDR* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;
    DWORD_PTR dwReserved[8];
};
#pragma pack(pop)
static_assert(offsetof(MIDIHDR, dwBufferLength) == 8 && offsetof(MIDIHDR, dwBytesRecorded) == 12);
static_assert(offsetof(MIDIHDR, dwUser) == 16 && offsetof(MIDIHDR, dwFlags) == 24 && offsetof(MIDIHDR, lpNext) == 28);
static_assert(offsetof(MIDIHDR, reserved) == 36 && offsetof(MIDIHDR, dwOffset) == 44 && offsetof(MIDIHDR, dwReserved) == 48);
static_assert(sizeof(MIDIHDR) == 112);

inline constexpr DWORD MHDR_DONE = 0x1;
inline constexpr DWORD MHDR_PREPARED = 0x2;
inline constexpr DWORD MHDR_INQUEUE = 0x4;
inline constexpr DWORD kMaxLongMessageBytes = 65536;  // the most one header may carry

// (handle, message, instance, parameter 1, parameter 2): MOM_OPEN, MOM_CLOSE, and MOM_DONE
// with the header as parameter 1.
using MIDIOUTPROC = void (*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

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
// `callback` is a MIDIOUTPROC for CALLBACK_FUNCTION, 0 for CALLBACK_NULL (other kinds:
// MMSYSERR_INVALFLAG). With a callback: MOM_OPEN, MOM_DONE for each long message taken,
// MOM_CLOSE; a driver sends them from within the call that causes them.
MMRESULT midiOutOpen(HMIDIOUT* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
// A short message; a first byte below 0x80 continues the running status of the handle.
// MIDIERR_NOTREADY when the device could not take it.
MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message);
// Long (system-exclusive) messages: the first dwBufferLength bytes of a prepared header.
// Prepare and unprepare go to a driver first; one that does not handle them
// (MMSYSERR_NOTSUPPORTED) has the layer mark the header. A long message on a header that
// is not prepared: MIDIERR_UNPREPARED; on one still queued: MIDIERR_STILLPLAYING. The
// device marks the header MHDR_DONE and sends MOM_DONE when it is through with it.
MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size);
MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size);
MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT size);
// All notes off: a driver's own reset; other devices get sustain off and all notes off on
// every channel.
MMRESULT midiOutReset(HMIDIOUT handle);
// A driver may refuse (MIDIERR_STILLPLAYING while it holds long messages): the handle then
// stays open.
MMRESULT midiOutClose(HMIDIOUT handle);

// --- Installable MIDI output drivers -------------------------------------------------------
// A driver module exports, by name:
//   LRESULT DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM p1, LPARAM p2)
//   DWORD modMessage(UINT deviceId, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2)
// The layer sends DriverProc DRV_LOAD, DRV_ENABLE and DRV_OPEN once when it loads the module
// (a DRV_LOAD answered 0 leaves the module unused); the module then stays for the process.
// modMessage gets MODM_GETNUMDEVS at each listing, MODM_GETDEVCAPS (parameter 1 a
// MIDIOUTCAPSW, parameter 2 its size), and for an open device the instance value it stored
// at MODM_OPEN (parameter 1 a MIDIOPENDESC, parameter 2 the open flags, the instance slot
// passed as the instance). It may be called from several threads at once, one call at a time
// per open device.
struct HDRVR__;
using HDRVR = HDRVR__*;
using LPARAM = std::intptr_t;  // as platform/ipc declares it
using LRESULT = std::intptr_t;
using DRIVERPROC = LRESULT (*)(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM p1, LPARAM p2);
using MODMESSAGE = DWORD (*)(UINT deviceId, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2);

inline constexpr UINT DRV_LOAD = 1;
inline constexpr UINT DRV_ENABLE = 2;
inline constexpr UINT DRV_OPEN = 3;
inline constexpr UINT DRV_CLOSE = 4;
inline constexpr UINT DRV_DISABLE = 5;
inline constexpr UINT DRV_FREE = 6;
inline constexpr UINT DRV_CONFIGURE = 7;
inline constexpr UINT DRV_QUERYCONFIGURE = 8;
inline constexpr UINT DRV_INSTALL = 9;
inline constexpr UINT DRV_REMOVE = 10;
inline constexpr LRESULT DRVCNF_RESTART = 2;

inline constexpr UINT MODM_GETNUMDEVS = 1;
inline constexpr UINT MODM_GETDEVCAPS = 2;
inline constexpr UINT MODM_OPEN = 3;
inline constexpr UINT MODM_CLOSE = 4;
inline constexpr UINT MODM_PREPARE = 5;
inline constexpr UINT MODM_UNPREPARE = 6;
inline constexpr UINT MODM_DATA = 7;
inline constexpr UINT MODM_LONGDATA = 8;
inline constexpr UINT MODM_RESET = 9;
inline constexpr UINT MODM_GETVOLUME = 10;
inline constexpr UINT MODM_SETVOLUME = 11;
inline constexpr UINT MODM_CACHEPATCHES = 12;
inline constexpr UINT MODM_CACHEDRUMPATCHES = 13;

// Callback kinds of DriverCallback: the high 16 bits of the open flags.
inline constexpr DWORD DCB_NULL = 0;
inline constexpr DWORD DCB_FUNCTION = 3;
inline constexpr DWORD DCB_TYPEMASK = 7;

inline constexpr UINT kMaxDriverNameChars = 32;

// What a driver fills for MODM_GETDEVCAPS: wide-character capabilities (UTF-16, terminated).
#pragma pack(push, 1)
struct MIDIOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char16_t szPname[kMaxDriverNameChars];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
// The open description the layer hands to MODM_OPEN.
struct MIDIOPENDESC {
    HMIDIOUT hMidi;          // the handle the client gets
    DWORD_PTR dwCallback;    // the client's callback
    DWORD_PTR dwInstance;    // the client's instance value
    DWORD_PTR dnDevNode;     // 0
    DWORD cIds;              // 0: no stream ids
    DWORD rgIds[2];
};
#pragma pack(pop)
static_assert(offsetof(MIDIOUTCAPSW, wPid) == 2 && offsetof(MIDIOUTCAPSW, vDriverVersion) == 4);
static_assert(offsetof(MIDIOUTCAPSW, szPname) == 8 && offsetof(MIDIOUTCAPSW, wTechnology) == 72);
static_assert(offsetof(MIDIOUTCAPSW, wVoices) == 74 && offsetof(MIDIOUTCAPSW, wNotes) == 76);
static_assert(offsetof(MIDIOUTCAPSW, wChannelMask) == 78 && offsetof(MIDIOUTCAPSW, dwSupport) == 80);
static_assert(sizeof(MIDIOUTCAPSW) == 84);
static_assert(offsetof(MIDIOPENDESC, dwCallback) == 8 && offsetof(MIDIOPENDESC, dwInstance) == 16);
static_assert(offsetof(MIDIOPENDESC, dnDevNode) == 24 && offsetof(MIDIOPENDESC, cIds) == 32);
static_assert(offsetof(MIDIOPENDESC, rgIds) == 36 && sizeof(MIDIOPENDESC) == 44);

// What a driver calls to notify the client of an open device: `callback` and the kind
// (DCB_* in `flags`, the high 16 bits of the open flags), the device's handle, the message
// (MOM_*), the client's instance value and two parameters. A function callback is called
// at once on the caller's thread; DCB_NULL or no callback sends nothing. FALSE when nothing
// was sent.
extern "C" BOOL DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message, DWORD_PTR instance,
                               DWORD_PTR p1, DWORD_PTR p2);
// What a driver answers for messages it leaves to the system: 1 for DRV_LOAD to DRV_FREE,
// 0 for the others.
extern "C" LRESULT DefDriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM p1, LPARAM p2);

namespace orbi::midi {

// The installable output drivers this process loads: module files "<name>.so" in `folder`.
// Takes effect at the next device listing; a module already loaded stays loaded. Default:
// the running program's folder and the names of the driver list (MidiDriverNames).
void SetMidiDriverModules(std::string folder, std::vector<std::string> names);
// Drivers from `folder` again, named by the driver list at every listing.
void SetMidiDriverFolder(std::string folder);

// The registry's driver list: HKEY_LOCAL_MACHINE kMidiDriverListKey, whose REG_SZ values
// "midi", "midi1", "midi2" ... (names compared without regard to case, in the order of their
// numbers) each name a driver module by a plain file name ("orbimidi.dll" and "orbimidi.so"
// both stand for the module "orbimidi"; a name with a folder in it is passed over). Without
// the key, {"orbimidi"}.
inline constexpr const char* kMidiDriverListKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
std::vector<std::string> MidiDriverNames();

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

// A scripted output device: records each short message it takes and passes it to `sink`,
// and records the bytes of each long message.
class VirtualMidiOut {
public:
    virtual ~VirtualMidiOut() = default;
    virtual const std::string& name() const = 0;
    virtual std::vector<DWORD> messages() const = 0;
    virtual std::vector<std::vector<std::uint8_t>> longMessages() const = 0;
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

// --- Ports of this process in the ALSA sequencer ---------------------------------------------
// A sequencer client of this process whose writable ports other programs subscribe to and
// play into, as a synthesizer offers itself to sequencers. What arrives is decoded with the
// sequencer's MIDI event coder: each MIDI message as a short message with its status byte
// (an event that codes as several, such as a 14-bit controller, as several in order), system
// exclusive as its bytes, and the sequencer's announcements that a subscription to a port
// began or ended. Events of other kinds are passed over.
struct SequencerEvent {
    enum class Kind { Subscribed, Unsubscribed, Short, Long };
    Kind kind = Kind::Short;
    unsigned port = 0;                // index into the port names given at the open
    DWORD message = 0;                // Short: status | data 1 << 8 | data 2 << 16
    std::vector<std::uint8_t> bytes;  // Long
};

class SequencerPorts {
public:
    virtual ~SequencerPorts() = default;
    // The next event, waiting at most `timeout`; false when none came in time, or once
    // Interrupt was called. One reader thread at a time.
    virtual bool Next(SequencerEvent& event, std::chrono::milliseconds timeout) = 0;
    // Ends a wait of Next at once, and every later one. Any thread.
    virtual void Interrupt() = 0;
};

// Makes client `client` with one writable port per name into `out`. MIDIERR_NODEVICE when
// the machine has no sequencer (no /dev/snd/seq), MMSYSERR_ERROR when the sequencer refuses
// the client or a port; `error` then says why.
MMRESULT OpenSequencerPorts(const std::string& client, const std::vector<std::string>& ports,
                            std::unique_ptr<SequencerPorts>& out, std::string& error);

// A sequencer for tests: while one exists, OpenSequencerPorts makes its client here in place
// of ALSA. It stands for the other programs: their subscriptions and what they play, made
// into sequencer events with the sequencer's own event coder.
class VirtualSequencer {
public:
    virtual ~VirtualSequencer() = default;
    // The client and port names of the last open ("" and none before one).
    virtual std::string client() const = 0;
    virtual std::vector<std::string> ports() const = 0;
    // A program subscribes to port `port`, or ends its subscription.
    virtual void Subscribe(unsigned port) = 0;
    virtual void Unsubscribe(unsigned port) = 0;
    // A program plays MIDI bytes into `port` (running status allowed). The number of
    // sequencer events they made.
    virtual unsigned Play(unsigned port, const std::vector<std::uint8_t>& bytes) = 0;
};
// The test sequencer, made when none exists; it stays while a reference to it (or a client
// made on it) lives.
std::shared_ptr<VirtualSequencer> UseVirtualSequencer();

}  // namespace orbi::midi
