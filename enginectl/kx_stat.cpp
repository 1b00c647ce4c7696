/*
 * Lets a client steer and watch the live engine through the shared block: operating mode, memory
 * setup, GM patch path, effects, voice count and a usage estimate. Objects are counted in shared
 * state, and the last one destroyed restores the normal stream buffers and clears the active
 * capability bit. Simple settings are written into the block after a liveness test, preloading
 * goes through the command mailbox, and channel calls use a temporary CMPort.
 * AutoConfigureSynthesizer has to run before SetGMPatchDirFilePath, because it sets the
 * m_lowMemory that selects the path argument.
 */
#include "enginectl/kx_stat.h"

#include <atomic>
#include <cstring>
#include <string>

#include <unistd.h>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "enginectl/kx_request.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink_midi.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

constexpr std::uint64_t kLowMemoryBytes = 60000000;
constexpr const char* kGmPatchFile = "gmpatchs.dat";
constexpr std::uint32_t kCapabilityActive = 0x2;  // capability word (+48274) bit 1
constexpr int kEffectPresets = 6;
constexpr std::size_t kPresetRowBytes = 44;
constexpr std::size_t kPresetParamBytes = 42;

// The counter is a plain word in shared state, so each access here goes through this atomic view.
std::atomic_ref<std::uint32_t> StatCount(KxctlSharedState* shared)
{
    return std::atomic_ref<std::uint32_t>(shared->statObjects);
}

std::uint32_t Capabilities(const kx::tagKXGlobal_Objs* b)
{
    std::uint32_t v;
    std::memcpy(&v, &b->gmPlayerFlags, sizeof v);
    return v;
}

void SetCapabilities(kx::tagKXGlobal_Objs* b, std::uint32_t set, std::uint32_t clear)
{
    // Clearing comes before setting, so a bit named in both masks ends up set.
    const std::uint32_t v = (Capabilities(b) & ~clear) | set;
    std::memcpy(&b->gmPlayerFlags, &v, sizeof v);
}

// Stream buffer sizes: normal or low-memory.
void SetStreamBuffers(kx::tagKXWaveManager& wm, bool low)
{
    // Bit 2 doubles the read limit in either mode. The limit is half the stream buffer with the
    // bit and a quarter without: 0x8000 or 0x4000 of 0x10000 in low-memory mode.
    const bool bit2 = (wm.streamFlags & 0x4) != 0;
    wm.streamParam = low ? 0x4000 : 0x8000;
    wm.streamBufferSize = low ? 0x10000 : 0x20000;
    wm.streamReadLimit = low ? (bit2 ? 0x8000 : 0x4000) : (bit2 ? 0x10000 : 0x8000);
}

std::uint64_t PhysicalMemory(const kx::tagKXWaveManager& wm)
{
    if (wm.physicalMemory != 0)  // as the link library measured it
        return wm.physicalMemory;
    // sysconf gives -1 on failure. The result is then 0, which AutoConfigureSynthesizer takes as
    // low memory.
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
}

}  // namespace

namespace orbi::kxctl {

// For 32 voices, effects on in mode 1 and figure 10: f is 816 - 230 = 586, e is 34, and 34 * 586 /
// 256 gives 77. The GM cache flag halves that to 38; with neither flag set it drops to 19.
int KxCpuUsageEstimate(unsigned voices, bool effectsOn, unsigned effectsMode, unsigned figure, std::uint32_t flags)
{
    // Figure 35 still gives 11, but 36 would go below zero and wrap in unsigned arithmetic, hence
    // the cut to 0.
    const unsigned f = figure < 36 ? 816 - 23 * figure : 0;
    unsigned e;
    if (!effectsOn)
        e = voices < 2 ? 0 : voices - 2;
    else if (effectsMode == 1)
        e = voices + 2;
    else
        e = voices;
    e &= 0xFF;
    unsigned usage = e * f / 256;
    // The cache flag is tested first, so a pending download makes no difference while it is set.
    if (flags & kx::kWmGmCache)
        usage /= 2;
    else if (!(flags & kx::kWmDownloadPending))
        usage /= 4;
    return static_cast<int>(usage);
}

// Figures from 86 up give 1, 43 to 85 give 2, and 42 or less gives 3.
int KxEffectQuality(int figure) { return figure > 85 ? 1 : figure > 42 ? 2 : 3; }

}  // namespace orbi::kxctl

CKXStat::CKXStat()
{
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    if (!block)
        return;
    auto* bytes = reinterpret_cast<std::uint8_t*>(block);
    m_block = block;
    m_waveManager = &block->waveManager;
    m_engineBlock = bytes + 16;
    m_capabilities = bytes + offsetof(kx::tagKXGlobal_Objs, gmPlayerWord);
    m_effectPresets = bytes + offsetof(kx::tagKXGlobal_Objs, gmEffectPresets);
    if (KxctlSharedState* shared = KxctlShared())
        StatCount(shared).fetch_add(1);
}

CKXStat::~CKXStat()
{
    if (!m_block)
        return;
    KxctlSharedState* shared = KxctlShared();
    // Without the shared state there is no count to consult, so the object acts as the last one.
    bool last = true;
    if (shared) {
        std::atomic_ref<std::uint32_t> count = StatCount(shared);
        std::uint32_t n = count.load();
        // A failed exchange reloads n, and the loop stops at 0 so the count cannot wrap. On
        // success n still holds the value before the decrement, so 1 means this was the last
        // object.
        while (n != 0 && !count.compare_exchange_weak(n, n - 1)) {
        }
        last = n <= 1;
    }
    if (last && KxEngineLive(m_block)) {  // a dead engine's block is nobody's
        SetStreamBuffers(*m_waveManager, false);
        SetCapabilities(m_block, 0, kCapabilityActive);
    }
}

bool CKXStat::IsKXActiveMode() const { return KxEngineLive(m_block) && (m_block->engineFlags & kx::kEngineSamplerMode) != 0; }

// Both values of `active` set the sampler-mode flag; the argument decides only the GM cache bit,
// which is set for false. SetRLActiveMode is the call that clears the flag.
void CKXStat::SetKXActiveMode(bool active)
{
    if (!KxEngineLive(m_block))
        return;
    SetCapabilities(m_block, kCapabilityActive, 0);
    KxSetEngineFlags(m_block, kx::kEngineSamplerMode, true);
    KxSetStatusBits(m_block, kx::kWmGmCache, !active);
    m_block->masterAttenuation = 5;
}

void CKXStat::SetRLActiveMode()
{
    if (!KxEngineLive(m_block))
        return;
    KxSetStatusBits(m_block, kx::kWmGmCache, false);
    KxSetEngineFlags(m_block, kx::kEngineSamplerMode, false);
    m_block->masterAttenuation = 2;
}

WORD CKXStat::SetGMMode(bool on) { return ::SetRiverlinkControl(RLC_GM_MODE, on ? 1 : 0, 0); }

bool CKXStat::SetGMPatchDirFilePath(const char* directory, const char* fullPath)
{
    if (!KxEngineLive(m_block))
        return false;
    // A null or empty full path ends as an empty text, which replaces any path stored earlier.
    std::string path;
    if (m_lowMemory) {
        path = directory ? directory : "";
        // Adds the separator only where it is missing. An empty directory gets none, as that would
        // turn the bare file name into a path at the root.
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += kGmPatchFile;
    } else {
        path = fullPath ? fullPath : "";
    }
    if (!path.empty()) {
        path = KxServerPath(path, sizeof m_block->textBuffer);
        if (path.empty())
            return false;  // never cut
    }
    std::memcpy(m_block->textBuffer, path.c_str(), path.size() + 1);
    return true;
}

void CKXStat::AutoConfigureSynthesizer()
{
    if (!KxEngineLive(m_block))
        return;
    // Exactly kLowMemoryBytes still counts as low memory.
    m_lowMemory = PhysicalMemory(*m_waveManager) > kLowMemoryBytes ? 0 : 1;
    if (m_lowMemory)
        SetStreamBuffers(*m_waveManager, true);
    const std::uint16_t setting = m_block->loadLimit;
    ::SetRiverlinkControl(RLC_POLYPHONY, setting, 0);
    // Below 24 voices the reserve comes from the setting, divided first and so always even: 20 and
    // 22 both give 10. Otherwise it is 12.
    const std::uint16_t reserve = m_block->polyphony < 24 ? static_cast<std::uint16_t>(setting / 4 * 2) : 12;
    m_block->transitionVoices = reserve;
    m_block->transitionVoicesSetting = reserve;
}

WORD CKXStat::PreloadInstruments(const DWORD* list)
{
    if (!list || list[0] > kMaxPreload)
        return kKxBadArgument;
    if (!KxEngineLive(m_block))
        return kKxEngineNotLoaded;
    // One count word and 12 bytes per entry: 3 entries make 40 bytes. The caller's list must
    // really be that long, since it is copied whole. The limit tested above keeps the count
    // bounded before this product.
    const DWORD size = list[0] * 12 + 4;
    return CKxRequest(m_block).SendWithPayload(kx::KXCMD_PRELOAD, list, 0, size);
}

bool CKXStat::AttachDrumsToChannel(int channel)
{
    if (channel >= 0)
        KxAttachDrums(static_cast<DWORD>(channel));
    return false;
}

bool CKXStat::GetWaveAssignments(BYTE* buffer, const GUID* guid) { return KxWaveAssignmentsByGuid(buffer, guid); }

bool CKXStat::AssignNewPatchBank(const GUID* guid, DWORD bank, DWORD program)
{
    kx::tagKXWave* view = guid ? KxFindInstrumentByGuid(guid) : nullptr;
    if (!view)
        return false;
    view->bank = bank;
    view->program = program;
    // The instrument found is held until this call, so each path that got one has to reach it.
    KxReleaseInstrument(view);
    return true;
}

BOOL CKXStat::SetChannelBank(int channel, DWORD bank) { return CMPort(0, m_block).SetChannelBank(channel, bank); }

BOOL CKXStat::SetChannelControl(int channel, DWORD bits, bool set)
{
    return CMPort(0, m_block).SetChannelControl(channel, bits, set);
}

DWORD CKXStat::GetChannelControl(int channel) const { return CMPort(0, m_block).GetChannelControl(channel); }

int CKXStat::GetCurVoices() const { return KxEngineLive(m_block) ? m_block->activeVoices : 0; }

int CKXStat::GetCurCPUUsage() const
{
    if (!KxEngineLive(m_block))
        return 0;
    // Only the low byte of legacyVersionWord is used as the figure; from 36 up the estimate is 0.
    return KxCpuUsageEstimate(m_block->activeVoices, m_block->synthEffectsOn != 0, m_block->gmSynthEffects,
                              m_block->legacyVersionWord & 0xFF, KxStatus(m_block));
}

bool CKXStat::ConfigureEffectsModule(int preset, int processorFigure)
{
    if (!KxEngineLive(m_block) || preset < 0 || preset > kEffectPresets)
        return false;
    m_block->gmEffectPreset = static_cast<std::uint8_t>(preset);
    // Preset 0 only switches the effects off; the quality and parameters of the previous preset
    // stay in the block.
    if (preset == 0) {
        m_block->synthEffectsOn = 0;
        return true;
    }
    m_block->synthEffectsOn = 1;
    m_block->effectQuality = static_cast<std::uint16_t>(KxEffectQuality(processorFigure));
    // Presets count from 1 and rows from 0, so preset 3 starts at byte 88. Rows are 44 bytes apart
    // but only the first 42 are copied.
    std::memcpy(m_block->gmEffectParams, m_effectPresets + (preset - 1) * kPresetRowBytes, kPresetParamBytes);
    return true;
}
