/*
 * Installs, starts and removes the engine, station and file monitor drivers as kernel services,
 * and carries requests to the engine through the device handle kept in the process record. A start
 * opens the engine and the station, initialises the engine, maps the shared block and publishes it
 * under the process lock; the file monitor comes last and its failure does not undo the rest. The
 * unload gives the view back, stops output, shuts the engine down, removes the services and then
 * closes the handles. Buffers locked for the engine are arena blocks entered in the server's
 * locked table, which decides what may be freed later.
 */
#include "enginelink/rl_drivers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "enginelink/rl_log.h"
#include "enginelink/rl_registry.h"
#include "enginelink/rl_state.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/khost.h"
#include "platform/scm/scm.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

// Owner of the arena blocks the server locks for the engine ("Rl32").
constexpr ArenaOwner kLockedOwner = MakeTag("Rl32");
// Pause between polls, both while a started driver's device has yet to appear and while a removed
// service has yet to vanish.
constexpr long kDeviceRetryMs = 10;

// Without an open device this returns false and leaves *information untouched, so a caller that
// tests it must preset a value meaning failure. Once the request is sent, *information is written
// even if the status is an error.
bool EngineRequest(DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
                   ULONG_PTR* information = nullptr)
{
    const HANDLE device = RlThisProcess().device;
    if (device == INVALID_HANDLE_VALUE)
        return false;
    ULONG_PTR info = 0;
    const NTSTATUS status = devio::Control(device, code, in, inLength, out, outLength, &info);
    if (information)
        *information = info;
    return NT_SUCCESS(status);
}

// One allowance shared by the three services at unload, not one for each.
constexpr long kServiceGoneMs = 5000;
constexpr DWORD kHoldBoundMs = 60000;

// Also answers false when the service manager cannot be reached, which ends a wait instead of
// prolonging it. The handle is closed at once because an open service handle would itself keep a
// deleted service registered.
bool ServiceExists(const char* name)
{
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenService(manager, name, SERVICE_QUERY_STATUS);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

void CloseDevice(HANDLE& handle)
{
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    // The reset makes a second call harmless, and for the engine's handle it is the value
    // EngineRequest tests before sending.
    handle = INVALID_HANDLE_VALUE;
}

// One start with the single retry, and its log lines ("KX.SYS failed to load.\r\n", ...).
bool StartWithRetry(const char* service, const char* image, const char* file, HANDLE* handle)
{
    DWORD error = 0;
    if (RlStartDriverService(service, image, handle, &error))
        return true;
    RlLogPrintf("%s failed to load.\r\n", file);
    // A failed attempt can leave the service installed, for instance when it started but its
    // device never opened, so it is cleared before the second try.
    RlRemoveDriverService(service);
    if (RlStartDriverService(service, image, handle, &error)) {
        RlLogPrintf("%s loaded.\r\n", file);
        return true;
    }
    RlLogPrintf("%s failed to load on second iteration.\r\n", file);
    RlRemoveDriverService(service);  // nothing of a failed start stays installed
    return false;
}

// A refused request is logged and nothing more: the caller goes on with its next setting.
void MonitorRequest(HANDLE monitor, DWORD code, const void* in, DWORD inLength, const char* what)
{
    std::uint32_t out = 0;
    ULONG_PTR info = 0;
    if (!NT_SUCCESS(devio::Control(monitor, code, in, inLength, &out, sizeof out, &info)))
        RlLogPrintf("FILESPY: the %s request failed.\r\n", what);
}

// The file monitor, configured for the sound database's drives and types. One that cannot
// start leaves the engine running without it.
void StartFileMonitor(RlServer& server)
{
    HANDLE monitor = INVALID_HANDLE_VALUE;
    if (!StartWithRetry(kMonitorService, kMonitorImage, "FILESPY.SYS", &monitor)) {
        RlLogPrintf("FILESPY.SYS could not be started: the engine runs without file monitoring.\r\n");
        return;
    }
    server.monitor = monitor;

    const DWORD drives = RlReadDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", kDefaultScopeFilterDrives);
    // Written back so that the default, too, stands in the user's key after the first start.
    RlWriteUserDword(kDataBaseKey, "ScopeFilterDrives", drives);
    // Example: drives 0x2C chooses C, D and F. With C fixed, D a CD-ROM and F absent,
    // RlMonitorDrives yields 0x04, the absent F adds 0x20, and the mask sent is 0x24.
    const DWORD existing = GetLogicalDrives();
    // Chosen letters no drive holds yet stay chosen: the monitor watches such a drive once it
    // is mounted (it follows the mount table), if it is a fixed or network drive.
    const DWORD mask = RlMonitorDrives(drives, existing, [](int i) {
        const char root[] = {static_cast<char>('A' + i), ':', '\\', '\0'};
        return GetDriveType(root);
    }) | (drives & ~existing);
    MonitorRequest(monitor, filespy::IOCTL_FILESPY_SET_DRIVES, &mask, sizeof mask, "drive mask");

    char filter[kFilterTypesChars + 1];
    RlReadUserString(kDataBaseKey, "DBFilterTypes", filter, sizeof filter);
    RlWriteUserString(kDataBaseKey, "DBFilterTypes", filter, static_cast<DWORD>(std::strlen(filter) + 1));
    // Zero-filled and sent at its full size; the copy stops one byte short of the end, so the text
    // stays terminated even when the list is cut.
    char list[filespy::kFileTypesBytes] = {};
    const std::string types = RlMonitorTypeList(filter);
    std::memcpy(list, types.data(), std::min<std::size_t>(types.size(), sizeof list - 1));
    MonitorRequest(monitor, filespy::IOCTL_FILESPY_SET_FILE_TYPES, list, sizeof list, "file type");

    // Enabling comes last, when the drive mask and the type list have already been sent.
    const std::uint32_t on = 1;
    MonitorRequest(monitor, filespy::IOCTL_FILESPY_ENABLE, &on, sizeof on, "enable");
}

// Fault injection for tests: with ORBI_FAULT_HOLD_MONITOR_START naming an event, the start
// sets "<name>.held" and waits (bounded) for the event before the file monitor's start, as a
// slow monitor start would keep it.
void HoldForTest()
{
    const char* name = std::getenv("ORBI_FAULT_HOLD_MONITOR_START");
    if (!name || !*name)
        return;
    // Opened before "held" is signalled, so the event is in hand by the time the test reacts. If
    // no event of that name exists, the start goes on without waiting.
    HANDLE go = OpenEvent(EVENT_ALL_ACCESS, FALSE, name);
    HANDLE held = OpenEvent(EVENT_ALL_ACCESS, FALSE, (std::string(name) + ".held").c_str());
    if (held) {
        SetEvent(held);
        CloseHandle(held);
    }
    if (go) {
        WaitForSingleObject(go, kHoldBoundMs);
        CloseHandle(go);
    }
}

}  // namespace

// Tries \\.\Global\NAME first and then \\.\NAME1. With a null handle pointer it only probes and
// closes what it opened; otherwise the caller owns the handle. On failure *handle is not written.
BOOL RlOpenDevice(const char* name, HANDLE* handle)
{
    const std::string global = std::string("\\\\.\\Global\\") + name;
    HANDLE h = CreateFile(global.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const std::string numbered = std::string("\\\\.\\") + name + "1";
        h = CreateFile(numbered.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    if (handle)
        *handle = h;
    else
        CloseHandle(h);
    return TRUE;
}

// The result tells whether the device opened, not whether the service started. On failure the new
// service stays installed, and StartWithRetry removes it.
BOOL RlStartDriverService(const char* name, const char* imagePath, HANDLE* handle, DWORD* error)
{
    DWORD dummy = 0;
    DWORD& err = error ? *error : dummy;
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        err = GetLastError();
        return FALSE;
    }
    // A service of this name left from before (a start that never got its clean-up) is replaced.
    if (SC_HANDLE old = OpenService(manager, name, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status{};
        // Stopped before deletion, since DeleteService only marks the entry and a running driver
        // would keep it alive.
        ControlService(old, SERVICE_CONTROL_STOP, &status);
        DeleteService(old);
        CloseServiceHandle(old);
    }
    SC_HANDLE service = CreateService(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, imagePath, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
    if (!service) {
        err = GetLastError();
        CloseServiceHandle(manager);
        return FALSE;
    }
    bool started = StartService(service, 0, nullptr) != FALSE;
    // A service that is already running or disabled counts as started, so its device gets the full
    // waiting time below.
    if (!started)
        started = GetLastError() == ERROR_SERVICE_ALREADY_RUNNING || GetLastError() == ERROR_SERVICE_DISABLED;
    // Read before the handles are closed, because those calls may change the thread's last error.
    err = started ? ERROR_SUCCESS : GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    // LoadDriverDelayMSec bounds how long the device may take to appear.
    const DWORD delay = RlReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, "LoadDriverDelayMSec", kDefaultLoadDriverDelayMs);
    // Capped at one minute, so a registry value such as 0xFFFFFFFF cannot stall the start.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min<DWORD>(delay, 60000));
    // The device is tried once even if the service did not start or the delay is 0; further tries
    // are made only for a started service.
    BOOL opened = RlOpenDevice(name, handle);
    while (!opened && started && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceRetryMs));
        opened = RlOpenDevice(name, handle);
    }
    // An error from the service start takes precedence over the one from opening the device.
    if (!opened && err == ERROR_SUCCESS)
        err = GetLastError();
    return opened;
}

// Returns TRUE on each path, including when there was no such service, so the result says nothing
// about the removal. The service can outlive this call while handles to it or its device are open.
BOOL RlRemoveDriverService(const char* name)
{
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return TRUE;
    if (SC_HANDLE service = OpenService(manager, name, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status{};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return TRUE;
}

// Success depends on the engine, its mapped block and the station. The file monitor does not
// affect the result.
BOOL RlLoadDrivers()
{
    RlProcess& p = RlThisProcess();
    RlServer& server = RlBeginServer();
    bool ok = false;

    HANDLE engine = INVALID_HANDLE_VALUE;
    if (StartWithRetry(kEngineService, kEngineImage, "KX.SYS", &engine)) {
        {
            const std::lock_guard lock(p.lock);
            // Must be in place before the first EngineRequest, which takes its handle from here.
            p.device = engine;
        }
        RlSetSharedFlags(kSharedDriverLoaded, 0);

        // A station that fails to start does not end the sequence here: the combined test further
        // down sends it through the same clean-up as an engine failure.
        HANDLE station = INVALID_HANDLE_VALUE;
        if (StartWithRetry(kStationService, kStationImage, "DSPDECK.SYS", &station))
            server.station = station;

        std::uint32_t in = 0, out = 0, view = 0;
        // Preset to a failure value. Initialisation counts only if the request succeeds and the
        // driver also reports 0 here.
        ULONG_PTR initStatus = 1;
        const bool init = EngineRequest(kx::IOCTL_KX_INIT_ENGINE, &in, 4, &out, 4, &initStatus) && initStatus == 0;
        // The view is an offset into the arena, with 0 meaning none. It is asked for only after a
        // successful initialisation.
        const bool mapped = init && EngineRequest(kx::IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &view, 4) && view != 0;
        Arena* arena = devio::CallerArena();
        auto* block = mapped && arena ? static_cast<tagKXGlobal_Objs*>(arena->bytes(view, kx::kBlockBytes)) : nullptr;
        if (init && block && server.station != INVALID_HANDLE_VALUE) {
            {
                // The four fields change under one lock, so code that takes it sees either no
                // attachment or a complete one.
                const std::lock_guard lock(p.lock);
                p.state = RlAttach::Server;
                p.arena = arena;
                p.view = view;
                p.block = block;
            }
            RlSetSharedFlags(kSharedEngineUp, 0);
            RlLogEvent(IDS_PROGRESS_KEDRIVERINIT, kLogProgress);
            ok = true;
        } else {
            RlLogEvent(IDS_ERROR_KEDRIVERINIT, kLogError);
            // This view has not been stored in the process record, so RlUnloadDrivers would not
            // find it. It has to go back now, while the device is still open.
            if (view != 0)
                EngineRequest(kx::IOCTL_KX_UNMAP_GLOBAL_BLOCK, &view, 4, nullptr, 0);
            RlUnloadDrivers();
            RlSetSharedFlags(0, kSharedEngineUp);
        }
    }

    if (ok)
        HoldForTest();
    const DWORD scopeOn = RlReadDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
    RlWriteUserDword(kDataBaseKey, "ScopeOn", scopeOn);
    // With ScopeOn at 0 the monitor is skipped and the start still succeeds.
    if (scopeOn == 0 || !ok)
        return ok ? TRUE : FALSE;
    StartFileMonitor(server);
    return TRUE;
}

// Also cleans up after a start that stopped halfway: steps whose handle, view or server record is
// missing are passed over.
BOOL RlUnloadDrivers(bool awaitDrivers)
{
    RlProcess& p = RlThisProcess();
    RlServer* server = RlTheServer();
    std::uint32_t view = 0;
    {
        // Only the copy is made under the lock; the request to the driver goes out after it is
        // released.
        const std::lock_guard lock(p.lock);
        if (p.block.load() && p.state == RlAttach::Server)
            view = p.view;
    }
    if (view != 0)
        EngineRequest(kx::IOCTL_KX_UNMAP_GLOBAL_BLOCK, &view, 4, nullptr, 0);
    if (server && server->station != INVALID_HANDLE_VALUE) {
        ULONG_PTR info = 0;
        devio::Control(server->station, kx::IOCTL_DSPDECK_STOP_OUTPUT, nullptr, 0, nullptr, 0, &info);
    }
    EngineRequest(kx::IOCTL_KX_SHUTDOWN_ENGINE, nullptr, 0, nullptr, 0);
    if (server && kh::IsHostProcess()) {
        // The engine is down: the memory the server locked for it goes back.
        kh::HostArena().FreeOwner(kLockedOwner);
        // Emptied along with the arena blocks, so a late RlGiveBackUserBuffer finds no entry and
        // frees nothing twice.
        server->locked.clear();
    }

    // The services are marked for deletion while this process still holds their devices; the
    // handles closed below let them disappear.
    RlRemoveDriverService(kStationService);
    RlRemoveDriverService(kEngineService);
    RlRemoveDriverService(kMonitorService);
    {
        const std::lock_guard lock(p.lock);
        CloseDevice(p.device);
        // Only a server becomes detached; another attach state is kept, though its block, arena
        // and view are cleared as well.
        if (p.state == RlAttach::Server)
            p.state = RlAttach::Detached;
        p.block = nullptr;
        p.arena = nullptr;
        p.view = 0;
    }
    if (server) {
        CloseDevice(server->station);
        CloseDevice(server->monitor);
    }
    // A driver goes once the last handle on its devices is closed: wait for that (bounded), so
    // that the next start finds no service left to replace.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(awaitDrivers ? kServiceGoneMs : 0);
    // The deadline is common to the loop: if the first service uses up the five seconds, the
    // others are checked but not waited for. Without awaitDrivers there is neither wait nor log
    // line.
    for (const char* name : {kStationService, kEngineService, kMonitorService}) {
        while (awaitDrivers && ServiceExists(name) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceRetryMs));
        if (awaitDrivers && ServiceExists(name))
            RlLogPrintf("%s is still in use: the stop did not wait longer for it.\r\n", name);
    }
    // CleanupDriver has to read kSharedServing before it calls this function, since the flag is
    // gone afterwards.
    RlSetSharedFlags(0, kSharedDriverLoaded | kSharedEngineUp | kSharedServing);
    return TRUE;
}

DWORD RlMeasureCpuClock()
{
    std::uint32_t in = 0, mhz = 0;
    ULONG_PTR info = 0;
    // A failed request or a reply shorter than the 4-byte value yields 166, so the processor
    // classification still gets a usable clock.
    if (!EngineRequest(kx::IOCTL_KX_MEASURE_CPU_CLOCK, &in, 4, &mhz, 4, &info) || info < 4)
        return 166;
    return mhz;
}

BOOL RlSetGmEffectTables()
{
    return EngineRequest(kx::IOCTL_KX_SET_GM_EFFECT_TABLES, nullptr, 0, nullptr, 0) ? TRUE : FALSE;
}

BOOL RlResetMixer()
{
    std::uint32_t in[2] = {}, out[2] = {};
    return EngineRequest(kx::IOCTL_KX_RESET_MIXER, in, sizeof in, out, sizeof out) ? TRUE : FALSE;
}

// Sends only the arguments given: three make a request of 4 + 4 * 3 = 16 bytes. Arguments after
// the fourth are dropped. A reply of 0 can also mean the request failed, so check the return
// value.
BOOL RlObjectService(DWORD subCommand, std::initializer_list<DWORD> args, DWORD* reply)
{
    kx::KxObjectRequest in{};
    in.subCommand = subCommand;
    DWORD n = 0;
    for (DWORD a : args)
        if (n < 4)
            in.args[n++] = a;
    std::uint32_t out = 0;
    const bool sent = EngineRequest(kx::IOCTL_KX_OBJECT_SERVICE, &in, 4 + 4 * n, &out, sizeof out);
    if (reply)
        *reply = sent ? out : 0;
    return sent ? TRUE : FALSE;
}

BOOL RlStopAllVoices() { return RlObjectService(kx::KXOBJ_STOP_ALL_VOICES, {}, nullptr); }

// Both addresses stay null unless every step succeeds. For size 100 the lock covers 108 bytes;
// ownPages rounds the allocation up to whole pages, but the lock and the table entry still say
// 108.
void RlLockUserBuffer(ServerAddr* user, KernelAddr* kernel, DWORD size, DWORD tag, bool ownPages)
{
    *user = ServerAddr();
    *kernel = KernelAddr();
    RlServer* server = RlTheServer();
    // The size limit keeps the 8 extra bytes and the rounding to a page within 32 bits.
    if (!server || !kh::IsHostProcess() || size > 0xFFFFFFFFu - 8 - kArenaPageBytes)
        return;
    Arena& arena = kh::HostArena();
    // Pages of its own: the block is all of them, the lock its start.
    const KernelAddr block =
        ownPages ? arena.Allocate(static_cast<std::uint32_t>(ArenaPageRound(std::uint64_t{size} + 8)), tag, kLockedOwner, kArenaPageBytes, Arena::Placement::Rotating)
                 : arena.Allocate(size + 8, tag, kLockedOwner);
    void* bytes = block ? arena.bytes(block.offset, std::uint64_t{size} + 8) : nullptr;
    if (!bytes)
        return;
    arena.Clear(block.offset, std::uint64_t{size} + 8);  // committed memory reads as zeros
    kx::KxLockRequest in{size + 8, tag, CallerAddr(block.offset)};
    kx::KxLockReply out{};
    // A null kernel address counts as failure even if the request itself succeeded, and the block
    // goes straight back to the arena.
    if (!EngineRequest(kx::IOCTL_KX_LOCK_USER_BUFFER, &in, sizeof in, &out, sizeof out) || !out.kernel) {
        arena.Free(block);
        return;
    }
    // Keyed by arena offset, the same value the caller receives as its user address.
    server->locked[block.offset] = size + 8;
    *user = ServerAddr(block.offset);
    *kernel = out.kernel;
}

void RlUnlockUserBuffer(ServerAddr user, DWORD second, DWORD)
{
    // The engine must let go first; otherwise the arena could hand out memory the engine still
    // uses.
    RlLetGoUserBuffer(user, second);
    RlGiveBackUserBuffer(user);
}

// Tells the engine only. The block and its table entry remain until RlGiveBackUserBuffer.
void RlLetGoUserBuffer(ServerAddr user, DWORD second)
{
    std::uint32_t in[3] = {second, user.offset, user.offset};
    std::uint32_t out[3] = {};
    EngineRequest(kx::IOCTL_KX_UNLOCK_USER_BUFFER, in, sizeof in, out, sizeof out);
}

void RlGiveBackUserBuffer(ServerAddr user)
{
    RlServer* server = RlTheServer();
    if (!server || !kh::IsHostProcess())
        return;
    const auto it = server->locked.find(user.offset);
    if (it == server->locked.end())
        return;  // not memory this server locked: nothing to give back
    kh::HostArena().Free(KernelAddr(user.offset));
    server->locked.erase(it);
}

// The filter names the types to leave out. " .wav;Art" gives WAV and ART, so the result is
// ".ORB;.ZRP;.CRV;.PRF;"; an empty filter yields the full list.
std::string RlMonitorTypeList(std::string_view filterTypes)
{
    std::set<std::string> left;
    std::string name;
    auto take = [&] {
        // Dots are stripped in front only, so "*.wav" stays "*.WAV" and excludes nothing.
        std::size_t a = name.find_first_not_of(" \t.");
        std::size_t b = name.find_last_not_of(" \t");
        if (a != std::string::npos && b != std::string::npos && a <= b)
            left.insert(name.substr(a, b - a + 1));
        name.clear();
    };
    for (char c : filterTypes) {
        if (c == ';')
            take();
        else
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Takes the last name, which needs no semicolon after it.
    take();
    std::string list;
    for (const char* type : {"ORB", "ART", "ZRP", "CRV", "WAV", "PRF"})
        if (!left.count(type))
            list += std::string(".") + type + ";";
    return list;
}

// Keeps the drives that are both requested and present and whose type is fixed or remote.
// driveType is not called for the others.
DWORD RlMonitorDrives(DWORD requested, DWORD existing, const std::function<UINT(int)>& driveType)
{
    DWORD mask = 0;
    for (int i = 0; i < 26; ++i) {
        const DWORD bit = DWORD{1} << i;
        if (!(requested & existing & bit))
            continue;
        const UINT type = driveType(i);
        if (type == DRIVE_FIXED || type == DRIVE_REMOTE)
            mask |= bit;
    }
    return mask;
}

}  // namespace orbi::rl
