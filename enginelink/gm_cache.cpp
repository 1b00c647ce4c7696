// The General MIDI cache of the legacy player (rl_gm_player.h): the check of its Orb library,
// the load of the library's instruments into records in the cache area, and the block's lists
// of them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/core/kx_context.h"
#include "enginelink/download.h"
#include "enginelink/instrument_loader.h"
#include "enginelink/rl_gm_player.h"
#include "enginelink/rl_log.h"
#include "enginelink/rl_registry.h"
#include "platform/registry/registry.h"
#include "platform/riff/riff.h"

namespace orbi::rl {

using namespace orbi::kx;

namespace {

constexpr const char* kCheckDefaultLibrary = "gmram.kxa";  // the check's name for an empty or missing GMLibrary
constexpr const char* kPreloadDefaultLibrary = "GMRAM.KXA";
constexpr DWORD kDefaultLegacyMode = 1;
constexpr DWORD kDefaultRiverlinkPlayback = 0;
constexpr unsigned kPreloadEntries = 16;
// Instrument entries: low byte = program 1-128, high 16 bits = bank.
constexpr DWORD kFixedPreloads[kPreloadEntries] = {0x10001, 1, 7, 49, 3, 62, 53, 31, 51, 54, 63, 30, 26, 25, 55, 76};

bool IsRegularFile(const std::string& path)
{
    std::error_code e;
    return !path.empty() && std::filesystem::is_regular_file(path, e);
}

// The Preload values, written together when their key does not exist.
void WritePreloadDefaults()
{
    reg::Key key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kPreloadKey, 0, KEY_READ, key.Out()) == ERROR_SUCCESS)
        return;
    std::vector<reg::Value> values;
    const auto dword = [&](std::string name, DWORD d) {
        reg::Value v{std::move(name), REG_DWORD, std::vector<BYTE>(4)};
        std::memcpy(v.data.data(), &d, 4);
        values.push_back(std::move(v));
    };
    const std::string library = kPreloadDefaultLibrary;
    values.push_back({"GMLibrary", REG_SZ, std::vector<BYTE>(library.c_str(), library.c_str() + library.size() + 1)});
    dword("DrumBank", 1);
    dword("DrumPatch", 0);
    dword("DrumChannel", 10);
    dword("NumberOfFixedPreloads", kPreloadEntries);
    for (unsigned i = 0; i < kPreloadEntries; ++i)
        dword("PreloadFixed" + std::to_string(i), kFixedPreloads[i]);
    dword("NumberOfCachedPreloads", 0);
    for (unsigned i = 0; i < kPreloadEntries; ++i)
        dword("PreloadCached" + std::to_string(i), 0);
    if (!reg::WriteValues(HKEY_CURRENT_USER, kPreloadKey, values))
        RlLogPrintf("General MIDI cache: the Preload defaults could not be written.\r\n");
}

// What the cache's load writes for the loaded-instrument list (its heads, count and pool
// tables, and the allocator's and reservation's mirrors), kept to be put back: everything of
// the wave manager block but its flag word, which the set-up restores itself.
class RegularLists {
public:
    explicit RegularLists(const tagKXGlobal_Objs& b)
    {
        std::memcpy(&m_manager, &b.waveManager, sizeof m_manager);
        std::memcpy(m_memoryLists, b.memoryLists, sizeof m_memoryLists);
        m_scratch = b.streamScratch;
        m_loaderIndex = b.loaderIndex;
    }
    void PutBack(tagKXGlobal_Objs& b) const
    {
        constexpr std::size_t status = offsetof(tagKXWaveManager, dwStatus);
        constexpr std::size_t afterStatus = status + sizeof(tagKXWaveManager::dwStatus);
        auto* to = reinterpret_cast<std::uint8_t*>(&b.waveManager);
        const auto* from = reinterpret_cast<const std::uint8_t*>(&m_manager);
        std::memcpy(to, from, status);
        std::memcpy(to + afterStatus, from + afterStatus, sizeof m_manager - afterStatus);
        std::memcpy(b.memoryLists, m_memoryLists, sizeof m_memoryLists);
        b.streamScratch = m_scratch;
        b.loaderIndex = m_loaderIndex;
    }

private:
    tagKXWaveManager m_manager;
    std::uint8_t m_memoryLists[sizeof tagKXGlobal_Objs::memoryLists];
    ServerAddr m_scratch;
    std::uint8_t m_loaderIndex;
};

std::atomic_ref<std::uint32_t> StatusWord(tagKXGlobal_Objs& b)
{
    return KxBlockWord<std::uint32_t>(b, offsetof(tagKXGlobal_Objs, waveManager) + offsetof(tagKXWaveManager, dwStatus));
}

std::atomic_ref<std::uint16_t> Word18(tagKXGlobal_Objs& b) { return std::atomic_ref<std::uint16_t>(b.engineFlags); }

}  // namespace

std::string RlGmLibraryFile(const std::string& folder, const std::string& name)
{
    if (name.empty())
        return {};
    const std::string path = name.front() == '/' ? name : folder + name;
    if (IsRegularFile(path))
        return path;
    // The library's names are Windows names ("gmram.kxa", "GMRAM.KXA"): the same file in any case.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string wanted = AsciiLower(slash == std::string::npos ? path : path.substr(slash + 1));
    std::string found;
    std::error_code e;
    for (std::filesystem::directory_iterator it(dir, e), end; !e && it != end; it.increment(e)) {
        const std::string entry = it->path().filename().string();
        if (AsciiLower(entry) == wanted && (found.empty() || entry < found) && IsRegularFile(it->path().string()))
            found = entry;
    }
    return found.empty() ? path : (slash == std::string::npos ? found : path.substr(0, slash + 1) + found);
}

// --- The cache area --------------------------------------------------------------------------------

RlGmCacheArea::RlGmCacheArea(Arena& arena, link::RlBlock area, std::uint32_t bytes, std::uint32_t first)
    : m_arena(arena), m_area(area), m_bytes(bytes), m_used(std::min(first, bytes))
{
}

link::RlBlock RlGmCacheArea::Lock(std::uint32_t bytes, ArenaTag, link::RlPlacement)
{
    const std::uint64_t start = (std::uint64_t{m_used} + kGmCacheAlignment - 1) & ~std::uint64_t{kGmCacheAlignment - 1};
    if (start + bytes >= m_bytes)
        return {};
    const auto at = static_cast<std::uint32_t>(start);
    void* p = m_arena.bytes(m_area.user.offset + at, bytes);
    if (p == nullptr)
        return {};
    std::memset(p, 0, bytes);
    m_used = at + bytes;
    return {ServerAddr(m_area.user.offset + at), KernelAddr(m_area.kernel.offset + at)};
}

// --- The set-up ----------------------------------------------------------------------------------------

bool RlLegacyPlayer::CheckCacheLibrary()
{
    char name[260];
    RlReadUserString(kPreloadKey, "GMLibrary", name, sizeof name);
    const std::string file = RlGmLibraryFile(RlLibraryFolder(m_block), name[0] ? name : kCheckDefaultLibrary);
    bool ok = false;
    if (IsRegularFile(file)) {
        if (HMMIO h = mmioOpen(file.c_str(), MMIO_READ)) {
            MMCKINFO form{}, colh{};
            std::uint8_t count[4] = {};
            colh.ckid = mmioFOURCC('c', 'o', 'l', 'h');
            ok = mmioDescend(h, &form, nullptr, 0) == MMSYSERR_NOERROR && form.ckid == FOURCC_RIFF &&
                 mmioDescend(h, &colh, &form, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && colh.cksize >= 4 &&
                 mmioRead(h, count, 4) == 4 && riff::GetU32(count) == kGmCacheInstruments;
            mmioClose(h);
        }
    }
    if (!ok) {
        RlWriteDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", 1);
        m_block.gmPlayerFlags &= ~kGmPlayerCacheActive;
        return false;
    }
    m_block.gmPlayerFlags |= kGmPlayerCacheActive;
    return true;
}

void RlLegacyPlayer::SetUpCache()
{
    if (!CheckCacheLibrary())
        return;
    // While the records are made: no per-voice stream buffers (flag bit 9), and word 18's bit
    // 10. The wave manager's flags get back what they were (the load sets bits of its own
    // there); word 18, which the engine and the station write too, its bit 10.
    const std::uint32_t status = StatusWord(m_block).fetch_or(kWmGmCache);
    const std::uint16_t word18 = Word18(m_block).fetch_or(kEngineSamplerMode);
    const bool load = !(RlReadDword(HKEY_LOCAL_MACHINE, kConfigurationKey, "LegacyMode", kDefaultLegacyMode) != 0 &&
                        RlReadDword(HKEY_CURRENT_USER, kPlayerKey, "RiverlinkPlayback", kDefaultRiverlinkPlayback) != 0);
    const unsigned cached = load ? LoadCache() : 0;
    StatusWord(m_block).store(status);
    if (!(word18 & kEngineSamplerMode))
        Word18(m_block).fetch_and(static_cast<std::uint16_t>(~kEngineSamplerMode));
    if (load && cached == 0) {
        // Nothing to play from: the player goes without cache.
        m_block.gmPlayerFlags &= ~kGmPlayerCacheActive;
        if (m_cache.bytes && m_services.unlock)
            m_services.unlock(m_cache.at, m_cache.bytes);
        m_cache = Held{};
    }
}

unsigned RlLegacyPlayer::LoadCache()
{
    m_cache.at = Lock(kGmCacheBytes, "KXRa");
    if (!m_cache.at.user) {
        RlLogPrintf("General MIDI cache: no memory for its %u bytes.\r\n", kGmCacheBytes);
        return 0;
    }
    m_cache.bytes = kGmCacheBytes;
    WritePreloadDefaults();
    char name[260];
    RlReadUserString(kPreloadKey, "GMLibrary", name, sizeof name);  // without the check's default
    if (name[0] == '\0') {
        RlLogPrintf("General MIDI cache: GMLibrary names no library; nothing is cached.\r\n");
        return 0;
    }
    std::string path = RlGmLibraryFile(RlLibraryFolder(m_block), name);
    if (const std::string canonical = CanonicalPath(path); !canonical.empty())
        path = canonical;
    bool riff = false;
    if (HMMIO h = IsRegularFile(path) ? mmioOpen(path.c_str(), MMIO_READ) : nullptr) {
        MMCKINFO form{};
        riff = mmioDescend(h, &form, nullptr, 0) == MMSYSERR_NOERROR && form.ckid == FOURCC_RIFF;
        mmioClose(h);
    }
    if (!riff) {
        RlLogPrintf("General MIDI cache: the library \"%s\" does not open as a RIFF file; nothing is cached.\r\n",
                    path.c_str());
        return 0;
    }
    if (path.size() >= kGmCachePathBytes) {
        RlLogPrintf("General MIDI cache: the library's path is longer than %u bytes; nothing is cached.\r\n",
                    kGmCachePathBytes - 1);
        return 0;
    }
    std::memcpy(m_arena.bytes(m_cache.at.user.offset, kGmCachePathBytes), path.c_str(), path.size() + 1);

    // The records are made by a loader of their own over the area, which writes the block's
    // loaded-instrument list while it works: that list is put back afterwards.
    const RegularLists regular(m_block);
    RlGmCacheArea area(m_arena, {m_cache.at.user, m_cache.at.kernel}, kGmCacheBytes, kGmCachePathBytes);
    link::RlWaveManager memory(m_arena, m_block, area);
    link::RlInstrumentLoader loader(memory);
    unsigned count = 0, index = 0;
    std::uint16_t result = 0;
    for (; index == 0 || index < count; ++index) {
        link::RlLoadRequest request;
        request.path = path;
        request.index = static_cast<std::uint8_t>(index);
        link::RlRequirements need;
        result = link::RlComputeRequirements(loader, request, false, {}, need);
        if (result != 0)
            break;
        count = need.instruments;
        ServerAddr record;
        result = loader.LoadInstruments(request, need.tables, &record);
        if (result != 0)
            break;
    }
    loader.CloseFiles();
    const std::vector<ServerAddr> records = loader.Instruments();
    if (result == link::kRlNoMemory)
        RlLogPrintf("General MIDI cache: the area is full; %zu of the %u instruments of \"%s\" are cached, "
                    "instrument %u and the %u after it are not.\r\n",
                    records.size(), count, path.c_str(), index, count - index - 1);
    else if (result != 0 && count != 0)
        RlLogPrintf("General MIDI cache: instrument %u of \"%s\" cannot be loaded (0x%X); %zu of the %u instruments "
                    "are cached.\r\n",
                    index, path.c_str(), result, records.size(), count);
    else if (result != 0)
        RlLogPrintf("General MIDI cache: \"%s\" cannot be loaded (0x%X); nothing is cached.\r\n", path.c_str(), result);

    // The records to the cache list, the pool tables to the cache's table list.
    regular.PutBack(m_block);
    tagKXWaveManager& wm = m_block.waveManager;
    wm.gmListServer = records.empty() ? ServerAddr() : records.front();
    wm.gmList = records.empty() ? KernelAddr() : memory.KernelAddress(records.front());
    wm.gmWavePoolList = records.empty() ? ServerAddr() : loader.FirstPoolTable();
    return static_cast<unsigned>(records.size());
}

}  // namespace orbi::rl
