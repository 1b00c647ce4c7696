// Bringing plain DLS (and SoundFont) regions into the system's own form: each foreign
// region gets one cell from its DLS data, then the overlapping foreign regions are
// rebuilt into non-overlapping regions whose cells carry layers and velocity splits.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "instfile/foreigncell.h"
#include "instfile/instrument.h"
#include "instfile/voxfile.h"

namespace {

constexpr int kKeys = 128;
constexpr int kLayers = 4;

// Cents of EG2 swing that span the whole cutoff range.
constexpr double kFullCutoffSwingCents = 4800.0;
constexpr double kTopCutoffHz = 10000.0;
constexpr double kResonancePerQ = 5.291666666666666;  // 24 -> 127 (truncated: 126)
constexpr double kMaxDlsQ = 24.0;

double Clamp(double v, double lo, double hi) { return std::clamp(v, lo, hi); }

// The pan of a foreign region's cell 0 as a signed value: left (negative) first.
int SignedPan(const CVoxRegion* r)
{
    const CVoxSubregion* cell = r->GetSubregion(0);
    const int v = cell ? cell->GetPanByte() : 0;
    // Bytes 0 to 63 stay as they are and 64 to 127 become -1 to -64, so byte 64 gives -1 and 127
    // gives -64. A region without a cell counts as centred.
    return v < 64 ? v : 63 - v;
}

// Ascending top velocity comes first because BuildNativeRegion uses it as the cell's upper bound,
// so the bounds within a layer never fall. Among regions with equal velocities and phase group the
// left one sorts first and so reaches the lower layer. Full ties keep their input order through
// the stable sort.
bool SortsBefore(const CVoxRegion* a, const CVoxRegion* b)
{
    if (a->GetMaxVelocity() != b->GetMaxVelocity())
        return a->GetMaxVelocity() < b->GetMaxVelocity();
    if (a->GetMinVelocity() != b->GetMinVelocity())
        return a->GetMinVelocity() < b->GetMinVelocity();
    if (a->GetPhaseGroup() != b->GetPhaseGroup())
        return a->GetPhaseGroup() < b->GetPhaseGroup();
    return SignedPan(a) < SignedPan(b);
}

// A copy of the foreign region's cell 0 (defaults when it has none).
CVoxSubregion* CopyOfFirstCell(const CVoxRegion* r)
{
    // The caller owns the returned cell until a region accepts it.
    const CVoxSubregion* cell = r->GetSubregion(0);
    return cell ? new CVoxSubregion(*cell) : new CVoxSubregion;
}

// The key range a foreign region covers, clipped to the keyboard; false when none.
bool CoveredKeys(const CVoxRegion* r, int& low, int& high)
{
    // Both outputs are written even when the result is false, so callers must test the result
    // before using them. A region that starts above key 127 covers nothing.
    low = r->GetMinKey();
    high = std::min<int>(r->GetMaxKey(), kKeys - 1);
    return low <= high;
}

}  // namespace

// --- Shared with the SoundFont importer ----------------------------------------------------

namespace vox {

// Takes -50 to 50 percent, clamping beyond that. The right side maps to 0..63 and the left side to
// 64..127: 20 gives trunc(25.7) = 25, and -20 gives trunc(89.2) = 89.
BYTE PanPercentToByte(double p)
{
    if (p == 0)
        return 0;
    if (p >= 50)
        return 63;
    if (p > 0)
        return static_cast<BYTE>(std::trunc(p * 1.26 + 0.5));
    if (p <= -50)
        return 127;
    return static_cast<BYTE>(std::trunc(64 - p * 1.26));
}

// Turns the byte back into the signed pan the parameter takes, with the same mapping as SignedPan:
// byte 89 becomes -26.
void SetPanByte(CVoxSubregion& cell, BYTE pan) { cell.SetParam(ARTPARAM_PAN, pan < 64 ? pan : 63.0 - pan); }

void SetEg1FromEnvelope(CVoxSubregion& cell, double attack, double decay1, double sustain, double release)
{
    // A sustain near silence is imitated with two decays: a quick one to level 25 and a slow one
    // after it. A decay of 6 becomes a first decay of about 1 and a second of 21; a decay of 20
    // would give 70 and is held at 60. The second decay must be computed before decay1 is scaled
    // down.
    if (sustain < 0.1) {
        cell.Eg1().hold = 0;
        cell.SetParam(ARTPARAM_EG1_DECAY2, std::min(decay1 * 3.5, 60.0));
        decay1 *= 0.16666625;
        sustain = 25;
    } else if (sustain < 100) {
        decay1 *= 0.4;
    }
    cell.SetParam(ARTPARAM_EG1_ATTACK, attack);
    cell.SetParam(ARTPARAM_EG1_DECAY1, decay1);
    cell.SetParam(ARTPARAM_EG1_SUSTAIN, sustain);
    cell.SetParam(ARTPARAM_EG1_RELEASE, release * 0.5);
}

// c is the EG2 swing in cents. At 2400, half the full swing, the pre-attack level is 50 and a
// sustain of 40 becomes 100 - 60 * 0.5 = 70. These two levels are written even when the function
// returns false and leaves the filter fields alone.
bool SetFilterFromEnvelope(CVoxSubregion& cell, double cutoffHz, double c, double eg2Sustain)
{
    cell.SetParam(ARTPARAM_EG2_PREATTACK, Clamp(100 - 100 * c / kFullCutoffSwingCents, 0, 100));
    cell.SetParam(ARTPARAM_EG2_SUSTAIN, Clamp(100 - (100 - eg2Sustain) * c / kFullCutoffSwingCents, 0, 100));
    const double top = cutoffHz * std::exp2(c / 1200);  // the cutoff at the top of EG2
    // The filter stays untouched only if the cutoff at the top is at least 10000 Hz and EG2 does
    // not raise it.
    if (!(top < kTopCutoffHz || c > 0))
        return false;
    CVoxSubregion::Filter& filter = cell.FilterFields();
    filter.on = 1;
    filter.type = 0;
    // Each octave below 10000 Hz takes 32 steps off 128: 2500 Hz is two octaves down and gives 64.
    // The ends are held at 1 and 127, and a top of zero or less counts as four octaves down,
    // because it has no logarithm.
    const double octaves = top > 0 ? Clamp(std::log2(top / kTopCutoffHz), -4, 0) : -4;
    cell.SetParam(ARTPARAM_FILTER_CUTOFF, Clamp(128 - std::trunc(-32 * octaves), 1, 127));
    return true;
}

}  // namespace vox

// --- One plain DLS region to one cell --------------------------------------------------------

void CVoxInstrument::BuildForeignCell(CVoxRegion* region)
{
    if (!region)
        return;
    // The cell is freed here if the region refuses it. Once accepted it belongs to the region, and
    // the raw pointer is used to fill it in.
    auto owned = std::make_unique<CVoxSubregion>();
    CVoxSubregion* cell = owned.get();
    if (!region->AddSubregion(owned.get())) {
        region->SetDlsArticulation(nullptr);
        return;
    }
    owned.release();
    cell->SetParam(ARTPARAM_UNITY_NOTE, region->GetUnityNote());
    cell->SetParam(ARTPARAM_FINE_TUNE, region->GetFineTune());
    cell->SetParam(ARTPARAM_ATTENUATION, -region->GetAttenuation());  // a DLS gain becomes an attenuation
    CVoxLoop loop;
    region->GetLoop(&loop);
    cell->SetLoop(&loop);

    const DlsArticulationBlock* block = region->GetDlsArticulation();
    // A region's own articulation wins over the instrument's. With neither, the cell keeps its
    // default envelopes, pan, filter and LFO. Load may therefore drop m_dlsArt only after the last
    // cell is built.
    if (!block)
        block = m_dlsArt.get();
    if (block) {
        const double* b = block->value;
        // EG1: the DLS sustain (0..100) is a level of 0.96 s - 96 dB.
        const double s = Clamp(b[kDlsEg1Sustain], 0, 100);
        // Each 6 dB halves the level: s = 50 gives -48 dB and a sustain of about 0.39 percent.
        // Below roughly s = 38 the result is under 0.1, so SetEg1FromEnvelope takes its two-decay
        // path.
        const double x = Clamp(0.96 * s - 96, -96, 0);
        vox::SetEg1FromEnvelope(*cell, b[kDlsEg1Delay] + b[kDlsEg1Attack], b[kDlsEg1Hold] + b[kDlsEg1Decay],
                                100 * std::exp2(x / 6), b[kDlsEg1Release]);

        const double eg2Attack = b[kDlsEg2Delay] + b[kDlsEg2Attack];
        const double eg2Sustain = Clamp(b[kDlsEg2Sustain], 0, 100);
        cell->SetParam(ARTPARAM_EG2_ATTACK, eg2Attack);
        cell->SetParam(ARTPARAM_EG2_DECAY1, b[kDlsEg2Hold] + b[kDlsEg2Decay]);
        cell->SetParam(ARTPARAM_EG2_SUSTAIN, eg2Sustain);
        cell->SetParam(ARTPARAM_EG2_RELEASE, b[kDlsEg2Release]);

        vox::SetPanByte(*cell, vox::PanPercentToByte(b[kDlsPan]));

        if (vox::SetFilterFromEnvelope(*cell, b[kDlsFilterCutoff], b[kDlsEg2ToCutoff], eg2Sustain)) {
            const double q = b[kDlsFilterQ];
            if (q > 0)
                cell->SetParam(ARTPARAM_FILTER_RESONANCE, std::trunc(std::min(q, kMaxDlsQ) * kResonancePerQ));
        }

        // Only the share of the pitch swing left at the sustain level counts: a sustain of 50 and
        // a swing of 200 cents give e = 100, hence a fine tune of 100 and an EG3 depth of -100.
        const double e = Clamp(eg2Sustain * b[kDlsEg2ToPitch] / 100, -1200, 1200);
        if (e != 0) {
            cell->SetParam(ARTPARAM_EG3_ATTACK, eg2Attack);
            cell->SetParam(ARTPARAM_FINE_TUNE, std::trunc(e));
            cell->SetParam(ARTPARAM_EG3_DEPTH, -std::trunc(e));
        }

        if (b[kDlsKeyToCutoff] > 0) {
            cell->FilterFields().keyboardTracking = 1;
            cell->FilterFields().breakpoint = 64;
        }

        cell->SetParam(ARTPARAM_LFO3_FREQUENCY, b[kDlsLfoFrequency]);
        cell->SetParam(ARTPARAM_LFO3_INTERNAL_DEPTH, b[kDlsLfoToPitch]);
        // The control value names one outside source, so the mod wheel wins when pressure is
        // routed too. With a fixed depth the wheel gives 3 and pressure 4; without it they give 1
        // and 2.
        const bool internal = b[kDlsLfoToPitch] > 0;
        if (b[kDlsLfoToPitchModWheel] > 0) {
            cell->SetParam(ARTPARAM_LFO3_EXTERNAL_DEPTH, b[kDlsLfoToPitchModWheel]);
            cell->Lfo3().control = internal ? 3 : 1;
        } else if (b[kDlsLfoToPitchPressure] > 0) {
            cell->SetParam(ARTPARAM_LFO3_EXTERNAL_DEPTH, b[kDlsLfoToPitchPressure]);
            cell->Lfo3().control = internal ? 4 : 2;
        }
    }
    region->SetDlsArticulation(nullptr);
}

// --- Foreign regions to regions with dimensions ----------------------------------------------

void CVoxInstrument::FillLayer(std::vector<CVoxRegion*>& layer, int n)
{
    // BuildNativeRegion reads n entries from each layer in use, so a short layer repeats its last
    // region. An empty layer has nothing to repeat and stays empty; a longer one is not cut.
    while (!layer.empty() && static_cast<int>(layer.size()) < n)
        layer.push_back(layer.back());
}

void CVoxInstrument::DistributeRegionsMono(CVoxRegion* const* sorted, int count, std::vector<CVoxRegion*> layers[4])
{
    // First fit: a region goes to the lowest layer where its velocities are free. Velocities 0-63,
    // 0-127 and 64-127, in sorted order, put the first and third in layer 0 and the second in
    // layer 1.
    for (int i = 0; i < count; ++i) {
        CVoxRegion* r = sorted[i];
        for (int l = 0; l < kLayers; ++l) {
            const auto& layer = layers[l];
            if (std::none_of(layer.begin(), layer.end(), [r](const CVoxRegion* o) { return r->OverlapsVelocity(o); })) {
                layers[l].push_back(r);
                break;
            }
        }
    }
    // The layer count is 1, 2 or 4.
    if (!layers[2].empty() && layers[3].empty())
        layers[2].clear();
}

void CVoxInstrument::BuildNativeRegion(CVoxRegion* region, const std::vector<CVoxRegion*>& foreign)
{
    if (!region || foreign.empty())
        return;
    // The key group (a SoundFont's exclusive class) when every source shares one; sources
    // that disagree leave the region without one, counted and logged.
    const WORD group = foreign[0]->GetKeyGroup();
    if (std::all_of(foreign.begin(), foreign.end(), [group](const CVoxRegion* f) { return f->GetKeyGroup() == group; })) {
        region->SetKeyGroup(group);
    } else {
        ++m_keyGroupConflicts;
        if (FILE* log = CVoxFile::m_pLogFile)
            std::fprintf(log, "Instrument \"%s\", keys %u-%u: its zones name different key groups; the region has none.\n",
                         m_name.c_str(), unsigned(region->GetMinKey()), unsigned(region->GetMaxKey()));
    }
    // A lone source needs no dimensions: its cell and wave are taken over unchanged.
    if (foreign.size() == 1) {
        region->SetCaseCount(1);
        region->AddSubregion(CopyOfFirstCell(foreign[0]));
        region->SetWaveIndex(0, foreign[0]->GetTableIndex());
        return;
    }

    std::vector<CVoxRegion*> sorted = foreign;
    std::stable_sort(sorted.begin(), sorted.end(), SortsBefore);
    std::vector<CVoxRegion*> layers[kLayers];
    DistributeRegionsMono(sorted.data(), static_cast<int>(sorted.size()), layers);

    std::size_t longest = 0;
    for (const auto& layer : layers)
        longest = std::max(longest, layer.size());
    int n = static_cast<int>(longest);
    // Layers fill from 0 upward and a lone third layer has been emptied, so testing layers 1 and 2
    // is enough.
    const int d = layers[1].empty() ? 1 : layers[2].empty() ? 2 : 4;
    const int layerBits = d == 1 ? 0 : d == 2 ? 1 : 2;

    int velocityBits;
    // A dimension of b bits has 2^b values, so the count is rounded up to a power of two: 3
    // becomes 4 with 2 bits, 9 becomes 16 with 4.
    if (n > 16) {
        velocityBits = 5;
        n = 32;
    } else if (n > 8) {
        velocityBits = 4;
        n = 16;
    } else if (n > 4) {
        velocityBits = 3;
        n = 8;
    } else if (n > 2) {
        velocityBits = 2;
        n = 4;
    } else {
        velocityBits = n == 2 ? 1 : 0;
    }
    // Layers and velocities share the region's cells, so velocity gets only the bits the layers
    // leave.
    if (n > kRegionMaxCells / d) {
        n = kRegionMaxCells / d;
        velocityBits = kRegionMaxBits - layerBits;
    }
    for (int l = 0; l < d; ++l)
        FillLayer(layers[l], n);

    region->SetCaseCount(static_cast<ULONG>(d * n));
    int next = 0;
    // The layer takes the lowest bits and velocity starts above them, which makes the cell index i
    // * d + l. With 2 layers and 4 velocities, i = 3 and l = 1 is cell 7. The loops below add
    // cells in that same order.
    if (d > 1)
        region->SetDimensionRecord(next++, DIMCTRL_LAYER, static_cast<BYTE>(layerBits), 0);
    if (n > 1)
        region->SetDimensionRecord(next++, DIMCTRL_VELOCITY, static_cast<BYTE>(velocityBits),
                                   static_cast<BYTE>(layerBits));
    for (int dim = 0; dim < next; ++dim)
        region->FixupDimensionMask(dim);

    for (int i = 0; i < n; ++i) {
        for (int l = 0; l < d; ++l) {
            const CVoxRegion* source = layers[l][static_cast<std::size_t>(i)];
            CVoxSubregion* cell = CopyOfFirstCell(source);
            cell->SetVelocityBound(source->GetMaxVelocity());
            // A refused cell still belongs to this function, so it is deleted and its wave link is
            // not set.
            if (!region->AddSubregion(cell)) {
                delete cell;
                continue;
            }
            region->SetWaveIndex(i * d + l, source->GetTableIndex());
        }
    }
}

int CVoxInstrument::ConvertForeignRegions()
{
    // The result tells whether the instrument has any region to play; Load fails on 0.
    if (m_foreign.empty())
        return GetRegionCount() > 0;

    // A boundary is a key where the set of covering regions may change. Foreign regions 0-60 and
    // 40-127 mark 0, 40 and 61, which yields 0-39, 40-60 and 61-127, the middle one with two
    // sources.
    std::array<bool, kKeys> boundary{}, covered{};
    for (const auto& f : m_foreign) {
        int low = 0, high = 0;
        if (!CoveredKeys(f.get(), low, high))
            continue;
        boundary[static_cast<std::size_t>(low)] = true;
        if (high + 1 < kKeys)
            boundary[static_cast<std::size_t>(high + 1)] = true;
        for (int k = low; k <= high; ++k)
            covered[static_cast<std::size_t>(k)] = true;
    }

    // Every stretch of covered keys between two boundaries becomes one region.
    std::vector<CVoxRegion*> built;
    CVoxRegion* open = nullptr;
    for (int k = 0; k < kKeys; ++k) {
        if (!boundary[static_cast<std::size_t>(k)])
            continue;
        // A region is opened up to key 127 and cut back when the next boundary is met. If none
        // follows, the provisional end stands.
        if (open)
            open->SetKeyRange(open->GetMinKey(), static_cast<WORD>(k - 1));
        open = nullptr;
        if (covered[static_cast<std::size_t>(k)]) {
            open = new CVoxRegion;
            // The range is set before AddRegion, which places the region by its low key and takes
            // ownership; built only borrows it.
            open->SetKeyRange(static_cast<WORD>(k), kKeys - 1);
            AddRegion(open);
            built.push_back(open);
        }
    }

    for (CVoxRegion* region : built) {
        std::vector<CVoxRegion*> sources;
        for (const auto& f : m_foreign) {
            int low = 0, high = 0;
            // No boundary lies inside a built region, so its lowest key speaks for all its keys.
            if (CoveredKeys(f.get(), low, high) && region->GetMinKey() >= low && region->GetMinKey() <= high)
                sources.push_back(f.get());
        }
        BuildNativeRegion(region, sources);
    }

    // The sources were borrowed from this list, so it is emptied only after the last region is
    // built.
    m_foreign.clear();
    Touch(true);
    return GetRegionCount() > 0;
}
