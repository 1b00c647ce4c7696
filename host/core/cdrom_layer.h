// The CD-ROM drives of this machine, found through the ASPI entry points of the hardware
// layer (loaded by name): each device that answers an INQUIRY as a CD-ROM is named and
// mapped to its drive letter, and GetL4D answers the SCSI address behind a letter.
//
// Settings (the main program's, util/settings.h): "CdRom Timeout" (DWORD, milliseconds)
// bounds the wait for a request; "CompMgr_CdDrv_" + a drive's letter holds "ovrd:" and
// four characters (letter, LUN, target and adapter digits) that override that drive's
// mapping, and is given a template of the drives found while it is empty; "WarnOnNoCD"
// ("YES"/"NO") says whether a missing ASPI is told to the user. "CDRomDebug" writes every
// step into the start-up breadcrumb log.
//
// Threads: a layer belongs to the thread that makes it (the hardware layer's drive handles
// belong to the thread that first asks for them).
#pragma once

#include <memory>
#include <vector>

#include "platform/base/base.h"

inline constexpr const char* kCdRomTimeoutValue = "CdRom Timeout";
inline constexpr const char* kCdRomOverridePrefix = "CompMgr_CdDrv_";  // + the drive letter
inline constexpr const char* kWarnOnNoCdValue = "WarnOnNoCD";
inline constexpr DWORD kCdRomDefaultTimeoutMs = 5000;
// The hardware layer's library, which carries the ASPI entry points.
inline constexpr const char* kAspiLibrary = "libTLXHWDll.so";

// Drive letter markers of an entry that has no letter.
inline constexpr char kCdDriveNoMapping = '#';   // the library cannot map addresses to letters
inline constexpr char kCdDriveNoLetter = '*';    // no drive letter at that address
inline constexpr char kCdDriveUnresolved = '?';  // not looked up yet

struct CdDriveEntry {
    char vendor[9] = {};     // inquiry bytes 8-15
    char product[17] = {};   // inquiry bytes 16-31
    char revision[5] = {};   // inquiry bytes 32-35
    BYTE lun = 0;
    BYTE target = 0;
    BYTE adapter = 0;
    char name[29] = {};      // vendor, product and revision joined, spaces as underscores
    char letter = 0;         // 'A'-'Z' (or lower case from an override), or a marker
};

class AspiCdromLayer {
public:
    // Loads the library and takes its entry points; one that cannot be loaded leaves the
    // layer without drives.
    explicit AspiCdromLayer(const char* library = kAspiLibrary);
    // Releases the library's drives when the drives were listed, then the library.
    ~AspiCdromLayer();
    AspiCdromLayer(const AspiCdromLayer&) = delete;
    AspiCdromLayer& operator=(const AspiCdromLayer&) = delete;

    // letter << 24 | adapter << 16 | LUN << 8 | target of the first listed drive with the
    // letter (either case); -1 when none has it. The first call lists the drives.
    int GetL4D(char letter);

    // The drives listed (empty before the first GetL4D).
    const std::vector<CdDriveEntry>& Drives() const { return m_drives; }

private:
    struct Inquiry;

    void ListDrives();
    void Inquire(BYTE adapter, BYTE target, BYTE lun, DWORD timeoutMs);
    void ApplyOverrides();
    void WarnNoAspi();

    DWORD m_supportInfo = 0;  // SS_COMP << 8 | adapter count, when asked
    std::vector<CdDriveEntry> m_drives;
    bool m_listed = false;
    void* m_library = nullptr;
    DWORD (*m_getSupportInfo)() = nullptr;
    DWORD (*m_sendCommand)(void*) = nullptr;
    char (*m_scsiInfo2DrvLet)(int, int, int) = nullptr;
    void (*m_exitAspiManager)() = nullptr;
    // Requests that never finished: the library may still write them, so they are kept
    // until it is released.
    std::vector<std::unique_ptr<Inquiry>> m_abandoned;
};
