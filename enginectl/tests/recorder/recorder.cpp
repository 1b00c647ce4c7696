/*
 * Poses as two devices served by one dispatch routine. DriverEntry fills the dispatch table and
 * creates the devices, then DeviceControl either serves a control request or records the request
 * and answers with the scripted word. The log and the reply word are shared by both devices and
 * are used under g_lock. Unload takes the links and the devices down again.
 */
#include "enginectl/tests/recorder/recorder.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/khost/khost.h"

namespace {

using namespace orbi::testing::recorder;

std::mutex g_lock;
Log g_log{};
std::uint32_t g_reply = 0;
PDEVICE_OBJECT g_devices[2] = {};

// The status is returned from the parameter because the IRP must not be touched once
// IoCompleteRequest has been called. Each dispatch path therefore calls this exactly once, as its
// last step.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS DeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // These are the caller's own pointers rather than a system buffer, so either may be null, and
    // the code below tests them before copying.
    const void* in = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    void* out = irp->UserBuffer;
    const std::lock_guard lock(g_lock);
    if (code == kReadLog) {
        // The log is copied whole or not at all: 4 + 64 * 48 = 3076 bytes are needed.
        if (!out || outLength < sizeof g_log)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        std::memcpy(out, &g_log, sizeof g_log);
        return Complete(irp, STATUS_SUCCESS, sizeof g_log);
    }
    if (code == kSetReply) {
        if (in && inLength >= 4)
            std::memcpy(&g_reply, in, 4);
        return Complete(irp, STATUS_SUCCESS);
    }
    if (code == kClear) {
        // Only the log is emptied; the scripted reply stays in force.
        g_log = Log{};
        return Complete(irp, STATUS_SUCCESS);
    }
    if (g_log.count < kEntries) {
        Entry& e = g_log.entries[g_log.count];
        e = Entry{};
        e.device = device == g_devices[1] ? 1 : 0;
        e.code = code;
        e.inLength = inLength;
        e.outLength = outLength;
        // At most 32 bytes are kept, and a 6-byte input fills one word and half of the next. The
        // copy comes before the reply is written, so a buffer used for both directions is recorded
        // as it arrived.
        if (in)
            std::memcpy(e.in, in, std::min<ULONG>(inLength, sizeof e.in));
    }
    ++g_log.count;
    if (out && outLength >= 4)
        std::memcpy(out, &g_reply, 4);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS MakeDevice(PDRIVER_OBJECT driver, const char16_t* deviceName, const char16_t* linkName, int index)
{
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, deviceName);
    RtlInitUnicodeString(&link, linkName);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, &name, orbi::kx::kDeviceType, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    // Opens are refused while this flag is set.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    g_devices[index] = device;
    return IoCreateSymbolicLink(&link, &name);
}

void Unload(PDRIVER_OBJECT)
{
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\Kxwave1");
    IoDeleteSymbolicLink(&link);
    RtlInitUnicodeString(&link, u"\\DosDevices\\Dspdeck1");
    IoDeleteSymbolicLink(&link);
    for (PDEVICE_OBJECT& d : g_devices) {
        if (d)
            IoDeleteDevice(d);
        d = nullptr;
    }
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->DriverUnload = Unload;
    NTSTATUS status = MakeDevice(driver, u"\\Device\\Kxwave0", u"\\DosDevices\\Kxwave1", 0);
    if (NT_SUCCESS(status))
        status = MakeDevice(driver, u"\\Device\\DSPDECK0", u"\\DosDevices\\Dspdeck1", 1);
    return status;
}
