// The installer of outside effect plug-ins: the plug-in libraries registered per user under
// "Software\Corvane\Kestrel\Components\Effects" are asked for their record
// (DllQueryComponent), and the kernel drivers they name run as the services "TQE0", "TQE1",
// ... in the message server's kernel host while any mixer exists.
//
// Plug-in libraries and drivers are code run from a registry value any program of the user
// may write. Libraries are accepted only as plain file names (or paths naming a file directly)
// in the module folder, the folder of this library; drivers only as plain "<name>.sys" file
// names, which the kernel host resolves in its own module folder. The drivers load in the
// server's kernel host only. An entry that fails these checks is an internal entry (no
// driver).
//
// The drivers are installed once for every process: the first mixer (over all processes)
// installs them, later mixers count themselves in, and the last one to go removes them unless
// an insert slot still holds an outside effect (the drivers then stay for the next mixer).
// A process that ends without destroying its mixer drops out of the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"
#include "shared/kxctl_shared.h"

#pragma pack(push, 1)
// One effect plug-in (784 bytes), filled by a library's DllQueryComponent or the installer.
struct tagTQEPluginRecord {
    char name[260];    // +0   the registry value name for an internal entry
    char path[260];    // +260 library path
    char driver[260];  // +520 kernel driver file name ("<name>.sys"), or "Internal"
    DWORD flags;       // +780 kTQEInternal for an internal entry
};
#pragma pack(pop)
static_assert(sizeof(tagTQEPluginRecord) == 784);
static_assert(offsetof(tagTQEPluginRecord, path) == 260 && offsetof(tagTQEPluginRecord, driver) == 520);
static_assert(offsetof(tagTQEPluginRecord, flags) == 780);

// The exports of an effect plug-in library.
extern "C" {
using DllQueryComponentFn = BOOL (*)(tagTQEPluginRecord* record);
using DllRegisterComponentFn = BOOL (*)(DWORD reserved);
using DllUnregisterComponentFn = BOOL (*)(DWORD reserved);
}

namespace orbi::kxctl {
inline constexpr const char* kEffectsKey = "Software\\Corvane\\Kestrel\\Components\\Effects";
inline constexpr const char* kInternalDriver = "Internal";
inline constexpr DWORD kTQEInternal = 0x20000;
inline constexpr const char* kEffectServiceFormat = "TQE%d";
inline constexpr unsigned kMaxEffectServices = 64;
enum TQERegisterType : int { kTQERegister = 0, kTQEUnregister = 1, kTQEQuery = 2 };

// The folder effect plug-in libraries are found in.
KXCTL_API std::string KxEffectLibraryFolder();
// Whether a driver file name is a plain "<name>.sys" (letters, digits, "_", "-", "."; no
// path, no "..").
KXCTL_API bool KxEffectDriverNameValid(const char* name, std::size_t capacity);
// The services installed for the effect plug-ins at this moment (0 when none).
KXCTL_API unsigned KxEffectServicesInstalled();
// The processes' mixer count over every live process.
KXCTL_API unsigned KxEffectModuleUsers();
// This process's view of the use count after the shared state was made anew.
void KxResetEffectModules(KxEffectModuleTable* fresh);
}  // namespace orbi::kxctl

// Installs and starts the kernel driver `driverFile` (a plain "<name>.sys") as the service
// `serviceName`; a service of that name is deleted first. When `device` is given, opens
// "\\.\Global\<service>", then "\\.\<service>1". On failure the service is removed and
// everything is tried once more. FALSE for a driver name that is not plain.
KXCTL_API BOOL KxInstallEffectDriver(const char* serviceName, const char* driverFile, HANDLE* device = nullptr);
// Stops and deletes the service; always TRUE.
KXCTL_API BOOL KxRemoveEffectDriver(const char* serviceName);

class KXCTL_API CTQEInstaller {
public:
    CTQEInstaller();  // EnumInstalledPlugins
    virtual ~CTQEInstaller();
    CTQEInstaller(const CTQEInstaller&) = delete;
    CTQEInstaller& operator=(const CTQEInstaller&) = delete;

    // Calls one export of a library: kTQERegister DllRegisterComponent(0), kTQEUnregister
    // DllUnregisterComponent(0), kTQEQuery DllQueryComponent(record). FALSE when the library
    // is not a plain name in the module folder, cannot be loaded, lacks one of the three
    // exports, or for another type; TRUE when the function was called.
    BOOL RegisterFilter(const char* libraryPath, tagTQEPluginRecord* record, int type);
    // Installs the drivers of the non-internal records as "TQE<n>", n from 0 in list order.
    void LoadPlugins();
    // Stops and deletes the same services.
    void UnloadPlugins();

    std::size_t GetCount() const { return m_records.size(); }
    const tagTQEPluginRecord* GetRecord(std::size_t n) const { return n < m_records.size() ? m_records[n].get() : nullptr; }

private:
    void EnumInstalledPlugins();
    unsigned DriverCount() const;

    std::vector<std::unique_ptr<tagTQEPluginRecord>> m_records;
};

namespace orbi::kxctl {
// The mixers' use of the effect plug-in drivers (see above). Acquire: counts this process's
// mixer in and installs the drivers when no mixer of any process holds them. Release: counts
// it out and, when it was the last, removes them unless `block` shows an outside effect in an
// insert slot.
void KxAcquireEffectModules();
void KxReleaseEffectModules(const kx::tagKXGlobal_Objs* block);
}  // namespace orbi::kxctl
