// A test driver in the shape of the station: a device without a link that another
// driver opens from kernel code, an interface handed out as a token, a device interface
// whose key names that token, and no unload routine.
#include <cstring>

#include "platform/khost/tests/drivers/testdrv.h"

namespace {

using namespace testdrv;

ULONG Attach(ULONG value) { return value + 1; }

PeerInterface g_interface{Attach};
orbi::kh::Token g_token;

NTSTATUS Complete(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode == kPeerGet &&
        stack->Parameters.DeviceIoControl.OutputBufferLength == 4 && irp->MdlAddress) {
        void* out = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
        std::memcpy(out, &g_token, 4);
    }
    return Complete(irp, STATUS_SUCCESS);
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;

    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\TestPeer0");
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, &name, kType, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    device->Flags |= DO_DIRECT_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    g_token = orbi::kh::MakeToken(&g_interface, kPeerTokenKind);

    GUID cls = kPeerInterface;
    UNICODE_STRING interfaceName{};
    if (NT_SUCCESS(IoRegisterDeviceInterface(device, &cls, nullptr, &interfaceName))) {
        HANDLE key = nullptr;
        if (NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&interfaceName, KEY_WRITE, &key))) {
            UNICODE_STRING value;
            RtlInitUnicodeString(&value, u"GetInterfaceCallback");
            ULONG token = g_token;
            ZwSetValueKey(key, &value, 0, REG_DWORD, &token, sizeof token);
            ZwClose(key);
        }
        IoSetDeviceInterfaceState(&interfaceName, TRUE);  // stays on for the driver's life
        RtlFreeUnicodeString(&interfaceName);
    }
    return STATUS_SUCCESS;
}
