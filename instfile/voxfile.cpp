/*
 * Keeps an instrument list and a wave pool in memory, with both owning their objects through
 * unique_ptr. AddInstrument inserts by bank word, then patch, and the searches for free places
 * lean on that order; LocationOccupied decides which places an add or a move may take. Regions
 * refer to waves by pool index, so waves are appended, swapped in place or marked deleted here,
 * but their slots are not removed. Edits record themselves in three shared flags (modified,
 * resized, unsynced), which SetModified raises and ClearModified resets.
 */
#include "instfile/voxfile.h"

#include <algorithm>
#include <cmath>

#include "instfile/instrument.h"
#include "instfile/wave.h"

namespace {

// The top bit of a bank word. It takes part in comparisons and sorting, so banks with it set sort
// after those without it.
constexpr ULONG kDrumBit = 0x80000000u;
constexpr ULONG kMaxBank = 0x3FFF;
constexpr ULONG kMaxPatch = 127;
constexpr ULONG kNoWave = 0xFFFFFFFF;
// Bits for the flags argument of PropagateWsmpChunk; passing -1 sets all three.
constexpr int kPropagateUnity = 1;
constexpr int kPropagateFineTune = 2;
constexpr int kPropagateLoop = 4;

// GetEstimatedSize pieces.
constexpr ULONG kFileBaseSize = 3424;
constexpr ULONG kPerGroup = 72;
constexpr ULONG kPerWaveEntry = 4;
constexpr ULONG kPoolOverhead = 52;
constexpr ULONG kListOverhead = 12;

// Range checks against kMaxBank use the number without the top bit, so 0x80000005 counts as bank
// 5.
ULONG BankNumber(ULONG bank) { return bank & ~kDrumBit; }

}  // namespace

int CVoxFile::m_bHas3dnlChunkBug = 0;

CVoxFile::CVoxFile() = default;

CVoxFile::~CVoxFile()
{
    // Members are destroyed in reverse order of declaration, which would free the waves first;
    // clearing by hand makes the instruments go before them.
    m_instruments.clear();
    m_waves.clear();
}

// --- Instruments --------------------------------------------------------------------------

CVoxInstrument* CVoxFile::GetInstrument(int index) const
{
    return index >= 0 && index < GetInstrumentCount() ? m_instruments[static_cast<std::size_t>(index)].get() : nullptr;
}

// Where several instruments share the location, the first in list order is returned.
CVoxInstrument* CVoxFile::GetInstrument(ULONG bank, ULONG patch) const
{
    for (auto& i : m_instruments)
        if (i->GetBank() == bank && i->GetPatch() == patch)
            return i.get();
    return nullptr;
}

// Tells whether an instrument may not go to this location, judged by the instruments other than
// `ignore`. A taken place is not always refused, because a file may hold several instruments that
// all share one location.
int CVoxFile::LocationOccupied(ULONG bank, ULONG patch, const CVoxInstrument* ignore) const
{
    std::vector<const CVoxInstrument*> others;
    for (auto& i : m_instruments)
        if (i.get() != ignore)
            others.push_back(i.get());
    // With one other instrument or none, every place is open, including the other's own: a second
    // instrument there starts a shared location.
    if (others.size() <= 1)
        return 0;
    const ULONG b0 = others[0]->GetBank(), p0 = others[0]->GetPatch();
    const bool shared = std::all_of(others.begin(), others.end(),
                                    [&](const CVoxInstrument* i) { return i->GetBank() == b0 && i->GetPatch() == p0; });
    // The others already share one place, so only that place is open. With two at bank 0, patch 5,
    // patch 5 gives 0 and patch 6 gives 1.
    if (shared)
        return !(bank == b0 && patch == p0);
    return std::any_of(others.begin(), others.end(),
                       [&](const CVoxInstrument* i) { return i->GetBank() == bank && i->GetPatch() == patch; });
}

// Takes ownership only when it returns 1; after a 0 the caller still owns the instrument.
int CVoxFile::AddInstrument(CVoxInstrument* instrument, int allowOccupied)
{
    if (!instrument)
        return 0;
    if (!allowOccupied && LocationOccupied(instrument->GetBank(), instrument->GetPatch(), instrument))
        return 0;
    // Stops at the first instrument that sorts strictly higher, so a newcomer goes after those
    // with the same bank and patch.
    std::size_t pos = 0;
    while (pos < m_instruments.size()) {
        const CVoxInstrument* i = m_instruments[pos].get();
        if (i->GetBank() > instrument->GetBank() ||
            (i->GetBank() == instrument->GetBank() && i->GetPatch() > instrument->GetPatch()))
            break;
        ++pos;
    }
    m_instruments.insert(m_instruments.begin() + static_cast<long>(pos), std::unique_ptr<CVoxInstrument>(instrument));
    SetModified(1, 0);
    return 1;
}

// The new instrument takes over the slot without sorting, so it should have the bank and patch of
// the old one or the list order breaks. With an index out of range nothing is taken over and the
// caller keeps `instrument`.
void CVoxFile::ReplaceInstrument(int index, CVoxInstrument* instrument, int quiet)
{
    if (index < 0 || index >= GetInstrumentCount())
        return;
    // The old pointer goes back to the caller, who owns it now.
    static_cast<void>(m_instruments[static_cast<std::size_t>(index)].release());
    m_instruments[static_cast<std::size_t>(index)].reset(instrument);
    if (!quiet)
        SetModified(1, 0);
}

// Hands the instrument back to the caller undeleted, unlike DeleteInstrument.
int CVoxFile::RemoveInstrument(CVoxInstrument* instrument)
{
    for (auto it = m_instruments.begin(); it != m_instruments.end(); ++it) {
        if (it->get() == instrument) {
            // Must come before the erase, which would otherwise destroy the instrument the caller
            // is about to own.
            static_cast<void>(it->release());
            m_instruments.erase(it);
            SetModified(1, 0);
            return 1;
        }
    }
    return 0;
}

int CVoxFile::MoveInstrument(CVoxInstrument* instrument, ULONG bank, ULONG patch)
{
    if (!instrument)
        return 0;
    if (instrument->GetBank() == bank && instrument->GetPatch() == patch)
        return 1;
    // Nothing is ignored here, so the moving instrument counts too: in a file whose instruments
    // all share one location, none can be moved away.
    if (LocationOccupied(bank, patch, nullptr))
        return 0;
    // The remove and the add below both raise m_bResized; the saved value lets a failed move put
    // it back.
    const int resized = m_bResized;
    m_bModified = 1;
    m_bUnsynced = 1;
    if (!RemoveInstrument(instrument)) {
        m_bResized = resized;
        return 0;
    }
    const ULONG oldBank = instrument->GetBank(), oldPatch = instrument->GetPatch();
    // Changed only while the instrument is out of the list, since AddInstrument finds the new
    // position from these values.
    instrument->SetBankPatch(bank, patch);
    // Can refuse even after the first check passed. With A at patch 0 and two others at patch 5, a
    // move of A to patch 6 looks free while A is counted, but once A is out the others share patch
    // 5 and only that is open.
    if (!AddInstrument(instrument, 0)) {
        // Refused where the others share one location: it goes back where it was, never lost.
        instrument->SetBankPatch(oldBank, oldPatch);
        // allowOccupied is 1 so that the way back cannot be refused as well.
        AddInstrument(instrument, 1);
        m_bResized = resized;
        return 0;
    }
    m_bResized = 1;
    return 1;
}

// Destroys the instrument, so the pointer passed in is dangling after a return of 1.
int CVoxFile::DeleteInstrument(CVoxInstrument* instrument)
{
    for (int i = 0; i < GetInstrumentCount(); ++i)
        if (m_instruments[static_cast<std::size_t>(i)].get() == instrument) {
            DeleteInstrument(i);
            return 1;
        }
    return 0;
}

void CVoxFile::DeleteInstrument(int index)
{
    if (index < 0 || index >= GetInstrumentCount())
        return;
    m_instruments.erase(m_instruments.begin() + index);
    SetModified(1, 0);
}

void CVoxFile::DeleteBank(ULONG bank)
{
    // Runs backwards so that an erase shifts only entries already visited.
    for (int i = GetInstrumentCount() - 1; i >= 0; --i)
        if (m_instruments[static_cast<std::size_t>(i)]->GetBank() == bank)
            m_instruments.erase(m_instruments.begin() + i);
    SetModified(1, 0);
}

// True when two or more instruments all have the same bank and patch; a lone instrument does not
// count.
int CVoxFile::IsLoadVariationFile() const
{
    if (m_instruments.size() < 2)
        return 0;
    const ULONG b = m_instruments[0]->GetBank(), p = m_instruments[0]->GetPatch();
    for (auto& i : m_instruments)
        if (i->GetBank() != b || i->GetPatch() != p)
            return 0;
    return 1;
}

int CVoxFile::GetFreeLocation(ULONG* bank, ULONG* patch) const
{
    ULONG b = 0, p = 0;
    // In such a file the shared location is the only one LocationOccupied accepts, so it is the
    // answer.
    if (IsLoadVariationFile()) {
        b = m_instruments[0]->GetBank();
        p = m_instruments[0]->GetPatch();
    } else {
        // One pass is enough because the list is sorted: the candidate moves on each time an
        // instrument sits on it. Patches 0, 1 and 3 in bank 0 move it to 1, then 2, where it
        // stays. On failure the outputs are not written.
        for (auto& i : m_instruments) {
            if (i->GetBank() != b || i->GetPatch() != p)
                continue;
            if (++p > kMaxPatch) {
                p = 0;
                ++b;
            }
            if (BankNumber(b) > kMaxBank)
                return 0;
        }
    }
    if (bank)
        *bank = b;
    if (patch)
        *patch = p;
    return 1;
}

// `*patch` is both the starting point and the result. The search goes up from the patch after it,
// then down from the one before it; the starting patch itself is not tried. From 5 with 6 and 7
// taken it gives 8.
int CVoxFile::GetFreeLocation(ULONG bank, ULONG* patch) const
{
    if (!patch)
        return 0;
    if (m_instruments.empty()) {
        *patch = 0;
        return 1;
    }
    if (IsLoadVariationFile()) {
        if (bank != m_instruments[0]->GetBank())
            return 0;
        *patch = m_instruments[0]->GetPatch();
        return 1;
    }
    bool used[kMaxPatch + 1] = {};
    // Patches above 127 are skipped, as they would index past the end of `used`.
    for (auto& i : m_instruments)
        if (i->GetBank() == bank && i->GetPatch() <= kMaxPatch)
            used[i->GetPatch()] = true;
    const long start = static_cast<long>(*patch);
    for (long p = start + 1; p <= static_cast<long>(kMaxPatch); ++p)
        if (p >= 0 && !used[p]) {
            *patch = static_cast<ULONG>(p);
            return 1;
        }
    // The min keeps a start above 127 from reading beyond `used`.
    for (long p = std::min(start - 1, static_cast<long>(kMaxPatch)); p >= 0; --p)
        if (!used[p]) {
            *patch = static_cast<ULONG>(p);
            return 1;
        }
    return 0;
}

// Tries the given location first, so free input comes back unchanged. When the banks run out it
// returns 0 and leaves both values as they were.
int CVoxFile::GetNextFreeLocation(ULONG* bank, ULONG* patch) const
{
    if (!bank || !patch)
        return 0;
    if (IsLoadVariationFile()) {
        *bank = m_instruments[0]->GetBank();
        *patch = m_instruments[0]->GetPatch();
        return 1;
    }
    ULONG b = *bank, p = *patch;
    while (GetInstrument(b, p)) {
        if (++p > kMaxPatch) {
            p = 0;
            // The top bit survives the increment and is left out of the comparison, so the search
            // stays among banks with the same top bit and ends after 0x3FFF.
            if (BankNumber(++b) > kMaxBank)
                return 0;
        }
    }
    *bank = b;
    *patch = p;
    return 1;
}

int CVoxFile::BankExists(ULONG bank) const
{
    return std::any_of(m_instruments.begin(), m_instruments.end(),
                       [&](const auto& i) { return i->GetBank() == bank; });
}

// Returns `bank` itself when no instrument uses it, and all ones when no bank up to 0x3FFF is
// free.
ULONG CVoxFile::GetNextFreeBank(ULONG bank) const
{
    for (ULONG b = bank; BankNumber(b) <= kMaxBank; ++b)
        if (!BankExists(b))
            return b;
    return 0xFFFFFFFF;
}

// --- Wave pool ----------------------------------------------------------------------------

CVoxWave* CVoxFile::GetWave(int index) const
{
    return index >= 0 && index < GetWaveCount() ? m_waves[static_cast<std::size_t>(index)].get() : nullptr;
}

int CVoxFile::GetMatchingWave(ULONG fingerprint) const
{
    for (int i = 0; i < GetWaveCount(); ++i) {
        const CVoxWave* w = m_waves[static_cast<std::size_t>(i)].get();
        // The fingerprint is compared only when the wave says it is valid, and deleted waves are
        // never offered for reuse.
        if (!w->IsDeleted() && w->FingerprintValid() && w->GetFingerprint() == fingerprint)
            return i;
    }
    return -1;
}

int CVoxFile::AddWave(CVoxWave* wave)
{
    m_waves.emplace_back(wave);
    SetModified(1, 0);
    return GetWaveCount() - 1;
}

// Region links hold the index, so they now lead to the new wave. The old one is released, not
// deleted: the caller must already hold its pointer.
void CVoxFile::ReplaceWave(int index, CVoxWave* wave)
{
    if (index < 0 || index >= GetWaveCount())
        return;
    static_cast<void>(m_waves[static_cast<std::size_t>(index)].release());
    m_waves[static_cast<std::size_t>(index)].reset(wave);
    m_bModified = 1;
}

void CVoxFile::DeleteWave(int index)
{
    // The entry stays in the pool because removing it would shift the index of each later wave and
    // break the region links.
    if (CVoxWave* w = GetWave(index))
        w->SetDeleted(1);
}

void CVoxFile::PropagateWsmpChunk(const CVoxWave* wave, int flags)
{
    for (int i = 0; i < GetWaveCount(); ++i)
        if (m_waves[static_cast<std::size_t>(i)].get() == wave) {
            PropagateWsmpChunk(i, flags);
            return;
        }
}

// Copies the wave's tuning and first loop into each cell linked to it, overwriting what the cell
// had; `flags` picks the parts.
void CVoxFile::PropagateWsmpChunk(int index, int flags)
{
    const CVoxWave* wave = GetWave(index);
    if (!wave || flags == 0)
        return;
    for (auto& inst : m_instruments) {
        for (int r = 0; r < inst->GetRegionCount(); ++r) {
            CVoxRegion* region = inst->GetRegion(r);
            for (int c = 0; c < region->GetSubregionCount() && c < kRegionMaxCells; ++c) {
                if (region->GetLinkBlock().caseWave[c] != static_cast<ULONG>(index))
                    continue;
                CVoxSubregion* cell = region->GetSubregion(c);
                const ULONG stored = wave->GetUnityNote();
                int unity = stored == kNoUnityNote ? 0 : static_cast<int>(std::min<ULONG>(stored, 127));
                // Treats the pitch fraction as parts of 2^32 of a semitone: 0xC0000000 gives 75
                // cents.
                int cents = static_cast<int>(std::lround(static_cast<double>(wave->GetPitchFraction()) * 100.0 /
                                                         4294967296.0));
                if (flags & kPropagateUnity) {
                    // Without fine tune to carry the remainder, the note is rounded: 60 plus 75
                    // cents becomes 61.
                    if (!(flags & kPropagateFineTune) && cents > 50)
                        ++unity;
                    cell->SetParam(ARTPARAM_UNITY_NOTE, unity);
                }
                if (flags & kPropagateFineTune) {
                    // Keeps the offset within 50 cents by counting from the next note. With both
                    // flags, 60 plus 75 cents gives unity 61 and, after the sign change below,
                    // fine tune 25; the unity note written above is overwritten.
                    if (cents > 50) {
                        cents -= 100;
                        if (flags & kPropagateUnity)
                            cell->SetParam(ARTPARAM_UNITY_NOTE, unity + 1);
                    }
                    cell->SetParam(ARTPARAM_FINE_TUNE, -cents);
                }
                if (flags & kPropagateLoop) {
                    const CVoxLoop* loop = wave->GetLoop(0);
                    // A wave without a loop clears the cell's loop rather than leaving the old
                    // one.
                    cell->SetLoop(loop ? loop->startFrame : 0, loop ? loop->lengthFrames : 0, loop ? loop->type : 0);
                }
                // An unbound cell fails too: an engine copy it is not bound to may exist.
                if (!cell->UpdateZrMemory())
                    m_bUnsynced = 1;
                m_bModified = 1;
            }
        }
    }
}

void CVoxFile::ResyncAllExternalWaves()
{
    for (int i = 0; i < GetWaveCount(); ++i) {
        CVoxWave* w = m_waves[static_cast<std::size_t>(i)].get();
        int changed = 0;
        if (w->ResyncWithExternal(&changed)) {
            m_bModified = 1;
            m_bUnsynced = 1;
            if (changed)
                m_bResized = 1;
            if (w->GetPropagateFlag()) {
                PropagateWsmpChunk(i, -1);
                // Cleared once the cells are up to date, so the next resync does not overwrite
                // later edits to them for the same change.
                w->SetPropagateFlag(0);
            }
        }
        // Checked whether or not the resync reported anything; the raised resized flag makes the
        // next save write the file whole.
        if (w->GetOrbAddress() == 0) {
            m_bModified = 1;
            m_bResized = 1;
        }
    }
}

// Repairs links that point past the end of the pool and returns how many it changed. kNoWave is a
// valid link and is left alone.
int CVoxFile::FixBadWaveLinks()
{
    int repaired = 0;
    const ULONG pool = static_cast<ULONG>(GetWaveCount());
    for (auto& inst : m_instruments) {
        for (int r = 0; r < inst->GetRegionCount(); ++r) {
            CVoxRegion* region = inst->GetRegion(r);
            unsigned mask = 0;
            for (int d = 0; d < kRegionDimensions; ++d)
                mask |= region->GetDimension(d).mask;
            for (unsigned c = 0; c < static_cast<unsigned>(kRegionMaxCells); ++c) {
                // Only cells whose number uses bits owned by some dimension are in use. A mask of
                // binary 101 leaves cells 0, 1, 4 and 5.
                if ((c & mask) != c)
                    continue;
                const ULONG w = region->GetLinkBlock().caseWave[c];
                if (w != kNoWave && w >= pool) {
                    // SetWaveIndex may mark the region as modified; the saved value is put back so
                    // that a repair does not count as an edit.
                    const int modified = region->IsModified();
                    region->SetWaveIndex(static_cast<int>(c), pool == 0 ? kNoWave : 0);
                    region->SetModified(modified);
                    ++repaired;
                }
            }
        }
    }
    return repaired;
}

// --- Wave groups --------------------------------------------------------------------------

int CVoxFile::AddWaveGroup(const char* name)
{
    m_groupNames.emplace_back(name ? name : "");
    SetModified(1, 0);
    return GetWaveGroupCount() - 1;
}

// The pointer reaches into the stored string, so it is good only until the group list or that name
// changes.
const char* CVoxFile::GetWaveGroupName(int index) const
{
    return index >= 0 && index < GetWaveGroupCount() ? m_groupNames[static_cast<std::size_t>(index)].c_str() : nullptr;
}

void CVoxFile::SetWaveGroupName(int index, const char* name)
{
    if (index < 0)
        return;
    const bool grows = static_cast<std::size_t>(index) >= m_groupNames.size();
    // An index past the end creates the groups up to it with empty names: with two groups, naming
    // index 4 makes five. Only this growth counts as a resize below.
    if (grows)
        m_groupNames.resize(static_cast<std::size_t>(index) + 1);
    std::string text = name ? name : "";
    // The min only shortens; resizing straight to 64 would pad short names with zero characters.
    text.resize(std::min<std::size_t>(text.size(), kWaveGroupNameChars));
    m_groupNames[static_cast<std::size_t>(index)] = text;
    SetModified(grows, 0);
}

void CVoxFile::DeleteWaveGroup(int index)
{
    if (index < 0 || index >= GetWaveGroupCount())
        return;
    m_groupNames.erase(m_groupNames.begin() + index);
    SetModified(1, 0);
    // The list is never left empty: a default group takes the place of the last one, and each wave
    // moves to it.
    if (m_groupNames.empty()) {
        m_groupNames.emplace_back(kDefaultWaveGroupName);
        for (auto& w : m_waves)
            w->SetGroup(0);
        return;
    }
    // Keeps the waves' group numbers in step with the erase. After deleting group 1, its waves go
    // to group 0 and those of group 3 to group 2.
    for (auto& w : m_waves) {
        if (w->GetGroup() == index)
            w->SetGroup(0);
        else if (w->GetGroup() > index)
            w->SetGroup(w->GetGroup() - 1);
    }
}

int CVoxFile::GetWaveGroupMemberCount(int index) const
{
    return static_cast<int>(std::count_if(m_waves.begin(), m_waves.end(), [&](const auto& w) {
        return !w->IsDeleted() && w->GetGroup() == index;
    }));
}

// --- Strings, identity, flags -------------------------------------------------------------

void CVoxFile::SetInfoString(int index, const char* text)
{
    if (index >= 0 && index < kInfoStringCount)
        m_info[index] = text ? text : "";
}

const char* CVoxFile::GetInfoString(int index) const
{
    return index >= 0 && index < kInfoStringCount ? m_info[index].c_str() : nullptr;
}

void CVoxFile::GetVersion(DWORD* most, DWORD* least) const
{
    if (most)
        *most = m_version[0];
    if (least)
        *least = m_version[1];
}

ULONG CVoxFile::GetEstimatedSize() const
{
    std::uint64_t size = kFileBaseSize;
    for (auto& i : m_instruments)
        size += i->EstimateSizeOnDisk() + kListOverhead;
    // One group and three waves give 3424 + 72 + 12 + 52 = 3560 bytes before the instruments' and
    // waves' own sizes.
    size += kPerGroup * m_groupNames.size() + kPerWaveEntry * m_waves.size() + kPoolOverhead;
    for (auto& w : m_waves)
        size += w->EstimateSizeOnDisk() + kListOverhead;
    // The sum is kept in 64 bits and capped, so a huge file reports the largest ULONG instead of
    // wrapping to a small number.
    return static_cast<ULONG>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

// Arguments of 0 leave their flags alone, so a small edit cannot hide an earlier resize.
void CVoxFile::SetModified(int resized, int unsynced)
{
    m_bModified = 1;
    if (resized)
        m_bResized = 1;
    if (unsynced)
        m_bUnsynced = 1;
}

void CVoxFile::ClearModified()
{
    m_bModified = 0;
    m_bResized = 0;
    m_bUnsynced = 0;
}

void CVoxFile::Report(int percent, const char* text) const
{
    // The callback's result is dropped, so an operation reporting through here cannot be cancelled
    // by it.
    if (m_callback)
        m_callback(percent, text, m_callbackUser);
}
