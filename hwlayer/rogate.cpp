// The Windows 9x ring-0 gate. Only Windows 95, 98 and Me load it; this system is of the NT
// family, so it never opens and callers take their NT paths.
#include <atomic>

#include "hwlayer/tlxhw.h"
#include "platform/ipc/ipc.h"

namespace {

constexpr const char* kCounterSection = "TLXHWRogate";

// m_nInstanceCounter: one word shared by every process that loads the library; the
// process's own word when the section cannot be had.
std::atomic<LONG>& InstanceCounter()
{
    static std::atomic<LONG> local{0};
    static std::atomic<LONG>* const shared = [] {
        void* section = orbi::ipc::OpenDataSection(kCounterSection, sizeof(std::atomic<LONG>));
        return section ? static_cast<std::atomic<LONG>*>(section) : &local;
    }();
    return *shared;
}
static_assert(std::atomic<LONG>::is_always_lock_free);

}  // namespace

CTLXHWRogate::CTLXHWRogate(const char* directory)
{
    InstanceCounter().fetch_add(1);
    if (!directory || !orbi::CopyPathToField(m_directory, sizeof m_directory, directory))
        m_directory[0] = 0;
    OpenRing0Gate();
}

CTLXHWRogate::~CTLXHWRogate()
{
    InstanceCounter().fetch_sub(1);
    CloseRing0Gate();
}

BOOL CTLXHWRogate::OpenRing0Gate()
{
    if (m_gate)
        return TRUE;
    // Opening "\\.\<directory>\ringgate.vxd" loads the virtual device on Windows 9x; this
    // system family has no virtual devices to load.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

void CTLXHWRogate::CloseRing0Gate()
{
    if (m_gate)
        CloseHandle(m_gate);
    m_gate = nullptr;
}

BOOL CTLXHWRogate::DeviceIoControl(DWORD, void*, DWORD, void*, DWORD, DWORD* returned, OVERLAPPED*)
{
    if (returned)
        *returned = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;  // never open
}

LONG CTLXHWRogate::InstanceCount() { return InstanceCounter().load(); }
