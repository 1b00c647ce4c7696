// The streaming configuration, the program-change service and the legacy General MIDI
// player (rl_gm_player.h), and the server's entry points for them (rl_seams.h).
#include "enginelink/rl_gm_player.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enginelink/rl_drivers.h"
#include "enginelink/rl_executor.h"
#include "enginelink/rl_file.h"
#include "enginelink/rl_log.h"
#include "enginelink/rl_midi.h"
#include "enginelink/rl_registry.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"

namespace orbi::rl {

using namespace orbi::kx;

// Six reverb presets for the synthesis path. Delays are the write positions (bytes, two per
// sample at 44,100 Hz; the engine halves them for 22,050 Hz output) with every read position 0:
// lines A and B hold up to 8,191 samples, the other seven up to 4,095. The comb line D sets the
// decay (gain g / 32,768 of feedback), A, B and E diffuse with a filter, F colours, G, H and I
// diffuse, J spreads the stereo image.
//                                           A      B      D      E     F     G     H     I     J
// reads 0 x 9; s; t; g; o
const std::array<std::uint16_t, kGmPresetRows * kGmPresetWords> kGmEffectPresetWords = {
    // 1 Room: about 0.5 s to fall 60 dB.
    2 * 557, 2 * 353, 2 * 1117, 2 * 211, 2 * 23, 2 * 149, 2 * 107, 2 * 71, 2 * 331,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0x5000, 2,
    // 2 Small hall: about 0.9 s.
    2 * 881, 2 * 523, 2 * 1601, 2 * 263, 2 * 29, 2 * 179, 2 * 131, 2 * 89, 2 * 409,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x5C00, 2,
    // 3 Medium hall: about 1.5 s.
    2 * 1213, 2 * 797, 2 * 2039, 2 * 307, 2 * 31, 2 * 223, 2 * 163, 2 * 109, 2 * 487,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x6400, 2,
    // 4 Large hall: about 2.8 s.
    2 * 2053, 2 * 1399, 2 * 2801, 2 * 401, 2 * 37, 2 * 277, 2 * 197, 2 * 131, 2 * 613,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x6C00, 2,
    // 5 Plate: dense, about 0.9 s.
    2 * 673, 2 * 421, 2 * 1327, 2 * 151, 2 * 17, 2 * 113, 2 * 83, 2 * 59, 2 * 283,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0x6000, 1,
    // 6 Cathedral: about 5 s, quieter.
    2 * 3001, 2 * 2207, 2 * 3967, 2 * 509, 2 * 43, 2 * 347, 2 * 241, 2 * 157, 2 * 761,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0x7000, 3,
};

std::array<std::uint8_t, kGmPresetTableBytes> RlGmEffectPresetBytes()
{
    std::array<std::uint8_t, kGmPresetTableBytes> out{};
    for (std::size_t i = 0; i < kGmEffectPresetWords.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(kGmEffectPresetWords[i]);
        out[2 * i + 1] = static_cast<std::uint8_t>(kGmEffectPresetWords[i] >> 8);
    }
    return out;
}

namespace {

constexpr std::uint32_t kEffectLongLine = 16384;
constexpr std::uint32_t kEffectShortLine = 8192;
constexpr unsigned kEffectLines = 9;
constexpr std::uint16_t kLegacyChannelTag = 0x6100;
constexpr std::uint16_t kLegacyChannelWord42 = 108;
constexpr std::uint16_t kLegacyChannelWord62 = 24;
constexpr std::uint8_t kAlternativeLayout = 3;
constexpr std::uint8_t kBlockedChannel = 255;
constexpr std::uint32_t kBankToken = 1;  // what the block holds for the bank file, per channel

// The slot program bytes: 18 of them from +47882.
std::uint8_t* SlotPrograms(tagKXGlobal_Objs& b)
{
    return reinterpret_cast<std::uint8_t*>(&b) + offsetof(tagKXGlobal_Objs, gmChannelBytes);
}
static_assert(offsetof(tagKXGlobal_Objs, gmChannelProgram) - offsetof(tagKXGlobal_Objs, gmChannelBytes) == kGmSlots);

// The reusable slots: from slot 2, as many as +48197 says, within the 18.
unsigned LastSlot(const tagKXGlobal_Objs& b)
{
    const unsigned reusable = b.gmState4 == 0 ? 1 : b.gmState4;
    return std::min<unsigned>(kGmFirstReusableSlot + reusable - 1, kGmSlots - 1);
}

// The first reusable slot carrying the free mark, else the last.
unsigned SlotSearch(tagKXGlobal_Objs& b)
{
    const unsigned last = LastSlot(b);
    for (unsigned s = kGmFirstReusableSlot; s <= last; ++s)
        if (SlotPrograms(b)[s] & kGmSlotFree)
            return s;
    return last;
}

std::string ReadConfigString(const char* value, DWORD limit)
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::string out;
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size <= limit) {
        std::string s(size, '\0');
        if (RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size) == ERROR_SUCCESS)
            out.assign(s.c_str());
    }
    RegCloseKey(key);
    return out;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// --- Configuration -----------------------------------------------------------------------------

void RlReadStreamConfigInto(tagKXGlobal_Objs& block)
{
    const DWORD rate = RlReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "RiverlinkSamplingRate", kDefaultStreamRate);
    const DWORD frame = RlReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "RiverlinkFrameSize", kDefaultStreamFrame);
    block.streamSampleRate = static_cast<std::uint16_t>(rate <= 0xFFFF ? rate : kDefaultStreamRate);
    block.streamFrameSize = static_cast<std::uint16_t>(frame <= 0xFFFF ? frame : kDefaultStreamFrame);
    (void)(ReadConfigString("Warnings", 64) == "YES");  // read as the system reads it; not used

    // The folder with its separator and terminator must fit the field.
    std::string folder = ReadConfigString("LibraryPath", 1024);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::memset(block.legacyConfigFolder, 0, sizeof block.legacyConfigFolder);
    if (folder.size() < sizeof block.legacyConfigFolder)
        std::memcpy(block.legacyConfigFolder, folder.data(), folder.size());
    else
        RlLogPrintf("Configuration: LibraryPath does not fit %zu bytes; no library folder.\r\n",
                    sizeof block.legacyConfigFolder - 1);
}

std::string RlLibraryFolder(const tagKXGlobal_Objs& block)
{
    const char* f = block.legacyConfigFolder;
    return std::string(f, strnlen(f, sizeof block.legacyConfigFolder));
}

// --- Program-change service ----------------------------------------------------------------------

void RlInitGmSlotTables(tagKXGlobal_Objs& b)
{
    for (tagKXGmProgram& p : b.gmPrograms) {
        p.state = 0;
        p.slot = kGmNoProgram;
    }
    std::memset(b.gmChannelProgram, kGmNoProgram, sizeof b.gmChannelProgram);
    const bool blockFirst = b.gmState2[0] == 0;
    if (blockFirst)
        std::memset(b.pendingProgramChanges, kBlockedChannel, sizeof b.pendingProgramChanges);
    const bool alternative = b.gmState3 == kAlternativeLayout;
    const unsigned percussion = alternative ? 15 : 9;
    b.gmState = static_cast<std::uint8_t>(percussion);
    // Slots the channels take hold no program yet; the one past them is the first to reuse.
    std::uint8_t* slots = SlotPrograms(b);
    std::memset(slots, 0x7F, kGmSlots);
    unsigned next = kGmFirstReusableSlot;
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        // The percussion channel plays the drum kit of slot 0; the others take slots 2, 3, ...
        const unsigned slot = ch == percussion ? 0 : next++;
        b.gmParameterSet[ch] = static_cast<std::uint8_t>(slot);
        if (blockFirst)
            b.pendingProgramChanges[ch] = 0;
    }
    slots[0] = slots[1] = kGmDrumKitProgram;
    next = std::min<unsigned>(next, kGmSlots - 1);
    slots[next] |= kGmSlotFree;
    b.gmRamState = static_cast<std::uint8_t>(next);
}

void RlServiceProgramChangeIn(tagKXGlobal_Objs& b, unsigned channel, unsigned program, unsigned count,
                              const RlLoadSlot& loadProgram, const RlGmNotify& notify)
{
    channel &= 0x0F;
    program &= 0x7F;
    unsigned oldSlot = 0, newSlot = program;
    if (!(b.engineFlags & kEngineSamplerMode)) {
        // DSP-station streaming leaves the slot tables alone: the notification then carries
        // old slot 0 and the program in the new slot's byte.
        std::uint8_t* slots = SlotPrograms(b);
        const auto reusable = [&](unsigned s) { return s >= kGmFirstReusableSlot && s <= LastSlot(b); };
        oldSlot = b.gmParameterSet[channel] < kGmSlots ? b.gmParameterSet[channel] : 0;
        const unsigned oldProgram = b.gmChannelProgram[channel];
        unsigned next = b.gmRamState;
        if (!reusable(next))
            next = SlotSearch(b);
        tagKXGmProgram& p = b.gmPrograms[program];
        // The channel's old program loses a use; its slot carries the free mark once unused.
        const auto dropOldUse = [&] {
            if (oldProgram < 128) {
                tagKXGmProgram& o = b.gmPrograms[oldProgram];
                if (o.state > 0)
                    --o.state;
                if (o.state == 0 && reusable(oldSlot) && (slots[oldSlot] & 0x7F) == oldProgram)
                    slots[oldSlot] |= kGmSlotFree;
            } else if (reusable(oldSlot) && oldSlot != newSlot) {
                slots[oldSlot] |= kGmSlotFree;  // the channel held no program
            }
        };
        if (!reusable(p.slot)) {
            // Into the next slot to reuse; the program it held loses it.
            newSlot = next;
            const unsigned held = slots[newSlot] & 0x7F;
            if (b.gmPrograms[held].slot == newSlot)
                b.gmPrograms[held].slot = kGmNoProgram;
            if (loadProgram)
                loadProgram(newSlot, program);
            if (p.state < 0xFF)
                ++p.state;
            p.slot = static_cast<std::uint8_t>(newSlot);
            b.gmChannelProgram[channel] = static_cast<std::uint8_t>(program);
            slots[newSlot] = static_cast<std::uint8_t>(program);
            dropOldUse();
            next = reusable(oldSlot) && (slots[oldSlot] & kGmSlotFree) ? oldSlot : SlotSearch(b);
        } else {
            newSlot = p.slot;
            if (p.state < 0xFF)
                ++p.state;
            b.gmChannelProgram[channel] = static_cast<std::uint8_t>(program);
            dropOldUse();
            slots[newSlot] = static_cast<std::uint8_t>(program);
            if (newSlot == next)
                next = SlotSearch(b);
        }
        b.gmRamState = static_cast<std::uint8_t>(next);
        b.gmParameterSet[channel] = static_cast<std::uint8_t>(newSlot);
    }
    RlProgramChangesServiced(b, channel, count);
    if (notify)
        notify(static_cast<WORD>(KXN_GM_PROGRAM), oldSlot << 16 | newSlot << 8 | channel);
}

// --- The legacy player -----------------------------------------------------------------------------

RlLegacyPlayer::RlLegacyPlayer(Arena& arena, tagKXGlobal_Objs& block, Services services)
    : m_arena(arena), m_block(block), m_services(std::move(services))
{
}

RlLegacyPlayer::~RlLegacyPlayer() { Release(); }

RlLegacyPlayer::Memory RlLegacyPlayer::Lock(std::uint32_t bytes, const char (&tag)[5])
{
    Memory m = m_services.lock ? m_services.lock(bytes, MakeTag(tag)) : Memory{};
    if (!m.user || !m.kernel || m_arena.bytes(m.user.offset, bytes) == nullptr)
        return Memory{};
    return m;
}

bool RlLegacyPlayer::ReadBank(std::uint64_t offset, void* out, std::uint32_t bytes) const
{
    return RlReadAll(m_bank, offset, out, bytes);
}

bool RlLegacyPlayer::LoadSlot(unsigned slot, unsigned program)
{
    if (slot >= kGmSlots || m_bank < 0)
        return false;
    Held& h = m_slots[slot];
    if (h.bytes == 0) {
        // Slots from 2 on get their buffer when a program first comes into them.
        const std::uint64_t bytes = 2ull * m_header.slotBudget;
        h.at = Lock(static_cast<std::uint32_t>(bytes), "ICac");
        if (!h.at.user)
            return false;
        h.bytes = static_cast<std::uint32_t>(bytes);
        m_block.gmRamSizes[0] += h.bytes;
    }
    auto* buffer = static_cast<std::uint8_t*>(m_arena.bytes(h.at.user.offset, h.bytes));
    const RlReadAt read = [this](std::uint64_t offset, void* out, std::uint32_t bytes) {
        return ReadBank(offset, out, bytes);
    };
    tagKXGmInstrument record;
    const bool ok = RlLoadLegacyProgram(read, program, slot < kGmFirstReusableSlot, buffer, h.bytes, h.at.kernel, record);
    if (!ok)
        RlLogPrintf("Legacy bank: program %u refused; slot %u stays silent.\r\n", program, slot);
    std::memcpy(&m_block.gmParameterSets[slot], &record, sizeof record);
    return ok;
}

bool RlLegacyPlayer::cacheActive() const { return (m_block.gmPlayerFlags & kGmPlayerCacheActive) != 0; }

WORD RlLegacyPlayer::Setup()
{
    // Effect presets and the channel map.
    const auto presets = RlGmEffectPresetBytes();
    std::memcpy(m_block.gmEffectPresets, presets.data(), presets.size());
    for (unsigned i = 0; i < 64; ++i)
        for (unsigned k = 0; k < 3; ++k)
            m_block.gmChannelMap[3 * i + k] = static_cast<std::uint8_t>(k);

    RlReadStreamConfigInto(m_block);
    const std::string folder = RlLibraryFolder(m_block);
    if (!FileExists(folder + "rivlink.bin")) {
        RlLogPrintf("Legacy set-up: %srivlink.bin is missing (7).\r\n", folder.c_str());
        return kGmSetupMissingFile;
    }
    const std::string bankPath = folder + "genmidi.rll";
    if (!FileExists(bankPath)) {
        RlLogPrintf("Legacy set-up: %s is missing (9).\r\n", bankPath.c_str());
        return kGmSetupMissingFile;
    }

    // Effect memory: two reverb lines, then seven delay lines.
    m_effects.at = Lock(kGmEffectMemoryBytes, "Old ");
    if (!m_effects.at.user)
        return kGmSetupNoMemory;
    m_effects.bytes = kGmEffectMemoryBytes;
    for (unsigned i = 0; i < kEffectLines; ++i) {
        const std::uint32_t at = i < 2 ? i * kEffectLongLine : 2 * kEffectLongLine + (i - 2) * kEffectShortLine;
        m_block.gmEffectBuffers[i] = KernelAddr(m_effects.at.kernel.offset + at);
    }
    if (m_services.setEffectTables)
        m_services.setEffectTables();
    const unsigned preset = m_block.gmEffectPreset;
    if (preset >= 1 && preset <= kGmPresetRows)
        std::memcpy(m_block.gmEffectParams, m_block.gmEffectPresets[preset - 1], sizeof m_block.gmEffectParams);

    // The left and right effect returns (legacy channel records 0 and 1).
    Held* returns[2] = {&m_left, &m_right};
    const char* tags[2] = {"LCha", "RCha"};
    for (unsigned r = 0; r < 2; ++r) {
        returns[r]->at = r == 0 ? Lock(kGmChannelBufferBytes, "LCha") : Lock(kGmChannelBufferBytes, "RCha");
        if (!returns[r]->at.user) {
            RlLogPrintf("Legacy set-up: no memory for %s.\r\n", tags[r]);
            return kGmSetupNoMemory;
        }
        returns[r]->bytes = kGmChannelBufferBytes;
        tagKXLegacyChannel& c = m_block.legacyChannels[r];
        c.tag = kLegacyChannelTag;
        c.channelA = static_cast<std::uint8_t>(r);
        c.channelB = static_cast<std::uint8_t>(r);
        for (unsigned q = 0; q < 4; ++q)
            c.buffers[q] = returns[r]->at.kernel.offset + q * (kGmChannelBufferBytes / 4);
        c.word42 = kLegacyChannelWord42;
        c.bufferBytes = kGmChannelBufferBytes;
        c.word62 = kLegacyChannelWord62;
    }

    // Sample buffers of the two drum kit slots.
    for (unsigned s = 0; s < 2; ++s) {
        m_slots[s].at = Lock(kGmDrumSlotBytes, "ICac");
        if (!m_slots[s].at.user)
            return kGmSetupNoMemory;
        m_slots[s].bytes = kGmDrumSlotBytes;
        m_block.gmRamSizes[1] += kGmDrumSlotBytes;
    }

    SetUpCache();

    // The bank: read only, and only a regular file (a FIFO would keep the server waiting).
    m_bank = ::open(bankPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (m_bank < 0 || ::fstat(m_bank, &st) != 0 || !S_ISREG(st.st_mode)) {
        RlLogPrintf("Legacy set-up: %s cannot be read.\r\n", bankPath.c_str());
        return kGmSetupMissingFile;
    }
    const RlReadAt read = [this](std::uint64_t offset, void* out, std::uint32_t bytes) {
        return ReadBank(offset, out, bytes);
    };
    if (!RlReadLegacyBankHeader(read, m_header)) {
        RlLogPrintf("Legacy set-up: %s is too short for its header.\r\n", bankPath.c_str());
        return kGmSetupMissingFile;
    }
    for (unsigned ch = 0; ch < kChannels; ++ch)
        m_block.gmSampleFileTokens[ch] = kBankToken;
    std::memcpy(m_block.gmKeyTable, m_header.keyTable, sizeof m_block.gmKeyTable);
    static_assert(sizeof(tagKXGlobal_Objs::gmKeyTable) == kLegacyKeyTableBytes);
    m_block.gmBlockSize = m_header.slotBudget;
    RlInitGmSlotTables(m_block);
    if (!LoadSlot(0, 0) || !LoadSlot(1, 1)) {
        RlLogPrintf("Legacy set-up: the drum kits of %s are refused.\r\n", bankPath.c_str());
        return kGmSetupMissingFile;
    }
    return kGmSetupOk;
}

void RlLegacyPlayer::Forget()
{
    m_forget = true;
    Release();
}

void RlLegacyPlayer::Release()
{
    auto give = [this](Held& h) {
        if (h.bytes && m_services.unlock && !m_forget)
            m_services.unlock(h.at, h.bytes);
        h = Held{};
    };
    for (unsigned s = 0; s < kGmSlots; ++s) {
        if (!m_slots[s].bytes)
            continue;
        const unsigned which = s < kGmFirstReusableSlot ? 1 : 0;
        const std::uint32_t count = m_block.gmRamSizes[which];
        m_block.gmRamSizes[which] = count >= m_slots[s].bytes ? count - m_slots[s].bytes : 0;
        give(m_slots[s]);
    }
    // The cache: off the lists before its area goes.
    tagKXWaveManager& wm = m_block.waveManager;
    wm.gmListServer = ServerAddr();
    wm.gmList = KernelAddr();
    wm.gmWavePoolList = ServerAddr();
    m_block.gmPlayerFlags &= ~kGmPlayerCacheActive;
    give(m_cache);
    give(m_left);
    give(m_right);
    give(m_effects);
    for (unsigned ch = 0; ch < kChannels; ++ch)
        m_block.gmSampleFileTokens[ch] = 0;
    if (m_bank >= 0)
        ::close(m_bank);
    m_bank = -1;
}

// --- The server's entry points ---------------------------------------------------------------------

namespace {

std::unique_ptr<RlLegacyPlayer> g_player;  // the message-server thread, in legacy mode

}  // namespace

void RlReadStreamConfig()
{
    if (tagKXGlobal_Objs* block = RlMappedBlock())
        RlReadStreamConfigInto(*block);
}

WORD RlInitLegacySynth()
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    Arena* arena = RlMappedArena();
    if (!block || !arena)
        return kGmSetupMissingFile;
    g_player.reset();
    if (!(block->engineFlags & kEngineGmSynth)) {
        block->gmState2[2] = 1;  // byte 47919
        return kGmSetupOk;
    }
    RlLegacyPlayer::Services services;
    services.lock = [](std::uint32_t bytes, ArenaTag tag) {
        RlLegacyPlayer::Memory m;
        RlLockUserBuffer(&m.user, &m.kernel, bytes, tag);
        return m;
    };
    services.unlock = [](const RlLegacyPlayer::Memory& m, std::uint32_t bytes) { RlUnlockUserBuffer(m.user, bytes, bytes); };
    services.setEffectTables = [] { return RlSetGmEffectTables() != FALSE; };
    g_player = std::make_unique<RlLegacyPlayer>(*arena, *block, std::move(services));
    return g_player->Setup();
}

void RlServiceProgramChange(DWORD channel, DWORD program, DWORD count)
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block)
        return;
    RlLoadSlot load;
    if (g_player)
        load = [](unsigned slot, unsigned p) { g_player->LoadSlot(slot, p); };
    RlServiceProgramChangeIn(*block, channel, program, count, load, [](WORD code, DWORD value) { RlNotifyWindows(code, value); });
}

// While DSP-station streaming is on the engine may still read the buffers: they are left to
// the engine's shutdown, which takes back everything the server locked.
void RlReleaseLegacyBuffers()
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (g_player && block && (block->engineFlags & kEngineSamplerMode))
        g_player->Forget();
    g_player.reset();
}

}  // namespace orbi::rl
