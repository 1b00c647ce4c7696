// The midiIn*/midiOut* layer over the backends: device lists, handles, callbacks, start and
// stop, running status of outputs.
#include "platform/midi/midi.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/midi/backend.h"

namespace orbi::midi {

// Joins the devices of the backends into one numbered list per direction and turns opened devices
// into handles for the client. The lists, the handle counter and the tables of open devices sit in
// one registry under one lock, and an open output has a lock of its own for its calls. Input goes
// from a backend's thread through Receive to the client's function; output goes from the client
// through WithOutput to the connection. A count call lists the devices afresh, so ids refer to the
// latest listing, while open handles keep their device alive.
void MidiLog(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "midi: %s\n", text);
}

// Length of a short message including its status byte, or 0 where none can be sent: a data byte,
// or the system exclusive bytes 0xF0 and 0xF7. For example 0x93 gives 3, 0xC5 gives 2 and 0xF8
// gives 1.
unsigned ShortMessageBytes(std::uint8_t status)
{
    if (status < 0x80)
        return 0;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0))
        return 3;
    if (status < 0xE0)
        return 2;
    switch (status) {
    case 0xF0:
    case 0xF7: return 0;
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
    }
}

// Completes a message that may lack its status byte, with `status` as the memory between calls and
// 0 meaning none. With 0x90 remembered, the data bytes 3C 40 arrive as 0x403C and come back as
// 0x403C90.
DWORD ResolveRunningStatus(DWORD packed, std::uint8_t& status)
{
    const std::uint8_t first = packed & 0xFF;
    if (first & 0x80) {
        // Channel statuses are remembered, 0xF0 to 0xF7 cancel the memory, and real-time bytes
        // from 0xF8 leave it alone, since they may come between the messages of a run.
        if (first < 0xF0)
            status = first;
        else if (first < 0xF8)
            status = 0;
        return packed;
    }
    // Data with nothing remembered gives 0, which ShortMessageBytes also maps to 0.
    if (status == 0)
        return 0;
    return (packed << 8 | status) & 0xFFFFFF;
}

void CopyName(char (&field)[MAXPNAMELEN], const std::string& name)
{
    std::size_t n = std::min<std::size_t>(name.size(), MAXPNAMELEN - 1);
    // name[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
    // inside a character, so n moves back to that character's lead byte and the whole character is
    // dropped.
    if (n < name.size())
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(field, name.data(), n);
    // Clears the whole rest of the field, at least one byte as n is at most MAXPNAMELEN - 1, so
    // the name is terminated and no old bytes stay behind it.
    std::memset(field + n, 0, MAXPNAMELEN - n);
}

// Leaves voices, notes and support flags untouched; they read as zero because midiOutGetDevCaps
// passes a zeroed record.
void OutputDevice::Caps(MIDIOUTCAPS& c) const
{
    c.wMid = Mid();
    c.wPid = Pid();
    c.vDriverVersion = 0x0100;
    CopyName(c.szPname, Name());
    c.wTechnology = Technology();
    c.wChannelMask = 0xFFFF;
}

namespace {

// The steady clock keeps message times from jumping when the system time is set.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One opened input. The connection's thread calls Receive while client threads start and stop it,
// hence the atomics; the other fields are set while opening, before started can become true.
struct OpenInput {
    std::shared_ptr<InputDevice> device;
    std::unique_ptr<InputConnection> connection;
    HMIDIIN handle = nullptr;
    MIDIINPROC callback = nullptr;
    DWORD_PTR instance = 0;
    std::atomic<bool> started{false};
    std::atomic<std::int64_t> startNs{0};

    void Notify(UINT message, DWORD_PTR p1, DWORD_PTR p2) const
    {
        if (callback)
            callback(handle, message, instance, p1, p2);
    }
    void Receive(DWORD message) const
    {
        // Messages before midiInStart or after midiInStop are dropped, not queued. The acquire
        // pairs with the release in midiInStart, so a thread that sees started also sees the
        // startNs stored before it.
        if (!started.load(std::memory_order_acquire))
            return;
        // Milliseconds since midiInStart, cut to a DWORD, so the count wraps to 0 after about 49.7
        // days.
        const std::int64_t ms = (NowNs() - startNs.load()) / 1'000'000;
        Notify(MIM_DATA, message, static_cast<DWORD_PTR>(static_cast<DWORD>(ms)));
    }
};

// One opened output. Calls reach it through WithOutput, which holds `lock` while they run.
struct OpenOutput {
    std::shared_ptr<OutputDevice> device;
    std::unique_ptr<OutputConnection> connection;
    HMIDIOUT handle = nullptr;
    MIDIOUTPROC callback = nullptr;
    DWORD_PTR instance = 0;
    std::mutex lock;  // running status, the connection's calls one at a time, `closed`
    RunningStatus running;
    bool closed = false;

    void Notify(UINT message, DWORD_PTR p1) const
    {
        // A driver's device reports to the client itself, so notifying here too would deliver the
        // message twice. This reads the connection, which must therefore still exist.
        if (callback && !connection->Notifies())
            callback(handle, message, instance, p1, 0);
    }
};

struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<InputDevice>> inputs;    // as the last midiInGetNumDevs listed them
    std::vector<std::shared_ptr<OutputDevice>> outputs;  // as the last midiOutGetNumDevs listed them
    bool inputsListed = false;
    bool outputsListed = false;
    // Shared by inputs and outputs and starting at 1, so a handle is not null and an input's
    // handle is not found among the outputs.
    std::uintptr_t nextHandle = 1;
    std::map<std::uintptr_t, std::shared_ptr<OpenInput>> openInputs;
    std::map<std::uintptr_t, std::shared_ptr<OpenOutput>> openOutputs;
};

Registry& Reg()
{
    static Registry* r = new Registry;  // alive until exit, also for late closes
    return *r;
}

MidiBackend* const* Backends()
{
    // The order here decides the device ids: ALSA devices come first, then drivers, then virtual
    // ones. The null entry ends the loops.
    static MidiBackend* const list[] = {&AlsaBackend(), &DriverBackend(), &VirtualBackend(), nullptr};
    return list;
}

// The caller holds r.lock. Inputs already open keep their device through their own shared_ptr when
// the list is replaced.
void ListInputsLocked(Registry& r)
{
    r.inputs.clear();
    for (MidiBackend* const* b = Backends(); *b; ++b)
        (*b)->ListInputs(r.inputs);
    r.inputsListed = true;
}

void ListOutputsLocked(Registry& r)
{
    r.outputs.clear();
    for (MidiBackend* const* b = Backends(); *b; ++b)
        (*b)->ListOutputs(r.outputs);
    r.outputsListed = true;
}

// Lists only if nothing has been listed yet, so an id keeps its meaning until the next
// midiInGetNumDevs. An id past the end gives null.
std::shared_ptr<InputDevice> InputAt(UINT_PTR id)
{
    Registry& r = Reg();
    std::lock_guard g(r.lock);
    if (!r.inputsListed)
        ListInputsLocked(r);
    return id < r.inputs.size() ? r.inputs[id] : nullptr;
}

std::shared_ptr<OutputDevice> OutputAt(UINT_PTR id)
{
    Registry& r = Reg();
    std::lock_guard g(r.lock);
    if (!r.outputsListed)
        ListOutputsLocked(r);
    return id < r.outputs.size() ? r.outputs[id] : nullptr;
}

// Returns shared ownership, so the object outlives a midiInClose on another thread for as long as
// the caller uses it.
std::shared_ptr<OpenInput> FindInput(HMIDIIN handle)
{
    Registry& r = Reg();
    std::lock_guard g(r.lock);
    auto it = r.openInputs.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == r.openInputs.end() ? nullptr : it->second;
}

std::shared_ptr<OpenOutput> FindOutput(HMIDIOUT handle)
{
    Registry& r = Reg();
    std::lock_guard g(r.lock);
    auto it = r.openOutputs.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == r.openOutputs.end() ? nullptr : it->second;
}

}  // namespace
}  // namespace orbi::midi

using namespace orbi::midi;

UINT midiInGetNumDevs()
{
    Registry& r = Reg();
    std::lock_guard g(r.lock);
    ListInputsLocked(r);
    return static_cast<UINT>(r.inputs.size());
}

MMRESULT midiInGetDevCaps(UINT_PTR deviceId, MIDIINCAPS* caps, UINT size)
{
    if (!caps)
        return MMSYSERR_INVALPARAM;
    std::shared_ptr<InputDevice> d = InputAt(deviceId);
    if (!d)
        return MMSYSERR_BADDEVICEID;
    MIDIINCAPS c{};
    c.wMid = d->Mid();
    c.wPid = d->Pid();
    c.vDriverVersion = 0x0100;
    CopyName(c.szPname, d->Name());
    // A caller with a smaller record gets just the leading part that fits.
    std::memcpy(caps, &c, std::min<std::size_t>(size, sizeof c));
    return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(HMIDIIN* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    if (!handle)
        return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    // Only no callback or a function is supported; window, thread and event callbacks are turned
    // down.
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION)
        return MMSYSERR_INVALFLAG;
    if (kind == CALLBACK_FUNCTION && callback == 0)
        return MMSYSERR_INVALPARAM;
    std::shared_ptr<InputDevice> d = InputAt(deviceId);
    if (!d)
        return MMSYSERR_BADDEVICEID;
    auto in = std::make_shared<OpenInput>();
    in->device = d;
    in->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<MIDIINPROC>(callback) : nullptr;
    in->instance = instance;
    // The connection holds this function and `in` holds the connection, so capturing the
    // shared_ptr would make a cycle that never frees.
    OpenInput* raw = in.get();  // the connection ends before `in` does
    // Messages may arrive from here on, before the handle is set; Receive drops them because
    // started is still false.
    const MMRESULT rc = d->Open([raw](DWORD message) { raw->Receive(message); }, in->connection);
    if (rc != MMSYSERR_NOERROR)
        return rc;
    Registry& r = Reg();
    {
        std::lock_guard g(r.lock);
        const std::uintptr_t id = r.nextHandle++;
        in->handle = reinterpret_cast<HMIDIIN>(id);
        r.openInputs[id] = in;
    }
    *handle = in->handle;
    // Sent after the handle is registered and stored for the client, and without the registry
    // lock, so the callback can already use the handle.
    in->Notify(MIM_OPEN, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN handle)
{
    std::shared_ptr<OpenInput> in = FindInput(handle);
    if (!in)
        return MMSYSERR_INVALHANDLE;
    // Starting a running input changes nothing, so its times go on; a start after a stop counts
    // from 0 again.
    if (!in->started.load()) {
        in->startNs.store(NowNs());
        in->started.store(true, std::memory_order_release);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN handle)
{
    std::shared_ptr<OpenInput> in = FindInput(handle);
    if (!in)
        return MMSYSERR_INVALHANDLE;
    in->started.store(false, std::memory_order_release);
    return MMSYSERR_NOERROR;
}

// Receive passes on short messages only and queues nothing, so stopping is all there is to reset.
MMRESULT midiInReset(HMIDIIN handle) { return midiInStop(handle); }

MMRESULT midiInClose(HMIDIIN handle)
{
    std::shared_ptr<OpenInput> in;
    {
        Registry& r = Reg();
        std::lock_guard g(r.lock);
        auto it = r.openInputs.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == r.openInputs.end())
            return MMSYSERR_INVALHANDLE;
        in = std::move(it->second);
        r.openInputs.erase(it);
    }
    in->started.store(false);
    // Waits for a running delivery, so it must happen outside the registry lock: a client callback
    // calling another midiIn function would need that lock, and both would wait forever.
    in->connection.reset();  // no delivery runs after this
    in->Notify(MIM_CLOSE, 0, 0);
    return MMSYSERR_NOERROR;
}

UINT midiOutGetNumDevs()
{
    Registry& r = Reg();
    std::lock_guard g(r.lock);
    ListOutputsLocked(r);
    return static_cast<UINT>(r.outputs.size());
}

MMRESULT midiOutGetDevCaps(UINT_PTR deviceId, MIDIOUTCAPS* caps, UINT size)
{
    if (!caps)
        return MMSYSERR_INVALPARAM;
    std::shared_ptr<OutputDevice> d = OutputAt(deviceId);
    if (!d)
        return MMSYSERR_BADDEVICEID;
    MIDIOUTCAPS c{};
    d->Caps(c);
    std::memcpy(caps, &c, std::min<std::size_t>(size, sizeof c));
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutOpen(HMIDIOUT* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    if (!handle)
        return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION)
        return MMSYSERR_INVALFLAG;
    if (kind == CALLBACK_FUNCTION && callback == 0)
        return MMSYSERR_INVALPARAM;
    std::shared_ptr<OutputDevice> d = OutputAt(deviceId);
    if (!d)
        return MMSYSERR_BADDEVICEID;
    Registry& r = Reg();
    auto out = std::make_shared<OpenOutput>();
    out->device = d;
    out->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<MIDIOUTPROC>(callback) : nullptr;
    out->instance = instance;
    {
        std::lock_guard g(r.lock);
        out->handle = reinterpret_cast<HMIDIOUT>(r.nextHandle++);  // known to a driver before it is listed
    }
    // The driver gets the client's flags unchanged, but a callback value only when it is a
    // function. The registry lock is not held, so a callback during the open can use the registry.
    const MMRESULT rc = d->Open({out->handle, kind == CALLBACK_FUNCTION ? callback : 0, instance, flags}, out->connection);
    if (rc != MMSYSERR_NOERROR)
        return rc;
    {
        std::lock_guard g(r.lock);
        // Listed only after the open succeeded; a failed open leaves its handle number unused.
        r.openOutputs[reinterpret_cast<std::uintptr_t>(out->handle)] = out;
    }
    *handle = out->handle;
    out->Notify(MOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

namespace {

// Runs `call` on the handle's open output under its lock; MMSYSERR_INVALHANDLE when the
// handle is unknown or closed.
template <typename Call>
MMRESULT WithOutput(HMIDIOUT handle, Call call)
{
    std::shared_ptr<OpenOutput> out = FindOutput(handle);
    if (!out)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard g(out->lock);
    // Another thread may have closed the output between the lookup and taking the lock, and then
    // its connection is gone.
    if (out->closed)
        return MMSYSERR_INVALHANDLE;
    return call(*out);
}

// The same for a call with a header, which must be present and whole.
template <typename Call>
MMRESULT WithHeader(HMIDIOUT handle, MIDIHDR* header, UINT size, Call call)
{
    // An unknown handle is reported ahead of a bad header.
    if (!header || size < sizeof(MIDIHDR))
        return FindOutput(handle) ? MMSYSERR_INVALPARAM : MMSYSERR_INVALHANDLE;
    return WithOutput(handle, call);
}

}  // namespace

MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message)
{
    return WithOutput(handle, [&](OpenOutput& out) {
        const DWORD full = out.running.Apply(message);
        const unsigned bytes = ShortMessageBytes(full & 0xFF);
        if (bytes == 0)
            return MMSYSERR_INVALPARAM;  // data without status, or system exclusive
        // Keeps the status byte whole, cuts data bytes to 7 bits and clears unused ones: 0x1285C0,
        // a two-byte message, goes out as 0x05C0.
        const DWORD mask = bytes == 1 ? 0xFF : bytes == 2 ? 0x7FFF : 0x7F7FFF;
        return out.connection->ShortMsg(full & mask);
    });
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size)
{
    return WithHeader(handle, header, size, [&](OpenOutput& out) {
        if (header->dwFlags & MHDR_PREPARED)
            return MMSYSERR_NOERROR;
        const MMRESULT rc = out.connection->Prepare(header, size);
        // MMSYSERR_NOTSUPPORTED means the connection leaves headers to this layer; any other
        // result, success included, is the driver's final answer.
        if (rc != MMSYSERR_NOTSUPPORTED)
            return rc;
        if (!header->lpData || header->dwBufferLength > kMaxLongMessageBytes)
            return MMSYSERR_INVALPARAM;
        // Clears flags left from an earlier use, as a stale MHDR_INQUEUE would make midiOutLongMsg
        // answer that the header is still playing.
        header->dwFlags = (header->dwFlags & ~(MHDR_DONE | MHDR_INQUEUE)) | MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size)
{
    return WithHeader(handle, header, size, [&](OpenOutput& out) {
        if (!(header->dwFlags & MHDR_PREPARED))
            return MMSYSERR_NOERROR;
        // A queued header still belongs to the driver, so it cannot be released yet.
        if (header->dwFlags & MHDR_INQUEUE)
            return MIDIERR_STILLPLAYING;
        const MMRESULT rc = out.connection->Unprepare(header, size);
        if (rc != MMSYSERR_NOTSUPPORTED)
            return rc;
        header->dwFlags &= ~MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT size)
{
    return WithHeader(handle, header, size, [&](OpenOutput& out) {
        if (!(header->dwFlags & MHDR_PREPARED))
            return MIDIERR_UNPREPARED;
        if (header->dwFlags & MHDR_INQUEUE)
            return MIDIERR_STILLPLAYING;
        if (out.connection->Notifies())
            return out.connection->LongMsg(header, size);
        // Done is cleared before sending and set only on success, so after a failure the header
        // does not look finished and no MOM_DONE is sent.
        header->dwFlags &= ~MHDR_DONE;
        const MMRESULT rc =
            out.connection->SysEx(reinterpret_cast<const std::uint8_t*>(header->lpData), header->dwBufferLength);
        if (rc != MMSYSERR_NOERROR)
            return rc;
        // Set before the notification, so the callback already sees the header as done.
        header->dwFlags |= MHDR_DONE;
        out.Notify(MOM_DONE, reinterpret_cast<DWORD_PTR>(header));
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiOutReset(HMIDIOUT handle)
{
    return WithOutput(handle, [](OpenOutput& out) {
        MMRESULT rc = out.connection->Reset();
        if (rc != MMSYSERR_NOTSUPPORTED)
            return rc;
        rc = MMSYSERR_NOERROR;
        // Sends two controllers with value 0 on each of the 16 channels, for example 0x40B2 and
        // 0x7BB2 on channel index 2. They go straight to the connection, so the client's running
        // status is unaffected. An error does not stop the loop; the first one is returned.
        for (DWORD ch = 0; ch < 16; ++ch) {
            const MMRESULT a = out.connection->ShortMsg(0xB0 | ch | 64u << 8);   // sustain off
            const MMRESULT b = out.connection->ShortMsg(0xB0 | ch | 123u << 8);  // all notes off
            if (rc == MMSYSERR_NOERROR)
                rc = a != MMSYSERR_NOERROR ? a : b;
        }
        return rc;
    });
}

MMRESULT midiOutClose(HMIDIOUT handle)
{
    std::shared_ptr<OpenOutput> out = FindOutput(handle);
    if (!out)
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard g(out->lock);  // a call on another thread finishes first
        if (out->closed)
            return MMSYSERR_INVALHANDLE;
        // On refusal nothing has changed: the handle stays listed and usable, and the client can
        // close it again later.
        if (const MMRESULT rc = out->connection->Close())
            return rc;
        out->closed = true;
        // Must come before the reset, because Notify asks the connection whether it notifies
        // itself.
        out->Notify(MOM_CLOSE, 0);
        out->connection.reset();
    }
    Registry& r = Reg();
    std::lock_guard g(r.lock);
    // The output's own lock is already released, so the two locks are not nested here. Until this
    // erase the handle can still be found, but `closed` turns calls away.
    r.openOutputs.erase(reinterpret_cast<std::uintptr_t>(handle));
    return MMSYSERR_NOERROR;
}

// Lets a driver call the client's function with the callback and flags it got at MODM_OPEN. FALSE
// means nothing was called, either because there is no callback or because it is not a function.
extern "C" BOOL DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message, DWORD_PTR instance,
                               DWORD_PTR p1, DWORD_PTR p2)
{
    if (callback == 0 || (flags & DCB_TYPEMASK) != DCB_FUNCTION)
        return FALSE;
    reinterpret_cast<MIDIOUTPROC>(callback)(reinterpret_cast<HMIDIOUT>(device), message, instance, p1, p2);
    return TRUE;
}

// Default answer for driver messages: 1 for those from DRV_LOAD to DRV_FREE, 0 for others. A
// DriverProc that passes DRV_LOAD on to it thus accepts loading, since the driver backend takes 0
// as a refusal.
extern "C" LRESULT DefDriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM, LPARAM)
{
    return message >= DRV_LOAD && message <= DRV_FREE ? 1 : 0;
}
