// The scripted MIDI output driver module of the platform's tests (see script_driver.h).
#include "platform/midi/tests/script_driver.h"

#include <cstring>

using namespace orbi::midi::testing;

namespace {

// One instance per loaded module, shared by the exported functions below. Apart from device
// listing, which touches none of it, the entry points write it under its lock.
ScriptDriver g_driver;

// Heap record of one open handle. MODM_OPEN stores its address through the instance pointer, later
// messages bring that address back as `instance`, and MODM_CLOSE deletes it.
struct OpenDevice {
    UINT device;
    MIDIOPENDESC desc;
    // The callback type sits in the upper half, hence the shift in Notify: CALLBACK_FUNCTION,
    // 0x00030000, becomes 3, which is DCB_FUNCTION.
    DWORD flags;
};

// Call with g_driver.lock released: the callback may send the driver another message, and
// modMessage would then lock a mutex its own thread holds.
void Notify(const OpenDevice& d, UINT message, DWORD_PTR p1)
{
    DriverCallback(d.desc.dwCallback, d.flags >> 16, reinterpret_cast<HDRVR>(d.desc.hMidi), message, d.desc.dwInstance,
                   p1, 0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ScriptDriver* ScriptDriverState() { return &g_driver; }

extern "C" __attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1,
                                                                   LPARAM p2)
{
    {
        std::lock_guard g(g_driver.lock);
        g_driver.driverMessages.push_back(message);
    }
    // DRV_OPEN succeeds with a nonzero answer; zero would refuse the load.
    return message == DRV_OPEN ? 7 : DefDriverProc(id, driver, message, p1, p2);
}

extern "C" __attribute__((visibility("default"))) DWORD modMessage(UINT device, UINT message, DWORD_PTR instance,
                                                                 DWORD_PTR p1, DWORD_PTR p2)
{
    if (message == MODM_GETNUMDEVS)
        return 2;
    if (message == MODM_GETDEVCAPS) {
        if (device > 1)
            return MMSYSERR_BADDEVICEID;
        MIDIOUTCAPSW caps{};
        caps.wMid = 0x55;
        caps.wPid = 0x66 + device;
        caps.vDriverVersion = 0x0203;
        const char16_t* name = device == 0 ? u"Script Out A" : u"Scr\u00EEpt \U0001D11E B";
        for (unsigned i = 0; name[i]; ++i)
            caps.szPname[i] = name[i];
        caps.wTechnology = MOD_SYNTH;
        caps.wVoices = 24;
        caps.wNotes = 48;
        caps.wChannelMask = 0x00FF;
        caps.dwSupport = 5;
        // A caller with a shorter structure gets just the leading p2 bytes.
        std::memcpy(reinterpret_cast<void*>(p1), &caps, std::min<std::size_t>(p2, sizeof caps));
        return MMSYSERR_NOERROR;
    }
    std::unique_lock g(g_driver.lock);
    g_driver.calls.push_back({device, message, instance, p1, p2});
    switch (message) {
    case MODM_OPEN: {
        // The refused call is already in `calls`, but it adds nothing to `opens` and allocates
        // nothing.
        if (device == 1 && g_driver.openAnswer != MMSYSERR_NOERROR)
            return g_driver.openAnswer;
        // The description is copied because Notify still needs it at close, long after this
        // message has returned.
        auto* open = new OpenDevice{device, *reinterpret_cast<MIDIOPENDESC*>(p1), static_cast<DWORD>(p2)};
        g_driver.opens.push_back({open->desc.hMidi, open->desc.dwCallback, open->desc.dwInstance, open->flags,
                                  reinterpret_cast<DWORD_PTR>(open)});
        *reinterpret_cast<DWORD_PTR*>(instance) = reinterpret_cast<DWORD_PTR>(open);
        g.unlock();
        Notify(*open, MOM_OPEN, 0);
        return MMSYSERR_NOERROR;
    }
    case MODM_CLOSE: {
        // A refused close keeps the record, so the handle stays usable and can be closed again.
        if (g_driver.closeAnswer != MMSYSERR_NOERROR)
            return g_driver.closeAnswer;
        g.unlock();
        auto* open = reinterpret_cast<OpenDevice*>(instance);
        Notify(*open, MOM_CLOSE, 0);
        delete open;
        return MMSYSERR_NOERROR;
    }
    case MODM_DATA:
        g_driver.data.emplace_back(instance, static_cast<DWORD>(p1));
        return MMSYSERR_NOERROR;
    case MODM_LONGDATA: {
        auto* header = reinterpret_cast<MIDIHDR*>(p1);
        // Set before MOM_DONE, so that the callback already sees a finished header.
        header->dwFlags |= MHDR_DONE;
        g.unlock();
        Notify(*reinterpret_cast<OpenDevice*>(instance), MOM_DONE, p1);
        return MMSYSERR_NOERROR;
    }
    case MODM_RESET:
        return MMSYSERR_NOERROR;
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
}
