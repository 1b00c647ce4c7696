/*
 * Keeps the state of a four-pane crossfade editor: a drop loads fade values from an instrument's
 * cases, edits change them in the panes, and Apply writes them back. In multi mode each pane has
 * its own instrument; in the two single-instrument modes pane 0 alone holds it and the panes stand
 * for its layers, highest on top. Marks, titles and lockShown are derived, so a change of values
 * must end in UpdateMarks and a change of mode or instruments in Refresh.
 */
#include "editor/models/xfade_model.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "editor/document/zr_doc.h"
#include "editor/models/art_page_tables.h"
#include "platform/base/base.h"

namespace orbiedit {
namespace {

void Tell(const std::string& text) { orbi::UserPrompt(text, "Orbiedit", MB_OK | MB_ICONEXCLAMATION); }

// The format must contain exactly one %s, as the name is the only argument. A result longer than
// 511 characters is cut.
std::string Format(const char* format, const std::string& name)
{
    char text[512];
    std::snprintf(text, sizeof text, format, name.c_str());
    return text;
}

// On false, out keeps what the caller put there, so the result must be tested before startBit or
// mask is used.
bool LayerDimension(const CVoxRegion& region, orbi::kx::tagKXDimension& out)
{
    for (unsigned d = 0; d < orbi::kx::kDimensions; ++d) {
        const auto dim = region.GetDimension(static_cast<int>(d));
        if (dim.controller == DIMCTRL_LAYER) {
            out = dim;
            return true;
        }
    }
    return false;
}

XfadeValues CaseValues(const CVoxSubregion& cell)
{
    XfadeValues v{};
    for (int i = 0; i < 4; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<int>(cell.GetParam(ARTPARAM_XFADE_IN_START + i));
    return v;
}

// The regions of an instrument by low key (first of equals first).
std::vector<CVoxRegion*> ByLowKey(const CVoxInstrument& instrument)
{
    std::vector<CVoxRegion*> regions;
    for (int r = 0; r < instrument.GetRegionCount(); ++r)
        regions.push_back(instrument.GetRegion(r));
    // The sort is stable so that regions with the same low key keep their order in the instrument.
    std::stable_sort(regions.begin(), regions.end(),
                     [](const CVoxRegion* a, const CVoxRegion* b) { return a->GetMinKey() < b->GetMinKey(); });
    return regions;
}

}  // namespace

// Keeps ordered values ordered by pushing the neighbours instead of refusing the move. Setting
// index 1 of {0, 32, 96, 127} to 100 raises index 2 to 100; setting index 2 to 10 lowers index 1
// to 10.
void SetXfadeValue(XfadeValues& values, int index, int value)
{
    if (index < 0 || index > 3)
        return;
    value = std::clamp(value, 0, 127);
    values[static_cast<std::size_t>(index)] = value;
    for (int i = index + 1; i < 4; ++i)
        values[static_cast<std::size_t>(i)] = std::max(values[static_cast<std::size_t>(i)], value);
    for (int i = index - 1; i >= 0; --i)
        values[static_cast<std::size_t>(i)] = std::min(values[static_cast<std::size_t>(i)], value);
}

// Index 0 goes to the lowest byte, and the mask keeps a larger value from spilling into its
// neighbour.
std::uint32_t PackXfade(const XfadeValues& v)
{
    std::uint32_t packed = 0;
    for (int i = 0; i < 4; ++i)
        packed |= static_cast<std::uint32_t>(v[static_cast<std::size_t>(i)] & 0xFF) << (8 * i);
    return packed;
}

XfadeValues UnpackXfade(std::uint32_t packed)
{
    XfadeValues v{};
    for (int i = 0; i < 4; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<int>((packed >> (8 * i)) & 0xFF);
    return v;
}

int RegionLayerCount(const CVoxRegion& region) { return region.GetLayerCount(); }

// Isolates the Layer bits of a case index. With startBit 1 and mask 6, case 5 gives (5 & 6) >> 1 =
// 2. Without Layer bits each case counts as layer 0.
int CaseLayer(const CVoxRegion& region, int caseIndex)
{
    orbi::kx::tagKXDimension dim{};
    if (!LayerDimension(region, dim) || dim.bitCount == 0)
        return 0;
    return (caseIndex & dim.mask) >> dim.startBit;
}

// Gives the case whose other dimension bits are all zero: with startBit 1, layer 3 is case 6. The
// layer is not checked here, so callers must keep it below the region's count.
int LayerCase(const CVoxRegion& region, int layer)
{
    orbi::kx::tagKXDimension dim{};
    if (!LayerDimension(region, dim) || dim.bitCount == 0)
        return 0;
    return layer << dim.startBit;
}

CrossfadeModel::CrossfadeModel()
{
    UpdateMarks();
    Refresh();
}

// Empty panes hold a null instrument, so without the first test a null argument would match them.
bool CrossfadeModel::Holds(const CVoxInstrument* instrument) const
{
    return instrument && std::any_of(m_panes.begin(), m_panes.end(), [&](const Pane& p) { return p.instrument == instrument; });
}

void CrossfadeModel::SelectAtten(int position)
{
    const int count = static_cast<int>(ModulationSourceList().size());
    m_atten = position >= 0 && position < count ? position : -1;
}

// Turns a case's controller into a list position. Position 0 is None and stands for a controller
// that is off, so the search starts at 1. A code not in the list leaves -1, and Apply then does
// nothing until a choice is made.
void CrossfadeModel::AttenFrom(const CVoxSubregion* cell)
{
    if (!cell)
        return;
    if (!cell->m_attenControllerOn) {
        m_atten = 0;
        return;
    }
    m_atten = -1;
    const auto list = ModulationSourceList();
    for (std::size_t i = 1; i < list.size(); ++i)
        if (list[i].code == cell->m_attenController)
            m_atten = static_cast<int>(i);
}

// A stored lock takes effect only while Refresh shows it, that is while the pane below is in use.
bool CrossfadeModel::Locked(int pane) const
{
    return pane >= 0 && pane < kXfadePanes - 1 && At(pane).locked && At(pane).lockShown;
}

// Marks 0 and 1 repeat the fade-out of the pane below, marks 2 and 3 the fade-in of the pane
// above; -1 means no neighbour. Must run after all values of a change are in place.
void CrossfadeModel::UpdateMarks()
{
    for (int k = 0; k < kXfadePanes; ++k) {
        Pane& p = P(k);
        p.marks = {-1, -1, -1, -1};
        if (k + 1 < kXfadePanes) {
            p.marks[0] = At(k + 1).values[2];
            p.marks[1] = At(k + 1).values[3];
        }
        if (k > 0) {
            p.marks[2] = At(k - 1).values[0];
            p.marks[3] = At(k - 1).values[1];
        }
    }
}

void CrossfadeModel::Refresh()
{
    // Blanks each pane first, because the single modes below fill only the panes they use. The
    // locked flags are kept.
    for (int k = 0; k < kXfadePanes; ++k) {
        Pane& p = P(k);
        p.title.clear();
        p.subtitle.clear();
        p.active = false;
        p.lockShown = false;
    }
    const auto name = [](const Pane& p) { return std::string(p.instrument->GetName()); };
    if (m_mode == kXfadeModeMulti) {
        for (int k = 0; k < kXfadePanes; ++k) {
            Pane& p = P(k);
            if (!p.instrument) {
                p.title = "Drop instrument";
                p.subtitle = "here to edit";
                continue;
            }
            p.title = name(p);
            p.subtitle = "All layers";
            p.active = true;
            p.lockShown = k < kXfadePanes - 1 && At(k + 1).instrument != nullptr;
        }
        return;
    }
    Pane& first = P(0);
    if (!first.instrument) {
        first.title = "Drop instrument";
        first.subtitle = "here to edit";
        return;
    }
    const int layers = m_mode == kXfadeModeFourLayers ? 4 : 2;
    // Panes 1 and up hold no instrument here, so the name comes from pane 0. With four layers pane
    // 0 reads "Layer 4".
    for (int k = 0; k < layers; ++k) {
        Pane& p = P(k);
        p.title = name(first);
        p.subtitle = "Layer " + std::to_string(layers - k);
        p.active = true;
        p.lockShown = k < layers - 1;
    }
}

// Needs an instrument with at least one region, as ActivateInstrument ensures: the region found is
// used without a null test.
void CrossfadeModel::AnalyseSingle(CVoxInstrument* instrument, CZrDoc* doc)
{
    P(0).instrument = instrument;
    P(0).doc = doc;
    // The richest region, the first by low key of that many layers. More than four layers
    // cannot be shown one per pane: such an instrument counts as one layer.
    const CVoxRegion* richest = nullptr;
    for (const CVoxRegion* region : ByLowKey(*instrument))
        if (!richest || RegionLayerCount(*region) > RegionLayerCount(*richest))
            richest = region;
    int count = richest ? RegionLayerCount(*richest) : 1;
    if (count > 4 || count == 0)
        count = 1;
    m_mode = count == 4 ? kXfadeModeFourLayers : count == 2 ? kXfadeModeTwoLayers : kXfadeModeMulti;
    if (count == 1)
        richest = instrument->GetRegion(0);
    // Layer j goes to pane count - 1 - j, so of four layers layer 0 lands in pane 3.
    for (int j = 0; j < count; ++j)
        if (const CVoxSubregion* cell = richest->GetSubregion(count == 1 ? 0 : LayerCase(*richest, j)))
            P(count - 1 - j).values = CaseValues(*cell);
    AttenFrom(richest->GetSubregion(count == 1 ? 0 : LayerCase(*richest, 0)));
    UpdateMarks();
    Refresh();
}

// A refused drop leaves the panes as they were. The duplicate check comes before the mode checks,
// so the shown instrument dropped on another pane is reported as active there, and on its own pane
// nothing happens.
void CrossfadeModel::ActivateInstrument(int pane, CVoxInstrument* instrument, CZrDoc* doc)
{
    if (!instrument || pane < 0 || pane >= kXfadePanes)
        return;
    if (instrument->GetRegionCount() == 0) {
        Tell("Can't activate crossfade editor on an instrument with no regions.");
        return;
    }
    for (int k = 0; k < kXfadePanes; ++k)
        if (At(k).instrument == instrument) {
            if (k != pane)
                Tell(Format("%s is already active in another pane of this window.", instrument->GetName()));
            return;
        }
    if (m_mode == kXfadeModeTwoLayers && pane >= 2) {
        Tell("To add another instrument you must switch to multi-instrument mode.");
        return;
    }
    // The mode set here only leads past the next block to AnalyseSingle, which chooses the final
    // one, possibly multi again.
    if (m_mode == kXfadeModeMulti && pane == 0 && !At(1).instrument && !At(2).instrument && !At(3).instrument)
        m_mode = kXfadeModeTwoLayers;  // the single-instrument analysis decides
    if (m_mode == kXfadeModeMulti) {
        Pane& p = P(pane);
        // One case stands for the whole instrument in multi mode, and only pane 0 sets the shared
        // controller choice.
        if (const CVoxSubregion* cell = instrument->GetRegion(0)->GetSubregion(0)) {
            p.values = CaseValues(*cell);
            if (pane == 0)
                AttenFrom(cell);
        }
        p.instrument = instrument;
        p.doc = doc;
        UpdateMarks();
        Refresh();
        return;
    }
    if (pane == 0) {
        AnalyseSingle(instrument, doc);
        return;
    }
    Tell("The crossfade editor is in single-instrument mode.");
}

// Takes the first region by low key with exactly this many layers. If there is none, panes and
// controller stay as they are. The caller updates the marks.
bool CrossfadeModel::LoadLayers(int layers)
{
    const Pane& first = At(0);
    if (!first.instrument)
        return false;
    for (const CVoxRegion* region : ByLowKey(*first.instrument)) {
        if (RegionLayerCount(*region) != layers)
            continue;
        for (int i = 0; i < layers; ++i)
            if (const CVoxSubregion* cell = region->GetSubregion(LayerCase(*region, i)))
                P(layers - 1 - i).values = CaseValues(*cell);
        AttenFrom(region->GetSubregion(LayerCase(*region, 0)));
        return true;
    }
    return false;
}

// Returns the mode in force afterwards, which is the old one after a refusal or Cancel. Nothing is
// changed before the prompt is answered.
int CrossfadeModel::ChangeMode(int mode)
{
    if (mode == m_mode || mode < 0 || mode > 2)
        return m_mode;
    CVoxInstrument* instrument = At(0).instrument;
    if (mode != kXfadeModeMulti && !instrument)
        return m_mode;
    if (mode != kXfadeModeMulti) {
        const int layers = mode == kXfadeModeFourLayers ? 4 : 2;
        bool found = false;
        for (int r = 0; r < instrument->GetRegionCount(); ++r)
            found = found || RegionLayerCount(*instrument->GetRegion(r)) == layers;
        if (!found) {
            const char* note = layers == 4 ? "Note: \"%s\" has no regions which contain four layers."
                                           : "Note: \"%s\" has no regions which contain two layers.";
            if (orbi::UserPrompt(Format(note, instrument->GetName()), "Orbiedit", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
                return m_mode;
            // LoadLayers finds no matching region in this case, so these zeros remain in the
            // panes.
            for (int k = 0; k < layers; ++k)
                P(k).values = {0, 0, 0, 0};
        }
    }
    if (m_mode == kXfadeModeMulti)
        for (int k = 1; k < kXfadePanes; ++k) {
            P(k).instrument = nullptr;
            P(k).doc = nullptr;
        }
    if (mode == kXfadeModeMulti) {
        if (instrument)
            if (const CVoxSubregion* cell = instrument->GetRegion(0)->GetSubregion(0)) {
                P(0).values = CaseValues(*cell);
                AttenFrom(cell);
            }
    } else {
        LoadLayers(mode == kXfadeModeFourLayers ? 4 : 2);
    }
    m_mode = mode;
    UpdateMarks();
    Refresh();
    return m_mode;
}

// Only stores the flag; the values are brought into line by the next CornerMoved.
void CrossfadeModel::SetLock(int pane, bool locked)
{
    if (pane >= 0 && pane < kXfadePanes - 1)
        P(pane).locked = locked;
}

// The moved pane keeps the given values, which must already be in order. Both loops work outward
// from it, so a change passes through consecutive locks.
void CrossfadeModel::CornerMoved(int pane, const XfadeValues& values)
{
    if (pane < 0 || pane >= kXfadePanes)
        return;
    P(pane).values = values;
    // Down: a locked pane's fade-in sets the fade-out of the pane below it.
    for (int k = pane; k < kXfadePanes - 1; ++k)
        if (Locked(k)) {
            XfadeValues& below = P(k + 1).values;
            // With a fade-in of 60 and 70 above, this pane's fade-out becomes 60 and 70, and its
            // own fade-in is lowered to 60 where it was higher. The next lock down passes that on.
            SetXfadeValue(below, 2, At(k).values[0]);
            SetXfadeValue(below, 3, At(k).values[1]);
        }
    // Up: a locked pane takes the fade-out of the pane below as its fade-in.
    for (int k = pane - 1; k >= 0; --k)
        if (Locked(k)) {
            XfadeValues& own = P(k).values;
            SetXfadeValue(own, 0, At(k + 1).values[2]);
            SetXfadeValue(own, 1, At(k + 1).values[3]);
        }
    UpdateMarks();
}

void CrossfadeModel::Apply()
{
    if (m_atten < 0)
        return;
    const int code = ModulationSourceList()[static_cast<std::size_t>(m_atten)].code;
    const auto write = [code](CVoxSubregion& cell, const XfadeValues& v) {
        for (int i = 0; i < 4; ++i)
            cell.SetParam(ARTPARAM_XFADE_IN_START + i, v[static_cast<std::size_t>(i)]);
        // A negative code, as None has, switches the controller off and stores 0.
        cell.m_attenControllerOn = code >= 0 ? 1 : 0;
        cell.m_attenController = static_cast<BYTE>(code >= 0 ? code : 0);
        cell.m_attenControllerInvert = 0;
    };
    // One document at a time: its link checked, its undo taken, then the cases written.
    const auto applyTo = [&](CVoxInstrument* instrument, CZrDoc* doc, const std::function<void(CVoxInstrument&)>& change) {
        if (!instrument)
            return;
        const bool current = doc && doc->GetCurrentInstrument() == instrument;
        if (doc) {
            doc->VerifyLiveLink();
            // Must come before the change, or the undo would hold the new values. An instrument
            // that is not the current one is written without an undo.
            if (current)
                doc->SaveInstrumentUndo(0, 0);
        }
        change(*instrument);
        const bool updated = instrument->UpdateZrMemory() != 0;
        if (doc) {
            doc->SetModified(1, 0, updated ? 0 : 1);
            if (current)
                doc->UpdateAllViews();
        }
    };
    if (m_mode == kXfadeModeMulti) {
        for (int k = 0; k < kXfadePanes; ++k) {
            const XfadeValues values = At(k).values;
            applyTo(At(k).instrument, At(k).doc, [&](CVoxInstrument& inst) {
                for (int r = 0; r < inst.GetRegionCount(); ++r) {
                    CVoxRegion* region = inst.GetRegion(r);
                    for (int c = 0; c < region->GetSubregionCount(); ++c)
                        write(*region->GetSubregion(c), values);
                }
            });
        }
        return;
    }
    const int layers = m_mode == kXfadeModeFourLayers ? 4 : 2;
    applyTo(At(0).instrument, At(0).doc, [&](CVoxInstrument& inst) {
        for (int r = 0; r < inst.GetRegionCount(); ++r) {
            CVoxRegion* region = inst.GetRegion(r);
            if (RegionLayerCount(*region) != layers)
                continue;
            for (int c = 0; c < region->GetSubregionCount(); ++c) {
                // Cases that differ only in other dimensions share a layer: with startBit 1 and
                // mask 6, cases 4 and 5 are both layer 2 and take pane 1's values. The test below
                // keeps the pane index from going negative.
                const int layer = CaseLayer(*region, c);
                if (layer < layers)
                    write(*region->GetSubregion(c), At(layers - 1 - layer).values);
            }
        }
    });
}

// Mode, values, marks and locks are kept; only the instruments go and the controller returns to
// None.
void CrossfadeModel::Clear()
{
    for (Pane& p : m_panes) {
        p.instrument = nullptr;
        p.doc = nullptr;
    }
    m_atten = 0;
    Refresh();
}

// The panes hold plain pointers, so those into a closing document must be dropped. The values
// stay, which is why the marks need no update.
void CrossfadeModel::OnDocumentClosed(const CZrDoc* doc)
{
    for (Pane& p : m_panes)
        if (doc && p.doc == doc) {
            p.instrument = nullptr;
            p.doc = nullptr;
        }
    Refresh();
}

}  // namespace orbiedit
