// The multi-crossfade editor without Qt: four stacked panes of crossfade ranges (fade-in
// start, fade-in end, fade-out start, fade-out end) over the layers of one instrument or over
// up to four instruments, their neighbour marks and locks, the three modes, the attenuation
// controller and Apply into the documents. User-interface thread only.
#pragma once

#include <array>
#include <string>

#include "instfile/vox.h"

class CZrDoc;

namespace orbiedit {

inline constexpr int kXfadePanes = 4;
inline constexpr int kXfadeModeTwoLayers = 0;
inline constexpr int kXfadeModeFourLayers = 1;
inline constexpr int kXfadeModeMulti = 2;

// Fade-in start, fade-in end, fade-out start, fade-out end (0-127, in that order).
using XfadeValues = std::array<int, 4>;
inline constexpr XfadeValues kXfadeInitial = {0, 32, 96, 127};

// Sets one value, clamped to 0-127; the values above it are raised and those below lowered
// as needed to keep the order.
void SetXfadeValue(XfadeValues& values, int index, int value);
// The four values packed as 0x8019 carries them (bits 0-7 the first ... 24-31 the last).
std::uint32_t PackXfade(const XfadeValues& values);
XfadeValues UnpackXfade(std::uint32_t packed);

// The layer count of a region (1 without a Layer dimension) and the layer a case plays.
int RegionLayerCount(const CVoxRegion& region);
int CaseLayer(const CVoxRegion& region, int caseIndex);
// The case of layer `layer` with every other dimension bit 0.
int LayerCase(const CVoxRegion& region, int layer);

class CrossfadeModel {
public:
    struct Pane {
        XfadeValues values = kXfadeInitial;
        std::array<int, 4> marks = {-1, -1, -1, -1};  // 0/1: the pane below's fade-out, 2/3: the pane above's fade-in
        bool locked = false;                          // its Lock box (panes 0-2)
        CVoxInstrument* instrument = nullptr;
        CZrDoc* doc = nullptr;
        std::string title, subtitle;
        bool active = false;
        bool lockShown = false;
    };

    CrossfadeModel();

    const Pane& At(int pane) const { return m_panes[static_cast<std::size_t>(pane)]; }
    int Mode() const { return m_mode; }
    // The "Attenuation control" list's position (0 "None", then the controllers); -1 when
    // nothing is selected, and then Apply is disabled.
    int AttenPosition() const { return m_atten; }
    bool ApplyEnabled() const { return m_atten >= 0; }
    void SelectAtten(int position);

    // Puts an instrument of `doc` into a pane (the main frame's pane 0, a drop's pane).
    void ActivateInstrument(int pane, CVoxInstrument* instrument, CZrDoc* doc);
    // The "Apply to" list: returns the mode in force afterwards (the list shows it).
    int ChangeMode(int mode);
    // The Lock box of pane 0-2.
    void SetLock(int pane, bool locked);
    // A corner of pane `pane` was dragged: its new values go to the neighbours' marks and
    // across the locks, down and up.
    void CornerMoved(int pane, const XfadeValues& values);
    // Writes the ranges and the attenuation controller into the instruments.
    void Apply();
    // Empties every pane; the instruments stay as they are.
    void Clear();
    // The panes holding instruments of a closing document are emptied.
    void OnDocumentClosed(const CZrDoc* doc);
    bool Holds(const CVoxInstrument* instrument) const;

private:
    Pane& P(int pane) { return m_panes[static_cast<std::size_t>(pane)]; }
    void Refresh();
    void UpdateMarks();
    bool Locked(int pane) const;
    void AttenFrom(const CVoxSubregion* cell);
    // Mode 0/1: the values of the first region (by low key) of exactly `layers` layers.
    bool LoadLayers(int layers);
    void AnalyseSingle(CVoxInstrument* instrument, CZrDoc* doc);

    std::array<Pane, kXfadePanes> m_panes;
    int m_mode = kXfadeModeMulti;
    int m_atten = 0;
};

}  // namespace orbiedit
