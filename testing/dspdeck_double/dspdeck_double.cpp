// The DSP station double (see dspdeck_double.h).
#include "testing/dspdeck_double/dspdeck_double.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "shared/dspdeck.h"

namespace {

using namespace orbi::kx;
using namespace orbi::testing::station;

// Plays the station driver: it publishes a station object behind a token, and device requests
// steer a simulated card. The engine hands over its block, its effect registry and its render and
// reset entries through Attach. A start then fills the hardware-output block, allocates the rings
// and marks the output running, after which render requests step through the first ring. A start
// needs an attached block, and a render request makes no calls until a start has succeeded. All
// state sits in the global g, where the spin lock orders attaches against render calls and
// pluginLock guards the plug-in lists and registry calls.
constexpr ULONG kRingTag = orbi::MakeTag("Ring");
constexpr std::uint32_t kBlockSamples = 128;
// Caps what Start allocates: 32 enabled outputs with two rings each would ask for 64 and get 32.
constexpr unsigned kMaxRings = 32;

// An outside effect plug-in with real operations: create writes the plug-in's id into the
// instance's first dword, process counts its calls.
class TestPlugin final : public IDspdeckObject, public IKxEffectPlugin {
public:
    // The entries hold this and the tokens are made from the entries' addresses, so the object
    // must stay at one address until the destructor drops the tokens.
    explicit TestPlugin(const PluginPlan& plan)
        : m_create{Create, this}, m_aux{Aux, this}, m_process{Process, this}
    {
        m_descriptor.flags = plan.flags;
        m_descriptor.instanceSize = plan.instanceSize;
        m_descriptor.paramSize = plan.paramSize;
        std::memcpy(m_descriptor.name, plan.name, sizeof m_descriptor.name);
        // The request's name may fill its field without a terminator, so the last byte is forced
        // to zero.
        m_descriptor.name[sizeof m_descriptor.name - 1] = 0;
        m_descriptor.kind = 1;
        m_descriptor.id = plan.id;
        m_createToken = orbi::kh::MakeToken(&m_create, kKxEffectCreateToken);
        m_auxToken = orbi::kh::MakeToken(&m_aux, kKxEffectAuxToken);
        m_processToken = orbi::kh::MakeToken(&m_process, kKxEffectProcessToken);
    }
    ~TestPlugin()
    {
        orbi::kh::DropToken(m_createToken);
        orbi::kh::DropToken(m_auxToken);
        orbi::kh::DropToken(m_processToken);
    }
    // A copy would carry the same token values and drop them a second time in its destructor.
    TestPlugin(const TestPlugin&) = delete;
    TestPlugin& operator=(const TestPlugin&) = delete;

    IKxEffectPlugin* QueryEffectPlugin() override { return this; }
    void SetClient(IDspdeckClient*, std::uint32_t) override {}
    void Call(std::uint32_t, std::uint8_t*) override {}
    void FilterCommand(std::uint32_t, std::uint32_t, std::uint8_t*, std::uint32_t* size) override { *size = 0; }
    void Notify(std::uint32_t, std::uint32_t, const std::uint32_t*) override {}
    // Copies only the leading part of the descriptor. The tokens are not supplied here;
    // RegisterLocked asks for them through the three token methods.
    void Describe(tagKXEffectDescriptor& d) override { std::memcpy(&d, &m_descriptor, kEffectDescriptorPrefixBytes); }
    std::uint32_t CreateToken() override { return m_createToken; }
    std::uint32_t AuxToken() override { return m_auxToken; }
    std::uint32_t ProcessToken() override { return m_processToken; }
    std::uint32_t processCalls() const { return m_processCalls.load(std::memory_order_relaxed); }

private:
    static void Create(void* object, std::uint32_t, void* instance, const KxEffectContext&) noexcept
    {
        // The instance needs room for at least these four bytes, so a plan's instanceSize should
        // be 4 or more. The copy makes no demand on its alignment.
        const std::uint32_t id = static_cast<TestPlugin*>(object)->m_descriptor.id;
        std::memcpy(instance, &id, sizeof id);
    }
    static void Aux(void*) noexcept {}
    static void Process(void* object, std::uint32_t, void*, std::int32_t*, std::int32_t*, std::uint32_t) noexcept
    {
        // Relaxed order is enough because the count publishes no other data; kLog merely sums it.
        static_cast<TestPlugin*>(object)->m_processCalls.fetch_add(1, std::memory_order_relaxed);
    }

    tagKXEffectDescriptor m_descriptor{};
    KxEffectCreateEntry m_create;
    KxEffectAuxEntry m_aux;
    KxEffectProcessEntry m_process;
    ULONG m_createToken = 0, m_auxToken = 0, m_processToken = 0;
    std::atomic<std::uint32_t> m_processCalls{0};
};

struct State {
    PDEVICE_OBJECT device = nullptr;
    KSPIN_LOCK lock = 0;  // attach of the entries against render calls
    // Null while no block is attached; code that reaches into the block tests this first.
    tagKXGlobal_Objs* block = nullptr;
    const KxRenderEntry* render = nullptr;
    const KxResetEntry* reset = nullptr;
    StationLog log{};
    Hardware hardware{1, 0};
    // Plug-ins and the engine's effect registry: calls into the engine are made holding
    // pluginLock (never a spin lock), and detaching the registry takes it, so no call
    // reaches the engine after that Attach returns.
    std::mutex pluginLock;
    const KxEffectRegistryEntry* effects = nullptr;
    // Indexed by the number the registry's add returned, which is also what withdraw expects. One
    // plug-in may stand in several slots.
    IKxEffectPlugin* entries[kMaxEffects] = {};  // the plug-in behind each engine table entry
    // Borrowed pointers: a plug-in from another driver must be withdrawn before its owner deletes
    // it.
    std::vector<IKxEffectPlugin*> listed;        // the station's plug-in list, appended at attach
    std::vector<std::unique_ptr<TestPlugin>> plugins;  // kept until unload: their code may still run
    void* rings = nullptr;
    // Size of one ring, not of the whole allocation. It is a power of two while the output runs,
    // which the wrap of position relies on.
    std::uint32_t ringBytes = 0;
    // Arena offset of the first ring; position is a byte offset within that ring, and their sum is
    // what the render entry receives.
    std::uint32_t ringBase = 0;
    std::uint32_t position = 0;
    std::uint32_t blockBytes = 0;
    ULONG token = 0;
    std::uint32_t clients = 0;
} g;

orbi::Arena& ArenaOf() { return orbi::kh::HostArena(); }

// Resolves the offset stored in the block on each call, so it follows a newly attached block.
// Callers must handle null.
tagKXHwOutput* HwOutput()
{
    return g.block ? static_cast<tagKXHwOutput*>(ArenaOf().bytes(g.block->hwOutput.offset, sizeof(tagKXHwOutput)))
                   : nullptr;
}

// Reads the registry each time, so a changed setting takes effect at the next start. A value that
// is missing or cannot be read gives def.
std::uint32_t Setting(const char* name, std::uint32_t def)
{
    DWORD v = 0;
    return NT_SUCCESS(orbi::reg::KernelQueryDword(kSettingsKey, name, &v)) ? v : def;
}

void FreeRings()
{
    // With no rings held this only resets the numbers, so callers need not check first. The output
    // must already be stopped, since RenderBlocks uses ringBytes for its wrap.
    if (g.rings)
        ExFreePoolWithTag(g.rings, kRingTag);
    g.rings = nullptr;
    g.ringBytes = g.ringBase = g.position = 0;
}

// Appends a plug-in through the engine's registry (pluginLock held).
void RegisterLocked(IKxEffectPlugin* plugin)
{
    // Does nothing until both the block and the registry are attached. A plug-in listed earlier is
    // entered by a later block attach, and that pass needs the registry to be there already.
    if (!g.block || !g.effects || !plugin)
        return;
    tagKXEffectDescriptor d{};
    plugin->Describe(d);
    d.createToken = plugin->CreateToken();
    d.auxToken = plugin->AuxToken();
    d.processToken = plugin->ProcessToken();
    const int index = g.effects->add(d);
    // An answer outside the table means there is no entry to withdraw later, so nothing is noted;
    // the plug-in still stays in the station's list.
    if (index >= 0 && index < static_cast<int>(kMaxEffects))
        g.entries[index] = plugin;
}

// Withdraws every entry of a plug-in (pluginLock held): 0 when none is left.
std::uint32_t WithdrawLocked(IKxEffectPlugin* plugin)
{
    if (!g.effects)
        return 1;
    bool held = false;
    std::uint32_t status = 0;
    for (std::uint32_t i = 0; i < kMaxEffects; ++i) {
        // The scan goes on after a match because registering a plug-in twice can give it two
        // entries.
        if (g.entries[i] != plugin)
            continue;
        held = true;
        // A slot is cleared only once the engine lets go of it. If one of two entries is refused,
        // the other is cleared, status is 1, and a repeated call tries just the refused one.
        if (g.effects->withdraw(i) == 0)
            g.entries[i] = nullptr;
        else
            status = 1;  // kept: it may still be called
    }
    // A plug-in that holds no entry answers 1, the same as when no registry is attached; 0 needs
    // at least one entry held and all of them withdrawn.
    return held ? status : 1;
}

// Holds no data of its own and works on g. It is a static object, so AddRef and Release answer a
// constant and never end its life.
class Station final : public IDspdeckStation {
public:
    // What the engine does not use answers as an empty station would.
    NTSTATUS QueryInterface(const GUID&, void** out) override
    {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    std::uint32_t GetPlugin(std::uint32_t, IKxEffectPlugin** out) override
    {
        *out = nullptr;
        return 0;
    }
    std::int32_t CallPlugin(std::uint32_t, std::uint32_t, std::uint8_t*) override { return -1; }
    std::uint32_t Broadcast(const std::uint32_t*) override { return 0; }
    std::int32_t RemoveClient(std::uint32_t, std::uint32_t) override { return -1; }
    std::uint32_t FillMajorTable(DRIVER_OBJECT*) override { return 0; }
    std::uint32_t CallBack(std::uint32_t, std::uint32_t, void (*)(std::uint32_t, std::uint32_t, std::uint32_t),
                           std::uint32_t, std::uint32_t) override
    {
        return 0;
    }

    // The kind selects what pointer means, and a null block pointer detaches the block. Kinds not
    // handled here are ignored, and the answer is 0 in each case.
    std::uint32_t Attach(const void* pointer, std::uint32_t kind) override
    {
        if (kind == 0 || kind == kStationAttachBlock) {
            KIRQL old;
            KeAcquireSpinLock(&g.lock, &old);
            ++g.log.attachBlockCalls;
            g.block = static_cast<tagKXGlobal_Objs*>(const_cast<void*>(pointer));
            g.log.blockAttached = g.block ? ArenaOf().offsetOf(g.block) : 0;
            KeReleaseSpinLock(&g.lock, old);
            // Gives the output block defined values before any start: 44100 Hz, two channels, 16
            // bits, no rings and no enabled outputs. Start replaces them from the settings.
            if (tagKXHwOutput* hw = HwOutput()) {
                hw->outputRate = hw->engineRate = 44100;
                hw->channelsPerRing = 2;
                hw->bitWidth = 16;
                std::fill(std::begin(hw->rings), std::end(hw->rings), orbi::KernelAddr());
                std::fill(std::begin(hw->enableMap), std::end(hw->enableMap), 0u);
            }
            // Taken only after the spin lock is released, because waiting for a mutex is not
            // allowed at raised IRQL.
            const std::lock_guard lock(g.pluginLock);
            // The old indexes are forgotten first, then each listed plug-in is added again in list
            // order and its new index noted.
            std::fill(std::begin(g.entries), std::end(g.entries), nullptr);
            if (g.block)
                for (IKxEffectPlugin* p : g.listed)
                    RegisterLocked(p);
        } else if (kind == kStationAttachEffects) {
            tagKXEffectRegistry registry{};
            // Works on a local copy, so the caller's record is not needed after the call.
            if (pointer)
                std::memcpy(&registry, pointer, sizeof registry);
            const std::lock_guard lock(g.pluginLock);
            g.effects = static_cast<const KxEffectRegistryEntry*>(
                orbi::kh::TokenTarget(registry.registryToken, kKxEffectRegistryToken));
            // Without a registry no index can be withdrawn any more, so the noted entries are
            // dropped; the list stays for a later block attach.
            if (!g.effects)
                std::fill(std::begin(g.entries), std::end(g.entries), nullptr);
        } else if (kind == kStationAttachCallbacks) {
            tagKXRenderCallbacks callbacks{};
            if (pointer)
                std::memcpy(&callbacks, pointer, sizeof callbacks);
            KIRQL old;
            // RenderBlocks holds this lock across its whole loop, so the swap waits for a running
            // request, and once Attach returns no render call uses the former entry.
            KeAcquireSpinLock(&g.lock, &old);
            ++g.log.attachCallbackCalls;
            g.render = static_cast<const KxRenderEntry*>(orbi::kh::TokenTarget(callbacks.renderToken, kKxRenderEntryToken));
            g.reset = static_cast<const KxResetEntry*>(orbi::kh::TokenTarget(callbacks.resetToken, kKxResetEntryToken));
            g.log.callbacksAttached = g.render && g.reset ? 1 : 0;
            KeReleaseSpinLock(&g.lock, old);
        }
        return 0;
    }

    std::uint32_t RegisterPlugin(IKxEffectPlugin* plugin) override
    {
        const std::lock_guard lock(g.pluginLock);
        // Lists a plug-in once however often it is registered, so that a block attach does not add
        // it twice.
        if (plugin && std::find(g.listed.begin(), g.listed.end(), plugin) == g.listed.end())
            g.listed.push_back(plugin);
        // Runs for a plug-in already listed too, so a repeated registration asks the registry for
        // a further entry.
        RegisterLocked(plugin);
        return 0;
    }

    std::uint32_t Run(std::uint32_t mode, std::uint32_t) override
    {
        if (mode == kStationRunStart) {
            ++g.log.runStarts;
            g.log.lastRunResult = Start();
            return g.log.lastRunResult;
        }
        if (mode == kStationRunStop) {
            ++g.log.runStops;
            KIRQL old;
            // The running mark is cleared under the lock before the rings are freed. A render
            // request in progress finishes first and a later one makes no calls, so none steps
            // through freed rings.
            KeAcquireSpinLock(&g.lock, &old);
            g.log.outputRunning = 0;
            KeReleaseSpinLock(&g.lock, old);
            FreeRings();
            return 0;
        }
        ++g.log.runOther;
        return 0;
    }

    std::uint32_t AddPluginObject(IDspdeckObject* object) override
    {
        // RegisterPlugin takes pluginLock itself and the mutex is not recursive, so this must be
        // called without holding it. An object without the effect interface is passed over, still
        // with 0.
        if (IKxEffectPlugin* p = object ? object->QueryEffectPlugin() : nullptr)
            RegisterPlugin(p);
        return 0;
    }

    // The engine removes the plug-in's inserts and retires its entries; entries never move.
    std::uint32_t RemovePluginObject(IDspdeckObject* object) override
    {
        IKxEffectPlugin* p = object ? object->QueryEffectPlugin() : nullptr;
        if (!p)
            return 1;
        const std::lock_guard lock(g.pluginLock);
        const auto at = std::find(g.listed.begin(), g.listed.end(), p);
        // A plug-in that was never listed, or was already removed, answers 1 like a refused
        // withdrawal.
        if (at == g.listed.end())
            return 1;
        const std::uint32_t status = WithdrawLocked(p);
        // Stays listed while an entry is refused, so the caller can simply call again until it
        // gets 0.
        if (status == 0)
            g.listed.erase(at);
        return status;
    }

private:
    std::uint32_t Start()
    {
        tagKXHwOutput* hw = HwOutput();
        if (!hw)
            return kStationNoOutput;
        const std::uint32_t active = Setting("ActiveWaveOutDev", 0);
        // The setting is a zero-based index: with one output present only 0 passes, and 1 fails
        // the start.
        if (g.hardware.outputsPresent == 0 || active >= g.hardware.outputsPresent)
            return kStationNoOutput;
        hw->outputRate = Setting("OutputSampleRate", 44100);
        hw->engineRate = hw->outputRate;
        hw->channelsPerRing = Setting("ChannelsPerOut", 2);
        hw->bitWidth = Setting("BitWidth", 16);
        std::uint32_t map[32] = {};
        DWORD type = 0;
        std::vector<BYTE> data;
        const std::string name = "EnableMap" + std::to_string(active);
        // Accepts only a binary value of exactly 32 dwords, 128 bytes. Anything else leaves the
        // map zero, which the fallback below turns into output 0 alone.
        if (NT_SUCCESS(orbi::reg::KernelQueryValue(kSettingsKey, name, &type, &data)) && type == REG_BINARY &&
            data.size() == sizeof map)
            std::memcpy(map, data.data(), sizeof map);
        std::uint32_t outputs = 0;
        // Any non-zero dword counts as one enabled output, whatever its value.
        for (std::uint32_t v : map)
            outputs += v != 0;
        if (outputs == 0) {
            map[0] = 1;
            outputs = 1;
        }
        std::memcpy(hw->enableMap, map, sizeof map);
        hw->activeOutputs = outputs;
        std::uint32_t bufferBytes = Setting("OutputBufSize", 8192);
        // A power of two shares no bit with the number below it: 8192 & 8191 is 0, while 6000 &
        // 5999 is not, so 6000 becomes 8192. The ring mask and the position's wrap both need this.
        if (bufferBytes == 0 || (bufferBytes & (bufferBytes - 1)) != 0)
            bufferBytes = 8192;
        hw->ringMask = bufferBytes - 1;

        // The rings go into the block before the engine's reset sets up its output.
        FreeRings();
        // Two-channel rings need one ring per output, any other setting two: three outputs with
        // ChannelsPerOut 1 give six rings.
        const std::uint32_t perOutput = hw->channelsPerRing == 2 ? 1 : 2;
        const std::uint32_t rings = std::min<std::uint32_t>(outputs * perOutput, kMaxRings);
        // All rings share one allocation, ring r starting at r * bufferBytes; with 8192-byte
        // rings, ring 2 starts at byte 16384.
        g.rings = ExAllocatePoolWithTag(NonPagedPool, std::size_t(rings) * bufferBytes, kRingTag);
        if (!g.rings)
            return static_cast<std::uint32_t>(STATUS_INSUFFICIENT_RESOURCES);
        std::memset(g.rings, 0, std::size_t(rings) * bufferBytes);
        // Clears every slot first, so that a start with fewer rings than the last one leaves no
        // old offsets behind the new ones.
        std::fill(std::begin(hw->rings), std::end(hw->rings), orbi::KernelAddr());
        for (std::uint32_t r = 0; r < rings; ++r)
            hw->rings[r] = orbi::KernelAddr(ArenaOf().offsetOf(static_cast<std::uint8_t*>(g.rings) + r * bufferBytes));

        // The engine checks the format just chosen; one it cannot serve fails the start, and
        // so does a card that does not open.
        std::uint32_t status = 0;
        // With no reset entry attached the format goes unchecked and the start carries on. A
        // refusal by the engine wins over startError, which is used only when the reset answered
        // 0.
        if (g.reset) {
            ++g.log.resetCalls;
            status = g.reset->reset();
        }
        if (status == 0)
            status = g.hardware.startError;
        if (status != 0) {
            // The offsets leave the block before the memory is freed, so a failed start does not
            // leave the engine pointing at freed rings.
            std::fill(std::begin(hw->rings), std::end(hw->rings), orbi::KernelAddr());
            FreeRings();
            return status;
        }
        KIRQL old;
        // Ring size, base, position and block size change together with the running mark under the
        // lock, so a render request sees either all of them or a stopped output.
        KeAcquireSpinLock(&g.lock, &old);
        g.ringBytes = bufferBytes;
        g.ringBase = hw->rings[0].offset;
        g.position = 0;
        // Bytes one render call advances: two channels * 128 samples * 2 bytes is 512 for 16-bit
        // output. Any other width counts 4 bytes a sample, giving 1024.
        g.blockBytes = hw->channelsPerRing * kBlockSamples * (hw->bitWidth == 16 ? 2 : 4);
        g.log.outputRunning = 1;
        KeReleaseSpinLock(&g.lock, old);
        return 0;
    }
} g_station;

std::uint32_t RenderBlocks(const RenderRequest& r)
{
    std::uint32_t calls = 0;
    KIRQL old;
    // Held across all the calls, so the engine's render entry runs at raised IRQL and must not
    // wait or call back into code that takes this lock.
    KeAcquireSpinLock(&g.lock, &old);
    if (g.render && g.log.outputRunning) {
        // A fall-back request ignores blocks, makes a single call and leaves the position and the
        // logged last values as they were.
        if (r.fallBack) {
            g.render->render(0, 0);
            ++calls;
        } else {
            for (std::uint32_t i = 0; i < r.blocks; ++i) {
                g.log.lastPosition = g.ringBase + g.position;
                g.log.lastSamples = kBlockSamples;
                g.render->render(g.ringBase + g.position, kBlockSamples);
                // The mask wraps the position: with 8192-byte rings and 512-byte blocks, 7680 +
                // 512 = 8192 becomes 0, so the 17th call is back at the ring's start.
                g.position = (g.position + g.blockBytes) & (g.ringBytes - 1);
                ++calls;
            }
        }
        g.log.renderCalls += calls;
    }
    KeReleaseSpinLock(&g.lock, old);
    return calls;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the argument rather than reading it back from the request, which must not be touched
    // once it is completed.
    return status;
}

NTSTATUS CreateClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

template <typename T>
bool Fits(ULONG length)
{
    return length >= sizeof(T);
}

NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLen = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLen = stack->Parameters.DeviceIoControl.OutputBufferLength;
    // Input and output share this one buffer, so each request copies its input to a local before a
    // reply overwrites it.
    auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    switch (code) {
    case IOCTL_DSPDECK_GET_STATION: {
        auto* out = irp->MdlAddress ? static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, 0)) : nullptr;
        // The token goes through the request's MDL, and only into a buffer of exactly one ULONG.
        // Otherwise the request still succeeds with nothing written, so a caller should start from
        // a zero token and test it.
        if (out && outLen == sizeof(ULONG))
            std::memcpy(out, &g.token, sizeof g.token);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kRender: {
        if (!Fits<RenderRequest>(inLen) || outLen < 4)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        RenderRequest r;
        std::memcpy(&r, buffer, sizeof r);
        const std::uint32_t calls = RenderBlocks(r);
        std::memcpy(buffer, &calls, 4);
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    case kLog:
        if (!Fits<StationLog>(outLen))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        // These two figures are worked out anew for each log request. plugins counts the whole
        // list, including plug-ins of other drivers; pluginCalls sums only those made by
        // kAddPlugin, even after their removal.
        g.log.plugins = static_cast<std::uint32_t>(g.listed.size());
        g.log.pluginCalls = 0;
        for (const auto& p : g.plugins)
            g.log.pluginCalls += p->processCalls();
        std::memcpy(buffer, &g.log, sizeof g.log);
        return Complete(irp, STATUS_SUCCESS, sizeof g.log);
    case kConfigure:
        if (!Fits<Hardware>(inLen))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        // Takes effect at the next start, which reads both fields; an output already running goes
        // on.
        std::memcpy(&g.hardware, buffer, sizeof g.hardware);
        return Complete(irp, STATUS_SUCCESS, 0);
    case kClientCallback: {
        if (inLen < 4 || !g.block)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        std::uint32_t reg;
        std::memcpy(&reg, buffer, 4);
        // The flag follows a count, not the last request: two registrations and one unregistration
        // leave it set. An unregistration at zero is ignored, so the count cannot wrap.
        if (reg)
            ++g.clients;
        else if (g.clients)
            --g.clients;
        if (g.clients)
            g.block->flags |= kFlagsStationClients;
        else
            g.block->flags &= ~kFlagsStationClients;
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kFormatChange:
        // The engine shares this word, so the one bit is cleared atomically and a change made to
        // another bit at the same moment is not lost.
        if (g.block)
            std::atomic_ref<std::uint16_t>(g.block->engineFlags).fetch_and(static_cast<std::uint16_t>(~kEngineMixerHold));
        return Complete(irp, STATUS_SUCCESS, 0);
    case kAddPlugin: {
        if (!Fits<PluginPlan>(inLen) || !Fits<PluginReply>(outLen))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        PluginPlan plan;
        std::memcpy(&plan, buffer, sizeof plan);
        TestPlugin* p;
        {
            // The lock covers only the append and ends with this scope, because both calls that
            // follow take it themselves.
            const std::lock_guard lock(g.pluginLock);
            g.plugins.push_back(std::make_unique<TestPlugin>(plan));
            p = g.plugins.back().get();
        }
        if (plan.asObject)
            g_station.AddPluginObject(p);
        else
            g_station.RegisterPlugin(p);
        // The number is the plug-in's one-based place in g.plugins. It stays valid because that
        // vector only grows until unload.
        PluginReply reply{static_cast<std::uint32_t>(g.plugins.size()), g.block ? g.block->effectCount : 0};
        std::memcpy(buffer, &reply, sizeof reply);
        return Complete(irp, STATUS_SUCCESS, sizeof reply);
    }
    case kRemovePlugin: {
        if (inLen < 4 || outLen < 4)
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        std::uint32_t number;
        std::memcpy(&number, buffer, 4);
        std::uint32_t status = 1;
        // Number 0 or one past the end answers 1 without touching the station. Removal leaves the
        // object in g.plugins, so later numbers do not shift.
        if (number >= 1 && number <= g.plugins.size())
            status = g_station.RemovePluginObject(g.plugins[number - 1].get());
        std::memcpy(buffer, &status, 4);
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    default:
        return Complete(irp, STATUS_SUCCESS, 0);
    }
}

void Unload(PDRIVER_OBJECT)
{
    // The token goes first, so a driver that looks up the station from here on finds none.
    orbi::kh::DropToken(g.token);
    g.token = 0;
    {
        // Nothing of a plug-in may be called once its code goes.
        const std::lock_guard lock(g.pluginLock);
        for (IKxEffectPlugin* p : g.listed)
            WithdrawLocked(p);
        g.effects = nullptr;
        g.listed.clear();
        g.plugins.clear();
    }
    FreeRings();
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\Dspdeck1");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g.device);
    g.device = nullptr;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // Static initialisers run only once, so the state is set again here for an entry that follows
    // an earlier unload.
    g.log = {};
    g.hardware = {1, 0};
    g.block = nullptr;
    g.render = nullptr;
    g.reset = nullptr;
    g.effects = nullptr;
    g.listed.clear();
    g.plugins.clear();
    std::fill(std::begin(g.entries), std::end(g.entries), nullptr);
    g.clients = 0;
    driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->DriverUnload = Unload;
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\DSPDECK0");
    RtlInitUnicodeString(&link, u"\\DosDevices\\Dspdeck1");
    NTSTATUS status = IoCreateDevice(driver, 0, &name, kDeviceType, 0, FALSE, &g.device);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        // Unload is not called for a driver whose entry fails, so the device has to be deleted
        // here.
        IoDeleteDevice(g.device);
        return status;
    }
    KeInitializeSpinLock(&g.lock);
    // The pointer is converted to the interface type first, because a client casts the token's
    // target straight back to IDspdeckStation.
    g.token = orbi::kh::MakeToken(static_cast<IDspdeckStation*>(&g_station), kDspdeckStationToken);
    g.device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}
