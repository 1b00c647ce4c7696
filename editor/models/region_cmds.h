#pragma once
// The region view's editing commands without widgets: the command table (sources, enable
// rules, texts), the region clipboard (copy, cut, paste with its key offset, delete), new
// regions, region properties, transposition and the raw case display. They act on the
// document's current instrument and on the keyboard graph's region selection; the
// clipboard, the dialogs and the window's refreshes come through the interfaces below.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "editor/document/clipboard_formats.h"
#include "editor/models/editor_ids.h"
#include "editor/models/region_notify.h"
#include "platform/base/base.h"

class CZrDoc;
class CVoxInstrument;
class CVoxSubregion;

namespace orbiedit {

class IRegionPropertiesPrompt;
class KeyboardGraphModel;

inline constexpr char kNoRoomToPasteText[] = "There's not enough room to paste the clipboard regions.";
inline constexpr char kDeleteOneRegionText[] = "Are you sure you want to delete the selected region?";
inline constexpr char kDeleteRegionsFormat[] = "Are you sure you want to delete the %d selected regions?";
inline constexpr char kTransposeShortfallText[] = "One or more samples could not be transposed the full amount";
inline constexpr char kSubregionNotLoadedText[] = "This subregion is not loaded.";

// --- The command table ---------------------------------------------------------------------
// When a command is enabled.
enum class RegionEnable {
  Always,
  RegionsSelected,     // at least one region selected in the keyboard graph
  ClipboardRegions,    // the clipboard offers "Corvane region set"
  PasteHere,           // the context note is free and the clipboard offers the format
  CurrentRegion,       // a current region
  ContextNoteFree,     // the keyboard graph's context note is free
  PasteArticulation,   // an articulation is held, the grid has a region and a non-empty case mask
  MacroFirst,          // a current instrument and region and at least one macro
  MacroRest,           // a current instrument and region
  NoRule,              // controls without an update (captions, buttons, accelerator)
};

struct RegionCommandInfo {
  int first;             // command id
  int last;              // the last of a range (== first for one command)
  const char* source;    // where it comes from
  RegionEnable enable;
  const char* text;      // item text (for one region where the text counts them)
  const char* plural;    // item text for more than one region; null when the same
};
std::span<const RegionCommandInfo> RegionCommandTable();
// The table's entry for a command id; null when the region view does not handle it.
const RegionCommandInfo* FindRegionCommand(int command);

// What the enable rules look at.
struct RegionCommandContext {
  bool instrument = false;
  bool currentRegion = false;
  int selectedRegions = 0;
  bool contextNoteFree = false;
  bool clipboardRegions = false;
  bool articulationHeld = false;   // the main frame's articulation clipboard is full
  bool gridRegion = false;         // the dimension grid shows a region
  std::uint32_t caseMask = 0;      // the dimension grid's case mask
  int macroCount = 0;
};
struct RegionCommandState {
  bool enabled = false;
  std::string text;  // empty: the item keeps its text
};
// The rule and the text of a command of the table (disabled and empty for other ids).
RegionCommandState RegionCommandStateFor(int command, const RegionCommandContext& context);

// --- Services -------------------------------------------------------------------------------
// The system clipboard as the region commands use it.
class IRegionClipboard {
 public:
  virtual ~IRegionClipboard() = default;
  virtual bool OffersRegionSet() const = 0;
  // Offers the instrument's regions as "Corvane region set" (waves embedded); when the offer
  // fails the clipboard gets an empty source. The instrument is only read during the call.
  virtual void PutRegionSet(CZrDoc& doc, CVoxInstrument& regions) = 0;
  // The offered payload and its writer's token, fetched while `target` is the paste target;
  // false when the format is not offered or carries no token.
  virtual bool FetchRegionSet(CZrDoc& target, std::vector<std::uint8_t>& payload, clip::InstanceToken& token) = 0;
};

// Dialogs and message boxes of the commands.
class IRegionCmdDialogs {
 public:
  virtual ~IRegionCmdDialogs() = default;
  virtual int Prompt(const std::string& text, UINT style) = 0;
  // The transpose dialog: half steps and cents after OK, nothing on Cancel.
  struct Transposition {
    int halfSteps = 0;
    int cents = 0;
  };
  virtual std::optional<Transposition> Transpose() = 0;
  // The raw-mode dialog (152) of a bound case.
  virtual void RawCase(const CVoxSubregion& cell) = 0;
  // The region properties dialog (121).
  virtual IRegionPropertiesPrompt& RegionProperties() = 0;
};

// What the commands ask of the view around them.
class IRegionCmdHost {
 public:
  virtual ~IRegionCmdHost() = default;
  // The pool wave selected in the sample tree (the instrument window keeps it); -1: none.
  virtual int CurrentSample() const = 0;
  // The dimension grid's current case; -1: none.
  virtual int CurrentCase() const = 0;
  // The keyboard graph and the view are repainted after an edit.
  virtual void Repaint() = 0;
  // The document's other views show its pool again (waves came in with a paste).
  virtual void UpdateOtherViews() = 0;
};

// --- Pure parts -------------------------------------------------------------------------------
// The key offset of a paste: with `note` (>= 0) only note - A; without, 0 up to 127 - B, then
// -1 down to -A (A, B the clipboard's lowest and highest keys). Nothing when none fits.
std::optional<int> FindPasteOffset(const CVoxInstrument& clipboard, const CVoxInstrument& instrument, int note);
// Clipboard regions a paste accepts: each within 0 <= low <= high <= 127, none overlapping
// another, at least one.
bool IsValidRegionSet(const CVoxInstrument& clipboard);
// One case's transposition by `halfSteps` and `cents`: the fine tune first, then the unity
// note; true when the unity note hit 0 or 127 short of the full amount.
bool TransposeCase(int& unity, int& fineTune, int halfSteps, int cents);

// --- The commands -----------------------------------------------------------------------------
class RegionCommands {
 public:
  RegionCommands(CZrDoc& doc, KeyboardGraphModel& graph, IRegionClipboard& clipboard, IRegionCmdDialogs& dialogs,
                 IRegionCmdHost& host);

  // The facts of the enable rules this class knows (the instrument, region, selection,
  // context note and clipboard); the caller adds the articulation, grid and macro ones.
  RegionCommandContext Context() const;
  // Runs one of this class's commands when its rule allows; false for others (and disabled).
  bool Execute(int command, const RegionCommandContext& context);
  static bool Handles(int command);

  void CopyRegions();
  void CutRegions();
  void DeleteRegions();
  // `note` -1: no target note.
  void PasteRegions(int note);
  void NewRegion();
  void RegionProperties();
  void Transpose();
  void RawCase();

 private:
  std::unique_ptr<CVoxInstrument> SelectedCopy() const;
  void DeleteSelected();

  CZrDoc& m_doc;
  KeyboardGraphModel& m_graph;
  IRegionClipboard& m_clipboard;
  IRegionCmdDialogs& m_dialogs;
  IRegionCmdHost& m_host;
};

}  // namespace orbiedit
