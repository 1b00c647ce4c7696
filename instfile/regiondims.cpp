// Dimension arithmetic of CVoxRegion: split bits, case indexes, the canonical order,
// velocity splits, stereo mates, cell choice by controller values and wave mapping.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "instfile/region.h"
#include "instfile/voxfile.h"

namespace kx = orbi::kx;

namespace {

// All ones, the same bits as -1 cast to ULONG, so mapping wave -1 to a case stores exactly this
// marker.
constexpr ULONG kNoWave = 0xFFFFFFFF;
constexpr int kMaxQueryValue = 127;

// The mask is one byte wide and bits shifted past bit 7 are dropped. Start 2 with 2 bits gives 3
// << 2 = 12. No bits, or a start of 8 or more, gives 0, which other methods read as "not in use".
unsigned MaskOf(unsigned start, unsigned bits)
{
    if (bits == 0 || start >= 8)
        return 0;
    return (((1u << std::min(bits, 8u)) - 1u) << start) & 0xFFu;
}

// Sort key of the canonical order: dimensions in use first, Stereo, Layer, Keyboard,
// MIDI controllers by number, aftertouch, release trigger, Velocity; same controller:
// more bits first.
struct OrderKey {
    int unused, rank, fewerBits;
    bool operator<(const OrderKey& o) const
    {
        if (unused != o.unused)
            return unused < o.unused;
        // Unused dimensions all compare equal, so a stable sort keeps them in their existing order
        // behind the used ones.
        if (unused)
            return false;
        if (rank != o.rank)
            return rank < o.rank;
        return fewerBits < o.fewerBits;
    }
};

OrderKey KeyOf(const kx::tagKXDimension& d)
{
    if (d.bitCount == 0)
        return {1, 0, 0};
    int rank;
    switch (d.controller) {
    case DIMCTRL_STEREO: rank = 0; break;
    case DIMCTRL_LAYER: rank = 1; break;
    case DIMCTRL_KEYBOARD: rank = 2; break;
    // 258 is the highest rank the default branch can give a controller byte, so no other
    // controller sorts behind Velocity. Aftertouch, for instance, gets 3 + 131 = 134.
    case DIMCTRL_VELOCITY: rank = 3 + 255; break;
    default: rank = 3 + d.controller; break;
    }
    // The bit count is negated so that the ascending comparison puts the wider of two dimensions
    // with the same controller first.
    return {0, rank, -static_cast<int>(d.bitCount)};
}

// A copy of the 32 wave indexes.
std::array<ULONG, kRegionMaxCells> CaseWaves(const kx::tagKXLinkBlock& link)
{
    // The callers rewrite caseWave in place while moving cases around. Reading from this snapshot
    // keeps an entry already overwritten from being used as a source.
    std::array<ULONG, kRegionMaxCells> out{};
    std::copy(std::begin(link.caseWave), std::end(link.caseWave), out.begin());
    return out;
}

}  // namespace

// Static, so one set of controller values is shared by all regions: a value set through one region
// also changes which cell every other region picks.
BYTE CVoxRegion::byQueryCtrl[DIMCTRL_FIRST_INVALID] = {};

kx::tagKXDimension CVoxRegion::GetDimension(int d) const
{
    return d >= 0 && d < kRegionDimensions ? m_link.dimensions[d] : kx::tagKXDimension{};
}

int CVoxRegion::CompareDimensions(const kx::tagKXDimension& a, const kx::tagKXDimension& b)
{
    const OrderKey ka = KeyOf(a), kb = KeyOf(b);
    return ka < kb ? -1 : kb < ka ? 1 : 0;
}

int CVoxRegion::GetTotalBits() const
{
    int sum = 0;
    for (const auto& d : m_link.dimensions)
        sum += d.bitCount;
    return sum;
}

// Returns the index of a matching dimension or -1. With needBits false, a record that names the
// controller but has no bits also matches. With last true the highest matching index wins instead
// of the lowest.
int CVoxRegion::FirstDimensionWithController(int controller, bool needBits, bool last) const
{
    int found = -1;
    for (int d = 0; d < kRegionDimensions; ++d) {
        const auto& dim = m_link.dimensions[d];
        if (dim.controller == controller && (!needBits || dim.bitCount > 0)) {
            found = d;
            if (!last)
                break;
        }
    }
    return found;
}

void CVoxRegion::SetCaseCount(ULONG count)
{
    m_link.caseCount = count;
    Touch(true);
}

void CVoxRegion::SetDimensionRecord(int d, BYTE controller, BYTE bits, BYTE startBit)
{
    if (d < 0 || d >= kRegionDimensions)
        return;
    kx::tagKXDimension& dim = m_link.dimensions[d];
    dim.controller = controller;
    dim.bitCount = bits;
    dim.startBit = startBit;
    Touch(true);
}

int CVoxRegion::FixupDimensionMask(int d)
{
    if (d < 0 || d >= kRegionDimensions)
        return 0;
    kx::tagKXDimension& dim = m_link.dimensions[d];
    const auto mask = static_cast<BYTE>(MaskOf(dim.startBit, dim.bitCount));
    // An empty mask means the dimension splits nothing, so its controller is cleared too. The
    // return value reports only a change of the mask, not of the controller.
    if (mask == 0)
        dim.controller = 0;
    const int changed = mask != dim.mask;
    dim.mask = mask;
    return changed;
}

// Sorts the dimensions into canonical order, then closes gaps so that start bits follow that order
// from bit 0. Position, name and state names travel with their record. Example: Stereo (1 bit at
// bit 2) and Layer (2 bits at bit 0) sort to Stereo, Layer; Stereo moves to bit 0 and Layer is
// pushed up to bit 1.
void CVoxRegion::FixupDimensionOrder()
{
    struct Entry {
        kx::tagKXDimension record;
        short position;
        std::string name;
        std::vector<std::string> states;
    };
    std::array<Entry, kRegionDimensions> entries;
    for (int d = 0; d < kRegionDimensions; ++d)
        entries[d] = {m_link.dimensions[d], m_displayPos[d], m_dimensionNames[d].substr(0, kDimensionNameChars),
                      m_stateNames[d]};
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return KeyOf(a.record) < KeyOf(b.record); });
    for (int d = 0; d < kRegionDimensions; ++d) {
        m_link.dimensions[d] = entries[d].record;
        m_displayPos[d] = entries[d].position;
        SetDimensionName(d, entries[d].name.c_str());
        m_stateNames[d] = std::move(entries[d].states);
    }
    // sum is the start bit the next dimension should have, the total width of those before it. The
    // bit count is read again after the shift because ChangeDimensionShift rewrites the records.
    int sum = 0;
    for (int d = 0; d < kRegionDimensions; ++d) {
        const auto& dim = m_link.dimensions[d];
        if (dim.bitCount > 0 && dim.startBit > sum)
            ChangeDimensionShift(d, sum);
        sum += m_link.dimensions[d].bitCount;
    }
}

// Moves dimension d down to start bit n and pushes the bits it jumps over up by its width,
// renumbering waves and cells to match. It only moves downwards; other targets and empty
// dimensions are ignored. The bit fields must not overlap, or two old cases could land on the same
// new one.
void CVoxRegion::ChangeDimensionShift(int d, int n)
{
    kx::tagKXDimension& dim = m_link.dimensions[d];
    const int o = dim.startBit, b = dim.bitCount;
    if (n >= o || b == 0)
        return;
    // A covers the bits the dimension holds now, B the bits between its new and old start that
    // have to make way.
    const unsigned A = MaskOf(static_cast<unsigned>(o), static_cast<unsigned>(b));
    const unsigned B = MaskOf(static_cast<unsigned>(n), static_cast<unsigned>(o - n));
    const int count = std::min(GetSubregionCount(), kRegionMaxCells);

    const std::array<ULONG, kRegionMaxCells> waves = CaseWaves(m_link);
    // Full copies of the cells, since the loop below assigns into m_cells in an order where a
    // target may still be needed as a source.
    std::vector<CVoxSubregion> cells;
    cells.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        cells.push_back(*m_cells[static_cast<std::size_t>(i)]);
    for (int i = 0; i < count; ++i) {
        const unsigned u = static_cast<unsigned>(i);
        // The dimension's bits go down by o - n, the displaced ones up by b, and the rest stay.
        // With o = 2, b = 1, n = 0, case 5 (binary 101) becomes 1 | 2 = 3.
        const unsigned next = ((u & A) >> (o - n)) | ((u & B) << b) | (u & ~A & ~B);
        if (next >= static_cast<unsigned>(kRegionMaxCells))
            continue;
        m_link.caseWave[next] = waves[static_cast<std::size_t>(i)];
        if (next < static_cast<unsigned>(count))
            *m_cells[next] = cells[static_cast<std::size_t>(i)];
    }
    dim.startBit = static_cast<BYTE>(n);
    // Dimensions that started in the range jumped over must follow their bits up by b, otherwise
    // their records would no longer describe the renumbered cases.
    for (int e = 0; e < kRegionDimensions; ++e) {
        auto& other = m_link.dimensions[e];
        if (e != d && other.bitCount > 0 && other.startBit >= n && other.startBit < o)
            other.startBit = static_cast<BYTE>(other.startBit + b);
    }
    for (int e = 0; e < kRegionDimensions; ++e)
        FixupDimensionMask(e);
}

// Doubles the cases by inserting a new lowest bit into dimension d. Both new cases start as copies
// of the old one, so the region picks equivalent cells until they are edited. Without a free bit
// nothing changes, and callers notice this only by comparing the bit count.
void CVoxRegion::AddDimensionBit(int d)
{
    if (d < 0 || d >= kRegionDimensions)
        return;
    const int total = GetTotalBits();
    if (total >= kRegionMaxBits)
        return;  // no free bit: callers make room first
    kx::tagKXDimension& dim = m_link.dimensions[d];
    // A dimension without bits has no meaningful start yet, so it takes the lowest bit that no
    // mask covers. This relies on the masks being up to date.
    if (dim.bitCount == 0) {
        unsigned used = 0;
        for (const auto& e : m_link.dimensions)
            used |= e.mask;
        int s = 0;
        while (s < kRegionMaxBits && (used & (1u << s)))
            ++s;
        if (s >= kRegionMaxBits)
            return;
        dim.startBit = static_cast<BYTE>(s);
    }
    const int s = dim.startBit;
    const int cases = 1 << (total + 1);
    // The cell list must have its new length before the loop, which indexes cells up to cases - 1.
    SetSubregionCount(cases);
    const std::array<ULONG, kRegionMaxCells> waves = CaseWaves(m_link);
    // Runs downwards because src is never above c: each cell is read as a source before it is
    // itself overwritten.
    for (int c = cases - 1; c >= 0; --c) {
        // Drops bit s from c to find the old case. With s = 1, the new cases 4 (100) and 6 (110)
        // both come from old case 2 (10).
        const int src = ((c >> (s + 1)) << s) | (c & ((1 << s) - 1));
        m_link.caseWave[c] = waves[static_cast<std::size_t>(src)];
        if (src != c)
            *m_cells[static_cast<std::size_t>(c)] = *m_cells[static_cast<std::size_t>(src)];
    }
    for (int e = 0; e < kRegionDimensions; ++e) {
        auto& other = m_link.dimensions[e];
        if (e != d && other.bitCount > 0 && other.startBit > s)
            other.startBit = static_cast<BYTE>(other.startBit + 1);
    }
    ++dim.bitCount;
    for (int e = 0; e < kRegionDimensions; ++e)
        FixupDimensionMask(e);
    Touch(true);
}

// Removes the lowest bit of dimension d, halving its states. Of each pair of cases that differ
// only in that bit, one survives: the one with the bit set when keepUpper is non-zero, the other
// if not. The contents of the other case are lost.
void CVoxRegion::DeleteDimensionBit(int d, int keepUpper)
{
    if (d < 0 || d >= kRegionDimensions || m_link.dimensions[d].bitCount == 0)
        return;
    kx::tagKXDimension& dim = m_link.dimensions[d];
    const int s = dim.startBit;
    const int oldCases = 1 << std::min(GetTotalBits(), kRegionMaxBits);
    const std::array<ULONG, kRegionMaxCells> waves = CaseWaves(m_link);
    // Runs upwards, the reverse of AddDimensionBit, because src is never below c and must be read
    // before it is overwritten.
    for (int c = 0; c < kRegionMaxCells / 2; ++c) {
        // Inserts bit s into c to find the old case. With s = 1, new case 3 (11) comes from old
        // case 5 (101), or from 7 (111) with keepUpper.
        const int src = ((c >> s) << (s + 1)) | (keepUpper ? (1 << s) : 0) | (c & ((1 << s) - 1));
        if (src >= kRegionMaxCells)
            continue;
        m_link.caseWave[c] = waves[static_cast<std::size_t>(src)];
        if (src < oldCases && src != c && src < GetSubregionCount() && c < GetSubregionCount())
            *m_cells[static_cast<std::size_t>(c)] = *m_cells[static_cast<std::size_t>(src)];
    }
    // With at most four bits left, cases 16 to 31 can no longer be addressed, so their wave links
    // are cleared.
    for (int c = kRegionMaxCells / 2; c < kRegionMaxCells; ++c)
        m_link.caseWave[c] = kNoWave;
    for (int e = 0; e < kRegionDimensions; ++e) {
        auto& other = m_link.dimensions[e];
        if (e != d && other.bitCount > 0 && other.startBit > s)
            other.startBit = static_cast<BYTE>(other.startBit - 1);
    }
    --dim.bitCount;
    for (int e = 0; e < kRegionDimensions; ++e)
        FixupDimensionMask(e);
    Touch(true);
}

// Sets up dimension d in one go: width, controller and display position. The canonical order is
// restored at the end, so the dimension may afterwards sit at another index than d; callers must
// look it up again.
void CVoxRegion::SetDimensionInfo(int d, int bits, int controller, int keepUpper, int position, int stereoLimit)
{
    if (d < 0 || d >= kRegionDimensions)
        return;
    bits = std::clamp(bits, 0, kRegionMaxBits);
    if (stereoLimit && controller == DIMCTRL_STEREO) {
        if (bits > 0)
            bits = 1;
        // Compared before any bit changes. A wave is accepted only if its stereo state matches the
        // region's (see MapWaveToSubregion), so switching the region between mono and stereo voids
        // the existing links.
        if ((IsStereo() != 0) != (bits > 0)) {
            for (int c = 0; c < std::min(GetSubregionCount(), kRegionMaxCells); ++c)
                m_link.caseWave[c] = kNoWave;
        }
    }
    const int velocity = FirstDimensionWithController(DIMCTRL_VELOCITY, false, false);
    // -1 stands for no velocity dimension, which keeps that apart from one that has 0 bits.
    const int velocityBits = velocity >= 0 ? m_link.dimensions[velocity].bitCount : -1;

    while (m_link.dimensions[d].bitCount < bits) {
        const int before = m_link.dimensions[d].bitCount;
        AddDimensionBit(d);
        // AddDimensionBit returns silently when all five bits are taken; without this check the
        // loop would never end.
        if (m_link.dimensions[d].bitCount == before)
            break;  // no free bit left
    }
    while (m_link.dimensions[d].bitCount > bits)
        DeleteDimensionBit(d, keepUpper);
    // Set after the bits, because deleting the last bit makes FixupDimensionMask zero the
    // controller.
    m_link.dimensions[d].controller = static_cast<BYTE>(controller);

    const int velocityNow = FirstDimensionWithController(DIMCTRL_VELOCITY, false, false);
    const int velocityBitsNow = velocityNow >= 0 ? m_link.dimensions[velocityNow].bitCount : -1;
    // Old velocity bounds belong to the old number of states. Clearing them lets
    // ValidateVelocitySplits fill in an even split again.
    if (velocityNow != velocity || velocityBitsNow != velocityBits)
        ClearVelocitySplits();

    if (bits > 0 && position != -1) {
        // A position that is already in use is not assigned twice; the dimension then keeps the
        // position it had.
        bool taken = false;
        for (int e = 0; e < kRegionDimensions; ++e)
            taken = taken || m_displayPos[e] == position;
        if (!taken)
            m_displayPos[d] = static_cast<short>(position);
    } else {
        m_displayPos[d] = -1;
    }
    FixupDimensionOrder();
    Touch(true);
}

// Empties the last dimension slot and frees at least bitsNeeded bits, as far as the five allow.
// Sorting first puts used dimensions in canonical order, so those at its end, Velocity before
// Stereo, lose their bits first. With widths 2, 1, 1, 1, 0 and 2 bits needed, slots 3 and 2 are
// emptied and slots 0 and 1 stay whole.
void CVoxRegion::MakeRoomForDimension(BYTE bitsNeeded)
{
    FixupDimensionOrder();
    while (m_link.dimensions[4].bitCount > 0)
        DeleteDimensionBit(4, 0);
    int free = kRegionMaxBits;
    for (int d = 0; d < 4; ++d)
        free -= m_link.dimensions[d].bitCount;
    for (int d = 3; d >= 0; --d) {
        while (free < bitsNeeded && m_link.dimensions[d].bitCount > 0) {
            DeleteDimensionBit(d, 0);
            ++free;
        }
    }
    m_displayPos[4] = -1;
}

// --- Velocity splits ---------------------------------------------------------------------

void CVoxRegion::ValidateVelocitySplits(int v, int c)
{
    if (v < 0 || v >= kRegionDimensions || c < 0 || c >= kRegionMaxCells)
        return;
    const auto& dim = m_link.dimensions[v];
    const int bits = std::min<int>(dim.bitCount, kRegionMaxBits);
    const int n = 1 << bits, s = dim.startBit;
    const unsigned m = dim.mask;
    // base is the case with its velocity bits cleared and k its velocity state; cellOf then walks
    // the states of this one split while all other dimensions stay fixed.
    const unsigned base = static_cast<unsigned>(c) & ~m;
    const int k = static_cast<int>((static_cast<unsigned>(c) & m) >> s);
    auto cellOf = [&](int state) { return GetSubregion(static_cast<int>(base | (static_cast<unsigned>(state) << s))); };

    // A bound is the highest velocity of its state, and 0 means not set yet. Four states get 31,
    // 63, 95 and 127.
    for (int i = 0; i < n; ++i)
        if (CVoxSubregion* cell = cellOf(i); cell && cell->GetVelocityBound() == 0)
            cell->SetVelocityBound((i + 1) * 128 / n - 1);
    CVoxSubregion* own = GetSubregion(c);
    if (!own)
        return;
    // The last state has to reach 127, or the top velocities would belong to no state.
    if (k >= n - 1) {
        own->SetVelocityBound(127);
        return;
    }
    // The bound of case c is the anchor; its neighbours give way so that bounds never fall from
    // one state to the next. With 31, 63, 95, 127 and state 1 set to 100, state 2 is raised to 100
    // and the others stay. With state 2 set to 20 instead, states 0 and 1 drop to 20.
    const int r = std::clamp(own->GetVelocityBound(), 0, 127);
    own->SetVelocityBound(r);
    int below = r;
    for (int i = k + 1; i < n; ++i) {
        if (CVoxSubregion* cell = cellOf(i)) {
            cell->SetVelocityBound(std::max(cell->GetVelocityBound(), below));
            below = cell->GetVelocityBound();
        }
    }
    int above = r;
    for (int i = k - 1; i >= 0; --i) {
        if (CVoxSubregion* cell = cellOf(i)) {
            cell->SetVelocityBound(std::min(cell->GetVelocityBound(), above));
            above = cell->GetVelocityBound();
        }
    }
}

void CVoxRegion::ValidateVelocitySplits(int c)
{
    const int v = FirstDimensionWithController(DIMCTRL_VELOCITY, false, false);
    if (v >= 0)
        ValidateVelocitySplits(v, c);
}

void CVoxRegion::ValidateAllVelocitySplits()
{
    const int v = FirstDimensionWithController(DIMCTRL_VELOCITY, true, true);
    if (v < 0)
        return;
    unsigned others = 0;
    for (int d = 0; d < kRegionDimensions; ++d)
        if (d != v)
            others |= m_link.dimensions[d].mask;
    // Picks the cases whose velocity bits are all 0, one for each combination of the other
    // dimensions. Anchoring at state 0 lets a single call put the whole split in rising order.
    // With Stereo on bit 0 and Velocity on bits 1 and 2, these are cases 0 and 1.
    for (int c = 0; c < kRegionMaxCells; ++c)
        if ((static_cast<unsigned>(c) & ~others) == 0 && GetSubregion(c))
            ValidateVelocitySplits(v, c);
}

void CVoxRegion::ClearVelocitySplits()
{
    for (auto& cell : m_cells)
        cell->SetVelocityBound(0);
    Touch(false);
}

void CVoxRegion::CopyVelocitySplits(const CVoxRegion* other)
{
    if (!other)
        return;
    // Bounds are paired by case index up to the shorter list, so they reach the right states only
    // when both regions have the same dimension layout (see IsLike).
    const int n = std::min(GetSubregionCount(), other->GetSubregionCount());
    for (int c = 0; c < n; ++c)
        m_cells[static_cast<std::size_t>(c)]->SetVelocityBound(other->m_cells[static_cast<std::size_t>(c)]->GetVelocityBound());
    Touch(false);
}

// Narrows the bit set caseSet to cases in the same velocity state as c. Without a velocity
// dimension V is 0 and the whole set passes.
ULONG CVoxRegion::GetVelocityCases(int c, ULONG caseSet) const
{
    const int v = FirstDimensionWithController(DIMCTRL_VELOCITY, true, true);
    const int s = FirstDimensionWithController(DIMCTRL_STEREO, true, true);
    const unsigned V = v >= 0 ? m_link.dimensions[v].mask : 0;
    const unsigned S = s >= 0 ? m_link.dimensions[s].mask : 0;
    ULONG result = 0;
    for (unsigned i = 0; i < static_cast<unsigned>(kRegionMaxCells); ++i)
        if ((caseSet >> i) & 1u && (i & V) == (static_cast<unsigned>(c) & V))
            result |= 1u << i;
    // Both sides of a stereo pair are returned together, even if caseSet held only one. With
    // Stereo on bit 0, Velocity on bit 1, c = 2 and cases 0 and 2 given, the result is cases 2 and
    // 3.
    if (S) {
        ULONG both = result;
        for (unsigned i = 0; i < static_cast<unsigned>(kRegionMaxCells); ++i)
            if ((result >> i) & 1u)
                both |= (1u << (i & ~S)) | (1u << ((i | S) & 31u));
        result = both;
    }
    return result;
}

// --- Stereo and likeness -----------------------------------------------------------------

int CVoxRegion::IsStereo() const { return FirstDimensionWithController(DIMCTRL_STEREO, true, false) >= 0; }

int CVoxRegion::GetStereoDimension() const { return FirstDimensionWithController(DIMCTRL_STEREO, true, false); }

int CVoxRegion::GetStereoMate(int c) const
{
    const int d = FirstDimensionWithController(DIMCTRL_STEREO, false, false);
    if (d < 0 || m_link.dimensions[d].mask == 0 || c < 0)
        return -1;
    // Switches between the two sides: with mask 1, case 6 gives 7 and 7 gives 6. The result is not
    // checked against the cell count, so callers test it or go through GetSubregion.
    const unsigned M = m_link.dimensions[d].mask;
    const unsigned u = static_cast<unsigned>(c);
    return static_cast<int>((u & M) ? (u & ~M) : (u | M));
}

CVoxSubregion* CVoxRegion::GetStereoMate(const CVoxSubregion* cell) const
{
    for (int c = 0; c < GetSubregionCount(); ++c)
        if (m_cells[static_cast<std::size_t>(c)].get() == cell) {
            const int mate = GetStereoMate(c);
            return mate < 0 ? nullptr : GetSubregion(mate);
        }
    return nullptr;
}

// Compares slot by slot, so the same dimensions in another order do not count as alike.
// Controllers of unused slots are ignored; names, waves and cells play no part.
int CVoxRegion::IsLike(const CVoxRegion* other) const
{
    if (!other)
        return 0;
    for (int d = 0; d < kRegionDimensions; ++d) {
        const auto& a = m_link.dimensions[d];
        const auto& b = other->m_link.dimensions[d];
        if (a.mask != b.mask || (a.bitCount > 0 && a.controller != b.controller))
            return 0;
    }
    return 1;
}

// --- Cell choice by controller values ----------------------------------------------------

CVoxSubregion* CVoxRegion::GetSubregion() const
{
    unsigned index = 0;
    int velocity = -1;
    for (int d = 0; d < kRegionDimensions; ++d) {
        const auto& dim = m_link.dimensions[d];
        if (dim.bitCount == 0)
            continue;
        // Velocity is left for last because its bounds are stored per cell, and which cells to
        // look at depends on the states of all other dimensions.
        if (dim.controller == DIMCTRL_VELOCITY) {
            velocity = d;
            continue;
        }
        // More than 7 bits would make the shift count below negative.
        if (dim.controller >= DIMCTRL_FIRST_INVALID || dim.bitCount > 7)
            continue;
        const unsigned value = std::min<unsigned>(byQueryCtrl[dim.controller], kMaxQueryValue);
        // The top bits of the 7-bit value choose the state. With 2 bits, value 100 gives 100 >> 5
        // = 3, the highest of four equal zones.
        index |= ((value >> (7 - dim.bitCount)) << dim.startBit) & dim.mask;
    }
    if (velocity >= 0) {
        const auto& dim = m_link.dimensions[velocity];
        const int n = 1 << std::min<int>(dim.bitCount, kRegionMaxBits);
        // The last velocity state is the fallback when no bound reaches the velocity. Otherwise
        // the first bound at or above it wins: with 31, 63, 95, 127, velocity 64 picks state 2.
        unsigned chosen = index | dim.mask;
        for (int i = 0; i < n; ++i) {
            const unsigned c = index | (static_cast<unsigned>(i) << dim.startBit);
            const CVoxSubregion* cell = GetSubregion(static_cast<int>(c));
            if (cell && cell->GetVelocityBound() >= byQueryCtrl[DIMCTRL_VELOCITY]) {
                chosen = c;
                break;
            }
        }
        index = chosen;
    }
    return GetSubregion(static_cast<int>(index));
}

CVoxSubregion* CVoxRegion::SetQueryController(BYTE controller, BYTE value)
{
    if (controller < DIMCTRL_FIRST_INVALID)
        byQueryCtrl[controller] = value;
    return GetSubregion();
}

CVoxSubregion* CVoxRegion::ClearQueryControllers()
{
    // The fill stops before entry 133, so the keyboard value survives while the velocity and all
    // the others return to 0.
    std::fill(byQueryCtrl, byQueryCtrl + DIMCTRL_KEYBOARD, BYTE{0});
    return GetSubregion();
}

// --- Mapping waves -----------------------------------------------------------------------

int CVoxRegion::MapWaveToSubregion(int w, int c, const CVoxFile* file)
{
    if (c < 0 || c >= kRegionMaxCells)
        return 0;
    // Stored before the call for the stereo mate: the mate then finds this case already holding w
    // and does not call back, which ends the recursion.
    m_link.caseWave[c] = static_cast<ULONG>(w);
    Touch(false);
    const int mate = GetStereoMate(c);
    if (mate >= 0 && mate < kRegionMaxCells && m_link.caseWave[mate] != static_cast<ULONG>(w))
        MapWaveToSubregion(w, mate, file);
    // The index stays stored here although 0 is returned; this is also the path for unlinking a
    // case with -1. Only the tuning and loop of the cell are left alone.
    if (w < 0 || !file || w >= file->GetWaveCount())
        return 0;
    const CVoxWave* wave = file->GetWave(w);
    CVoxSubregion* cell = GetSubregion(c);
    if (!wave || (wave->IsStereo() != 0) != (IsStereo() != 0)) {
        m_link.caseWave[c] = kNoWave;
        if (cell && cell->GetZrParameters())
            cell->GetZrParameters()->poolWave = kNoWave;
        return 0;
    }
    if (!cell)
        return 0;
    const ULONG stored = wave->GetUnityNote();
    int unity = stored == kNoUnityNote ? 0 : static_cast<int>(std::min<ULONG>(stored, 127));
    // The fraction counts 2^32 to a semitone and is turned into cents. Above 50 cents the next
    // note is closer: note 60 plus three quarters becomes note 61 at -25 cents, and the cell gets
    // a fine tune of +25.
    int cents = static_cast<int>(std::lround(static_cast<double>(wave->GetPitchFraction()) * 100.0 / 4294967296.0));
    if (cents > 50) {
        ++unity;
        cents -= 100;
    }
    cell->SetParam(ARTPARAM_UNITY_NOTE, unity);
    cell->SetParam(ARTPARAM_FINE_TUNE, -cents);
    const CVoxLoop* loop = wave->GetLoop(0);
    // A wave without a loop writes zeros, so no loop of the previously mapped wave is left in the
    // cell.
    cell->SetLoop(loop ? loop->startFrame : 0, loop ? loop->lengthFrames : 0, loop ? loop->type : 0);
    return 1;
}

void CVoxRegion::SetPitchTracking(int c, BYTE value)
{
    CVoxSubregion* cell = GetSubregion(c);
    if (!cell)
        return;
    cell->SetPitchTrackingOff(value);
    // In a mono region the mate is -1, for which GetSubregion gives null, so only the one cell is
    // set.
    if (CVoxSubregion* mate = GetSubregion(GetStereoMate(c)))
        mate->SetPitchTrackingOff(value);
    Touch(false);
}

void CVoxRegion::ShiftUnityNote(int offset)
{
    // Each cell is clamped by itself, so shifting back may not restore the old notes: 120 moved up
    // by 10 stops at 127, and moving down by 10 then gives 117.
    for (auto& cell : m_cells)
        cell->SetUnityNoteRaw(static_cast<WORD>(std::clamp(cell->GetUnityNote() + offset, 0, 127)));
}
