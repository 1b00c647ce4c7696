// An ASPI library for fault injection: one adapter whose INQUIRY requests stay pending.
// Target 1 (LUN 0) is a CD-ROM whose answer arrives through the request's event; target 0
// (LUN 0) never answers; every other address has no device. No ScsiInfo2DrvLet.
#include <cstring>

#include "hwlayer/aspi.h"
#include "platform/ipc/ipc.h"

extern "C" {

__attribute__((visibility("default"))) int g_fakeAspiExits = 0;

__attribute__((visibility("default"))) DWORD GetASPI32SupportInfo() { return DWORD{SS_COMP} << 8 | 1; }

__attribute__((visibility("default"))) DWORD SendASPI32Command(void* srb)
{
    auto* s = static_cast<SRB_ExecSCSICmd*>(srb);
    if (s->SRB_Cmd != SC_EXEC_SCSI_CMD)
        return s->SRB_Status = SS_INVALID_CMD;
    if (s->SRB_HaId != 0 || s->SRB_Lun != 0 || s->SRB_Target > 1)
        return s->SRB_Status = SS_INVALID_HA;
    s->SRB_Status = SS_PENDING;
    if (s->SRB_Target == 1 && (s->SRB_Flags & SRB_EVENT_NOTIFY) && s->SRB_BufLen >= 36) {
        BYTE* data = s->SRB_BufPointer;
        std::memset(data, ' ', 36);
        data[0] = DTYPE_CDROM;
        std::memcpy(data + 8, "LATE", 4);
        std::memcpy(data + 16, "ANSWER", 6);
        std::memcpy(data + 32, "0001", 4);
        s->SRB_Status = SS_COMP;
        SetEvent(s->SRB_PostProc);
    }
    return SS_PENDING;
}

__attribute__((visibility("default"))) void ExitAspiManager() { ++g_fakeAspiExits; }

}  // extern "C"
