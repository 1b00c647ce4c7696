/*
 * Keeps one instrument: its global settings, its owned regions, and the foreign regions that wait
 * for conversion while a file is read. Load walks the instrument's chunks, puts regions with cells
 * straight into the region list, and turns those without cells into native ones once all chunks
 * are in. Save writes the same data back as nested lists. Region pointers handed out by the
 * lookups stay owned by the instrument and die when their region is deleted. The modified and
 * resized flags record edits; a successful Save clears both, while a successful Load clears the
 * first and restores the second.
 */
#include "instfile/instrument.h"

#include <algorithm>
#include <cstring>

#include "instfile/chunkids.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;

using namespace vox::chunk;

namespace {

constexpr DWORD kInshBytes = 12;
constexpr DWORD kGlobalsBytes = 12;
// The top bit of the bank word marks a drum instrument, both in the file and in m_bank.
constexpr ULONG kDrumBit = 0x80000000u;
constexpr int kMaxKey = 127;

// EstimateSizeOnDisk pieces.
constexpr ULONG kInstrumentBaseSize = 592;
constexpr ULONG kWithoutDlsBlock = 400;
constexpr ULONG kListOverhead = 12;

}  // namespace

CVoxInstrument::CVoxInstrument() = default;

// Copying starts from the defaults and goes through assignment, so there is one list of copied
// members to maintain.
CVoxInstrument::CVoxInstrument(const CVoxInstrument& other) : CVoxInstrument() { *this = other; }

CVoxInstrument::~CVoxInstrument() = default;

// Copies settings and regions deeply. The GUID and the waiting foreign regions are not copied, and
// the target counts as modified even after self-assignment.
CVoxInstrument& CVoxInstrument::operator=(const CVoxInstrument& o)
{
    if (&o != this) {
        m_name = o.m_name;
        m_bank = o.m_bank;
        m_patch = o.m_patch;
        m_effectsSend = o.m_effectsSend;
        m_attenuation = o.m_attenuation;
        m_tuning = o.m_tuning;
        m_bendRange = o.m_bendRange;
        m_pianoRelease = o.m_pianoRelease;
        m_keyStart = o.m_keyStart;
        m_keyEnd = o.m_keyEnd;
        m_dlsArt.reset(o.m_dlsArt ? new DlsArticulationBlock(*o.m_dlsArt) : nullptr);
        // SetRegionCount sets the resized flag, so the old value is kept and put back. Existing
        // region objects are reused and overwritten, which keeps pointers to them valid.
        const int resized = m_resized;
        SetRegionCount(o.GetRegionCount());
        m_resized = resized;
        for (std::size_t i = 0; i < m_regions.size(); ++i)
            *m_regions[i] = *o.m_regions[i];
    }
    m_modified = 1;
    return *this;
}

// Marks the instrument as edited; resized is passed as true when regions are added or removed.
// Neither flag is cleared here.
void CVoxInstrument::Touch(bool resized)
{
    m_modified = 1;
    if (resized)
        m_resized = 1;
}

// --- Chunks -------------------------------------------------------------------------------

void CVoxInstrument::GlobalsToBytes(BYTE out[12]) const
{
    PutU16(out, static_cast<WORD>(m_effectsSend));
    PutU32(out + 2, static_cast<DWORD>(m_attenuation));
    PutU16(out + 6, static_cast<WORD>(m_tuning));
    PutU16(out + 8, static_cast<WORD>(m_bendRange));
    // Bit 0 holds the piano release, bits 1 to 7 the start key and bits 8 to 14 the end key.
    // Release on with keys 24 and 35 gives 1 + 48 + 8960 = 9009.
    PutU16(out + 10, static_cast<WORD>((m_pianoRelease ? 1 : 0) | ((m_keyStart & 0x7F) << 1) | ((m_keyEnd & 0x7F) << 8)));
}

// Reads the layout GlobalsToBytes writes. The casts to signed types bring negative values back, so
// the word 0xFFF6 becomes -10. Bit 15 of the last word is ignored.
void CVoxInstrument::GlobalsFromBytes(const BYTE in[12])
{
    m_effectsSend = static_cast<short>(GetU16(in));
    m_attenuation = static_cast<std::int32_t>(GetU32(in + 2));
    m_tuning = static_cast<short>(GetU16(in + 6));
    m_bendRange = static_cast<short>(GetU16(in + 8));
    const WORD word = GetU16(in + 10);
    m_pianoRelease = word & 1;
    m_keyStart = static_cast<BYTE>((word >> 1) & 0x7F);
    m_keyEnd = static_cast<BYTE>((word >> 8) & 0x7F);
}

int CVoxInstrument::Load(HMMIO h, const MMCKINFO* list, int* plainDls)
{
    // Loading leaves the resized flag as it was, although it adds regions.
    const int resized = m_resized;
    // Only the facts about the last read are reset. Regions already present stay, and the loaded
    // ones are added to them.
    m_irregular = 0;
    m_headerRead = false;
    m_globalsRead = false;
    m_declaredRegions = 0;
    m_regionListsRead = 0;
    m_regionsLost.clear();
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == FOURCC_LIST && ck.fccType == kInfo) {
            char name[kInstrumentNameChars + 1];
            RiffReadInfoName(h, name, sizeof name, &ck);
            SetName(name);
        } else if (ck.ckid == kInsh) {
            BYTE b[kInshBytes] = {};
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            // The header counts as read only at exactly 12 bytes, though its values are taken
            // either way. The declared region count is just recorded; the loop over the region
            // list does not depend on it.
            m_headerRead = ck.cksize == kInshBytes;
            m_declaredRegions = GetU32(b);
            SetBankPatch(GetU32(b + 4), GetU32(b + 8), (GetU32(b + 4) & kDrumBit) != 0);
        } else if (ck.ckid == kDlid) {
            BYTE b[16];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            m_guid = orbi::GuidFromBytes(b);
        } else if (ck.ckid == FOURCC_LIST && ck.fccType == kLrgn) {
            LoadRegions(h, &ck, plainDls);
        } else if (ck.ckid == FOURCC_LIST && (ck.fccType == kLart || ck.fccType == kLar2)) {
            LoadArticulation(h, &ck);
        }
        // Ascending skips whatever was left unread, so unknown chunks and long ones do no harm to
        // the walk. The chunk record is then cleared for the next descend.
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    // A plain DLS instrument has no range of its own: the wheel bends as far as the song's
    // RPN 0 says (2 semitones until it does), as the format gives it.
    if (!m_foreign.empty() && !m_globalsRead)
        m_bendRange = static_cast<short>(orbi::kx::kBendRangeOfChannel);
    // Cells are built after the whole walk because the instrument's articulation may follow the
    // region list in the file, and BuildForeignCell falls back on it. Conversion comes last, as it
    // copies those cells.
    for (auto& region : m_foreign)
        BuildForeignCell(region.get());
    m_dlsArt.reset();
    // An instrument left without any region fails to load, and the flags are then not put back.
    if (!ConvertForeignRegions())
        return 0;
    // Adding and converting regions has set both flags, so they are settled only after that work.
    m_modified = 0;
    m_resized = resized;
    return 1;
}

int CVoxInstrument::LoadRegions(HMMIO h, const MMCKINFO* list, int* plainDls)
{
    int number = 0;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        if (ck.ckid == FOURCC_LIST && (ck.fccType == kRgn || ck.fccType == kRgn2)) {
            // Counts each region list from 1, including those that fail to load, so the number in
            // a message matches the region's place in the file.
            ++number;
            auto region = std::make_unique<CVoxRegion>();
            // A region that cannot be read is freed at the end of the block and adds no entry to
            // the list of lost ones.
            const int read = region->Load(h, &ck, plainDls);
            if (read && !region->LostChunk().empty()) {
                // Read without it the region would sound other keys or cells: left out, told.
                m_regionsLost.push_back("region " + std::to_string(number) + ": " + region->LostChunk());
            } else if (read) {
                ++m_regionListsRead;
                m_irregular |= region->IsIrregular();
                // A region without cells is plain DLS and waits for conversion; one with cells is
                // native already. Both calls take ownership.
                if (region->GetSubregionCount() == 0)
                    AddForeignRegion(region.release());
                else
                    AddRegion(region.release());
            }
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    return 1;
}

int CVoxInstrument::LoadArticulation(HMMIO h, const MMCKINFO* list)
{
    // A list whose condition does not hold is skipped and still counts as success.
    if (!ListConditionHolds(h, list))
        return 1;
    bool haveBlock = false;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, list, 0) == MMSYSERR_NOERROR) {
        ChunkLogScope log(ck);
        // Only the first articulation chunk of the list is tried. The flag is set before reading,
        // so a later chunk does not stand in for one that fails.
        if ((ck.ckid == kArt1 || ck.ckid == kArt2) && !haveBlock) {
            haveBlock = true;
            auto block = std::make_unique<DlsArticulationBlock>();
            InitArticulationBlock(block.get());
            // Reading into a fresh block means a failed read leaves the current articulation in
            // place.
            if (ReadConnectionBlock(block.get(), h, ck.cksize, ck.ckid == kArt1 ? 1 : 2))
                m_dlsArt = std::move(block);
        } else if (ck.ckid == k3kxg) {
            BYTE b[kGlobalsBytes];
            RiffReadChunkData(h, b, sizeof b, ck.cksize);
            GlobalsFromBytes(b);
            // Tells Load that the bend range came from the file, so it must not apply the default
            // for plain DLS.
            m_globalsRead = true;
        }
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    return 1;
}

// Writes only the globals. A DLS articulation has no chunk of its own here, since Load folds it
// into the cells and drops it.
int CVoxInstrument::SaveArticulation(HMMIO h)
{
    MMCKINFO list{};
    if (!RiffCreateListChunk(h, &list, kLart))
        return 0;
    BYTE globals[kGlobalsBytes];
    GlobalsToBytes(globals);
    if (!RiffWriteDataChunk(h, k3kxg, globals, sizeof globals))
        return 0;
    return RiffCloseChunk(h, &list);
}

// The first failed write ends the save with 0, leaving lists unclosed and both flags as they were,
// so the edits still count as unsaved.
int CVoxInstrument::Save(HMMIO h, const ULONG* remap, ULONG remapLength)
{
    MMCKINFO list{};
    if (!RiffCreateListChunk(h, &list, kIns))
        return 0;
    if (!WriteInfoName(h, m_name.c_str(), kInstrumentNameChars, 1))
        return 0;
    BYTE guid[16];
    orbi::GuidToBytes(m_guid, guid);
    if (!RiffWriteDataChunk(h, kDlid, guid, sizeof guid))
        return 0;
    BYTE insh[kInshBytes];
    // Region count, bank and patch go in the order Load reads them; the bank carries the drum bit.
    PutU32(insh, static_cast<DWORD>(GetRegionCount()));
    PutU32(insh + 4, m_bank);
    PutU32(insh + 8, m_patch);
    if (!RiffWriteDataChunk(h, kInsh, insh, sizeof insh))
        return 0;
    MMCKINFO regions{};
    if (!RiffCreateListChunk(h, &regions, kLrgn))
        return 0;
    for (auto& region : m_regions)
        if (!region->Save(h, remap, remapLength))
            return 0;
    // Lists are closed from the inside out: the region list ends before the articulation is
    // written beside it, and the instrument list ends last.
    if (!RiffCloseChunk(h, &regions))
        return 0;
    if (!SaveArticulation(h))
        return 0;
    if (!RiffCloseChunk(h, &list))
        return 0;
    m_modified = 0;
    m_resized = 0;
    return 1;
}

void CVoxInstrument::ToFlatStructure(FlatInstrument& f) const
{
    // Clearing first pads a short name with zeros, which lets FromFlatStructure find its end.
    std::memset(&f, 0, sizeof f);
    f.bank = m_bank;
    f.patch = m_patch;
    f.attenuation = m_attenuation;
    f.effectsSend = m_effectsSend;
    f.tuning = m_tuning;
    f.bendRange = m_bendRange;
    f.keyStart = m_keyStart;
    f.keyEnd = m_keyEnd;
    std::memcpy(f.name, m_name.data(), std::min<std::size_t>(m_name.size(), kInstrumentNameChars));
    f.pianoRelease = m_pianoRelease ? 1 : 0;
    f.regionCount = static_cast<std::uint32_t>(GetRegionCount());
}

// Takes over the settings only: the region count in the structure is not used, the regions stay as
// they are, and neither edit flag is set.
void CVoxInstrument::FromFlatStructure(const FlatInstrument& f)
{
    m_bank = f.bank;
    m_patch = f.patch;
    m_attenuation = f.attenuation;
    m_effectsSend = f.effectsSend;
    m_tuning = f.tuning;
    m_bendRange = f.bendRange;
    m_keyStart = f.keyStart;
    m_keyEnd = f.keyEnd;
    // A name that fills all its characters has no terminator, so the length is bounded.
    m_name.assign(f.name, strnlen(f.name, kInstrumentNameChars));
    m_pianoRelease = f.pianoRelease & 1;
}

// --- Identity -----------------------------------------------------------------------------

void CVoxInstrument::SetBankPatch(ULONG bank, ULONG patch)
{
    m_bank = bank;
    m_patch = patch;
    Touch(false);
}

void CVoxInstrument::SetBankPatch(ULONG bank, ULONG patch, int drums)
{
    // The drums argument decides the top bit whatever the bank held: bank 1 with drums becomes
    // 0x80000001, and without drums it is 1 again.
    SetBankPatch((bank & ~kDrumBit) | (drums ? kDrumBit : 0), patch);
}

// --- Regions ------------------------------------------------------------------------------

CVoxRegion* CVoxInstrument::GetRegion(int index) const
{
    return index >= 0 && index < GetRegionCount() ? m_regions[static_cast<std::size_t>(index)].get() : nullptr;
}

// The first match in list order wins, so where regions overlap the one with the lower index is
// returned.
int CVoxInstrument::GetRegionByNote(int note) const
{
    for (int i = 0; i < GetRegionCount(); ++i) {
        const CVoxRegion* r = m_regions[static_cast<std::size_t>(i)].get();
        if (note >= r->GetMinKey() && note <= r->GetMaxKey())
            return i;
    }
    return -1;
}

// A note outside every region gives index -1, which GetRegion turns into null.
CVoxRegion* CVoxInstrument::GetRegionPtrByNote(int note) const { return GetRegion(GetRegionByNote(note)); }

int CVoxInstrument::GetRegionIndex(const CVoxRegion* region) const
{
    for (int i = 0; i < GetRegionCount(); ++i)
        if (m_regions[static_cast<std::size_t>(i)].get() == region)
            return i;
    return -1;
}

// Searches the whole list instead of taking its front, because a region's key range can be changed
// without the list being sorted again.
CVoxRegion* CVoxInstrument::GetFirstRegion() const
{
    CVoxRegion* best = nullptr;
    for (auto& r : m_regions)
        if (!best || r->GetMinKey() < best->GetMinKey())
            best = r.get();
    return best;
}

CVoxRegion* CVoxInstrument::GetLastRegion() const
{
    CVoxRegion* best = nullptr;
    for (auto& r : m_regions)
        if (!best || r->GetMaxKey() > best->GetMaxKey())
            best = r.get();
    return best;
}

// Steps to the nearest strictly higher low key, so a walk from GetFirstRegion always ends. With
// low keys 0, 40, 40 and 61 it visits 0, one of the 40s and 61. At the end, or for a null region,
// it returns null and sets the index to -1.
CVoxRegion* CVoxInstrument::GetNextRegion(const CVoxRegion* region, int* index) const
{
    CVoxRegion* best = nullptr;
    int bestIndex = -1;
    for (int i = 0; region && i < GetRegionCount(); ++i) {
        CVoxRegion* r = m_regions[static_cast<std::size_t>(i)].get();
        if (r == region || r->GetMinKey() <= region->GetMinKey() || r->GetMinKey() > kMaxKey)
            continue;
        if (!best || r->GetMinKey() < best->GetMinKey()) {
            best = r;
            bestIndex = i;
        }
    }
    if (index)
        *index = bestIndex;
    return best;
}

// The mirror of GetNextRegion: the nearest strictly lower low key, with the same results when
// there is none.
CVoxRegion* CVoxInstrument::GetPreviousRegion(const CVoxRegion* region, int* index) const
{
    CVoxRegion* best = nullptr;
    int bestIndex = -1;
    for (int i = 0; region && i < GetRegionCount(); ++i) {
        CVoxRegion* r = m_regions[static_cast<std::size_t>(i)].get();
        if (r == region || r->GetMinKey() >= region->GetMinKey())
            continue;
        if (!best || r->GetMinKey() > best->GetMinKey()) {
            best = r;
            bestIndex = i;
        }
    }
    if (index)
        *index = bestIndex;
    return best;
}

// Takes ownership and inserts before the first region whose low key is not smaller, so a new
// region goes ahead of one with an equal key. Indexes from that place on move up by one. Set the
// key range before calling, since the position depends on it.
int CVoxInstrument::AddRegion(CVoxRegion* region)
{
    if (!region)
        return -1;
    std::size_t pos = 0;
    while (pos < m_regions.size() && m_regions[pos]->GetMinKey() < region->GetMinKey())
        ++pos;
    m_regions.insert(m_regions.begin() + static_cast<long>(pos), std::unique_ptr<CVoxRegion>(region));
    Touch(true);
    return static_cast<int>(pos);
}

void CVoxInstrument::SortRegionsByLowKey()
{
    std::stable_sort(m_regions.begin(), m_regions.end(),
                     [](const auto& a, const auto& b) { return a->GetMinKey() < b->GetMinKey(); });
}

// A negative count acts as 0. Shrinking destroys regions from the end of the list; growing appends
// default ones without regard to key order.
void CVoxInstrument::SetRegionCount(int count)
{
    const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
    if (m_regions.size() > n)
        m_regions.resize(n);
    while (m_regions.size() < n)
        m_regions.push_back(std::make_unique<CVoxRegion>());
    Touch(true);
}

int CVoxInstrument::DeleteRegion(CVoxRegion* region)
{
    // An unknown or null region gives -1 here and leaves the instrument unchanged. After a
    // deletion the caller's pointer is dangling.
    const int index = GetRegionIndex(region);
    if (index < 0)
        return 0;
    DeleteRegion(index);
    return 1;
}

void CVoxInstrument::DeleteRegion(int index)
{
    if (index < 0 || index >= GetRegionCount())
        return;
    m_regions.erase(m_regions.begin() + index);
    Touch(true);
}

void CVoxInstrument::InflateRegions(int lowLimit, int highLimit)
{
    highLimit = std::min(highLimit, kMaxKey);
    lowLimit = std::max(lowLimit, 0);
    // Each pass lets every region grow by at most one free key at either end, so neighbours share
    // a gap. Regions 0-39 and 50-127 meet at 0-44 and 45-127 after five growing passes. Growth
    // downward runs first, so a gap of one key goes to the upper region. The occupancy test keeps
    // regions from growing into each other, and the loop ends when no free key is within reach.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& r : m_regions) {
            const int low = r->GetMinKey();
            if (low > lowLimit && GetRegionByNote(low - 1) < 0) {
                r->SetKeyRange(static_cast<WORD>(low - 1), r->GetMaxKey());
                changed = true;
            }
        }
        for (auto& r : m_regions) {
            const int high = r->GetMaxKey();
            if (high < highLimit && GetRegionByNote(high + 1) < 0) {
                r->SetKeyRange(r->GetMinKey(), static_cast<WORD>(high + 1));
                changed = true;
            }
        }
    }
}

int CVoxInstrument::HasRoomFor(const CVoxRegion* region) const
{
    for (auto& r : m_regions)
        if (r->OverlapsKey(region))
            return 0;
    return 1;
}

int CVoxInstrument::HasRoomFor(int low, int high) const
{
    // Both ends are inclusive: a region at 40-60 blocks a range starting at 60 but not one
    // starting at 61.
    for (auto& r : m_regions)
        if (r->GetMaxKey() >= low && r->GetMinKey() <= high)
            return 0;
    return 1;
}

int CVoxInstrument::GetMinKeyRange(int note) const
{
    // Finds the lowest key a region around the note could reach down to. If the nearest region
    // below ends at 39 the answer is 40; with none below, the -1 leads to key 0.
    int best = -1;
    for (auto& r : m_regions)
        if (r->GetMaxKey() < note)
            best = std::max(best, static_cast<int>(r->GetMaxKey()));
    return best + 1;
}

int CVoxInstrument::GetMaxKeyRange(int note) const
{
    // The counterpart for the upper end: a next region starting at 61 gives 60, and none above
    // gives 127.
    int best = kMaxKey + 1;
    for (auto& r : m_regions)
        if (r->GetMinKey() > note)
            best = std::min(best, static_cast<int>(r->GetMinKey()));
    return best - 1;
}

void CVoxInstrument::GetAlphabeticWaveList(std::vector<ULONG>& list, const CVoxFile* file, int group) const
{
    list.clear();
    if (!file)
        return;
    for (int i = 0; i < file->GetWaveCount(); ++i)
        if (file->GetWave(i)->GetGroup() == group)
            list.push_back(static_cast<ULONG>(i));
    // The list holds pool indexes, ordered by name. Waves with equal names stay in pool order.
    std::stable_sort(list.begin(), list.end(), [&](ULONG a, ULONG b) {
        return CompareNameStrings(file->GetWave(static_cast<int>(a))->GetName(),
                                  file->GetWave(static_cast<int>(b))->GetName()) < 0;
    });
}

int CVoxInstrument::FindBestWave(const CVoxRegion* region, int group, const CVoxFile* file) const
{
    if (!region || !file)
        return -1;
    // The target is the middle of the key range in cents: keys 40 to 60 give 5000, and 40 to 41
    // give 4050, halfway between two keys.
    const int target = (region->GetMinKey() + region->GetMaxKey()) * 50;
    int exact = -1, above = -1, below = -1, abovePitch = 0, belowPitch = 0;
    for (int i = 0; i < file->GetWaveCount(); ++i) {
        const CVoxWave* w = file->GetWave(i);
        // A stereo region accepts only stereo waves and a mono region only mono ones. If nothing
        // qualifies, the result is -1.
        if (w->GetGroup() != group || w->IsDeleted() || (w->IsStereo() != 0) != (region->IsStereo() != 0))
            continue;
        const int pitch = w->GetUnityCents();
        if (pitch == target) {
            if (exact < 0)
                exact = i;
        } else if (pitch > target) {
            if (above < 0 || pitch < abovePitch) {
                above = i;
                abovePitch = pitch;
            }
        } else if (below < 0 || pitch > belowPitch) {
            below = i;
            belowPitch = pitch;
        }
    }
    if (exact >= 0)
        return exact;
    if (above < 0)
        return below;
    if (below < 0)
        return above;
    // The nearer neighbour wins: for a target of 5000, waves at 4800 and 5300 lead to the lower
    // one. At equal distance the higher wave is taken. Among waves of equal pitch the first in the
    // pool wins.
    return target - belowPitch < abovePitch - target ? below : above;
}

int CVoxInstrument::MapGroupToRegions(const CVoxRegion* templ, int group, int caseIndex, const CVoxFile* file,
                                      int mode, int low, int high)
{
    // A region takes part if it touches the key range low to high and is like the template; others
    // are neither changed nor counted.
    auto considered = [&](const CVoxRegion* r) {
        return r->GetMinKey() <= high && r->GetMaxKey() >= low && r->IsLike(templ);
    };
    int unmapped = 0;
    // Mode 0 picks a wave by pitch for each region, and mode 1 hands waves out by name. The result
    // counts the regions that got none; any other mode maps nothing and returns 0. Pitch tracking
    // is set even where mapping fails.
    if (mode == 0) {
        for (auto& r : m_regions) {
            if (!considered(r.get()))
                continue;
            const int wave = FindBestWave(r.get(), group, file);
            if (wave < 0 || !r->MapWaveToSubregion(wave, caseIndex, file))
                ++unmapped;
            r->SetPitchTracking(caseIndex, 0);
        }
    } else if (mode == 1) {
        std::vector<ULONG> waves;
        GetAlphabeticWaveList(waves, file, group);
        std::size_t pos = 0;
        // Walking by low key instead of list order makes the names follow the keyboard upward.
        for (CVoxRegion* r = GetFirstRegion(); r; r = GetNextRegion(r)) {
            if (!considered(r))
                continue;
            // The position moves on only after a successful mapping, so a refused wave is offered
            // to the next region. At the end it wraps: three waves over five regions go 0, 1, 2,
            // 0, 1.
            if (!waves.empty() && r->MapWaveToSubregion(static_cast<int>(waves[pos]), caseIndex, file))
                pos = (pos + 1) % waves.size();
            else
                ++unmapped;
            r->SetPitchTracking(caseIndex, 1);
        }
    }
    m_modified = 1;
    return unmapped;
}

int CVoxInstrument::GetSampleCount(int poolSize, const BYTE* controllerSet) const
{
    const std::size_t n = static_cast<std::size_t>(std::max(poolSize, 0));
    std::vector<bool> used(n, false);
    for (auto& r : m_regions) {
        unsigned allowed = 0;
        for (int d = 0; d < kRegionDimensions; ++d) {
            const auto dim = r->GetDimension(d);
            // The set is a bitmap in which controller number k sits in byte k / 8, bit k % 8. A
            // marked dimension is held at its value 0, while unmarked ones may vary. With a layer
            // mask of 1 and a marked velocity mask of 6, only cells 0 and 1 are counted. A null
            // set marks nothing.
            const bool marked = controllerSet && dim.controller < DIMCTRL_FIRST_INVALID &&
                                ((controllerSet[dim.controller / 8] >> (dim.controller % 8)) & 1);
            if (!marked)
                allowed |= dim.mask;
        }
        for (int c = 0; c < std::min(r->GetSubregionCount(), kRegionMaxCells); ++c) {
            if ((static_cast<unsigned>(c) & ~allowed) != 0)
                continue;
            // The cast turns a negative index into a huge one, so the single comparison drops
            // unset links as well as those beyond the pool.
            const ULONG w = static_cast<ULONG>(r->GetWaveIndex(c));
            if (w < n)
                used[w] = true;
        }
    }
    return static_cast<int>(std::count(used.begin(), used.end(), true));
}

int CVoxInstrument::GetSampleCount(int poolSize, const CVoxRegion* region, int like, ULONG caseSet) const
{
    const std::size_t n = static_cast<std::size_t>(std::max(poolSize, 0));
    // Left and right uses are counted separately, so a wave that serves both sides counts twice,
    // while repeats on one side count once.
    std::vector<bool> left(n, false), right(n, false);
    for (auto& r : m_regions) {
        // The cases in caseSet are left out for the given region and, with like set, for the
        // regions like it. All other regions count in full.
        const bool skipSet = r.get() == region || (like && region && r->IsLike(region));
        unsigned stereoBits = 0;
        for (int d = 0; d < kRegionDimensions; ++d) {
            const auto dim = r->GetDimension(d);
            // A case belongs to the right side when the stereo bit is set in its number. With that
            // bit at position 0, cases 1 and 3 are right and 0 and 2 are left.
            if (dim.controller == DIMCTRL_STEREO && dim.bitCount > 0)
                stereoBits |= 1u << dim.startBit;
        }
        const int cases = 1 << std::min(r->GetTotalBits(), kRegionMaxBits);
        for (int c = 0; c < cases; ++c) {
            if (skipSet && ((caseSet >> c) & 1u))
                continue;
            const ULONG w = r->GetLinkBlock().caseWave[c];
            if (w >= n)
                continue;
            ((static_cast<unsigned>(c) & stereoBits) ? right : left)[w] = true;
        }
    }
    return static_cast<int>(std::count(left.begin(), left.end(), true) + std::count(right.begin(), right.end(), true));
}

// The result rises in steps and stops at 256: 264 samples give 32, 265 give 64, and anything above
// 1408 gives 256.
ULONG CVoxInstrument::GetMemRequired(int sampleCount)
{
    if (sampleCount <= 264)
        return 32;
    if (sampleCount <= 616)
        return 64;
    if (sampleCount <= 1408)
        return 128;
    return 256;
}

void CVoxInstrument::FixupWaveIndexes(const ULONG* table, ULONG length)
{
    for (auto& r : m_regions)
        r->FixupWaveIndexes(table, length);
}

int CVoxInstrument::UpdateZrMemory()
{
    // A failure does not stop the loop, so the remaining regions still get their update. An
    // instrument without regions reports success.
    int all = 1;
    for (auto& r : m_regions)
        if (!r->UpdateZrMemory())
            all = 0;
    return all;
}

void CVoxInstrument::ClearAllZrPointers()
{
    for (auto& r : m_regions)
        for (int c = 0; c < r->GetSubregionCount(); ++c)
            r->GetSubregion(c)->SetZrPointers(nullptr, nullptr);
}

ULONG CVoxInstrument::EstimateSizeOnDisk() const
{
    ULONG size = kInstrumentBaseSize;
    for (auto& r : m_regions)
        size += r->EstimateSizeOnDisk() + kListOverhead;
    // The base size of 592 includes 400 for a DLS articulation, which is taken off when there is
    // none. An instrument with neither regions nor that block comes to 192.
    return m_dlsArt ? size : size - kWithoutDlsBlock;
}

// --- Foreign regions ----------------------------------------------------------------------

CVoxRegion* CVoxInstrument::GetForeignRegion(int index) const
{
    return index >= 0 && index < GetForeignRegionCount() ? m_foreign[static_cast<std::size_t>(index)].get() : nullptr;
}

// Takes ownership and appends in file order. The region is not found by the note and key lookups
// until ConvertForeignRegions has rebuilt it.
int CVoxInstrument::AddForeignRegion(CVoxRegion* region)
{
    m_foreign.emplace_back(region);
    return GetForeignRegionCount() - 1;
}
