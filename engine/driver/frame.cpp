// The driver frame: driver entry, the device and its link, create/close, unload, and the
// dispatcher of the engine's device requests with their completion rules.
#include <cstring>
#include <new>

#include "engine/driver/kx_engine.h"
#include "platform/base/card_gate.h"

namespace orbi::kx {

// The single engine state behind the requests here and the outside client's calls. KxDriverEntry
// rebuilds it in place, so its address stays the same across loads.
KxEngine g_kx;

namespace {

constexpr const char16_t* kDevicePrefix = u"\\Device\\Kxwave";
constexpr const char16_t* kLinkPrefix = u"\\DosDevices\\Kxwave";
constexpr ULONG kDeviceNumber = 0;
// The link number is one above the device number: \DosDevices\Kxwave1 leads to \Device\Kxwave0.
constexpr ULONG kLinkNumber = 1;
constexpr ULONG kTypeDevice = kDeviceType;  // 0xD056

// The buffers of one request. Once KxDeviceControl has filled it in, a null pointer has length 0.
struct Buffers {
    const std::uint8_t* in = nullptr;
    std::uint32_t inLength = 0;
    std::uint8_t* out = nullptr;
    std::uint32_t outLength = 0;
};

std::uint32_t Word(const std::uint8_t* p, unsigned index)
{
    // Copied bytewise, as a caller's buffer need not be aligned; the index counts 32-bit words.
    std::uint32_t v;
    std::memcpy(&v, p + 4 * index, 4);
    return v;
}

void PutWord(std::uint8_t* p, unsigned index, std::uint32_t v) { std::memcpy(p + 4 * index, &v, 4); }

void* Kernel(std::uint32_t offset, std::uint64_t length)
{
    // Offset 0 stands for no address and gives null, as does an arena not yet set.
    return g_kx.arena && offset ? g_kx.arena->bytes(offset, length) : nullptr;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    // The request must not be touched after this call, which is why the status returned is the
    // local copy.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void ProcessGone(HANDLE, HANDLE pid, BOOLEAN create)
{
    // The system calls this for starting processes too; only an exit gives back what the process
    // held.
    if (!create)
        KxReleaseCaller(pid);
}

// Minimum input and output lengths of each request (the layout of the request table).
struct Layout {
    std::uint32_t code, in, out;
};
// A request whose handler reads or writes words needs a row here, since Dispatch uses the buffers
// without checking them again. Codes without a row pass LongEnough with any lengths.
constexpr Layout kLayouts[] = {
    {IOCTL_KX_MEASURE_CPU_CLOCK, 0, 4},  {IOCTL_KX_OPEN_PORT, 8, 4},          {IOCTL_KX_CLOSE_PORT, 4, 4},
    {IOCTL_KX_DIAG_TEST_PAGE, 0, 4},     {IOCTL_KX_MASTER_VOLUME, 0, 8},      {IOCTL_KX_MAP_OBJECT, 8, 4},
    {IOCTL_KX_UNMAP_OBJECT, 12, 0},      {IOCTL_KX_MAP_GLOBAL_BLOCK, 0, 4},   {IOCTL_KX_UNMAP_GLOBAL_BLOCK, 4, 0},
    {IOCTL_KX_ALLOC_SHARED_MEMORY, 8, 8}, {IOCTL_KX_FREE_SHARED_MEMORY, 12, 0}, {IOCTL_KX_OBJECT_SERVICE, 4, 0},
    {IOCTL_KX_LOCK_USER_BUFFER, 12, 8},  {IOCTL_KX_UNLOCK_USER_BUFFER, 12, 0}, {IOCTL_KX_HOLD_ENGINE, 8, 4},
};

bool LongEnough(std::uint32_t code, const Buffers& b)
{
    // A required buffer must be present as well as long enough; a direction with minimum 0 may
    // have a null pointer.
    for (const Layout& l : kLayouts)
        if (l.code == code)
            return b.inLength >= l.in && b.outLength >= l.out && (l.in == 0 || b.in) && (l.out == 0 || b.out);
    return true;
}

// Runs one request; returns the completion's byte count.
ULONG_PTR Dispatch(std::uint32_t code, const Buffers& b)
{
    KxDeviceExtension* ext = g_kx.ext;
    switch (code) {
    case IOCTL_KX_INIT_ENGINE: {
        KxControlScope lock;
        const std::uint32_t status = KxEngineInit(ext);
        if (status == 0) {
            KxConnectStation(ext);  // a missing station leaves the engine without output
            g_kx.block->flags |= kFlagsEngineUp;
            g_kx.block->engineFlags = static_cast<std::uint16_t>(g_kx.block->engineFlags & ~kEngineGmSynth);
            // Comes last: ClientCall lets outside calls in on this mark, so the block and its
            // flags must be ready by then.
            KxSetEngineUp(g_kx.ctx, true);
        }
        // The engine's status travels as the byte count, because KxDeviceControl completes each
        // dispatched request with STATUS_SUCCESS.
        return status;
    }
    case IOCTL_KX_SHUTDOWN_ENGINE: {
        // Outside-client calls finish first; they may need the control lock themselves.
        KxSetEngineUp(g_kx.ctx, false);
        // Must follow the mark above, so that a call counting itself in from now on finds the
        // engine down and leaves. Waiting with the control lock held would deadlock with
        // ClientOpen, which takes that lock.
        KxWaitForClientCalls();
        KxControlScope lock;
        KxEngineTeardown(ext);
        return 0;
    }
    case IOCTL_KX_MEASURE_CPU_CLOCK:
        PutWord(b.out, 0, KxMeasureCpuClock());
        return 4;
    case IOCTL_KX_OPEN_PORT: {
        KxControlScope lock;
        if (g_kx.block) {
            const std::uint32_t status = KxOpenPort(ext, Word(b.in, 0), Word(b.in, 1));
            // Only a successful open is entered for the calling process; a close drops the entry
            // before the port is closed, whatever the close returns.
            if (status == 0)
                KxRecordPortOpen(PsGetCurrentProcessId(), Word(b.in, 0));
            PutWord(b.out, 0, status);
        }
        // The status is already in the caller's memory, as output is written there directly and
        // not copied back by byte count. Without a block the output word is left untouched.
        return 0;
    }
    case IOCTL_KX_CLOSE_PORT: {
        KxControlScope lock;
        if (g_kx.block) {
            KxForgetPortOpen(PsGetCurrentProcessId(), Word(b.in, 0));
            PutWord(b.out, 0, KxClosePort(ext, Word(b.in, 0)));
        }
        return 0;
    }
    case IOCTL_KX_SET_GM_EFFECT_TABLES: {
        KxControlScope lock;
        if (g_kx.block) {
            // The tables are passed as offsets within the arena, not as pointers of this process.
            const std::uint32_t self = g_kx.arena->offsetOf(g_kx.block);
            KxSetGmEffectTables(self + offsetof(tagKXGlobal_Objs, gmEffectTableWord),
                                self + offsetof(tagKXGlobal_Objs, gmEffectPresets));
        }
        return 0;
    }
    case IOCTL_KX_DIAG_TEST_PAGE: {
        const CallerAddr page = KxDiagTestPage();
        PutWord(b.out, 0, page.offset);
        return page ? kDiagPageBytes : 0;
    }
    case IOCTL_KX_RESET_MIXER: {
        KxControlScope lock;
        if (g_kx.block) {
            g_kx.mixer.setDefaults(g_kx.ctx);
            g_kx.mixer.reclaim(g_kx.ctx, kRequestReclaimWaitMs);
        }
        return 0;
    }
    case IOCTL_KX_SIGNAL_CLIENT_EVENT:
        // Wakes KxWaitClientEvent ahead of its 5 ms slice. It takes no control lock, so it gets
        // through while another request holds it.
        KeSetEvent(&ext->clientEvent, 0, FALSE);
        return 0;
    case IOCTL_KX_MASTER_VOLUME: {
        KxControlScope lock;
        if (!g_kx.block || !(g_kx.block->flags & kFlagsWdm))
            return 0;
        // With the engine up the volume is neither read nor set, and the answer is all ones.
        // Otherwise the output buffer also serves as input: a nonzero word 0 sets the volume from
        // word 1, zero reads it into word 1.
        if (g_kx.block->flags & kFlagsEngineUp) {
            PutWord(b.out, 1, 0xFFFFFFFFu);
        } else if (Word(b.out, 0) != 0) {
            KxSetMasterVolume(Word(b.out, 1));
        } else {
            std::uint32_t v = 0;
            KxGetMasterVolume(&v);
            PutWord(b.out, 1, v);
        }
        return 0;
    }
    case IOCTL_KX_MAP_OBJECT: {
        // Under the control lock, as every other making of a view: once an unlock (below)
        // has returned, no view of the bytes it let go is being made.
        KxControlScope lock;
        const std::uint32_t size = Word(b.in, 1);
        PutWord(b.out, 0, KxMapToUser(Kernel(Word(b.in, 0), size), size).offset);
        return 0;
    }
    case IOCTL_KX_UNMAP_OBJECT: {
        const std::uint32_t size = Word(b.in, 2);
        KxUnmapFromUser(Kernel(Word(b.in, 0), size), CallerAddr(Word(b.in, 1)), size);
        return 0;
    }
    case IOCTL_KX_MAP_GLOBAL_BLOCK: {
        KxControlScope lock;
        PutWord(b.out, 0, g_kx.block ? KxMapToUser(g_kx.block, kBlockBytes).offset : 0);
        return 0;
    }
    case IOCTL_KX_UNMAP_GLOBAL_BLOCK: {
        KxControlScope lock;
        if (g_kx.block)
            KxUnmapFromUser(g_kx.block, CallerAddr(Word(b.in, 0)), kBlockBytes);
        return 0;
    }
    case IOCTL_KX_ALLOC_SHARED_MEMORY: {
        const HANDLE pid = PsGetCurrentProcessId();
        const std::uint32_t size = Word(b.in, 0);
        void* kernel = KxAllocLocked(size, true, Word(b.in, 1), pid);
        CallerAddr user = kernel ? KxMapToUser(kernel, size) : CallerAddr();
        // An allocation without a user view is given back at once, and the kernel word of the
        // answer is then 0.
        if (kernel && !user) {
            KxFreeLocked(kernel, size, pid);
            kernel = nullptr;
        }
        PutWord(b.out, 0, user.offset);
        PutWord(b.out, 1, kernel ? g_kx.arena->offsetOf(kernel) : 0);
        return 0;
    }
    case IOCTL_KX_FREE_SHARED_MEMORY: {
        const std::uint32_t size = Word(b.in, 0);
        // Resolved with length 1, as only the start is needed here; the caller's size goes on to
        // be compared with the record.
        void* kernel = Kernel(Word(b.in, 2), 1);
        if (kernel) {
            // The record decides: only an allocation of this caller with this size is freed.
            KxUnmapFromUser(kernel, CallerAddr(Word(b.in, 1)), size);
            // Freed after the view is removed, so that no user view is left on memory that may be
            // handed out again.
            KxFreeLocked(kernel, size, PsGetCurrentProcessId());
        }
        return 0;
    }
    case IOCTL_KX_OBJECT_SERVICE: {
        // The layout table guarantees 4 bytes of input, so this cannot wrap. A trailing partial
        // word is dropped: 14 bytes give 2 arguments.
        const std::uint32_t argCount = (b.inLength - 4) / 4;
        std::uint32_t args[4] = {};
        for (std::uint32_t i = 0; i < argCount && i < 4; ++i)
            args[i] = Word(b.in, 1 + i);
        KxControlScope lock;
        if (g_kx.block)
            KxObjectService(args, argCount, Word(b.in, 0), b.out, b.outLength);
        return 0;
    }
    case IOCTL_KX_LOCK_USER_BUFFER: {
        const std::uint32_t user = Word(b.in, 2);
        PutWord(b.out, 0, user);
        PutWord(b.out, 1, KxLockUserBuffer(CallerAddr(user), Word(b.in, 0)).offset);
        return 0;
    }
    case IOCTL_KX_UNLOCK_USER_BUFFER: {
        // The same lock as the map requests take, so an unlock cannot run in the middle of one.
        KxControlScope lock;
        KxUnlockUserBuffer(CallerAddr(Word(b.in, 2)), Word(b.in, 0));
        return 0;
    }
    case IOCTL_KX_HOLD_ENGINE: {
        KxControlScope lock;
        const HANDLE pid = PsGetCurrentProcessId();
        // Word 1 chooses between taking (nonzero) and letting go (0); the hold is kept under the
        // caller's process id.
        PutWord(b.out, 0, Word(b.in, 1) != 0 ? KxTakeHold(pid, Word(b.in, 0)) : KxLetGoHold(pid, Word(b.in, 0)));
        return 0;
    }
    default:  // the effect slot requests, function 0x808 and every unknown code
        return 0;
    }
}

}  // namespace

KxControlScope::KxControlScope()
{
    // Waits without a time limit, and a satisfied wait resets the event, so one thread holds it at
    // a time. It is not recursive: a second scope on the same thread would wait for itself
    // forever.
    KeWaitForSingleObject(&g_kx.controlLock, Executive, KernelMode, FALSE, nullptr);
}

KxControlScope::~KxControlScope() { KeSetEvent(&g_kx.controlLock, 0, FALSE); }

bool KxBuildDeviceName(const char16_t* prefix, ULONG number, UNICODE_STRING* name, WCHAR (&buffer)[25])
{
    // The name points into the caller's buffer, which must live as long as the name is used.
    name->Buffer = buffer;
    name->Length = 0;
    name->MaximumLength = sizeof buffer;
    WCHAR digits[12];
    UNICODE_STRING n{0, sizeof digits, digits};
    // A name that does not fit fails instead of being cut short. The 18 characters of the link
    // prefix leave room for 7 digits.
    return NT_SUCCESS(RtlAppendUnicodeToString(name, prefix)) && NT_SUCCESS(RtlIntegerToUnicodeString(number, 10, &n)) &&
           NT_SUCCESS(RtlAppendUnicodeStringToString(name, &n));
}

NTSTATUS KxCreateDevice(PDRIVER_OBJECT driver)
{
    WCHAR deviceBuffer[25], linkBuffer[25];
    UNICODE_STRING deviceName, linkName;
    // Both names are built before anything is created, so a failure here leaves nothing to undo.
    if (!KxBuildDeviceName(kDevicePrefix, kDeviceNumber, &deviceName, deviceBuffer) ||
        !KxBuildDeviceName(kLinkPrefix, kLinkNumber, &linkName, linkBuffer))
        return STATUS_OBJECT_NAME_INVALID;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(KxDeviceExtension), &deviceName, kTypeDevice, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* ext = static_cast<KxDeviceExtension*>(device->DeviceExtension);
    std::memset(static_cast<void*>(ext), 0, sizeof *ext);
    ext->device = device;
    status = IoCreateSymbolicLink(&linkName, &deviceName);
    // The device is useless without its link and is removed again; g_kx is filled in only once
    // both exist, so it never points to a deleted device.
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        return status;
    }
    g_kx.device = device;
    g_kx.ext = ext;
    device->Flags |= DO_DIRECT_IO;
    // Until this flag is cleared the system refuses opens, so g_kx is set before it.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    KxInitRingDpc(ext);
    return STATUS_SUCCESS;
}

void KxUnload(PDRIVER_OBJECT)
{
    if (g_kx.ext) {
        // The same order as in the shutdown request: mark down, wait for client calls, then take
        // the lock.
        KxSetEngineUp(g_kx.ctx, false);
        KxWaitForClientCalls();
        KxControlScope lock;
        KxEngineTeardown(g_kx.ext);  // user mode should have shut the engine down; never leave it running
        // Has to happen before IoDeleteDevice, which frees the extension the timer's DPC was set
        // up with.
        KxStopRingTimer(g_kx.ext);
    }
    // TRUE removes the callback. It must be gone before the module is, or the next process start
    // or exit would call into unloaded code.
    PsSetCreateProcessNotifyRoutine(ProcessGone, TRUE);
    KxDropEntryTokens();
    KxReleaseAllHoldings();
    if (g_kx.device) {
        WCHAR linkBuffer[25];
        UNICODE_STRING linkName;
        if (KxBuildDeviceName(kLinkPrefix, kLinkNumber, &linkName, linkBuffer))
            IoDeleteSymbolicLink(&linkName);
        // Deleted after its link, so that the link never leads to a missing device.
        IoDeleteDevice(g_kx.device);
    }
    g_kx.device = nullptr;
    g_kx.ext = nullptr;
    g_kx.stationToken = 0;
}

NTSTATUS KxCreateClose(PDEVICE_OBJECT, PIRP irp)
{
    // Each connection of a client opens the device once: the count tells how many were made.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE && g_kx.arena)
        g_kx.arena->word(kKxWordDeviceOpens)->fetch_add(1, std::memory_order_relaxed);
    // A close is not counted and releases nothing: holdings belong to the process and go in
    // ProcessGone.
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS KxDeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const std::uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
    Buffers b;
    b.inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    b.outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (KxControlMethod(code) == kMethodNeither) {
        b.in = static_cast<const std::uint8_t*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
        b.out = static_cast<std::uint8_t*>(irp->UserBuffer);
        // These pointers come straight from the caller, so a user-mode request has both ranges
        // probed over their full stated length. Alignment 1 is enough because words are copied
        // bytewise.
        if (irp->RequestorMode == UserMode &&
            ((b.in && !NT_SUCCESS(ProbeForRead(b.in, b.inLength, 1))) ||
             (b.out && !NT_SUCCESS(ProbeForWrite(b.out, b.outLength, 1)))))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    } else {
        b.in = static_cast<const std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        // The mapping can fail and give null when system resources run short; the length then
        // becomes 0, and a request that needs output is refused below.
        b.out = irp->MdlAddress ? static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress,
                                                                                           NormalPagePriority))
                                : nullptr;
    }
    if (!b.in)
        b.inLength = 0;
    if (!b.out)
        b.outLength = 0;
    // Tested after the lengths of null buffers are set to 0, on which the check of optional
    // buffers in the handlers relies.
    if (!LongEnough(code, b))
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    // A request may change what the engine renders or read what it rendered: a card asleep
    // first plays the periods due.
    const CardGateScope gate(g_kx.arena ? g_kx.arena->word(kKxWordCardGate) : nullptr);
    // Dispatch runs to its end before the request is completed, and the gate is let go only after
    // that.
    return Complete(irp, STATUS_SUCCESS, Dispatch(code, b));
}

NTSTATUS KxDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // The module may stay mapped between an unload and the next load: start afresh.
    g_kx.~KxEngine();
    new (&g_kx) KxEngine();
    g_kx.driver = driver;
    g_kx.arena = &orbi::kh::HostArena();
    g_kx.render = KxWiredRenderHooks();
    g_kx.mixer = KxWiredMixerHooks();
    // The locks and the handlers are set up before the device exists, as a request can arrive as
    // soon as it does.
    KeInitializeSpinLock(&g_kx.renderLock);
    KeInitializeSpinLock(&g_kx.recordLock);
    // Starts signalled, meaning free; otherwise the first KxControlScope would wait forever.
    KeInitializeEvent(&g_kx.controlLock, SynchronizationEvent, TRUE);
    driver->MajorFunction[IRP_MJ_CREATE] = KxCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = KxCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = KxDeviceControl;
    driver->DriverUnload = KxUnload;
    const NTSTATUS status = KxCreateDevice(driver);
    if (!NT_SUCCESS(status))
        return status;  // no device: the load fails instead of leaving a driver nobody can reach
    KxMakeEntryTokens();
    // FALSE adds the callback. It is registered only after the device was created, because a
    // failed load does not run KxUnload and would leave it behind.
    PsSetCreateProcessNotifyRoutine(ProcessGone, FALSE);
    return STATUS_SUCCESS;
}

}  // namespace orbi::kx
