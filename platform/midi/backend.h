// Inside platform/midi: what a source of MIDI devices gives the midiIn*/midiOut* layer.
// Backends: the ALSA sequencer and the virtual devices; installable output driver modules
// are one more output backend of the same shape.
#pragma once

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
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual std::string Name() const = 0;
    virtual WORD Mid() const { return MM_UNMAPPED; }
    virtual WORD Pid() const { return MM_PID_UNMAPPED; }
    virtual WORD Technology() const { return MOD_MIDIPORT; }
    virtual MMRESULT Open(std::unique_ptr<OutputConnection>& connection) = 0;
};

class MidiBackend {
public:
    virtual ~MidiBackend() = default;
    virtual void ListInputs(std::vector<std::shared_ptr<InputDevice>>& out) = 0;
    virtual void ListOutputs(std::vector<std::shared_ptr<OutputDevice>>& out) = 0;
};

// The backends in listing order (made on first use, alive for the process).
MidiBackend& AlsaBackend();
MidiBackend& VirtualBackend();

// One line on stderr, "midi: " first.
void MidiLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orbi::midi
