// Devices, links, files, requests, drivers, process notification and device interfaces.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <new>
#include <mutex>
#include <set>

#include "platform/khost/internal.h"

// Plays the I/O manager for driver modules loaded as shared objects: it loads and unloads them,
// keeps their devices, links, interfaces and callbacks in tables, and carries requests to them.
// OpenFile resolves a name and sends a create request; ExecuteControl builds a control request on
// its stack, and DispatchAndWait calls the driver and, if the request is pending, waits on g_idle
// until IoCompleteRequest marks it done. Requests built by drivers go through IoCallDriver and are
// freed on completion. g_lock guards the tables and counters and is not held while driver code
// runs. Open handles delay an ordinary unload, and running requests delay a forced one.
const GUID GUID_DEVICE_INTERFACE_ARRIVAL = {0xCB3A4004, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};
const GUID GUID_DEVICE_INTERFACE_REMOVAL = {0xCB3A4005, 0x46F0, 0x11D0, {0xB0, 0x8F, 0x00, 0x60, 0x97, 0x13, 0x05, 0x3F}};

// Host-side state hung on a request. Host-built requests use completed, which DispatchAndWait
// waits for. Kernel-built ones carry the places their result goes to and own the system buffer,
// which is freed together with this state.
struct IrpHostState {
    bool kernel = false;  // built by IoBuildDeviceIoControlRequest: freed on completion
    bool completed = false;
    PKEVENT event = nullptr;
    PIO_STATUS_BLOCK ioStatus = nullptr;
    PVOID output = nullptr;
    ULONG outputLength = 0;
    ULONG method = 0;
    std::vector<std::byte> system;
};

namespace orbi::kh::detail {

// Drivers hold the raw address of object, so a node must not be copied or moved. Open files and
// running calls hold it by shared_ptr, which keeps the node and its extension in memory after the
// device was deleted.
struct DeviceNode {
    DEVICE_OBJECT object{};
    std::string key;   // lower-case "\device\name"; empty for an unnamed device
    std::string name;  // as created
    // Allocated with aligned_alloc, hence the std::free deleter.
    std::unique_ptr<std::byte[], decltype(&std::free)> extension{nullptr, &std::free};
    std::size_t extensionSize = 0;
    DriverNode* driver = nullptr;
    bool deleted = false;
    bool blocked = false;  // a forced unload runs: no new requests
    bool exclusive = false;
    // Open handles, including one whose create request is still running. An ordinary unload waits
    // for zero.
    int opens = 0;
    // Calls into the driver that have not returned, or that DispatchAndWait is still waiting on.
    // Forced unload and cleanup wait for zero.
    int inflight = 0;
};

struct DriverNode {
    DRIVER_OBJECT object{};
    std::string service;  // as created
    std::string modulePath;
    std::u16string name;
    void* module = nullptr;
    void* base = nullptr;
    // Marks the pool blocks this module allocates. Numbers rise with load order, which
    // UnloadAllDrivers uses for sorting.
    ArenaOwner owner = 0;
    // New opens are refused from here on, while existing handles may finish.
    bool unloadPending = false;
    // Set before cleanup starts, so a second unload backs off and state queries already report the
    // driver as stopped.
    bool unloaded = false;
    std::vector<std::shared_ptr<DeviceNode>> devices;
    // Keys stay here after their device is deleted, so CleanupDriver can still recognise the links
    // that point to them.
    std::set<std::string> createdNames;
};

namespace {

std::mutex g_lock;
// Several different conditions are waited for on this one variable, so signals use notify_all and
// every wait tests its own predicate.
std::condition_variable g_idle;  // requests finished, requests completed
std::map<std::string, std::shared_ptr<DeviceNode>> g_devices;  // by key
std::map<PDEVICE_OBJECT, std::shared_ptr<DeviceNode>> g_deviceByObject;
// The target is stored as text and looked up at open time, so a link may exist before its device
// does and remains when the device is deleted.
std::map<std::string, std::string> g_links;                      // "\dosdevices\x" -> device key
std::map<std::string, std::shared_ptr<DriverNode>> g_drivers;     // by lower-case service name
std::map<PDRIVER_OBJECT, DriverNode*> g_driverByObject;
// Work found while holding g_lock, queued once it is released.
using Later = std::vector<std::function<void()>>;
void RunLater(Later& later)
{
    for (auto& f : later)
        QueueWork(std::move(f));
    later.clear();
}
// Starts above kHostOwner, so no driver shares the host's owner number.
ArenaOwner g_nextOwner = 2;
constexpr ArenaOwner kHostOwner = 1;

// Kernel object names: "\device\x" or "\dosdevices\x"; user paths: "\\.\x", "\\.\global\x".
std::string Normalize(std::string_view name, bool userPath)
{
    std::string n = Lower(name);
    if (userPath) {
        // The longer prefix has to come first, since the shorter one matches it too.
        // "\\.\Global\Foo" becomes "\dosdevices\foo"; with the order swapped it would become
        // "\dosdevices\global\foo", which ValidKey rejects.
        for (const char* prefix : {"\\\\.\\global\\", "\\\\.\\"})
            if (n.rfind(prefix, 0) == 0)
                return "\\dosdevices\\" + n.substr(std::strlen(prefix));
        return {};
    }
    for (const char* prefix : {"\\??\\", "\\global??\\"})
        if (n.rfind(prefix, 0) == 0)
            return "\\dosdevices\\" + n.substr(std::strlen(prefix));
    return n;
}

// Accepts exactly one non-empty name after the prefix: "\device\foo" passes, while "\device\" and
// "\device\foo\bar" do not.
bool ValidKey(const std::string& key, const char* prefix)
{
    std::size_t p = std::strlen(prefix);
    return key.size() > p && key.rfind(prefix, 0) == 0 && key.find('\\', p) == std::string::npos;
}

// Follows one link at most. That is enough because IoCreateSymbolicLink accepts only "\device\"
// targets. The caller holds g_lock.
std::shared_ptr<DeviceNode> ResolveLocked(const std::string& key)
{
    std::string target = key;
    if (key.rfind("\\dosdevices\\", 0) == 0) {
        auto link = g_links.find(key);
        if (link == g_links.end())
            return nullptr;
        target = link->second;
    }
    auto it = g_devices.find(target);
    return it == g_devices.end() ? nullptr : it->second;
}

// Fills the dispatch slots a driver leaves unset. It completes the request itself, so a
// kernel-built one is freed and its event set even though no driver handles it.
NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Exceptions stop here and become a status. If one passed through, the callers would skip lowering
// inflight, and an unload would wait for ever.
NTSTATUS CallDispatch(DeviceNode& dev, PIRP irp)
{
    PDRIVER_DISPATCH fn = dev.object.DriverObject->MajorFunction[irp->Stack.MajorFunction];
    KIRQL before = KeGetCurrentIrql();
    NTSTATUS status;
    try {
        status = fn(&dev.object, irp);
    } catch (const std::bad_alloc&) {
        Log("driver dispatch threw bad_alloc");
        status = STATUS_INSUFFICIENT_RESOURCES;
    } catch (...) {
        Log("driver dispatch threw");
        status = STATUS_UNSUCCESSFUL;
    }
    // A driver that raised the IRQL and did not lower it would otherwise make later calls on this
    // thread fail their level checks.
    if (KeGetCurrentIrql() != before) {
        Log("dispatch of request 0x%02x returned at IRQL %d", irp->Stack.MajorFunction, KeGetCurrentIrql());
        SetThreadIrql(before);
    }
    return status;
}

// Runs a request the host built and waits for it to complete.
NTSTATUS DispatchAndWait(const std::shared_ptr<DeviceNode>& dev, PIRP irp)
{
    {
        // The test and the count share one lock section: either an unload sees this request in
        // inflight, or the request sees the device blocked or deleted. A refused request never
        // reaches the driver.
        std::lock_guard lock(g_lock);
        if (dev->deleted || dev->blocked)
            return STATUS_DEVICE_NOT_CONNECTED;
        ++dev->inflight;
    }
    irp->Stack.DeviceObject = &dev->object;
    NTSTATUS status = CallDispatch(*dev, irp);
    std::unique_lock lock(g_lock);
    // The wait gives up g_lock, so IoCompleteRequest can take it from another thread and set
    // completed.
    if (status == STATUS_PENDING)
        g_idle.wait(lock, [&] { return irp->Host->completed; });
    else if (!irp->Host->completed)
        irp->IoStatus.Status = status;  // returned without completing: the result stands
    --dev->inflight;
    g_idle.notify_all();
    return irp->IoStatus.Status;
}

// The request and its state live in this stack frame. That works because DispatchAndWait does not
// return while a pending request is incomplete.
NTSTATUS SendSimple(const std::shared_ptr<DeviceNode>& dev, FileNode& file, UCHAR major, KPROCESSOR_MODE mode)
{
    IrpHostState state;
    IRP irp{};
    irp.Host = &state;
    irp.RequestorMode = mode;
    irp.Stack.MajorFunction = major;
    irp.Stack.FileObject = &file.object;
    irp.IoStatus.Status = STATUS_SUCCESS;
    return DispatchAndWait(dev, &irp);
}

void FinishUnload(const std::shared_ptr<DriverNode>& driver);

// Called whenever an open count drops. It acts only if an unload was asked for, has not begun, and
// no device of the driver has an open handle.
void MaybeUnloadLocked(DriverNode* driver, Later& later)
{
    if (!driver || !driver->unloadPending || driver->unloaded)
        return;
    for (auto& d : driver->devices)
        if (d->opens > 0)
            return;
    auto it = g_drivers.find(Lower(driver->service));
    if (it == g_drivers.end())
        return;
    // The unload is queued instead of run here, because FinishUnload takes g_lock and calls the
    // driver. The shared_ptr keeps the driver alive until then.
    std::shared_ptr<DriverNode> node = it->second;
    later.push_back([node] { FinishUnload(node); });
}

// Takes the device out of every table and out of the driver's list; a second call does nothing.
// Memory is freed when the last shared_ptr goes, so running requests can still finish.
void DeleteDeviceLocked(const std::shared_ptr<DeviceNode>& dev)
{
    if (dev->deleted)
        return;
    dev->deleted = true;
    if (!dev->key.empty())
        g_devices.erase(dev->key);
    g_deviceByObject.erase(&dev->object);
    if (DriverNode* d = dev->driver) {
        std::erase(d->devices, dev);
        // Walks the address of the link rather than the device, so removing the head and removing
        // a later entry are the same write.
        PDEVICE_OBJECT* link = &d->object.DeviceObject;
        while (*link && *link != &dev->object)
            link = &(*link)->NextDevice;
        if (*link)
            *link = dev->object.NextDevice;
    }
}

// --- Process notification ---
std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> g_processNotify;

// --- Device interfaces ---
struct InterfaceRecord {
    std::string link;  // as registered
    GUID cls{};
    std::string deviceKey;
    bool enabled = false;
    std::map<std::string, std::pair<DWORD, std::vector<BYTE>>> values;  // by lower-case name
};
struct Registration {
    GUID cls{};
    PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback = nullptr;
    PVOID context = nullptr;
    bool active = true;
    // Lets ForgetPlugPlay wait until the callback has left the module.
    bool busy = false;  // its callback is running
};
// Counts RunProcessNotify calls that have copied the routine list and are not finished. Their
// copies may still name a routine that was just removed.
int g_processNotifyRunning = 0;
std::map<std::string, std::shared_ptr<InterfaceRecord>> g_interfaces;  // by lower-case link
std::vector<std::shared_ptr<Registration>> g_registrations;

// Builds the work that delivers one notification. The link text and GUIDs are copied, so it does
// not depend on the interface record; the registration is shared and stays alive until the
// callback is done.
std::function<void()> Notify(std::shared_ptr<Registration> r, GUID event, GUID cls, std::string link)
{
    return [r, event, cls, link] {
        {
            std::lock_guard lock(g_lock);
            // Tested when the work runs, not when it is queued, so a registration removed in
            // between gets no callback. Setting busy in the same lock section closes the gap
            // before the callback starts.
            if (!r->active)
                return;
            r->busy = true;
        }
        UNICODE_STRING name{};
        if (MakeUnicodeString(link, &name)) {
            DEVICE_INTERFACE_CHANGE_NOTIFICATION n{1, sizeof(DEVICE_INTERFACE_CHANGE_NOTIFICATION), event, cls, &name};
            SetThreadIrql(PASSIVE_LEVEL);
            r->callback(&n, r->context);
            RtlFreeUnicodeString(&name);
        }
        std::lock_guard lock(g_lock);
        r->busy = false;
        g_idle.notify_all();
    };
}

void NotifyAllLocked(const InterfaceRecord& rec, const GUID& event, Later& later)
{
    for (auto& r : g_registrations)
        if (r->active && r->cls == rec.cls)
            later.push_back(Notify(r, event, rec.cls, rec.link));
}

// Unnamed devices have an empty key and can have no interfaces, since registration refuses them.
// An erased record can live on in an open registry key handle that shares it.
void DropInterfacesOfLocked(const std::string& deviceKey, Later& later)
{
    for (auto it = g_interfaces.begin(); it != g_interfaces.end();) {
        if (!deviceKey.empty() && it->second->deviceKey == deviceKey) {
            if (it->second->enabled)
                NotifyAllLocked(*it->second, GUID_DEVICE_INTERFACE_REMOVAL, later);
            it = g_interfaces.erase(it);
        } else {
            ++it;
        }
    }
}

// dladdr gives the load base of the module that contains the address. A null base, as for a driver
// not yet loaded, matches nothing.
bool InModule(const void* code, const void* base)
{
    Dl_info info{};
    return base && code && dladdr(code, &info) && info.dli_fbase == base;
}

// Removes whatever the driver left behind. The order matters: devices go first and their requests
// drain, then callbacks are forgotten, then pool memory is freed, and the module is closed last,
// because each earlier step may still involve its code or data.
void CleanupDriver(const std::shared_ptr<DriverNode>& driver)
{
    Later later;
    {
        std::unique_lock lock(g_lock);
        // A copy, because DeleteDeviceLocked erases from driver->devices during the loop. It also
        // keeps the nodes alive for the wait below.
        auto left = driver->devices;
        for (auto& dev : left) {
            Log("driver %s left device %s; deleted", driver->service.c_str(), dev->key.empty() ? "(unnamed)" : dev->key.c_str());
            DropInterfacesOfLocked(dev->key, later);
            DeleteDeviceLocked(dev);
        }
        // Deletion already stops new requests, so inflight can only fall. The wait would not end
        // if this ran inside one of the driver's own requests.
        g_idle.wait(lock, [&] {
            for (auto& dev : left)
                if (dev->inflight > 0)
                    return false;
            return true;
        });
        for (auto it = g_links.begin(); it != g_links.end();) {
            // Links are matched by the device name they point to, not by who made them.
            if (driver->createdNames.count(it->second)) {
                Log("driver %s left link %s; deleted", driver->service.c_str(), it->first.c_str());
                it = g_links.erase(it);
            } else {
                ++it;
            }
        }
    }
    ForgetKernelObjects(nullptr, nullptr, driver->base);
    ForgetProcessNotify(driver->base);
    ForgetPlugPlay(driver->base);
    if (Arena* arena = ArenaOrNull())
        for (const ArenaBlock& b : arena->FreeOwner(driver->owner))
            Log("driver %s left pool block '%s' of %u bytes at 0x%x; freed", driver->service.c_str(),
                TagText(b.tag).c_str(), b.size, b.offset);
    {
        std::lock_guard lock(g_lock);
        driver->unloaded = true;
        // Removed before dlclose, so that a module later mapped at the same base is not taken for
        // this driver by OwnerOfCode.
        g_driverByObject.erase(&driver->object);
        auto it = g_drivers.find(Lower(driver->service));
        if (it != g_drivers.end() && it->second == driver)
            g_drivers.erase(it);
    }
    if (driver->module)
        dlclose(driver->module);
    driver->module = nullptr;
}

// A last close and a direct UnloadDriver can both get here. The first sets unloaded under the lock
// and goes on; the other returns, so the unload routine runs once.
void FinishUnload(const std::shared_ptr<DriverNode>& driver)
{
    {
        std::lock_guard lock(g_lock);
        if (driver->unloaded)
            return;
        driver->unloaded = true;  // claims the unload
    }
    SetThreadIrql(PASSIVE_LEVEL);
    try {
        driver->object.DriverUnload(&driver->object);
    } catch (...) {
        Log("unload routine of %s threw", driver->service.c_str());
    }
    // The routine may have returned at a raised level, and cleanup needs the lowest one.
    SetThreadIrql(PASSIVE_LEVEL);
    CleanupDriver(driver);
}

// Windows file names ignore case, so if the exact name is missing the folder is searched for one
// that differs only in case: "Foo.so" finds "foo.so". The first match in directory order wins, and
// an empty string means none.
std::string FindModule(const std::string& folder, const std::string& file)
{
    std::string exact = PathJoin(folder, file);
    if (access(exact.c_str(), R_OK) == 0)
        return exact;
    std::string want = Lower(file);
    std::string found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (Lower(e->d_name) == want) {
                found = PathJoin(folder, e->d_name);
                break;
            }
        closedir(d);
    }
    return found;
}

}  // namespace

// User-mode callers must give a path that starts with two backslashes; kernel callers may also use
// object names. The handle is counted before the create request is sent and uncounted if the
// driver refuses it. status may be null.
std::shared_ptr<FileNode> OpenFile(std::string_view name, KPROCESSOR_MODE mode, NTSTATUS* status)
{
    NTSTATUS dummy;
    NTSTATUS& st = status ? *status : dummy;
    bool userPath = name.rfind("\\\\", 0) == 0;
    if (mode == UserMode && !userPath) {
        st = STATUS_OBJECT_NAME_INVALID;
        return nullptr;
    }
    std::string key = Normalize(name, userPath);
    if (key.empty() || (!ValidKey(key, "\\dosdevices\\") && !ValidKey(key, "\\device\\"))) {
        st = STATUS_OBJECT_NAME_INVALID;
        return nullptr;
    }
    std::shared_ptr<DeviceNode> dev;
    {
        std::lock_guard lock(g_lock);
        dev = ResolveLocked(key);
        if (!dev || dev->deleted) {
            st = STATUS_OBJECT_NAME_NOT_FOUND;
            return nullptr;
        }
        // With new handles refused while an unload is pending, the open count can only fall, so
        // the unload gets its turn.
        if ((dev->object.Flags & DO_DEVICE_INITIALIZING) || (dev->driver && dev->driver->unloadPending)) {
            st = STATUS_DELETE_PENDING;
            return nullptr;
        }
        // Test and increment happen under one lock, so two simultaneous opens of an exclusive
        // device cannot both succeed.
        if (dev->exclusive && dev->opens > 0) {
            st = STATUS_ACCESS_DENIED;
            return nullptr;
        }
        ++dev->opens;
    }
    auto file = std::make_shared<FileNode>();
    file->device = dev;
    file->object.DeviceObject = &dev->object;
    // Sent without g_lock, as the driver may call back into the host. The count taken above keeps
    // an ordinary unload away meanwhile.
    st = SendSimple(dev, *file, IRP_MJ_CREATE, mode);
    if (!NT_SUCCESS(st)) {
        Later later;
        {
            // The failed open may have been the last thing holding back a pending unload, hence
            // the check after the decrement.
            std::lock_guard lock(g_lock);
            --dev->opens;
            MaybeUnloadLocked(dev->driver, later);
        }
        RunLater(later);
        return nullptr;
    }
    return file;
}

void CloseFile(FileNode& file)
{
    if (file.closed || !file.device)
        return;
    // Set first, so a second close does nothing and the count is lowered once.
    file.closed = true;
    auto dev = file.device;
    // Cleanup comes before close, as drivers expect. On a blocked or deleted device both are
    // refused in DispatchAndWait, yet the count below still drops.
    SendSimple(dev, file, IRP_MJ_CLEANUP, KernelMode);
    SendSimple(dev, file, IRP_MJ_CLOSE, KernelMode);
    Later later;
    {
        std::lock_guard lock(g_lock);
        --dev->opens;
        // A deleted device may have outlived its driver, in which case dev->driver no longer
        // points to anything valid.
        if (!dev->deleted)
            MaybeUnloadLocked(dev->driver, later);
    }
    RunLater(later);
}

// Runs one control request for a caller and waits for its result. The transfer method in the code
// decides how the driver sees the buffers, and context.regions lists what the probes will accept
// as caller memory while the request runs.
IoResult ExecuteControl(FileNode& file, ULONG code, IoBuffers& b, CallerProcess* process)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "a device request");
    RequestContext context;
    context.process = process;
    // Makes context current for this thread until the function returns, on every return path.
    RequestScope scope(&context);

    const ULONG method = METHOD_FROM_CTL_CODE(code);
    const auto inLen = static_cast<ULONG>(b.input.size());
    const auto outLen = static_cast<ULONG>(b.output.size());
    if (file.closed || !file.device)
        return {STATUS_INVALID_HANDLE, 0};
    if (method != METHOD_NEITHER && (b.inputBad || b.outputBad)) {
        // The system copies or locks these itself and fails before the driver sees them.
        b.output.clear();
        return {STATUS_INVALID_PARAMETER, 0};
    }

    IrpHostState state;
    IRP irp{};
    irp.Host = &state;
    irp.RequestorMode = UserMode;
    irp.Stack.MajorFunction = IRP_MJ_DEVICE_CONTROL;
    irp.Stack.FileObject = &file.object;
    irp.Stack.Parameters.DeviceIoControl.IoControlCode = code;
    irp.Stack.Parameters.DeviceIoControl.InputBufferLength = inLen;
    irp.Stack.Parameters.DeviceIoControl.OutputBufferLength = outLen;

    std::vector<std::byte> system;
    MDL outputMdl{};
    std::vector<std::byte> poisonIn, poisonOut;  // what an unreadable caller buffer becomes
    switch (method) {
    case METHOD_BUFFERED:
        // One buffer serves both directions, so it takes the larger size. With 8 bytes in and 32
        // out it has 32 bytes, and the 24 after the input are zero.
        system.resize(std::max(inLen, outLen));
        if (inLen)
            std::memcpy(system.data(), b.input.data(), inLen);
        irp.AssociatedIrp.SystemBuffer = system.empty() ? nullptr : system.data();
        break;
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        irp.AssociatedIrp.SystemBuffer = inLen ? b.input.data() : nullptr;
        if (outLen) {
            // The buffer address goes in unrounded and ByteOffset stays 0, so their sum is still
            // right. The flags say locked and mapped, so MmGetSystemAddressForMdlSafe returns
            // MappedSystemVa directly.
            outputMdl.StartVa = b.output.data();
            outputMdl.ByteCount = outLen;
            outputMdl.MappedSystemVa = b.output.data();
            outputMdl.MdlFlags = MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA;
            irp.MdlAddress = &outputMdl;
            irp.UserBuffer = b.output.data();
            // A caller address of 0 means that the region can be probed by pointer but has no
            // address CallerAddress could hand out.
            context.regions.push_back({b.output.data(), outLen, true, 0});
        }
        break;
    default:  // METHOD_NEITHER: the driver probes and reads the caller's buffers itself
        if (inLen) {
            // The driver gets a pointer to zeroed memory that is not entered in the regions. A
            // probe of it fails as for a bad address, while a driver that reads without probing
            // finds zeroes instead of crashing the host.
            if (b.inputBad) {
                poisonIn.assign(inLen, std::byte{0});
                irp.Stack.Parameters.DeviceIoControl.Type3InputBuffer = poisonIn.data();
            } else {
                irp.Stack.Parameters.DeviceIoControl.Type3InputBuffer = b.input.data();
                context.regions.push_back({b.input.data(), inLen, false, 0});
            }
        }
        if (outLen) {
            if (b.outputBad) {
                poisonOut.assign(outLen, std::byte{0});
                irp.UserBuffer = poisonOut.data();
            } else {
                irp.UserBuffer = b.output.data();
                context.regions.push_back({b.output.data(), outLen, true, 0});
            }
        }
        break;
    }
    // Buffers that the caller's structures point to. Bad ones get no region, so CallerPointer
    // finds nothing for their address.
    for (auto& r : b.refs)
        if (!r.bad)
            context.regions.push_back({r.data.data(), r.data.size(), r.out, r.address});

    // Braced initialisers are evaluated left to right, so Information is read after the request
    // has finished. With ordinary call parentheses that order would not be guaranteed.
    IoResult result{DispatchAndWait(file.device, &irp), irp.IoStatus.Information};
    if (method == METHOD_BUFFERED) {
        // The driver's own count is not relied on: one that reports 100 bytes for a 64-byte output
        // returns 64.
        std::size_t n = std::min<std::size_t>({result.information, outLen, system.size()});
        b.output.assign(system.begin(), system.begin() + static_cast<std::ptrdiff_t>(n));
    } else if (b.outputBad) {
        b.output.clear();
    }
    return result;
}

// Finds the driver whose module contains the code address. Addresses that dladdr cannot place, or
// that lie in no loaded driver, belong to the host.
ArenaOwner OwnerOfCode(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info))
        return kHostOwner;
    std::lock_guard lock(g_lock);
    for (auto& [name, d] : g_drivers)
        if (d->base == info.dli_fbase)
            return d->owner;
    return kHostOwner;
}

// Includes drivers with a pending unload, unlike DriverLoaded.
std::vector<std::string> LoadedServices()
{
    std::lock_guard lock(g_lock);
    std::vector<std::string> names;
    for (auto& [key, d] : g_drivers)
        if (!d->unloaded)
            names.push_back(d->service);
    return names;
}

ServiceState DriverState(std::string_view service)
{
    std::lock_guard lock(g_lock);
    auto it = g_drivers.find(Lower(service));
    if (it == g_drivers.end() || it->second->unloaded)
        return ServiceState::Stopped;
    return it->second->unloadPending ? ServiceState::StopPending : ServiceState::Running;
}

void UnloadAllDrivers()
{
    // Collected first, because unloading takes g_lock and erases from g_drivers.
    std::vector<std::shared_ptr<DriverNode>> drivers;
    {
        std::lock_guard lock(g_lock);
        for (auto& [name, d] : g_drivers)
            drivers.push_back(d);
    }
    // Newest first: a driver loaded later may use the devices of one loaded earlier.
    std::sort(drivers.begin(), drivers.end(), [](auto& a, auto& b) { return a->owner > b->owner; });
    for (auto& d : drivers) {
        if (d->object.DriverUnload) {
            UnloadDriver(d->service, true);
        } else {
            Log("driver %s has no unload routine; removed at host stop", d->service.c_str());
            {
                // UnloadDriver refuses a driver without an unload routine, so the flag is set here
                // and cleanup is called directly.
                std::lock_guard lock(g_lock);
                d->unloaded = true;
            }
            CleanupDriver(d);
        }
    }
}

// Erasing a routine stops later calls but not one in progress, so the wait must finish before the
// module may be closed. It must not be called from within a notify routine, which would wait for
// itself.
void ForgetProcessNotify(const void* moduleBase)
{
    std::unique_lock lock(g_lock);
    std::erase_if(g_processNotify, [&](PCREATE_PROCESS_NOTIFY_ROUTINE r) {
        return InModule(reinterpret_cast<void*>(r), moduleBase);
    });
    g_idle.wait(lock, [] { return g_processNotifyRunning == 0; });  // none of them is still running
}

void RunProcessNotify(pid_t pid)
{
    std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> routines;
    {
        std::lock_guard lock(g_lock);
        // Works on a copy, so routines run without g_lock and may register or remove routines
        // themselves. The count is raised in the same lock section, so ForgetProcessNotify cannot
        // miss this run.
        routines = g_processNotify;
        ++g_processNotifyRunning;
    }
    SetThreadIrql(PASSIVE_LEVEL);
    // FALSE reports the end of a process; the parent id is not known and is passed as null.
    for (auto r : routines)
        r(nullptr, reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(pid)), FALSE);
    std::lock_guard lock(g_lock);
    --g_processNotifyRunning;
    g_idle.notify_all();
}

// Inactive registrations get no new callback, and the wait covers those already running. The gone
// list keeps them reachable after they leave g_registrations.
void ForgetPlugPlay(const void* moduleBase)
{
    std::unique_lock lock(g_lock);
    std::vector<std::shared_ptr<Registration>> gone;
    std::erase_if(g_registrations, [&](const std::shared_ptr<Registration>& r) {
        if (!InModule(reinterpret_cast<void*>(r->callback), moduleBase))
            return false;
        r->active = false;
        gone.push_back(r);
        return true;
    });
    g_idle.wait(lock, [&] {
        for (auto& r : gone)
            if (r->busy)
                return false;
        return true;
    });
}

}  // namespace orbi::kh::detail

using namespace orbi::kh::detail;

// --- Requests -----------------------------------------------------------------------------------

void IoCompleteRequest(PIRP irp, CCHAR)
{
    IrpHostState* state = irp ? irp->Host : nullptr;
    if (!state) {
        Log("IoCompleteRequest of a request the host did not make");
        return;
    }
    if (!state->kernel) {
        // Once the lock is dropped, DispatchAndWait may return and its caller's stack frame, with
        // the request and its state, may end. Nothing here touches them after that.
        std::lock_guard lock(g_lock);
        state->completed = true;
        g_idle.notify_all();
        return;
    }
    // A kernel-built request: deliver the result and free the request.
    if (state->method == METHOD_BUFFERED && state->output) {
        // Copies no more than the driver reported, the caller's buffer holds or the system buffer
        // contains. With 100 reported, 64 asked for and 80 in the system buffer, 64 bytes are
        // copied.
        std::size_t n = std::min<std::size_t>({irp->IoStatus.Information, state->outputLength, state->system.size()});
        if (n)
            std::memcpy(state->output, state->system.data(), n);
    }
    if (state->ioStatus)
        *state->ioStatus = irp->IoStatus;
    if (irp->MdlAddress)
        IoFreeMdl(irp->MdlAddress);
    // Taken out before the state is deleted. The event is set last, so whoever waits on it finds
    // the output and status block already filled.
    PKEVENT event = state->event;
    delete state;
    delete irp;
    if (event)
        KeSetEvent(event, 0, FALSE);
}

// Passes a request on without waiting for completion, so inflight covers the dispatch call alone.
// The returned status may be pending.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp)
{
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    std::shared_ptr<DeviceNode> dev;
    {
        std::lock_guard lock(g_lock);
        auto it = g_deviceByObject.find(device);
        if (it != g_deviceByObject.end() && !it->second->deleted && !it->second->blocked) {
            dev = it->second;
            ++dev->inflight;
        }
    }
    // The request is completed here as well, so a kernel-built one is freed and its event set. The
    // caller must not touch it afterwards, just as after a normal completion.
    if (!dev) {
        irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_NO_SUCH_DEVICE;
    }
    irp->Stack.DeviceObject = device;
    NTSTATUS status = CallDispatch(*dev, irp);  // a kernel-built request may be gone by now
    std::lock_guard lock(g_lock);
    --dev->inflight;
    g_idle.notify_all();
    // The dispatch result is returned instead of the status in the request, which may have been
    // freed.
    return status;
}

// Builds a request for IoCallDriver. It is freed by IoCompleteRequest, so the builder must not
// free it, and the output buffer, event and status block must stay valid until completion.
PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputLength, PVOID output,
                                   ULONG outputLength, BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK ioStatus)
{
    if (!device || (inputLength && !input) || (outputLength && !output))
        return nullptr;
    auto* state = new (std::nothrow) IrpHostState;
    auto* irp = new (std::nothrow) IRP{};
    // Either allocation may have succeeded alone; deleting the null one does nothing.
    if (!state || !irp) {
        delete state;
        delete irp;
        return nullptr;
    }
    state->kernel = true;
    state->event = event;
    state->ioStatus = ioStatus;
    state->output = output;
    state->outputLength = outputLength;
    state->method = METHOD_FROM_CTL_CODE(code);
    irp->Host = state;
    irp->RequestorMode = KernelMode;
    irp->Stack.MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    irp->Stack.DeviceObject = device;
    // The values follow the order of the structure: output length, input length, control code,
    // direct input pointer.
    irp->Stack.Parameters.DeviceIoControl = {outputLength, inputLength, code, nullptr};
    switch (state->method) {
    case METHOD_BUFFERED:
        // Shared by input and output as in ExecuteControl, but owned by the state because the
        // request can outlast this call. IoCompleteRequest copies the result back.
        state->system.resize(std::max(inputLength, outputLength));
        if (inputLength)
            std::memcpy(state->system.data(), input, inputLength);
        irp->AssociatedIrp.SystemBuffer = state->system.empty() ? nullptr : state->system.data();
        break;
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (inputLength) {
            // The input is copied, so the builder may reuse its buffer at once. Output is written
            // straight into the builder's memory, and nothing is copied back for the direct
            // methods.
            state->system.assign(static_cast<std::byte*>(input), static_cast<std::byte*>(input) + inputLength);
            irp->AssociatedIrp.SystemBuffer = state->system.data();
        }
        if (outputLength) {
            irp->MdlAddress = IoAllocateMdl(output, outputLength, FALSE, FALSE, nullptr);
            if (irp->MdlAddress) {
                // Marked as locked and mapped without any pinning, since the output is already
                // directly reachable.
                irp->MdlAddress->MappedSystemVa = output;
                irp->MdlAddress->MdlFlags |= MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA;
            }
        }
        irp->UserBuffer = output;
        break;
    default:
        // No copies here: the driver receives both raw pointers, so both buffers must last until
        // completion.
        irp->Stack.Parameters.DeviceIoControl.Type3InputBuffer = input;
        irp->UserBuffer = output;
        break;
    }
    return irp;
}

// --- Devices and links -------------------------------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING deviceName, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    if (!driver || !device)
        return STATUS_INVALID_PARAMETER;
    std::string key = deviceName ? Normalize(ToUtf8(deviceName), false) : std::string();
    if (deviceName && !ValidKey(key, "\\device\\"))
        return STATUS_OBJECT_NAME_INVALID;
    auto dev = std::make_shared<DeviceNode>();
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes give 163 / 64 * 64 = 128. The memory is zeroed, as drivers expect of a new extension.
    std::size_t bytes = (std::size_t(extensionSize) + 63) / 64 * 64;
    if (extensionSize) {
        dev->extension.reset(static_cast<std::byte*>(std::aligned_alloc(64, bytes)));
        if (!dev->extension)
            return STATUS_INSUFFICIENT_RESOURCES;
        std::memset(dev->extension.get(), 0, bytes);
    }
    dev->extensionSize = extensionSize;
    dev->key = key;
    dev->name = deviceName ? ToUtf8(deviceName) : std::string();
    dev->exclusive = exclusive;
    dev->object.DeviceExtension = dev->extension.get();
    dev->object.DeviceType = type;
    dev->object.Characteristics = characteristics;
    // While this flag is set OpenFile refuses the device. LoadDriver clears it for devices made
    // during DriverEntry; for one made later, the driver has to clear it.
    dev->object.Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    dev->object.DriverObject = driver;

    // Nothing is entered in the shared tables before this point, so an earlier failure simply
    // drops the new node.
    std::lock_guard lock(g_lock);
    auto d = g_driverByObject.find(driver);
    if (d == g_driverByObject.end())
        return STATUS_INVALID_PARAMETER;
    if (!key.empty() && g_devices.count(key))
        return STATUS_OBJECT_NAME_COLLISION;
    dev->driver = d->second;
    if (!key.empty()) {
        g_devices[key] = dev;
        d->second->createdNames.insert(key);
    }
    g_deviceByObject[&dev->object] = dev;
    d->second->devices.push_back(dev);
    // New devices go to the front, so the driver's list runs from newest to oldest.
    dev->object.NextDevice = driver->DeviceObject;
    driver->DeviceObject = &dev->object;
    *device = &dev->object;
    return STATUS_SUCCESS;
}

// An unknown or already deleted device is ignored. Files still open keep the node in memory, but
// their requests are refused from now on.
void IoDeleteDevice(PDEVICE_OBJECT device)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    std::shared_ptr<DeviceNode> dev;
    Later later;
    {
        std::lock_guard lock(g_lock);
        auto it = g_deviceByObject.find(device);
        if (it == g_deviceByObject.end())
            return;
        dev = it->second;
        DropInterfacesOfLocked(dev->key, later);
        DeleteDeviceLocked(dev);
    }
    RunLater(later);
    // dev still holds the extension here, so the address range cannot have been reused yet.
    if (dev->extension)
        ForgetKernelObjects(dev->extension.get(), dev->extension.get() + dev->extensionSize, nullptr);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
    if (!linkName || !deviceName)
        return STATUS_INVALID_PARAMETER;
    std::string link = Normalize(ToUtf8(linkName), false);
    std::string target = Normalize(ToUtf8(deviceName), false);
    // Links may only point at device names, which rules out chains and loops. Whether the target
    // exists is not checked.
    if (!ValidKey(link, "\\dosdevices\\") || !ValidKey(target, "\\device\\"))
        return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard lock(g_lock);
    if (g_links.count(link))
        return STATUS_OBJECT_NAME_COLLISION;
    g_links[link] = target;
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
    if (!linkName)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(g_lock);
    return g_links.erase(Normalize(ToUtf8(linkName), false)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// --- Kernel opens -------------------------------------------------------------------------------------

namespace {
struct KernelFile {
    FILE_OBJECT object{};  // first: ObDereferenceObject gets its address
    std::shared_ptr<FileNode> file;
};
// Keyed by the FILE_OBJECT inside the FileNode, which is the pointer the driver was given. The
// entry keeps that node alive until ObDereferenceObject.
std::map<PFILE_OBJECT, std::unique_ptr<KernelFile>> g_kernelFiles;
}  // namespace

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceObjectPointer");
    if (!objectName || !fileObject || !deviceObject)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status;
    // Opens the device as any handle would, so it counts in opens and holds back an ordinary
    // unload until the driver drops the file object.
    auto file = OpenFile(ToUtf8(objectName), KernelMode, &status);
    if (!file)
        return status;
    PFILE_OBJECT fo = &file->object;
    {
        std::lock_guard lock(g_lock);
        auto kf = std::make_unique<KernelFile>();
        kf->file = file;
        g_kernelFiles[fo] = std::move(kf);
    }
    *fileObject = fo;
    *deviceObject = file->object.DeviceObject;
    return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID object)
{
    std::unique_ptr<KernelFile> kf;
    {
        std::lock_guard lock(g_lock);
        auto it = g_kernelFiles.find(static_cast<PFILE_OBJECT>(object));
        if (it == g_kernelFiles.end()) {
            Log("ObDereferenceObject of an object the host does not know");
            return;
        }
        // Taken out under the lock but closed after it, because CloseFile sends requests and takes
        // g_lock again. With the entry gone, a second dereference is logged and ignored.
        kf = std::move(it->second);
        g_kernelFiles.erase(it);
    }
    CloseFile(*kf->file);
}

// --- Work items ------------------------------------------------------------------------------------------

struct IO_WORKITEM {
    PDEVICE_OBJECT device;
    std::atomic<bool> queued{false};
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device)
{
    return device ? new (std::nothrow) IO_WORKITEM{device} : nullptr;
}

BOOLEAN IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context)
{
    // exchange returns the previous value, so of two threads queueing the same item one gets TRUE
    // and the other FALSE.
    if (!item || !routine || item->queued.exchange(true))
        return FALSE;
    QueueWork([item, routine, context] {
        // Cleared before the routine runs, so that the routine may queue the item again or free
        // it. The item is not used once the call has begun.
        item->queued.store(false);
        routine(item->device, context);
    });
    return TRUE;
}

void IoFreeWorkItem(PIO_WORKITEM item)
{
    if (item && item->queued.load())
        Log("IoFreeWorkItem of a queued work item: kept");
    else
        delete item;
}

// --- Process notification ----------------------------------------------------------------------------

NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove)
{
    if (!routine)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(g_lock);
    auto it = std::find(g_processNotify.begin(), g_processNotify.end(), routine);
    if (remove) {
        if (it == g_processNotify.end())
            return STATUS_PROCEDURE_NOT_FOUND;
        g_processNotify.erase(it);
        return STATUS_SUCCESS;
    }
    // A routine is listed at most once, so one removal is enough to stop it.
    if (it != g_processNotify.end())
        return STATUS_INVALID_PARAMETER;
    g_processNotify.push_back(routine);
    return STATUS_SUCCESS;
}

// --- Device interfaces -------------------------------------------------------------------------------

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT device, const GUID* interfaceClass, PUNICODE_STRING referenceString,
                                   PUNICODE_STRING symbolicLinkName)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
    if (!device || !interfaceClass || !symbolicLinkName)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(g_lock);
    auto it = g_deviceByObject.find(device);
    // The link is built from the device name, so an unnamed device cannot have an interface.
    if (it == g_deviceByObject.end() || it->second->key.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    std::string deviceKey = it->second->key;
    std::string link = "\\??\\ORBI#" + it->second->name.substr(std::strlen("\\device\\")) + "#" +
                       (referenceString ? ToUtf8(referenceString) : std::string()) + "#" +
                       orbi::GuidToString(*interfaceClass);
    // Registering the same device, reference and class again finds the existing record and returns
    // the same link, leaving its state and values as they were. A new record starts disabled.
    auto& rec = g_interfaces[Lower(link)];
    if (!rec) {
        rec = std::make_shared<InterfaceRecord>();
        rec->link = link;
        rec->cls = *interfaceClass;
        rec->deviceKey = deviceKey;
    }
    return MakeUnicodeString(rec->link, symbolicLinkName) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
    if (!symbolicLinkName)
        return STATUS_INVALID_PARAMETER;
    Later later;
    {
        std::lock_guard lock(g_lock);
        auto it = g_interfaces.find(Lower(ToUtf8(symbolicLinkName)));
        if (it == g_interfaces.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        bool on = enable != FALSE;
        // Listeners hear of real changes only; enabling an enabled interface succeeds silently.
        if (it->second->enabled != on) {
            it->second->enabled = on;
            NotifyAllLocked(*it->second, on ? GUID_DEVICE_INTERFACE_ARRIVAL : GUID_DEVICE_INTERFACE_REMOVAL, later);
        }
    }
    RunLater(later);
    return STATUS_SUCCESS;
}

NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClass, PDEVICE_OBJECT, ULONG, PWSTR* symbolicLinkList)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceInterfaces");
    if (!interfaceClass || !symbolicLinkList)
        return STATUS_INVALID_PARAMETER;
    std::u16string list;
    {
        std::lock_guard lock(g_lock);
        for (auto& [key, rec] : g_interfaces)
            if (rec->enabled && rec->cls == *interfaceClass) {
                list += ToUtf16(rec->link);
                list += u'\0';
            }
    }
    // The list is a run of null-terminated strings closed by an extra null. An empty list gets two
    // nulls, so a reader that looks for a double null stops in either case.
    list += u'\0';
    if (list.size() == 1)
        list += u'\0';
    // The list goes to the caller in pool memory, to be freed with ExFreePool.
    auto* out = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, list.size() * sizeof(WCHAR), orbi::MakeTag("IoIf")));
    if (!out)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(out, list.data(), list.size() * sizeof(WCHAR));
    *symbolicLinkList = out;
    return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK, PHANDLE key)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceInterfaceRegistryKey");
    if (!symbolicLinkName || !key)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<InterfaceRecord> rec;
    {
        std::lock_guard lock(g_lock);
        auto it = g_interfaces.find(Lower(ToUtf8(symbolicLinkName)));
        if (it == g_interfaces.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // The key handle's callbacks share the record, so values stay readable and writable after
        // the interface was dropped. They are stored in the record and lost with it.
        rec = it->second;
    }
    *key = MakeKeyHandle(
        [rec](const std::string& name, DWORD* type, std::vector<BYTE>* data) {
            std::lock_guard lock(g_lock);
            auto v = rec->values.find(Lower(name));
            if (v == rec->values.end())
                return STATUS_OBJECT_NAME_NOT_FOUND;
            *type = v->second.first;
            *data = v->second.second;
            return STATUS_SUCCESS;
        },
        [rec](const std::string& name, DWORD type, const void* data, std::size_t size) {
            std::lock_guard lock(g_lock);
            auto* bytes = static_cast<const BYTE*>(data);
            rec->values[Lower(name)] = {type, std::vector<BYTE>(bytes, bytes + size)};
            return STATUS_SUCCESS;
        });
    return *key ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY category, ULONG flags, PVOID eventCategoryData,
                                        PDRIVER_OBJECT, PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback, PVOID context,
                                        PVOID* notificationEntry)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterPlugPlayNotification");
    if (category != EventCategoryDeviceInterfaceChange || !eventCategoryData || !callback || !notificationEntry)
        return STATUS_INVALID_PARAMETER;
    auto r = std::make_shared<Registration>();
    r->cls = *static_cast<const GUID*>(eventCategoryData);
    r->callback = callback;
    r->context = context;
    Later later;
    {
        std::lock_guard lock(g_lock);
        // Adding the registration and listing the enabled interfaces happen under one lock, so an
        // interface enabled at the same moment is reported once: either by this loop or by
        // IoSetDeviceInterfaceState.
        g_registrations.push_back(r);
        if (flags & PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES)
            for (auto& [key, rec] : g_interfaces)
                if (rec->enabled && rec->cls == r->cls)
                    later.push_back(Notify(r, GUID_DEVICE_INTERFACE_ARRIVAL, rec->cls, rec->link));
        *notificationEntry = r.get();
    }
    RunLater(later);
    return STATUS_SUCCESS;
}

// The entry is compared by address and not dereferenced, so an unknown one gives an error.
// Notifications already queued see active cleared and return without calling the driver.
NTSTATUS IoUnregisterPlugPlayNotification(PVOID notificationEntry)
{
    std::lock_guard lock(g_lock);
    auto it = std::find_if(g_registrations.begin(), g_registrations.end(),
                           [&](const std::shared_ptr<Registration>& r) { return r.get() == notificationEntry; });
    if (it == g_registrations.end())
        return STATUS_INVALID_PARAMETER;
    (*it)->active = false;
    g_registrations.erase(it);
    return STATUS_SUCCESS;
}

// --- Drivers ----------------------------------------------------------------------------------------------

namespace orbi::kh {

// Reduces a Windows image path to a module file name: "\SystemRoot\drivers\Foo.SYS" gives
// "Foo.so". Other extensions give an empty string, which LoadDriver turns into
// STATUS_OBJECT_NAME_INVALID.
std::string ModuleFileFor(std::string_view imagePath)
{
    std::size_t cut = imagePath.find_last_of("\\/");
    std::string_view file = cut == std::string_view::npos ? imagePath : imagePath.substr(cut + 1);
    if (file.size() <= 4 || Lower(file.substr(file.size() - 4)) != ".sys")
        return {};
    std::string_view stem = file.substr(0, file.size() - 4);
    if (stem.empty() || stem.front() == '.')
        return {};
    // With letters, digits, '_', '-' and '.' as the sole characters and no leading dot, the result
    // cannot name a hidden file or leave the module folder.
    for (char c : stem)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return {};
    return std::string(stem) + ".so";
}

// Reserves the service name, loads the module, prepares the driver object and runs DriverEntry.
// Failures before the driver object is registered undo the reservation with forget; a failing
// DriverEntry goes through CleanupDriver, since it may have left devices or memory behind.
NTSTATUS LoadDriver(std::string_view serviceName, std::string_view imagePath)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "LoadDriver");
    if (!Running())
        return STATUS_DEVICE_NOT_CONNECTED;
    std::string file = ModuleFileFor(imagePath);
    if (file.empty() || serviceName.empty())
        return STATUS_OBJECT_NAME_INVALID;
    std::string folder = Options().moduleFolder.empty() ? ModuleDirectory() : Options().moduleFolder;
    std::string path = FindModule(folder, file);
    if (path.empty()) {
        Log("no driver module %s in %s", file.c_str(), folder.c_str());
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto driver = std::make_shared<DriverNode>();
    driver->service = std::string(serviceName);
    driver->modulePath = CanonicalPath(path);
    {
        std::lock_guard lock(g_lock);
        if (g_drivers.count(Lower(serviceName)))
            return STATUS_IMAGE_ALREADY_LOADED;
        // The same file under a second service name would give the same loaded module, and
        // ownership is decided by module base, so it is refused.
        for (auto& [name, d] : g_drivers)
            if (d->modulePath == driver->modulePath)
                return STATUS_IMAGE_ALREADY_LOADED;
        driver->owner = g_nextOwner++;
        g_drivers[Lower(serviceName)] = driver;  // holds the name while the entry runs
    }
    auto forget = [&] {
        std::lock_guard lock(g_lock);
        g_drivers.erase(Lower(serviceName));
    };
    // RTLD_NOW makes a missing symbol fail here rather than in the middle of a request, and
    // RTLD_LOCAL keeps the symbols of different drivers apart.
    driver->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!driver->module) {
        Log("cannot load %s: %s", path.c_str(), dlerror());
        forget();
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    auto* entry = reinterpret_cast<DRIVER_INITIALIZE*>(dlsym(driver->module, "DriverEntry"));
    Dl_info info{};
    if (!entry || !dladdr(reinterpret_cast<void*>(entry), &info)) {
        Log("%s has no DriverEntry", path.c_str());
        dlclose(driver->module);
        forget();
        return STATUS_PROCEDURE_NOT_FOUND;
    }
    // Must be set before DriverEntry runs: OwnerOfCode and the cleanup calls recognise the driver
    // by it.
    driver->base = info.dli_fbase;
    driver->name = ToUtf16("\\Driver\\" + driver->service);
    driver->object.DriverStart = driver->base;
    // Lengths are in bytes: "\Driver\foo" has 11 characters and gives 22. The buffer belongs to
    // driver->name, which must not change while the driver object is in use.
    driver->object.DriverName = UNICODE_STRING{static_cast<USHORT>(driver->name.size() * 2),
                                               static_cast<USHORT>(driver->name.size() * 2), driver->name.data()};
    for (auto& fn : driver->object.MajorFunction)
        fn = InvalidRequest;
    {
        std::lock_guard lock(g_lock);
        // IoCreateDevice looks the driver up here, so this has to happen before the entry runs.
        g_driverByObject[&driver->object] = driver.get();
    }
    // Lives until LoadDriver returns, so a driver that needs the path later has to copy it.
    std::u16string registryPath = ToUtf16("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + driver->service);
    UNICODE_STRING reg{static_cast<USHORT>(registryPath.size() * 2), static_cast<USHORT>(registryPath.size() * 2),
                       registryPath.data()};
    SetThreadIrql(PASSIVE_LEVEL);
    NTSTATUS status;
    try {
        status = entry(&driver->object, &reg);
    } catch (...) {
        Log("DriverEntry of %s threw", driver->service.c_str());
        status = STATUS_UNSUCCESSFUL;
    }
    SetThreadIrql(PASSIVE_LEVEL);
    if (!NT_SUCCESS(status)) {
        Log("DriverEntry of %s failed with 0x%08X", driver->service.c_str(), static_cast<unsigned>(status));
        {
            std::lock_guard lock(g_lock);
            // Marks the driver as stopped before cleanup begins. Its unload routine is not called,
            // because a driver whose entry failed was never started.
            driver->unloaded = true;
        }
        CleanupDriver(driver);
        return status;
    }
    std::lock_guard lock(g_lock);
    for (auto& d : driver->devices)  // devices made by the entry are ready once it returns
        d->object.Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Without force, open handles make this return STATUS_PENDING. With force, those handles are cut
// off and running requests are waited for, so it must not be called from within one of the
// driver's own requests.
NTSTATUS UnloadDriver(std::string_view serviceName, bool force)
{
    std::shared_ptr<DriverNode> driver;
    {
        std::unique_lock lock(g_lock);
        auto it = g_drivers.find(Lower(serviceName));
        if (it == g_drivers.end() || it->second->unloaded)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        driver = it->second;
        if (!driver->object.DriverUnload)
            return STATUS_INVALID_DEVICE_REQUEST;
        // Set under the lock that OpenFile tests it under, so no handle can slip in after the
        // count below.
        driver->unloadPending = true;
        bool open = false;
        for (auto& d : driver->devices)
            open = open || d->opens > 0;
        if (open && !force)
            return STATUS_PENDING;  // the last close finishes it
        if (open) {
            // Forced: handles that stay open reach nothing any more.
            for (auto& d : driver->devices)
                d->blocked = true;
            // Blocking comes first, so inflight can only fall and the wait ends once the running
            // requests are done.
            g_idle.wait(lock, [&] {
                for (auto& d : driver->devices)
                    if (d->inflight > 0)
                        return false;
                return true;
            });
        }
    }
    // Called without g_lock, which it takes itself. If the last close has started the unload
    // meanwhile, it returns at once.
    FinishUnload(driver);
    return STATUS_SUCCESS;
}

// False as soon as an unload is pending, even while open handles keep the driver in memory.
bool DriverLoaded(std::string_view serviceName)
{
    std::lock_guard lock(g_lock);
    auto it = g_drivers.find(Lower(serviceName));
    return it != g_drivers.end() && !it->second->unloaded && !it->second->unloadPending;
}

}  // namespace orbi::kh
