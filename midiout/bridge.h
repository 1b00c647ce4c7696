// The sequencer bridge: one ALSA sequencer client, "Corvane MidiOut", with four writable
// ports "Port 1" to "Port 4" that any Linux MIDI program can play into. The first
// subscription to a port opens the matching device of the MIDI output driver ("Corvane
// MidiOut: Port n") through platform/midi, the last unsubscription closes it; what arrives
// on a port while its device is open is played on it, short messages as short messages and
// system exclusive as long messages.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/midi/midi.h"

namespace orbi::midiout {

inline constexpr const char* kBridgeClient = "Corvane MidiOut";
inline constexpr unsigned kBridgePorts = 4;

// The names of the bridge's ports and of the driver devices they play.
std::string BridgePortName(unsigned port);    // "Port 1" ...
std::string DriverDeviceName(unsigned port);  // "Corvane MidiOut: Port 1" ...

// Gives the calling thread real-time priority (SCHED_FIFO, below the sound cards' threads)
// where the user may have it; false, and nothing changed, where not. The program's reader
// thread takes it: an event waits for that thread to wake.
bool RaiseReaderPriority();

class MidiOutBridge {
public:
    struct Counts {
        std::uint64_t opens = 0;       // devices opened
        std::uint64_t refusals = 0;    // device opens that failed
        std::uint64_t closes = 0;
        std::uint64_t played = 0;      // messages a device took
        std::uint64_t dropped = 0;     // messages for a port with no open device, or refused by it
    };

    explicit MidiOutBridge(std::unique_ptr<midi::SequencerPorts> ports);
    ~MidiOutBridge();  // closes what is open
    MidiOutBridge(const MidiOutBridge&) = delete;
    MidiOutBridge& operator=(const MidiOutBridge&) = delete;

    // Reads and plays events until Stop; on the calling thread.
    void Run();
    // Makes Run return (any thread).
    void Stop();
    // One event, as Run handles it.
    void Handle(const midi::SequencerEvent& event);

    Counts counts() const;
    bool isOpen(unsigned port) const;

private:
    void Open(unsigned port);
    void Close(unsigned port);

    struct Port {
        unsigned subscribers = 0;
        HMIDIOUT device = nullptr;
    };
    std::unique_ptr<midi::SequencerPorts> m_ports;
    std::array<Port, kBridgePorts> m_state{};
    std::atomic<std::uint64_t> m_opens{0}, m_refusals{0}, m_closes{0}, m_played{0}, m_dropped{0};
    std::atomic<bool> m_open[kBridgePorts] = {};
    std::atomic<bool> m_stopped{false};
};

}  // namespace orbi::midiout
