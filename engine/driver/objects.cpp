// The object service (IOCTL_KX_OBJECT_SERVICE): the loaded-instrument list and views of
// its records, region lists, cases and loops, voices, channel controllers, automation
// chains and the mixer's effect operations.
//
// Everything it follows was written by other processes. A record argument must be a
// record of the loaded list; the list is walked at most kMaxInstrumentWalk links, each
// link inside engine-owned or locked memory and naming itself (+1869). Region lists,
// cases, articulations and loops must lie inside engine-owned or locked memory; port
// states must be the engine's own; registers must lie in the register areas the render
// path accepts, and chain walks are bounded the way the render path bounds them. Replies
// never go past the probed output length; caller buffers are probed before every write.
// Runs on the request thread under the control lock.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/driver/kx_engine.h"
#include "engine/midi/channel_state.h"
#include "engine/voice/note_on.h"

namespace orbi::kx {
namespace {

constexpr std::uint32_t kNameBytes = 256;
constexpr std::uint32_t kGuidBytes = 16;
constexpr std::uint32_t kKeyBufferBytes = 128;
constexpr unsigned kLastController = kControllerRows - 1;  // 120 = program
constexpr char kEmptyName[] = "empty";

// The articulation words KXOBJ_SET_SUBREGION_PARAMS writes: offset, filters on, off.
struct SubregionWord {
    std::uint32_t offset, on, off;
};
constexpr SubregionWord kSubregionWords[] = {
    {172, 0x008281FF, 0x0014017F}, {176, 0x00093C00, 0x00033C80}, {152, 0x42620000, 0x00000000},
    {60, 0x04B00000, 0x00000000},  {108, 0x04B00000, 0x80000000}, {84, 0x3E137C11, 0x80000000},
    {88, 0x0C1DF47A, 0x80000000},  {112, 0x0C1DF47A, 0x80000000},
};

template <typename T>
T* Owned(std::uint32_t offset, std::uint32_t bytes = sizeof(T))
{
    if (offset == 0 || !KxOwnedRange(offset, bytes))
        return nullptr;
    return static_cast<T*>(g_kx.arena->bytes(offset, bytes));
}

void Store32(void* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

class Reply {
public:
    Reply(std::uint8_t* out, std::uint32_t length) : m_out(out), m_length(out ? length : 0) {}
    // Writes what fits of `bytes` at the start of the output.
    void Bytes(const void* bytes, std::uint32_t n) const
    {
        if (n > m_length)
            n = m_length;
        if (n)
            std::memcpy(m_out, bytes, n);
    }
    void Word(std::uint32_t v) const
    {
        if (m_length >= 4)
            Store32(m_out, v);
    }
    std::uint32_t length() const { return m_length; }
    std::uint8_t* data() const { return m_out; }

private:
    std::uint8_t* m_out;
    std::uint32_t m_length;
};

// The server relinks the list while requests run, and the head (+25342) and the links
// (+1881) are packed fields a read can catch half-written (the head spans two cache lines).
// A link to no record is read again, after a pause, before the list is taken to end there.
constexpr unsigned kListRereads = 3;
constexpr auto kListRereadPause = std::chrono::milliseconds(1);

struct ListRead {
    std::array<std::uint32_t, kMaxInstrumentWalk> at;
    unsigned count = 0;
};

void ReadList(ListRead& list)
{
    for (unsigned reread = 0;; ++reread) {
        list.count = 0;
        std::uint32_t next = g_kx.block->waveManager.lpRootKX_k.offset;
        bool broken = false;
        while (next != 0 && list.count < kMaxInstrumentWalk) {
            const auto* record = Owned<tagKXWave>(next);
            if (!record || record->self.offset != next) {
                broken = true;
                break;
            }
            list.at[list.count++] = next;
            next = record->next.offset;
        }
        if (!broken || reread == kListRereads)
            return;
        std::this_thread::sleep_for(kListRereadPause);
    }
}

// Visits the listed records in list order until `visit` returns true; returns that record.
// The records read stay readable meanwhile: a freed pool's pages go back only once the
// control lock held here has been passed.
template <typename Visit>
KernelAddr WalkList(Visit&& visit)
{
    ListRead list;
    ReadList(list);
    for (unsigned i = 0; i < list.count; ++i) {
        const auto* record = Owned<tagKXWave>(list.at[i]);
        if (!record)
            break;
        if (visit(*record, KernelAddr(list.at[i])))
            return KernelAddr(list.at[i]);
    }
    return KernelAddr();
}

tagKXWave* Listed(std::uint32_t offset)
{
    if (offset == 0)
        return nullptr;
    const KernelAddr found = WalkList([&](const tagKXWave&, KernelAddr a) { return a.offset == offset; });
    return found ? g_kx.arena->at<tagKXWave>(found.offset) : nullptr;
}

CallerAddr View(tagKXWave* record, std::uint32_t size) { return record ? KxMapToUser(record, size) : CallerAddr(); }

// A caller buffer of `length` bytes, probed for writing (reading with `read`).
std::uint8_t* CallerBuffer(std::uint32_t address, std::uint32_t length, bool read = false)
{
    void* p = orbi::kh::CallerPointer(CallerAddr(address));
    if (!p)
        return nullptr;
    const NTSTATUS s = read ? ProbeForRead(p, length, 1) : ProbeForWrite(p, length, 1);
    return NT_SUCCESS(s) ? static_cast<std::uint8_t*>(p) : nullptr;
}

int PortOfState(std::uint32_t offset)
{
    for (unsigned p = 0; p < kPorts; ++p)
        if (offset != 0 && g_kx.ctx.portStateAddrs[p].offset == offset)
            return static_cast<int>(p);
    return -1;
}

tagKXWave* ChannelInstrument(std::uint32_t port, std::uint32_t channel)
{
    if (port >= kPorts || channel >= kChannels)
        return nullptr;
    return Listed(g_kx.block->ports[port].channelInstrument[channel].offset);
}

// --- Automation chains ---

tagMAREG* Register(std::uint32_t offset)
{
    return KxIsRegister(g_kx.ctx, offset) ? g_kx.ctx.arena.At<tagMAREG>(offset) : nullptr;
}

// The chain head of (port, channel, controller): an aligned u32 of the watch table, or
// null when any of the three is out of range.
std::uint32_t* ChainHead(std::uint32_t port, std::uint32_t channel, std::uint32_t controller)
{
    if (port >= kPorts || channel >= kChannels || controller > kLastController)
        return nullptr;
    auto* table = reinterpret_cast<std::uint8_t*>(g_kx.ctx.watches[port]);
    return reinterpret_cast<std::uint32_t*>(table + sizeof(KernelAddr) * (controller * kChannels + channel));
}

// A chain head stored in one atomic step: the render path may be walking the chain.
void StoreHead(std::uint32_t* head, std::uint32_t value)
{
    std::atomic_ref<std::uint32_t>(*head).store(value, std::memory_order_release);
}

enum class Walk { Found, End, Broken };

// Walks a chain from its head looking for `target` (0: to the end). `previous` receives
// the register before the one found (null when it is the head), `last` the last register.
Walk WalkChain(const std::uint32_t* head, std::uint32_t target, tagMAREG** previous, tagMAREG** last)
{
    *previous = *last = nullptr;
    std::uint32_t at = std::atomic_ref<std::uint32_t>(*const_cast<std::uint32_t*>(head)).load(std::memory_order_acquire);
    for (unsigned n = 0; at != 0; ++n) {
        if (n >= kMaxRegisterChain)
            return Walk::Broken;
        tagMAREG* r = Register(at);
        if (!r)
            return Walk::Broken;
        if (at == target)
            return Walk::Found;
        *previous = *last = r;
        at = r->next.offset;
    }
    return Walk::End;
}

std::uint32_t AddAutomation(std::uint32_t reg, std::uint32_t port, std::uint32_t channel, std::uint32_t controller)
{
    tagMAREG* r = Register(reg);
    std::uint32_t* head = ChainHead(port, channel, controller);
    if (!r || !head || (r->binding & kMaregBound))
        return 0;
    tagMAREG *previous, *last;
    if (WalkChain(head, reg, &previous, &last) != Walk::End)
        return 0;  // already chained (without its bound bit), or a chain the render path would not follow
    r->binding = static_cast<std::uint8_t>(port | kMaregBound);
    r->channel = static_cast<std::uint8_t>(channel);
    r->controller = static_cast<std::uint8_t>(controller);
    r->next = KernelAddr();
    std::atomic_thread_fence(std::memory_order_release);  // complete before the one store that links it
    if (last)
        last->next = KernelAddr(reg);
    else
        StoreHead(head, reg);
    return 1;
}

std::uint32_t* RegisterChain(const tagMAREG& r)
{
    return ChainHead(r.binding & kMaregPortMask, r.channel, r.controller);
}

std::uint32_t RemoveAutomation(std::uint32_t reg)
{
    tagMAREG* r = Register(reg);
    std::uint32_t* head = r ? RegisterChain(*r) : nullptr;
    if (!head)
        return 0;
    r->binding = static_cast<std::uint8_t>(r->binding & ~kMaregBound);
    tagMAREG *previous, *last;
    if (WalkChain(head, reg, &previous, &last) != Walk::Found)
        return 0;
    const KernelAddr next = r->next;
    if (previous)
        previous->next = next;
    else
        StoreHead(head, next.offset);
    return 1;
}

std::uint32_t IsAutomated(std::uint32_t reg)
{
    tagMAREG* r = Register(reg);
    std::uint32_t* head = r ? RegisterChain(*r) : nullptr;
    tagMAREG *previous, *last;
    return head && WalkChain(head, reg, &previous, &last) == Walk::Found ? 1 : 0;
}

// --- Regions ---

tagKXKeyRegion* KeyList(const tagKXWave& record, std::uint32_t key)
{
    return key < kKeys ? Owned<tagKXKeyRegion>(record.keyRegions[key].offset) : nullptr;
}

void SetSubregionParams(tagKXWave& record, std::uint32_t key, bool on)
{
    tagKXKeyRegion* list = KeyList(record, key);
    if (!list)
        return;
    const std::uint32_t caseCount = list->link.caseCount;
    const std::uint32_t cases = std::min<std::uint32_t>(caseCount, kMaxCases);
    for (std::uint32_t c = 0; c < cases; ++c) {
        auto* region = Owned<tagRegion>(list->cases[c].offset);
        auto* params = region ? Owned<std::uint8_t>(region->articulation.offset, sizeof(tagParameters)) : nullptr;
        if (!params)
            continue;
        for (const SubregionWord& w : kSubregionWords)
            Store32(params + w.offset, on ? w.on : w.off);
    }
}

void DimensionControllers(const tagKXWave& record, std::uint8_t* keyFlags, std::uint8_t* controllers)
{
    std::memset(keyFlags, 0, kKeyBufferBytes);
    std::memset(controllers, 0, kKeyBufferBytes);
    const std::uint16_t word = record.globalParms.pedalWord;
    const unsigned low = (word >> 1) & 0x7F, high = (word >> 8) & 0x7F;
    bool keyboard = false;
    for (unsigned k = 0; k < kKeys; ++k) {
        if (low <= k && k <= high && k != 0)
            keyFlags[k] = kKeySwitch;
        if (record.keyRegions[k].offset == 0)
            continue;
        keyFlags[k] |= kKeyHasRegions;
        const tagKXKeyRegion* list = KeyList(record, k);
        if (!list)
            continue;
        for (const tagKXDimension& d : list->link.dimensions) {
            switch (d.controller) {
            case kDimStereo: keyFlags[k] |= kKeyStereo; break;
            case kDimLayer: keyFlags[k] |= kKeyLayer; break;
            case kDimVelocity: keyFlags[k] |= kKeyVelocity; break;
            case kDimReleaseTrigger: keyFlags[k] |= kKeyReleaseTrigger; break;
            case kDimKeyboard:
                keyFlags[k] |= kKeyKeyboard;
                keyboard = true;
                break;
            default:
                if (d.controller >= 1 && d.controller <= 126)
                    controllers[d.controller] = 1;
                break;
            }
        }
    }
    if (!keyboard)
        for (unsigned k = 0; k < kKeys; ++k)
            keyFlags[k] = static_cast<std::uint8_t>(keyFlags[k] & ~kKeySwitch);
}

void GetRegions(const std::uint32_t* a, const Reply& reply)
{
    reply.Word(0);
    auto* list = Owned<tagKXKeyRegion>(a[0]);
    const int port = PortOfState(a[1]);
    if (!list || port < 0 || a[2] >= kChannels || a[3] > 127)
        return;
    KxLookupResult result;
    if (KxLookupRegions(g_kx.ctx, *list, *g_kx.ctx.portStates[port], KernelAddr(a[1]), a[2], 64, a[3], result, true) != 0)
        return;
    std::uint8_t bytes[1 + sizeof result.entries];
    bytes[0] = result.count;
    std::memcpy(bytes + 1, result.entries, result.entryCount);
    reply.Bytes(bytes, 1u + result.entryCount);
}

// Under the render lock: no render call is halfway through a voice, and none is in flight
// when the caller goes on (the link library frees instrument memory next).
void StopAllVoices()
{
    if (!g_kx.ctx.voices)
        return;
    KIRQL old;
    KeAcquireSpinLock(&g_kx.renderLock, &old);
    for (unsigned v = 0; v < kVoices; ++v)
        KxFreeVoiceNow(g_kx.ctx.voices[v]);
    KeReleaseSpinLock(&g_kx.renderLock, old);
}

void ResetControllers(std::uint32_t portState, std::uint32_t channel)
{
    const int port = PortOfState(portState);
    if (port < 0 || channel >= kChannels)
        return;
    KIRQL old;
    KeAcquireSpinLock(&g_kx.renderLock, &old);  // not halfway through a render call
    KxResetChannel(g_kx.ctx, channel, static_cast<unsigned>(port));
    KeReleaseSpinLock(&g_kx.renderLock, old);
}

// The caller's KXMIX_* flags, in their order. The output set-up resets the render positions,
// so it runs while no render call can (the render lock held: render calls meanwhile write
// silence); the other flags are safe while rendering and run without it. Removed instances
// are freed before the reply when the render call in flight ends soon.
std::uint32_t MixerReset(std::uint32_t flags)
{
    if (flags & KXMIX_OUTPUT_SETUP) {
        KIRQL old;
        KeAcquireSpinLock(&g_kx.renderLock, &old);
        g_kx.mixer.configure(g_kx.ctx, KXMIX_OUTPUT_SETUP, nullptr);
        KeReleaseSpinLock(&g_kx.renderLock, old);
    }
    const std::uint32_t handled = g_kx.mixer.configure(g_kx.ctx, flags & ~KXMIX_OUTPUT_SETUP, nullptr);
    g_kx.mixer.reclaim(g_kx.ctx, kRequestReclaimWaitMs);
    return handled;
}

void PortInstrumentName(std::uint32_t port, std::uint32_t channel, std::uint32_t buffer)
{
    std::uint8_t* out = CallerBuffer(buffer, kNameBytes);
    if (!out || port >= kPorts || channel >= kChannels)
        return;
    const tagKXWave* record = ChannelInstrument(port, channel);
    const char* name = record ? record->name : kEmptyName;
    const std::size_t n = record ? strnlen(name, kNameBytes - 1) : sizeof kEmptyName - 1;
    std::memcpy(out, name, n);
    out[n] = 0;
}

void LoadedList(const std::uint32_t* a, std::uint32_t argCount)
{
    // A2, when given and non-zero, bounds the entries; each is still probed.
    const std::uint32_t capacity =
        argCount >= 2 && a[1] != 0 ? a[1] : g_kx.block->waveManager.loadedInstruments;
    void* base = orbi::kh::CallerPointer(CallerAddr(a[0]));
    if (!base)
        return;
    std::uint32_t written = 0;
    WalkList([&](const tagKXWave&, KernelAddr addr) {
        if (written >= capacity)
            return true;
        auto* slot = static_cast<std::uint8_t*>(base) + 4ull * written;
        if (!NT_SUCCESS(ProbeForWrite(slot, 4, 1)))
            return true;  // never past the caller's buffer
        Store32(slot, addr.offset);
        ++written;
        return false;
    });
}

}  // namespace

void KxObjectService(const std::uint32_t* a, std::uint32_t argCount, std::uint32_t subCommand, std::uint8_t* out,
                     std::uint32_t outLength)
{
    const Reply reply(out, outLength);
    // Arguments the caller did not send read as 0.
    auto record = [&](unsigned i) { return argCount > i ? Listed(a[i]) : nullptr; };
    switch (subCommand) {
    case KXOBJ_FIND_BY_GUID: {
        const std::uint8_t* guid = CallerBuffer(a[0], kGuidBytes, true);
        CallerAddr view;
        if (guid) {
            GUID wanted;
            std::memcpy(&wanted, guid, sizeof wanted);
            const KernelAddr found = WalkList([&](const tagKXWave& r, KernelAddr) {
                return std::memcmp(&r.guid, &wanted, sizeof wanted) == 0;
            });
            if (found)
                view = View(g_kx.arena->at<tagKXWave>(found.offset), kWaveRecordBytes);
        }
        reply.Word(view.offset);
        break;
    }
    case KXOBJ_RELEASE:
        if (tagKXWave* r = record(1))
            KxUnmapFromUser(r, CallerAddr(a[0]), kWaveRecordBytes);
        else
            KxUnmapViewAt(CallerAddr(a[0]));  // a record freed since: the caller lets go of its view
        break;
    case KXOBJ_GET_FIRST: {
        const KernelAddr first = WalkList([](const tagKXWave&, KernelAddr) { return true; });
        reply.Word(first ? View(g_kx.arena->at<tagKXWave>(first.offset), kWaveRecordBytes).offset : 0);
        break;
    }
    case KXOBJ_GET_NEXT: {
        if (argCount < 2 || a[1] == 0)
            break;
        bool previous = false;
        const KernelAddr next = WalkList([&](const tagKXWave&, KernelAddr addr) {
            if (previous)
                return true;
            previous = addr.offset == a[1];
            return false;
        });
        reply.Word(next ? View(g_kx.arena->at<tagKXWave>(next.offset), kWaveRecordBytes).offset : 0);
        break;
    }
    case KXOBJ_GET_LOOP: {
        auto* owner = Owned<tagParameters>(a[0]);
        if (!owner)
            break;  // the caller's record stays as it was
        const auto* loop = Owned<tagKXLoop>(owner->loops.offset);
        tagKXLoop copy{};
        if (loop)
            copy = *loop;
        reply.Bytes(&copy, sizeof copy);
        break;
    }
    case KXOBJ_SET_LOOP: {
        auto* owner = Owned<tagParameters>(a[0]);
        auto* loop = owner ? Owned<tagKXLoop>(owner->loops.offset) : nullptr;
        if (loop && reply.length() >= sizeof(tagKXLoop))
            std::memcpy(static_cast<void*>(loop), reply.data(), sizeof(tagKXLoop));
        break;
    }
    case KXOBJ_SET_SUBREGION_PARAMS:
        if (tagKXWave* r = record(0))
            SetSubregionParams(*r, a[1], a[2] != 0);
        break;
    case KXOBJ_ATTACH_DRUMS: {
        if (a[0] >= kChannels)
            break;
        const KernelAddr drums = WalkList([](const tagKXWave& r, KernelAddr) { return r.bank == 1 && r.program == 0; });
        if (drums)
            g_kx.block->ports[0].channelInstrument[a[0]] = drums;
        break;
    }
    case KXOBJ_IS_HANDLE_VALID:
        reply.Word(record(0) ? 1 : 0);
        break;
    case KXOBJ_GET_REGIONS:
        GetRegions(a, reply);
        break;
    case KXOBJ_STOP_ALL_VOICES:
        StopAllVoices();
        break;
    case KXOBJ_RESET_CONTROLLERS:
        ResetControllers(a[0], a[1]);
        break;
    case KXOBJ_ADD_AUTOMATION:
        reply.Word(AddAutomation(a[0], a[1], a[2], a[3]));
        break;
    case KXOBJ_REMOVE_AUTOMATION:
        reply.Word(RemoveAutomation(a[0]));
        break;
    case KXOBJ_IS_AUTOMATED:
        reply.Word(IsAutomated(a[0]));
        break;
    case KXOBJ_MIXER_RESET:
        reply.Word(MixerReset(a[0]));
        break;
    case KXOBJ_ADD_EFFECT:
        reply.Word(g_kx.mixer.insertEffect(g_kx.ctx, a[0], a[1], a[2]));
        break;
    case KXOBJ_REMOVE_EFFECT: {
        const std::uint32_t removed = g_kx.mixer.removeEffect(g_kx.ctx, a[0], a[1], a[2]);
        g_kx.mixer.reclaim(g_kx.ctx, kRequestReclaimWaitMs);
        reply.Word(removed);
        break;
    }
    case KXOBJ_GET_BY_BANK_PATCH: {
        const KernelAddr found = WalkList([&](const tagKXWave& r, KernelAddr) {
            return (r.bank & ~kBankDrum) == a[0] && r.program == a[1];
        });
        if (found) {
            tagKXWave* r = g_kx.arena->at<tagKXWave>(found.offset);
            reply.Word(View(r, r->mappingSize).offset);
        }
        break;
    }
    case KXOBJ_GET_INSTRUMENT:
        if (tagKXWave* r = record(0))
            reply.Word(View(r, r->mappingSize).offset);
        break;
    case KXOBJ_RELEASE_VIEW:
        if (tagKXWave* r = record(0)) {
            KxUnmapFromUser(r, CallerAddr(a[1]), r->mappingSize);
            reply.Word(1);
        } else if (argCount > 1) {
            KxUnmapViewAt(CallerAddr(a[1]));  // a record freed since: the caller lets go of its view
        }
        break;
    case KXOBJ_GET_PORT_INSTRUMENT_NAME:
        PortInstrumentName(a[0], a[1], a[2]);
        break;
    case KXOBJ_GET_PORT_BANK_PATCH: {
        if (a[0] >= kPorts || a[1] >= kChannels)
            break;
        const tagKXWave* r = ChannelInstrument(a[0], a[1]);
        reply.Word(r ? ((r->bank & 0xFF) << 8) | (r->program & 0xFFFF) : 0xFFFFFFFFu);
        break;
    }
    case KXOBJ_GET_LOADED_LIST:
        LoadedList(a, argCount);
        break;
    case KXOBJ_GET_BANK:
        if (tagKXWave* r = record(0))
            reply.Word(r->bank & ~kBankDrum);
        else
            reply.Word(0);
        break;
    case KXOBJ_GET_PATCH: {
        const tagKXWave* r = record(0);
        reply.Word(r ? r->program : 0);
        break;
    }
    case KXOBJ_GET_ATTACHED_CHANNEL: {
        if (a[1] >= kPorts)
            break;
        std::uint32_t mask = 0;
        if (record(0))
            for (unsigned c = 0; c < kChannels; ++c)
                mask |= (g_kx.block->ports[a[1]].channelInstrument[c].offset == a[0]) << c;
        reply.Word(mask);
        break;
    }
    case KXOBJ_GET_ATTACHED_PORT: {
        std::uint32_t mask = 0;
        if (record(0)) {
            const std::uint32_t portCount = g_kx.block->portCount;
            const std::uint32_t ports = std::min<std::uint32_t>(portCount, kPorts);
            for (unsigned p = 0; p < ports; ++p)
                for (unsigned c = 0; c < kChannels; ++c)
                    if (g_kx.block->ports[p].channelInstrument[c].offset == a[0])
                        mask |= 1u << p;
        }
        reply.Word(mask);
        break;
    }
    case KXOBJ_GET_NAME:
        if (tagKXWave* r = record(0))
            reply.Bytes(r->name, kNameBytes);
        break;
    case KXOBJ_GET_PATH:
        if (tagKXWave* r = record(0))
            reply.Bytes(r->path, kNameBytes);
        break;
    case KXOBJ_GET_GUID:
        if (tagKXWave* r = record(0))
            reply.Bytes(&r->guid, kGuidBytes);
        break;
    case KXOBJ_GET_WAVE_ASSIGNMENTS: {
        tagKXWave* r = record(0);
        std::uint8_t* keys = argCount >= 2 ? CallerBuffer(a[1], kKeyBufferBytes) : nullptr;
        if (r && keys)
            for (unsigned k = 0; k < kKeys; ++k)
                keys[k] = r->keyRegions[k].offset != 0 ? 1 : 0;
        break;
    }
    case KXOBJ_GET_DIMENSION_CONTROLLERS: {
        tagKXWave* r = record(0);
        std::uint8_t* keys = argCount >= 2 ? CallerBuffer(a[1], kKeyBufferBytes) : nullptr;
        std::uint8_t* controllers = argCount >= 3 ? CallerBuffer(a[2], kKeyBufferBytes) : nullptr;
        if (r && keys && controllers)
            DimensionControllers(*r, keys, controllers);
        break;
    }
    case KXOBJ_DELETE:
        if (tagKXWave* r = record(0))
            reply.Word(r->handle.offset);
        else
            reply.Word(0);
        break;
    default:  // 265, 282-287 and anything outside 256-296
        break;
    }
}

}  // namespace orbi::kx
