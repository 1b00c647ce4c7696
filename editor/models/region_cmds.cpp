/*
 * Turns region command ids into menu states and into edits of the current instrument. A constant
 * table links each id to an enable rule and its texts; menus read it through
 * RegionCommandStateFor, and Execute consults the same rule before it runs anything. The edits
 * that change regions save an undo state first and repaint afterwards. A paste is fetched, parsed,
 * validated and placed before the document is touched, so a refused paste changes nothing. Key
 * placement and transposition arithmetic are free functions that need no document.
 */
#include "editor/models/region_cmds.h"

#include <algorithm>
#include <cstdio>

#include "editor/document/zr_doc.h"
#include "editor/models/grid_case_model.h"
#include "editor/models/grid_dim_model.h"
#include "editor/models/kbgraph_model.h"
#include "editor/models/region_view_model.h"
#include "instfile/vox.h"

namespace orbiedit {

namespace {

// Searched from the top, so id ranges must not overlap. A tab in a text separates the shortcut,
// and & marks the mnemonic letter. The first macro id has its own row because its item shows the
// "(no macros defined)" placeholder and needs at least one macro, while the following ids share a
// range without a text.
constexpr RegionCommandInfo kTable[] = {
    {kCmdCopy, kCmdCopy, "main menu, accelerators Ctrl+C and Ctrl+Insert, \"Region\" popup",
     RegionEnable::RegionsSelected, "Copy region\tCtrl+C", "Copy regions\tCtrl+C"},
    {kCmdCut, kCmdCut, "Ctrl+X, Shift+Delete, \"Region\" popup", RegionEnable::RegionsSelected, "Cut region\tCtrl+X",
     "Cut regions\tCtrl+X"},
    {kCmdPaste, kCmdPaste, "Ctrl+V, Shift+Insert, \"Region\" popup", RegionEnable::ClipboardRegions,
     "Paste region(s)\tCtrl+V", nullptr},
    {kCmdPasteHere, kCmdPasteHere, "\"Region\" popup", RegionEnable::PasteHere, "Paste region(s) &here", nullptr},
    {kCmdDeleteRegions, kCmdDeleteRegions, "Delete, \"Region\" popup", RegionEnable::RegionsSelected,
     "Delete region\tDel", "Delete regions\tDel"},
    {kCmdRegionProperties, kCmdRegionProperties, "\"Region\" popup", RegionEnable::CurrentRegion,
     "Region &properties...", nullptr},
    {kCmdNewRegion, kCmdNewRegion, "\"Region\" popup", RegionEnable::ContextNoteFree, "&New region", nullptr},
    {kCmdCopyArticulation, kCmdCopyArticulation, "\"Case\" and \"SmallGrid\" popups", RegionEnable::CurrentRegion,
     "&Copy articulation", nullptr},
    {kCmdPasteArticulation, kCmdPasteArticulation, "\"Case\" and \"SmallGrid\" popups",
     RegionEnable::PasteArticulation, "&Paste articulation", nullptr},
    {kCmdMapToNullSample, kCmdMapToNullSample, "\"Case\" popup", RegionEnable::Always, "Map to &null sample", nullptr},
    {kIdMacroSave, kIdMacroSave, "form button \"Save\", popups", RegionEnable::Always, "Save articulation as &macro",
     nullptr},
    {kIdMacroEdit, kIdMacroEdit, "form button \"Edit\", menus", RegionEnable::Always, "Edit &macros", nullptr},
    {kIdMacroApply, kIdMacroApply, "form button \"Apply >\"", RegionEnable::Always, "Apply >", nullptr},
    {kCmdApplyMacroFirst, kCmdApplyMacroFirst, "macro popups", RegionEnable::MacroFirst, "(no macros defined)",
     nullptr},
    {kCmdApplyMacroFirst + 1, kCmdApplyMacroLast, "macro popups", RegionEnable::MacroRest, nullptr, nullptr},
    {kCmdTranspose, kCmdTranspose, "\"Region\" popup", RegionEnable::Always, "Transpose...", nullptr},
    {kCaseGridFirstCaptionId, kCaseGridFirstCaptionId + kCaseGridCount - 1, "case grid captions",
     RegionEnable::NoRule, nullptr, nullptr},
    {kDimGridCaptionId, kDimGridCaptionId, "dimension grid caption", RegionEnable::NoRule, nullptr, nullptr},
    {kIdStereoMono, kIdStereoMono, "form button \"Stereo/Mono\"", RegionEnable::NoRule, "Stereo/Mono", nullptr},
    {kCmdRawCase, kCmdRawCase, "accelerator Ctrl+Alt+S", RegionEnable::NoRule, nullptr, nullptr},
};

// There is no default case, which lets compilers warn about an unhandled rule; the final return
// disables any value outside the enum.
bool Allowed(RegionEnable rule, const RegionCommandContext& c) {
  switch (rule) {
    case RegionEnable::RegionsSelected: return c.instrument && c.selectedRegions > 0;
    case RegionEnable::ClipboardRegions: return c.clipboardRegions;
    case RegionEnable::PasteHere: return c.contextNoteFree && c.clipboardRegions;
    case RegionEnable::CurrentRegion: return c.currentRegion;
    case RegionEnable::ContextNoteFree: return c.contextNoteFree;
    case RegionEnable::PasteArticulation: return c.articulationHeld && c.gridRegion && c.caseMask != 0;
    case RegionEnable::MacroFirst: return c.instrument && c.currentRegion && c.macroCount > 0;
    case RegionEnable::MacroRest: return c.instrument && c.currentRegion;
    case RegionEnable::Always:
    case RegionEnable::NoRule: return true;
  }
  return false;
}

// The commands Execute runs. The table holds more ids, such as the macro and articulation ones,
// which get only their state here. An id added here also needs a table row, or it counts as
// disabled, and a case in Execute.
constexpr int kCommandsHere[] = {kCmdCopy,      kCmdCut,          kCmdPaste,     kCmdPasteHere, kCmdDeleteRegions,
                                 kCmdRegionProperties, kCmdNewRegion, kCmdTranspose, kCmdRawCase};

}  // namespace

std::span<const RegionCommandInfo> RegionCommandTable() { return kTable; }

const RegionCommandInfo* FindRegionCommand(int command) {
  for (const RegionCommandInfo& info : kTable)
    if (command >= info.first && command <= info.last) return &info;
  return nullptr;
}

// The plural text needs both a plural entry and more than one selected region: with three
// selected, Cut shows "Cut regions", with one or none "Cut region".
RegionCommandState RegionCommandStateFor(int command, const RegionCommandContext& context) {
  const RegionCommandInfo* info = FindRegionCommand(command);
  if (!info) return {};
  RegionCommandState state;
  state.enabled = Allowed(info->enable, context);
  const char* text = info->plural && context.selectedRegions > 1 ? info->plural : info->text;
  // Constructing or assigning a std::string from a null pointer is undefined, so entries without a
  // text leave it empty.
  if (text) state.text = text;
  return state;
}

// --- Pure parts -------------------------------------------------------------------------------

std::optional<int> FindPasteOffset(const CVoxInstrument& clipboard, const CVoxInstrument& instrument, int note) {
  const int count = clipboard.GetRegionCount();
  if (count == 0) return std::nullopt;
  // Starts at the opposite extremes so that the first region replaces both values.
  int lowest = 127, highest = 0;
  for (int i = 0; i < count; ++i) {
    lowest = std::min<int>(lowest, clipboard.GetRegion(i)->GetMinKey());
    highest = std::max<int>(highest, clipboard.GetRegion(i)->GetMaxKey());
  }
  // Tests each region's own range, not the whole span from lowest to highest, so existing regions
  // may lie in the gaps between pasted ones. The sums are ints, so a negative offset is caught by
  // low < 0.
  const auto fits = [&](int d) {
    for (int i = 0; i < count; ++i) {
      const int low = clipboard.GetRegion(i)->GetMinKey() + d, high = clipboard.GetRegion(i)->GetMaxKey() + d;
      if (low < 0 || high > 127 || !instrument.HasRoomFor(low, high)) return false;
    }
    return true;
  };
  // With clipboard keys 60 to 64, note 72 gives offset 12 and keys 72 to 76. Note 125 would push
  // the top key to 129, so nothing fits; no other offset is tried.
  if (note >= 0) {
    const int d = note - lowest;
    if (highest + d > 127 || !fits(d)) return std::nullopt;
    return d;
  }
  // Upward offsets are exhausted before any downward one, so +12 wins over -1 even though -1 is
  // nearer. For keys 60 to 64 the search runs 0 to 63, then -1 to -60.
  for (int d = 0; d <= 127 - highest; ++d)
    if (fits(d)) return d;
  for (int d = -1; d >= -lowest; --d)
    if (fits(d)) return d;
  return std::nullopt;
}

bool IsValidRegionSet(const CVoxInstrument& clipboard) {
  const int count = clipboard.GetRegionCount();
  if (count == 0) return false;
  for (int i = 0; i < count; ++i) {
    const CVoxRegion* r = clipboard.GetRegion(i);
    if (r->GetMinKey() > r->GetMaxKey() || r->GetMaxKey() > 127) return false;
    // Compares each pair once. Ranges include both ends, so 60-64 and 64-70 overlap while 60-64
    // and 65-70 do not.
    for (int j = 0; j < i; ++j) {
      const CVoxRegion* o = clipboard.GetRegion(j);
      if (o->GetMinKey() <= r->GetMaxKey() && r->GetMinKey() <= o->GetMaxKey()) return false;
    }
  }
  return true;
}

// Raising the pitch lowers the unity note, and 100 cents make one half step. Unity 60, fine tune
// 30, moved by 2 half steps and 40 cents: the fine tune sum 70 carries one step, giving 59 and
// -30, and the half steps then give 57. That is 3 steps up less 60 cents, the 240 asked for.
bool TransposeCase(int& unity, int& fineTune, int halfSteps, int cents) {
  int u = std::clamp(unity, 0, 127);
  int f = fineTune + cents;
  if (f > 50) {
    // Rounds to the number of whole steps that brings the fine tune back to at most 50: 150
    // carries one and leaves 50, 151 carries two and leaves -49. The cap at u keeps the unity note
    // from going below 0; whatever cannot be carried stays in the fine tune.
    const int k = std::min((f + 49) / 100, u);
    u -= k;
    f -= 100 * k;
  } else if (f < -50) {
    // The mirror case: -150 carries one step and leaves -50, -151 carries two and leaves 49. The
    // cap stops the unity note at 127.
    const int k = std::min((49 - f) / 100, 127 - u);
    u += k;
    f += 100 * k;
  }
  bool shortfall = false;
  // Unity 5 raised by 12 stops at 0 and reports a shortfall; unity 12 raised by 12 reaches 0
  // exactly and does not.
  if (u < halfSteps) {
    u = 0;
    shortfall = true;
  } else if (u - halfSteps > 127) {
    u = 127;
    shortfall = true;
  } else {
    u -= halfSteps;
  }
  unity = u;
  fineTune = f;
  return shortfall;
}

// --- The commands -----------------------------------------------------------------------------

RegionCommands::RegionCommands(CZrDoc& doc, KeyboardGraphModel& graph, IRegionClipboard& clipboard,
                               IRegionCmdDialogs& dialogs, IRegionCmdHost& host)
    : m_doc(doc), m_graph(graph), m_clipboard(clipboard), m_dialogs(dialogs), m_host(host) {}

RegionCommandContext RegionCommands::Context() const {
  RegionCommandContext c;
  c.instrument = m_doc.GetCurrentInstrument() != nullptr;
  c.currentRegion = c.instrument && m_doc.GetCurrentRegion() != nullptr;
  c.selectedRegions = c.instrument ? m_graph.GetSelectedCount() : 0;
  c.contextNoteFree = m_graph.IsContextNoteFree();
  c.clipboardRegions = m_clipboard.OffersRegionSet();
  return c;
}

bool RegionCommands::Handles(int command) {
  return std::find(std::begin(kCommandsHere), std::end(kCommandsHere), command) != std::end(kCommandsHere);
}

// The enable rule is tested again here, so a disabled command does nothing whichever way it
// arrives. True means that the command was run, not that something changed: the user may have
// cancelled its dialog.
bool RegionCommands::Execute(int command, const RegionCommandContext& context) {
  if (!Handles(command)) return false;
  if (!RegionCommandStateFor(command, context).enabled) return false;
  switch (command) {
    case kCmdCopy: CopyRegions(); break;
    case kCmdCut: CutRegions(); break;
    case kCmdPaste: PasteRegions(-1); break;
    case kCmdPasteHere: PasteRegions(m_graph.GetContextNote()); break;
    case kCmdDeleteRegions: DeleteRegions(); break;
    case kCmdRegionProperties: RegionProperties(); break;
    case kCmdNewRegion: NewRegion(); break;
    case kCmdTranspose: Transpose(); break;
    case kCmdRawCase: RawCase(); break;
    default: return false;
  }
  return true;
}

// Copies the selected regions, so the result does not depend on later edits of the instrument.
// Without an instrument or selection it is an empty instrument, not null; callers check the region
// count. The loop stops at kKbNotes, the number of regions the selection can hold.
std::unique_ptr<CVoxInstrument> RegionCommands::SelectedCopy() const {
  auto regions = std::make_unique<CVoxInstrument>();
  const CVoxInstrument* inst = m_doc.GetCurrentInstrument();
  for (int i = 0; inst && i < std::min(inst->GetRegionCount(), kKbNotes); ++i)
    if (m_graph.IsRegionSelected(i)) regions->AddRegion(new CVoxRegion(*inst->GetRegion(i)));
  return regions;
}

void RegionCommands::CopyRegions() {
  if (!m_doc.GetCurrentInstrument()) return;
  std::unique_ptr<CVoxInstrument> regions = SelectedCopy();
  // An empty selection leaves the clipboard as it was.
  if (regions->GetRegionCount() > 0) m_clipboard.PutRegionSet(m_doc, *regions);
}

// Shared end of cut and delete. Callers have already made sure of an instrument and a selection.
// The undo state must be saved before the regions go, or it would not contain them.
void RegionCommands::DeleteSelected() {
  m_doc.VerifyLiveLink();
  m_doc.SaveInstrumentUndo(1, 1);
  m_graph.DeleteSelectedRegions();
  m_doc.UpdateCommittedSize();
  m_host.Repaint();
}

// Copying has to come first, because deleting removes the regions it reads. Unlike DeleteRegions
// this asks nothing.
void RegionCommands::CutRegions() {
  if (!m_doc.GetCurrentInstrument() || m_graph.GetSelectedCount() == 0) return;
  CopyRegions();
  DeleteSelected();
}

void RegionCommands::DeleteRegions() {
  if (!m_doc.GetCurrentInstrument()) return;
  const int n = m_graph.GetSelectedCount();
  if (n == 0) return;
  char text[96];
  if (n == 1)
    std::snprintf(text, sizeof text, "%s", kDeleteOneRegionText);
  else
    std::snprintf(text, sizeof text, kDeleteRegionsFormat, n);
  // Any answer but Yes leaves before an undo state is saved.
  if (m_dialogs.Prompt(text, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  DeleteSelected();
}

// Everything up to the offset search only reads. Malformed data ends silently; only a lack of free
// keys is reported to the user.
void RegionCommands::PasteRegions(int note) {
  CVoxInstrument* inst = m_doc.GetCurrentInstrument();
  if (!inst) return;
  std::vector<std::uint8_t> payload;
  clip::InstanceToken token{};
  if (!m_clipboard.FetchRegionSet(m_doc, payload, token)) return;
  // Only a well-formed set is pasted: anything else leaves the instrument as it was.
  clip::Reader in(payload.data(), payload.size());
  // The head precedes the instrument in the payload, so it has to be read first to move the reader
  // on.
  clip::InstrumentHead head;
  if (!clip::ReadHead(in, head)) return;
  std::unique_ptr<CVoxInstrument> board = clip::ReadFlatInstrument(in);
  if (!board || !IsValidRegionSet(*board)) return;
  const std::optional<int> offset = FindPasteOffset(*board, *inst, note);
  if (!offset) {
    m_dialogs.Prompt(kNoRoomToPasteText, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  m_doc.VerifyLiveLink();
  m_doc.SaveInstrumentUndo(1, 1);
  // Within the same document the wave indexes still point to the right waves. From another source
  // the waves are merged into this document first, and the map rewrites the indexes on `board`
  // before its regions are copied below.
  if (!clip::IsSameDocument(token, head.source, &m_doc)) {
    std::vector<ULONG> map;
    m_doc.MergeClipboardWaves(head.selector == clip::kSelectorFile1 ? 1 : 2, map);
    // Without a readable wave set every wave index becomes unassigned.
    board->FixupWaveIndexes(map.empty() ? nullptr : map.data(), static_cast<ULONG>(map.size()));
    m_host.UpdateOtherViews();
  }
  const int d = *offset;
  std::vector<const CVoxRegion*> added;
  for (int i = 0; i < board->GetRegionCount(); ++i) {
    const CVoxRegion* from = board->GetRegion(i);
    auto* region = new CVoxRegion(*from);
    // FindPasteOffset kept both shifted keys within 0 to 127, so the casts lose nothing. The unity
    // note moves by the same offset, which keeps its distance to the region's keys.
    region->SetKeyRange(static_cast<WORD>(from->GetMinKey() + d), static_cast<WORD>(from->GetMaxKey() + d));
    region->ShiftUnityNote(d);
    inst->AddRegion(region);
    added.push_back(region);
  }
  // Indexes once every region is in (a later insert moves the ones above it); a region past
  // the 128 the selection holds stays unselected.
  RegionSelection set;
  for (const CVoxRegion* region : added) {
    const int index = inst->GetRegionIndex(region);
    if (index >= 0 && index < kKbNotes) set.Set(index, true);
  }
  m_graph.SelectRegions(set);
  m_doc.SetModified(1, 1, 0);
  m_doc.UpdateCommittedSize();
  m_host.Repaint();
}

// Does not test whether the context note is free; that is the ContextNoteFree rule, which Execute
// applies.
void RegionCommands::NewRegion() {
  if (!m_doc.GetCurrentInstrument()) return;
  m_doc.VerifyLiveLink();
  m_doc.SaveInstrumentUndo(1, 1);
  m_graph.InsertRegionAtNote(m_host.CurrentSample());
  m_host.Repaint();
}

void RegionCommands::RegionProperties() {
  if (m_graph.EditRegionProperties(m_dialogs.RegionProperties())) m_host.Repaint();
}

void RegionCommands::Transpose() {
  CVoxInstrument* inst = m_doc.GetCurrentInstrument();
  if (!inst || !m_doc.GetCurrentRegion()) return;
  m_doc.VerifyLiveLink();
  // Asked before the undo state is saved, so Cancel leaves no undo step behind.
  const std::optional<IRegionCmdDialogs::Transposition> t = m_dialogs.Transpose();
  if (!t) return;
  m_doc.SaveInstrumentUndo(0, 0);
  bool shortfall = false;
  bool failed = false;
  // Works on every selected region and all its subregions, though a current region is required to
  // get here.
  for (int r = 0; r < std::min(inst->GetRegionCount(), kKbNotes); ++r) {
    if (!m_graph.IsRegionSelected(r)) continue;
    CVoxRegion* region = inst->GetRegion(r);
    for (int c = 0; c < region->GetSubregionCount(); ++c) {
      CVoxSubregion* cell = region->GetSubregion(c);
      int unity = cell->GetUnityNote(), fine = cell->GetFineTune();
      // The call stands to the left of || so that it still runs once a shortfall is known. With
      // the operands swapped, the remaining cells would be skipped. The memory update below relies
      // on the same order.
      shortfall = TransposeCase(unity, fine, t->halfSteps, t->cents) || shortfall;
      cell->SetParam(ARTPARAM_UNITY_NOTE, unity);
      cell->SetParam(ARTPARAM_FINE_TUNE, fine);
      failed = cell->UpdateZrMemory() == 0 || failed;
    }
  }
  // Reported once after the loop, however many cells fell short; those cells keep the clamped
  // values.
  if (shortfall) m_dialogs.Prompt(kTransposeShortfallText, MB_OK | MB_ICONEXCLAMATION);
  m_host.Repaint();
  m_doc.SetModified(1, 0, failed ? 1 : 0);
}

// Display only: nothing is modified and no undo is saved. A missing cell and one that is not
// loaded get the same message.
void RegionCommands::RawCase() {
  CVoxRegion* region = m_doc.GetCurrentInstrument() ? m_doc.GetCurrentRegion() : nullptr;
  if (!region) return;
  const CVoxSubregion* cell = region->GetSubregion(m_host.CurrentCase());
  if (cell && cell->IsLoaded())
    m_dialogs.RawCase(*cell);
  else
    m_dialogs.Prompt(kSubregionNotLoadedText, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace orbiedit
