// SetRiverlinkControl and GetRiverlinkControl: the engine and streaming settings in the
// block and the registry, the extended codes, and General MIDI mode with its map file.
// Codes that allocate server memory or rewrite the download working area run only in the
// message server; another process sends them there through the mailbox.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/card_gate.h"
#include "enginelink/rivlink32.h"
#include "enginelink/rl_drivers.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_gm_map.h"
#include "enginelink/rl_loopback.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_registry.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "platform/khost/khost.h"
#include "shared/kx_requests.h"

namespace orbi::rl {

using namespace orbi::kx;

namespace {

// Carries out the control codes for both exported calls, which take the card gate and then split
// the codes at 0x1000 between BasicControl and RlExtendedControl. Most codes read or change the
// mapped block in place, and a few also use the registry. Polyphony, General MIDI mode and the
// wave manager reset are sent on by processes other than the server; RlServerControl runs the same
// three for the server under its own gate. The General MIDI map belongs to the server and is tied
// to one arena, so its address is used only after the arena's id has been compared. Results are
// words in which 0 means success.
constexpr const char* kConfigurationKey = "Software\\Halden\\Riverlink\\Configuration";  // HKLM
constexpr DWORD kDefaultSamplingRate = 22050;
constexpr DWORD kDefaultFrameSize = 128;
constexpr DWORD kHardwareKeyChars = 128;
constexpr unsigned kGmEffectPresets = 6;
constexpr unsigned kGmEffectParamBytes = 42;
constexpr std::uint32_t kSuspended = 0x20;  // wave manager flag bit 5

constexpr ArenaTag kGmMapTag = MakeTag("GMap");
constexpr std::uint32_t kPortGmMapLoaded = 0x2;  // port 0's flags (+2236) bit 1

std::atomic<bool> g_interfaceOpen{false};  // RLC_OPEN_INTERFACE, per process

// The map this server allocated (never taken back from the block's word), in the arena
// of this server's start: a later start in the same process has a new arena.
struct GmMap {
    KernelAddr addr;
    std::uint64_t arenaId = 0;
} g_gmMap;

// Both tests are needed: a server object must exist, and this process must be attached as the
// server.
bool IsServer()
{
    return RlTheServer() != nullptr && RlThisProcess().state == RlAttach::Server;
}

// The atomic views let one bit change without losing a change made to the others at the same time.
std::atomic_ref<std::uint16_t> Word18(tagKXGlobal_Objs& b) { return std::atomic_ref<std::uint16_t>(b.engineFlags); }
std::atomic_ref<std::uint32_t> WmFlags(tagKXGlobal_Objs& b)
{
    return std::atomic_ref<std::uint32_t>(b.waveManager.dwStatus);
}

// The type decides how many bytes reach the caller's buffer, 2 for a uint16_t and 4 for a
// uint32_t, which is why most callers spell it out. memcpy makes no demand on the buffer's
// alignment.
template <typename T>
WORD Put(void* out, T value)
{
    if (!out)
        return kRlBadArgument;
    std::memcpy(out, &value, sizeof value);
    return 0;
}

std::uint32_t GmPlayerFlags(const tagKXGlobal_Objs& b)
{
    std::uint32_t v;
    std::memcpy(&v, &b.gmPlayerFlags, sizeof v);
    return v;
}

void SetGmPlayerFlags(tagKXGlobal_Objs& b, std::uint32_t set, std::uint32_t clear)
{
    // Clearing comes before setting, so a bit named in both ends up set.
    const std::uint32_t v = (GmPlayerFlags(b) & ~clear) | set;
    std::memcpy(&b.gmPlayerFlags, &v, sizeof v);
}

// Port 0's own flags live in channel 9's flag dword (+2236).
void SetPortFlag(tagKXGlobal_Objs& b, std::uint32_t set, std::uint32_t clear)
{
    std::uint32_t v;
    std::memcpy(&v, &b.ports[0].channelFlags[9], sizeof v);
    v = (v & ~clear) | set;
    std::memcpy(&b.ports[0].channelFlags[9], &v, sizeof v);
}

std::uint32_t PortCap(const tagKXGlobal_Objs& b)
{
    std::uint32_t v;
    std::memcpy(&v, &b.portPolyphonyCap, sizeof v);
    return v;
}

// RiverlinkEnabled: in the configuration key, or (when it names one in HardwareKey) as one
// binary byte in another key of the machine root. A get answers 1 when nothing is stored.
WORD LegacyState(bool set, WORD value, void* out)
{
    if (!set && !out)
        return kRlBadArgument;
    HKEY key = nullptr;
    // Without the configuration key a set still returns 0 and a get answers 0. The default of 1
    // applies only when the key exists but holds no usable value. A get opens the key for reading
    // only.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, set ? KEY_ALL_ACCESS : KEY_READ, &key) != ERROR_SUCCESS)
        return set ? 0 : Put<std::uint16_t>(out, 0);
    char hardware[kHardwareKeyChars + 1] = {};
    DWORD type = 0, size = kHardwareKeyChars + 1;
    const bool named = RegQueryValueEx(key, "HardwareKey", nullptr, &type, reinterpret_cast<BYTE*>(hardware), &size) ==
                           ERROR_SUCCESS &&
                       type == REG_SZ;
    WORD result = 0;
    if (!named) {
        if (set) {
            // Only the low byte is kept, so 0x100 is stored as 0.
            const DWORD v = value & 0xFF;
            RegSetValueEx(key, "RiverlinkEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        } else {
            DWORD v = 1;
            DWORD vs = sizeof v;
            if (RegQueryValueEx(key, "RiverlinkEnabled", nullptr, &type, reinterpret_cast<BYTE*>(&v), &vs) !=
                    ERROR_SUCCESS ||
                type != REG_DWORD)
                v = 1;
            result = Put<std::uint16_t>(out, static_cast<std::uint16_t>(v));
        }
    } else {
        // A registry string may be stored without its terminator; the buffer has one character
        // more than the longest name for it.
        hardware[kHardwareKeyChars] = '\0';
        // The setting names a key; one that would leave the machine root is not followed.
        const bool safe = RlIsSafeSubKey(hardware);
        // A name that is not followed makes a set do nothing and still return 0, while a get
        // answers 1.
        if (set) {
            const std::uint8_t v = value & 0xFF;
            if (safe)
                RlWriteBinary(HKEY_LOCAL_MACHINE, hardware, "RiverlinkEnabled", &v, 1);
        } else {
            std::uint8_t v = 1;
            if (!safe || RlReadBinary(HKEY_LOCAL_MACHINE, hardware, "RiverlinkEnabled", &v, 1) != 1)
                v = 1;
            result = Put<std::uint16_t>(out, v);
        }
    }
    RegCloseKey(key);
    return result;
}

// Polyphony in the server: stream buffers for min(value, 160) voices; the polyphony itself
// only for a value the engine can take.
WORD SetPolyphony(tagKXGlobal_Objs& b, WORD value)
{
    const WORD voices = std::min<WORD>(value, kRlMaxPolyphony);
    WORD withBuffers = 0;
    // The limits take the number of voices that really got buffers, which the call reports. If it
    // fails they keep their old values.
    if (RlSetStreamVoices(voices, &withBuffers)) {
        b.voiceLimit = withBuffers;
        b.loadLimit = withBuffers;
    }
    // The buffers come first, even for a value refused here: 200 asks for buffers for 160 voices,
    // then returns an error and leaves the polyphony unchanged.
    if (value > kRlMaxPolyphony)
        return kRlBadArgument;
    b.polyphony = value;
    return 0;
}

// Presets are numbered 1-6 as the engine numbers them (row n - 1 of the table); 0 turns the
// General MIDI synthesis effects off and copies nothing.
WORD GmEffectPreset(tagKXGlobal_Objs& b, DWORD preset)
{
    if (preset > kGmEffectPresets)
        return kRlBadArgument;
    b.gmEffectPreset = static_cast<std::uint8_t>(preset);
    // With 0 the parameters of the last preset stay in the block.
    if (preset >= 1)
        std::memcpy(b.gmEffectParams, b.gmEffectPresets[preset - 1], kGmEffectParamBytes);
    return 0;
}

void LoadGmMap(tagKXGlobal_Objs& b, std::uint8_t* map)
{
    // One byte longer than the field and zeroed, so the path ends properly even when the text
    // fills the field.
    char path[sizeof b.textBuffer + 1] = {};
    std::memcpy(path, b.textBuffer, sizeof b.textBuffer);
    FILE* f = path[0] ? std::fopen(path, "rb") : nullptr;
    // Called with a null file too, when the path is empty or the file cannot be opened.
    RlReadGmMap(f, map);
    if (f)
        std::fclose(f);
}

// Codes whose get writes a value through `out`.
bool GetWrites(WORD code)
{
    // Legacy state is missing here because LegacyState checks the pointer itself. A get of any
    // other code outside this list returns 0 and writes nothing.
    switch (code) {
    case RLC_STREAM_MODE:
    case RLC_SAMPLING_RATE:
    case RLC_FRAME_SIZE:
    case RLC_POLYPHONY:
    case RLC_TRANSITION_VOICES:
    case RLC_DITHER_ENABLE:
    case RLC_GET_LEGACY_MODE:
    case RLC_GM_CACHE_STATE:
    case RLC_IDLE_SETTING:
    case RLC_GM_EFFECT_PRESET:
    case RLC_EFFECT_QUALITY:
    case RLC_POLYPHONY_CAP:
        return true;
    default:
        return false;
    }
}

WORD BasicControl(bool set, WORD code, WORD value, DWORD argument, void* out)
{
    // Handled before the block is fetched, so this setting works from the registry alone when no
    // engine is there.
    if (code == RLC_LEGACY_STATE)
        return LegacyState(set, value, out);
    tagKXGlobal_Objs* block = RlBlock();
    if (!block)
        return kRlBusy;
    tagKXGlobal_Objs& b = *block;
    // Tested before the switch so that a get without a buffer changes nothing; the rate and frame
    // size cases update the block before they write their answer.
    if (!set && !out && GetWrites(code))
        return kRlBadArgument;
    switch (code) {
    case RLC_STREAM_MODE:
        if (set)
            b.streamMode = value;
        return set ? 0 : Put<std::uint16_t>(out, b.streamMode);
    case RLC_SAMPLING_RATE:
    case RLC_FRAME_SIZE: {
        const bool rate = code == RLC_SAMPLING_RATE;
        const char* name = rate ? "RiverlinkSamplingRate" : "RiverlinkFrameSize";
        std::uint16_t& word = rate ? b.streamSampleRate : b.streamFrameSize;
        if (set) {
            word = value;
            RlWriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, name, value);
            return 0;
        }
        // A get trusts the registry over the block: it reads the stored value, or the default of
        // 22050 or 128, and refreshes the block's word with it. A set writes both.
        const auto v = static_cast<std::uint16_t>(
            RlReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, name, rate ? kDefaultSamplingRate : kDefaultFrameSize));
        word = v;
        return Put(out, v);
    }
    case RLC_POLYPHONY:
        if (!set)
            return Put<std::uint16_t>(out, b.polyphony);
        if (!IsServer())
            return RlSendCommand(KXCMD_SET_POLYPHONY, value, argument, false);
        return SetPolyphony(b, value);
    case RLC_TRANSITION_VOICES:
        if (set) {
            // Held to half the polyphony at this moment: with a polyphony of 64, a request for 40
            // becomes 32. No error is returned for the cut.
            const std::uint16_t v = std::min<std::uint16_t>(value, static_cast<std::uint16_t>(b.polyphony / 2));
            b.transitionVoices = v;
            b.transitionVoicesSetting = v;
            return 0;
        }
        return Put<std::uint16_t>(out, b.transitionVoices);
    case RLC_DITHER_ENABLE:
        if (set) {
            // The stored bit means dither off, so a non-zero value clears it and the get turns it
            // round again.
            if (value != 0)
                Word18(b).fetch_and(static_cast<std::uint16_t>(~kEngineDitherOff));
            else
                Word18(b).fetch_or(kEngineDitherOff);
            return 0;
        }
        return Put<std::uint32_t>(out, (Word18(b).load() & kEngineDitherOff) ? 0 : 1);
    // Reading and writing the legacy mode are separate codes; each returns 0 and does nothing when
    // used in the other direction. The write takes the full argument, not the word value.
    case RLC_GET_LEGACY_MODE:
        return set ? 0 : Put<std::uint32_t>(out, RlReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", 1));
    case RLC_SET_LEGACY_MODE:
        if (set)
            RlWriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", argument);
        return 0;
    case RLC_GM_CACHE_STATE:
        return set ? 0 : Put<std::uint32_t>(out, (GmPlayerFlags(b) & kGmPlayerCacheActive) ? 1 : 0);
    case RLC_IDLE_SETTING:
        if (set) {
            // Ignored while any port is open, though the caller still gets 0.
            if (!RlAnyPortOpen(b))
                b.synthEffectsOn = static_cast<std::uint16_t>(argument & 0xFFFF);
            return 0;
        }
        return Put<std::uint32_t>(out, b.synthEffectsOn);
    case RLC_GM_EFFECT_PRESET:
        return set ? GmEffectPreset(b, argument) : Put<std::uint32_t>(out, b.gmEffectPreset);
    case RLC_EFFECT_QUALITY:
        if (set) {
            // From 86 up gives level 1, 43 to 85 level 2, and 42 or less level 3.
            b.effectQuality = argument > 85 ? 1 : argument >= 43 ? 2 : 3;
            return 0;
        } else {
            const std::uint16_t q = b.effectQuality;
            // Answers one value for each level, chosen so that setting it again gives the same
            // level: 100 is stored as 1 and reads back as 128, which is 1 again.
            return Put<std::uint32_t>(out, q == 1 ? 128 : q == 2 ? 64 : 16);
        }
    case RLC_POLYPHONY_CAP:
        if (set) {
            // A larger value is cut to the maximum without an error, unlike the polyphony itself,
            // which refuses it.
            b.portPolyphonyCap = std::min<DWORD>(value, kRlMaxPolyphony);
            return 0;
        }
        return Put<std::uint16_t>(out, static_cast<std::uint16_t>(PortCap(b)));
    default:
        return 0;
    }
}

// Finds the address of offset 0 by asking for the first allocation and stepping back, so that
// arena offsets can be added to it directly. That byte must be reachable.
std::uint8_t* ArenaBase(Arena& arena) { return static_cast<std::uint8_t*>(arena.bytes(kArenaFirstAllocation, 1)) - kArenaFirstAllocation; }

// Copies the caller's request, turns its arena offsets into pointers and has RlLookupCells find
// the cells. Without streaming, a valid pointer gets kRlNotAvailable and a null one
// kRlBadArgument.
WORD FindRegions(tagKXGlobal_Objs& b, void* pointer)
{
    if (!(WmFlags(b).load() & kWmStreaming))
        return pointer ? kRlNotAvailable : kRlBadArgument;
    if (!pointer)
        return kRlBadArgument;
    RlcFindRegions request;
    std::memcpy(&request, pointer, sizeof request);
    Arena* arena = RlThisProcess().arena;
    if (!arena || !request.output || request.channel >= kChannels)
        return kRlBadArgument;
    const auto* region = static_cast<const tagKXKeyRegion*>(arena->bytes(request.region, sizeof(tagKXKeyRegion)));
    std::uint32_t stateAddr = request.portState;
    // A request without a port state uses that of port 0.
    if (stateAddr == 0)
        std::memcpy(&stateAddr, &b.ports[0].portState, sizeof stateAddr);
    const auto* state = static_cast<const tagKXPortState*>(arena->bytes(stateAddr, sizeof(tagKXPortState)));
    if (!region || !state)
        return kRlBadArgument;
    std::uint32_t voicesAddr;
    std::memcpy(&voicesAddr, &b.voiceTable, sizeof voicesAddr);
    // May be null, and is deliberately left out of the check above: RlLookupCells then counts
    // every voice as free.
    const auto* voices = static_cast<const tagKXVoice*>(arena->bytes(voicesAddr, sizeof(tagKXVoice) * kVoices));
    std::uint8_t cells[kRlcFindRegionsOutputBytes] = {};
    // Each request is looked up as a note on at key 64; only the channel and the velocity come
    // from the caller. A failed lookup is reported as a count of 0, not as an error.
    if (RlLookupCells(ArenaBase(*arena), arena->size(), *region, *state, KernelAddr(stateAddr), voices,
                      request.channel, 64, request.velocity, true, cells) != 0)
        cells[0] = 0;
    // The full output size is copied whatever the count, so the caller's buffer must hold all of
    // it.
    std::memcpy(request.output, cells, sizeof cells);
    return 0;
}

// Extended codes that only the server runs.
WORD ServerExtended(WORD code, WORD value)
{
    switch (code) {
    case RLC_RESET_WAVE_MANAGER:
        RlResetWaveManager(value);
        return 0;
    case RLC_GM_MODE:
        return RlSetGmMode(value != 0);
    default:
        return 0;
    }
}

}  // namespace

// Switches the mode bit and manages the map behind it. Switching off frees the map; switching on
// allocates one if needed, names it in the block and fills it from the file.
WORD RlSetGmMode(bool on)
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block || !IsServer())
        return kRlNotAvailable;
    tagKXGlobal_Objs& b = *block;
    Arena& arena = kh::HostArena();
    // An address from an earlier arena is dropped without a free, since in the present arena it
    // would name other memory. This has to happen before the address is used below.
    if (g_gmMap.arenaId != arena.id())
        g_gmMap = GmMap{KernelAddr(), arena.id()};
    if (!on) {
        SetGmPlayerFlags(b, 0, kGmPlayerGmMode);
        if (g_gmMap.addr)
            arena.Free(g_gmMap.addr);
        g_gmMap.addr = KernelAddr();
        b.preloadState = 0;
        SetPortFlag(b, 0, kPortGmMapLoaded);
        return 0;
    }
    // Read before the next line sets the bit, or it would always be true.
    const bool wasOn = (GmPlayerFlags(b) & kGmPlayerGmMode) != 0;
    SetGmPlayerFlags(b, kGmPlayerGmMode, 0);
    const bool existed = static_cast<bool>(g_gmMap.addr);
    if (!existed) {
        g_gmMap.addr = arena.Allocate(kGmMapBytes, kGmMapTag, kGmMapTag);
        if (!g_gmMap.addr)
            return 5;  // no memory: General MIDI mode stays on without a map
    }
    b.preloadState = g_gmMap.addr.offset;
    // The file is read unless the map existed and the mode was already on. Switching on twice
    // therefore reads it once, while off and on again reads it anew.
    if (!(existed && wasOn)) {
        if (auto* map = static_cast<std::uint8_t*>(arena.bytes(g_gmMap.addr.offset, kGmMapBytes)))
            LoadGmMap(b, map);
    }
    SetPortFlag(b, kPortGmMapLoaded, 0);
    return 0;
}

// Says that this server has map memory in the present arena; it tells nothing about what the map
// holds.
bool RlGmMapLoaded()
{
    return IsServer() && g_gmMap.addr && g_gmMap.arenaId == kh::HostArena().id();
}

// Copies out one slot's name and record. On false neither output has been changed.
bool RlGmMapEntry(std::uint32_t index, std::string& name, kx::tagFileInfo& record)
{
    if (!RlGmMapLoaded() || index >= kGmMapSlots)
        return false;
    // Arena memory: any client could have written it since it was read from the file.
    const auto* map = static_cast<const std::uint8_t*>(kh::HostArena().bytes(g_gmMap.addr.offset, kGmMapBytes));
    if (!map)
        return false;
    const auto* text = reinterpret_cast<const char*>(map + index * kGmMapNameBytes);
    // The length is bounded by the slot; a name that fills it has no terminator and is refused, as
    // are an empty one and one beginning with 0xFF.
    const std::size_t length = strnlen(text, kGmMapNameBytes);
    if (length == 0 || length == kGmMapNameBytes || static_cast<std::uint8_t>(text[0]) == 0xFF)
        return false;
    name.assign(text, length);
    // All the names come first, then all the records, so a record is found past the whole name
    // table.
    const std::uint8_t* r = map + kGmMapSlots * kGmMapNameBytes + index * kGmMapRecordBytes;
    // The order of these pointers is the layout of the record: entry k is the dword at byte 4 * k,
    // so streamsNeeded is read from byte 4 and bitmapRef from byte 44. Reordering them would mix
    // up the fields.
    std::uint32_t* fields[] = {&record.recordSize, &record.streamsNeeded, &record.wavesUsed, &record.instruments,
                               &record.regions,    &record.cells,         &record.loops,     &record.streamBufferBytes,
                               &record.engineMemoryBytes, &record.instrumentIndex, &record.poolEntries, &record.bitmapRef};
    for (std::size_t k = 0; k < std::size(fields); ++k)
        std::memcpy(fields[k], r + 4 * k, 4);
    // The value just read is replaced, so callers never receive a bitmap reference out of the map.
    record.bitmapRef = 0;
    return true;
}

WORD RlServerControl(WORD code, WORD value)
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block || !IsServer())
        return kRlNotAvailable;
    const orbi::CardGateScope gate(RlCardGate());
    if (code == RLC_POLYPHONY)
        return SetPolyphony(*block, value);
    if (code == RLC_GM_MODE || code == RLC_RESET_WAVE_MANAGER)
        return ServerExtended(code, value);
    // Any other code is an error here, whereas the exported calls answer 0 to codes they do not
    // know.
    return kRlBadArgument;
}

// Serves both exported calls. A set arrives with a null pointer, so codes that answer through it
// return kRlBadArgument, while codes that only act work from either call.
WORD RlExtendedControl(WORD code, WORD value, DWORD, void* pointer)
{
    if (code == RLC_GET_GLOBAL_OBJS) {
        RlHoldCardForView();
        // With no block the caller receives a null pointer and still a result of 0, so the pointer
        // itself has to be tested.
        return Put<void*>(pointer, RlBlock());
    }
    if (code == RLC_GET_VERSION)
        return Put<std::uint16_t>(pointer, kRivlinkVersion);
    // Closing needs no engine: one that went away would leave the interface open for good.
    if (code == RLC_CLOSE_INTERFACE)
        return g_interfaceOpen.exchange(false) ? 0 : kRlNotAvailable;
    tagKXGlobal_Objs* block = RlBlock();
    if (!block)
        return kRlNotAvailable;
    tagKXGlobal_Objs& b = *block;
    switch (code) {
    case RLC_QUERY_STATUS:
        return Put(pointer, RlcStatus{WmFlags(b).load(), b.waveManager.layoutVersion, b.waveManager.loadedInstruments});
    case RLC_OPEN_INTERFACE: {
        // Tested before the flag is taken, otherwise a failed open would leave the interface
        // marked as open.
        if (!pointer)
            return kRlBadArgument;
        if (g_interfaceOpen.exchange(true))
            return kRlInterfaceOpen;
        RlHoldCardForView();
        const std::uint32_t view = RlThisProcess().view;
        // The two addresses are 32-bit sums of this process's view base and the field offsets.
        return Put(pointer, RlcInterface{0, view + static_cast<std::uint32_t>(offsetof(tagKXGlobal_Objs, waveManager)),
                                         view + static_cast<std::uint32_t>(offsetof(tagKXGlobal_Objs, engineRecordSize))});
    }
    case RLC_FIND_REGIONS:
        return FindRegions(b, pointer);
    case RLC_GET_WAVE_MANAGER:
        RlHoldCardForView();
        return Put<void*>(pointer, &b.waveManager);
    case RLC_GET_ENGINE_BLOCK:
        RlHoldCardForView();
        return Put<void*>(pointer, reinterpret_cast<std::uint8_t*>(&b) + offsetof(tagKXGlobal_Objs, engineRecordSize));
    case RLC_STREAM_SYNC:
        RlStopAllVoices();
        return 0;
    case RLC_SUSPEND:
        // The flag and the hold are set before the voices are stopped. Resume clears the two and
        // does not bring any voice back.
        WmFlags(b).fetch_or(kSuspended);
        std::atomic_ref<std::uint16_t>(b.hold).store(1);
        RlStopAllVoices();
        return 0;
    case RLC_RESUME:
        WmFlags(b).fetch_and(~kSuspended);
        std::atomic_ref<std::uint16_t>(b.hold).store(0);
        return 0;
    case RLC_GET_GM_FLAG6:
        return Put<std::uint16_t>(pointer, (GmPlayerFlags(b) >> 6) & 1);
    case RLC_GET_GM_BLOCK:
        RlHoldCardForView();
        return Put<void*>(pointer, reinterpret_cast<std::uint8_t*>(&b) + offsetof(tagKXGlobal_Objs, gmPlayerWord));
    case RLC_MIDI_LOOP:
        if (value == kLoopEnd)
            return kRlBadArgument;  // only the server's clean-up ends the loopback thread
        return SignalMidiLoop(value);
    case RLC_RESET_WAVE_MANAGER:
    case RLC_GM_MODE:
        // The code travels as the command's argument, so one mailbox command carries both of
        // these.
        if (!IsServer())
            return RlSendCommand(KXCMD_RIVERLINK_CONTROL, value, code, false);
        return ServerExtended(code, value);
    case RLC_GET_LOADING_REQUIREMENTS: {
        // The record and the path are this process's: it reads the file itself.
        if (!pointer)
            return kRlBadArgument;
        RlcLoadingRequirements request;
        // Copied before its pointers are tested, so the values tested are the ones used.
        std::memcpy(&request, pointer, sizeof request);
        if (!request.path || !request.info)
            return kRlBadArgument;
        return RlLoadingRequirements(request.path, request.info, request.scope);
    }
    default:
        return 0;
    }
}

}  // namespace orbi::rl

using namespace orbi::rl;

RIVLINK_API WORD SetRiverlinkControl(WORD code, WORD value, DWORD argument)
{
    const orbi::CardGateScope gate(RlCardGate());
    if (code >= 0x1000)
        return RlExtendedControl(code, value, argument, nullptr);
    return BasicControl(true, code, value, argument, nullptr);
}

RIVLINK_API WORD GetRiverlinkControl(WORD code, WORD value, void* out)
{
    const orbi::CardGateScope gate(RlCardGate());
    // The word value is passed on from a get as well, because codes such as RLC_MIDI_LOOP read it
    // from either call.
    if (code >= 0x1000)
        return RlExtendedControl(code, value, 0, out);
    return BasicControl(false, code, value, 0, out);
}
