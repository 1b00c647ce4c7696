// Ports of this process in the ALSA sequencer (or in the virtual sequencer of the tests).
// Both hand sequencer events to one decoder, so what a test plays takes the same path as
// what a sequencer program sends.
#include <alsa/asoundlib.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/midi/backend.h"

namespace orbi::midi {

namespace {

// Tested with access() before any ALSA call and quoted in the error texts; the sequencer itself is
// opened by the ALSA name "default", not by this path.
constexpr const char* kSequencerDevice = "/dev/snd/seq";
constexpr std::size_t kCoderBytes = 64;  // the largest event the coder makes of a short message is 6 bytes

// Sequencer events into SequencerEvents: `portIndex` maps a port of ours to its index (-1
// for none of ours).
class EventDecoder {
public:
    // snd_midi_event_new leaves m_coder null on failure, which ok() reports; AlsaPorts::Open asks
    // before it touches the sequencer.
    EventDecoder()
    {
        if (snd_midi_event_new(kCoderBytes, &m_coder) == 0)
            snd_midi_event_no_status(m_coder, 1);  // every message with its status byte
    }
    ~EventDecoder()
    {
        if (m_coder)
            snd_midi_event_free(m_coder);
    }
    EventDecoder(const EventDecoder&) = delete;
    EventDecoder& operator=(const EventDecoder&) = delete;
    bool ok() const { return m_coder != nullptr; }

    // Appends zero or more SequencerEvents to `out` for one sequencer event, so callers loop until
    // their queue has something. Whatever is kept is copied, so `ev` and its external data need to
    // live only for the duration of the call.
    template <typename PortIndex>
    void Decode(const snd_seq_event_t& ev, int self, PortIndex portIndex, std::deque<SequencerEvent>& out)
    {
        // Handled before the ev.dest lookup because the port concerned stands in the connect data,
        // not in the event's own destination.
        if (ev.type == SND_SEQ_EVENT_PORT_SUBSCRIBED || ev.type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED) {
            // A subscription has two ends. When the destination is not this client the sender end
            // is taken, and the next line drops the event if that is not ours either.
            const snd_seq_addr_t ours = ev.data.connect.dest.client == self ? ev.data.connect.dest : ev.data.connect.sender;
            const int index = ours.client == self ? portIndex(ours.port) : -1;
            if (index >= 0) {
                SequencerEvent e;
                e.kind = ev.type == SND_SEQ_EVENT_PORT_SUBSCRIBED ? SequencerEvent::Kind::Subscribed
                                                                  : SequencerEvent::Kind::Unsubscribed;
                e.port = static_cast<unsigned>(index);
                out.push_back(std::move(e));
            }
            return;
        }
        const int index = portIndex(ev.dest.port);
        if (index < 0)
            return;
        if (ev.type == SND_SEQ_EVENT_SYSEX) {
            // The pointer and length mean something only when the event is flagged as variable
            // length.
            if ((ev.flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE || !ev.data.ext.ptr)
                return;
            SequencerEvent e;
            e.kind = SequencerEvent::Kind::Long;
            e.port = static_cast<unsigned>(index);
            const auto* data = static_cast<const std::uint8_t*>(ev.data.ext.ptr);
            // One Long per sequencer event: bytes that arrive spread over several events are not
            // joined here.
            e.bytes.assign(data, data + ev.data.ext.len);
            out.push_back(std::move(e));
            return;
        }
        unsigned char bytes[kCoderBytes];
        const long n = snd_midi_event_decode(m_coder, bytes, sizeof bytes, &ev);
        // Not a MIDI event (clients and ports coming and going, queue control, ...): none.
        for (long at = 0; at < n;) {
            // Walks the decoded bytes message by message. A 14-bit controller 1 with value 8192
            // decodes to B0 01 40 B0 21 00, which gives 0x4001B0 and then 0x0021B0. A length of 0
            // has to end the loop, since `at` would not advance, and a message cut off at the end
            // is dropped.
            const unsigned length = ShortMessageBytes(bytes[at]);
            if (length == 0 || at + static_cast<long>(length) > n)
                break;
            SequencerEvent e;
            e.port = static_cast<unsigned>(index);
            for (unsigned i = 0; i < length; ++i)
                e.message |= DWORD(bytes[at + i]) << (8 * i);
            out.push_back(std::move(e));
            at += length;
        }
    }

private:
    snd_midi_event_t* m_coder = nullptr;
};

// --- The ALSA sequencer -------------------------------------------------------------------------

class AlsaPorts final : public SequencerPorts {
public:
    // Also cleans up after an Open that failed halfway, so each member is tested before it is
    // released.
    ~AlsaPorts() override
    {
        if (m_seq)
            snd_seq_close(m_seq);
        if (m_wake >= 0)
            close(m_wake);
    }

    // Acquires in steps and returns false at the first failure without undoing the earlier ones;
    // the destructor does that. Next and Interrupt need an Open that succeeded.
    bool Open(const std::string& client, const std::vector<std::string>& ports, std::string& error)
    {
        if (!m_decoder.ok()) {
            error = "no memory for the MIDI event coder";
            return false;
        }
        // Non-blocking, so that snd_seq_event_input returns at once on an empty input and the
        // waiting is done in poll, where Interrupt can end it.
        if (snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            m_seq = nullptr;
            error = std::string("the ALSA sequencer ") + kSequencerDevice + " cannot be opened";
            return false;
        }
        snd_seq_set_client_name(m_seq, client.c_str());
        m_self = snd_seq_client_id(m_seq);
        for (const std::string& name : ports) {
            // WRITE lets other clients send to the port, SUBS_WRITE lets them subscribe to it.
            const int port = snd_seq_create_simple_port(
                m_seq, name.c_str(), SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_SOFTWARE |
                    SND_SEQ_PORT_TYPE_APPLICATION);
            if (port < 0) {
                error = "the ALSA sequencer refused port \"" + name + "\": " + snd_strerror(port);
                return false;
            }
            // Pushed in the order of the names, so a position in m_ports is the index that
            // SequencerEvent::port reports, whatever number ALSA gave the port.
            m_ports.push_back(port);
        }
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) {
            error = "no event descriptor";
            return false;
        }
        const int count = snd_seq_poll_descriptors_count(m_seq, POLLIN);
        // Slot 0 is the wake descriptor and the sequencer's own follow from slot 1; Next relies on
        // that order.
        m_fds.resize(static_cast<std::size_t>(count) + 1);
        m_fds[0] = {m_wake, POLLIN, 0};
        snd_seq_poll_descriptors(m_seq, m_fds.data() + 1, static_cast<unsigned>(count), POLLIN);
        return true;
    }

    // Each round tries, in order, the interrupt latch, events already decoded, the sequencer's
    // input, and last a wait in poll. Input is read before the deadline is checked, so a timeout
    // of 0 still picks up what has already arrived.
    bool Next(SequencerEvent& event, std::chrono::milliseconds timeout) override
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (m_interrupted)
                return false;
            if (!m_pending.empty()) {
                event = std::move(m_pending.front());
                m_pending.pop_front();
                return true;
            }
            snd_seq_event_t* ev = nullptr;
            int rc = snd_seq_event_input(m_seq, &ev);
            if (rc >= 0 && ev) {
                // `ev` belongs to the sequencer handle and is decoded before the next input call.
                // The result may be nothing or several events, hence the return to the top of the
                // loop.
                m_decoder.Decode(*ev, m_self, [this](int port) { return Index(port); }, m_pending);
                continue;
            }
            if (rc == -ENOSPC)
                continue;  // the input overran: what is left comes next
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // When a signal interrupts poll the loop goes on to read revents, so no result of an
            // earlier round may be left there.
            for (pollfd& f : m_fds)
                f.revents = 0;
            // A wait is cut to 1000 ms, which also keeps the value within int; a longer timeout
            // such as 2500 ms simply takes several rounds, `left` being computed anew in each.
            if (poll(m_fds.data(), m_fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
                errno != EINTR)
                return false;
            // The descriptor is never read back, so it stays readable, and the latch makes every
            // later call return false.
            if (m_fds[0].revents & POLLIN)
                m_interrupted = true;
        }
    }

    // Only writes to the descriptor and leaves m_interrupted alone: that flag has no lock and
    // belongs to the reader thread.
    void Interrupt() override
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
    }

private:
    // From ALSA port number to index in m_ports, -1 for a port not created here.
    int Index(int port) const
    {
        for (std::size_t i = 0; i < m_ports.size(); ++i)
            if (m_ports[i] == port)
                return static_cast<int>(i);
        return -1;
    }

    snd_seq_t* m_seq = nullptr;
    int m_self = -1;
    std::vector<int> m_ports;
    int m_wake = -1;
    std::vector<pollfd> m_fds;
    EventDecoder m_decoder;
    // Events decoded but not yet returned, needed because one sequencer event can become several.
    std::deque<SequencerEvent> m_pending;
    bool m_interrupted = false;
};

// --- The virtual sequencer ----------------------------------------------------------------------

constexpr int kVirtualSelf = 128;   // the client the open makes
// Appears only as the source and sender of made-up events; no such client exists in ALSA.
constexpr int kVirtualPeer = 129;   // the program that plays into it

// One sequencer event with the bytes a variable-length one points to.
struct QueuedEvent {
    // For a variable-length event the data pointer in `ev` still refers to the coder's buffer,
    // which is gone once Play returns. VirtualPorts::Next points it at `ext` before decoding.
    snd_seq_event_t ev;
    std::vector<std::uint8_t> ext;
};

// A queue between two sides: the test's thread adds events through Play, Subscribe and
// Unsubscribe, and VirtualPorts takes them out on the reader's thread. m_lock guards all of its
// fields.
class Virtual final : public VirtualSequencer {
public:
    std::string client() const override
    {
        std::lock_guard g(m_lock);
        return m_client;
    }
    std::vector<std::string> ports() const override
    {
        std::lock_guard g(m_lock);
        return m_ports;
    }
    void Subscribe(unsigned port) override { Announce(port, SND_SEQ_EVENT_PORT_SUBSCRIBED); }
    void Unsubscribe(unsigned port) override { Announce(port, SND_SEQ_EVENT_PORT_UNSUBSCRIBED); }

    // Each call has its own coder, so running status holds within `bytes` but not from one call to
    // the next: 90 3C 64 3E 64 makes two events, while a following call with 40 64 alone makes
    // none. Bytes that do not complete a message are dropped. Returns 0 also when no coder could
    // be made.
    unsigned Play(unsigned port, const std::vector<std::uint8_t>& bytes) override
    {
        snd_midi_event_t* coder = nullptr;
        // Room for all of `bytes`, so that a system-exclusive message comes out as one event
        // instead of being split at a full buffer.
        if (snd_midi_event_new(bytes.size() + 2, &coder) < 0)
            return 0;
        unsigned made = 0;
        std::vector<QueuedEvent> events;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        for (std::uint8_t b : bytes) {
            // 1 means this byte completed an event; until then the coder keeps the partial
            // message.
            if (snd_midi_event_encode_byte(coder, b, &ev) != 1)
                continue;
            QueuedEvent q{ev, {}};
            if ((ev.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE) {
                const auto* data = static_cast<const std::uint8_t*>(ev.data.ext.ptr);
                q.ext.assign(data, data + ev.data.ext.len);  // the coder's buffer is used again
            }
            Address(q.ev, static_cast<int>(port));
            events.push_back(std::move(q));
            snd_seq_ev_clear(&ev);
            ++made;
        }
        snd_midi_event_free(coder);
        // Pushed as one batch, so events from another thread cannot land between those of one
        // Play.
        Push(std::move(events));
        return made;
    }

    // A client opened on this sequencer.
    void Opened(const std::string& client, const std::vector<std::string>& ports)
    {
        std::lock_guard g(m_lock);
        m_client = client;
        m_ports = ports;
        // A new open starts afresh: events queued before it are dropped and an earlier Interrupt
        // no longer counts.
        m_queue.clear();
        m_interrupted = false;
    }
    bool Take(QueuedEvent& out, std::chrono::milliseconds timeout)
    {
        std::unique_lock g(m_lock);
        // An interrupt wins over queued events, which then stay in the queue. The predicate is
        // tested before waiting, so a zero timeout still takes an event that is ready.
        if (!m_arrived.wait_for(g, timeout, [&] { return m_interrupted || !m_queue.empty(); }) || m_interrupted)
            return false;
        out = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }
    void Interrupt()
    {
        std::lock_guard g(m_lock);
        // Set under the lock, so a Take between its test and its wait cannot miss the wake-up.
        m_interrupted = true;
        m_arrived.notify_all();
    }
    std::size_t PortCount() const
    {
        std::lock_guard g(m_lock);
        return m_ports.size();
    }

private:
    static void Address(snd_seq_event_t& ev, int port)
    {
        ev.source.client = kVirtualPeer;
        ev.source.port = 0;
        ev.dest.client = kVirtualSelf;
        ev.dest.port = static_cast<unsigned char>(port);
    }
    // Builds the announcement the way the decoder reads it: the playing program as sender and this
    // client's port as destination, so Decode finds the port in connect.dest.
    void Announce(unsigned port, unsigned char type)
    {
        QueuedEvent q{};
        snd_seq_ev_clear(&q.ev);
        q.ev.type = type;
        q.ev.source.client = SND_SEQ_CLIENT_SYSTEM;
        q.ev.source.port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
        q.ev.dest.client = kVirtualSelf;
        q.ev.dest.port = static_cast<unsigned char>(port);
        q.ev.data.connect.sender = {kVirtualPeer, 0};
        q.ev.data.connect.dest = {kVirtualSelf, static_cast<unsigned char>(port)};
        std::vector<QueuedEvent> one;
        one.push_back(std::move(q));
        Push(std::move(one));
    }
    void Push(std::vector<QueuedEvent> events)
    {
        std::lock_guard g(m_lock);
        for (QueuedEvent& e : events)
            m_queue.push_back(std::move(e));
        m_arrived.notify_all();
    }

    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::string m_client;
    std::vector<std::string> m_ports;
    std::deque<QueuedEvent> m_queue;
    bool m_interrupted = false;
};

std::mutex g_virtualLock;
// Weak, so the test sequencer ends with the last reference held by a test or by a VirtualPorts,
// after which opens go to ALSA again.
std::weak_ptr<Virtual> g_virtual;

// The reader's side of a Virtual, which it keeps alive. Events go through the same EventDecoder as
// those of AlsaPorts.
class VirtualPorts final : public SequencerPorts {
public:
    explicit VirtualPorts(std::shared_ptr<Virtual> sequencer) : m_sequencer(std::move(sequencer)) {}

    bool Next(SequencerEvent& event, std::chrono::milliseconds timeout) override
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // An event that decodes to nothing, such as one for a port number at or above the count,
        // does not end the call; the loop waits on for the rest of the original timeout.
        while (m_pending.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            QueuedEvent q;
            // Once the deadline has passed `left` is negative; raised to 0, it makes Take a plain
            // check of the queue.
            if (!m_sequencer->Take(q, std::max(left, std::chrono::milliseconds(0))))
                return false;
            if (!q.ext.empty())
                q.ev.data.ext.ptr = q.ext.data();
            const int ports = static_cast<int>(m_sequencer->PortCount());
            m_decoder.Decode(q.ev, kVirtualSelf, [ports](int port) { return port < ports ? port : -1; }, m_pending);
        }
        event = std::move(m_pending.front());
        m_pending.pop_front();
        return true;
    }
    void Interrupt() override { m_sequencer->Interrupt(); }

private:
    std::shared_ptr<Virtual> m_sequencer;
    EventDecoder m_decoder;
    std::deque<SequencerEvent> m_pending;
};

}  // namespace

// A living test sequencer takes precedence, so tests run on machines without ALSA. `error` is
// written only on failure.
MMRESULT OpenSequencerPorts(const std::string& client, const std::vector<std::string>& ports,
                            std::unique_ptr<SequencerPorts>& out, std::string& error)
{
    // Ports still held by the caller are closed before the new client is made, and `out` stays
    // empty on every failure.
    out.reset();
    std::shared_ptr<Virtual> v;
    {
        // Held just long enough to turn the weak reference into a strong one, which then keeps the
        // sequencer alive for the open.
        std::lock_guard g(g_virtualLock);
        v = g_virtual.lock();
    }
    if (v) {
        v->Opened(client, ports);
        out = std::make_unique<VirtualPorts>(std::move(v));
        return MMSYSERR_NOERROR;
    }
    if (access(kSequencerDevice, F_OK) != 0) {
        error = std::string("this machine has no ALSA sequencer (") + kSequencerDevice + " is missing)";
        return MIDIERR_NODEVICE;
    }
    // Kept local until Open succeeds; on failure its destructor closes whatever was opened.
    auto alsa = std::make_unique<AlsaPorts>();
    if (!alsa->Open(client, ports, error))
        return MMSYSERR_ERROR;
    out = std::move(alsa);
    return MMSYSERR_NOERROR;
}

std::shared_ptr<VirtualSequencer> UseVirtualSequencer()
{
    // Covers both the look-up and the creation, so two callers at once get the same sequencer.
    std::lock_guard g(g_virtualLock);
    std::shared_ptr<Virtual> v = g_virtual.lock();
    if (!v) {
        v = std::make_shared<Virtual>();
        g_virtual = v;
    }
    return v;
}

}  // namespace orbi::midi
