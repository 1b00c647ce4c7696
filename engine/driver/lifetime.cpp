// Engine lifetime and settings: init with the start values and the registry settings,
// reset to silence, the GM-synth effect table binding, teardown, master volume and the
// processor clock measurement.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/driver/kx_engine.h"
#include "engine/midi/channel_state.h"
#include "engine/midi/midi_ring.h"

namespace orbi::kx {
namespace {

// Init allocates the engine objects, fills the block with start values, overlays the registry
// settings, attaches a context, starts the mixer and only then publishes the block in g_kx and the
// extension. A null g_kx.block means the engine is down, and reset, table binding and teardown
// return early on it. Reset clears voices, MIDI state, render state and GM effects in turn, then
// has the mixer set up its output. Teardown reverses init: callers are stopped and the render lock
// is passed through once before memory goes. Block fields refer to other objects by arena offset,
// not by pointer.
constexpr ULONG kTagGlob = MakeTag("Glob");
constexpr ULONG kTagHwou = MakeTag("Hwou");
constexpr ULONG kTagHsit = MakeTag("Hsit");
// The tag is put together by hand from two characters: 0x4D in the low byte and 0x61 above it give
// 0x614D, with the upper two bytes zero.
constexpr ULONG kTagMa = 'M' | ('a' << 8);
constexpr ULONG kTagVoices = MakeTag("Voic");
constexpr ULONG kTagTable = MakeTag("Etab");
constexpr ULONG kTagEffects = MakeTag("Fxhp");

constexpr std::uint16_t kDefaultPolyphony = 64;
constexpr std::uint16_t kDefaultTransitionVoices = 10;
constexpr std::uint16_t kMaxMasterAttenuation = 16;
constexpr std::uint32_t kRegistryPathBytes = 520;
// Indexed like g_kx.gmBuffers; each entry is both the length checked for ownership and the length
// cleared on reset, so the two arrays must keep the same order.
constexpr std::uint32_t kGmBufferBytes[kGmEffectBuffers] = {16384, 16384, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
constexpr unsigned kGmHalvedWords = 9;  // without station output the first nine parameter words are halved
constexpr LONGLONG kClockWait100ns = 5000000;   // half a second
constexpr ULONGLONG kCyclesPerMhzHalfSecond = 500000;

// Memory comes back zero-filled and no constructor runs, so a type allocated this way must be
// valid as all zero bytes. Null means the allocation failed.
template <typename T>
T* Alloc(ULONG tag, std::size_t bytes = sizeof(T))
{
    return static_cast<T*>(KxAllocLocked(static_cast<std::uint32_t>(bytes), true, tag));
}

// The size must equal the one given to Alloc, because the memory record is matched on address and
// size together. Taking the pointer by reference lets it be nulled, which makes a second call do
// nothing.
template <typename T>
void Free(T*& p, std::size_t bytes = sizeof(T))
{
    if (p)
        KxFreeLocked(p, static_cast<std::uint32_t>(bytes));
    p = nullptr;
}

// Turns a host pointer into the arena offset stored in the block; without an arena the result is
// offset 0.
KernelAddr Address(const void* p) { return KernelAddr(g_kx.arena ? g_kx.arena->offsetOf(p) : 0); }

// Frees the engine objects that exist and forgets them.
void FreeEngineObjects()
{
    // Init calls this after a failure at any stage, so some of these pointers may still be null;
    // Free skips those. Arrays need their byte size spelled out, since the default covers a single
    // element only.
    for (unsigned p = 0; p < kPorts; ++p) {
        Free(g_kx.watch[p]);
        Free(g_kx.portState[p]);
    }
    Free(g_kx.hwOutput);
    Free(g_kx.voices, kVoiceTableBytes);
    Free(g_kx.engineTable, kEngineTableEntries * sizeof(std::uint16_t));
    if (g_kx.effectHeap)
        KxFreeLocked(g_kx.effectHeap, kEffectHeapBytes);
    g_kx.effectHeap = nullptr;
}

KxArenaView HostView()
{
    // The base is found by looking up the first allocation offset and stepping back by the same
    // amount, so that arena offset n lies at base + n. If the lookup gives null, an empty view is
    // returned.
    auto* first = static_cast<std::uint8_t*>(g_kx.arena->bytes(kArenaFirstAllocation, 1));
    return first ? KxArenaView(first - kArenaFirstAllocation, g_kx.arena->size()) : KxArenaView();
}

// The block arrives zero-filled, so only some of the zeros below are needed. The engine table must
// already be allocated, as its address is stored at the end. Must run before KxReadSettings, which
// replaces the polyphony, voice limit and attenuation set here.
void WriteStartValues(tagKXGlobal_Objs& b, KernelAddr self)
{
    b.blockSize = kBlockBytes;
    b.enginePartSize = kEnginePartBytes;
    b.kernelBlock = self;
    b.engineRecordSize = kEngineRecordBytes;
    b.hold = 0;
    b.masterAttenuation = 1;
    b.panOffsetHigh = 1;
    b.panOffsetLow = 1;
    b.panMode = 63;
    b.channelLevel = 257;
    b.polyphony = kVoices;
    b.voiceLimit = kVoices;
    b.controlChannelLevel = 0;
    b.synthEffectsOn = 1;
    // The parameter sets lie inside the block itself, so their address is the block's own arena
    // offset plus the field offset.
    b.gmParameterSetsAddr = KernelAddr(self.offset + offsetof(tagKXGlobal_Objs, gmParameterSets));
    b.portPolyphonyCap = kVoices;
    b.reserved618 = 0;
    b.streamFrameSize = 128;
    b.streamSampleRate = 22050;
    b.streamMode = 0;
    std::memset(b.gmState2, 0, sizeof b.gmState2);
    b.legacyFrameSize = 128;
    b.legacySampleRate = 22050;
    b.legacyMode = 0;
    b.gmState3 = 1;
    b.gmState4 = 16;
    b.gmState5 = 1;
    b.gmPlayerWord = 118;
    b.gmPlayerFlags = 0;
    b.legacyOpenCount = b.gmPlayerWord2 = b.legacyOpenCountA = b.legacyOpenCountB = 0;
    b.gmPlayerWords[0] = b.gmPlayerWords[1] = 0x6000;
    b.gmPlayerWords[2] = b.gmPlayerWords[3] = 257;
    b.gmEffectPreset = 1;
    b.effectQuality = 1;
    b.engineTable = Address(g_kx.engineTable);
}

// The GM-synth effect buffers (validated again: user mode may have freed them) and the
// selected preset row.
void ResetGmEffects(tagKXGlobal_Objs& b)
{
    if (!g_kx.gmBound)
        return;
    for (unsigned i = 0; i < kGmEffectBuffers; ++i) {
        const std::uint32_t offset = g_kx.gmBuffers[i].offset;
        // The render lock is held here, so ownership is checked with the variant that does not
        // wait for the record lock. A buffer that is unset, no longer owned or cannot be checked
        // at once is skipped.
        if (offset && KxOwnedRangeTry(offset, kGmBufferBytes[i]))
            if (void* p = g_kx.arena->bytes(offset, kGmBufferBytes[i]))
                std::memset(p, 0, kGmBufferBytes[i]);
    }
    // Presets count from 1 and rows from 0: preset 1 takes row 0 and preset 6 the last row. A
    // value above 6 copies nothing and leaves the active parameters as they were.
    const unsigned preset = b.gmEffectPreset;
    if (preset < 1 || preset > kGmPresets)
        return;  // 0: GM synthesis effects off
    // A preset row is 44 bytes; the active parameters are 42 (the quality word follows).
    std::memcpy(b.gmEffectParams, b.gmEffectPresets[preset - 1], kGmActiveParamBytes);
    // Halving works on the row just copied, never on the stored preset, so repeated resets do not
    // halve twice. A word of 257 becomes 128. The nine words cover the first 18 of the 42 bytes.
    if (!(b.engineFlags & kEngineSamplerMode)) {
        for (unsigned w = 0; w < kGmHalvedWords; ++w) {
            std::uint16_t v;
            std::memcpy(&v, b.gmEffectParams + 2 * w, 2);
            v = static_cast<std::uint16_t>(v >> 1);
            std::memcpy(b.gmEffectParams + 2 * w, &v, 2);
        }
    }
}

}  // namespace

// Gives the default for every failure: path too long, key or value absent, wrong type or wrong
// length. The caller cannot tell a default from a stored value equal to it.
std::uint32_t KxReadRegistryDword(const char16_t* root, const char16_t* subKey, const char16_t* valueName,
                                  std::uint32_t defaultValue)
{
    // A separator is added here, so the root must not end in a backslash; KxReadRegistryDwordA
    // expects the opposite.
    std::u16string path = std::u16string(root) + u"\\" + subKey;
    // The limit of 520 bytes is 260 UTF-16 units, which also keeps the byte count well within the
    // USHORT length fields below.
    if (path.size() * sizeof(char16_t) > kRegistryPathBytes)
        return defaultValue;
    UNICODE_STRING name{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes)))
        return defaultValue;
    std::u16string valueText(valueName);
    UNICODE_STRING value{static_cast<USHORT>(valueText.size() * 2), static_cast<USHORT>(valueText.size() * 2),
                         valueText.data()};
    // The header before the data takes 12 bytes, so a DWORD needs 16 and fits. A value too long
    // for the buffer gives a status that fails NT_SUCCESS and ends in the default.
    alignas(8) UCHAR buffer[20] = {};
    ULONG length = 0;
    const NTSTATUS status = ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, sizeof buffer, &length);
    ZwClose(key);
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    if (!NT_SUCCESS(status) || info->Type != REG_DWORD || info->DataLength != 4)
        return defaultValue;
    std::uint32_t data;
    std::memcpy(&data, info->Data, 4);
    return data;
}

// Returns 1 when a DWORD was read and 0 otherwise; on 0 the caller's variable is left untouched,
// so it can be preset with a default.
int KxReadRegistryDwordA(const char* root, const char* subKey, const char* valueName, std::uint32_t* value)
{
    if (!root || !subKey || !valueName || !value)
        return 0;
    // Root and subkey are joined without a separator, so the root must end in a backslash, as
    // kRegistryMachineRootA does.
    std::string path = std::string(root) + subKey;
    // The narrow length is doubled to compare the converted path with the same 520-byte limit.
    if (path.size() * 2 > kRegistryPathBytes)
        return 0;
    ANSI_STRING pathA, valueA;
    RtlInitAnsiString(&pathA, path.c_str());
    RtlInitAnsiString(&valueA, valueName);
    UNICODE_STRING pathW{}, valueW{};
    int read = 0;
    // Each successful conversion allocates its wide string, hence the nesting: each string is
    // freed only on the path where its conversion succeeded.
    if (NT_SUCCESS(RtlAnsiStringToUnicodeString(&pathW, &pathA, TRUE))) {
        if (NT_SUCCESS(RtlAnsiStringToUnicodeString(&valueW, &valueA, TRUE))) {
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &pathW, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                       nullptr);
            HANDLE key = nullptr;
            if (NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes))) {
                alignas(8) UCHAR buffer[20] = {};
                ULONG length = 0;
                const NTSTATUS status =
                    ZwQueryValueKey(key, &valueW, KeyValuePartialInformation, buffer, sizeof buffer, &length);
                ZwClose(key);
                const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
                if (NT_SUCCESS(status) && info->Type == REG_DWORD && info->DataLength == 4) {
                    std::memcpy(value, info->Data, 4);
                    read = 1;
                }
            }
            RtlFreeUnicodeString(&valueW);
        }
        RtlFreeUnicodeString(&pathW);
    }
    return read;
}

void KxReadSettings(tagKXGlobal_Objs& b)
{
    auto read = [](const char16_t* name, std::uint32_t def) {
        return KxReadRegistryDword(kRegistryMachineRoot, kSettingsKey, name, def);
    };
    // Every value later indexes the 160 voice records or a level table: kept in range here.
    const std::uint32_t polyphony = std::min<std::uint32_t>(read(u"Polyphony", kDefaultPolyphony), kVoices);
    b.polyphony = static_cast<std::uint16_t>(polyphony);
    b.voiceLimit = b.polyphony;
    b.loadLimit = b.voiceLimit;
    const std::uint32_t transition = read(u"TransitionVoices", kDefaultTransitionVoices);
    // Transition voices take at most half the polyphony: the defaults 64 and 10 keep 10, while a
    // polyphony of 12 allows only 6.
    b.transitionVoices = static_cast<std::uint16_t>(std::min<std::uint32_t>(transition, polyphony / 2));
    // The setting is an enable but the flag means off, so any nonzero value clears the bit.
    if (read(u"DitherEnable", 1) != 0)
        b.engineFlags = static_cast<std::uint16_t>(b.engineFlags & ~kEngineDitherOff);
    else
        b.engineFlags = static_cast<std::uint16_t>(b.engineFlags | kEngineDitherOff);
    if (read(u"DitherType", 0) != 0)
        b.engineFlags = static_cast<std::uint16_t>(b.engineFlags | kEngineDitherType1);
    else
        b.engineFlags = static_cast<std::uint16_t>(b.engineFlags & ~kEngineDitherType1);
    const std::uint32_t attenuation = read(u"MasterAttn", 1);
    b.masterAttenuation = static_cast<std::uint16_t>(std::min<std::uint32_t>(attenuation, kMaxMasterAttenuation));
}

std::uint32_t KxEngineInit(KxDeviceExtension* ext)
{
    if (g_kx.block)
        return kInitAlreadyUp;
    if (!g_kx.arena)
        return kInitNoMemory;
    // Freeing engine memory also drops every view of it.
    auto fail = [&](tagKXGlobal_Objs*& block) {
        FreeEngineObjects();
        Free(block);
        return kInitNoMemory;
    };

    // Nothing is published until every step has succeeded, so a failed init leaves g_kx.block null
    // and a later attempt can start again.
    auto* block = Alloc<tagKXGlobal_Objs>(kTagGlob);
    if (!block)
        return fail(block);
    g_kx.hwOutput = Alloc<tagKXHwOutput>(kTagHwou);
    if (!g_kx.hwOutput)
        return fail(block);
    for (unsigned p = 0; p < kPorts; ++p) {
        g_kx.watch[p] = Alloc<tagKXControllerWatch>(kTagMa);
        g_kx.portState[p] = Alloc<tagKXPortState>(kTagHsit);
        if (!g_kx.watch[p] || !g_kx.portState[p])
            return fail(block);
    }
    g_kx.voices = Alloc<tagKXVoice>(kTagVoices, kVoiceTableBytes);
    g_kx.engineTable = Alloc<std::uint16_t>(kTagTable, kEngineTableEntries * sizeof(std::uint16_t));
    // Instances are cleared as they are inserted: the range itself needs no filling.
    g_kx.effectHeap = KxAllocLocked(kEffectHeapBytes, false, kTagEffects);
    if (!g_kx.voices || !g_kx.engineTable || !g_kx.effectHeap)
        return fail(block);

    tagKXGlobal_Objs& b = *block;
    const KernelAddr self = Address(block);
    b.hwOutput = Address(g_kx.hwOutput);
    b.portCount = 0;
    for (unsigned p = 0; p < kPorts; ++p) {
        b.ports[p].controllerWatch = Address(g_kx.watch[p]);
        b.ports[p].portState = Address(g_kx.portState[p]);
        ++b.portCount;
    }
    WriteStartValues(b, self);
    b.voiceTable = Address(g_kx.voices);
    // The view is made in the process that called init, so this must run in that caller's context.
    // Teardown later uses the address stored from it to remove the view.
    const CallerAddr voicesView = KxMapToUser(g_kx.voices, kVoiceTableBytes);
    if (!voicesView)
        return fail(block);
    b.voiceTableServer = ToServer(ToKernel(voicesView));
    // Each port starts with only its own bit set: port 0 gets 1, port 2 gets 4.
    for (unsigned p = 0; p < kPorts; ++p)
        b.portRouting[p] = static_cast<std::uint8_t>(1u << p);
    KxReadSettings(b);

    KxEngineContext ctx;
    if (!KxContextAttach(ctx, HostView(), self))
        return fail(block);
    g_kx.ctx = ctx;
    g_kx.ctx.activePolyphony = b.polyphony;
    // The mixer registers the built-in effects and takes its defaults before the first reset
    // sets up its output.
    if (!g_kx.mixer.init(g_kx.ctx, Address(g_kx.effectHeap), kEffectHeapBytes)) {
        // The context refers to memory about to be freed, so it is emptied first.
        g_kx.ctx = KxEngineContext{};
        return fail(block);
    }
    // The block has to be published before the reset, which returns without doing anything while
    // g_kx.block is null.
    g_kx.block = block;
    ext->block = block;
    g_kx.gmBound = false;
    KxEngineResetLocked();
    return 0;
}

// Uses the block and context unchecked, so the engine must be up, and render must be kept out
// because the voice table is rewritten in place.
void KxResetVoicesAndRings()
{
    KxEngineContext& ctx = g_kx.ctx;
    tagKXGlobal_Objs& b = *g_kx.block;
    std::memset(static_cast<void*>(ctx.voices), 0, kVoiceTableBytes);
    for (unsigned i = 0; i < kVoices; ++i) {
        // Clearing the table wiped these fields too, so each record gets its free state and its
        // own table index back.
        ctx.voices[i].state = kStateFree;
        ctx.voices[i].keyHeld = kKeyDown;
        ctx.voices[i].ownIndex = static_cast<std::uint16_t>(i);
    }
    b.legacyEventCount = 0;
    KxMidiWriteIndex(b).store(0, std::memory_order_relaxed);
    KxMidiReadIndex(b).store(0, std::memory_order_release);
    std::memset(b.midiRing, 0, sizeof b.midiRing);
    KxResetAllChannels(ctx);
    std::memset(b.programQueue, 0, sizeof b.programQueue);
    b.programQueueCount = b.programQueueWrite = b.programQueueRead = 0;
    std::memset(b.pendingProgramChanges, 0, sizeof b.pendingProgramChanges);
}

// Returns 0 when done or when the engine is down, and kStationFormatRefused when the mixer reports
// a failed output set-up. The voices and rings have been cleared even then.
std::uint32_t KxEngineReset()
{
    if (!g_kx.block || !g_kx.ctx.block)
        return 0;
    tagKXGlobal_Objs& b = *g_kx.block;
    KxResetVoicesAndRings();
    b.voiceLimitCountdown = 0;
    g_kx.render.resetState(g_kx.ctx);
    if (b.gmSynthEffects != 0)
        ResetGmEffects(b);
    // The output format the station has just put in the hardware-output block is checked
    // here: one the mixer cannot serve fails the output start.
    std::uint32_t setup = 0;
    g_kx.mixer.configure(g_kx.ctx, KXMIX_OUTPUT_SETUP, &setup);
    return setup != 0 ? kStationFormatRefused : 0;
}

// Must not be called with the render lock already held, since a spin lock is not recursive and the
// call would hang. The lock raises the IRQL to DISPATCH_LEVEL, so nothing reached from the reset
// may block.
std::uint32_t KxEngineResetLocked()
{
    KIRQL old;
    KeAcquireSpinLock(&g_kx.renderLock, &old);
    const std::uint32_t status = KxEngineReset();
    KeReleaseSpinLock(&g_kx.renderLock, old);
    return status;
}

void KxSetGmEffectTables(std::uint32_t tableBlock, std::uint32_t presetTable)
{
    if (!g_kx.block)
        return;
    // The caller passes arena offsets, which must equal the block's offset plus the two field
    // offsets exactly. Any other pair is ignored and an earlier binding stays in force.
    const std::uint32_t self = Address(g_kx.block).offset;
    // Both tables live in the block; nothing else is taken.
    if (tableBlock != self + offsetof(tagKXGlobal_Objs, gmEffectTableWord) ||
        presetTable != self + offsetof(tagKXGlobal_Objs, gmEffectPresets))
        return;
    // The addresses are copied, so later changes to the block's list have no effect until this is
    // called again. They are cleared at the next reset, not here.
    for (unsigned i = 0; i < kGmEffectBuffers; ++i)
        g_kx.gmBuffers[i] = g_kx.block->gmEffectBuffers[i];
    g_kx.gmBound = true;
}

std::uint32_t KxEngineTeardown(KxDeviceExtension* ext)
{
    if (!g_kx.block)
        return 0;
    // The render entry stops first, then the station stops calling it; a render call in
    // flight finishes before anything is freed.
    KxSetEngineUp(g_kx.ctx, false);
    KxDetachStation();
    KxStopRingTimer(ext);
    KIRQL old;
    // Taking and at once releasing the lock is only a wait: whoever holds it for rendering must
    // let go first. It has to follow the steps above, or a new render call could start after the
    // wait.
    KeAcquireSpinLock(&g_kx.renderLock, &old);
    KeReleaseSpinLock(&g_kx.renderLock, old);
    // Every effect instance goes before the range they live in.
    g_kx.mixer.shutdown(g_kx.ctx);

    // The local pointer keeps the block reachable for the unmapping and freeing below, while the
    // globals already show the engine as down.
    tagKXGlobal_Objs* block = g_kx.block;
    g_kx.block = nullptr;
    ext->block = nullptr;
    // The initialising process's view of the voice table goes when it asks for the
    // teardown; every other view of engine memory is dropped as the memory is freed.
    KxUnmapFromUser(g_kx.voices, CallerAddr(block->voiceTableServer.offset), kVoiceTableBytes);
    FreeEngineObjects();
    Free(block);
    g_kx.ctx = KxEngineContext{};
    g_kx.gmBound = false;
    return 0;
}

// The value lives outside the block, so it can be set while the engine is down and is kept across
// teardown and init.
void KxSetMasterVolume(std::uint32_t value) { g_kx.masterVolume = value; }
void KxGetMasterVolume(std::uint32_t* value) { *value = g_kx.masterVolume; }

// Blocks the caller for about half a second, so it must run at PASSIVE_LEVEL. The result is in
// whole megahertz, rounded down: 1,500,000,000 cycles in that time give 3,000.
std::uint32_t KxMeasureCpuClock()
{
    const ULONGLONG start = ReadTimeStampCounter();
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    // A negative due time is relative to now; a positive one would be an absolute system time.
    due.QuadPart = -kClockWait100ns;
    KeSetTimer(&timer, due, nullptr);
    // The timer lives on this stack frame, so the function must not return before it has expired.
    KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr);
    const ULONGLONG cycles = ReadTimeStampCounter() - start;
    return static_cast<std::uint32_t>(std::min<ULONGLONG>(cycles / kCyclesPerMhzHalfSecond, 0xFFFFFFFFull));
}

}  // namespace orbi::kx
