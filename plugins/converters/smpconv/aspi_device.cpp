/*
 * Sends three SCSI commands to the current drive through an ASPI session and turns the results
 * into booleans or one packed status word. Each command method checks CanSend, fills a CDB, wraps
 * it in a request from MakeAspiRequest and hands that to the session's Execute. SetAddress stores
 * the adapter, target and LUN that LockDoor, UnlockDoor, ReadSectors and CheckDriveReady then use.
 * CheckSupport and CheckDriveReady can also put a question to the user.
 */
#include "plugins/converters/smpconv/aspi_device.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry/registry.h"

namespace orbi::smpconv {
namespace {

using orbi::conv::kSectorBytes;
using orbi::conv::MakeAspiRequest;

constexpr BYTE kOpTestUnitReady = 0x00;
constexpr BYTE kOpPreventAllow = 0x1E;
constexpr BYTE kOpRead10 = 0x28;
constexpr BYTE kSenseNotReady = 2;

constexpr char kNoAspiText[] =
    "No ASPI for WIN32 support detected.\n"
    "(No CDROM devices Found)\n\n"
    "Select 'NO'  if you do not want to see this message again\n"
    "Select 'YES' if you would  like to see this message again\n";
constexpr char kNoAspiCaption[] = "Error - Orbihost";
constexpr char kNotReadyText[] = "%c:\\ is not accessible\n\nThe device is not ready";
constexpr char kNotReadyCaption[] = "Corvane Smp-Converter";

bool EqualsNoCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    // toupper is undefined for negative values other than EOF, hence the casts to unsigned char.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

CAspiDevice::CAspiDevice(const char* library) : m_session(library) {}

CAspiDevice::CAspiDevice(const orbi::conv::AspiEntries& entries) : m_session(entries) {}

CAspiDevice::~CAspiDevice() { Release(); }

void CAspiDevice::Release() { m_session.Release(); }

bool CAspiDevice::CheckSupport()
{
    if (m_session.CanSend())
        m_supportInfo = m_session.Entries().getSupportInfo();
    // The low word holds the ASPI status in its high byte and the adapter count in its low byte:
    // 0x0102 is SS_COMP with two adapters. CanSend is asked again so that a value kept from an
    // earlier call doesn't count.
    if (m_session.CanSend() && (m_supportInfo >> 8 & 0xFF) == SS_COMP && (m_supportInfo & 0xFF) != 0)
        return true;
    WarnNoAspi();
    return false;
}

void CAspiDevice::SetAddress(PackedScsiAddress address)
{
    // The result is ignored: the address is stored even when the check fails. 0x44010005 unpacks
    // to letter D, adapter 1, LUN 0, target 5.
    CheckSupport();
    m_letter = static_cast<char>(address >> 24);
    m_adapter = static_cast<BYTE>(address >> 16);
    m_lun = static_cast<BYTE>(address >> 8);
    m_target = static_cast<BYTE>(address);
}

bool CAspiDevice::HasAddress() const { return m_letter || m_adapter || m_lun || m_target; }

void CAspiDevice::ExitManager() { m_session.ExitManager(); }

bool CAspiDevice::PreventMediumRemoval(BYTE adapter, BYTE target, BYTE lun, BYTE prevent)
{
    if (!m_session.CanSend())
        return false;
    const BYTE cdb[6] = {kOpPreventAllow, 0, 0, 0, prevent, 0};
    auto request = MakeAspiRequest(adapter, target, lun, cdb, sizeof cdb, 0, "Inquiry");
    return request && m_session.Execute(request) == SS_COMP;
}

bool CAspiDevice::LockDoor() { return PreventMediumRemoval(m_adapter, m_target, m_lun, 1); }

bool CAspiDevice::UnlockDoor() { return PreventMediumRemoval(m_adapter, m_target, m_lun, 0); }

bool CAspiDevice::ReadSectors(DWORD lba, WORD count, void* buffer, DWORD bufferLength)
{
    const DWORD bytes = DWORD{count} * kSectorBytes;
    if (!m_session.CanSend() || !buffer || count == 0 || bufferLength < bytes)
        return false;
    // READ(10) takes its numbers high byte first: lba 0x12345 becomes 00 01 23 45.
    const BYTE cdb[10] = {kOpRead10,
                          0,
                          static_cast<BYTE>(lba >> 24),
                          static_cast<BYTE>(lba >> 16),
                          static_cast<BYTE>(lba >> 8),
                          static_cast<BYTE>(lba),
                          0,
                          static_cast<BYTE>(count >> 8),
                          static_cast<BYTE>(count),
                          0};
    auto request = MakeAspiRequest(m_adapter, m_target, m_lun, cdb, sizeof cdb, bytes, "Read");
    if (!request || m_session.Execute(request) != SS_COMP)
        return false;
    // The data arrives in the request's own buffer and is copied out only after SS_COMP, which is
    // how a failed read leaves the caller's buffer alone.
    std::memcpy(buffer, request->data.data(), bytes);
    return true;
}

DWORD CAspiDevice::TestUnitReady(BYTE adapter, BYTE target, BYTE lun)
{
    if (!m_session.CanSend())
        return 0;
    const BYTE cdb[6] = {kOpTestUnitReady, 0, 0, 0, 0, 0};
    auto request = MakeAspiRequest(adapter, target, lun, cdb, sizeof cdb, 0, "TestUnitReady");
    // A pending command has no final sense data yet. Other statuses go on, since the sense bytes
    // tell why a unit isn't ready.
    if (!request || m_session.Execute(request) == SS_PENDING)
        return 0;
    const SRB_ExecSCSICmd& s = request->srb;
    // Sense key 2, target status 2, ASC 0x3A and ASCQ 0 give 0x02023A00.
    return (DWORD{static_cast<BYTE>(s.SenseArea[2] & 0x0F)} | DWORD{s.SRB_TargStat} << 8) << 16 |
           DWORD{s.SenseArea[12]} << 8 | s.SenseArea[13];
}

bool CAspiDevice::CheckDriveReady()
{
    for (;;) {
        const DWORD ready = TestUnitReady(m_adapter, m_target, m_lun);
        // Only sense key 2 leads to the question; other keys return true at once.
        if ((ready >> 16 & 0x0F) != kSenseNotReady)
            return true;
        char text[96];
        std::snprintf(text, sizeof text, kNotReadyText, m_letter);
        if (orbi::UserPrompt(text, kNotReadyCaption, MB_ICONERROR | MB_RETRYCANCEL) != IDRETRY)
            return false;
    }
}

void CAspiDevice::WarnNoAspi()
{
    using orbi::conv::kSettingsKey;
    using orbi::conv::kWarnOnNoCdValue;
    const std::string warn = orbi::reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, kWarnOnNoCdValue, "");
    // Empty text or YES in upper or lower case brings up the question; other text, such as the NO
    // stored below, returns without asking.
    if (!warn.empty() && !EqualsNoCase(warn, "YES"))
        return;
    const int answer = orbi::UserPrompt(kNoAspiText, kNoAspiCaption, MB_ICONWARNING | MB_YESNO);
    orbi::reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, kWarnOnNoCdValue, answer == IDYES ? "YES" : "NO");
}

}  // namespace orbi::smpconv
