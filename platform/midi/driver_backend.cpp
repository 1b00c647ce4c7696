// Installable MIDI output drivers: modules loaded by name from a folder, each asked for its
// devices at every listing and called through its modMessage as the multimedia system calls
// such drivers. A module is loaded once per process and never unloaded: its devices may be
// open anywhere in the process.
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/midi/backend.h"
#include "platform/registry/registry.h"

namespace orbi::midi {

namespace {

constexpr const char* kDefaultDriver = "orbimidi";

// One loaded module (or one that could not be used: `mod` null).
struct DriverModule {
    std::string path;
    DRIVERPROC proc = nullptr;
    MODMESSAGE mod = nullptr;
};

// The name of a driver's caps: UTF-16, terminated or filling the field.
std::string NameOf(const MIDIOUTCAPSW& caps)
{
    char16_t units[kMaxDriverNameChars];
    std::memcpy(units, caps.szPname, sizeof units);  // by value: the record is packed
    std::size_t n = 0;
    while (n < kMaxDriverNameChars && units[n] != 0)
        ++n;
    return Utf16ToUtf8(std::u16string_view(units, n));
}

class DriverConnection final : public OutputConnection {
public:
    DriverConnection(std::shared_ptr<const DriverModule> module, UINT device, DWORD_PTR instance)
        : m_module(std::move(module)), m_device(device), m_instance(instance)
    {
    }
    ~DriverConnection() override
    {
        if (!m_closed)
            Call(MODM_CLOSE, 0, 0);  // the handle goes without a close the driver accepted
    }

    MMRESULT ShortMsg(DWORD message) override { return Call(MODM_DATA, message, 0); }
    MMRESULT SysEx(const std::uint8_t*, std::size_t) override { return MMSYSERR_NOTSUPPORTED; }
    bool Notifies() const override { return true; }
    MMRESULT LongMsg(MIDIHDR* header, UINT size) override
    {
        return Call(MODM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), size);
    }
    MMRESULT Prepare(MIDIHDR* header, UINT size) override
    {
        return Call(MODM_PREPARE, reinterpret_cast<DWORD_PTR>(header), size);
    }
    MMRESULT Unprepare(MIDIHDR* header, UINT size) override
    {
        return Call(MODM_UNPREPARE, reinterpret_cast<DWORD_PTR>(header), size);
    }
    MMRESULT Reset() override { return Call(MODM_RESET, 0, 0); }
    MMRESULT Close() override
    {
        const MMRESULT rc = Call(MODM_CLOSE, 0, 0);
        m_closed = rc == MMSYSERR_NOERROR;
        return rc;
    }

private:
    MMRESULT Call(UINT message, DWORD_PTR p1, DWORD_PTR p2)
    {
        return m_module->mod(m_device, message, m_instance, p1, p2);
    }

    const std::shared_ptr<const DriverModule> m_module;
    const UINT m_device;
    const DWORD_PTR m_instance;
    bool m_closed = false;
};

class DriverOut final : public OutputDevice {
public:
    DriverOut(std::shared_ptr<const DriverModule> module, UINT device, const MIDIOUTCAPSW& caps)
        : m_module(std::move(module)), m_device(device), m_caps(caps), m_name(NameOf(caps))
    {
    }

    std::string Name() const override { return m_name; }
    WORD Mid() const override { return m_caps.wMid; }
    WORD Pid() const override { return m_caps.wPid; }
    WORD Technology() const override { return m_caps.wTechnology; }
    void Caps(MIDIOUTCAPS& c) const override
    {
        c.wMid = m_caps.wMid;
        c.wPid = m_caps.wPid;
        c.vDriverVersion = m_caps.vDriverVersion;
        CopyName(c.szPname, m_name);
        c.wTechnology = m_caps.wTechnology;
        c.wVoices = m_caps.wVoices;
        c.wNotes = m_caps.wNotes;
        c.wChannelMask = m_caps.wChannelMask;
        c.dwSupport = m_caps.dwSupport;
    }

    MMRESULT Open(const OutputOpen& how, std::unique_ptr<OutputConnection>& connection) override
    {
        MIDIOPENDESC desc{};
        desc.hMidi = how.handle;
        desc.dwCallback = how.callback;
        desc.dwInstance = how.instance;
        DWORD_PTR instance = 0;  // the driver's value for this open device
        const MMRESULT rc = m_module->mod(m_device, MODM_OPEN, reinterpret_cast<DWORD_PTR>(&instance),
                                          reinterpret_cast<DWORD_PTR>(&desc), how.flags);
        if (rc != MMSYSERR_NOERROR)
            return rc;
        connection = std::make_unique<DriverConnection>(m_module, m_device, instance);
        return MMSYSERR_NOERROR;
    }

private:
    const std::shared_ptr<const DriverModule> m_module;
    const UINT m_device;
    const MIDIOUTCAPSW m_caps;
    const std::string m_name;
};

class Drivers final : public MidiBackend {
public:
    void ListInputs(std::vector<std::shared_ptr<InputDevice>>&) override {}

    void ListOutputs(std::vector<std::shared_ptr<OutputDevice>>& out) override
    {
        for (const std::shared_ptr<const DriverModule>& module : Modules()) {
            const DWORD count = module->mod(0, MODM_GETNUMDEVS, 0, 0, 0);
            for (UINT id = 0; id < count; ++id) {
                MIDIOUTCAPSW caps{};
                if (module->mod(id, MODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(&caps), sizeof caps) ==
                    MMSYSERR_NOERROR)
                    out.push_back(std::make_shared<DriverOut>(module, id, caps));
            }
        }
    }

    void Set(std::string folder, std::vector<std::string> names)
    {
        std::lock_guard g(m_lock);
        m_folder = std::move(folder);
        m_names = std::move(names);
        m_set = true;
        m_named = true;
    }

    void SetFolder(std::string folder)
    {
        std::lock_guard g(m_lock);
        m_folder = std::move(folder);
        m_set = true;
        m_named = false;
    }

private:
    // The usable modules of the current list, loaded on first use.
    std::vector<std::shared_ptr<const DriverModule>> Modules()
    {
        std::vector<std::string> listed;
        {
            std::lock_guard g(m_lock);
            if (!m_named)
                listed = MidiDriverNames();  // the registry: read without the lock held
        }
        std::lock_guard g(m_lock);
        if (!m_set) {
            m_folder = ModuleDirectory();
            m_set = true;
        }
        if (!m_named)
            m_names = std::move(listed);
        std::vector<std::shared_ptr<const DriverModule>> usable;
        for (const std::string& name : m_names) {
            const std::string path = PathJoin(m_folder, name + ".so");
            auto it = m_loaded.find(path);
            if (it == m_loaded.end()) {
                if (access(path.c_str(), F_OK) != 0)
                    continue;  // not installed here; looked for again at the next listing
                it = m_loaded.emplace(path, Load(path)).first;
            }
            if (it->second->mod)
                usable.push_back(it->second);
        }
        return usable;
    }

    // Loads a module and opens it as a driver; one without its entries, or one that
    // refuses to load, stays listed as unusable (and is said once).
    std::shared_ptr<const DriverModule> Load(const std::string& path)
    {
        auto module = std::make_shared<DriverModule>();
        module->path = path;
        void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            MidiLog("MIDI driver %s cannot be loaded: %s", path.c_str(), dlerror());
            return module;
        }
        auto proc = reinterpret_cast<DRIVERPROC>(dlsym(dl, "DriverProc"));
        auto mod = reinterpret_cast<MODMESSAGE>(dlsym(dl, "modMessage"));
        if (!proc || !mod) {
            MidiLog("%s is no MIDI driver (DriverProc or modMessage missing)", path.c_str());
            dlclose(dl);
            return module;
        }
        const auto driver = reinterpret_cast<HDRVR>(m_loaded.size() + 1);
        if (proc(0, driver, DRV_LOAD, 0, 0) == 0) {
            MidiLog("MIDI driver %s refused to load", path.c_str());
            return module;  // its code may have started something: it stays mapped
        }
        proc(0, driver, DRV_ENABLE, 0, 0);
        proc(0, driver, DRV_OPEN, 0, 0);
        module->proc = proc;
        module->mod = mod;
        return module;
    }

    std::mutex m_lock;
    bool m_set = false;    // the folder is chosen
    bool m_named = false;  // the names are chosen (else the driver list's)
    std::string m_folder;
    std::vector<std::string> m_names;
    std::map<std::string, std::shared_ptr<const DriverModule>> m_loaded;  // by path, kept for the process
};

Drivers& TheDrivers()
{
    static Drivers* d = new Drivers;
    return *d;
}

}  // namespace

MidiBackend& DriverBackend() { return TheDrivers(); }

void SetMidiDriverModules(std::string folder, std::vector<std::string> names)
{
    TheDrivers().Set(std::move(folder), std::move(names));
}

void SetMidiDriverFolder(std::string folder) { TheDrivers().SetFolder(std::move(folder)); }

std::vector<std::string> MidiDriverNames()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMidiDriverListKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {kDefaultDriver};
    std::vector<std::pair<unsigned long, std::string>> numbered;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameSize = sizeof name;
        DWORD type = REG_NONE, dataSize = 0;
        LONG rc = RegEnumValue(key, index, name, &nameSize, nullptr, &type, nullptr, &dataSize);
        if (rc == ERROR_MORE_DATA)
            continue;  // a name over 255 bytes is no driver entry
        if (rc != ERROR_SUCCESS)
            break;
        const std::string_view n(name, nameSize);
        if (type != REG_SZ || n.size() < 4 || AsciiLower(n.substr(0, 4)) != "midi" || n.size() > 12)
            continue;
        const std::string_view suffix = n.substr(4);
        if (suffix.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const unsigned long number = suffix.empty() ? 0 : std::stoul(std::string(suffix));
        std::vector<BYTE> data(dataSize + 1);
        DWORD got = dataSize;
        if (RegQueryValueEx(key, name, nullptr, &type, data.data(), &got) != ERROR_SUCCESS || type != REG_SZ)
            continue;
        std::string module(reinterpret_cast<const char*>(data.data()), got);
        module = module.substr(0, module.find('\0'));
        if (module.empty() || module.find_first_of("/\\") != std::string::npos)
            continue;  // no plain file name
        const std::string ext = AsciiLower(PathExtension(module));
        if (ext == "dll" || ext == "so")
            module = PathWithExtension(module, "");
        if (!module.empty())
            numbered.emplace_back(number, module);
    }
    RegCloseKey(key);
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& entry : numbered)
        names.push_back(std::move(entry.second));
    return names;
}

}  // namespace orbi::midi
