#include "enginectl/kx_wave.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "enginectl/kx_device.h"
#include "enginectl/kx_file.h"
#include "enginectl/kx_link.h"
#include "enginectl/kx_request.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

constexpr std::uint16_t kMinWaveRate = 11025;
constexpr std::uint16_t kBendRangeOfWaves = 10;  // semitones, the record's word at +572
constexpr std::uint32_t kPrograms = 128;
constexpr std::uint32_t kBanks = 128 * 128;  // MSB x 128 + LSB

// The last bank and program, counting down, that no other loaded instrument takes (drum
// kits count by their bank without the drum mark, as a program change matches them). A bank
// loaded later keeps its own numbers: the loader moves an instrument only off a taken location.
// False when every location is taken or the list cannot be read.
bool FreeLocation(const kx::tagKXGlobal_Objs* block, DWORD own, std::uint32_t& bank, std::uint32_t& program)
{
    std::vector<DWORD> handles(DWORD{block->waveManager.loadedInstruments} + 16u, 0);
    if (!KxGetLoadedList(handles.data(), static_cast<DWORD>(handles.size())))
        return false;
    std::vector<std::vector<bool>> taken;
    for (DWORD h : handles) {
        if (h == 0)
            break;
        if (h == own)
            continue;
        const std::uint32_t b = KxGetBankNumber(h) & ~kx::kBankDrum, p = KxGetInstNumber(h) & 0xFF;
        if (b >= kBanks || p >= kPrograms)
            continue;
        if (taken.size() <= b)
            taken.resize(b + 1);
        if (taken[b].empty())
            taken[b].assign(kPrograms, false);
        taken[b][p] = true;
    }
    for (std::uint32_t b = kBanks; b-- > 0;)
        for (std::uint32_t p = kPrograms; p-- > 0;)
            if (b >= taken.size() || taken[b].empty() || !taken[b][p]) {
                bank = b;
                program = p;
                return true;
            }
    return false;
}

}  // namespace

CKXWave::CKXWave()
{
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    if (!block)
        return;
    m_block = block;
    m_waveManager = &block->waveManager;
    m_engineBlock = reinterpret_cast<std::uint8_t*>(block) + 16;
}

CKXWave::~CKXWave() = default;

bool CKXWave::IsHandleValid(const kx::tagKXWave* handle) { return handle && KxIsHandleValid(KxViewHandle(handle)); }

bool CKXWave::IsValidWaveFormat(const char* path)
{
    KXWAVEFORMATEX format{};
    return path && CKXWaveFile(path).GetFormat(&format) && format.wBitsPerSample == 16 &&
           format.nSamplesPerSec >= kMinWaveRate;
}

kx::tagKXWave* CKXWave::CreateWaveInstrument()
{
    if (!m_block) {
        m_lastError = kKxEngineNotLoaded;
        return nullptr;
    }
    m_lastError = CKxRequest(m_block).Send(kx::KXCMD_DOWNLOAD_INSTRUMENT, 0, 0, [this] {
        kx::tagKXDownloadRequest& r = m_block->download;
        r.requestLength = kCreateRequestBytes;
        r.flags = kCreateFlags;
        r.port = 0;
        r.channel = 0;
        r.instrumentIndex = 0;
        r.sharedPoolTable = ServerAddr();
        r.path[0] = '\0';
        r.result = 0;
    });
    if (m_lastError != 0)
        return nullptr;
    // The loader leaves the new record there; another writer may have taken the mailbox since,
    // so the record must be a single-wave instrument.
    kx::tagKXWave* view = KxMapInstrument(m_block->download.result);
    if (!view)
        return nullptr;
    if (!(view->flags & kx::kWaveOneCasePerKey)) {
        KxUnmapObject(KxViewHandle(view), view, kx::kWaveRecordBytes);
        return nullptr;
    }
    view->globalParms.bendRange = kBendRangeOfWaves;
    // The loader leaves it at bank 0, program 0: a bank loaded before holds that location (a
    // program change would find the bank's first instrument), one loaded after would have
    // its first instrument moved on, and each one after it in turn.
    std::uint32_t bank = 0, program = 0;
    if (FreeLocation(m_block, KxViewHandle(view), bank, program)) {
        view->program = program;
        view->bank = bank;
    }
    m_view = view;
    return view;
}

bool CKXWave::DownloadWave(kx::tagKXWave* handle, const char* path, int key)
{
    if (!m_block || key < 0 || key >= static_cast<int>(kx::kKeys) || !path || !IsHandleValid(handle) ||
        !IsValidWaveFormat(path))
        return false;
    m_lastError = KxSendDownloadRequest(m_block, path, kAddFlags, 0, static_cast<BYTE>(key), 0, -1, KxViewHandle(handle));
    SetSubregionParameters(handle, key);
    return m_lastError == 0;
}

bool CKXWave::FreeWaveInstrument(kx::tagKXWave* handle)
{
    const bool valid = m_block && IsHandleValid(handle);
    if (valid) {
        const DWORD server = handle->handle.offset;
        KxReleaseInstrument(handle);
        m_lastError = CKxRequest(m_block).Send(kx::KXCMD_FREE_INSTRUMENT, server, 0);
    }
    m_view = nullptr;
    return valid;
}

bool CKXWave::GetWaveAssignments(kx::tagKXWave* handle, BYTE* buffer)
{
    if (!buffer)
        return false;
    std::memset(buffer, 0, kx::kKeyTableSlots);
    if (!IsHandleValid(handle))
        return false;
    const auto* slots = reinterpret_cast<const std::uint8_t*>(handle) + offsetof(kx::tagKXWave, keyRegions);
    for (unsigned key = 0; key < kx::kKeyTableSlots; ++key) {
        std::uint32_t listAddress;
        std::memcpy(&listAddress, slots + 4 * key, 4);
        auto* list = static_cast<kx::tagKXKeyRegion*>(KxMapObject(listAddress, sizeof(kx::tagKXKeyRegion)));
        if (!list)
            continue;
        const std::uint32_t cases = std::min<std::uint32_t>(std::uint32_t{list->link.caseCount}, kx::kMaxCases);
        for (std::uint32_t c = 0; c < cases && !buffer[key]; ++c) {
            const std::uint32_t regionAddress = list->cases[c].offset;
            auto* region = static_cast<kx::tagRegion*>(KxMapObject(regionAddress, sizeof(kx::tagRegion)));
            if (!region)
                continue;
            if (region->wave.offset != 0)
                buffer[key] = 1;
            KxUnmapObject(regionAddress, region, sizeof(kx::tagRegion));
        }
        KxUnmapObject(listAddress, list, sizeof(kx::tagKXKeyRegion));
    }
    return true;
}

void CKXWave::UseSynthFilters(int on)
{
    if (on == m_synthFilters)
        return;
    m_synthFilters = on;
    if (m_view)
        for (int key = 0; key < static_cast<int>(kx::kKeys); ++key)
            SetSubregionParameters(m_view, key);
}

void CKXWave::SetSubregionParameters(const kx::tagKXWave* view, int key)
{
    KxSetSubregionParams(view, static_cast<DWORD>(key), static_cast<DWORD>(m_synthFilters));
}
