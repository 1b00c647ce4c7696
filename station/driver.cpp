// The DSP station driver: entry, device "\Device\Dspdeck0" with its link, dispatch of the
// device requests and unload.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/base/card_gate.h"
#include "station/station.h"

namespace orbi::dspdeck {
namespace {

// Sets the station up at load, answers device requests through one dispatcher and takes everything
// down at unload. All state hangs off one DspdeckExtension built in static storage and reached
// through Ext(), so nothing here may call Ext() before DriverEntry has built it or after Unload
// has destroyed it. Device requests complete with success even when they were rejected, and a
// caller sees the outcome only in the information count or the bytes written. Plug-in and output
// state are each reached under their own lock.
constexpr const char16_t* kDevice = u"\\Device\\Dspdeck0";
constexpr const char16_t* kLink = u"\\DosDevices\\Dspdeck1";

alignas(DspdeckExtension) unsigned char g_storage[sizeof(DspdeckExtension)];
DspdeckExtension* g_ext = nullptr;
ULONG g_stationToken = 0;

// Returns the constant rather than reading the status back, because the request no longer belongs
// to the driver once IoCompleteRequest has run.
NTSTATUS Complete(PIRP irp, ULONG_PTR information)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, 0); }

// Copies the bytes because a caller's buffer may start at any address; the probes ask for an
// alignment of 1 only.
std::uint32_t Word(const std::uint8_t* p) { std::uint32_t v; std::memcpy(&v, p, 4); return v; }

// IOCTL_DSPDECK_FILTER_COMMAND: the plug-in's slot 8 with the caller's data; the size it
// answers is the request's information.
ULONG_PTR FilterCommand(const std::uint8_t* in, ULONG inLength, std::uint8_t* out, ULONG outLength)
{
    if (inLength < sizeof(tagDspdeckFilterCommand))
        return 0;
    tagDspdeckFilterCommand c;
    std::memcpy(&c, in, sizeof c);
    DspdeckExtension& x = Ext();
    // Held from the slot check through the plug-in call, so the slot cannot be changed under this
    // lock in between.
    std::lock_guard lock(x.pluginLock);
    if (c.effectIndex >= kPluginSlots || !x.plugins[c.effectIndex])
        return 0;
    const ULONG data = std::min<ULONG>(inLength - sizeof c, kDspdeckMaxOutputBytes);
    // One buffer serves both directions, so it takes the larger size. With 100 data bytes and room
    // for 300, it has 300 bytes, of which the last 200 start as zero.
    std::vector<std::uint8_t> buffer(std::max<ULONG>(data, outLength));
    std::memcpy(buffer.data(), in + sizeof c, data);
    std::uint32_t size = outLength;
    x.plugins[c.effectIndex]->FilterCommand(c.command, c.instance, buffer.data(), &size);
    // The plug-in may answer more than fits: with room for 40 and an answer of 60, 40 bytes are
    // copied and 40 is reported.
    size = std::min<std::uint32_t>(size, outLength);
    if (size && out)
        std::memcpy(out, buffer.data(), size);
    return size;
}

// IOCTL_DSPDECK_COMMAND.
void StationCommand(const std::uint8_t* in, ULONG inLength, std::uint8_t* out, ULONG outLength)
{
    if (inLength < 4)
        return;
    DspdeckExtension& x = Ext();
    switch (Word(in)) {
    case DSPDECK_CMD_GET_DEVICE_COUNT:
        if (out && outLength >= sizeof(tagDspdeckDeviceCount)) {
            // A new listing resets the count and builds it up again under this lock, so a reply
            // cannot catch it half way.
            std::lock_guard lock(x.outputLock);
            const tagDspdeckDeviceCount reply{0, x.outputCount};
            std::memcpy(out, &reply, sizeof reply);
        }
        break;
    case DSPDECK_CMD_GET_DEVICE_CAPS: {
        // Only into a reply that holds the whole record.
        if (inLength < 8 || !out || outLength < kDspdeckCapsBytes)
            break;
        std::lock_guard lock(x.outputLock);
        std::uint32_t output = 0;
        // Turns a table index into a card and that card's own output number. If the first card has
        // two outputs, index 2 is output 0 of the second card. The lock stays held through the
        // command because card changes withdraw cards under it.
        IZRIFDevice* card = OutputDevice(Word(in + 4), &output);
        if (!card)
            break;
        tagZRIFDeviceInfo info{};
        if (card->Command(ZRIF_CMD_GET_INFO, output, &info) == 0)
            std::memcpy(out, &info, sizeof info);
        break;
    }
    case DSPDECK_CMD_GET_CARD_STATS:
        if (out && outLength >= sizeof(tagDspdeckCardStats)) {
            // CardStats takes the output lock itself, so this case does not take it first.
            const tagDspdeckCardStats reply = CardStats();
            std::memcpy(out, &reply, sizeof reply);
        }
        break;
    case DSPDECK_CMD_SET_OUTPUT_CONFIG:
    default:
        break;  // settings reach the station through the registry
    }
}

NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // Handled before the method check because its reply goes through the request's MDL, not a raw
    // user pointer. The reply length must be exactly that of a ULONG, and the information stays 0
    // even when the token is written.
    if (code == IOCTL_DSPDECK_GET_STATION) {
        auto* out = irp->MdlAddress ? static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority))
                                    : nullptr;
        if (out && outLength == sizeof(ULONG))
            std::memcpy(out, &g_stationToken, sizeof g_stationToken);
        return Complete(irp, 0);
    }
    if (KxControlMethod(code) != kMethodNeither)
        return Complete(irp, 0);
    auto* in = static_cast<const std::uint8_t*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    auto* out = static_cast<std::uint8_t*>(irp->UserBuffer);
    // A missing buffer counts as empty, so the length checks further on also cover null pointers.
    if (!in)
        inLength = 0;
    if (!out)
        outLength = 0;
    outLength = std::min<ULONG>(outLength, kDspdeckMaxOutputBytes);
    // The input limit leaves room for the command header on top of the largest data block,
    // matching the limit FilterCommand puts on the data.
    inLength = std::min<ULONG>(inLength, kDspdeckMaxOutputBytes + sizeof(tagDspdeckFilterCommand));
    if (irp->RequestorMode == UserMode &&
        (!NT_SUCCESS(ProbeForRead(in, inLength, 1)) || !NT_SUCCESS(ProbeForWrite(out, outLength, 1))))
        return Complete(irp, 0);  // the caller's buffers are not its own: nothing done
    switch (code) {
    case IOCTL_DSPDECK_FILTER_COMMAND: {
        // A plug-in's change reaches the first period after it, as with the card awake.
        const orbi::CardGateScope gate(orbi::kh::HostArena().word(kKxWordCardGate));
        return Complete(irp, FilterCommand(in, inLength, out, outLength));
    }
    case IOCTL_DSPDECK_COMMAND: {
        const orbi::CardGateScope gate(orbi::kh::HostArena().word(kKxWordCardGate));
        StationCommand(in, inLength, out, outLength);
        return Complete(irp, 0);
    }
    case IOCTL_DSPDECK_STOP_OUTPUT:
        StopOutput();
        return Complete(irp, 0);
    default:
        return Complete(irp, 0);
    }
}

// The order matters: whatever can start work ends before what that work uses is freed.
void Unload(PDRIVER_OBJECT)
{
    DspdeckExtension& x = Ext();
    EndCardWatch();
    StopOutput();
    UnregisterArrival();
    // Joins the watch thread, which can itself queue a format change; the flush after it therefore
    // waits for the last one. StopOutput has already cleared the wish for output, so such a late
    // change starts nothing.
    EndReturnWatch();
    FlushFormatChange();
    // The flag tells that the timer was initialized. Flushing the DPCs matters because the timer
    // routine writes into the extension destroyed below.
    if (x.flags.load() & kFlagTimerDpc) {
        KeCancelTimer(&x.timer);
        KeFlushQueuedDpcs();
    }
    ClearPlugins();
    orbi::kh::DropToken(g_stationToken);
    g_stationToken = 0;
    WithdrawCards();
    FreeOutputTable();
    // No format change is queued or running by now, so the work item is free to go.
    if (x.workItem)
        IoFreeWorkItem(x.workItem);
    {
        std::lock_guard lock(x.clientLock);
        while (DspdeckClientNode* n = x.clients) {
            x.clients = n->next;
            ExFreePoolWithTag(n, kNodeTag);
        }
    }
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kLink);
    IoDeleteSymbolicLink(&link);
    if (x.device)
        IoDeleteDevice(x.device);
    // The extension was built by placement new in static storage, so its destructor is called by
    // hand and no memory is released.
    g_ext->~DspdeckExtension();
    g_ext = nullptr;
}

// The device, its link, the station and client objects, the processor count.
NTSTATUS CreateDevice(PDRIVER_OBJECT driver)
{
    DspdeckExtension& x = Ext();
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, kDevice);
    RtlInitUnicodeString(&link, kLink);
    NTSTATUS status = IoCreateDevice(driver, 0, &name, kDeviceType, 0, FALSE, &x.device);
    if (!NT_SUCCESS(status))
        return status;
    x.device->Flags |= DO_DIRECT_IO;
    status = IoCreateSymbolicLink(&link, &name);
    // Unload does not run after a failed DriverEntry, so the device must be deleted here.
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(x.device);
        x.device = nullptr;
        return status;
    }
    x.station = MakeStation();
    x.client = MakeClient();
    x.workItem = IoAllocateWorkItem(x.device);
    // This token is what IOCTL_DSPDECK_GET_STATION hands out; Unload drops it.
    g_stationToken = orbi::kh::MakeToken(x.station, kDspdeckStationToken);
    x.flags.fetch_or(kFlagCreated);
    if (KeQueryActiveProcessorCount(nullptr) > 1)
        x.flags.fetch_or(kFlagMultiprocessor);
    KeInitializeSpinLock(&x.lock);
    // Opens are refused while this flag is set, so it is cleared once the station, client and lock
    // exist.
    x.device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

}  // namespace

DspdeckExtension& Ext() { return *g_ext; }

}  // namespace orbi::dspdeck

using namespace orbi::dspdeck;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // The module may stay mapped between an unload and the next load: start afresh.
    g_ext = new (g_storage) DspdeckExtension();
    driver->MajorFunction[IRP_MJ_CREATE] = CompleteAtOnce;
    driver->MajorFunction[IRP_MJ_CLOSE] = CompleteAtOnce;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = CompleteAtOnce;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->DriverUnload = Unload;
    const NTSTATUS status = CreateDevice(driver);
    if (!NT_SUCCESS(status)) {
        g_ext->~DspdeckExtension();
        g_ext = nullptr;
        return status;
    }
    // The cards of this machine, then the table of outputs, so that the station answers
    // for them before the engine attaches; then the watch for cards plugged in or out.
    PublishCards(Ext().device);
    EnumHardware();
    StartCardWatch();
    return STATUS_SUCCESS;
}
