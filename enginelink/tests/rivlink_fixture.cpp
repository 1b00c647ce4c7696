/*
 * Puts the registry and log into a known state for engine link tests and reads back what a run
 * left behind. The settings have to be written before the host starts, so that they are in place
 * when the drivers load. The lookups answer a missing service, section or card with false, 0 or -1
 * rather than an error, so a test can simply ask again. NewArenaWithBlock stands apart and needs
 * no host.
 */
#include "enginelink/tests/rivlink_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "enginelink/rl_state.h"
#include "platform/devio/devio.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "shared/dspdeck_requests.h"
#include "shared/zrif.h"
#include "platform/scm/scm.h"

namespace orbi::testing {

NTSTATUS StartRivlinkHost(const char* folder, bool listen)
{
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    }
    kh::HostOptions options;
    options.moduleFolder = folder;
    options.arenaBytes = std::uint64_t{256} << 20;
    options.listen = listen;
    return kh::Start(options);
}

void WriteQuietStartSettings(unsigned polyphony)
{
    // A leftover log would make ReadLog return text from an earlier run. The result is ignored
    // because having no log to remove is just as good.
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
    // The handle is closed by now, but only its value is compared with null, which still tells
    // whether the open succeeded.
    return s != nullptr;
}

void SignalNamedEvent(const char* name)
{
    if (HANDLE e = OpenEvent(EVENT_ALL_ACCESS, FALSE, name)) {
        SetEvent(e);
        CloseHandle(e);
    }
}

DWORD PublishedServerThread()
{
    auto* t = static_cast<rl::RlProcessTable*>(ipc::OpenDataSection(rl::kProcessSectionName, sizeof(rl::RlProcessTable)));
    return t ? t->serverThread : 0;
}

int StationOutputNamed(HANDLE station, const char* name)
{
    std::uint32_t in[2] = {kx::DSPDECK_CMD_GET_DEVICE_COUNT, 0};
    std::uint32_t count[2] = {};
    ULONG_PTR info = 0;
    // The count is taken from the second word of the reply. Both words start at zero, so a request
    // that writes nothing skips the loop and ends in -1.
    devio::Control(station, kx::IOCTL_DSPDECK_COMMAND, in, 4, count, 8, &info);
    for (std::uint32_t i = 0; i < count[1]; ++i) {
        zrif::tagZRIFDeviceInfo caps{};
        in[0] = kx::DSPDECK_CMD_GET_DEVICE_CAPS;
        in[1] = i;
        devio::Control(station, kx::IOCTL_DSPDECK_COMMAND, in, 8, &caps, sizeof caps, &info);
        if (std::strcmp(caps.name, name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

ArenaWithBlock NewArenaWithBlock(std::uint64_t bytes)
{
    ArenaWithBlock a;
    a.arena = Arena::Create(bytes);
    // Without an arena both members stay null, so callers test `block` before using it.
    if (!a.arena)
        return a;
    const KernelAddr at = a.arena->Allocate(sizeof(kx::tagKXGlobal_Objs), MakeTag("Blk "), 1);
    a.block = static_cast<kx::tagKXGlobal_Objs*>(a.arena->bytes(at.offset, sizeof(kx::tagKXGlobal_Objs)));
    if (a.block)
        std::memset(static_cast<void*>(a.block), 0, sizeof *a.block);
    return a;
}

}  // namespace orbi::testing
