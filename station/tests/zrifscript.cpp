// The scripted ZRIF card (zrifscript.h).
#include "station/tests/zrifscript.h"

#include <cstring>
#include <string>

namespace {

using namespace orbi::zrif;
using orbi::testing::zrifscript::Card;

// The state shared by driver and test: the test sets the answers and reads the records through the
// pointer that TheCard returns.
Card g_card;
PDEVICE_OBJECT g_device = nullptr;
// A non-null Buffer is the sign that Publish has registered the interface; Unload relies on it.
UNICODE_STRING g_link{};
ULONG g_deviceToken = 0, g_getToken = 0;

class Device final : public IZRIFDevice {
public:
    std::uint32_t Command(std::uint32_t code, std::uint32_t output, void* data) override
    {
        // Recorded before the switch, so refused and unhandled commands appear in the list as
        // well.
        g_card.commands.push_back(code);
        g_card.lastOutput = output;
        switch (code) {
        case ZRIF_CMD_GET_INFO: {
            // A scripted description for this output wins. Beyond the end of the list, one is made
            // up from the output's number and the card's settings.
            if (output < g_card.info.size()) {
                std::memcpy(data, &g_card.info[output], sizeof(tagZRIFDeviceInfo));
                return 0;
            }
            tagZRIFDeviceInfo info{};
            std::strcpy(info.name, ("Script " + std::to_string(output)).c_str());
            info.channels = g_card.channels;
            info.rates = 0x1F;
            info.widths = kWidth16 | kWidth24;
            info.flags = (g_card.stationBuffers ? kInfoStationBuffers : 0) | kInfoStereoOutputs;
            info.bufferBytes = 8192;
            std::memcpy(data, &info, sizeof info);
            return 0;
        }
        case ZRIF_CMD_QUERY_TIMER_MODE: {
            const tagZRIFTimerMode mode{g_card.timerMode, g_card.bufferSamples};
            std::memcpy(data, &mode, sizeof mode);
            return 0;
        }
        case ZRIF_CMD_OPEN:
            // Copied before the error is returned, so a test can inspect the request even when the
            // open is refused.
            std::memcpy(&g_card.lastOpen, data, sizeof g_card.lastOpen);
            return g_card.openError;
        default:
            return 0;
        }
    }
    std::uint32_t SetCallbacks(ZrifEventCallback event, ZrifBufferCallback buffer, void* context) override
    {
        // Only stored. The card never calls back by itself; the test calls these pointers when it
        // wants an event or a buffer.
        g_card.event = event;
        g_card.buffer = buffer;
        g_card.context = context;
        return 0;
    }
} g_zrif;

void GetInterface(tagZRIFOutput* output, std::uint32_t)
{
    std::strcpy(output->name, "Script");
    output->device = g_deviceToken;
    // Read at the time of the call, so a change made before publishing takes effect.
    output->outputs = g_card.outputs;
}
ZrifGetInterfaceEntry g_entry{GetInterface};

Card* TheCard() { return &g_card; }

NTSTATUS Publish()
{
    NTSTATUS status = IoRegisterDeviceInterface(g_device, &GUID_ZRIF_DEVICE_INTERFACE, nullptr, &g_link);
    if (!NT_SUCCESS(status))
        return status;
    HANDLE key = nullptr;
    status = IoOpenDeviceInterfaceRegistryKey(&g_link, KEY_WRITE, &key);
    if (!NT_SUCCESS(status))
        return status;
    // The entry is passed on as a 32-bit token that fits a REG_DWORD value.
    const std::uint32_t values[2] = {g_getToken, 0};
    const char16_t* names[2] = {u"GetInterfaceCallback", u"DeviceExtension"};
    for (int i = 0; i < 2; ++i) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, names[i]);
        ZwSetValueKey(key, &name, 0, REG_DWORD, const_cast<std::uint32_t*>(&values[i]), 4);
    }
    ZwClose(key);
    // Enabled last, so whoever reacts to the interface finds both values already in its key.
    return IoSetDeviceInterfaceState(&g_link, TRUE);
}

const orbi::testing::zrifscript::Api g_api{TheCard, Publish};

void Unload(PDRIVER_OBJECT)
{
    // The driver can be unloaded without having been published; then there is no link to disable
    // or free.
    if (g_link.Buffer) {
        IoSetDeviceInterfaceState(&g_link, FALSE);
        RtlFreeUnicodeString(&g_link);
    }
    g_link = {};
    // Dropped after the interface has been disabled, so it is no longer on offer when its tokens
    // stop working.
    orbi::kh::DropToken(g_deviceToken);
    orbi::kh::DropToken(g_getToken);
    IoDeleteDevice(g_device);
    g_device = nullptr;
}

}  // namespace

extern "C" const orbi::testing::zrifscript::Api* ZrifScriptApi() { return &g_api; }

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // Each load starts with a fresh card, so nothing scripted or recorded survives from an earlier
    // one.
    g_card = Card{};
    g_card.device = static_cast<IZRIFDevice*>(&g_zrif);
    driver->DriverUnload = Unload;
    UNICODE_STRING name;
    // Named to sort before the station's own cards, so that its outputs come first.
    RtlInitUnicodeString(&name, u"\\Device\\AScript0");
    NTSTATUS status = IoCreateDevice(driver, 0, &name, 0x22, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status))
        return status;
    // The cast makes the token refer to the interface pointer itself. Tokens are made only after
    // the device exists, so a failed creation leaves none to drop.
    g_deviceToken = orbi::kh::MakeToken(static_cast<IZRIFDevice*>(&g_zrif), kZrifDeviceToken);
    g_getToken = orbi::kh::MakeToken(&g_entry, kZrifGetInterfaceToken);
    g_device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
