/*
 * Carries out the commands that change a region's dimension layout, from command id to refreshed
 * view. DimCommandOf decodes the id, DimensionTarget picks the slot, and EditDimension runs the
 * dialog and passes its answer to ApplyDimensionChoice for the current region and for the selected
 * regions like it. The undo copy is saved after the dialog is accepted and before the first
 * change. RegionEditParts gives access to the document and the view's children, and its accessors
 * cope with absent parts.
 */
#include "editor/models/region_dim_cmds.h"

#include "editor/document/zr_doc.h"
#include "editor/models/grid_case_model.h"
#include "editor/models/grid_dim_model.h"
#include "editor/models/kbgraph_model.h"
#include "instfile/instrument.h"
#include "instfile/region.h"
#include "platform/base/base.h"

namespace orbiedit {

namespace {

constexpr int kVelocity = DIMCTRL_VELOCITY;
constexpr int kStereo = DIMCTRL_STEREO;

// A slot with zero bits is unused whatever controller code it holds, so the bit count is tested
// too.
int SlotWith(const CVoxRegion& region, int controller) {
  for (int d = 0; d < kRegionDimensions; ++d) {
    const auto dim = region.GetDimension(d);
    if (dim.controller == controller && dim.bitCount > 0) return d;
  }
  return -1;
}

// Searches from the highest slot down, so new dimensions take the upper slots first.
int LastEmptySlot(const CVoxRegion& region) {
  for (int d = kRegionDimensions - 1; d >= 0; --d)
    if (region.GetDimension(d).bitCount == 0) return d;
  return -1;
}

}  // namespace

CVoxInstrument* RegionEditParts::Instrument() const { return doc ? doc->GetCurrentInstrument() : nullptr; }
CVoxRegion* RegionEditParts::Region() const { return doc && doc->GetCurrentInstrument() ? doc->GetCurrentRegion() : nullptr; }
RegionSelection RegionEditParts::Selection() const { return graph ? graph->Selection() : RegionSelection{}; }
// Without a dimension grid the mask is 0, the same as no case selected.
std::uint32_t RegionEditParts::CaseMask() const { return dim ? dim->GetCaseMask() : 0; }

void RegionEditParts::RefreshCases(bool withGraph) const {
  if (widgets) {
    if (withGraph) widgets->Repaint(RegionChild::Graph);
    widgets->Repaint(RegionChild::DimGrid);
  }
  if (dim) dim->ShowCurrentCaseInSheet();
}

DimTarget DimensionTarget(const CVoxRegion& region, DimCommand command, int grid, int gridSlot) {
  DimTarget t;
  switch (command) {
    case DimCommand::CaseGridCaption:
      // A caption that shows no dimension creates one in a free slot; otherwise it edits the slot
      // it shows.
      t.slot = gridSlot >= 0 && gridSlot < kRegionDimensions ? gridSlot : LastEmptySlot(region);
      t.position = grid;
      if (t.slot < 0) t.message = kDimFullCaptionText;
      break;
    case DimCommand::VelocitySplits:
    case DimCommand::StereoMono: {
      const bool velocity = command == DimCommand::VelocitySplits;
      t.fixed = velocity ? kVelocity : kStereo;
      // An existing velocity or stereo dimension is edited in place, and a free slot is needed
      // only when there is none. The position stays -1 for these two commands.
      t.slot = SlotWith(region, t.fixed);
      if (t.slot < 0) t.slot = LastEmptySlot(region);
      if (t.slot < 0) t.message = velocity ? kDimFullVelocityText : kDimFullStereoText;
      break;
    }
  }
  if (command == DimCommand::CaseGridCaption && t.slot >= 0) {
    std::size_t n = 0;
    for (int d = 0; d < kRegionDimensions && n < t.others.size(); ++d) {
      const auto dim = region.GetDimension(d);
      // Lists the controllers the dialog must not offer again. The edited slot is left out so that
      // its own controller remains available, and unused entries keep -1.
      if (d != t.slot && dim.bitCount > 0) t.others[n++] = dim.controller;
    }
  }
  return t;
}

void ApplyDimensionChoice(CVoxRegion& region, DimCommand command, const DimTarget& target, const DimChoice& choice) {
  if (command == DimCommand::CaseGridCaption) {
    region.SetDimensionName(target.slot, choice.description.c_str());
    // The slot's names are replaced: the old list is emptied first.
    const int old = region.GetStateNameCount(target.slot);
    // Only names beyond the new list are passed null, from the end down. With four old names and
    // two new ones, 3 and then 2 are cleared, and the loop below overwrites 0 and 1.
    for (int s = old - 1; s >= static_cast<int>(choice.stateNames.size()); --s) region.SetStateName(target.slot, s, nullptr);
    for (std::size_t s = 0; s < choice.stateNames.size(); ++s)
      region.SetStateName(target.slot, static_cast<int>(s), choice.stateNames[s].c_str());
  }
  // Stereo to mono comes back from the dialog with controller 0, which the library does not
  // take for a change of stereo-ness: the stereo waves are unlinked here.
  if (command == DimCommand::StereoMono && choice.bits == 0 && region.IsStereo())
    for (int c = 0; c < region.GetSubregionCount(); ++c) region.SetWaveIndex(c, orbi::kx::kNoWave);
  // The fourth argument is the reverse of keepLower: 0 keeps the lower cases and 1 the higher.
  region.SetDimensionInfo(target.slot, choice.bits, choice.controller, choice.keepLower ? 0 : 1, target.position, 1);
}

bool EditDimension(RegionEditParts& parts, DimCommand command, int grid, bool& applyToAll,
                   const DimDialogRunner& dialog) {
  CVoxInstrument* inst = parts.Instrument();
  CVoxRegion* region = parts.Region();
  if (!inst || !region) return false;
  // Without a mediator the slot is -1, so the caption is treated as showing no dimension.
  const int gridSlot = command == DimCommand::CaseGridCaption && parts.mediator ? parts.mediator->GridSlot(grid) : -1;
  const DimTarget target = DimensionTarget(*region, command, grid, gridSlot);
  if (target.slot < 0) {
    orbi::UserPrompt(target.message, "Orbiedit", MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  const std::optional<DimChoice> choice = dialog(*region, target, applyToAll);
  // Cancel leaves the region, the undo state and the remembered apply-to-all flag untouched.
  if (!choice) return false;

  applyToAll = choice->applyToAll;
  // The document cannot be null here, since Instrument() returned one from it.
  parts.doc->SaveInstrumentUndo(1, 1);
  const RegionSelection selection = parts.Selection();
  // The like regions are gathered before anything changes, because IsLike compares them with the
  // current region. Once that region had its new layout, the regions that matched the old one
  // would be compared with the wrong thing.
  std::vector<CVoxRegion*> like;
  if (applyToAll)
    for (int r = 0; r < inst->GetRegionCount(); ++r) {
      CVoxRegion* other = inst->GetRegion(r);
      if (other != region && selection.Test(r) && other->IsLike(region)) like.push_back(other);
    }
  ApplyDimensionChoice(*region, command, target, *choice);
  // The slot was found in the current region and is used unchanged in the others, which is why
  // they must be like it.
  for (CVoxRegion* other : like) ApplyDimensionChoice(*other, command, target, *choice);

  // Step 6.
  if (parts.dim) parts.dim->ResetSelection();
  for (CaseGridModel* g : parts.grids)
    if (g) g->Reset();
  if (parts.graph) parts.graph->SetCurrentCase(0, true);
  if (parts.mediator) parts.mediator->UpdateRegionControls(nullptr);
  if (parts.updateInstrumentItem) parts.updateInstrumentItem();
  if (command == DimCommand::CaseGridCaption && parts.widgets) parts.widgets->Focus(CaseGridChild(grid));
  parts.doc->SetModified(1, 1, 0);
  parts.doc->UpdateCommittedSize();
  return true;
}

bool DimCommandOf(int id, DimCommand& command, int& grid) {
  // Set even when the id is not recognised, while command is written only on success. Id 1285
  // gives grid 2.
  grid = -1;
  if (id >= kCmdCaseGridCaptionFirst && id < kCmdCaseGridCaptionFirst + kCaseGridCount) {
    command = DimCommand::CaseGridCaption;
    grid = id - kCmdCaseGridCaptionFirst;
  } else if (id == kCmdVelocitySplits) {
    command = DimCommand::VelocitySplits;
  } else if (id == kCmdStereoMono) {
    command = DimCommand::StereoMono;
  } else {
    return false;
  }
  return true;
}

}  // namespace orbiedit
