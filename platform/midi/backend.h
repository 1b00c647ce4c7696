// Inside platform/midi: what a source of MIDI devices gives the midiIn*/midiOut* layer.
// Backends: the ALSA sequencer, installable output driver modules and the virtual devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi/midi.h"

namespace orbi::midi {

// An open input: delivers each short message it receives (status in the low byte, data
// never without status) through the function it was opened with, from a thread of its own,
// until it is destroyed. Its destructor returns only when no delivery runs any more.
class InputConnection {
public:
    virtual ~InputConnection() = default;
};

using Deliver = std::function<void(DWORD message)>;

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual std::string Name() const = 0;
    virtual WORD Mid() const { return MM_UNMAPPED; }
    virtual WORD Pid() const { return MM_PID_UNMAPPED; }
    virtual MMRESULT Open(Deliver deliver, std::unique_ptr<InputConnection>& connection) = 0;
};

// An open output. Messages come complete (running status already resolved by the layer).
class OutputConnection {
public:
    virtual ~OutputConnection() = default;
    virtual MMRESULT ShortMsg(DWORD message) = 0;
    // Devices the layer notifies for (Notifies() false) take long messages as bytes; the
    // layer marks the header done and sends MOM_DONE.
    virtual MMRESULT SysEx(const std::uint8_t* data, std::size_t size) = 0;
    // A driver's device sends its own MOM_* notifications and handles headers itself.
    virtual bool Notifies() const { return false; }
    virtual MMRESULT LongMsg(MIDIHDR*, UINT) { return MMSYSERR_NOTSUPPORTED; }
    virtual MMRESULT Prepare(MIDIHDR*, UINT) { return MMSYSERR_NOTSUPPORTED; }
    virtual MMRESULT Unprepare(MIDIHDR*, UINT) { return MMSYSERR_NOTSUPPORTED; }
    // MMSYSERR_NOTSUPPORTED: the layer sends notes off itself.
    virtual MMRESULT Reset() { return MMSYSERR_NOTSUPPORTED; }
    // Before the connection goes; anything but MMSYSERR_NOERROR keeps it open.
    virtual MMRESULT Close() { return MMSYSERR_NOERROR; }
};

// How the client opened a device.
struct OutputOpen {
    HMIDIOUT handle = nullptr;  // the handle the client will get
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    DWORD flags = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual std::string Name() const = 0;
    // The capabilities midiOutGetDevCaps reports; by default the name, ids and technology
    // with version 0x0100, channel mask 0xFFFF and no voices, notes or support flags.
    virtual void Caps(MIDIOUTCAPS& caps) const;
    virtual WORD Mid() const { return MM_UNMAPPED; }
    virtual WORD Pid() const { return MM_PID_UNMAPPED; }
    virtual WORD Technology() const { return MOD_MIDIPORT; }
    virtual MMRESULT Open(const OutputOpen& how, std::unique_ptr<OutputConnection>& connection) = 0;
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    virtual void ListInputs(std::vector<std::shared_ptr<InputDevice>>& out) = 0;
    virtual void ListOutputs(std::vector<std::shared_ptr<OutputDevice>>& out) = 0;
};

// The backends in listing order (made on first use, alive for the process).
MidiBackend& AlsaBackend();
MidiBackend& DriverBackend();
MidiBackend& VirtualBackend();

// A name into a caps field: cut at a UTF-8 character boundary, always terminated.
void CopyName(char (&field)[MAXPNAMELEN], const std::string& name);

// One line on stderr, "midi: " first.
void MidiLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orbi::midi
