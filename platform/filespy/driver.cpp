// The FILESPY driver module (filespy.so): the device, its requests, and the monitor
// behind them.
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <string>

#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/filespy/filespy.h"
#include "platform/filespy/monitor.h"
#include "platform/khost/khost.h"
#include "shared/filespy_log.h"

namespace {

using namespace orbi::filespy;

constexpr const char16_t* kDeviceName = u"\\Device\\FILESPY";
constexpr const char16_t* kLinkName = u"\\DosDevices\\FILESPY";

PDEVICE_OBJECT g_device;
std::unique_ptr<Monitor> g_monitor;

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

// Writes a u32 answer when the caller gave room for one; the byte count it completes with.
ULONG_PTR Answer(void* buffer, ULONG outLength, std::uint32_t value)
{
    if (outLength < 4)
        return 0;
    std::memcpy(buffer, &value, 4);
    return 4;
}

NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* buffer = irp->AssociatedIrp.SystemBuffer;  // buffered: input in, output out

    switch (code) {
    case IOCTL_FILESPY_GET_VERSION:
        if (outLength < 4)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        return Complete(irp, STATUS_SUCCESS, Answer(buffer, outLength, kFileSpyVersion));
    case IOCTL_FILESPY_SET_DRIVES: {
        if (inLength < 4)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        std::uint32_t mask;
        std::memcpy(&mask, buffer, 4);
        g_monitor->SetFolders(ReadDatabaseFolders());
        const std::uint32_t inEffect = g_monitor->SetDrives(mask);
        return Complete(irp, STATUS_SUCCESS, Answer(buffer, outLength, inEffect));
    }
    case IOCTL_FILESPY_SET_FILE_TYPES: {
        // A NUL-terminated list within the 256-byte buffer; a list without its end is refused,
        // never cut.
        const ULONG room = inLength < kFileTypesBytes ? inLength : kFileTypesBytes;
        const void* end = room ? std::memchr(buffer, 0, room) : nullptr;
        if (!end)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        const std::string list(static_cast<const char*>(buffer), static_cast<const char*>(end));
        const std::size_t count = g_monitor->SetTypes(list);
        return Complete(irp, STATUS_SUCCESS, Answer(buffer, outLength, static_cast<std::uint32_t>(count)));
    }
    case IOCTL_FILESPY_ENABLE: {
        std::uint32_t watched = 0;
        g_monitor->SetFolders(ReadDatabaseFolders());
        if (!g_monitor->Enable(ChangeLogPath(ReadScopeName()), &watched))
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        return Complete(irp, STATUS_SUCCESS, Answer(buffer, outLength, watched));
    }
    case IOCTL_FILESPY_DISABLE:
        g_monitor->Disable();
        return Complete(irp, STATUS_SUCCESS, 0);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

void Unload(PDRIVER_OBJECT)
{
    g_monitor.reset();  // stops watching; unwritten lines get one last try
    if (g_device) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, kLinkName);
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(g_device);
        g_device = nullptr;
    }
}

// The host's debug output and the diagnostic log crvdiag.log in the state folder, a line in
// one append.
void HostLog(const std::string& line)
{
    DbgPrint("%s", line.c_str());
    const std::string folder = orbi::WindowsDirectory();
    if (folder.empty())
        return;
    const int fd = orbi::OpenStateFile(orbi::PathJoin(folder, "crvdiag.log"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string text = line + "\r\n";
    if (write(fd, text.data(), text.size()) < 0) {
        // The debug output has the line.
    }
    close(fd);
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    g_device = nullptr;
    UNICODE_STRING device, link;
    RtlInitUnicodeString(&device, kDeviceName);
    RtlInitUnicodeString(&link, kLinkName);
    NTSTATUS status = IoCreateDevice(driver, 0, &device, kFileSpyDeviceType, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(&link, &device);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(g_device);
        g_device = nullptr;
        return status;
    }
    MonitorOptions options;
    options.diagnostic = HostLog;
    // This process's drive letters follow the mounts, so a drive mounted later is watched.
    options.mountsChanged = [] { orbi::drives::LoadDriveMap(); };
    g_monitor = std::make_unique<Monitor>(std::move(options));
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->DriverUnload = Unload;
    g_device->Flags |= DO_BUFFERED_IO;
    g_device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
