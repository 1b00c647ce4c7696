// How the converters talk to CD-ROM drives: the hardware layer's ASPI entry points, loaded
// by name, and the request block every converter command is sent in (data in, event
// notification, a new auto-reset event per request, a bounded wait while it is pending).
//
// A request still pending when its wait ends is kept, with its data buffer, until the
// session is released: the library may still write into it.
//
// Threads: a session belongs to the thread that uses it (the hardware layer's drive handles
// belong to the thread that first asks for them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/core/cdrom_layer.h"
#include "hwlayer/aspi.h"
#include "platform/base/base.h"

namespace orbi::conv {

inline constexpr const char* kSettingsKey = "Software\\Corvane\\OrbiStudio\\Settings";
inline constexpr const char* kCdRomTimeoutValue = "CdRom Timeout";
inline constexpr const char* kWarnOnNoCdValue = "WarnOnNoCD";
inline constexpr DWORD kCdRomTimeoutDefaultMs = 3000;
inline constexpr DWORD kSectorBytes = 2048;

// letter << 24 | adapter << 16 | LUN << 8 | target.
using PackedScsiAddress = std::uint32_t;

inline constexpr PackedScsiAddress PackScsiAddress(char letter, BYTE adapter, BYTE lun, BYTE target)
{
    return static_cast<PackedScsiAddress>(static_cast<BYTE>(letter)) << 24 | PackedScsiAddress{adapter} << 16 |
           PackedScsiAddress{lun} << 8 | target;
}

// The Windows family the library is chosen by. This system always answers NT, XP or later,
// so the hardware layer's library is the one loaded.
struct WindowsVersion {
    bool win95 = false;
    bool win98 = false;
    bool winMe = false;
    bool nt4OrOlder = false;
    bool win2000 = false;
    bool xpOrLater = false;
    bool ntPlatform = false;
};
WindowsVersion DetectWindowsVersion();

// The entry points, by name; any may be missing.
struct AspiEntries {
    DWORD (*getSupportInfo)() = nullptr;
    DWORD (*sendCommand)(void*) = nullptr;
    char (*scsiInfo2DrvLet)(int, int, int) = nullptr;
    int (*drvLet2ScsiInfo)(int) = nullptr;
    void (*exitAspiManager)() = nullptr;
};

// Waits on a request's event: WAIT_OBJECT_0 when signalled.
using AspiWaiter = std::function<DWORD(HANDLE event, DWORD milliseconds)>;

// "CdRom Timeout" (default 3000 ms), low 16 bits.
DWORD CdRomTimeoutMs();

// One request block with its own data buffer and event.
struct AspiRequest {
    AspiRequest() = default;
    AspiRequest(const AspiRequest&) = delete;
    AspiRequest& operator=(const AspiRequest&) = delete;
    ~AspiRequest();
    SRB_ExecSCSICmd srb{};
    std::vector<BYTE> data;
    HANDLE event = nullptr;
};

// A request block for the drive at adapter/target/LUN: the CDB (6 or 10 bytes, LUN << 5
// put into byte 1), dataBytes of data in. Null when the event cannot be made; then
// "Couldn't Create Event" is shown with the caption.
std::unique_ptr<AspiRequest> MakeAspiRequest(BYTE adapter, BYTE target, BYTE lun, const BYTE* cdb, BYTE cdbLength,
                                             DWORD dataBytes, const char* caption);

class AspiSession {
public:
    // Loads the library beside the running program, else by the loader's search.
    explicit AspiSession(const char* library = kAspiLibrary);
    // A stand-in entry table (no library).
    explicit AspiSession(const AspiEntries& entries);
    ~AspiSession();
    AspiSession(const AspiSession&) = delete;
    AspiSession& operator=(const AspiSession&) = delete;

    const AspiEntries& Entries() const { return m_entries; }
    bool CanSend() const { return m_entries.getSupportInfo && m_entries.sendCommand; }
    void SetWaiter(AspiWaiter waiter);

    // Sends the request; while it is pending waits "CdRom Timeout". Answers its status:
    // SS_COMP when it completed well, SS_PENDING when the wait ended first (the request is
    // then kept here), SS_INVALID_CMD without entry points.
    DWORD Execute(std::unique_ptr<AspiRequest>& request);

    // ExitAspiManager, when there is one.
    void ExitManager();
    // ExitAspiManager and the library go; abandoned requests with them.
    void Release();

    std::size_t Abandoned() const { return m_abandoned.size(); }

private:
    void* m_library = nullptr;
    AspiEntries m_entries;
    AspiWaiter m_waiter;
    std::vector<std::unique_ptr<AspiRequest>> m_abandoned;
};

}  // namespace orbi::conv
