// Merging: another Orb file into this one, and two instruments into one whose regions a
// controller switches between.
#include <algorithm>
#include <memory>

#include "instfile/instrument.h"
#include "instfile/orbformat.h"
#include "instfile/region.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"

namespace {

constexpr int kMaxKey = 127;
constexpr int kFreeBitBudget = 4;  // of the five split bits, one is kept free for the merge
constexpr ULONG kDrumBit = 0x80000000u;

// Makes `r` a copy of `source` that keeps its own key range.
void CopyKeepingRange(CVoxRegion* r, const CVoxRegion& source)
{
    const WORD low = r->GetMinKey(), high = r->GetMaxKey();
    *r = source;
    r->SetKeyRange(low, high);
}

// Adds or removes bits of dimension d (removing keeps the lower states) until it has
// `bits`, or no more can be added.
void SetBitCount(CVoxRegion* r, int d, int bits)
{
    while (r->GetDimension(d).bitCount > bits)
        r->DeleteDimensionBit(d, 0);
    while (r->GetDimension(d).bitCount < bits) {
        const int before = r->GetDimension(d).bitCount;
        r->AddDimensionBit(d);
        if (r->GetDimension(d).bitCount == before)
            break;
    }
}

}  // namespace

// --- Files --------------------------------------------------------------------------------

int CVoxFile::Merge(const char* path, ProgressCallback callback, void* user)
{
    // 1. The other file.
    auto other = std::make_unique<CVoxFile>();
    if (!other->Load(path, callback, user))
        return 0;

    // Everything added before a wave fails to copy is taken back.
    const std::size_t groupsBefore = m_groupNames.size(), wavesBefore = m_waves.size();
    const int modified = m_bModified, resized = m_bResized, unsynced = m_bUnsynced;

    // 2. Groups by name.
    std::vector<int> groups;
    for (int g = 0; g < other->GetWaveGroupCount(); ++g)
        groups.push_back(MergeGroupName(other->GetWaveGroupName(g)));

    // 3. Waves.
    const int n = other->GetWaveCount();
    std::vector<ULONG> waves;
    for (int i = 0; i < n; ++i) {
        const CVoxWave* w = other->GetWave(i);
        if (callback)
            callback(vox::Percent(i, n), (std::string("Merging ") + w->GetName()).c_str(), user);
        const int k = MergeWave(w, groups.data(), static_cast<int>(groups.size()));
        if (k < 0) {
            m_waves.resize(wavesBefore);  // the copies' temporary files go with them
            m_groupNames.resize(groupsBefore);
            m_bModified = modified;
            m_bResized = resized;
            m_bUnsynced = unsynced;
            return 0;
        }
        waves.push_back(static_cast<ULONG>(k));
    }

    // 4. Copies of the instruments at the first free locations, melodic.
    for (int i = 0; i < other->GetInstrumentCount(); ++i) {
        auto copy = std::make_unique<CVoxInstrument>(*other->GetInstrument(i));
        copy->FixupWaveIndexes(waves.data(), static_cast<ULONG>(waves.size()));
        ULONG bank = 0, patch = 0;
        if (!GetFreeLocation(&bank, &patch))
            continue;
        copy->SetBankPatch(bank & ~kDrumBit, patch, 0);
        if (AddInstrument(copy.get(), 0))
            static_cast<void>(copy.release());
    }

    // 5. The other file goes; its waves now live in this file's temporary copies.
    SetModified(1, 0);
    return 1;
}

int CVoxFile::MergeGroupName(const char* name)
{
    const std::string wanted = name ? name : "";
    for (int g = 0; g < GetWaveGroupCount(); ++g)
        if (m_groupNames[static_cast<std::size_t>(g)] == wanted)
            return g;
    return AddWaveGroup(wanted.c_str());
}

int CVoxFile::MergeWave(const CVoxWave* wave, const int* groupTable, int tableLength)
{
    if (!wave)
        return -1;
    // 1. A deleted wave keeps the places of the waves after it.
    if (wave->IsDeleted()) {
        auto placeholder = std::make_unique<CVoxWave>();
        placeholder->SetDeleted(1);
        return AddWave(placeholder.release());
    }
    // 2. A wave this file already holds.
    for (int i = 0; i < GetWaveCount(); ++i) {
        const CVoxWave* mine = m_waves[static_cast<std::size_t>(i)].get();
        if (!mine->IsDeleted() && mine->Matches(wave))
            return i;
    }
    // 3. A copy that no longer depends on the other file.
    auto copy = std::make_unique<CVoxWave>();
    if (!copy->Duplicate(*wave)) {
        MessageBoxNoOwner("Failed to copy to temporary file.");
        return -1;
    }
    if (!copy->SaveAsTempFile())
        return -1;  // it has shown its message
    const int g = wave->GetGroup();
    copy->SetGroup(groupTable && g >= 0 && g < tableLength ? groupTable[g] : 0);
    return AddWave(copy.release());
}

// --- Instruments --------------------------------------------------------------------------

CVoxInstrument* CVoxFile::MergeInstruments(const CVoxInstrument* a, const CVoxInstrument* b, int controller,
                                           int* outFlag)
{
    auto merged = std::make_unique<CVoxInstrument>();
    auto regionOf = [](const CVoxInstrument* inst, int key) { return inst ? inst->GetRegionPtrByNote(key) : nullptr; };

    // 1-2. A new region at every key where the region of a or of b changes; keys where
    // neither has one stay uncovered.
    const CVoxRegion *lastA = nullptr, *lastB = nullptr;
    CVoxRegion* open = nullptr;
    for (int k = 0; k <= kMaxKey; ++k) {
        const CVoxRegion* ra = regionOf(a, k);
        const CVoxRegion* rb = regionOf(b, k);
        if (ra != lastA || rb != lastB) {
            if (open)
                open->SetKeyRange(open->GetMinKey(), static_cast<WORD>(k - 1));
            open = nullptr;
            if (ra || rb) {
                open = new CVoxRegion;
                open->SetKeyRange(static_cast<WORD>(k), static_cast<WORD>(k));
                merged->AddRegion(open);
            }
        }
        lastA = ra;
        lastB = rb;
    }
    if (open)
        open->SetKeyRange(open->GetMinKey(), kMaxKey);

    // 3. The programming of each new region.
    for (int i = 0; i < merged->GetRegionCount(); ++i) {
        CVoxRegion* r = merged->GetRegion(i);
        const CVoxRegion* ra = regionOf(a, r->GetMinKey());
        const CVoxRegion* rb = regionOf(b, r->GetMinKey());
        if (ra && rb && (ra->IsStereo() != 0) == (rb->IsStereo() != 0)) {
            CVoxRegion p(*ra), q(*rb);
            ParallelizeRegions(&p, &q);
            MergeRegions(r, &p, &q, controller);
        } else if (ra || rb) {
            CopyKeepingRange(r, ra ? *ra : *rb);
            if (ra && rb && outFlag)
                *outFlag = 1;  // different stereo layouts: b's programming is dropped here
        }
        r->ValidateAllVelocitySplits();
    }
    return merged.release();
}

void CVoxFile::ParallelizeRegions(CVoxRegion* p, CVoxRegion* q)
{
    if (!p || !q)
        return;
    int budget = kFreeBitBudget;
    for (int i = 0; i < kRegionDimensions; ++i) {
        p->FixupDimensionOrder();
        q->FixupDimensionOrder();
        const orbi::kx::tagKXDimension dp = p->GetDimension(i), dq = q->GetDimension(i);
        const bool pFirst = CVoxRegion::CompareDimensions(dp, dq) < 0;
        const bool sameController = dp.controller == dq.controller;
        const int reference = pFirst ? dp.controller : dq.controller;
        int wanted = sameController ? std::max(dp.bitCount, dq.bitCount) : pFirst ? dp.bitCount : dq.bitCount;
        wanted = std::min(wanted, budget);
        budget -= wanted;
        if (sameController) {
            SetBitCount(p, i, wanted);
            SetBitCount(q, i, wanted);
        } else {
            CVoxRegion* later = pFirst ? q : p;
            later->MakeRoomForDimension(static_cast<BYTE>(wanted));
            later->SetDimensionInfo(kRegionDimensions - 1, wanted, reference, 0, 0, 1);
            later->FixupDimensionOrder();
        }
    }
}

void CVoxFile::MergeRegions(CVoxRegion* target, CVoxRegion* p, CVoxRegion* q, int controller)
{
    if (!target || !p || !q)
        return;
    // 1-2. A free bit on both sides; the target takes p's layout.
    p->MakeRoomForDimension(1);
    q->MakeRoomForDimension(1);
    CopyKeepingRange(target, *p);

    // 3-4. One more bit for the controller's dimensions, or a new one-bit dimension.
    int merge = -1, unused = -1;
    for (int d = 0; d < kRegionDimensions; ++d) {
        const orbi::kx::tagKXDimension dim = target->GetDimension(d);
        if (dim.bitCount > 0 && dim.controller == controller) {
            target->AddDimensionBit(d);
            merge = d;
        } else if (dim.bitCount == 0 && unused < 0) {
            unused = d;
        }
    }
    if (merge < 0 && unused >= 0) {
        target->SetDimensionInfo(unused, 1, controller, 0, 0, 1);
        for (int d = 0; d < kRegionDimensions; ++d)
            if (target->GetDimension(d).bitCount > 0 && target->GetDimension(d).controller == controller)
                merge = d;
    }
    if (merge < 0)
        return;

    // 5. Each case from p (the merge dimension's highest bit set) or q, at the case with
    // that bit taken out.
    const orbi::kx::tagKXDimension dim = target->GetDimension(merge);
    const int h = dim.startBit + dim.bitCount - 1;
    const int cases = 1 << std::min(target->GetTotalBits(), kRegionMaxBits);
    for (int j = 0; j < cases; ++j) {
        const CVoxRegion* source = (j >> h) & 1 ? p : q;
        const int from = (j & ((1 << h) - 1)) | ((j >> (h + 1)) << h);
        if (const CVoxSubregion* cell = source->GetSubregion(from); cell && target->GetSubregion(j))
            *target->GetSubregion(j) = *cell;
        target->SetWaveIndex(j, static_cast<ULONG>(source->GetWaveIndex(from)));
    }

    // 6.
    target->ClearVelocitySplits();
    target->RationalizeDisplayPositions();
}
