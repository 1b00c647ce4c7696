/*
 * Reads the registered effect plug-ins from the registry, asks each library for its record and
 * runs the kernel drivers those records name as numbered services. A table in shared memory,
 * changed under its lock, holds the users of the drivers with their mixer counts, plus whether the
 * drivers are installed and how many services they take. Acquire prunes ended processes, installs
 * if needed and then counts the caller in. Release counts the caller out, prunes, and removes the
 * services when nobody is left and no insert slot needs them. CTQEInstaller does the enumeration
 * and installation, and KxInstallEffectDriver and KxRemoveEffectDriver do the service work.
 */
#include "enginectl/tqe_installer.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "enginectl/effects_plugin.h"
#include "platform/base/shared_lock.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"

namespace orbi::kxctl {
namespace {

constexpr const char* kDriverFolder = "\\SystemRoot\\System32\\drivers\\";
// Installing drivers takes a while: a second mixer waits for the first one's installation.
constexpr long kModuleLockMs = 10000;

std::atomic<KxEffectModuleTable*> g_table{nullptr};

// Opens the section on first use and caches the pointer for the process. A null result is not
// final, because the next call tries again.
KxEffectModuleTable* Table()
{
    KxEffectModuleTable* t = g_table.load(std::memory_order_acquire);
    if (!t) {
        t = static_cast<KxEffectModuleTable*>(ipc::OpenDataSection(kKxctlEffectModuleSectionName, sizeof(KxEffectModuleTable)));
        g_table.store(t, std::memory_order_release);
    }
    return t;
}

std::uint64_t MyStart()
{
    static const std::uint64_t start = ProcessStartTime(getpid());
    return start;
}

// A pid alone can be reused by a later process, so the start time must match as well.
bool Alive(const KxEffectUser& u)
{
    return u.pid != 0 && u.start != 0 && ProcessStartTime(static_cast<pid_t>(u.pid)) == u.start;
}

// Drops the users that ended; the mixers left.
unsigned PruneLocked(KxEffectModuleTable& t)
{
    // The sum is 64 bits wide and clamped at the end, so a large total cannot wrap to 0 and pass
    // for "no mixers left".
    std::uint64_t mixers = 0;
    for (KxEffectUser& u : t.users) {
        if (u.pid != 0 && !Alive(u))
            u = KxEffectUser{};
        mixers += u.mixers;
    }
    return mixers > UINT_MAX ? UINT_MAX : static_cast<unsigned>(mixers);
}

// Runs f with the table's lock held. On false f has not run at all, so callers that want a value
// preset the one to report in that case.
template <typename F>
bool WithTable(F&& f)
{
    KxEffectModuleTable* t = Table();
    if (!t)
        return false;
    const SharedLockResult r = SharedLockFor(t->lock, kModuleLockMs);
    if (r != SharedLockResult::Locked && r != SharedLockResult::Recovered)
        return false;
    f(*t);
    SharedUnlock(t->lock);
    return true;
}

// Adds to or takes from this process's entry. Two mixers bring it to 2, and the second release
// brings it back to 0 and frees the slot. With no free slot an addition changes nothing, and
// neither does a release without an entry.
void CountMe(KxEffectModuleTable& t, int delta)
{
    const auto me = static_cast<std::uint32_t>(getpid());
    KxEffectUser* mine = nullptr;
    KxEffectUser* free = nullptr;
    for (KxEffectUser& u : t.users) {
        if (u.pid == me && u.start == MyStart())
            mine = &u;
        else if (u.pid == 0 && !free)
            free = &u;
    }
    if (delta > 0 && !mine && free) {
        *free = KxEffectUser{me, 0, MyStart()};
        mine = free;
    }
    if (!mine)
        return;
    if (delta > 0)
        mine->mixers += 1;
    else if (mine->mixers > 0)
        mine->mixers -= 1;
    if (mine->mixers == 0)
        *mine = KxEffectUser{};
}

std::string ServiceName(unsigned n)
{
    char name[16];
    std::snprintf(name, sizeof name, kEffectServiceFormat, static_cast<int>(n));
    return name;
}

// Whether an insert slot of the block holds an effect that is not built in.
bool OutsideEffectInUse(const kx::tagKXGlobal_Objs* block)
{
    // Without a block no slot can be seen, so nothing holds the drivers back.
    if (!block)
        return false;
    // The clamp keeps an overlarge stored count from widening the range of indexes accepted below.
    const std::uint32_t count = std::min<std::uint32_t>(std::uint32_t{block->effectCount}, kx::kMaxEffects);
    auto outside = [&](const kx::tagKXEffectSlot* slot) {
        // The word is loaded once, so the active flag and the index belong to the same state of
        // the slot.
        const std::uint32_t word = KxLoadSlotWord(slot);
        if (!(word & kx::kSlotActive))
            return false;
        const std::uint32_t index = word & kx::kSlotIndexMask;
        // An index the table does not hold may be a withdrawn plug-in's: keep the drivers.
        return index >= count || !(block->effects[index].flags & kx::kEffectBuiltIn);
    };
    for (const kx::tagVChannel& c : block->channels)
        for (const kx::tagKXEffectSlot& s : c.slots)
            if (outside(&s))
                return true;
    for (const kx::tagABus& b : block->buses)
        for (const kx::tagKXEffectSlot& s : b.slots)
            if (outside(&s))
                return true;
    return false;
}

// A library fills these fields itself and may leave out the terminator, so one is forced before
// they are read as strings.
void Terminate(char (&field)[260]) { field[sizeof field - 1] = '\0'; }

void CopyField(char (&field)[260], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, strnlen(text, sizeof field - 1));
}

// Resolves links and dots; the result is empty when the path does not exist.
std::string Canonical(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The library file a registry path names, when it lies directly in the module folder.
std::string ResolveLibrary(const char* path)
{
    if (!path || !*path)
        return {};
    // Both sides of the folder comparison are canonical, so a different spelling of the same
    // folder still matches. The result is built from this folder and the bare file name: "a.so"
    // becomes "<folder>/a.so", "<folder>/a.so" is accepted, and "sub/a.so" is refused as a
    // relative path.
    const std::string folder = Canonical(KxEffectLibraryFolder());
    if (folder.empty())
        return {};
    const std::string text(path);
    const std::size_t cut = text.find_last_of('/');
    const std::string file = cut == std::string::npos ? text : text.substr(cut + 1);
    if (file.empty() || file == "." || file == ".." || (cut != std::string::npos && text[0] != '/'))
        return {};  // a plain name, or an absolute path
    if (cut != std::string::npos && Canonical(cut == 0 ? "/" : text.substr(0, cut)) != folder)
        return {};
    return folder + "/" + file;
}

}  // namespace

std::string KxEffectLibraryFolder()
{
    // Looks up the module that contains this very function, which gives the library's folder even
    // when the program was started from another one.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&KxEffectLibraryFolder), &info) || !info.dli_fname)
        return ModuleDirectory();
    const std::string self = Canonical(info.dli_fname);
    const std::size_t cut = self.find_last_of('/');
    // A file directly under the root has its slash at 0, and one character is kept so that the
    // folder is "/" and not empty.
    return cut == std::string::npos || self.empty() ? ModuleDirectory() : self.substr(0, cut == 0 ? 1 : cut);
}

bool KxEffectDriverNameValid(const char* name, std::size_t capacity)
{
    if (!name)
        return false;
    const std::size_t n = strnlen(name, capacity);
    // n equals capacity when the field has no terminator, and a length of 4 or less leaves no name
    // before ".sys".
    if (n == capacity || n <= 4 || name[0] == '.')
        return false;
    if (strcasecmp(name + n - 4, ".sys") != 0)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        // Slashes and backslashes are not in the plain set, so the name cannot carry a path.
        // "a..sys" has the right ending but fails here at its first dot.
        if (!plain || (c == '.' && i + 1 < n && name[i + 1] == '.'))
            return false;
    }
    return true;
}

unsigned KxEffectServicesInstalled()
{
    unsigned n = 0;
    // Stays 0 when the table cannot be opened or locked.
    WithTable([&](KxEffectModuleTable& t) { n = t.installed ? std::min<unsigned>(t.services, kMaxEffectServices) : 0; });
    return n;
}

unsigned KxEffectModuleUsers()
{
    unsigned n = 0;
    WithTable([&](KxEffectModuleTable& t) { n = PruneLocked(t); });
    return n;
}

void KxResetEffectModules(KxEffectModuleTable* fresh)
{
    // Storing null makes Table() open the section again on its next call.
    g_table.store(fresh, std::memory_order_release);
}

void KxAcquireEffectModules()
{
    WithTable([&](KxEffectModuleTable& t) {
        // Pruning first frees the slots of ended processes, so CountMe below can find room.
        PruneLocked(t);
        if (!t.installed) {
            CTQEInstaller installer;
            installer.LoadPlugins();
            // Counts the service numbers used, not the successful starts, since LoadPlugins spends
            // a number on a failed driver too. With three outside plug-ins of which the second
            // fails, this is 3, and release covers TQE0 to TQE2.
            t.services = 0;
            for (std::size_t i = 0; i < installer.GetCount(); ++i)
                t.services += (installer.GetRecord(i)->flags & kTQEInternal) == 0;
            t.services = std::min<std::uint32_t>(t.services, kMaxEffectServices);
            // Set last, so an installation cut short is not taken for a finished one.
            t.installed = 1;
        }
        CountMe(t, +1);
    });
}

void KxReleaseEffectModules(const kx::tagKXGlobal_Objs* block)
{
    WithTable([&](KxEffectModuleTable& t) {
        CountMe(t, -1);
        // Returning here leaves `installed` set, so the next acquire uses the running drivers
        // without installing again.
        if (PruneLocked(t) != 0 || !t.installed || OutsideEffectInUse(block))
            return;
        // The count comes from the table and not from a new enumeration, because the registry may
        // have changed since the installation.
        for (unsigned n = 0; n < std::min<std::uint32_t>(t.services, kMaxEffectServices); ++n)
            KxRemoveEffectDriver(ServiceName(n).c_str());
        t.installed = 0;
        t.services = 0;
    });
}

}  // namespace orbi::kxctl

using namespace orbi;
using namespace orbi::kxctl;

namespace {

bool InstallOnce(const char* serviceName, const std::string& imagePath, HANDLE* device)
{
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    // An old service may name another image, so it is replaced, not reused. Deletion takes effect
    // once the last handle is closed, hence the close before CreateService.
    if (SC_HANDLE old = OpenService(manager, serviceName, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status{};
        ControlService(old, SERVICE_CONTROL_STOP, &status);
        DeleteService(old);
        CloseServiceHandle(old);
    }
    bool ok = false;
    SC_HANDLE service = CreateService(manager, serviceName, serviceName, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, imagePath.c_str(), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
    if (service) {
        ok = StartService(service, 0, nullptr) != 0;
        if (!ok) {
            const DWORD e = GetLastError();
            // A service that already runs or is disabled counts as installed; other start errors
            // fail the attempt.
            ok = e == ERROR_SERVICE_ALREADY_RUNNING || e == ERROR_SERVICE_DISABLED;
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    if (ok && device) {
        // For "TQE0" this tries "\\.\Global\TQE0" and then "\\.\TQE01". If neither opens, the
        // whole attempt fails even though the service has started.
        const std::string global = std::string("\\\\.\\Global\\") + serviceName;
        *device = CreateFile(global.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (*device == INVALID_HANDLE_VALUE) {
            const std::string numbered = std::string("\\\\.\\") + serviceName + "1";
            *device = CreateFile(numbered.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        ok = *device != INVALID_HANDLE_VALUE;
    }
    return ok;
}

}  // namespace

BOOL KxInstallEffectDriver(const char* serviceName, const char* driverFile, HANDLE* device)
{
    // Set before the checks, so the caller has a defined handle value on an early FALSE too.
    if (device)
        *device = INVALID_HANDLE_VALUE;
    if (!serviceName || !*serviceName || !KxEffectDriverNameValid(driverFile, 260))
        return FALSE;
    const std::string imagePath = std::string(kDriverFolder) + driverFile;
    if (InstallOnce(serviceName, imagePath, device))
        return TRUE;
    // Clears what the failed attempt left behind, so the second one starts from nothing.
    KxRemoveEffectDriver(serviceName);
    return InstallOnce(serviceName, imagePath, device) ? TRUE : FALSE;
}

BOOL KxRemoveEffectDriver(const char* serviceName)
{
    if (!serviceName)
        return TRUE;
    // Failures of the single steps are ignored, so removing a service that does not exist is
    // harmless and the result says nothing about whether one was there.
    if (SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        if (SC_HANDLE service = OpenService(manager, serviceName, SERVICE_ALL_ACCESS)) {
            SERVICE_STATUS status{};
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    return TRUE;
}

CTQEInstaller::CTQEInstaller() { EnumInstalledPlugins(); }

CTQEInstaller::~CTQEInstaller() = default;

// Makes one record per usable registry value, in enumeration order, which later decides the
// service numbers. A library that cannot be queried still gets a record, marked internal.
void CTQEInstaller::EnumInstalledPlugins()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kEffectsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        char name[260] = {};
        BYTE data[260] = {};
        DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
        const LONG r = RegEnumValue(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        // A value too long for the record's fields is passed over, never cut.
        if (r != ERROR_SUCCESS || type != REG_SZ || dataSize >= sizeof data || nameSize >= sizeof name)
            continue;
        // The buffer was zeroed and dataSize is at most 259 here, so the path is terminated even
        // if the stored value was not.
        const char* path = reinterpret_cast<const char*>(data);
        auto record = std::make_unique<tagTQEPluginRecord>();
        std::memset(record.get(), 0, sizeof *record);
        // This tells only that the export was called, not that it filled the record well, so the
        // driver field is checked separately below.
        const bool queried = RegisterFilter(path, record.get(), kTQEQuery) != 0;
        if (queried) {
            Terminate(record->name);
            Terminate(record->path);
            Terminate(record->driver);
        }
        const bool driver = queried && (std::strcmp(record->driver, kInternalDriver) == 0 ||
                                        KxEffectDriverNameValid(record->driver, sizeof record->driver));
        if (!driver) {
            // Whatever the library wrote is discarded, and the record is rebuilt from the registry
            // value's name and path.
            std::memset(record.get(), 0, sizeof *record);
            CopyField(record->name, name);
            CopyField(record->path, path);
            CopyField(record->driver, kInternalDriver);
            record->flags = kTQEInternal;
        } else if (std::strcmp(record->driver, kInternalDriver) == 0) {
            record->flags |= kTQEInternal;
        } else {
            // The flag is made to agree with the driver field whatever the library set, because
            // the counting and loading code looks at the flag alone.
            record->flags &= ~kTQEInternal;
        }
        m_records.push_back(std::move(record));
    }
    RegCloseKey(key);
}

BOOL CTQEInstaller::RegisterFilter(const char* libraryPath, tagTQEPluginRecord* record, int type)
{
    // Checked before loading, since dlopen already runs the library's initialisers.
    if (type != kTQERegister && type != kTQEUnregister && type != kTQEQuery)
        return FALSE;
    if (type == kTQEQuery && !record)
        return FALSE;
    const std::string file = ResolveLibrary(libraryPath);
    if (file.empty())
        return FALSE;
    // RTLD_NOW makes a library with unresolved functions fail here and not in the middle of a
    // call.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return FALSE;
    auto query = reinterpret_cast<DllQueryComponentFn>(dlsym(library, "DllQueryComponent"));
    auto reg = reinterpret_cast<DllRegisterComponentFn>(dlsym(library, "DllRegisterComponent"));
    auto unreg = reinterpret_cast<DllUnregisterComponentFn>(dlsym(library, "DllUnregisterComponent"));
    BOOL called = FALSE;
    if (query && reg && unreg) {
        // The export's own return value is dropped; TRUE means just that it was called.
        called = TRUE;
        if (type == kTQERegister)
            reg(0);
        else if (type == kTQEUnregister)
            unreg(0);
        else
            query(record);
    }
    // The record holds plain character arrays in the caller's memory, so it stays valid after the
    // unload.
    dlclose(library);
    return called;
}

unsigned CTQEInstaller::DriverCount() const
{
    unsigned n = 0;
    for (const auto& r : m_records)
        n += (r->flags & kTQEInternal) == 0;
    // The same limit as in LoadPlugins, so both cover the same numbers.
    return std::min(n, kMaxEffectServices);
}

// Internal records take no number: for internal, a.sys, b.sys the services are TQE0 for a.sys and
// TQE1 for b.sys. A failed installation is not reported and does not stop the ones after it.
void CTQEInstaller::LoadPlugins()
{
    unsigned n = 0;
    for (const auto& r : m_records) {
        if (r->flags & kTQEInternal)
            continue;
        if (n >= kMaxEffectServices)
            break;
        char name[16];
        std::snprintf(name, sizeof name, kEffectServiceFormat, static_cast<int>(n++));
        KxInstallEffectDriver(name, r->driver);
    }
}

// Works by number alone. The records do not change after construction, so the count matches the
// one LoadPlugins used.
void CTQEInstaller::UnloadPlugins()
{
    for (unsigned n = 0; n < DriverCount(); ++n) {
        char name[16];
        std::snprintf(name, sizeof name, kEffectServiceFormat, static_cast<int>(n));
        KxRemoveEffectDriver(name);
    }
}
