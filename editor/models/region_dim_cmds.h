#pragma once
// The region view's dimension layout commands without windows: the case grid captions
// (1283-1287), the velocity splits (1288) and Stereo/Mono (1293). One procedure serves all
// three: the slot to edit, the dimension dialog, the change on the current region and on the
// like regions selected with it, and the refresh of the view's children. Also the parts of
// the view that the region view's editing commands share (region_drop*, region_macro*).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/models/region_notify.h"
#include "editor/models/region_view_model.h"

class CZrDoc;
class CVoxInstrument;
class CVoxRegion;

namespace orbiedit {

class CaseGridModel;
class DimGridModel;
class KeyboardGraphModel;

inline constexpr int kCmdCaseGridCaptionFirst = 1283;  // .. 1287: case grid 0-4
inline constexpr int kCmdVelocitySplits = 1288;
inline constexpr int kCmdStereoMono = 1293;

inline constexpr char kDimFullCaptionText[] =
    "All dimension resources are in use; remove all velocity splits or change stereo to mono, and try again.";
inline constexpr char kDimFullVelocityText[] =
    "All dimension resources are in use; clear a dimension or change stereo to mono, and try again.";
inline constexpr char kDimFullStereoText[] =
    "All dimension resources are in use; clear a dimension or remove all velocity splits, and try again.";

// The region view's children as the editing commands reach them. The view fills it with its
// own children; tests with the models alone.
struct RegionEditParts {
  CZrDoc* doc = nullptr;
  RegionViewMediator* mediator = nullptr;
  KeyboardGraphModel* graph = nullptr;
  DimGridModel* dim = nullptr;
  std::array<CaseGridModel*, kCaseGridCount> grids{};
  IRegionViewWidgets* widgets = nullptr;
  // The instrument frame's UpdateInstrumentItem (none: nothing).
  std::function<void()> updateInstrumentItem;

  CVoxInstrument* Instrument() const;
  CVoxRegion* Region() const;
  RegionSelection Selection() const;
  std::uint32_t CaseMask() const;
  // After a case edit: the graph (when asked) and the grid repainted, the grid's case shown
  // in the sheet.
  void RefreshCases(bool graph) const;
};

// --- The shared procedure --------------------------------------------------------------------
enum class DimCommand { CaseGridCaption, VelocitySplits, StereoMono };

struct DimTarget {
  int slot = -1;                  // -1: every slot is in use (see message)
  std::array<int, 4> others{-1, -1, -1, -1};  // the other slots' controllers (caption only)
  int fixed = 0;                  // 0, 130 or 128
  int position = -1;              // display position given to SetDimensionInfo
  std::string message;            // set when slot is -1
};
// Step 1: the slot the command edits, for `grid` (caption only) showing `gridSlot` (-1: none).
DimTarget DimensionTarget(const CVoxRegion& region, DimCommand command, int grid, int gridSlot);

// What the dimension dialog answered on OK.
struct DimChoice {
  int bits = 0;
  int controller = 0;
  bool keepLower = false;  // "Lower cases" / "Right articulation"
  std::string description;
  std::vector<std::string> stateNames;
  bool applyToAll = false;
};
// Runs dialog 128 (document, instrument, region, slot, others, apply-to-all, fixed); nothing
// on Cancel.
using DimDialogRunner =
    std::function<std::optional<DimChoice>(CVoxRegion& region, const DimTarget& target, bool applyToAll)>;

// Steps 4-5 on one region: for the caption the name and state names, then SetDimensionInfo.
void ApplyDimensionChoice(CVoxRegion& region, DimCommand command, const DimTarget& target, const DimChoice& choice);

// The whole command (steps 1-6). `applyToAll` is the view's remembered flag, updated on OK.
// True when the layout changed.
bool EditDimension(RegionEditParts& parts, DimCommand command, int grid, bool& applyToAll,
                   const DimDialogRunner& dialog);

// The command of a caption or button id (1283-1287, 1288, 1293); false for any other id.
bool DimCommandOf(int id, DimCommand& command, int& grid);

}  // namespace orbiedit
