// A test driver in the shape of the engine: one device with a link, requests of both
// transfer methods, memory allocated and mapped for callers, user buffers locked, a
// request to another driver, and a listener for device-interface arrivals.
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/khost/tests/drivers/testdrv.h"

namespace {

using namespace testdrv;

// Lives in the extension memory that IoCreateDevice allocates with the device. DriverEntry
// initialises the members in place, and g_ext points into this memory, so it is valid only until
// Unload deletes the device.
struct Extension {
    // Set by kSignal and consumed by kWait. As a synchronization event it lets one waiter through
    // per signal, and a signal sent while nobody waits stays set for the next kWait.
    KEVENT event;
    // Guards both lists and the two arrival globals. It is a spin lock, so code holding it must
    // not block or touch the registry.
    KSPIN_LOCK lock;
    KTIMER timer;
    KDPC dpc;
};

// One block handed out by kAlloc. kFree must match pid, kernel address and size together, so a
// process can't release a block recorded for another; ProcessGone goes by pid alone.
struct Allocation {
    HANDLE pid;
    void* kernel;
    ULONG size;
};
// One locked user buffer. The entry owns its descriptor: whoever takes it off g_locks must unlock
// the pages and free the MDL, once.
struct Lock {
    HANDLE pid;
    PMDL mdl;
    // The address as the caller gave it, not a host pointer; kUnlock searches by this value.
    orbi::CallerAddr caller;
};

PDEVICE_OBJECT g_device;
Extension* g_ext;
std::vector<Allocation> g_allocations;  // under g_ext->lock
std::vector<Lock> g_locks;
std::uint32_t g_entryPid;
std::uint32_t g_arrivals;
std::uint32_t g_arrivalValue;
std::uint32_t g_ticks;
PVOID g_notification;

// The index counts elements of T, not bytes: Read<ULONG>(in, 2) takes bytes 8 to 11. Copying with
// memcpy lets the buffer have no particular alignment. Callers check the length first.
template <typename T>
T Read(const void* p, std::size_t index)
{
    T v;
    std::memcpy(&v, static_cast<const char*>(p) + index * sizeof(T), sizeof v);
    return v;
}

void Write(void* p, std::size_t index, std::uint32_t v) { std::memcpy(static_cast<char*>(p) + index * 4, &v, 4); }

// The status block must be filled before IoCompleteRequest, because the IRP no longer belongs to
// the driver afterwards. That is why the status is returned from the parameter, and why callers
// return at once.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

void Tick(PKDPC, PVOID, PVOID, PVOID) { ++g_ticks; }

// Maps pool memory into the calling process, as the engine's allocation request does.
void* MapToCaller(void* kernel, ULONG size)
{
    PMDL mdl = IoAllocateMdl(kernel, size, FALSE, FALSE, nullptr);
    if (!mdl)
        return nullptr;
    // Nonpaged pool is always resident, so the descriptor is filled in without locking pages, and
    // no MmUnlockPages is due before it is freed.
    MmBuildMdlForNonPagedPool(mdl);
    void* user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    IoFreeMdl(mdl);  // the view outlives the descriptor
    return user;
}

// Builds a second descriptor over the same block, since MapToCaller freed its own. It has to run
// in the process that holds the view, and before the pool block is freed.
void UnmapFromCaller(void* kernel, void* user, ULONG size)
{
    PMDL mdl = IoAllocateMdl(kernel, size, FALSE, FALSE, nullptr);
    if (!mdl)
        return;
    MmBuildMdlForNonPagedPool(mdl);
    MmUnmapLockedPages(user, mdl);
    IoFreeMdl(mdl);
}

// Opens the peer device, asks it for a token, resolves the token to an interface and calls it. The
// outcome travels in out.status: once the device has opened, the function itself returns
// STATUS_SUCCESS even if the request failed. If the open fails, token and answer keep the values
// the caller put there.
NTSTATUS AskPeer(Peer& out)
{
    UNICODE_STRING name;
    // The peer creates its device as TestPeer0, so this open relies on device names matching
    // regardless of letter case.
    RtlInitUnicodeString(&name, u"\\Device\\TESTPEER0");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoGetDeviceObjectPointer(&name, 0, &file, &device);
    out.status = status;
    if (!NT_SUCCESS(status))
        return status;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    ULONG token = 0;
    // The I/O manager fills iosb, signals the event and releases this IRP on completion, so it is
    // not freed here. The peer writes its token only when the output length is exactly 4, which
    // sizeof token gives.
    PIRP irp = IoBuildDeviceIoControlRequest(kPeerGet, device, nullptr, 0, &token, sizeof token, FALSE, &done, &iosb);
    if (!irp) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        // The builder does not set the file object, so it goes into the peer's stack location by
        // hand, before the IRP is sent.
        IoGetNextIrpStackLocation(irp)->FileObject = file;
        status = IoCallDriver(device, irp);
        // STATUS_PENDING also counts as success, so this branch covers a request still under way.
        // After the wait iosb holds the final status.
        if (NT_SUCCESS(status)) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            status = iosb.Status;
        }
    }
    ObDereferenceObject(file);
    out.status = status;
    out.token = token;
    auto* peer = static_cast<PeerInterface*>(orbi::kh::TokenTarget(token, kPeerTokenKind));
    // The peer's function adds 1, so a working round trip answers 42; without a target the answer
    // is 0.
    out.answer = peer ? peer->attach(41) : 0;
    return STATUS_SUCCESS;
}

// Reads the peer's token from the interface's registry key and calls through it; attach(1) yields
// 2. An arrival whose key or value can't be used is still counted, with value 0, and each arrival
// overwrites the value of the one before.
NTSTATUS Arrival(PVOID notification, PVOID)
{
    auto* n = static_cast<DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(notification);
    if (!(n->Event == GUID_DEVICE_INTERFACE_ARRIVAL))
        return STATUS_SUCCESS;
    HANDLE key = nullptr;
    ULONG value = 0;
    if (NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(n->SymbolicLinkName, KEY_READ, &key))) {
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, u"GetInterfaceCallback");
        // The fixed fields take 12 bytes and a DWORD 4 more, 16 in all. Data longer than 8 bytes
        // does not fit and fails the query; shorter data of the wrong size is caught by the
        // DataLength test.
        UCHAR buffer[20];
        ULONG length = 0;
        auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
        if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, sizeof buffer, &length)) &&
            info->Type == REG_DWORD && info->DataLength == 4) {
            auto* peer = static_cast<PeerInterface*>(orbi::kh::TokenTarget(Read<ULONG>(info->Data, 0), kPeerTokenKind));
            value = peer ? peer->attach(1) : 0;
        }
        ZwClose(key);
    }
    KIRQL old;
    // Taken only after the registry and peer calls, because holding a spin lock raises the IRQL
    // above the level at which Zw calls are allowed.
    KeAcquireSpinLock(&g_ext->lock, &old);
    ++g_arrivals;
    g_arrivalValue = value;
    KeReleaseSpinLock(&g_ext->lock, old);
    return STATUS_SUCCESS;
}

// Releases what an ended process left behind. Entries move to local lists under the lock and are
// freed after it is dropped; once an entry is off the shared list, a concurrent kFree or kUnlock
// can't find it and release it twice.
void ProcessGone(HANDLE, HANDLE pid, BOOLEAN create)
{
    if (create)
        return;
    std::vector<Allocation> mine;
    std::vector<Lock> locks;
    KIRQL old;
    KeAcquireSpinLock(&g_ext->lock, &old);
    for (auto it = g_allocations.begin(); it != g_allocations.end();)
        if (it->pid == pid) {
            mine.push_back(*it);
            it = g_allocations.erase(it);
        } else {
            ++it;
        }
    for (auto it = g_locks.begin(); it != g_locks.end();)
        if (it->pid == pid) {
            locks.push_back(*it);
            it = g_locks.erase(it);
        } else {
            ++it;
        }
    KeReleaseSpinLock(&g_ext->lock, old);
    for (auto& a : mine)
        ExFreePoolWithTag(a.kernel, orbi::MakeTag("TstA"));
    for (auto& l : locks) {
        MmUnlockPages(l.mdl);
        IoFreeMdl(l.mdl);
    }
}

// Finds the buffers by transfer method: raw caller pointers for METHOD_NEITHER, SystemBuffer plus
// an MDL for the direct codes, and SystemBuffer both ways for kBuffered. Each path completes the
// IRP once. Several codes report failure in their output words while the request itself succeeds.
NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLen = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLen = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* in = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    void* out = irp->UserBuffer;

    if (METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER && irp->RequestorMode == UserMode) {
        if ((in && !NT_SUCCESS(ProbeForRead(in, inLen, 1))) || (out && !NT_SUCCESS(ProbeForWrite(out, outLen, 1))))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    auto needs = [&](ULONG i, ULONG o) { return inLen >= i && outLen >= o; };
    // Requests run in the context of the calling process, so this pid is the owner recorded for
    // allocations and locks.
    HANDLE pid = PsGetCurrentProcessId();

    switch (code) {
    case kEcho: {
        ULONG n = inLen < outLen ? inLen : outLen;
        if (n)
            std::memcpy(out, in, n);
        return Complete(irp, STATUS_SUCCESS, n);
    }
    case kEmpty:
        return Complete(irp, STATUS_SUCCESS, 0);
    case kComplete:
        if (!needs(12, 0))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        // Information is 8 bytes wide and starts at byte 4. Read's index would step by 8, hence
        // the moved pointer.
        return Complete(irp, Read<NTSTATUS>(in, 0), Read<ULONGLONG>(static_cast<char*>(in) + 4, 0));
    case kAlloc: {
        if (!needs(8, 8))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG size = Read<ULONG>(in, 0);
        void* kernel = size ? ExAllocatePoolWithTag(NonPagedPool, size, orbi::MakeTag("TstA")) : nullptr;
        void* user = kernel ? MapToCaller(kernel, size) : nullptr;
        // A block that could not be mapped is freed here, and clearing the pointer keeps it off
        // the list.
        if (kernel && !user) {
            ExFreePoolWithTag(kernel, orbi::MakeTag("TstA"));
            kernel = nullptr;
        }
        if (kernel) {
            std::memset(kernel, 0, size);
            KIRQL old;
            KeAcquireSpinLock(&g_ext->lock, &old);
            g_allocations.push_back({pid, kernel, size});
            KeReleaseSpinLock(&g_ext->lock, old);
        }
        Write(out, 0, orbi::kh::CallerAddress(user).offset);
        Write(out, 1, orbi::kh::KernelAddress(kernel).offset);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kFree: {
        if (!needs(12, 4))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG size = Read<ULONG>(in, 0);
        void* user = orbi::kh::CallerPointer(orbi::CallerAddr(Read<ULONG>(in, 1)));
        // This address comes from the caller, so it is only compared until a recorded allocation
        // matches it.
        void* kernel = orbi::kh::HostArena().bytes(Read<ULONG>(in, 2), 0);
        bool found = false;
        KIRQL old;
        KeAcquireSpinLock(&g_ext->lock, &old);
        for (auto it = g_allocations.begin(); it != g_allocations.end(); ++it)
            if (it->pid == pid && it->kernel == kernel && it->size == size) {
                g_allocations.erase(it);
                found = true;
                break;
            }
        KeReleaseSpinLock(&g_ext->lock, old);
        if (found) {
            UnmapFromCaller(kernel, user, size);
            ExFreePoolWithTag(kernel, orbi::MakeTag("TstA"));
        }
        Write(out, 0, found);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kLock: {
        if (!needs(12, 8))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        ULONG length = Read<ULONG>(in, 0);
        orbi::CallerAddr caller(Read<ULONG>(in, 2));
        // Both output words are set up front, so each early return below reports kernel address 0.
        Write(out, 0, caller.offset);
        Write(out, 1, 0);
        void* p = orbi::kh::CallerPointer(caller);
        if (!p || !NT_SUCCESS(ProbeForWrite(p, length, 1)))
            return Complete(irp, STATUS_SUCCESS, 0);
        PMDL mdl = IoAllocateMdl(p, length, FALSE, FALSE, nullptr);
        if (!mdl)
            return Complete(irp, STATUS_SUCCESS, 0);
        if (!NT_SUCCESS(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess))) {
            IoFreeMdl(mdl);
            return Complete(irp, STATUS_SUCCESS, 0);
        }
        void* kernel = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
        KIRQL old;
        KeAcquireSpinLock(&g_ext->lock, &old);
        g_locks.push_back({pid, mdl, caller});
        KeReleaseSpinLock(&g_ext->lock, old);
        Write(out, 1, orbi::kh::KernelAddress(kernel).offset);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kUnlock: {
        if (!needs(4, 4))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        orbi::CallerAddr caller(Read<ULONG>(in, 0));
        PMDL mdl = nullptr;
        KIRQL old;
        KeAcquireSpinLock(&g_ext->lock, &old);
        // Locking the same address twice makes two entries; each kUnlock releases one, the oldest
        // first.
        for (auto it = g_locks.begin(); it != g_locks.end(); ++it)
            if (it->pid == pid && it->caller == caller) {
                mdl = it->mdl;
                g_locks.erase(it);
                break;
            }
        KeReleaseSpinLock(&g_ext->lock, old);
        if (mdl) {
            MmUnlockPages(mdl);
            IoFreeMdl(mdl);
        }
        Write(out, 0, mdl != nullptr);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kStats: {
        auto* stats = irp->MdlAddress ? static_cast<Stats*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)) : nullptr;
        if (!stats || outLen < sizeof(Stats) || inLen < 4)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        auto who = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(Read<ULONG>(irp->AssociatedIrp.SystemBuffer, 0)));
        Stats s{};
        KIRQL old;
        KeAcquireSpinLock(&g_ext->lock, &old);
        for (auto& a : g_allocations)
            s.allocations += a.pid == who;
        for (auto& l : g_locks)
            s.locks += l.pid == who;
        s.arrivals = g_arrivals;
        s.arrivalValue = g_arrivalValue;
        KeReleaseSpinLock(&g_ext->lock, old);
        s.entryPid = g_entryPid;
        s.timerTicks = g_ticks;
        std::memcpy(stats, &s, sizeof s);
        return Complete(irp, STATUS_SUCCESS, sizeof s);
    }
    case kWho: {
        if (!needs(0, sizeof(Who)))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        Who w{static_cast<std::uint32_t>(reinterpret_cast<std::intptr_t>(pid)), static_cast<std::uint32_t>(gettid()),
              KeGetCurrentIrql()};
        std::memcpy(out, &w, sizeof w);
        return Complete(irp, STATUS_SUCCESS, sizeof w);
    }
    case kWait: {
        if (!needs(4, 4))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        LARGE_INTEGER timeout;
        // Negative means relative, in units of 100 ns: 50 ms becomes -500000. Widening comes
        // before multiplying because 600000 ms gives 6000000000, too big for 32 bits.
        timeout.QuadPart = -LONGLONG(Read<ULONG>(in, 0)) * 10000;
        NTSTATUS st = KeWaitForSingleObject(&g_ext->event, Executive, KernelMode, FALSE, &timeout);
        Write(out, 0, static_cast<std::uint32_t>(st));
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    case kSignal:
        KeSetEvent(&g_ext->event, 0, FALSE);
        return Complete(irp, STATUS_SUCCESS, 0);
    case kMarshal: {
        if (!needs(12, 4))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        Write(out, 0, 0);
        // The probe at the top covers only the request's own buffers. Addresses carried inside the
        // input need their own translation and probe.
        void* guid = orbi::kh::CallerPointer(orbi::CallerAddr(Read<ULONG>(in, 0)));
        void* dest = orbi::kh::CallerPointer(orbi::CallerAddr(Read<ULONG>(in, 1)));
        ULONG n = Read<ULONG>(in, 2);
        if (!guid || !dest || !NT_SUCCESS(ProbeForRead(guid, 16, 1)) || !NT_SUCCESS(ProbeForWrite(dest, n, 1)))
            return Complete(irp, STATUS_SUCCESS, 0);
        auto* g = static_cast<unsigned char*>(guid);
        auto* d = static_cast<unsigned char*>(dest);
        // The 16 bytes repeat, inverted, for as long as the output runs: with n = 20, bytes 16 to
        // 19 repeat bytes 0 to 3, and 0x12 is written as 0xED.
        for (ULONG i = 0; i < n; ++i)
            d[i] = static_cast<unsigned char>(g[i % 16] ^ 0xFF);
        Write(out, 0, 1);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kPeer: {
        auto* p = irp->MdlAddress ? static_cast<Peer*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)) : nullptr;
        if (!p || outLen < sizeof(Peer))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        Peer answer{};
        AskPeer(answer);
        std::memcpy(p, &answer, sizeof answer);
        return Complete(irp, STATUS_SUCCESS, sizeof answer);
    }
    case kLeak:
        ExAllocatePoolWithTag(NonPagedPool, 100, orbi::MakeTag("Leak"));
        ExAllocatePoolWithTag(PagedPool, 3000, orbi::MakeTag("Leak"));
        return Complete(irp, STATUS_SUCCESS, 0);
    case kArmTimer: {
        LARGE_INTEGER due;
        due.QuadPart = -10000;  // 1 ms
        KeSetTimerEx(&g_ext->timer, due, 2, &g_ext->dpc);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kBuffered: {
        auto* b = static_cast<unsigned char*>(irp->AssociatedIrp.SystemBuffer);
        if (inLen > outLen)
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        // Input and output share one system buffer, so the reversal is done in place. Five bytes
        // take two swaps and the middle one stays.
        for (ULONG i = 0; i < inLen / 2; ++i)
            std::swap(b[i], b[inLen - 1 - i]);
        return Complete(irp, STATUS_SUCCESS, inLen);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Removes the process and arrival callbacks first, so that neither runs while the lists are
// emptied and the device holding the lock is deleted.
void Unload(PDRIVER_OBJECT)
{
    PsSetCreateProcessNotifyRoutine(ProcessGone, TRUE);
    if (g_notification)
        IoUnregisterPlugPlayNotification(g_notification);
    for (auto& a : g_allocations)
        ExFreePoolWithTag(a.kernel, orbi::MakeTag("TstA"));
    g_allocations.clear();
    for (auto& l : g_locks) {
        MmUnlockPages(l.mdl);
        IoFreeMdl(l.mdl);
    }
    g_locks.clear();
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\TestDev1");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_device);  // the armed timer in the extension is left for the host to forget
    g_device = nullptr;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    g_entryPid = static_cast<std::uint32_t>(getpid());
    g_arrivals = g_arrivalValue = g_ticks = 0;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->DriverUnload = Unload;

    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\TestDev0");
    RtlInitUnicodeString(&link, u"\\DosDevices\\TestDev1");
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), &name, kType, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        // Unload is not called for a driver whose entry fails, so the device is deleted here.
        IoDeleteDevice(g_device);
        return status;
    }
    g_ext = static_cast<Extension*>(g_device->DeviceExtension);
    KeInitializeEvent(&g_ext->event, SynchronizationEvent, FALSE);
    KeInitializeSpinLock(&g_ext->lock);
    KeInitializeTimer(&g_ext->timer);
    KeInitializeDpc(&g_ext->dpc, Tick, nullptr);
    g_device->Flags |= DO_DIRECT_IO;
    g_device->Flags &= ~DO_DEVICE_INITIALIZING;
    // Callbacks are registered last: Arrival can run at once for interfaces that already exist,
    // and it takes the lock in g_ext.
    PsSetCreateProcessNotifyRoutine(ProcessGone, FALSE);
    GUID cls = kPeerInterface;
    IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange,
                                   PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES, &cls, driver, Arrival,
                                   nullptr, &g_notification);
    return STATUS_SUCCESS;
}
