// A kernel effect plug-in for tests (built as "tqetest<N>.so"): at its entry it asks the DSP
// station for its station object and adds a TestPlugin with effect id TQE_TEST_ID; at unload
// it withdraws it. Its filter command entry answers {command, instance, 2 x first data word,
// its effect id}, so a test sees which plug-in a command reached.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/khost/khost.h"
#include "shared/dspdeck.h"
#include <cstring>

#include "shared/kx_mixer.h"

namespace {

using namespace orbi::kx;

class Plugin final : public IDspdeckObject, public IKxEffectPlugin {
public:
    Plugin() : m_create{Create, this}, m_aux{Aux, this}, m_process{Process, this}
    {
        m_tokens[0] = orbi::kh::MakeToken(&m_create, kKxEffectCreateToken);
        m_tokens[1] = orbi::kh::MakeToken(&m_aux, kKxEffectAuxToken);
        m_tokens[2] = orbi::kh::MakeToken(&m_process, kKxEffectProcessToken);
    }
    ~Plugin()
    {
        for (ULONG t : m_tokens)
            orbi::kh::DropToken(t);
    }
    IKxEffectPlugin* QueryEffectPlugin() override { return this; }
    void SetClient(IDspdeckClient*, std::uint32_t) override {}
    void Describe(tagKXEffectDescriptor& d) override
    {
        d.flags = kEffectStereo;
        d.instanceSize = 64;
        d.paramSize = 16;
        std::memset(d.name, 0, sizeof d.name);
        std::memcpy(d.name, TQE_TEST_NAME, std::min(sizeof d.name - 1, sizeof TQE_TEST_NAME));
        d.kind = 1;
        d.id = TQE_TEST_ID;
    }
    void Call(std::uint32_t, std::uint8_t*) override {}
    void FilterCommand(std::uint32_t command, std::uint32_t instance, std::uint8_t* buffer, std::uint32_t* size) override
    {
        std::uint32_t data = 0;
        std::memcpy(&data, buffer, std::min<std::uint32_t>(*size, 4));
        const std::uint32_t reply[4] = {command, instance, 2 * data, TQE_TEST_ID};
        const std::uint32_t n = std::min<std::uint32_t>(*size, sizeof reply);
        std::memcpy(buffer, reply, n);
        *size = n;
    }
    void Notify(std::uint32_t, std::uint32_t, const std::uint32_t*) override {}
    std::uint32_t CreateToken() override { return m_tokens[0]; }
    std::uint32_t AuxToken() override { return m_tokens[1]; }
    std::uint32_t ProcessToken() override { return m_tokens[2]; }

private:
    static void Create(void*, std::uint32_t, void*, const KxEffectContext&) noexcept {}
    static void Aux(void*) noexcept {}
    static void Process(void*, std::uint32_t, void*, std::int32_t*, std::int32_t*, std::uint32_t) noexcept {}

    KxEffectCreateEntry m_create;
    KxEffectAuxEntry m_aux;
    KxEffectProcessEntry m_process;
    ULONG m_tokens[3] = {};
};

Plugin* g_plugin = nullptr;
ULONG g_stationToken = 0;

// The station while its driver is loaded (its token no longer resolves once it unloaded).
IDspdeckStation* Station() { return static_cast<IDspdeckStation*>(orbi::kh::TokenTarget(g_stationToken, kDspdeckStationToken)); }

ULONG FindStation()
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Dspdeck0");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, 0, &file, &device)))
        return 0;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    ULONG token = 0;
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_DSPDECK_GET_STATION, device, nullptr, 0, &token, sizeof token, FALSE,
                                             &done, &iosb);
    if (irp) {
        IoGetNextIrpStackLocation(irp)->FileObject = file;
        if (NT_SUCCESS(IoCallDriver(device, irp)))
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    ObDereferenceObject(file);
    return token;
}

void Unload(PDRIVER_OBJECT)
{
    // A removed insert may still wait for a render call to end: the code must stay until the
    // station lets go of it. A station that unloaded first holds nothing of it any more.
    for (int tries = 0; tries < 500 && g_plugin; ++tries) {
        IDspdeckStation* station = Station();
        if (!station || station->RemovePluginObject(g_plugin) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    delete g_plugin;
    g_plugin = nullptr;
    g_stationToken = 0;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverUnload = Unload;
    g_stationToken = FindStation();
    IDspdeckStation* station = Station();
    if (!station)
        return STATUS_DEVICE_NOT_CONNECTED;
    g_plugin = new Plugin;
    station->AddPluginObject(g_plugin);
    return STATUS_SUCCESS;
}
