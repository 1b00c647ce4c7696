// Virtual MIDI devices for tests: scripted inputs that deliver on a thread of their own,
// outputs that record what they take.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/midi/backend.h"

namespace orbi::midi {

namespace {

// Declared ahead because the two classes need each other: the device creates connections, and a
// connection reports its end to the device.
class VirtualIn;

// One open handle of a virtual input: a queue and the thread that empties it.
class VirtualInConnection : public InputConnection {
public:
    VirtualInConnection(VirtualIn& owner, Deliver deliver);
    ~VirtualInConnection() override;

    void Push(DWORD message);
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    void Run();

    // The device must outlive the connection, whose destructor still calls Closed on it.
    VirtualIn& m_owner;
    Deliver m_deliver;
    // Guards m_queue, m_busy and m_stop. Send and WaitDelivered take the device's lock first and
    // this one second; code holding this lock must not call into the device, or two threads could
    // block each other.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<DWORD> m_queue;
    // True from the moment a message leaves the queue until m_deliver has returned, a time when an
    // empty queue alone would look idle.
    bool m_busy = false;
    bool m_stop = false;
    // Must stay the last member: members are initialised in declaration order, and Run uses the
    // ones above as soon as the thread starts.
    std::thread m_thread;
};

// One object with two faces: a test drives it as VirtualMidiIn, while the backend lists it as
// InputDevice.
class VirtualIn final : public VirtualMidiIn, public InputDevice {
public:
    VirtualIn(std::string name, VirtualMidiInOptions options) : m_name(std::move(name)), m_options(options) {}

    const std::string& name() const override { return m_name; }
    std::string Name() const override { return m_name; }
    WORD Mid() const override { return m_options.mid; }
    WORD Pid() const override { return m_options.pid; }

    MMRESULT Open(Deliver deliver, std::unique_ptr<InputConnection>& connection) override
    {
        // A scripted refusal comes before the count, so opens() counts successful opens only.
        if (m_options.openResult != MMSYSERR_NOERROR)
            return m_options.openResult;
        std::lock_guard g(m_lock);
        if (m_open)
            return MMSYSERR_ALLOCATED;  // one handle at a time, as a hardware port
        auto c = std::make_unique<VirtualInConnection>(*this, std::move(deliver));
        // A plain pointer that owns nothing: the caller holds the connection, and Closed clears
        // this when it goes.
        m_open = c.get();
        ++m_opens;
        connection = std::move(c);
        return MMSYSERR_NOERROR;
    }

    void Closed(VirtualInConnection* c)
    {
        std::lock_guard g(m_lock);
        if (m_open == c)
            m_open = nullptr;
    }

    // Holding m_lock during Push keeps the connection alive, as its destructor has to pass through
    // Closed first. True means queued, not yet delivered.
    bool Send(DWORD message) override
    {
        std::lock_guard g(m_lock);
        if (!m_open)
            return false;
        m_open->Push(message);
        return true;
    }

    // With no open handle there is nothing to wait for, so the answer is true. Other calls that
    // need m_lock, such as Send or isOpen, block until the wait ends.
    bool WaitDelivered(std::chrono::milliseconds timeout) override
    {
        std::lock_guard g(m_lock);  // the connection cannot end while this waits
        return m_open ? m_open->WaitIdle(timeout) : true;
    }

    unsigned opens() const override
    {
        std::lock_guard g(m_lock);
        return m_opens;
    }
    bool isOpen() const override
    {
        std::lock_guard g(m_lock);
        return m_open != nullptr;
    }

private:
    const std::string m_name;
    const VirtualMidiInOptions m_options;
    mutable std::mutex m_lock;
    VirtualInConnection* m_open = nullptr;
    unsigned m_opens = 0;
};

VirtualInConnection::VirtualInConnection(VirtualIn& owner, Deliver deliver)
    : m_owner(owner), m_deliver(std::move(deliver)), m_thread([this] { Run(); })
{
}

// The order matters. Closed comes first, so that no Send or WaitDelivered can reach this object
// any more; then the thread is told to stop and joined before the members go. It must not run on
// the delivery thread, which would be joining itself.
VirtualInConnection::~VirtualInConnection()
{
    m_owner.Closed(this);
    {
        std::lock_guard g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void VirtualInConnection::Push(DWORD message)
{
    {
        std::lock_guard g(m_lock);
        m_queue.push_back(message);
    }
    m_wake.notify_one();
}

bool VirtualInConnection::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock g(m_lock);
    // A stop also ends the wait, since messages still queued by then are dropped and not
    // delivered.
    return m_idle.wait_for(g, timeout, [this] { return (m_queue.empty() && !m_busy) || m_stop; });
}

void VirtualInConnection::Run()
{
    std::unique_lock g(m_lock);
    for (;;) {
        m_wake.wait(g, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            break;
        const DWORD message = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        // Unlocked during the delivery, so that Push can queue more messages while a slow receiver
        // is at work.
        g.unlock();
        m_deliver(message);
        g.lock();
        m_busy = false;
        // With two messages queued, the first delivery leaves one behind and wakes nobody; the
        // second empties the queue and wakes the waiters.
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_queue.clear();
    m_idle.notify_all();
}

// Unlike the input, it accepts several open handles at once, and all of them record into the same
// two lists.
class VirtualOut final : public VirtualMidiOut, public OutputDevice {
public:
    VirtualOut(std::string name, VirtualMidiOutOptions options) : m_name(std::move(name)), m_options(std::move(options)) {}

    const std::string& name() const override { return m_name; }
    std::string Name() const override { return m_name; }
    WORD Mid() const override { return m_options.mid; }
    WORD Pid() const override { return m_options.pid; }
    WORD Technology() const override { return m_options.technology; }

    MMRESULT Open(const OutputOpen&, std::unique_ptr<OutputConnection>& connection) override
    {
        if (m_options.openResult != MMSYSERR_NOERROR)
            return m_options.openResult;
        // Runs without m_lock, so the hook may query this device. Any answer but MMSYSERR_NOERROR
        // becomes the result of the open, and nothing is counted.
        if (m_options.onOpen)
            if (const MMRESULT rc = m_options.onOpen(); rc != MMSYSERR_NOERROR)
                return rc;
        // Assigned before locking: if `connection` already held a connection to this device, its
        // destructor would take the same mutex.
        connection = std::make_unique<Connection>(*this);
        std::lock_guard g(m_lock);
        ++m_opens;
        ++m_openNow;
        return MMSYSERR_NOERROR;
    }

    std::vector<DWORD> messages() const override
    {
        std::lock_guard g(m_lock);
        return m_messages;
    }
    std::vector<std::vector<std::uint8_t>> longMessages() const override
    {
        std::lock_guard g(m_lock);
        return m_long;
    }
    // Counts short messages since the device was made, not since this call: after three messages,
    // a wait for 3 returns at once. Long messages do not count.
    bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const override
    {
        std::unique_lock g(m_lock);
        return m_arrived.wait_for(g, timeout, [&] { return m_messages.size() >= count; });
    }
    unsigned opens() const override
    {
        std::lock_guard g(m_lock);
        return m_opens;
    }
    bool isOpen() const override
    {
        std::lock_guard g(m_lock);
        return m_openNow != 0;
    }

private:
    class Connection : public OutputConnection {
    public:
        explicit Connection(VirtualOut& owner) : m_owner(owner) {}
        ~Connection() override
        {
            // Called unlocked and before the count falls, so isOpen() is still true inside the
            // hook.
            if (m_owner.m_options.onClose)
                m_owner.m_options.onClose();
            std::lock_guard g(m_owner.m_lock);
            --m_owner.m_openNow;
        }
        MMRESULT ShortMsg(DWORD message) override
        {
            // The sink runs before the message is recorded, so once WaitForMessages has seen a
            // message, its sink call has returned.
            if (m_owner.m_options.sink)
                m_owner.m_options.sink(message);
            {
                std::lock_guard g(m_owner.m_lock);
                m_owner.m_messages.push_back(message);
            }
            m_owner.m_arrived.notify_all();
            return MMSYSERR_NOERROR;
        }
        MMRESULT SysEx(const std::uint8_t* data, std::size_t size) override
        {
            std::lock_guard g(m_owner.m_lock);
            // Copies the bytes, so the caller may reuse its buffer after the call.
            m_owner.m_long.emplace_back(data, data + size);
            return MMSYSERR_NOERROR;
        }

    private:
        VirtualOut& m_owner;
    };

    const std::string m_name;
    const VirtualMidiOutOptions m_options;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_arrived;
    std::vector<DWORD> m_messages;
    std::vector<std::vector<std::uint8_t>> m_long;
    // m_opens only grows, while m_openNow follows the live connections: after two opens and one
    // close, opens() is 2 and isOpen() still true.
    unsigned m_opens = 0;
    unsigned m_openNow = 0;
};

class Virtual final : public MidiBackend {
public:
    void ListInputs(std::vector<std::shared_ptr<InputDevice>>& out) override
    {
        std::lock_guard g(m_lock);
        // Appends, leaving devices already in `out` in place.
        out.insert(out.end(), m_inputs.begin(), m_inputs.end());
    }
    void ListOutputs(std::vector<std::shared_ptr<OutputDevice>>& out) override
    {
        std::lock_guard g(m_lock);
        out.insert(out.end(), m_outputs.begin(), m_outputs.end());
    }

    std::mutex m_lock;
    std::vector<std::shared_ptr<InputDevice>> m_inputs;
    std::vector<std::shared_ptr<OutputDevice>> m_outputs;
};

Virtual& TheVirtual()
{
    // Allocated and never deleted, so no destructor takes the lists away from code still running
    // at exit.
    static Virtual* v = new Virtual;
    return *v;
}

}  // namespace

MidiBackend& VirtualBackend() { return TheVirtual(); }

std::shared_ptr<VirtualMidiIn> AddVirtualMidiIn(std::string name, VirtualMidiInOptions options)
{
    auto d = std::make_shared<VirtualIn>(std::move(name), options);
    Virtual& v = TheVirtual();
    std::lock_guard g(v.m_lock);
    // The list and the caller share ownership of the device.
    v.m_inputs.push_back(d);
    return d;
}

std::shared_ptr<VirtualMidiOut> AddVirtualMidiOut(std::string name, VirtualMidiOutOptions options)
{
    auto d = std::make_shared<VirtualOut>(std::move(name), std::move(options));
    Virtual& v = TheVirtual();
    std::lock_guard g(v.m_lock);
    v.m_outputs.push_back(d);
    return d;
}

// Drops only the lists' references: a device that a test or the layer still holds goes on working
// but is no longer listed.
void RemoveVirtualMidiDevices()
{
    Virtual& v = TheVirtual();
    std::lock_guard g(v.m_lock);
    v.m_inputs.clear();
    v.m_outputs.clear();
}

}  // namespace orbi::midi
