/*
 * Decides whether a dragged wave or wave group may land on the dimension grid, and maps it to
 * cases when dropped. AcceptDragOver answers while the drag hovers; Drop checks the data again,
 * saves undo and hands over to MapSample or MapSampleGroup. Both mapping functions take their
 * cases from DropTargetCases, then relink waves, reload the engine's copy and refresh the view, in
 * that order.
 */
#include "editor/models/region_drop.h"

#include <algorithm>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "editor/models/grid_dim_model.h"
#include "instfile/instrument.h"
#include "instfile/region.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"

namespace orbiedit {

namespace {

const CVoxWave* PoolWave(const CZrDoc& doc, std::uint32_t index) {
  // Compared as unsigned before the cast to int, so a very large index is refused instead of
  // turning negative. Deleted waves count as absent.
  if (index >= static_cast<std::uint32_t>(doc.File().GetWaveCount())) return nullptr;
  const CVoxWave* wave = doc.File().GetWave(static_cast<int>(index));
  return wave && !wave->IsDeleted() ? wave : nullptr;
}

void Tell(const std::string& text) { orbi::UserPrompt(text, EditorString(IDS_EDITOR_TITLE), MB_OK | MB_ICONEXCLAMATION); }

}  // namespace

bool AcceptDragOver(const CZrDoc& doc, const DropData& data, bool overGridClient) {
  if (!overGridClient) return false;
  if (data.wave) {
    const CVoxRegion* region = doc.GetCurrentInstrument() ? doc.GetCurrentRegion() : nullptr;
    const CVoxWave* wave = PoolWave(doc, data.wave->index);
    // The stereo flags are ints, so both are reduced to true or false before they are compared.
    return data.waveFromThisDocument && wave && region && (wave->IsStereo() != 0) == (region->IsStereo() != 0);
  }
  // A group is accepted here whichever document it comes from; Drop makes that check and tells the
  // user.
  return data.group.has_value();
}

std::vector<int> DropTargetCases(const DimGridModel& dim, int x, int y) {
  std::vector<int> cases;
  const CVoxRegion* region = dim.Region();
  const int under = region ? dim.CaseFromPoint(x, y, true) : -1;
  if (under < 0) return cases;
  // Dropping on a selected case targets the whole selection. Dropping on an unselected one ignores
  // the selection and targets the cases that IsInSelectedColumn ties to it.
  const bool selected = dim.IsCaseSelected(under);
  for (int i = 0; i < region->GetSubregionCount(); ++i)
    if (selected ? dim.IsCaseSelected(i) : dim.IsInSelectedColumn(i, under)) cases.push_back(i);
  return cases;
}

void MapSample(RegionEditParts& parts, int wave, int x, int y, bool rightButton) {
  CVoxInstrument* inst = parts.Instrument();
  CVoxRegion* region = parts.Region();
  if (!inst || !region || !parts.dim) return;
  const std::vector<int> cases = DropTargetCases(*parts.dim, x, y);
  if (cases.empty()) return;
  for (int c : cases) {
    region->MapWaveToSubregion(wave, c, &parts.doc->File());
    // Written for every target case, so a left-button drop also replaces an earlier setting with
    // 0.
    region->SetPitchTracking(c, rightButton ? 1 : 0);
  }
  parts.doc->RelinkRegionWaves(region, inst);
  parts.doc->SetModified(1, 0, 0);
  // A sample the engine's copy does not hold reaches the engine as every other edit does.
  parts.doc->ReloadIntoEngine(inst);
  parts.RefreshCases(false);
}

int MapSampleGroup(RegionEditParts& parts, int group, int x, int y, bool sequential) {
  CVoxInstrument* inst = parts.Instrument();
  CVoxRegion* region = parts.Region();
  if (!inst || !region || !parts.dim) return 0;
  const std::vector<int> cases = DropTargetCases(*parts.dim, x, y);
  if (cases.empty()) return 0;
  int unmapped = 0;
  for (int c : cases) {
    // A stereo pair is mapped once, through its lower case: the wave reaches the mate with it,
    // and each region left unmapped is counted once.
    const int mate = region->GetStereoMate(c);
    // If cases 2 and 3 are mates and both are targets, 2 is mapped and 3 skipped. If only 3 is a
    // target, it is mapped itself.
    if (mate >= 0 && mate < c && std::find(cases.begin(), cases.end(), mate) != cases.end()) continue;
    unmapped += inst->MapGroupToRegions(region, group, c, &parts.doc->File(), sequential ? 1 : 0, 0, 127);
    parts.doc->SetModified(1, 0, 0);
  }
  // Relinks the whole instrument, where MapSample relinks one region, because the group is mapped
  // through the instrument and can reach other regions.
  parts.doc->RelinkWaves(inst);
  parts.doc->ReloadIntoEngine(inst);
  parts.RefreshCases(false);
  if (unmapped >= 1) {
    const bool stereo = region->IsStereo() != 0;
    Tell(FormatEditorString(IDS_REGIONS_LEFT_UNMAPPED, unmapped, stereo ? "stereo" : "mono", stereo ? "mono" : "stereo"));
  }
  return unmapped;
}

DropResult Drop(RegionEditParts& parts, const DropData& data, bool onGrid, int x, int y) {
  if (!parts.doc) return DropResult::Refused;
  const bool isWave = data.wave.has_value();
  if (!isWave && !data.group) return DropResult::Refused;
  if (!(isWave ? data.waveFromThisDocument : data.groupFromThisDocument)) {
    Tell(kDropOtherFileText);
    return DropResult::Refused;
  }
  const std::uint32_t index = isWave ? data.wave->index : data.group->index;
  // A wave must exist and not be deleted, while a group only needs an index within range.
  if (isWave ? PoolWave(*parts.doc, index) == nullptr
             : index >= static_cast<std::uint32_t>(parts.doc->File().GetWaveGroupCount()))
    return DropResult::Refused;
  parts.doc->VerifyLiveLink();
  // A valid drop outside the grid, or without a current region, is still reported as accepted,
  // though nothing is mapped.
  if (!onGrid) return DropResult::Accepted;
  if (!parts.Region()) return DropResult::Accepted;
  // Saved before either mapping function runs, so the undo copy holds the old mapping.
  parts.doc->SaveInstrumentUndo(0, 0);
  // The right button means different things: for a wave it sets the pitch tracking argument to 1,
  // for a group it asks for sequential mapping.
  const bool right = (isWave ? data.wave->rightButton : data.group->rightButton) != 0;
  if (isWave)
    MapSample(parts, static_cast<int>(index), x, y, right);
  else
    MapSampleGroup(parts, static_cast<int>(index), x, y, right);
  return DropResult::Accepted;
}

}  // namespace orbiedit
