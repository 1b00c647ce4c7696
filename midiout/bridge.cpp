/*
 * Plays sequencer events on MIDI output devices, one device for each bridge port. Run fetches
 * events from m_ports and hands them to Handle, which opens a device when a port is subscribed to,
 * closes it when the last subscriber leaves and sends messages in between. Run and the destructor
 * both work on m_state, so Run must have returned before the bridge is destroyed.
 */
#include "midiout/bridge.h"

#include <algorithm>
#include <cstdio>
#include <pthread.h>
#include <sched.h>

namespace orbi::midiout {

// Ports count from 0 but names from 1, so port 0 is "Port 1".
std::string BridgePortName(unsigned port) { return "Port " + std::to_string(port + 1); }

std::string DriverDeviceName(unsigned port) { return std::string(kBridgeClient) + ": " + BridgePortName(port); }

namespace {

// The output device of that name, or none.
bool FindDevice(const std::string& name, UINT& id)
{
    // The devices are listed afresh for each open, so one that appeared since the last attempt can
    // be found.
    const UINT n = midiOutGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        MIDIOUTCAPS caps{};
        if (midiOutGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname) {
            id = i;
            return true;
        }
    }
    return false;
}

}  // namespace

bool RaiseReaderPriority()
{
    // Acts on the calling thread, so the reader must call it itself. Priority 65 is clamped to the
    // system's range; false means the change was refused.
    sched_param p{};
    p.sched_priority = std::max(sched_get_priority_min(SCHED_FIFO), std::min(65, sched_get_priority_max(SCHED_FIFO)));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

MidiOutBridge::MidiOutBridge(std::unique_ptr<midi::SequencerPorts> ports) : m_ports(std::move(ports)) {}

MidiOutBridge::~MidiOutBridge()
{
    for (unsigned p = 0; p < kBridgePorts; ++p)
        if (m_state[p].device)
            Close(p);
}

void MidiOutBridge::Run()
{
    midi::SequencerEvent event;
    for (;;) {
        // The stop flag is looked at only when no event came, so waiting events are still handled
        // before Run ends.
        if (m_ports->Next(event, std::chrono::seconds(1)))
            Handle(event);
        else if (m_stopped.load())
            return;
    }
}

void MidiOutBridge::Stop()
{
    // Set before the interrupt, so that a woken Run finds it instead of waiting again.
    m_stopped = true;
    m_ports->Interrupt();
}

void MidiOutBridge::Handle(const midi::SequencerEvent& e)
{
    if (e.port >= kBridgePorts)
        return;
    Port& port = m_state[e.port];
    switch (e.kind) {
    case midi::SequencerEvent::Kind::Subscribed:
        ++port.subscribers;
        if (!port.device)
            Open(e.port);  // the first subscription, or one after an open that failed
        return;
    case midi::SequencerEvent::Kind::Unsubscribed:
        // The first test keeps the count from falling below zero. With two subscribers, the first
        // to leave takes it to 1 and the device stays open.
        if (port.subscribers > 0 && --port.subscribers == 0)
            Close(e.port);
        return;
    case midi::SequencerEvent::Kind::Short:
        if (port.device && midiOutShortMsg(port.device, e.message) == MMSYSERR_NOERROR)
            ++m_played;
        else
            ++m_dropped;
        return;
    case midi::SequencerEvent::Kind::Long: {
        if (!port.device || e.bytes.empty() || e.bytes.size() > kMaxLongMessageBytes) {
            ++m_dropped;
            return;
        }
        // The header needs a writable buffer, and the event is const.
        std::vector<std::uint8_t> data = e.bytes;
        MIDIHDR header{};
        header.lpData = reinterpret_cast<char*>(data.data());
        header.dwBufferLength = static_cast<DWORD>(data.size());
        header.dwBytesRecorded = header.dwBufferLength;
        MMRESULT rc = midiOutPrepareHeader(port.device, &header, sizeof header);
        if (rc == MMSYSERR_NOERROR) {
            rc = midiOutLongMsg(port.device, &header, sizeof header);
            midiOutUnprepareHeader(port.device, &header, sizeof header);
        }
        if (rc == MMSYSERR_NOERROR)
            ++m_played;
        else
            ++m_dropped;
        return;
    }
    }
}

void MidiOutBridge::Open(unsigned port)
{
    const std::string name = DriverDeviceName(port);
    UINT id = 0;
    // This starting value sends a device that was not found down the same path as a failed open.
    MMRESULT rc = MMSYSERR_BADDEVICEID;
    HMIDIOUT device = nullptr;
    if (FindDevice(name, id))
        rc = midiOutOpen(&device, id, 0, 0, CALLBACK_NULL);
    if (rc != MMSYSERR_NOERROR) {
        ++m_refusals;
        std::fprintf(stderr, "orbimidi-seq: \"%s\" cannot be opened (%u): what is played on %s is dropped\n",
                     name.c_str(), rc, BridgePortName(port).c_str());
        return;
    }
    m_state[port].device = device;
    m_open[port] = true;
    ++m_opens;
}

void MidiOutBridge::Close(unsigned port)
{
    HMIDIOUT device = m_state[port].device;
    // After a refused open there is no device, so the last subscriber's leaving counts no close.
    if (!device)
        return;
    m_state[port].device = nullptr;
    m_open[port] = false;
    midiOutClose(device);
    ++m_closes;
}

MidiOutBridge::Counts MidiOutBridge::counts() const
{
    Counts c;
    c.opens = m_opens;
    c.refusals = m_refusals;
    c.closes = m_closes;
    c.played = m_played;
    c.dropped = m_dropped;
    return c;
}

bool MidiOutBridge::isOpen(unsigned port) const { return port < kBridgePorts && m_open[port].load(); }

}  // namespace orbi::midiout
