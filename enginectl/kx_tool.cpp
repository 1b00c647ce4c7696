/*
 * Gives the editor access to the engine's loaded instruments through records mapped into this
 * process. CKXTool opens the editor interface, looks up a record and binds a CInstr to it; the
 * CInstr then owns that view until it is unbound. Records refer to each other by engine address,
 * so CInstr turns each one into a user pointer before following it, and the region pointers it
 * hands out can go to a CKXRegion for changes. Whether the interface is open is kept in the
 * library's shared state, not in the CKXTool object, while each CKXTool keeps its own last error.
 */
#include "enginectl/kx_tool.h"

#include <algorithm>
#include <cstring>

#include "enginectl/kx_device.h"
#include "enginectl/kx_link.h"
#include "enginectl/kxctl_state.h"
#include "platform/devio/devio.h"
#include "shared/kx_requests.h"

using namespace orbi;
using namespace orbi::kxctl;

namespace {

// One byte for the voice count and 128 for the entries after it. A layered list spends two bytes
// on a voice, so 64 of its voices fit.
constexpr unsigned kReplyBytes = 129;
// Controller rows of the snapshot a tagHistoryInfo reports, in its order.
constexpr unsigned kHistoryRows[5] = {64, 1, 2, 4, 67};

// Stops at the first zero byte or at `size`, so a field filled to its last byte without a
// terminator is not read past its end.
std::string Bounded(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// --- CInstr ---------------------------------------------------------------------------------------

CInstr::CInstr() = default;

CInstr::~CInstr() { Unbind(); }

// Takes over `view`, which Unbind gives back. The interface and snapshot pointers are kept without
// copying what they point to, so both must outlive the binding.
void CInstr::Bind(const RlcInterface* iface, kx::tagKXWave* view, const kx::tagCCData* snapshot, DWORD portState)
{
    Unbind();
    m_interface = iface;
    m_view = view;
    m_snapshot = snapshot;
    m_portState = portState;
}

// Releases the view at most once: a second call finds m_view null. That lets CKXTool unbind before
// a lookup and the destructor unbind again.
void CInstr::Unbind()
{
    if (m_view)
        KxReleaseInstrumentView(m_view);
    m_interface = nullptr;
    m_view = nullptr;
    m_snapshot = nullptr;
    m_portState = 0;
}

void* CInstr::Rebase(DWORD address, std::size_t bytes) const
{
    void* p = KxObjectToUser(m_view, address, 1);
    Arena* arena = devio::CallerArena();
    // The whole range must lie in the arena, not just its first byte; an address near the end
    // would otherwise yield a record whose tail is outside.
    return p && arena && arena->contains(p, bytes) ? p : nullptr;
}

std::string CInstr::GetName() const { return m_view ? Bounded(m_view->name, sizeof m_view->name) : "empty"; }

std::string CInstr::GetFilePath() const { return m_view ? Bounded(m_view->path, sizeof m_view->path) : std::string(); }

int CInstr::GetMidiChannel() const { return m_view ? m_view->channel : 255; }

DWORD CInstr::GetNumberOfSamples() const { return m_view ? m_view->sampleCount : 0; }

// Rounds down: a memorySize of 2047 gives 1, and 1023 gives 0.
DWORD CInstr::GetCacheSize() const { return m_view ? m_view->memorySize / 1024 : 0; }

tagGlobalParms* CInstr::GetGlobalParameters() const { return m_view ? &m_view->globalParms : nullptr; }

// The region's articulation address is resolved against this instrument's view, so `region` must
// come from the same instrument.
tagParameters* CInstr::GetParameters(const tagRegion* region) const
{
    if (!m_view || !region)
        return nullptr;
    return static_cast<tagParameters*>(Rebase(region->articulation.offset, sizeof(tagParameters)));
}

int CInstr::BlockInstrument(bool block)
{
    if (!m_view)
        return 0;
    const std::uint16_t flags = m_view->flags;
    m_view->flags = block ? static_cast<std::uint16_t>(flags | kx::kWaveBlocked)
                          : static_cast<std::uint16_t>(flags & ~kx::kWaveBlocked);
    return 1;
}

int CInstr::GetControllerState(tagHistoryInfo* history) const
{
    if (!m_view)
        return 0;
    // An instrument bound by bank and program has no snapshot; it answers 1 and leaves `history`
    // as it was.
    if (!m_snapshot || !history)
        return 1;
    const unsigned channel = m_view->channel;
    if (channel >= kx::kChannels)
        return 0;  // the engine's byte: no channel of the snapshot
    std::uint8_t values[5];
    // Rows go by controller number and columns by channel: on channel 2, values[4] comes from
    // rows[67][2] and lands in softPedal.
    for (unsigned i = 0; i < 5; ++i)
        values[i] = m_snapshot->rows[kHistoryRows[i]][channel];
    std::memcpy(history, values, sizeof values);
    return 1;
}

int CInstr::GetAllRegion(int key, int* count, tagRegion** regions) const
{
    if (!m_view || !(m_view->flags & kx::kWaveOwnFormat) || !count || key < 0 || key >= static_cast<int>(kx::kKeys))
        return 0;
    const auto* list = static_cast<const kx::tagKXKeyRegion*>(
        Rebase(m_view->keyRegions[key].offset, sizeof(kx::tagKXKeyRegion)));
    if (!list) {
        // *count still holds the caller's array size here, so the entries must be cleared before
        // it is set to 0.
        for (int i = 0; regions && i < *count; ++i)
            regions[i] = nullptr;
        *count = 0;
        return 0;
    }
    // The count comes from shared memory; the cap keeps the loop below inside the `cases` array.
    const int n = static_cast<int>(std::min<std::uint32_t>(std::uint32_t{list->link.caseCount}, kx::kMaxCases));
    // A null array serves as a size query. With 3 regions and room for 2, *count becomes 3 and the
    // result is 0.
    if (!regions || *count < n) {
        *count = n;
        return 0;
    }
    // An address that Rebase refuses leaves a null entry that is still counted, so callers must
    // test each pointer.
    for (int i = 0; i < n; ++i)
        regions[i] = static_cast<tagRegion*>(Rebase(list->cases[i].offset, sizeof(tagRegion)));
    *count = n;
    return 1;
}

int CInstr::GetRegion(int key, int velocity, int* count, tagRegion** regions) const
{
    return GetRegion(key, velocity, nullptr, count, regions);
}

// Asks the engine which cases sound, then turns the case indexes of its reply into regions through
// the same key list that GetAllRegion walks.
int CInstr::GetRegion(int key, int velocity, tagHistoryInfo*, int* count, tagRegion** regions) const
{
    if (!m_view || !(m_view->flags & kx::kWaveOwnFormat) || !count || key < 0 || key >= static_cast<int>(kx::kKeys))
        return 0;
    // Zeroed so that a reply left unfilled reads as no voices.
    std::uint8_t reply[kReplyBytes] = {};
    const DWORD listAddress = m_view->keyRegions[key].offset;
    const auto* list = static_cast<const kx::tagKXKeyRegion*>(Rebase(listAddress, sizeof(kx::tagKXKeyRegion)));
    if (!list) {
        for (int i = 0; regions && i < *count; ++i)
            regions[i] = nullptr;
        *count = 0;
        return 0;
    }
    // The mask keeps the velocity within 0-127: 130 would be sent as 2.
    const bool sent = KxGetRegions(listAddress, m_portState, m_view->channel, static_cast<DWORD>(velocity) & 0x7F,
                                   reply, kReplyBytes);
    // The reply: the number of voices, then their case indexes in voice order, a layered list
    // putting a marker after each. Markers, indexes outside the list and indexes naming no case
    // are left out; the walk stays inside the reply.
    const unsigned voices = std::min<unsigned>(reply[0], kx::kMaxCases);
    const std::uint32_t cases = std::min<std::uint32_t>(std::uint32_t{list->link.caseCount}, kx::kMaxCases);
    // At most `voices` entries are taken, and that is capped at kMaxCases, so `n` cannot run past
    // this array.
    tagRegion* found[kx::kMaxCases];
    int n = 0;
    unsigned taken = 0;
    // Example with 6 cases: the reply 2, 3, marker, 9, marker keeps case 3, skips the marker,
    // counts 9 as the second voice but drops it, and ends with n = 1.
    for (unsigned i = 1; i < kReplyBytes && taken < voices; ++i) {
        const unsigned index = reply[i];
        if (index == kx::kLayerMarker)
            continue;
        // Counted before the range check, so a dropped index still uses up its voice and the walk
        // does not read beyond the announced ones.
        ++taken;
        if (index >= cases)
            continue;
        if (auto* r = static_cast<tagRegion*>(Rebase(list->cases[index].offset, sizeof(tagRegion))))
            found[n++] = r;
    }
    // The caller's array size must be saved before *count is overwritten with the number found.
    const int room = *count;
    *count = n;
    if (!regions || room < n)
        return sent ? 1 : 0;
    // Fills the array to the caller's full size, with nulls after the regions found; GetAllRegion
    // leaves such entries alone.
    for (int i = 0; i < room; ++i)
        regions[i] = i < n ? found[i] : nullptr;
    return 1;
}

// --- CKXRegion ------------------------------------------------------------------------------------

bool CKXRegion::GetLoopPoints(_rloop* loop) const
{
    return m_region && KxGetLoop(m_region->articulation.offset, loop);
}

bool CKXRegion::SetLoopPoints(_rloop* loop)
{
    return m_region && KxSetLoop(m_region->articulation.offset, loop);
}

// Every check comes before the first write, so a refused change leaves the old link whole. The
// pool index in the parameters and both addresses in the region have to name the same wave.
int CKXRegion::ChangeWaveLink(const kx::tagKXWave* view, int wave)
{
    if (!m_region || !view || wave < 0 || static_cast<std::uint32_t>(wave) >= view->sampleCount)
        return 0;
    Arena* arena = devio::CallerArena();
    // Table entries are 8 bytes, a presence word and then the wave's handle: wave 3 starts at byte
    // 24.
    auto* entry = static_cast<const std::uint32_t*>(KxObjectToUser(view, view->waveTable.offset + 8u * wave, 0));
    if (!entry || !arena || !arena->contains(entry, 8))
        return 0;
    std::uint32_t present, handle;
    // Copied into locals so that both addresses below are built from one reading of the handle,
    // even if another process changes the entry.
    std::memcpy(&present, entry, 4);
    std::memcpy(&handle, reinterpret_cast<const std::uint8_t*>(entry) + 4, 4);
    if (present == 0)
        return 0;
    auto* params = static_cast<tagParameters*>(KxObjectToUser(view, m_region->articulation.offset, 1));
    if (!params || !arena->contains(params, sizeof *params))
        return 0;
    params->poolWave = static_cast<std::uint32_t>(wave);
    m_region->waveServer = ServerAddr(handle);
    // The engine starts a voice from the kernel address of the wave record: it is the same
    // number, and without it the region went on sounding its old wave.
    m_region->wave = KernelAddr(handle);
    return 1;
}

// --- CKXTool --------------------------------------------------------------------------------------

CKXTool::CKXTool()
{
    // Without a block the pointers stay null, and the instrument lookups then answer
    // kKxInterfaceNotOpen.
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    if (!block)
        return;
    m_block = block;
    m_waveManager = &block->waveManager;
    m_engineBlock = reinterpret_cast<std::uint8_t*>(block) + 16;
}

CKXTool::~CKXTool() = default;

bool CKXTool::OpenInterface()
{
    if (!KxEngineLive(m_block))
        m_lastError = kKxEngineNotLoaded;
    else if (!(KxStatus(m_block) & kx::kWmStreaming))
        m_lastError = kKxNotAvailable;
    else {
        m_lastError = ::GetRiverlinkControl(RLC_OPEN_INTERFACE, 0, &m_interface);
        // Set only after the link library has accepted the open, since the instrument lookups rely
        // on this flag.
        if (m_lastError == 0)
            KxctlSetEditorOpen(true);
    }
    return m_lastError == 0;
}

bool CKXTool::CloseInterface()
{
    if (KxctlEditorOpen()) {
        m_lastError = ::GetRiverlinkControl(RLC_CLOSE_INTERFACE, 0, nullptr);
        // A refused close leaves the flag set, so the close can be tried again.
        if (m_lastError == 0)
            KxctlSetEditorOpen(false);
    }
    return m_lastError == 0;
}

bool CKXTool::IsInterfaceOpen() const { return KxctlEditorOpen(); }

bool CKXTool::GetInstrumentOnPort(CInstr* instr, int channel, int port)
{
    if (!instr) {
        m_lastError = kKxBadArgument;
        return false;
    }
    // Done before the remaining checks, so after a failure `instr` reads as unbound instead of
    // still showing its previous instrument.
    instr->Unbind();
    if (!m_block || !KxctlEditorOpen() || port < 0 || port >= static_cast<int>(kx::kPorts)) {
        m_lastError = kKxInterfaceNotOpen;
        return false;
    }
    if (channel < 0 || channel >= static_cast<int>(kx::kChannels)) {
        m_lastError = kKxNoInstrument;
        return false;
    }
    kx::tagKXPortBlock& p = m_block->ports[port];
    kx::tagKXWave* view = KxGetInstrumentOnChannel(p.channelInstrument[channel].offset);
    if (!view) {
        m_lastError = kKxNoInstrument;
        return false;
    }
    // The snapshot pointer leads into the shared block itself, so GetControllerState reads the
    // port's values as they are at the time of its call.
    instr->Bind(&m_interface, view, &p.ccData, p.portState.offset);
    m_lastError = 0;
    return true;
}

bool CKXTool::GetInstrument(CInstr* instr, int program, int bank)
{
    if (!instr) {
        m_lastError = kKxBadArgument;
        return false;
    }
    instr->Unbind();
    if (!m_block || !KxctlEditorOpen()) {
        m_lastError = kKxInterfaceNotOpen;
        return false;
    }
    kx::tagKXWave* view = KxGetInstrumentByBankPatch(static_cast<DWORD>(bank), static_cast<DWORD>(program));
    if (!view) {
        m_lastError = kKxNoInstrument;
        return false;
    }
    // No port is involved, so there is no snapshot, and GetRegion sends 0 as the port state.
    instr->Bind(nullptr, view, nullptr, 0);
    m_lastError = 0;
    return true;
}

std::string CKXTool::GetError() const { return KxErrorText(m_lastError); }
