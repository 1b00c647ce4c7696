// The Akai converter's drive access: the current drive and the commands the reader and the
// conversion need (PREVENT ALLOW MEDIUM REMOVAL, READ(10), TEST UNIT READY), sent through
// the hardware layer's ASPI entry points; plus the drive-ready question and the no-ASPI
// warning. Settings: "CdRom Timeout", "WarnOnNoCD".
#pragma once

#include <cstdint>

#include "plugins/converters/kit/aspi_request.h"

namespace orbi::smpconv {

using orbi::conv::PackedScsiAddress;

// Where the reader's sectors come from: a drive, or an image for tests and fuzzing.
class SectorSource {
public:
    virtual ~SectorSource() = default;
    // count sectors of 2,048 bytes from lba into buffer; true only when the read completed.
    // A failed read leaves the buffer as it was.
    virtual bool ReadSectors(DWORD lba, WORD count, void* buffer, DWORD bufferLength) = 0;
};

inline constexpr BYTE kNoDrive = 255;

class CAspiDevice final : public SectorSource {
public:
    explicit CAspiDevice(const char* library = kAspiLibrary);
    // A stand-in entry table, for tests.
    explicit CAspiDevice(const orbi::conv::AspiEntries& entries);
    ~CAspiDevice() override;

    void Release();
    bool CheckSupport();
    void SetAddress(PackedScsiAddress address);
    bool HasAddress() const;
    void ExitManager();

    bool PreventMediumRemoval(BYTE adapter, BYTE target, BYTE lun, BYTE prevent);
    bool LockDoor();
    bool UnlockDoor();
    bool ReadSectors(DWORD lba, WORD count, void* buffer, DWORD bufferLength) override;
    // ((sense key & 0x0F) | target status << 8) << 16 | ASC << 8 | ASCQ; 0 when not sent.
    DWORD TestUnitReady(BYTE adapter, BYTE target, BYTE lun);
    // Asks Retry/Cancel while the drive is not ready; false on Cancel.
    bool CheckDriveReady();
    void WarnNoAspi();

    void SetWaiter(orbi::conv::AspiWaiter waiter) { m_session.SetWaiter(std::move(waiter)); }
    DWORD SupportInfo() const { return m_supportInfo; }
    BYTE Adapter() const { return m_adapter; }
    BYTE Target() const { return m_target; }
    BYTE Lun() const { return m_lun; }
    char Letter() const { return m_letter; }
    std::size_t Abandoned() const { return m_session.Abandoned(); }

private:
    orbi::conv::AspiSession m_session;
    DWORD m_supportInfo = 0;
    BYTE m_adapter = kNoDrive;
    BYTE m_target = kNoDrive;
    BYTE m_lun = kNoDrive;
    char m_letter = 0;
};

}  // namespace orbi::smpconv
