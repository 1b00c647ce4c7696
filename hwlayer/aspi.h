// ASPI for Win32 entry points of the hardware layer: SCSI request blocks (SRBs) answered by
// SCSI pass-through to the machine's optical and removable drives (platform/scsi). Callers
// load the library by name and take the entry points by name.
//
// The drive table (one entry per drive letter C to Z) is built once, by the first call of
// any entry point; a drive's handle belongs to the thread that built the table, and
// ExitAspiManager releases the calling thread's handles and has the next call build the
// table again. Every request completes before SendASPI32Command returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/base.h"

namespace orbi::scsi {
class Drives;
}

// Commands (SRB_Cmd).
inline constexpr BYTE SC_HA_INQUIRY = 0x00;
inline constexpr BYTE SC_GET_DEV_TYPE = 0x01;
inline constexpr BYTE SC_EXEC_SCSI_CMD = 0x02;

// Status (SRB_Status).
inline constexpr BYTE SS_PENDING = 0x00;
inline constexpr BYTE SS_COMP = 0x01;
inline constexpr BYTE SS_ABORTED = 0x02;
inline constexpr BYTE SS_ERR = 0x04;
inline constexpr BYTE SS_INVALID_CMD = 0x80;
inline constexpr BYTE SS_INVALID_HA = 0x81;
inline constexpr BYTE SS_NO_DEVICE = 0x82;
inline constexpr BYTE SS_INVALID_SRB = 0xE0;
inline constexpr BYTE SS_FAILED_INIT = 0xE4;
inline constexpr BYTE SS_BUFFER_TO_BIG = 0xE6;

// SRB_Flags.
inline constexpr BYTE SRB_POSTING = 0x01;
inline constexpr BYTE SRB_DIR_IN = 0x08;
inline constexpr BYTE SRB_DIR_OUT = 0x10;
inline constexpr BYTE SRB_EVENT_NOTIFY = 0x40;

// Target status (SRB_TargStat).
inline constexpr BYTE STATUS_CHKCOND = 0x02;

inline constexpr unsigned SENSE_LEN = 14;
inline constexpr DWORD kAspiNoAdapter = 0xE400;  // GetASPI32SupportInfo: SS_FAILED_INIT, no adapter

// Device types (SRB_DeviceType) of the drive table.
inline constexpr BYTE DTYPE_DASD = 0x00;
inline constexpr BYTE DTYPE_CDROM = 0x05;
inline constexpr BYTE DTYPE_OPTI = 0x07;  // removable

#pragma pack(push, 1)

// The header every SRB starts with.
struct SRB_Header {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
};
static_assert(sizeof(SRB_Header) == 8);

struct SRB_HAInquiry {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE HA_Count;
    BYTE HA_SCSI_ID;
    BYTE HA_ManagerId[16];
    BYTE HA_Identifier[16];
    BYTE HA_Unique[16];
    WORD HA_Rsvd1;
};
static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8 && offsetof(SRB_HAInquiry, HA_SCSI_ID) == 9);
static_assert(offsetof(SRB_HAInquiry, HA_ManagerId) == 10 && offsetof(SRB_HAInquiry, HA_Identifier) == 26);
static_assert(offsetof(SRB_HAInquiry, HA_Unique) == 42);

struct SRB_GDEVBlock {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    BYTE SRB_DeviceType;
    BYTE SRB_Rsvd1;
};
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(offsetof(SRB_GDEVBlock, SRB_Target) == 8 && offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);

// The buffer and the post procedure are this process's pointers.
struct SRB_ExecSCSICmd {
    BYTE SRB_Cmd;
    BYTE SRB_Status;
    BYTE SRB_HaId;
    BYTE SRB_Flags;
    DWORD SRB_Hdr_Rsvd;
    BYTE SRB_Target;
    BYTE SRB_Lun;
    WORD SRB_Rsvd1;
    DWORD SRB_BufLen;
    BYTE* SRB_BufPointer;
    BYTE SRB_SenseLen;
    BYTE SRB_CDBLen;
    BYTE SRB_HaStat;
    BYTE SRB_TargStat;
    void* SRB_PostProc;
    BYTE SRB_Rsvd2[20];
    BYTE CDBByte[16];
    BYTE SenseArea[SENSE_LEN + 2];
};
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8 && offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 16 + sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 19 + sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 20 + sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 40 + 2 * sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 56 + 2 * sizeof(void*));
static_assert(sizeof(SRB_ExecSCSICmd) == 72 + 2 * sizeof(void*));

#pragma pack(pop)

#define TLXHW_ASPI_API extern "C" __attribute__((visibility("default")))

// SS_COMP << 8 | adapter count, or kAspiNoAdapter.
TLXHW_ASPI_API DWORD GetASPI32SupportInfo();
// Answers the SRB's status (also stored in SRB_Status).
TLXHW_ASPI_API DWORD SendASPI32Command(void* srb);
TLXHW_ASPI_API void ExitAspiManager();
// letter << 24 | adapter << 16 | LUN << 8 | target, or -1.
TLXHW_ASPI_API int DrvLet2ScsiInfo(int letter);
// The first drive letter at the address, 0 when none.
TLXHW_ASPI_API char ScsiInfo2DrvLet(int adapter, int lun, int target);

// The drives the table is built from (the machine's by default); the table is dropped and
// built again from them at the next call. For tests.
__attribute__((visibility("default"))) void SetAspiDrives(std::unique_ptr<orbi::scsi::Drives> drives);
