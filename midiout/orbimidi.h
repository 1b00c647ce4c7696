// The MIDI output driver orbimidi: an installable MIDI output driver module (orbimidi.so)
// with four devices, "Corvane MidiOut: Port 1" to "Port 4", that play the engine's four MIDI
// ports through rivlink32. platform/midi loads it by name from the program's folder and
// calls its two entries as the multimedia system calls a driver.
//
// Any thread of the process may call modMessage; the open records are independent, the
// process-wide link to rivlink32 (its module handle and use count) is guarded by a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/midi/midi.h"

#define ORBIMIDI_API extern "C" __attribute__((visibility("default")))

ORBIMIDI_API LRESULT DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM p1, LPARAM p2);
ORBIMIDI_API DWORD modMessage(UINT port, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2);

namespace orbi::midiout {

inline constexpr UINT kPorts = 4;
inline constexpr const char* kDeviceName = "Corvane MidiOut";  // then ": Port %x" with the port + 1
inline constexpr WORD kMid = 1;
inline constexpr WORD kPid = 10;
inline constexpr MMVERSION kDriverVersion = 0x0400;
inline constexpr DWORD kSupport = 7;  // volume, left/right volume, patch caching
inline constexpr std::uint32_t kRecordKind = 4;
// The engine port's open: voice cap 160, rendered through the DSP station.
inline constexpr DWORD kVoiceCap = 0xA0;
inline constexpr DWORD kOpenThroughStation = 4;
inline constexpr const char* kLinkLibrary = "rivlink32.so";  // beside this module

using OpenEntry = WORD (*)(DWORD portAndCap, DWORD flags);
using CloseEntry = WORD (*)(DWORD port);
using SendEntry = WORD (*)(DWORD port, DWORD packed);

// One open device; its address is the device's instance value. Private to the process that
// opened the device (it holds code addresses of this process). Zero-filled; written once at
// open, read by every later call of that device.
#pragma pack(push, 1)
struct MidiOutOpenRecord {
    std::uint32_t kind;    // always kRecordKind
    DWORD_PTR callback;    // the client's callback (open description)
    DWORD_PTR instance;    // the client's instance value (open description)
    HMIDIOUT handle;       // the client's device handle (open description)
    DWORD flags;           // open flags; bits 16-31: the callback kind of the notifications
    OpenEntry open;        // rivlink32's entries while it is loaded, else null
    CloseEntry close;
    SendEntry send;
    std::uint8_t reserved[36];
};
#pragma pack(pop)
static_assert(offsetof(MidiOutOpenRecord, callback) == 4 && offsetof(MidiOutOpenRecord, instance) == 12);
static_assert(offsetof(MidiOutOpenRecord, handle) == 20 && offsetof(MidiOutOpenRecord, flags) == 28);
static_assert(offsetof(MidiOutOpenRecord, open) == 32 && offsetof(MidiOutOpenRecord, close) == 40);
static_assert(offsetof(MidiOutOpenRecord, send) == 48 && offsetof(MidiOutOpenRecord, reserved) == 56);
static_assert(sizeof(MidiOutOpenRecord) == 92);

}  // namespace orbi::midiout
