#include "enginelink/tests/rivlink_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/registry/registry.h"
#include "platform/scm/scm.h"

namespace orbi::testing {

NTSTATUS StartRivlinkHost(const char* folder, bool listen)
{
    kh::HostOptions options;
    options.moduleFolder = folder;
    options.arenaBytes = std::uint64_t{256} << 20;
    options.listen = listen;
    return kh::Start(options);
}

void WriteQuietStartSettings(unsigned polyphony)
{
    std::remove(PathJoin(WindowsDirectory(), "crvdiag.log").c_str());
    reg::WriteDword(HKEY_CURRENT_USER, "SOFTWARE\\Halden\\Riverlink", "AlertUser", 1);
    reg::WriteDword(HKEY_CURRENT_USER, "SOFTWARE\\Halden\\Riverlink", "WDMDriver", 0);
    reg::WriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "ScopeOn", 0);
    reg::WriteDword(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Settings", "LoadDriverDelayMSec", 2000);
    reg::WriteDword(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Settings", "NumBackupReads", 3);
    reg::WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings", "Polyphony", polyphony);
}

std::string ReadLog()
{
    std::ifstream in(PathJoin(WindowsDirectory(), "crvdiag.log"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ServiceExists(const char* name)
{
    SC_HANDLE m = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = m ? OpenService(m, name, SERVICE_QUERY_STATUS) : nullptr;
    if (s)
        CloseServiceHandle(s);
    if (m)
        CloseServiceHandle(m);
    return s != nullptr;
}

ArenaWithBlock NewArenaWithBlock(std::uint64_t bytes)
{
    ArenaWithBlock a;
    a.arena = Arena::Create(bytes);
    if (!a.arena)
        return a;
    const KernelAddr at = a.arena->Allocate(sizeof(kx::tagKXGlobal_Objs), MakeTag("Blk "), 1);
    a.block = static_cast<kx::tagKXGlobal_Objs*>(a.arena->bytes(at.offset, sizeof(kx::tagKXGlobal_Objs)));
    if (a.block)
        std::memset(static_cast<void*>(a.block), 0, sizeof *a.block);
    return a;
}

}  // namespace orbi::testing
