/*
 * Builds SCSI read requests and sends them through ASPI entry points looked up in a loaded library
 * or handed in by the caller. A request owns the event and the data buffer that its command block
 * points to, so it must live as long as the command may run. Execute waits for a pending command
 * and, if it doesn't finish in time, moves the request into the session, which holds it until
 * Release.
 */
#include "plugins/converters/kit/aspi_request.h"

#include <cstring>
#include <dlfcn.h>
#include <string>

#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"

namespace orbi::conv {
namespace {

constexpr BYTE kLunShift = 5;

template <typename F>
F Entry(void* library, const char* name)
{
    return library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
}

}  // namespace

WindowsVersion DetectWindowsVersion()
{
    WindowsVersion v;
    v.ntPlatform = true;
    v.xpOrLater = true;
    return v;
}

DWORD CdRomTimeoutMs()
{
    // Only the low 16 bits count, so a stored 70000 gives 4464 ms.
    return orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettingsKey, kCdRomTimeoutValue, kCdRomTimeoutDefaultMs) & 0xFFFF;
}

AspiRequest::~AspiRequest()
{
    if (event)
        CloseHandle(event);
}

std::unique_ptr<AspiRequest> MakeAspiRequest(BYTE adapter, BYTE target, BYTE lun, const BYTE* cdb, BYTE cdbLength,
                                             DWORD dataBytes, const char* caption)
{
    auto request = std::make_unique<AspiRequest>();
    request->event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!request->event) {
        orbi::UserPrompt("Couldn't Create Event", caption);
        return nullptr;
    }
    // Must come before the buffer's address is taken below; resizing the vector later could leave
    // the command block with a stale pointer.
    request->data.assign(dataBytes, 0);
    SRB_ExecSCSICmd& s = request->srb;
    s.SRB_Cmd = SC_EXEC_SCSI_CMD;
    s.SRB_HaId = adapter;
    s.SRB_Target = target;
    s.SRB_Lun = lun;
    s.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    s.SRB_BufLen = dataBytes;
    s.SRB_BufPointer = dataBytes ? request->data.data() : nullptr;
    s.SRB_SenseLen = SENSE_LEN;
    s.SRB_CDBLen = cdbLength;
    s.SRB_PostProc = request->event;
    std::memcpy(s.CDBByte, cdb, std::min<std::size_t>(cdbLength, sizeof s.CDBByte));
    // The top three bits of byte 1 carry the unit number and the low five keep the caller's value:
    // unit 2 turns 0x1F into 0x5F.
    s.CDBByte[1] = static_cast<BYTE>((s.CDBByte[1] & 0x1F) | lun << kLunShift);
    return request;
}

AspiSession::AspiSession(const char* library)
{
    // DetectWindowsVersion always answers the NT family: the hardware layer's library.
    m_library = DetectWindowsVersion().ntPlatform ? orbi::LoadModuleBesideProgram(library) : nullptr;
    m_entries.getSupportInfo = Entry<decltype(m_entries.getSupportInfo)>(m_library, "GetASPI32SupportInfo");
    m_entries.sendCommand = Entry<decltype(m_entries.sendCommand)>(m_library, "SendASPI32Command");
    m_entries.scsiInfo2DrvLet = Entry<decltype(m_entries.scsiInfo2DrvLet)>(m_library, "ScsiInfo2DrvLet");
    m_entries.drvLet2ScsiInfo = Entry<decltype(m_entries.drvLet2ScsiInfo)>(m_library, "DrvLet2ScsiInfo");
    m_entries.exitAspiManager = Entry<decltype(m_entries.exitAspiManager)>(m_library, "ExitAspiManager");
}

AspiSession::AspiSession(const AspiEntries& entries) : m_entries(entries) {}

AspiSession::~AspiSession() { Release(); }

void AspiSession::SetWaiter(AspiWaiter waiter) { m_waiter = std::move(waiter); }

DWORD AspiSession::Execute(std::unique_ptr<AspiRequest>& request)
{
    if (!CanSend() || !request)
        return SS_INVALID_CMD;
    DWORD status = m_entries.sendCommand(&request->srb);
    if (status == SS_PENDING) {
        const DWORD timeout = CdRomTimeoutMs();
        const DWORD waited =
            m_waiter ? m_waiter(request->event, timeout) : WaitForSingleObject(request->event, timeout);
        // A signalled event isn't enough: a status that still reads pending also counts as
        // unfinished. The caller's pointer is then null, while after any other result the caller
        // keeps the request and its data.
        if (waited != WAIT_OBJECT_0 || request->srb.SRB_Status == SS_PENDING) {
            m_abandoned.push_back(std::move(request));
            return SS_PENDING;
        }
        status = request->srb.SRB_Status;
    }
    return status;
}

void AspiSession::ExitManager()
{
    if (m_entries.exitAspiManager)
        m_entries.exitAspiManager();
}

void AspiSession::Release()
{
    // The exit call runs code in the library, so it must come before dlclose. The entries are
    // cleared afterwards so that a second Release, such as the destructor's, calls nothing in the
    // closed library.
    ExitManager();
    if (m_library)
        ::dlclose(m_library);
    m_library = nullptr;
    m_entries = {};
    m_abandoned.clear();
}

}  // namespace orbi::conv
