// The streaming configuration, the program-change service and the legacy General MIDI
// player: its effect presets and effect memory, its instrument slots loaded from the legacy
// bank "genmidi.rll", and its General MIDI cache: the instruments of an Orb library loaded
// into records in an area of engine memory of their own ("KXRa"), listed from block +25322
// (records) and +25354 (pool tables) apart from the loaded-instrument list.
//
// Player tables in the block (all bytes): +65 set when a channel's queued changes are all
// serviced; +66 slot of each channel; +82 queued changes per channel; +47737 next slot to
// reuse; +47882 program held by each of the 18 slots (bit 7: free for reuse; 254: a drum
// kit); +47900 program of each channel (255: none); +47916 percussion channel; +48197 number
// of reusable slots (from slot 2); +48850 per program a use count and its slot (255: none).
// The service reads these back from the block, so each is masked or checked where it is
// used.
//
// Thread: the message-server thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "enginelink/legacy_bank.h"
#include "enginelink/wave_memory.h"
#include "platform/arena/arena.h"
#include "platform/base/base.h"
#include "shared/kx_block.h"

namespace orbi::rl {

inline constexpr const char* kConfigurationKey = "Software\\Halden\\Riverlink\\Configuration";  // HKLM
inline constexpr const char* kPlayerKey = "Software\\Halden\\HaldenPlayer";                     // HKCU
inline constexpr const char* kPreloadKey = "Software\\Halden\\HaldenPlayer\\Preload";            // HKCU
inline constexpr DWORD kDefaultStreamRate = 22050;
inline constexpr DWORD kDefaultStreamFrame = 128;
inline constexpr unsigned kGmSlots = kx::kGmParameterSets;  // 18
inline constexpr unsigned kGmFirstReusableSlot = 2;
inline constexpr std::uint8_t kGmSlotFree = 0x80;
inline constexpr std::uint8_t kGmDrumKitProgram = 254;
inline constexpr std::uint8_t kGmNoProgram = 255;
inline constexpr std::uint32_t kGmEffectMemoryBytes = 90112;   // two reverb lines of 16 KiB, seven of 8 KiB
inline constexpr std::uint32_t kGmChannelBufferBytes = 4096;   // left and right effect returns
inline constexpr std::uint32_t kGmDrumSlotBytes = 0x20000;     // sample buffers of slots 0 and 1
inline constexpr std::uint32_t kGmCacheInstruments = 129;
inline constexpr std::uint32_t kGmCacheBytes = 627490;       // the cache area
inline constexpr std::uint32_t kGmCachePathBytes = 256;      // the library's path, at the area's start
inline constexpr std::uint32_t kGmCacheAlignment = 16;       // where each piece of the area starts
inline constexpr unsigned kGmPresetRows = 6;
inline constexpr unsigned kGmPresetWords = 22;
inline constexpr std::uint32_t kGmPresetTableBytes = kGmPresetRows * kGmPresetWords * 2;
static_assert(kGmPresetTableBytes == 264);

// Set-up results.
inline constexpr WORD kGmSetupOk = 0;
inline constexpr WORD kGmSetupNoMemory = 5;
inline constexpr WORD kGmSetupMissingFile = 17;

// The compiled-in effect presets of the General MIDI synthesis reverb: six rows of 22 words
// (write positions of lines A, B, D, E, F, G, H, I, J in bytes at 44,100 Hz; their read
// positions; the shift of lines A and B; the shift of lines E, G, H and I; the gain of the
// comb line D, 15-bit; the output shift, which is also the effect quality word).
extern const std::array<std::uint16_t, kGmPresetRows * kGmPresetWords> kGmEffectPresetWords;
// The same as the 264 bytes the block holds at +48586 (little-endian words).
std::array<std::uint8_t, kGmPresetTableBytes> RlGmEffectPresetBytes();

// The configuration read: rate and frame size into block +25252 and +25250 (values that do
// not fit the 16-bit words keep the defaults), the library folder into +47934 with a
// trailing separator (a folder that does not fit the 128 bytes with it and its terminator is
// refused: the field is left empty).
void RlReadStreamConfigInto(kx::tagKXGlobal_Objs& block);
// The library folder as the configuration read stored it ("" when none).
std::string RlLibraryFolder(const kx::tagKXGlobal_Objs& block);

// One serviced program change (channel 0-15, program 0-127, `count` changes of the
// channel's queue). `loadProgram` is called in legacy mode to load a program into a slot
// (null otherwise). Sends KXN_GM_PROGRAM through `notify`.
using RlLoadSlot = std::function<void(unsigned slot, unsigned program)>;
using RlGmNotify = std::function<void(WORD code, DWORD value)>;
void RlServiceProgramChangeIn(kx::tagKXGlobal_Objs& block, unsigned channel, unsigned program, unsigned count,
                              const RlLoadSlot& loadProgram, const RlGmNotify& notify);
// The slot tables at set-up (the percussion channel takes drum kit slot 0).
void RlInitGmSlotTables(kx::tagKXGlobal_Objs& block);

// The file of the General MIDI cache library `name` (relative names lie in the library folder
// `folder`): the file of that name in any case when none has it exactly; "" for no name.
std::string RlGmLibraryFile(const std::string& folder, const std::string& name);

// The cache area's allocator: pieces handed out from the bottom up, each zeroed and starting
// on kGmCacheAlignment bytes; a request that would reach the area's end gets nothing. Nothing
// goes back before the whole area does.
class RlGmCacheArea final : public link::RlBlockSource {
public:
    // `first` bytes at the area's start are kept (the library's path).
    RlGmCacheArea(Arena& arena, link::RlBlock area, std::uint32_t bytes, std::uint32_t first);
    link::RlBlock Lock(std::uint32_t bytes, ArenaTag tag, link::RlPlacement placement) override;
    void Unlock(const link::RlBlock&, std::uint32_t) override {}
    std::uint32_t used() const { return m_used; }

private:
    Arena& m_arena;
    link::RlBlock m_area;
    std::uint32_t m_bytes;
    std::uint32_t m_used;
};

// The legacy player of a server running in legacy synthesizer mode.
class RlLegacyPlayer {
public:
    struct Memory {
        ServerAddr user;
        KernelAddr kernel;
    };
    struct Services {
        std::function<Memory(std::uint32_t bytes, ArenaTag tag)> lock;
        std::function<void(const Memory&, std::uint32_t bytes)> unlock;
        std::function<bool()> setEffectTables;  // IOCTL_KX_SET_GM_EFFECT_TABLES
    };
    RlLegacyPlayer(Arena& arena, kx::tagKXGlobal_Objs& block, Services services);
    ~RlLegacyPlayer();  // releases what Release has not
    RlLegacyPlayer(const RlLegacyPlayer&) = delete;
    RlLegacyPlayer& operator=(const RlLegacyPlayer&) = delete;

    // Steps 2 to 8 of the set-up in legacy mode: 0, 17 (rivlink.bin or genmidi.rll missing, or
    // the bank refused) or 5 (no memory).
    WORD Setup();
    // A program (or, for slots 0 and 1, drum kit `program`) from the bank into a slot.
    bool LoadSlot(unsigned slot, unsigned program);
    // CleanupDriver: the cache and every buffer back, the counts at +47924 and +47928 lowered.
    void Release();
    // The same without giving the memory back (the engine's shutdown takes it).
    void Forget();

    bool cacheActive() const;
    std::uint32_t slotBufferBytes(unsigned slot) const { return slot < kGmSlots ? m_slots[slot].bytes : 0; }

private:
    Memory Lock(std::uint32_t bytes, const char (&tag)[5]);
    bool CheckCacheLibrary();
    // Steps of the cache's set-up: the check, then the load into the area unless LegacyMode
    // and RiverlinkPlayback are both on. A load that caches nothing leaves the player without
    // cache (+48274 bit 9 clear, the area given back).
    void SetUpCache();
    // Loads the library into the area; the instruments cached.
    unsigned LoadCache();
    bool ReadBank(std::uint64_t offset, void* out, std::uint32_t bytes) const;

    Arena& m_arena;
    kx::tagKXGlobal_Objs& m_block;
    Services m_services;
    struct Held {
        Memory at;
        std::uint32_t bytes = 0;
    };
    Held m_effects, m_left, m_right, m_cache;
    std::array<Held, kGmSlots> m_slots{};
    int m_bank = -1;
    bool m_forget = false;
    RlLegacyBankHeader m_header;
};

}  // namespace orbi::rl
