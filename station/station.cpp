// The station object (IDspdeckStation) and the client object (IDspdeckClient): the engine's
// attach, outside effect plug-ins appended to the engine's effect table through its effect
// registry, client callbacks and their broadcast.
#include <algorithm>
#include <cstring>

#include "station/station.h"

namespace orbi::dspdeck {
namespace {


// Appends a plug-in to the engine's effect table (pluginLock held). Refused without a block
// and registry, and for an engine index of 64 or more (the station's tables hold 64).
void RegisterLocked(IKxEffectPlugin* plugin)
{
    DspdeckExtension& x = Ext();
    if (!x.block || !x.effects || !plugin)
        return;
    // With 64 slots, an effectCount of 63 still passes and 64 is refused, before the plug-in has
    // been told its client or asked for anything.
    if (x.block->effectCount >= kPluginSlots)
        return;
    plugin->SetClient(x.client, 0);
    tagKXEffectDescriptor d{};
    plugin->Describe(d);
    // The tokens are written after Describe, so whatever it put in these three fields is replaced
    // by the plug-in's own token calls.
    d.createToken = plugin->CreateToken();
    d.auxToken = plugin->AuxToken();
    d.processToken = plugin->ProcessToken();
    const int index = x.effects->add(d);
    if (index < 0)
        return;
    // The effectCount test above doesn't bound the index that add returns, so it is tested again
    // here. Index 63 is the last that fits; a higher one is withdrawn at once, since no slot could
    // record it and WithdrawLocked would never find it.
    if (index >= static_cast<int>(kPluginSlots)) {
        x.effects->withdraw(static_cast<std::uint32_t>(index));
        return;
    }
    // The slot number equals the engine's effect index. CallPlugin, GetPlugin and WithdrawLocked
    // rely on this to go from one to the other without a search.
    x.plugins[index] = plugin;
    std::memcpy(x.descriptors[index], &d, sizeof x.descriptors[index]);
    ++x.pluginCount;
}

void ClearTableLocked()
{
    // Only the station's own tables are emptied. The registry isn't told and x.listed keeps its
    // plug-ins, which lets a later block attach register them again.
    DspdeckExtension& x = Ext();
    std::fill(std::begin(x.plugins), std::end(x.plugins), nullptr);
    std::memset(x.descriptors, 0, sizeof x.descriptors);
    x.pluginCount = 0;
}

// Withdraws every entry of a plug-in (pluginLock held): 0 when none is left, 1 when it
// held none or one still waits.
std::uint32_t WithdrawLocked(IKxEffectPlugin* plugin)
{
    DspdeckExtension& x = Ext();
    bool held = false;
    std::uint32_t status = 0;
    for (std::uint32_t i = 0; i < kPluginSlots; ++i) {
        // The plug-in must not be null: empty slots hold null, so a null argument would match each
        // of them and take pluginCount down for entries that never existed.
        if (x.plugins[i] != plugin)
            continue;
        held = true;
        // Without a registry there is nobody to ask, so the slot is simply dropped. With one, only
        // a result of 0 frees it; any other result leaves the slot and its descriptor in place, so
        // that a later call can try again.
        if (!x.effects || x.effects->withdraw(i) == 0) {
            // The entry is dead: nothing moves, so every other index stays right.
            x.plugins[i] = nullptr;
            std::memset(x.descriptors[i], 0, sizeof x.descriptors[i]);
            --x.pluginCount;
        } else {
            status = 1;
        }
    }
    return held ? status : 1;
}

void SetClientBit(bool on)
{
    // Both callers hold clientLock, which keeps this read, change and write of the flags from
    // interleaving with another one made here. Without a block there are no flags to change, and
    // the client list is left as it is.
    DspdeckExtension& x = Ext();
    if (!x.block)
        return;
    // The flags dword (+59731) is not aligned: no atomic operation reaches it.
    std::uint32_t flags;
    std::memcpy(&flags, &x.block->flags, sizeof flags);
    flags = on ? flags | kFlagsStationClients : flags & ~kFlagsStationClients;
    std::memcpy(&x.block->flags, &flags, sizeof flags);
}

// Drops the entry of `id` (clientLock held); true when one was dropped.
bool DropClientLocked(std::uint32_t id)
{
    DspdeckExtension& x = Ext();
    // `at` points at the link that leads to a node, first the list head and then each `next`, so
    // removing the first node needs no special case. With ids 7, 5, 3 and id 5, `at` ends on the
    // `next` of node 7, which then leads to 3. The search stops at the first match, which is
    // enough because RegisterCallback admits an id only once.
    for (DspdeckClientNode** at = &x.clients; *at; at = &(*at)->next)
        if ((*at)->id == id) {
            DspdeckClientNode* gone = *at;
            *at = gone->next;
            ExFreePoolWithTag(gone, kNodeTag);
            return true;
        }
    return false;
}

class Station final : public IDspdeckStation {
public:
    NTSTATUS QueryInterface(const GUID& iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDspdeckStation) {
            *out = this;
            AddRef();
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    std::uint32_t AddRef() override { return ++m_refs; }
    // The count starts at 1 and never falls below it. The object is a static one, so reaching the
    // last reference frees nothing.
    std::uint32_t Release() override { return m_refs > 1 ? --m_refs : 1; }  // lives until unload

    std::uint32_t Attach(const void* pointer, std::uint32_t kind) override
    {
        DspdeckExtension& x = Ext();
        if (kind == 0 || kind == kStationAttachBlock) {
            auto* block = static_cast<tagKXGlobal_Objs*>(const_cast<void*>(pointer));
            if (!block) {
                // Output is stopped while the block is still attached; only then is the pointer
                // cleared under the spin lock, and the plug-in tables after it.
                StopOutput();
                KIRQL old;
                KeAcquireSpinLock(&x.lock, &old);
                x.block = nullptr;
                KeReleaseSpinLock(&x.lock, old);
                std::lock_guard lock(x.pluginLock);
                ClearTableLocked();
                return 0;
            }
            {
                KIRQL old;
                KeAcquireSpinLock(&x.lock, &old);
                x.block = block;
                KeReleaseSpinLock(&x.lock, old);
            }
            // The block has to be stored before this point, because HwOutput and RegisterLocked
            // both read x.block. When HwOutput yields null, the defaults are skipped and the
            // attach goes on.
            if (tagKXHwOutput* hw = HwOutput()) {
                hw->outputRate = hw->engineRate = kDefaultOutputRate;
                hw->channelsPerRing = kDefaultChannelsPerOut;
                hw->bitWidth = kDefaultOutputBitWidth;
                std::fill(std::begin(hw->rings), std::end(hw->rings), orbi::KernelAddr());
            }
            {
                // The table is rebuilt from the list: each plug-in is registered once.
                std::lock_guard lock(x.pluginLock);
                ClearTableLocked();
                for (IKxEffectPlugin* p : x.listed)
                    RegisterLocked(p);
            }
            EnumHardware();
            RegisterArrival();
            InitTimerDpc();
        } else if (kind == kStationAttachCallbacks) {
            tagKXRenderCallbacks callbacks{};
            if (pointer)
                std::memcpy(&callbacks, pointer, sizeof callbacks);
            const auto* render =
                static_cast<const KxRenderEntry*>(orbi::kh::TokenTarget(callbacks.renderToken, kKxRenderEntryToken));
            const auto* reset =
                static_cast<const KxResetEntry*>(orbi::kh::TokenTarget(callbacks.resetToken, kKxResetEntryToken));
            // Held while a buffer callback runs: once this returns, none reaches the old entries.
            KIRQL old;
            KeAcquireSpinLock(&x.lock, &old);
            x.render = render;
            x.reset = reset;
            KeReleaseSpinLock(&x.lock, old);
        } else if (kind == kStationAttachEffects) {
            tagKXEffectRegistry registry{};
            if (pointer)
                std::memcpy(&registry, pointer, sizeof registry);
            std::lock_guard lock(x.pluginLock);
            // A new registry registers nothing by itself. Plug-ins already listed enter it at the
            // next block attach, or when RegisterPlugin is called for them again.
            x.effects = static_cast<const KxEffectRegistryEntry*>(
                orbi::kh::TokenTarget(registry.registryToken, kKxEffectRegistryToken));
            if (!x.effects)
                ClearTableLocked();
        }
        return 0;
    }

    std::uint32_t RegisterPlugin(IKxEffectPlugin* plugin) override
    {
        DspdeckExtension& x = Ext();
        std::lock_guard lock(x.pluginLock);
        // The plug-in is listed even if RegisterLocked then refuses it, for instance because no
        // block is attached yet; the block attach goes through this list and tries again.
        if (plugin && std::find(x.listed.begin(), x.listed.end(), plugin) == x.listed.end())
            x.listed.push_back(plugin);
        if (std::find(std::begin(x.plugins), std::end(x.plugins), plugin) == std::end(x.plugins))
            RegisterLocked(plugin);
        return 0;
    }

    std::uint32_t GetPlugin(std::uint32_t index, IKxEffectPlugin** out) override
    {
        DspdeckExtension& x = Ext();
        std::lock_guard lock(x.pluginLock);
        *out = index < kPluginSlots ? x.plugins[index] : nullptr;
        return 0;
    }

    std::int32_t CallPlugin(std::uint32_t index, std::uint32_t argument, std::uint8_t* record) override
    {
        DspdeckExtension& x = Ext();
        if (index >= kPluginSlots || !x.plugins[index])
            return -1;
        // The first dword of the stored descriptor holds the flags. Stereo, alone or together with
        // mono, writes 2 at byte 12 of the record; neither flag writes 1; mono alone leaves the
        // record's own value. The record must therefore have at least 16 bytes. memcpy is used
        // because a byte pointer promises no alignment.
        const std::uint32_t flags = x.descriptors[index][0];
        if ((flags & kPluginStereo) || !(flags & kPluginMono)) {
            const std::uint32_t sides = (flags & kPluginStereo) ? 2 : 1;
            std::memcpy(record + 12, &sides, 4);
        }
        x.plugins[index]->Call(argument, record);
        return 0;
    }

    std::uint32_t Broadcast(const std::uint32_t* values) override
    {
        DspdeckExtension& x = Ext();
        std::lock_guard lock(x.clientLock);
        // Clients are told newest first, since RegisterCallback adds at the head. A node without
        // an object is passed over: its callback value is stored but not called here. clientLock
        // stays held throughout, so no node can be freed during the walk.
        for (DspdeckClientNode* n = x.clients; n; n = n->next)
            if (n->object)
                n->object->Notify(n->id, kBroadcastCode, values);
        return 0;
    }

    std::int32_t RemoveClient(std::uint32_t index, std::uint32_t id) override
    {
        DspdeckExtension& x = Ext();
        {
            // The inner scope releases pluginLock before clientLock is taken, so the two are not
            // nested here. The index only has to name an occupied slot; the entry to drop is
            // chosen by id alone.
            std::lock_guard lock(x.pluginLock);
            if (index >= kPluginSlots || !x.plugins[index])
                return -1;
        }
        std::lock_guard lock(x.clientLock);
        // The bit is cleared only when this call removed the last client. An unknown id changes
        // nothing and still returns 0.
        if (DropClientLocked(id) && !x.clients)
            SetClientBit(false);
        return 0;
    }

    std::uint32_t Run(std::uint32_t mode, std::uint32_t) override
    {
        if (mode == kStationRunStart)
            return StartOutput();
        if (mode == kStationRunStop)
            StopOutput();
        return 0;
    }

    std::uint32_t FillMajorTable(DRIVER_OBJECT* driver) override
    {
        if (driver) {
            driver->MajorFunction[IRP_MJ_CREATE] = CompleteAtOnce;
            driver->MajorFunction[IRP_MJ_CLOSE] = CompleteAtOnce;
            driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = CompleteAtOnce;
        }
        return 0;
    }

    std::uint32_t CallBack(std::uint32_t, std::uint32_t value, void (*function)(std::uint32_t, std::uint32_t, std::uint32_t),
                           std::uint32_t, std::uint32_t) override
    {
        if (function)
            function(value, 0, 0);
        return 0;
    }

    std::uint32_t AddPluginObject(IDspdeckObject* object) override
    {
        if (IKxEffectPlugin* p = object ? object->QueryEffectPlugin() : nullptr)
            RegisterPlugin(p);
        return 0;
    }

    std::uint32_t RemovePluginObject(IDspdeckObject* object) override
    {
        IKxEffectPlugin* p = object ? object->QueryEffectPlugin() : nullptr;
        if (!p)
            return 1;
        DspdeckExtension& x = Ext();
        std::lock_guard lock(x.pluginLock);
        const auto at = std::find(x.listed.begin(), x.listed.end(), p);
        if (at == x.listed.end())
            return 1;
        // On status 1 the plug-in stays in x.listed, so the caller can ask again once the registry
        // lets the entry go.
        const std::uint32_t status = WithdrawLocked(p);
        if (status == 0)
            x.listed.erase(at);
        return status;
    }

private:
    static NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp)
    {
        // The status block must be filled before IoCompleteRequest, after which the IRP no longer
        // belongs to the driver. For the same reason the return value is the constant and isn't
        // read back from the IRP.
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }

    std::atomic<std::uint32_t> m_refs{1};
};

class ClientObject final : public IDspdeckClient {
public:
    NTSTATUS QueryInterface(const GUID& iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDspdeckClient) {
            *out = this;
            AddRef();
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override { return m_refs > 1 ? --m_refs : 1; }
    std::uint32_t Reserved3() override { return 0; }
    std::uint32_t Reserved5() override { return 0; }

    std::int32_t RegisterCallback(std::uint32_t callback, std::uint32_t id, IKxEffectPlugin* object,
                                  std::uint32_t on) override
    {
        // Removal is held to this test too: with `on` at 0, a callback of 0 is refused even though
        // only the id is used to find the entry.
        if (callback == 0 || id == 0)
            return -1;
        DspdeckExtension& x = Ext();
        std::lock_guard lock(x.clientLock);
        if (on) {
            // The bit is set before the search for a duplicate, so registering a known id again
            // also sets it in a block attached since. The existing node keeps its first callback
            // and object.
            SetClientBit(true);
            for (DspdeckClientNode* n = x.clients; n; n = n->next)
                if (n->id == id)
                    return 0;
            auto* node = static_cast<DspdeckClientNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DspdeckClientNode), kNodeTag));
            if (!node)
                return 0;  // the list stays as it was
            *node = DspdeckClientNode{x.clients, id, callback, object};
            x.clients = node;
            return 0;
        }
        DropClientLocked(id);
        if (!x.clients)
            SetClientBit(false);
        return 0;
    }

private:
    std::atomic<std::uint32_t> m_refs{1};
};

Station g_station;
ClientObject g_client;

}  // namespace

IDspdeckStation* MakeStation() { return &g_station; }
IDspdeckClient* MakeClient() { return &g_client; }

void ClearPlugins()
{
    DspdeckExtension& x = Ext();
    std::lock_guard lock(x.pluginLock);
    // Withdrawal comes first because WithdrawLocked reaches the registry through x.effects, which
    // is cleared right after the loop.
    for (IKxEffectPlugin* p : x.listed)
        WithdrawLocked(p);
    x.effects = nullptr;
    x.listed.clear();
    ClearTableLocked();
}

tagKXHwOutput* HwOutput()
{
    DspdeckExtension& x = Ext();
    // The block stores an offset into the host arena, not a pointer, so it is resolved on each
    // call. Callers must expect null, both without a block and outside the host process.
    if (!x.block || !orbi::kh::IsHostProcess())
        return nullptr;
    return static_cast<tagKXHwOutput*>(orbi::kh::HostArena().bytes(x.block->hwOutput.offset, sizeof(tagKXHwOutput)));
}

}  // namespace orbi::dspdeck
