// What the main program reaches process-wide: the start-up flags, the registry helpers of its
// settings, and the objects and windows that exist once per run, each through one pointer that
// is null while the object does not exist (every user tests it; a missing object makes the
// operation do nothing). Windows and objects of the program set their own pointer when they
// are made and clear it when they go. Plain C++; user-interface thread unless a function says
// otherwise.
#pragma once

#include <functional>
#include <string>

#include "host/core/app/panel_notify.h"
#include "platform/base/base.h"

namespace orbi::host {

class CEngineHost;  // engine_host.h; reached through GetEngineHost()

// ---------------------------------------------------------------------------
// Start-up flags (zero at start).
inline constexpr DWORD kStartupNoEngine = 1;      // no engine host
inline constexpr DWORD kStartupNoDatabase = 2;    // no sound database (and no first-run database build)
inline constexpr DWORD kStartupNoComponents = 4;  // no plug-in components, no host-services object
inline constexpr DWORD kStartupDiagnostic = 15;   // diagnostic mode: the word equal to 15

DWORD GetStartupFlags();
void SetStartupFlags(DWORD flags);
bool IsDiagnosticMode();  // the flags equal 15

// ---------------------------------------------------------------------------
// Registry helpers, per user (HKEY_CURRENT_USER), sub-key given as a path. They never fail
// loudly: reads fall back to their default, writes answer false.
inline constexpr const char* kHostSettingsKey = "Software\\Corvane\\OrbiStudio\\Settings";

// Creates or opens the key and writes a REG_DWORD.
bool WriteRegistryInt(const char* subKey, const char* name, int value);
// Creates or opens the key and writes REG_SZ, or deletes the value when `text` is null.
bool WriteRegistryString(const char* subKey, const char* name, const char* text);
// The stored text; the default when the key or value is missing, empty, or unreadable.
std::string GetRegistryString(const char* subKey, const char* name, const char* defaultText);
// The stored DWORD; the default when missing or larger than 4 bytes.
int GetRegistryInt(const char* subKey, const char* name, int defaultValue);

// The same under the Settings key.
int GetProfileInt(const char* name, int defaultValue);
bool WriteProfileInt(const char* name, int value);
std::string GetProfileString(const char* name, const char* defaultText = "");
bool WriteProfileString(const char* name, const char* text);  // null deletes the value

// ---------------------------------------------------------------------------
// The performance document as the application and frame call it (File New, the default
// performance, a file named on the command line). The main document sets itself.
class CHostDocument {
public:
    virtual ~CHostDocument() = default;
    // The document manager's File New: an empty performance document replaces the current one;
    // false when the user kept the current one (Cancel to saving it, or its save failed).
    virtual bool NewDocument() = 0;
    // Asks whether to save a modified document (Save As where it has no file): true to go on
    // (saved, or not wanted), false to keep it (Cancel, or its save failed).
    virtual bool SaveModified() = 0;
    // Opens a file as the document (by its extension: performance, older performance, MIDI file).
    virtual bool OpenDocument(const std::string& path) = 0;
    // Saves the document to `path`.
    virtual bool SaveDocument(const std::string& path) = 0;
    // The engine that held the performance is gone, and with it what was not saved.
    virtual void EngineGone() {}
    // A new engine serves: a document with a file is to be opened again into it.
    virtual void EngineBack() {}
    virtual bool ReopenPending() const { return false; }
    // Opens the document's file again into the new engine; true when changes were lost.
    virtual bool ReopenFile() { return false; }
};
void SetHostDocument(CHostDocument* document);
CHostDocument* GetHostDocument();

// The main frame's services later windows and the load worker call (CMainFrame implements
// them; null while no frame exists). User-interface thread only.
class CFrameServices {
public:
    virtual ~CFrameServices() = default;
    // The status bar's progress control, range 0-200 (two phases of 100).
    virtual void ShowProgress(bool show) = 0;
    virtual void SetProgress(int position) = 0;
    virtual int GetProgress() const = 0;
    // Meters: paused while instruments load; ResumeMeters is what WM_HOST_RESUME_METERS runs.
    virtual void PauseMeters() = 0;
    virtual void ResumeMeters() = 0;
    virtual bool MetersPaused() const = 0;
    // A panel notification to the panels of `panels` (PanelSet), in their order.
    virtual void NotifyPanels(unsigned panels, int code, int argument) = 0;
    // Starts the instrument editor on a file at a port and channel; false when the file is
    // missing or no editor is set.
    virtual bool EditInstrument(const std::string& path, int port, int channel) = 0;
};
void SetFrameServices(CFrameServices* frame);
CFrameServices* GetFrameServices();

// ---------------------------------------------------------------------------
// Further process-wide objects, by place. Their owners set them; users cast to the type the
// place names. Null while absent.
enum class HostObject : int {
    NavItemList = 0,     // the navigation item list
    ComponentHost,       // the host-services object (absent with kStartupNoComponents)
    NavigationPane,      // the navigation pane
    MorphPaneHost,       // the morph pane host
    MainDocument,        // the main document object itself (GetHostDocument is its interface)
    MainView,            // the main view
    SettingsPanel,       // the settings panel window
    DiagnosticsPanel,    // the diagnostics panel window
    SoundDatabase,       // the sound database
};
inline constexpr int kHostObjectCount = 9;

void SetHostObject(HostObject place, void* object);
void* GetHostObject(HostObject place);
template <class T>
T* GetHostObjectAs(HostObject place)
{
    return static_cast<T*>(GetHostObject(place));
}

// Makers of the global objects other areas own (navigation item list, host-services object):
// the application creates and destroys them in its order through these. Without a maker the
// object stays absent.
using GlobalObjectCreate = std::function<void*()>;
using GlobalObjectDestroy = std::function<void(void*)>;
void SetGlobalObjectMaker(HostObject place, GlobalObjectCreate create, GlobalObjectDestroy destroy);
// Creates the object when the place is empty and has a maker; true when it exists afterwards.
bool CreateGlobalObject(HostObject place);
// Destroys the object (through its maker) and clears the place.
void DestroyGlobalObject(HostObject place);

// The current port, 0-3.
int GetCurrentPort();
void SetCurrentPort(int port);

// The engine's note-on buffer (64 bytes, 16 per port), stored when the frame registers for
// engine notifications; null without an engine.
BYTE* GetNoteOnBuffer();
void SetNoteOnBuffer(BYTE* buffer);

}  // namespace orbi::host
