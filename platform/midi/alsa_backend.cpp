// MIDI devices of the ALSA sequencer. Inputs are the readable ports of other clients,
// outputs their writable ports (the system client and ports that do not export themselves
// are left out). Each open device has a sequencer client of its own with one port
// connected to the device's port; inputs decode what arrives with the sequencer's MIDI
// event coder on a reader thread.
#include <alsa/asoundlib.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "platform/midi/backend.h"

namespace orbi::midi {

namespace {

// Only tested for existence and named in log lines. The sequencer itself is opened through
// alsa-lib's "default" name in OpenSequencer.
constexpr const char* kSequencerDevice = "/dev/snd/seq";
// Buffer size of the coders for incoming events and short messages, and of the byte array in
// Decode. SysEx sizes a coder of its own from its data.
constexpr std::size_t kCoderBytes = 256;

// The client and port numbers are the address a connection subscribes to. The name is the
// "client:port" label that Ports builds and the devices report.
struct PortRef {
    int client;
    int port;
    std::string name;
};

bool OpenSequencer(snd_seq_t** seq, int streams, int mode, const char* clientName)
{
    if (snd_seq_open(seq, "default", streams, mode) < 0)
        return false;
    snd_seq_set_client_name(*seq, clientName);
    return true;
}

class AlsaInConnection : public InputConnection {
public:
    // Also cleans up after an Open that stopped halfway, so each resource is checked on its own.
    // The thread is joined first because Run uses the coder, the sequencer handle and the wake
    // descriptor until it returns.
    ~AlsaInConnection() override
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            // Nothing reads the counter back, so the descriptor stays readable and the stop is
            // seen even if the thread is busy decoding and not yet in poll.
            [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
            m_thread.join();
        }
        if (m_coder)
            snd_midi_event_free(m_coder);
        if (m_seq)
            snd_seq_close(m_seq);
        if (m_wake >= 0)
            close(m_wake);
    }

    // Each failure returns at once and leaves what was already made to the destructor. An object
    // whose Open failed is meant to be dropped, as AlsaIn::Open does.
    MMRESULT Open(const PortRef& source, Deliver deliver)
    {
        m_deliver = std::move(deliver);
        if (!OpenSequencer(&m_seq, SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK, "Orbi MIDI in"))
            return MMSYSERR_NODRIVER;
        // The port is writable because the source writes into it. NO_EXPORT makes Ports skip it,
        // so open connections don't show up as devices.
        m_port = snd_seq_create_simple_port(
            m_seq, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (m_port < 0)
            return MMSYSERR_ERROR;
        if (snd_seq_connect_from(m_seq, m_port, source.client, source.port) < 0)
            return MMSYSERR_ALLOCATED;
        if (snd_midi_event_new(kCoderBytes, &m_coder) < 0)
            return MMSYSERR_NOMEM;
        // Decode takes the message length from the first byte, which running status would leave
        // out.
        snd_midi_event_no_status(m_coder, 1);  // every message with its status byte
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            return MMSYSERR_ERROR;
        // Started last, when everything Run touches exists. The thread keeps a pointer to this
        // object, so the object must stay at its address until the join.
        m_thread = std::thread([this] { Run(); });
        return MMSYSERR_NOERROR;
    }

private:
    // Reader thread: sleeps until the sequencer has input or the destructor writes to m_wake.
    void Run()
    {
        const int count = snd_seq_poll_descriptors_count(m_seq, POLLIN);
        // Slot 0 is the wake descriptor, and the sequencer's own descriptors follow from slot 1.
        std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
        fds[0] = {m_wake, POLLIN, 0};
        snd_seq_poll_descriptors(m_seq, fds.data() + 1, static_cast<unsigned>(count), POLLIN);
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            // Checked before reading, so events still queued when the connection closes are not
            // delivered.
            if (fds[0].revents & POLLIN)
                return;
            snd_seq_event_t* ev = nullptr;
            int rc;
            // Reads until the non-blocking handle has nothing left. -ENOSPC means the input queue
            // overran and events were lost; reading goes on with what follows instead of going
            // back to poll.
            while ((rc = snd_seq_event_input(m_seq, &ev)) >= 0 || rc == -ENOSPC) {
                if (rc >= 0 && ev)
                    Decode(*ev);
            }
        }
    }

    // Runs on the reader thread, and so does the m_deliver call at its end.
    void Decode(const snd_seq_event_t& ev)
    {
        if (ev.type == SND_SEQ_EVENT_SYSEX)
            return;  // long input is not offered
        unsigned char bytes[kCoderBytes];
        const long n = snd_midi_event_decode(m_coder, bytes, sizeof bytes, &ev);
        if (n <= 0)
            return;  // not a MIDI event (subscriptions, clients coming and going)
        const unsigned length = ShortMessageBytes(bytes[0]);
        if (length == 0 || n < static_cast<long>(length))
            return;
        // Packs the first byte lowest: 90 3C 64 with length 3 becomes 0x00643C90.
        DWORD message = 0;
        for (unsigned i = 0; i < length; ++i)
            message |= DWORD(bytes[i]) << (8 * i);
        m_deliver(message);
    }

    snd_seq_t* m_seq = nullptr;
    int m_port = -1;
    snd_midi_event_t* m_coder = nullptr;
    int m_wake = -1;
    Deliver m_deliver;
    std::thread m_thread;
};

class AlsaOutConnection : public OutputConnection {
public:
    ~AlsaOutConnection() override
    {
        if (m_coder)
            snd_midi_event_free(m_coder);
        if (m_seq)
            snd_seq_close(m_seq);
    }

    MMRESULT Open(const PortRef& target)
    {
        // Mode 0 is blocking, so a send waits for room in the sequencer instead of failing at
        // once.
        if (!OpenSequencer(&m_seq, SND_SEQ_OPEN_OUTPUT, 0, "Orbi MIDI out"))
            return MMSYSERR_NODRIVER;
        m_port = snd_seq_create_simple_port(
            m_seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_NO_EXPORT,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (m_port < 0)
            return MMSYSERR_ERROR;
        if (snd_seq_connect_to(m_seq, m_port, target.client, target.port) < 0)
            return MMSYSERR_ALLOCATED;
        if (snd_midi_event_new(kCoderBytes, &m_coder) < 0)
            return MMSYSERR_NOMEM;
        return MMSYSERR_NOERROR;
    }

    // Unpacks the message lowest byte first, the reverse of Decode: 0x00643C90 is fed as 90, 3C,
    // 64. A length of 0 feeds nothing and ends as MMSYSERR_INVALPARAM.
    MMRESULT ShortMsg(DWORD message) override
    {
        const unsigned length = ShortMessageBytes(message & 0xFF);
        // Drops the state of an earlier message that was left incomplete, so its bytes can't mix
        // with this one.
        snd_midi_event_reset_encode(m_coder);
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        bool complete = false;
        for (unsigned i = 0; i < length && !complete; ++i)
            complete = snd_midi_event_encode_byte(m_coder, static_cast<int>((message >> (8 * i)) & 0xFF), &ev) == 1;
        if (!complete)
            return MMSYSERR_INVALPARAM;
        return Output(ev);
    }

    // The bytes through the event coder: one system-exclusive event per complete message
    // (a buffer that ends inside one sends what it holds).
    MMRESULT SysEx(const std::uint8_t* data, std::size_t size) override
    {
        // A separate coder leaves the state of m_coder alone. It must outlive the Output calls,
        // because a system-exclusive event points at bytes in the coder's buffer.
        snd_midi_event_t* coder = nullptr;
        if (snd_midi_event_new(size + 2, &coder) < 0)
            return MMSYSERR_NOMEM;
        MMRESULT rc = MMSYSERR_NOERROR;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // Stops at the first failed send; events sent before it are not taken back. An empty
        // buffer sends nothing and returns MMSYSERR_NOERROR.
        for (std::size_t i = 0; i < size && rc == MMSYSERR_NOERROR; ++i)
            if (snd_midi_event_encode_byte(coder, data[i], &ev) == 1) {
                rc = Output(ev);
                snd_seq_ev_clear(&ev);
            }
        snd_midi_event_free(coder);
        return rc;
    }

private:
    // Addresses the event to the port's subscribers, which reaches the target through the
    // subscription made in Open. It uses no queue and skips the output buffer, so there is no
    // timing and nothing to drain.
    MMRESULT Output(snd_seq_event_t& ev)
    {
        snd_seq_ev_set_source(&ev, m_port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        return snd_seq_event_output_direct(m_seq, &ev) < 0 ? MIDIERR_NOTREADY : MMSYSERR_NOERROR;
    }

    snd_seq_t* m_seq = nullptr;
    int m_port = -1;
    snd_midi_event_t* m_coder = nullptr;
};

class AlsaIn final : public InputDevice {
public:
    explicit AlsaIn(PortRef ref) : m_ref(std::move(ref)) {}
    std::string Name() const override { return m_ref.name; }
    // The connection is handed over only on success. Otherwise the caller's pointer is untouched
    // and the half-opened object is destroyed here.
    MMRESULT Open(Deliver deliver, std::unique_ptr<InputConnection>& connection) override
    {
        auto c = std::make_unique<AlsaInConnection>();
        const MMRESULT rc = c->Open(m_ref, std::move(deliver));
        if (rc == MMSYSERR_NOERROR)
            connection = std::move(c);
        return rc;
    }

private:
    PortRef m_ref;
};

class AlsaOut final : public OutputDevice {
public:
    explicit AlsaOut(PortRef ref) : m_ref(std::move(ref)) {}
    std::string Name() const override { return m_ref.name; }
    MMRESULT Open(const OutputOpen&, std::unique_ptr<OutputConnection>& connection) override
    {
        auto c = std::make_unique<AlsaOutConnection>();
        const MMRESULT rc = c->Open(m_ref);
        if (rc == MMSYSERR_NOERROR)
            connection = std::move(c);
        return rc;
    }

private:
    PortRef m_ref;
};

// Lists devices through one sequencer client that is kept open between calls. The lists are built
// anew each time and appended to the caller's vector.
class Alsa final : public MidiBackend {
public:
    void ListInputs(std::vector<std::shared_ptr<InputDevice>>& out) override
    {
        // An input must be readable and open to subscription, since AlsaInConnection connects from
        // it.
        for (PortRef& p : Ports(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ))
            out.push_back(std::make_shared<AlsaIn>(std::move(p)));
    }
    void ListOutputs(std::vector<std::shared_ptr<OutputDevice>>& out) override
    {
        for (PortRef& p : Ports(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE))
            out.push_back(std::make_shared<AlsaOut>(std::move(p)));
    }

private:
    // The sequencer client that lists ports, opened on first use; null without a sequencer.
    snd_seq_t* Lister()
    {
        // A failed open is final, but a missing device node is looked for again on each call, so a
        // sequencer that appears later is found. m_told keeps either case to one log line in
        // total.
        if (m_seq || m_openFailed)
            return m_seq;
        if (access(kSequencerDevice, F_OK) != 0) {
            if (!m_told)
                MidiLog("no ALSA sequencer (%s is missing): no MIDI devices from ALSA", kSequencerDevice);
            m_told = true;
            return nullptr;
        }
        if (!OpenSequencer(&m_seq, SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK, "Orbi MIDI")) {
            m_seq = nullptr;
            m_openFailed = true;
            if (!m_told)
                MidiLog("the ALSA sequencer %s cannot be opened: no MIDI devices from ALSA", kSequencerDevice);
            m_told = true;
        }
        return m_seq;
    }

    // Returns the ports that have every bit of caps, or an empty list without a sequencer. The
    // lock covers both the opening in Lister and the queries on the shared handle.
    std::vector<PortRef> Ports(unsigned int caps)
    {
        std::vector<PortRef> ports;
        std::lock_guard g(m_lock);
        snd_seq_t* seq = Lister();
        if (!seq)
            return ports;
        const int self = snd_seq_client_id(seq);
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The query moves to the next number above the one stored, so -1 starts before client 0.
        // The port number is reset the same way for each client.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq, client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            if (id == SND_SEQ_CLIENT_SYSTEM || id == self)
                continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq, port) >= 0) {
                const unsigned int have = snd_seq_port_info_get_capability(port);
                if ((have & caps) != caps || (have & SND_SEQ_PORT_CAP_NO_EXPORT))
                    continue;
                // A client "Synth" with a port "Port 1" is listed as "Synth:Port 1".
                ports.push_back({id, snd_seq_port_info_get_port(port),
                                 std::string(snd_seq_client_info_get_name(client)) + ":" +
                                     snd_seq_port_info_get_name(port)});
            }
        }
        return ports;
    }

    std::mutex m_lock;
    snd_seq_t* m_seq = nullptr;
    bool m_told = false;
    bool m_openFailed = false;  // not tried again: each try would print alsa-lib's own complaint
};

}  // namespace

MidiBackend& AlsaBackend()
{
    // Created on the first call and never deleted, so the reference stays valid through program
    // exit.
    static Alsa* a = new Alsa;
    return *a;
}

}  // namespace orbi::midi
