// The kernel host: what a kernel-mode driver expects of its system, in user space.
//
// Drivers are loadable modules (kx.so for "...\drivers\kx.sys") whose DriverEntry runs in
// the process that started the host (the message server; tests start it themselves).
// Other processes reach the devices through platform/devio over a Unix SOCK_SEQPACKET
// socket under $ORBI_RUNTIME; the host serves each connection on its own thread, which
// acts as the caller's thread while a request runs. Memory the engine can reach is the
// arena (platform/arena); pool allocations come from it.
//
// Differences from the system the drivers were written for, which ports must heed:
// - ProbeForRead, ProbeForWrite and MmProbeAndLockPages return a status instead of raising.
// - A caller's user space is the arena plus the buffers marshalled for the running request;
//   caller addresses in records are CallerAddr values (orbi::kh::CallerPointer translates).
// - Anything a record stores in place of an object or code address is a token
//   (orbi::kh::MakeToken): never a pointer, and never trusted before lookup.
// - Waits at DISPATCH_LEVEL or above abort debug builds; the render thread marks itself
//   with KeRaiseIrql and takes spin locks only with KeTryToAcquireSpinLockAtDpcLevel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/arena/arena.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"  // REG_* value types and KEY_* access masks

// ---------------------------------------------------------------------------
// Types
using PVOID = void*;
using BOOLEAN = UCHAR;
using CSHORT = SHORT;
using CCHAR = char;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using LONG_PTR = std::intptr_t;
using PULONG = ULONG*;
using PHANDLE = HANDLE*;
using ACCESS_MASK = ULONG;
using DEVICE_TYPE = ULONG;
using KAFFINITY = ULONG_PTR;
using PKAFFINITY = KAFFINITY*;
using WCHAR = char16_t;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PCHAR = char*;
using PCSZ = const char*;
using KPROCESSOR_MODE = CCHAR;

inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// Status codes beyond platform/base.
inline constexpr NTSTATUS STATUS_DATATYPE_MISALIGNMENT = static_cast<NTSTATUS>(0x80000002);
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
inline constexpr NTSTATUS STATUS_PROCEDURE_NOT_FOUND = static_cast<NTSTATUS>(0xC000007A);
inline constexpr NTSTATUS STATUS_INVALID_IMAGE_FORMAT = static_cast<NTSTATUS>(0xC000007B);
inline constexpr NTSTATUS STATUS_IMAGE_ALREADY_LOADED = static_cast<NTSTATUS>(0xC000010E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184);

// ---------------------------------------------------------------------------
// Request codes
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
inline constexpr ULONG FILE_READ_ACCESS = 1;
inline constexpr ULONG FILE_WRITE_ACCESS = 2;
inline constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;

constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access)
{
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr ULONG METHOD_FROM_CTL_CODE(ULONG code) { return code & 3; }
constexpr DEVICE_TYPE DEVICE_TYPE_FROM_CTL_CODE(ULONG code) { return code >> 16; }

// ---------------------------------------------------------------------------
// Interrupt request level: a per-thread marker. Blocking at DISPATCH_LEVEL or above
// aborts debug builds.
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL HIGH_LEVEL = 15;

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);

// ---------------------------------------------------------------------------
// Counted strings (UTF-16, lengths in bytes)
struct UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
// STATUS_BUFFER_TOO_SMALL (destination unchanged) when the result does not fit.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, const UNICODE_STRING* source);
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
void RtlInitAnsiString(PANSI_STRING destination, PCSZ source);
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, const ANSI_STRING* source,
                                      BOOLEAN allocateDestination);
// Frees a string allocated by RtlAnsiStringToUnicodeString or IoRegisterDeviceInterface.
void RtlFreeUnicodeString(PUNICODE_STRING string);

// ---------------------------------------------------------------------------
// Dispatcher objects: events and timers; DPCs; spin locks
struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Reserved[3];
    LONG SignalState;
};

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);

struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    BOOLEAN Inserted;  // kept by the host
};
using PKDPC = KDPC*;

struct KTIMER {
    DISPATCHER_HEADER Header;
    ULONGLONG DueTime;  // kept by the host: steady-clock nanoseconds
    LONG Period;        // milliseconds, 0 for a one-shot timer
    PKDPC Dpc;
    BOOLEAN Inserted;
};
using PKTIMER = KTIMER*;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);  // returns the previous state
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

void KeInitializeTimer(PKTIMER timer);  // a notification timer
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// Due time: negative = relative, positive = absolute system time, in units of 100 ns.
// Returns TRUE when the timer was already set (it is set again).
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// DPCs run one at a time on the host's DPC thread, at DISPATCH_LEVEL.
void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);
void KeFlushQueuedDpcs();  // waits until every queued DPC has run

// Waits on a KEVENT or KTIMER. Timeout: null = none; negative relative, positive
// absolute, in 100 ns. STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);  // raises to DISPATCH_LEVEL
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
// Never waits: TRUE when the lock was taken. The render side's only way in.
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);

ULONG KeQueryActiveProcessorCount(PKAFFINITY activeProcessors);
void KeQuerySystemTime(PLARGE_INTEGER currentTime);  // 100 ns since 1601-01-01
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);

// The processor's time-stamp counter, or the source a test installs.
ULONGLONG ReadTimeStampCounter();

// The host's diagnostic log (standard error of the host process): one line per call.
ULONG DbgPrint(PCSZ format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Objects and requests
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0f;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

inline constexpr ULONG DO_BUFFERED_IO = 0x0004;
inline constexpr ULONG DO_EXCLUSIVE = 0x0008;
inline constexpr ULONG DO_DIRECT_IO = 0x0010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x0080;

inline constexpr CCHAR IO_NO_INCREMENT = 0;
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct MDL;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PFILE_OBJECT = FILE_OBJECT*;
using PIRP = IRP*;
using PMDL = MDL*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using DRIVER_INITIALIZE = NTSTATUS(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

struct DRIVER_OBJECT {
    PDEVICE_OBJECT DeviceObject;  // the driver's devices, newest first
    PVOID DriverStart;            // the module's load address
    UNICODE_STRING DriverName;    // "\Driver\<service>"
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;  // zero-filled, in host memory (not the arena)
    DEVICE_TYPE DeviceType;
};

struct FILE_OBJECT {
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
};

struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IrpHostState;
struct IRP {
    PMDL MdlAddress;  // METHOD_*_DIRECT: the locked output buffer
    union {
        PVOID SystemBuffer;  // METHOD_BUFFERED in/out, METHOD_*_DIRECT input
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    PVOID UserBuffer;  // the caller's output buffer (METHOD_NEITHER, METHOD_*_DIRECT)
    IO_STACK_LOCATION Stack;
    IrpHostState* Host;  // kept by the host
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return &irp->Stack; }
// One stack location per request: the next location is the one the target driver sees.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return &irp->Stack; }
inline void IoMarkIrpPending(PIRP irp) { irp->Stack.Control |= SL_PENDING_RETURNED; }
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);

// Names compare without regard to case. Devices: "\Device\Name"; links: "\DosDevices\Name"
// (also "\??\Name"), opened from user mode as "\\.\Name" or "\\.\Global\Name".
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
void IoDeleteDevice(PDEVICE_OBJECT device);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName);

// Opens a device from kernel code (by device or link name); release with ObDereferenceObject.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject);
void ObDereferenceObject(PVOID object);
// A request from kernel code. On completion the output reaches outputBuffer, the status
// the block, and the event is set. Buffers are the caller's own (kernel) memory.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);

// Work items: a routine run once on the host's worker thread at PASSIVE_LEVEL (what a
// driver must not do on a card or DPC thread). The driver waits for a queued item's routine
// to end before it frees the item or unloads.
struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT device, PVOID context);
enum WORK_QUEUE_TYPE { CriticalWorkQueue, DelayedWorkQueue };
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device);
// Queues the routine; an item already queued is not queued again (FALSE).
BOOLEAN IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType, PVOID context);
void IoFreeWorkItem(PIO_WORKITEM item);

// ---------------------------------------------------------------------------
// Pool and memory descriptors
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };
enum LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// Pool comes from the arena (so it can be mapped into callers); blocks are tagged and
// belong to the driver module that allocated them: unloading frees what is left, and
// says so. NonPaged and Paged pool are the same memory.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
// A wrong tag or an address that is not a pool block frees nothing (and is reported).
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

struct MDL {
    PMDL Next;
    CSHORT MdlFlags;
    PVOID Process;         // kept by the host: the caller a user-mode lock belongs to
    PVOID MappedSystemVa;  // valid with MDL_MAPPED_TO_SYSTEM_VA or MDL_SOURCE_IS_NONPAGED_POOL
    PVOID StartVa;         // page-aligned
    ULONG ByteCount;
    ULONG ByteOffset;
};

inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp);
void IoFreeMdl(PMDL mdl);
// Kernel mode: any host memory. User mode: only the arena, on behalf of the caller of the
// running request; the lock is the caller's and ends with it. Pages are pinned where the
// system allows (mlock), else left as they are. STATUS_ACCESS_VIOLATION when refused.
[[nodiscard]] NTSTATUS MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
// Kernel mode: the bytes' host address. User mode (arena memory only): the same address,
// recorded as a view of the running request's caller; CallerAddress() gives the address
// the caller uses. Null when refused.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);

// Caller buffers: STATUS_SUCCESS when [address, address + length) is the running
// request's caller memory (its marshalled buffers or the arena's usable part, never its
// control page) and aligned;
// STATUS_ACCESS_VIOLATION or STATUS_DATATYPE_MISALIGNMENT otherwise. Length 0 always passes.
[[nodiscard]] NTSTATUS ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment);
[[nodiscard]] NTSTATUS ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment);

// ---------------------------------------------------------------------------
// Processes
HANDLE PsGetCurrentProcessId();  // the caller's process while a request runs
using PCREATE_PROCESS_NOTIFY_ROUTINE = void (*)(HANDLE parentId, HANDLE processId, BOOLEAN create);
// The routine is called (create = FALSE) when a caller process has gone, after its last
// connection closed, so drivers can drop what they keep for it.
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove);

// ---------------------------------------------------------------------------
// Registry (through platform/registry): "\Registry\Machine\..." and "\Registry\User\..."
inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES a, PUNICODE_STRING name, ULONG attributes, HANDLE root,
                                       PVOID security)
{
    *a = OBJECT_ATTRIBUTES{sizeof(OBJECT_ATTRIBUTES), root, name, attributes, security, nullptr};
}

enum KEY_VALUE_INFORMATION_CLASS { KeyValueBasicInformation, KeyValueFullInformation, KeyValuePartialInformation };

struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes);
// Only KeyValuePartialInformation. STATUS_BUFFER_TOO_SMALL when not even the header fits,
// STATUS_BUFFER_OVERFLOW (header and part of the data written) when the data does not.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID information, ULONG length, PULONG resultLength);
NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
NTSTATUS ZwClose(HANDLE handle);

// ---------------------------------------------------------------------------
// Device interfaces (card drivers announce themselves; the station listens)
inline constexpr ULONG PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES = 0x00000001;
enum IO_NOTIFICATION_EVENT_CATEGORY {
    EventCategoryReserved,
    EventCategoryHardwareProfileChange,
    EventCategoryDeviceInterfaceChange,
    EventCategoryTargetDeviceChange
};
extern const GUID GUID_DEVICE_INTERFACE_ARRIVAL;
extern const GUID GUID_DEVICE_INTERFACE_REMOVAL;

struct DEVICE_INTERFACE_CHANGE_NOTIFICATION {
    USHORT Version;
    USHORT Size;
    GUID Event;
    GUID InterfaceClassGuid;
    PUNICODE_STRING SymbolicLinkName;
};
using PDRIVER_NOTIFICATION_CALLBACK_ROUTINE = NTSTATUS (*)(PVOID notification, PVOID context);

// Name: "\??\ORBI#<device>#<reference>#{class}", allocated; free with RtlFreeUnicodeString.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT device, const GUID* interfaceClass, PUNICODE_STRING referenceString,
                                   PUNICODE_STRING symbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable);
// The enabled interfaces of a class: a double-terminated list from pool (ExFreePool).
NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClass, PDEVICE_OBJECT physicalDevice, ULONG flags,
                               PWSTR* symbolicLinkList);
// A key of values kept with the interface while the host runs (never on disk).
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK desiredAccess,
                                          PHANDLE key);
// Callbacks run on the host's worker thread at PASSIVE_LEVEL, existing interfaces first
// when asked for.
NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY category, ULONG flags,
                                        PVOID eventCategoryData, PDRIVER_OBJECT driver,
                                        PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback, PVOID context,
                                        PVOID* notificationEntry);
NTSTATUS IoUnregisterPlugPlayNotification(PVOID notificationEntry);

// ---------------------------------------------------------------------------
namespace orbi::kh {

// --- Host --------------------------------------------------------------------------
struct HostOptions {
    std::string moduleFolder;                 // where driver modules are found; empty: the program's folder
    std::uint64_t arenaBytes = kArenaMaxBytes;  // reserved whole; pages cost memory only once touched
    bool listen = true;                        // serve other processes on SocketPath()
};

// Starts the host in this process. STATUS_OBJECT_NAME_COLLISION when a host already
// serves this runtime folder, STATUS_ACCESS_DENIED when the folder is not private.
NTSTATUS Start(const HostOptions& options = {});
// Closes every connection, unloads every driver, stops the host's threads, frees the arena.
void Stop();
bool IsHostProcess();
std::string SocketPath();  // $ORBI_RUNTIME/khost.sock
Arena& HostArena();        // only while the host runs

// Peer check on every connection; the default admits only the host's own uid. A peer
// whose pid the host cannot see (another pid namespace) is refused before any check.
using PeerCheck = std::function<bool(pid_t pid, uid_t uid, gid_t gid)>;
PeerCheck SetPeerCheck(PeerCheck check);

// What a caller process holds (while its record exists: from its first request until
// it has gone and everything it held was released).
struct CallerHoldings {
    int connections = 0;
    std::size_t views = 0;
    std::size_t locks = 0;
};
std::optional<CallerHoldings> Holdings(pid_t pid);
// Whether a caller (this process included) still holds a view that covers any of `length`
// bytes at the arena offset `offset`. A caller's views go when it unmaps them or has ended.
bool ViewsOver(std::uint32_t offset, std::uint64_t length);

// --- Drivers --------------------------------------------------------------------------
// "\SystemRoot\System32\drivers\kx.sys" -> "kx.so"; empty when the file name is not a
// plain name ending in ".sys".
std::string ModuleFileFor(std::string_view imagePath);
NTSTATUS LoadDriver(std::string_view serviceName, std::string_view imagePath);
// Calls the driver's unload routine once no handle is open on its devices (at once when
// none is; the unload waits when `force`). STATUS_INVALID_DEVICE_REQUEST without an
// unload routine, STATUS_PENDING when the unload waits for handles to close.
NTSTATUS UnloadDriver(std::string_view serviceName, bool force = false);
bool DriverLoaded(std::string_view serviceName);

// --- Addresses ------------------------------------------------------------------------
// A caller address (arena offset or marshalled buffer of the running request) as a host
// pointer; null when it names neither (the arena's first two pages are not caller
// memory). Probe before use.
void* CallerPointer(CallerAddr address);
// The caller's address of a host pointer to caller-visible memory; 0 when there is none.
CallerAddr CallerAddress(const void* p);
KernelAddr KernelAddress(const void* p);  // 0 outside the arena

// --- Tokens ------------------------------------------------------------------------------
// What records store in place of object or code addresses. A token is never 0, names one
// object of one kind, and no longer resolves once dropped.
using Token = ULONG;
Token MakeToken(void* object, ULONG kind);
void* TokenTarget(Token token, ULONG kind);
void DropToken(Token token);

// --- Time ------------------------------------------------------------------------------------
using TscSource = ULONGLONG (*)();
// Installs the source behind ReadTimeStampCounter; null restores the processor's counter.
TscSource SetTimeStampCounter(TscSource source);

// --- Device files (the transport of platform/devio) ----------------------------------
// Caller buffers named inside a request's input travel with it: a table entry gives
// the address the input holds, the local bytes and whether they come back.
inline constexpr ULONG kCallerBufferBase = 0xF000'0000;
inline constexpr ULONG kCallerBufferStride = 1u << 24;  // also the largest buffer
inline constexpr ULONG kMaxCallerBuffers = 16;
constexpr CallerAddr CallerBufferAddress(ULONG index) { return CallerAddr(kCallerBufferBase + index * kCallerBufferStride); }
static_assert(kCallerBufferBase >= kArenaMaxBytes);
static_assert(kCallerBufferBase + kMaxCallerBuffers * std::uint64_t(kCallerBufferStride) <= 0x1'0000'0000);

struct CallerBuffer {
    CallerAddr address;  // CallerBufferAddress(i)
    void* local;
    ULONG length;
    bool out;  // copied back after the request
};

struct IoRequest {
    ULONG code;
    const void* input;
    ULONG inputLength;
    void* output;
    ULONG outputLength;
    std::span<const CallerBuffer> buffers;
};

struct IoResult {
    NTSTATUS status;
    ULONG_PTR information;
};

// Largest request (input, output and marshalled buffers together) across processes.
inline constexpr std::size_t kMaxRemoteRequestBytes = 256 * 1024;

// How long a caller in another process waits for the host: its greeting and the answer to a
// device open, and the answer to one request or service call (longer than the longest bound
// of a request the engine serves). Past either, the connection is given up: the call fails
// with STATUS_IO_TIMEOUT and the next request finds the device not connected. Either ends
// sooner at the end of the process's waits (platform/base/waits_end.h).
struct ClientWaits {
    int greetingMs = 15000;
    int replyMs = 180000;
};
// Tests shorten them; answers the previous ones.
ClientWaits SetClientWaits(ClientWaits waits);

class DeviceFile {
public:
    virtual ~DeviceFile() = default;
    // One request at a time per file. Caller buffers are read and written without
    // trusting their addresses: an unreadable one reaches the driver as a buffer no probe
    // admits. STATUS_DEVICE_NOT_CONNECTED once the host has gone.
    virtual IoResult Control(const IoRequest& request) = 0;
};

// Copies from memory of this process without trusting the address: false (nothing
// copied) when any byte cannot be read.
bool CopyFromCaller(void* to, const void* from, std::size_t length);

// Opens "\\.\Name" (or "\\.\Global\Name"): directly in the host process, else through a
// connection to the host.
std::shared_ptr<DeviceFile> OpenDevice(std::string_view path, NTSTATUS* status);
// The arena as this process sees it: the host's, or the one the host handed over at the
// last connection; null before any.
Arena* CallerArena();

// --- Services (the transport of platform/scm) -------------------------------------------
enum class ServiceOp : ULONG { Create = 1, Open, Start, Stop, Delete, Close, Query };
enum class ServiceState : ULONG { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };
inline constexpr ULONG kServiceKernelDriver = 0x1;  // the only kind of service
inline constexpr ULONG kServiceDisabled = 0x4;      // start type that refuses to start

struct ServiceRequest {
    ServiceOp op;
    ULONG handle = 0;  // of a service, for all but Create and Open
    ULONG serviceType = 0;
    ULONG startType = 0;
    std::string name, displayName, imagePath;
};

struct ServiceReply {
    DWORD error = ERROR_SUCCESS;  // Win32 error code
    ULONG handle = 0;
    ServiceState state = ServiceState::Stopped;
    ULONG serviceType = kServiceKernelDriver;
};

class ServiceSession {
public:
    virtual ~ServiceSession() = default;
    virtual ServiceReply Call(const ServiceRequest& request) = 0;
};

// In the host process a direct session, elsewhere one through a connection to the host.
// Service handles close with the session.
std::shared_ptr<ServiceSession> OpenServiceSession(DWORD* error);

// Win32 error for a completion status (what DeviceIoControl and StartService report).
DWORD ErrorFromStatus(NTSTATUS status);

}  // namespace orbi::kh
