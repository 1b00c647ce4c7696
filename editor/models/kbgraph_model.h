#pragma once
// The keyboard graph without its window: the layout of its parts, the mapping of keys and
// values to pixels, hit tests, the selection and current region, the mouse modes with their
// presses, moves and releases in pixels, the bar edits with their four drag methods, the
// key-limit drags, region moves, inserts and deletes, keys, zoom and MIDI select. It edits
// the document's current instrument in place and tells its parent through the region
// view's notices. Pointer warps and confinement are clamps here: the window may move the
// pointer where the platform lets it, and nothing depends on it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/models/editor_ids.h"
#include "editor/models/kbgraph_display.h"
#include "editor/models/region_notify.h"

class CZrDoc;
class CVoxInstrument;
class CVoxRegion;

namespace orbiedit {

// --- Layout -----------------------------------------------------------------------------
inline constexpr int kKbCaptionHeight = 15;  // the row of buttons over the strip
inline constexpr int kKbRightPanel = 50;     // MIDI-select button and value axis with trackbar
inline constexpr int kKbTrackbarWidth = 20;

// Left and top inclusive, right and bottom exclusive.
struct KbRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const KbRect&) const = default;
};

struct KbGraphLayout {
  int cx = 0, cy = 0, kh = 0;
  KbRect zoomOut, zoomIn, paramCaption, dragCaption, strip, midiButton, graph, axis, trackbar, scrollArea;
  // The rows of the display maximum and minimum.
  int TopRow() const { return kCaptionRows + kh; }
  int BottomRow() const { return cy - 2; }
  static constexpr int kCaptionRows = kKbCaptionHeight;
};
KbGraphLayout MakeKbGraphLayout(int cx, int cy, int kh);

struct KbPoint {
  int x = 0, y = 0;
  bool operator==(const KbPoint&) const = default;
};

// --- Modes, keys and what the window does for the model ---------------------------------------
enum KbMouseMode : int {
  kKbIdle = 0,
  kKbBarDrag = 1,
  kKbScrollDrag = 2,
  kKbLeftEdge = 3,
  kKbRightEdge = 4,
  kKbHoverEdge = 5,
  kKbHoverHandle = 6,
  kKbHoverStrip = 8,
  kKbMove = 9,
  kKbMoveBlocked = 10,
};
enum KbModifier : unsigned { kKbShift = 1, kKbCtrl = 2, kKbAlt = 4 };
enum class KbCursor { Arrow, SizeWE, SizeNS, Grab, Blocked };

// What a mouse event asks of the window besides repainting.
struct KbMouseEffects {
  std::optional<KbPoint> warp;  // the pointer may be moved here
  bool capture = false;         // the mouse is held until the button goes up
  bool regionMenu = false;      // the "Region" popup at the mouse
  bool beep = false;
  bool focus = false;           // the window takes the focus
};

// Trackbar scroll codes.
enum KbTrackCode : int {
  kTbLineUp = 0,
  kTbLineDown = 1,
  kTbPageUp = 2,
  kTbPageDown = 3,
  kTbThumbPosition = 4,
  kTbThumbTrack = 5,
};

// The editor's preferences the graph follows.
struct KbGraphPreferences {
  bool retuneOnDrag = false;
  bool defaultStereo = false;
  int defaultSplits = 0;  // 0-5 velocity bits of a new region
};

// "General" KeyWidth, KeyScroll and MidiSelect.
struct KbGraphSettings {
  int keyWidth = 7;
  int keyScroll = 0;
  bool midiSelect = false;
};

// Region properties (dialog 121): the key group typed on OK, nothing on Cancel.
class IRegionPropertiesPrompt {
 public:
  virtual ~IRegionPropertiesPrompt() = default;
  virtual std::optional<int> Run(int keyGroup, int lowKey, int highKey) = 0;
};

inline constexpr int kKbMaxNote = 127;
inline constexpr int kKbNotes = 128;

class KeyboardGraphModel {
 public:
  // `sender` is what the notices carry as their sender (the window).
  KeyboardGraphModel(ParamDisplayTable& table, IRegionNoticeSink& sink, const void* sender,
                     KbGraphPreferences preferences = {}, KbGraphSettings settings = {});

  // --- Geometry --------------------------------------------------------------------------
  // The client size and the strip's height (the octave picture's); the scroll is clamped.
  void SetClientSize(int cx, int cy, int kh);
  const KbGraphLayout& Layout() const { return m_layout; }
  int KeyWidth() const { return m_kw; }
  int Scroll() const { return m_scroll; }
  // The scroll's upper end (never below 0).
  int MaxScroll() const;
  void SetScroll(int scroll);
  // Note n's left edge.
  int NoteX(int note) const { return note * m_kw - m_scroll; }
  // The note a pixel column belongs to (may lie outside 0-127).
  int NoteAt(int x) const;
  // The key boundary nearest a pixel column, 0-128 (boundary k: the left edge of note k).
  int BoundaryAt(int x) const;
  // Raw value <-> pixel row of the graph.
  int RowOfRaw(double raw) const;
  double RawAtRow(int y) const;
  // The logical value row of a pixel row: its raw value, rounded.
  int LogicalRow(int y) const { return static_cast<int>(RawAtRow(y) + (RawAtRow(y) < 0 ? -0.5 : 0.5)); }

  // --- What the region view calls -----------------------------------------------------------------
  void SetDocument(CZrDoc* doc, bool keepScroll);
  CZrDoc* Document() const { return m_doc; }
  void SetDisplayParam(int param);
  int DisplayParam() const { return m_param; }
  void SetDragMethod(int method);
  int DragMethod() const { return m_dragMethod; }
  void SetCaseMask(std::uint32_t mask) { m_caseMask = mask; }
  std::uint32_t CaseMask() const { return m_caseMask; }
  void SetCurrentCase(int caseIndex, bool reset);
  int CurrentCase() const { return m_case; }
  void SelectRegions(const RegionSelection& set);
  const RegionSelection& Selection() const { return m_selection; }
  int GetSelectedCount() const;
  bool IsRegionSelected(int index) const { return m_selection.Test(index); }
  void ClearSelection() { m_selection.Clear(); }
  void SelectRegion(int index);
  void DeselectRegion(int index);
  CVoxRegion* GetLowestSelectedRegion() const;
  void DeleteSelectedRegions();
  // True when the key group was stored.
  bool EditRegionProperties(IRegionPropertiesPrompt& prompt);
  // Null when nothing was inserted ("Internal error: note is occupied" said when occupied).
  CVoxRegion* InsertRegionAtNote(int poolWave);
  int GetContextNote() const;
  // A note outside 0-127 is never free.
  bool IsContextNoteFree() const;
  void GetDisplayRange(int& minimum, int& maximum, double& scale, std::string& unit) const;
  const DisplayRange& Range() const { return m_range; }
  // The highest playing note of a 128-byte monitor table, -1 when none.
  static int HighestPlayingNote(const std::uint8_t* monitor);
  // MIDI select; true when the selection changed.
  bool OnMonitorNote(int note);
  void ScrollToKey(int key);
  bool MidiSelect() const { return m_midiSelect; }
  void SetMidiSelect(bool on) { m_midiSelect = on; }
  KbGraphSettings Settings() const { return {m_kw, m_scroll, m_midiSelect}; }
  void SetPreferences(const KbGraphPreferences& preferences) { m_prefs = preferences; }

  // --- Zoom ------------------------------------------------------------------------------------
  // Steps the key width along the ladder about the note at the client's centre; false at
  // the ladder's end.
  bool Zoom(bool zoomIn);
  // The trackbar's range and position: hidden when the row's zoom range is empty.
  bool TrackbarVisible() const;
  int TrackbarMinimum() const;
  int TrackbarMaximum() const;
  int TrackbarPosition() const;
  // A trackbar scroll; false for codes that change nothing. Sends 0x8014.
  bool TrackbarScroll(int code, int position);

  // --- Mouse and keys -------------------------------------------------------------------------
  KbMouseEffects LeftDown(KbPoint p, unsigned modifiers);
  KbMouseEffects MouseMove(KbPoint p, unsigned modifiers);
  KbMouseEffects LeftUp(KbPoint p, unsigned modifiers);
  KbMouseEffects RightDown(KbPoint p, unsigned modifiers);
  KbMouseEffects RightUp(KbPoint p, unsigned modifiers);
  // A double click in the graph: the region properties unless the document is saving.
  KbMouseEffects DoubleClick(KbPoint p, IRegionPropertiesPrompt& prompt);
  // An arrow key; false for keys the graph does not use.
  bool KeyDown(int virtualKey, unsigned modifiers);
  int Mode() const { return m_mode; }
  KbCursor Cursor() const;
  bool Focused() const { return m_focus; }
  void SetFocus(bool focused) { m_focus = focused; }

  // --- What painting reads --------------------------------------------------------------------
  CVoxInstrument* Instrument() const;
  CVoxRegion* CurrentRegion() const;
  // The key range a region's column is drawn over (a blocked move shows where the selection
  // would land).
  void ColumnKeys(int index, int& low, int& high) const;
  // The region's value of the displayed parameter in the current case (0 without that case).
  double RegionValue(const CVoxRegion* region) const;
  double RegionValue(const CVoxRegion* region, int caseIndex, int param) const;
  // One packed point (y << 16 | x) per region, -1 for regions not like the current one;
  // computed from the state, not from the last paint.
  std::vector<std::int32_t> Handles() const;
  bool LikeCurrent(const CVoxRegion* region) const;
  // The dragged region while a bar is dragged, else -1.
  int DraggedRegion() const { return m_mode == kKbBarDrag ? m_dragRegion : -1; }
  // The rubber band while one is tracked.
  std::optional<KbRect> Band() const;

 private:
  struct Moved {
    int index;
    int low, high;
  };

  void Notify(RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam);
  void AskCaseMask();
  void ResetCase();
  // Sets the current region; when the previous one is not like it, the case is reset and
  // 0x8004 sent (true).
  bool SwitchCurrent(CVoxRegion* region);
  // `region` becomes current: the like test, case reset and 0x8004, then 0x8001 and 0x800D
  // (only 0x8001 when it already was current).
  void MakeCurrent(CVoxRegion* region);
  // The lowest selected region becomes current when the current one is not selected.
  void FollowSelection();
  void SelectOnly(int index);
  int HitRegion(KbPoint p) const;
  int HitHandle(KbPoint p) const;
  // 1 left edge, 2 right edge of the current region, 0 none.
  int HitEdge(KbPoint p) const;
  void ClampScroll();
  void RecomputeRange();
  void BarEdit(int logicalY, bool fine);
  void SetCaseValue(CVoxRegion* region, int caseIndex, double value, bool absolute);
  void CopyToCaseMask(CVoxRegion* region);
  void MoveTo(int key);
  bool PlacementValid(int offset) const;
  void RestoreMoved();
  void SortRegions();
  void EndBand(unsigned modifiers);

  ParamDisplayTable& m_table;
  IRegionNoticeSink& m_sink;
  const void* m_sender;
  KbGraphPreferences m_prefs;
  CZrDoc* m_doc = nullptr;
  KbGraphLayout m_layout;

  int m_param = 0;
  int m_dragMethod = 2;
  int m_case = -1;
  std::uint32_t m_caseMask = 0;
  RegionSelection m_selection;
  DisplayRange m_range;

  int m_mode = kKbIdle;
  int m_pendingClick = -1;
  int m_dragRegion = -1;
  int m_lastRow = 0;
  int m_startKey = 0;
  int m_currentKey = 0;
  bool m_firstMove = true;
  bool m_undoTaken = false;
  int m_rightX = 0;
  int m_rightY = 0;
  int m_lastX = 0;
  std::vector<Moved> m_moved;
  bool m_banding = false;
  KbPoint m_bandFrom, m_bandTo;

  int m_kw = 7;
  int m_scroll = 0;
  bool m_focus = false;
  bool m_midiSelect = false;
};

}  // namespace orbiedit
