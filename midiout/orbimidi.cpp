// The MIDI output driver: four devices that forward short messages to the engine's ports
// through rivlink32, loaded into the process at the first open that finds the engine.
#include "midiout/orbimidi.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

namespace orbi::midiout {
namespace {

// The open records of this process; what is left when the module is unloaded goes with it.
class RecordHeap {
public:
    ~RecordHeap()
    {
        for (MidiOutOpenRecord* r : m_records)
            delete r;
    }
    MidiOutOpenRecord* Allocate()
    {
        auto* r = new (std::nothrow) MidiOutOpenRecord{};
        if (!r)
            return nullptr;
        try {
            std::lock_guard g(m_lock);
            m_records.insert(r);
        } catch (const std::bad_alloc&) {
            delete r;
            return nullptr;
        }
        return r;
    }
    void Free(MidiOutOpenRecord* r)
    {
        {
            std::lock_guard g(m_lock);
            m_records.erase(r);
        }
        delete r;
    }

private:
    std::mutex m_lock;
    std::unordered_set<MidiOutOpenRecord*> m_records;
};

RecordHeap g_heap;

// rivlink32 in this process: kept from the first open that finds the engine on, for as long
// as this module stays loaded. Opens and closes on any thread change it: under the lock.
class EngineLink {
public:
    // One more use; false (and nothing kept) while the engine is not there for this process.
    bool Acquire()
    {
        std::lock_guard g(m_lock);
        if (!m_module && !Load())
            return false;
        ++m_uses;
        return true;
    }
    void Release()
    {
        std::lock_guard g(m_lock);
        if (m_uses > 0)
            --m_uses;
    }
    void* Entry(const char* name)
    {
        std::lock_guard g(m_lock);
        return m_module ? dlsym(m_module, name) : nullptr;
    }

private:
    bool Load()
    {
        // The library keeps per-process state for the life of the process (its attach, an
        // exit handler): freeing it drops the handle but never unmaps it.
        const std::string path = Folder() + "/" + kLinkLibrary;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module)
            return false;
        using LoadedFn = int (*)();
        auto loaded = reinterpret_cast<LoadedFn>(dlsym(module, "IsSynthesizerLoaded"));
        if (!loaded || loaded() == 0) {
            dlclose(module);  // asked again at the next open
            return false;
        }
        m_module = module;
        return true;
    }
    // The folder of this module.
    static std::string Folder()
    {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&modMessage), &info) == 0 || !info.dli_fname)
            return ".";
        std::string path = info.dli_fname;
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? "." : path.substr(0, slash);
    }

    std::mutex m_lock;
    void* m_module = nullptr;
    unsigned m_uses = 0;
};

EngineLink g_link;

void Notify(const MidiOutOpenRecord& r, UINT message, DWORD_PTR p1)
{
    DriverCallback(r.callback, r.flags >> 16, reinterpret_cast<HDRVR>(r.handle), message, r.instance, p1, 0);
}

DWORD GetCaps(UINT port, DWORD_PTR buffer, DWORD_PTR size)
{
    if (buffer == 0)
        return MMSYSERR_INVALPARAM;
    MIDIOUTCAPSW caps{};
    caps.wMid = kMid;
    caps.wPid = kPid;
    caps.vDriverVersion = kDriverVersion;
    if (port < kPorts) {
        char name[kMaxDriverNameChars];
        std::snprintf(name, sizeof name, "%s: Port %x", kDeviceName, port + 1);
        for (unsigned i = 0; name[i] != '\0'; ++i)
            caps.szPname[i] = static_cast<char16_t>(name[i]);
    }
    caps.wTechnology = MOD_MIDIPORT;
    caps.wChannelMask = 0xFFFF;
    caps.dwSupport = kSupport;
    std::memcpy(reinterpret_cast<void*>(buffer), &caps, std::min<DWORD_PTR>(size, sizeof caps));
    return MMSYSERR_NOERROR;
}

DWORD Open(UINT port, DWORD_PTR instanceSlot, DWORD_PTR description, DWORD_PTR flags)
{
    if (instanceSlot == 0 || description == 0)
        return MMSYSERR_INVALPARAM;
    const bool linked = g_link.Acquire();
    MidiOutOpenRecord* r = g_heap.Allocate();
    if (!r) {
        if (linked)
            g_link.Release();
        return MMSYSERR_NOMEM;
    }
    MIDIOPENDESC desc;
    std::memcpy(&desc, reinterpret_cast<const void*>(description), sizeof desc);
    r->kind = kRecordKind;
    r->callback = desc.dwCallback;
    r->instance = desc.dwInstance;
    r->handle = desc.hMidi;
    r->flags = static_cast<DWORD>(flags);
    if (linked) {
        r->open = reinterpret_cast<OpenEntry>(g_link.Entry("OpenRiverlinkMidiEx"));
        r->close = reinterpret_cast<CloseEntry>(g_link.Entry("CloseRiverlinkMidi"));
        r->send = reinterpret_cast<SendEntry>(g_link.Entry("SendRiverlinkMidiEx"));
    }
    if (r->open && r->open(port << 24 | kVoiceCap, kOpenThroughStation) != 0) {
        g_heap.Free(r);
        g_link.Release();
        return MMSYSERR_ERROR;
    }
    std::memcpy(reinterpret_cast<void*>(instanceSlot), &r, sizeof r);
    Notify(*r, MOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

DWORD Close(UINT port, MidiOutOpenRecord* r)
{
    if (r->close)
        r->close(port);
    Notify(*r, MOM_CLOSE, 0);
    const bool linked = r->open != nullptr || r->send != nullptr;
    g_heap.Free(r);
    if (linked)
        g_link.Release();
    return MMSYSERR_NOERROR;
}

DWORD LongData(const MidiOutOpenRecord& r, DWORD_PTR p1)
{
    auto* header = reinterpret_cast<MIDIHDR*>(p1);
    if (!header)
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED))
        return MIDIERR_UNPREPARED;
    header->dwFlags |= MHDR_DONE;  // system exclusive has no effect on the engine
    Notify(r, MOM_DONE, p1);
    return MMSYSERR_NOERROR;
}

}  // namespace
}  // namespace orbi::midiout

using namespace orbi::midiout;

ORBIMIDI_API LRESULT DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM p1, LPARAM p2)
{
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_DISABLE:
    case DRV_FREE:
        return 1;
    case DRV_CONFIGURE:
    case DRV_QUERYCONFIGURE:
        return 0;
    case DRV_INSTALL:
        return DRVCNF_RESTART;
    default:
        return DefDriverProc(driverId, driver, message, p1, p2);
    }
}

ORBIMIDI_API DWORD modMessage(UINT port, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2)
{
    if (message == MODM_GETNUMDEVS)
        return kPorts;
    if (message == MODM_GETDEVCAPS)
        return GetCaps(port, p1, p2);
    if (port >= kPorts)
        return MMSYSERR_NOTSUPPORTED;
    if (message == MODM_OPEN)
        return Open(port, instance, p1, p2);
    auto* r = reinterpret_cast<MidiOutOpenRecord*>(instance);
    switch (message) {
    case MODM_CLOSE:
        return r ? Close(port, r) : MMSYSERR_INVALHANDLE;
    case MODM_DATA:
        if (r && r->send)
            r->send(port, static_cast<DWORD>(p1));
        return MMSYSERR_NOERROR;
    case MODM_LONGDATA:
        return r ? LongData(*r, p1) : MMSYSERR_INVALHANDLE;
    case MODM_RESET:
    case MODM_GETVOLUME:
    case MODM_SETVOLUME:
    case MODM_CACHEPATCHES:
    case MODM_CACHEDRUMPATCHES:
        return MMSYSERR_NOERROR;
    default:  // prepare and unprepare too: the multimedia layer prepares headers itself
        return MMSYSERR_NOTSUPPORTED;
    }
}
