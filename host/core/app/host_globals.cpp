// Process-wide objects, registry helpers and the panel list.
#include "host/core/app/host_globals.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/registry/registry.h"

namespace orbi::host {

namespace {

DWORD g_startupFlags = 0;
CHostDocument* g_document = nullptr;
CFrameServices* g_frame = nullptr;
std::array<void*, kHostObjectCount> g_objects{};
struct Maker {
    GlobalObjectCreate create;
    GlobalObjectDestroy destroy;
};
std::array<Maker, kHostObjectCount> g_makers{};
std::array<CPanelNotify*, kHostPanelCount> g_panels{};
int g_currentPort = 0;
BYTE* g_noteOnBuffer = nullptr;

int Index(HostObject place)
{
    const int i = static_cast<int>(place);
    return i >= 0 && i < kHostObjectCount ? i : -1;
}

int Index(HostPanel place)
{
    const int i = static_cast<int>(place);
    return i >= 0 && i < kHostPanelCount ? i : -1;
}

// Opens a key for query; the key is closed by the holder on every path.
struct OpenKey {
    HKEY key = nullptr;
    ~OpenKey()
    {
        if (key)
            RegCloseKey(key);
    }
};

}  // namespace

DWORD GetStartupFlags() { return g_startupFlags; }
void SetStartupFlags(DWORD flags) { g_startupFlags = flags; }
bool IsDiagnosticMode() { return g_startupFlags == kStartupDiagnostic; }

// ---------------------------------------------------------------------------------------------
// Registry helpers

bool WriteRegistryInt(const char* subKey, const char* name, int value)
{
    if (!subKey || !name)
        return false;
    OpenKey k;
    char keyClass[] = "REG_DWORD";
    if (RegCreateKeyEx(HKEY_CURRENT_USER, subKey, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &k.key, nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD data = static_cast<DWORD>(value);
    return RegSetValueEx(k.key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) ==
           ERROR_SUCCESS;
}

bool WriteRegistryString(const char* subKey, const char* name, const char* text)
{
    if (!subKey || !name)
        return false;
    OpenKey k;
    char keyClass[] = "REG_SZ";
    if (RegCreateKeyEx(HKEY_CURRENT_USER, subKey, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &k.key, nullptr) != ERROR_SUCCESS)
        return false;
    if (!text) {
        const LONG rc = RegDeleteValue(k.key, name);
        return rc == ERROR_SUCCESS || rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    return RegSetValueEx(k.key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                         static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

std::string GetRegistryString(const char* subKey, const char* name, const char* defaultText)
{
    const std::string fallback = defaultText ? defaultText : "";
    if (!subKey || !name)
        return fallback;
    OpenKey k;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, subKey, 0, KEY_QUERY_VALUE, &k.key) != ERROR_SUCCESS)
        return fallback;
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(k.key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return fallback;
    std::vector<BYTE> data(size);
    if (RegQueryValueEx(k.key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return fallback;
    // The stored text up to its terminator (a value written without one ends at its size).
    const auto* begin = reinterpret_cast<const char*>(data.data());
    return std::string(begin, strnlen(begin, size));
}

int GetRegistryInt(const char* subKey, const char* name, int defaultValue)
{
    if (!subKey || !name)
        return defaultValue;
    OpenKey k;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, subKey, 0, KEY_QUERY_VALUE, &k.key) != ERROR_SUCCESS)
        return defaultValue;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueEx(k.key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        size == 0)
        return defaultValue;
    return static_cast<int>(value);
}

int GetProfileInt(const char* name, int defaultValue) { return GetRegistryInt(kHostSettingsKey, name, defaultValue); }
bool WriteProfileInt(const char* name, int value) { return WriteRegistryInt(kHostSettingsKey, name, value); }
std::string GetProfileString(const char* name, const char* defaultText)
{
    return GetRegistryString(kHostSettingsKey, name, defaultText);
}
bool WriteProfileString(const char* name, const char* text) { return WriteRegistryString(kHostSettingsKey, name, text); }

// ---------------------------------------------------------------------------------------------
// Objects

void SetHostDocument(CHostDocument* document) { g_document = document; }
CHostDocument* GetHostDocument() { return g_document; }
void SetFrameServices(CFrameServices* frame) { g_frame = frame; }
CFrameServices* GetFrameServices() { return g_frame; }

void SetHostObject(HostObject place, void* object)
{
    if (const int i = Index(place); i >= 0)
        g_objects[static_cast<std::size_t>(i)] = object;
}

void* GetHostObject(HostObject place)
{
    const int i = Index(place);
    return i >= 0 ? g_objects[static_cast<std::size_t>(i)] : nullptr;
}

void SetGlobalObjectMaker(HostObject place, GlobalObjectCreate create, GlobalObjectDestroy destroy)
{
    if (const int i = Index(place); i >= 0)
        g_makers[static_cast<std::size_t>(i)] = Maker{std::move(create), std::move(destroy)};
}

bool CreateGlobalObject(HostObject place)
{
    const int i = Index(place);
    if (i < 0)
        return false;
    auto& slot = g_objects[static_cast<std::size_t>(i)];
    const auto& maker = g_makers[static_cast<std::size_t>(i)];
    if (!slot && maker.create)
        slot = maker.create();
    return slot != nullptr;
}

void DestroyGlobalObject(HostObject place)
{
    const int i = Index(place);
    if (i < 0)
        return;
    auto& slot = g_objects[static_cast<std::size_t>(i)];
    void* object = slot;
    slot = nullptr;
    const auto& maker = g_makers[static_cast<std::size_t>(i)];
    if (object && maker.destroy)
        maker.destroy(object);
}

int GetCurrentPort() { return g_currentPort; }
void SetCurrentPort(int port)
{
    if (port >= 0 && port <= 3)
        g_currentPort = port;
}

BYTE* GetNoteOnBuffer() { return g_noteOnBuffer; }
void SetNoteOnBuffer(BYTE* buffer) { g_noteOnBuffer = buffer; }

// ---------------------------------------------------------------------------------------------
// Panels

void RegisterPanel(HostPanel place, CPanelNotify* panel)
{
    if (const int i = Index(place); i >= 0)
        g_panels[static_cast<std::size_t>(i)] = panel;
}

void UnregisterPanel(HostPanel place, CPanelNotify* panel)
{
    const int i = Index(place);
    if (i >= 0 && g_panels[static_cast<std::size_t>(i)] == panel)
        g_panels[static_cast<std::size_t>(i)] = nullptr;
}

CPanelNotify* GetPanel(HostPanel place)
{
    const int i = Index(place);
    return i >= 0 ? g_panels[static_cast<std::size_t>(i)] : nullptr;
}

CPanelNotify* GetPortPanel(int port)
{
    return port >= 0 && port <= 3 ? g_panels[static_cast<std::size_t>(port)] : nullptr;
}

int BroadcastToPanels(unsigned panels, int code, int argument, bool visibleOnly)
{
    int reached = 0;
    const auto send = [&](HostPanel place) {
        // Read the place again for each panel: a panel may go while it handles a notification.
        CPanelNotify* panel = GetPanel(place);
        if (!panel || (visibleOnly && !panel->IsPanelVisible()))
            return;
        panel->BroadcastUpdate(code, argument);
        ++reached;
    };
    if (panels & kPanelsPorts)
        for (int port = 0; port < 4; ++port)
            send(static_cast<HostPanel>(port));
    if (panels & kPanelsDspStation)
        send(HostPanel::DspStation);
    if (panels & kPanelsStatus)
        send(HostPanel::StatusPane);
    if (panels & kPanelsSettings)
        send(HostPanel::Settings);
    return reached;
}

}  // namespace orbi::host
