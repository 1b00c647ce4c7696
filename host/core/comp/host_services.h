// CComponentHostServices: the host-services object every component receives (CComponentHost).
// It loads instruments and adds waves through the engine host, finds free channels, answers
// drop-target questions from the window under a point, and reaches the sound database. What
// it needs of the engine host, of the program's windows and of the database comes through
// the three seams below; the program wires the real ones (MakeServicesEngine and the windows
// of host_services_qt.h), tests their doubles. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/core/comp/component.h"
#include "platform/base/base.h"

namespace orbi::host {
class CEngineHost;
}

namespace orbi::comp {

inline constexpr int kPortCount = 4;
inline constexpr int kChannelCount = 16;

// Control ids the drop-target question knows.
inline constexpr int kIdChannelList = 62019;       // a port's channel window list
inline constexpr int kIdDatabaseList = 62037;      // the sound database's result list
inline constexpr int kIdPortKeyboard = 62047;
inline constexpr int kIdWaveListA = 62088;         // the distributed wave page's two lists
inline constexpr int kIdWaveListB = 62091;
inline constexpr int kViewWaveEditor = kComponentWaveEditors;

inline constexpr UINT kPanelWavesChanged = 12;   // the port panel's notification after AddWave
inline constexpr int kDatabaseAdded = 0xF006;    // database answers
inline constexpr int kDatabaseUpdated = 0xF007;
inline constexpr int kDatabaseRemoved = 0xF008;

// What the services need of the engine host (present only while there is one).
class CServicesEngine {
public:
    virtual ~CServicesEngine() = default;
    virtual bool IsChannelFree(int port, int channel) = 0;
    virtual void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port) = 0;
    virtual void AddWave(const std::string& path, int slot, bool downloadNow) = 0;
    virtual std::uint32_t HardwareSampleRate() = 0;
};
// The engine host's answers (bank 0 and program -1 for every load).
std::unique_ptr<CServicesEngine> MakeServicesEngine(orbi::host::CEngineHost& host);
// The same over the program's engine host; null while there is none.
std::unique_ptr<CServicesEngine> MakeProgramServicesEngine();

// The window found under a drop point.
struct DropWindow {
    bool found = false;
    int controlId = 0;
};

// What the services need of the program's windows.
class CServicesWindows {
public:
    virtual ~CServicesWindows() = default;
    virtual int CurrentPort() = 0;
    // The port panel's selected channel; nothing when the port has no panel.
    virtual std::optional<int> SelectedChannel(int port) = 0;
    virtual bool AltHeld() = 0;
    virtual bool ShiftHeld() = 0;
    // WM_HOST_COMPONENT_LOAD to the main frame (which starts the load queue); nothing without one.
    virtual void StartComponentLoads() = 0;
    virtual int WaveStartPoint() = 0;
    virtual void NotifyPortPanel(int port, UINT code, long argument) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void HideEffectWindow() = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // Converts the point from the source's client coordinates to the screen's and finds the
    // window there; then converts it to that window's client coordinates (resolve) or the main
    // window's.
    virtual DropWindow WindowAt(QWidget* source, ComponentPoint& point, bool resolve) = 0;
    // The channel row of the port's channel list under a point of that list; -1 for none or
    // no panel.
    virtual int ChannelFromPoint(int port, const ComponentPoint& point) = 0;
    // The view id of the morph pane host's current item; 0 for none.
    virtual int CurrentViewId() = 0;
};

// What the services need of the sound database.
class CServicesDatabase {
public:
    virtual ~CServicesDatabase() = default;
    virtual bool IsPathInScope(const std::string& path) = 0;
    virtual int AddFile(const std::string& path) = 0;     // kDatabase* status
    virtual int UpdateFile(const std::string& path) = 0;
    virtual int RemoveFile(const std::string& path) = 0;
    virtual std::string GetRecordPath(void* record) = 0;
};

// The channel search: four passes over ports from the start port, then the channels below
// the start channel of the start port. `flags` are kSearch* bits; `isFree` says whether a
// port (0-3) and channel (0-15) are free. The first free pair, or nothing.
struct PortChannel {
    int port;
    int channel;
};
std::optional<PortChannel> SearchFreeChannel(int startPort, int startChannel, int flags,
                                             const std::function<bool(int port, int channel)>& isFree);

class CComponentHostServices final : public CComponentHost {
public:
    // `windows` must outlive the object; `engine` and `database` may be null (no engine host,
    // no database) and change later.
    CComponentHostServices(CServicesWindows& windows, std::unique_ptr<CServicesEngine> engine);
    ~CComponentHostServices();
    CComponentHostServices(const CComponentHostServices&) = delete;
    CComponentHostServices& operator=(const CComponentHostServices&) = delete;

    void SetEngine(std::unique_ptr<CServicesEngine> engine) { m_engine = std::move(engine); }
    void SetDatabase(CServicesDatabase* database) { m_database = database; }

    bool Reserved0(void*) override { return true; }
    bool AddWave(ComponentWaveRequest* request, bool downloadNow) override;
    bool ShowMessage(const char** text) override;
    bool LoadInstrument(ComponentLoadRequest* request, bool start) override;
    bool ShowMessage2(const char** text) override { return ShowMessage(text); }
    bool DatabaseAddFile(const char* path) override;
    bool DatabaseUpdateFile(const char* path) override;
    bool DatabaseRemoveFile(const char* path) override;
    char* DatabaseGetPath(void* record) override;
    bool DropTargetFromPoint(ComponentDropQuery* query, bool resolve) override;
    bool ResolveDropTarget(ComponentDropQuery* query) override { return DropTargetFromPoint(query, true); }
    bool FindFreeChannel(ComponentLoadRequest* request) override;
    bool IsChannelFree(ComponentLoadRequest* request) override;
    bool GetEngineInfo(void* buffer, std::uint32_t size) override;
    bool HideEffectWindow() override;

private:
    int RequestPort(std::uint8_t port);

    CServicesWindows& m_windows;
    std::unique_ptr<CServicesEngine> m_engine;
    CServicesDatabase* m_database = nullptr;
};

// The program's host-services object (the process-wide place ComponentHost, which holds a
// CComponentHost*; null while there is none, and with "-nocomp").
CComponentHost* GetComponentHost();

}  // namespace orbi::comp
