/*
 * Copies articulation fields from a macro or the clipboard onto many cases in one step, or takes
 * their wave away. The three editing functions share one course: give up without a current
 * instrument and region, then VerifyLiveLink and SaveInstrumentUndo, then ForSelectedCases with a
 * lambda that changes a case and its stereo mate, and last RefreshCases and SetModified. The undo
 * must be saved before the walk, which writes straight into the regions. A macro picks its fields
 * with word masks built here, a paste with two fixed group constants.
 */
#include "editor/models/region_macro.h"

#include <algorithm>
#include <cctype>

#include "editor/document/zr_doc.h"
#include "editor/models/grid_dim_model.h"
#include "instfile/instrument.h"
#include "instfile/region.h"

namespace orbiedit {

namespace {

constexpr std::uint32_t kAllFields = 0xFFFFFFFFu;
constexpr std::uint32_t kEg1ControlBits = 0x1Fu;   // word 7 bits 0-4
constexpr std::uint32_t kEg2ControlBits = 0x3E0u;  // word 7 bits 5-9

// Every case j (below the region's count, bit j of the grid's mask) of every region that is
// selected in the keyboard graph and like the current one.
template <typename Fn>
void ForSelectedCases(const RegionEditParts& parts, Fn&& fn) {
  // Neither pointer is tested here: each caller has already returned if the instrument or the
  // current region is missing.
  CVoxInstrument* inst = parts.Instrument();
  const CVoxRegion* current = parts.Region();
  const RegionSelection selection = parts.Selection();
  const std::uint32_t mask = parts.CaseMask();
  for (int r = 0; r < inst->GetRegionCount(); ++r) {
    CVoxRegion* region = inst->GetRegion(r);
    if (!selection.Test(r) || !region->IsLike(current)) continue;
    // The cap of 32 keeps the shift below within the 32 bits of the mask.
    for (int j = 0; j < std::min(region->GetSubregionCount(), 32); ++j)
      if ((mask >> j) & 1u) fn(*region, j);
  }
}

bool LessByName(const std::string& a, const std::string& b) {
  // The bytes are compared as unsigned char because std::tolower is undefined for negative char
  // values other than EOF.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

}  // namespace

ArtFieldMask MacroFieldMask(std::uint32_t include) {
  ArtFieldMask m;
  if (include & kMacroEg1Lfo1) {
    m.words[0] = kAllFields;
    // Word 7 is shared by two include bits, so each ORs in its own part; with both set it gets
    // 0x3FF.
    m.words[7] |= kEg1ControlBits;
  }
  if (include & kMacroEg2Lfo2) {
    m.words[1] = kAllFields;
    m.words[7] |= kEg2ControlBits;
  }
  if (include & kMacroEg3Lfo3) m.words[2] = kAllFields;
  if (include & kMacroResponse) m.words[3] = kAllFields;
  if (include & kMacroMixLayer) m.words[4] = kAllFields;
  if (include & kMacroFilter) m.words[5] = kAllFields;
  return m;
}

ArtFieldMask MacroMateMask(const ArtFieldMask& mask) {
  ArtFieldMask m;
  m.words[3] = mask.words[3];
  m.words[4] = mask.words[4];
  return m;
}

std::vector<MacroMenuItem> MacroMenuItems(const MacroList& macros, bool canApply) {
  std::vector<int> positions;
  for (int i = 0; i < static_cast<int>(std::min<std::size_t>(macros.size(), kMacroMenuMax)); ++i) positions.push_back(i);
  // Positions are sorted rather than macros, so each command id still leads back to the list: the
  // macro at position 5 sends kCmdApplyMacroFirst + 5 wherever its name puts it. The cut to 32
  // comes before the sort, and equal names keep their list order.
  std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
    return LessByName(macros[static_cast<std::size_t>(a)]->name, macros[static_cast<std::size_t>(b)]->name);
  });
  std::vector<MacroMenuItem> items;
  for (int p : positions) items.push_back({kCmdApplyMacroFirst + p, macros[static_cast<std::size_t>(p)]->name, canApply});
  if (items.empty()) items.push_back({kCmdApplyMacroFirst, kNoMacrosText, false});
  return items;
}

bool ApplyMacro(RegionEditParts& parts, const CArtMacro& macro, bool focusOk,
                const std::function<void(const std::string&, const std::string&)>& showMessage) {
  if (!parts.Instrument() || !parts.Region() || !focusOk) return false;
  if (showMessage) showMessage(kMacroMessageCaption, kMacroMessagePrefix + macro.name);
  CZrDoc& doc = *parts.doc;
  doc.VerifyLiveLink();
  doc.SaveInstrumentUndo(0, 0);
  const ArtFieldMask mask = MacroFieldMask(macro.includeMask);
  const ArtFieldMask mate = MacroMateMask(mask);
  const bool mates = mate.words[3] != 0 || mate.words[4] != 0;
  ForSelectedCases(parts, [&](CVoxRegion& region, int j) {
    // A copy that returns false does not stop the walk; it is reported through SetModified and the
    // remaining cases still get the macro.
    if (!region.GetSubregion(j)->CopySubregionArt(&macro.articulation, mask.Data())) doc.SetModified(1, 0, 1);
    if (!mates) return;
    if (CVoxSubregion* m = region.GetSubregion(region.GetStereoMate(j)))
      if (!m->CopySubregionArt(&macro.articulation, mate.Data())) doc.SetModified(1, 0, 1);
  });
  parts.RefreshCases(true);
  doc.SetModified(1, 0, 0);
  return true;
}

bool CopyArticulation(const RegionEditParts& parts, CVoxSubregion& clipboard) {
  const CVoxSubregion* cell = parts.dim ? parts.dim->GetCurrentSubregion() : nullptr;
  if (!cell) return false;
  // The whole case is assigned; which groups of it count is decided only at the paste.
  clipboard = *cell;
  return true;
}

void PasteArticulation(RegionEditParts& parts, const CVoxSubregion& clipboard) {
  if (!parts.Instrument() || !parts.Region()) return;
  CZrDoc& doc = *parts.doc;
  doc.VerifyLiveLink();
  doc.SaveInstrumentUndo(0, 0);
  ForSelectedCases(parts, [&](CVoxRegion& region, int j) {
    if (!region.GetSubregion(j)->CopySubregionArt(&clipboard, kPasteArtGroups)) doc.SetModified(1, 0, 1);
    // When both mates are selected, each is also written as the other's mate. That does no harm,
    // since 0x18 lies within 0xBF and both writes come from the same clipboard.
    if (CVoxSubregion* m = region.GetSubregion(region.GetStereoMate(j)))
      if (!m->CopySubregionArt(&clipboard, kPasteMateGroups)) doc.SetModified(1, 0, 1);
  });
  parts.RefreshCases(true);
  doc.SetModified(1, 0, 0);
}

void MapToNullSample(RegionEditParts& parts) {
  if (!parts.Instrument() || !parts.Region()) return;
  CZrDoc& doc = *parts.doc;
  doc.VerifyLiveLink();
  doc.SaveInstrumentUndo(0, 0);
  ForSelectedCases(parts, [&](CVoxRegion& region, int j) {
    region.SetWaveIndex(j, orbi::kx::kNoWave);
    const int mate = region.GetStereoMate(j);
    // A case without a stereo mate gives -1, which must not be passed on as a case index.
    if (mate != -1) region.SetWaveIndex(mate, orbi::kx::kNoWave);
  });
  parts.RefreshCases(false);
  doc.SetModified(1, 0, 0);
}

}  // namespace orbiedit
