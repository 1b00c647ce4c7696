#include "host/core/cdrom_layer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "host/core/util/settings.h"
#include "hwlayer/aspi.h"
#include "platform/ipc/ipc.h"
#include "shared/boot_diag_log.h"

namespace {

constexpr BYTE kInquiryOp = 0x12;
constexpr BYTE kInquiryBytes = 96;
constexpr BYTE kPeripheralTypeMask = 0x1F;
constexpr BYTE kPeripheralCdRom = 5;
constexpr BYTE kTargets = 8;
constexpr BYTE kLuns = 8;
constexpr char kOverrideTag[] = "ovrd:";
constexpr std::size_t kOverrideTagChars = sizeof kOverrideTag - 1;

constexpr char kNoAspiLog[] = "<<<<No ASPI for WIN32 support detected>>>>";
constexpr char kNoAspiText[] =
    "No ASPI for WIN32 support detected.\n\n"
    "Select 'NO'  if you do not want to see this message again\n"
    "Select 'YES' if you would  like to see this message again\n";
constexpr char kNoAspiCaption[] = "Error - Orbihost";

template <typename F>
F Entry(void* library, const char* name)
{
    return library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
}

// A text field of the inquiry data, terminated.
template <std::size_t N>
void CopyField(char (&field)[N], const BYTE* data)
{
    std::memcpy(field, data, N - 1);
    field[N - 1] = '\0';
}

bool IsMarker(char letter)
{
    return letter == 0 || letter == kCdDriveNoMapping || letter == kCdDriveNoLetter || letter == kCdDriveUnresolved;
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Describe(const CdDriveEntry& d)
{
    char text[64];
    std::snprintf(text, sizeof text, "%c%d%d%d:%s;", d.letter, d.lun, d.target, d.adapter, d.name);
    return text;
}

}  // namespace

// One INQUIRY with its data and completion event.
struct AspiCdromLayer::Inquiry {
    ~Inquiry()
    {
        if (event)
            CloseHandle(event);
    }
    SRB_ExecSCSICmd srb{};
    BYTE data[kInquiryBytes] = {};
    HANDLE event = nullptr;
};

AspiCdromLayer::AspiCdromLayer(const char* library)
{
    // This system takes the NT-family path: the hardware layer's own entry points.
    m_library = library ? orbi::LoadModuleBesideProgram(library) : nullptr;
    m_getSupportInfo = Entry<decltype(m_getSupportInfo)>(m_library, "GetASPI32SupportInfo");
    m_sendCommand = Entry<decltype(m_sendCommand)>(m_library, "SendASPI32Command");
    m_scsiInfo2DrvLet = Entry<decltype(m_scsiInfo2DrvLet)>(m_library, "ScsiInfo2DrvLet");
    m_exitAspiManager = Entry<decltype(m_exitAspiManager)>(m_library, "ExitAspiManager");
}

AspiCdromLayer::~AspiCdromLayer()
{
    // The library built its drive table when it was asked; this thread's handles go.
    if (m_listed && m_getSupportInfo && m_exitAspiManager)
        m_exitAspiManager();
    if (m_library)
        ::dlclose(m_library);
    m_abandoned.clear();
}

int AspiCdromLayer::GetL4D(char letter)
{
    const CCdRomDebugLog log;
    if (!m_listed) {
        log("GetL4D: Getting CdDrvList...");
        ListDrives();
    }
    letter = Upper(letter);
    int result = -1;
    for (const CdDriveEntry& d : m_drives) {
        if (IsMarker(d.letter)) {
            log("GetL4D: Force Match of Drive %c to BadDrv=%c(T%d,L%d,A%d)", letter, d.letter ? d.letter : '0',
                d.target, d.lun, d.adapter);
            continue;
        }
        if (Upper(d.letter) == letter) {
            log("GetL4D: Drive %c (T%d,L%d,A%d)", letter, d.target, d.lun, d.adapter);
            result = letter << 24 | d.adapter << 16 | d.lun << 8 | d.target;
            break;
        }
        log("GetL4D: noMatch: Drive %c (T%d,L%d,A%d)", d.letter, d.target, d.lun, d.adapter);
    }
    log("GetL4D: Done");
    return result;
}

void AspiCdromLayer::ListDrives()
{
    m_listed = true;
    if (m_getSupportInfo && m_sendCommand)
        m_supportInfo = m_getSupportInfo();
    const DWORD status = m_supportInfo >> 8 & 0xFF;
    const DWORD adapters = m_supportInfo & 0xFF;
    if (!m_getSupportInfo || !m_sendCommand || status != SS_COMP || adapters == 0) {
        WarnNoAspi();
        return;
    }
    const DWORD timeoutMs = orbi::host::ReadSettingInt(kCdRomTimeoutValue, kCdRomDefaultTimeoutMs);
    for (DWORD adapter = 0; adapter < adapters; ++adapter)
        for (BYTE target = 0; target < kTargets; ++target)
            for (BYTE lun = 0; lun < kLuns; ++lun)
                Inquire(static_cast<BYTE>(adapter), target, lun, timeoutMs);
    ApplyOverrides();
}

void AspiCdromLayer::Inquire(BYTE adapter, BYTE target, BYTE lun, DWORD timeoutMs)
{
    auto request = std::make_unique<Inquiry>();
    request->event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!request->event) {
        orbi::UserPrompt("Couldn't Create Event", "Inquiry");
        return;
    }
    SRB_ExecSCSICmd& s = request->srb;
    s.SRB_Cmd = SC_EXEC_SCSI_CMD;
    s.SRB_HaId = adapter;
    s.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    s.SRB_Target = target;
    s.SRB_Lun = lun;
    s.SRB_BufLen = kInquiryBytes;
    s.SRB_BufPointer = request->data;
    s.SRB_SenseLen = SENSE_LEN;
    s.SRB_CDBLen = 6;
    s.CDBByte[0] = kInquiryOp;
    s.CDBByte[4] = kInquiryBytes;
    s.SRB_PostProc = request->event;
    DWORD status = m_sendCommand(&s);
    if (status == SS_PENDING) {
        if (WaitForSingleObject(request->event, timeoutMs) != WAIT_OBJECT_0) {
            m_abandoned.push_back(std::move(request));  // no device
            return;
        }
        status = s.SRB_Status;
    }
    if (status != SS_COMP || (request->data[0] & kPeripheralTypeMask) != kPeripheralCdRom)
        return;

    CdDriveEntry d;
    CopyField(d.vendor, request->data + 8);
    CopyField(d.product, request->data + 16);
    CopyField(d.revision, request->data + 32);
    d.lun = lun;
    d.target = target;
    d.adapter = adapter;
    std::snprintf(d.name, sizeof d.name, "%s%s%s", d.vendor, d.product, d.revision);
    for (char* c = d.name; *c; ++c)
        if (*c == ' ')
            *c = '_';
    if (!m_scsiInfo2DrvLet) {
        d.letter = kCdDriveNoMapping;
    } else {
        d.letter = m_scsiInfo2DrvLet(adapter, lun, target);
        if (d.letter == 0)
            d.letter = kCdDriveNoLetter;
    }
    const CCdRomDebugLog log;
    log("SCSI Inquiry Found: Drive %s (%c,T%d,L%d,A%d)", d.name, d.letter, d.target, d.lun, d.adapter);
    m_drives.push_back(d);
}

void AspiCdromLayer::ApplyOverrides()
{
    const CCdRomDebugLog log;
    for (CdDriveEntry& d : m_drives) {
        const std::string value = std::string(kCdRomOverridePrefix) + d.letter;
        const std::string text = orbi::host::ReadSettingString(value, "");
        if (text.empty()) {
            // A template for the user: the drive itself, then every drive found.
            std::string info = "info:" + Describe(d);
            for (const CdDriveEntry& other : m_drives)
                info += " " + Describe(other);
            orbi::host::WriteSettingString(value, info);
            log("no override: %s", info.c_str());
            continue;
        }
        const bool valid = text.size() >= kOverrideTagChars + 4 && text.compare(0, kOverrideTagChars, kOverrideTag) == 0 &&
                           std::isalpha(static_cast<unsigned char>(text[kOverrideTagChars])) &&
                           IsDigit(text[kOverrideTagChars + 1]) && IsDigit(text[kOverrideTagChars + 2]) &&
                           IsDigit(text[kOverrideTagChars + 3]);
        if (!valid) {
            log("IGN override: %s", text.c_str());
            continue;
        }
        d.letter = text[kOverrideTagChars];
        d.lun = static_cast<BYTE>(text[kOverrideTagChars + 1] - '0');
        d.target = static_cast<BYTE>(text[kOverrideTagChars + 2] - '0');
        d.adapter = static_cast<BYTE>(text[kOverrideTagChars + 3] - '0');
        log("override: %s", text.c_str());
    }
}

void AspiCdromLayer::WarnNoAspi()
{
    const CCdRomDebugLog log;
    log("%s", kNoAspiLog);
    const std::string warn = orbi::host::ReadSettingString(kWarnOnNoCdValue, "");
    if (!warn.empty() && warn != "YES")
        return;
    const int answer = orbi::UserPrompt(kNoAspiText, kNoAspiCaption, MB_ICONWARNING | MB_YESNO);
    orbi::host::WriteSettingString(kWarnOnNoCdValue, answer == IDYES ? "YES" : "NO");
}
