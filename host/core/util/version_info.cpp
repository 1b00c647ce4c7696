/*
 * Supplies version facts from three sources: the running kernel through uname, the build's own
 * constant, and a shared library's exported entry. GetOsFlags caches what ReadOsFlags collects,
 * and ParseKernelRelease turns the release text into numbers for it.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "host/core/util/utilities.h"

namespace {

OsFlags ReadOsFlags()
{
    OsFlags flags;
    struct utsname u {};
    if (::uname(&u) == 0) {
        flags.version.systemName = u.sysname;
        flags.version.release = u.release;
        flags.version.version = u.version;
        flags.version.machine = u.machine;
        ParseKernelRelease(flags.version.release, flags.version);
    }
    return flags;
}

}  // namespace

// "6.1.0-18-amd64" gives 6, 1 and 0, and "6.1-rc2" gives 6, 1 and a zero build number. Fields not
// reached stay zero.
void ParseKernelRelease(std::string_view release, OsVersionInfo& info)
{
    DWORD* fields[] = {&info.majorVersion, &info.minorVersion, &info.buildNumber};
    for (DWORD* f : fields)
        *f = 0;
    std::size_t pos = 0;
    for (DWORD* f : fields) {
        if (pos >= release.size() || !std::isdigit(static_cast<unsigned char>(release[pos])))
            return;
        DWORD v = 0;
        // The bound ends a number after nine significant digits, at most 999999999, so the DWORD
        // cannot overflow.
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos])) && v < 100000000)
            v = v * 10 + static_cast<DWORD>(release[pos++] - '0');
        *f = v;
        if (pos >= release.size() || release[pos] != '.')
            return;
        ++pos;
    }
}

const OsFlags& GetOsFlags()
{
    // The static is initialized once, even when several threads arrive together.
    static const OsFlags flags = ReadOsFlags();
    return flags;
}

const char* GetBuildVersion() { return ORBI_VERSION; }

bool GetDllVersion(const char* library, DLLVERSIONINFO* info)
{
    if (!library || !info)
        return false;
    void* module = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    using DllGetVersionProc = LONG (*)(DLLVERSIONINFO*);
    auto proc = reinterpret_cast<DllGetVersionProc>(::dlsym(module, "DllGetVersion"));
    bool ok = false;
    if (proc) {
        *info = DLLVERSIONINFO{};
        // The size goes in after zeroing, which would otherwise erase it.
        info->cbSize = sizeof(DLLVERSIONINFO);
        ok = proc(info) == 0;
    }
    ::dlclose(module);
    return ok;
}
