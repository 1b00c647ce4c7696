#pragma once
// The instrument wizard without windows: the four pages' values, checks and enabling rules
// (the header, the range of notes, the dimension layout with its bit budget, the sample-group
// assignment of every case) and the build that turns them into the current instrument's
// regions, dimensions and wave mapping in one pass.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "editor/models/zr_frame_logic.h"

class CVoxFile;
class CVoxInstrument;
class CZrDoc;

namespace orbiedit {

inline constexpr int kWizRows = 5;
inline constexpr int kWizMaxBits = 5;
inline constexpr int kWizMaxCases = 32;
inline constexpr int kWizDescriptionChars = 32;

// Start: the messages that end the command before any page is shown.
inline constexpr char kWizNoGroupText[] =
    "The Instrument Wizard needs at least one sample group to work with.  A sample group is created by "
    "dragging or pasting a directory containing .WAV files into the sample list.";
inline constexpr char kWizNoWaveText[] = "The Instrument Wizard needs at least one sample to work with.";
// The text that stops the wizard from starting on this file; none when it may start.
std::optional<std::string> WizardStartRefusal(const CVoxFile& file);

// A check a page makes when it is left: the control to select and focus, and the text.
struct WizRefusal {
    int controlId = 0;
    std::string text;
    bool operator==(const WizRefusal&) const = default;
};

// --- Page 1: the instrument's header ------------------------------------------------------------
// The working values from the instrument (the bank's low 16 bits; a negative attenuation shows
// as 0 with the boost).
InstrumentFields WizHeaderFrom(const CVoxInstrument& instrument);
// Leaving page 1: the ranges, the key order, then a changed location that is taken.
std::optional<WizRefusal> CheckWizHeader(const InstrumentFields& fields, const CVoxInstrument& instrument,
                                         const CVoxFile& file);

// --- Page 2: the range of notes -----------------------------------------------------------------
struct WizRange {
    int start = 0;
    int end = 127;
    bool fixed = true;  // regions every `width` half steps; else one per unity note
    int width = 1;
    bool ignoreUnity = false;
    bool finishHere = false;  // fixed mode only
    bool operator==(const WizRange&) const = default;
};
inline constexpr char kWizNoteOrderText[] = "The ending note cannot be less than the starting note.";
// "General" values of the editor's settings that keep page 2.
inline constexpr char kWizRegStart[] = "WizRegStart";
inline constexpr char kWizRegEnd[] = "WizRegEnd";
inline constexpr char kWizRegFixed[] = "WizRegFixed";
inline constexpr char kWizRegSize[] = "WizRegSize";
// Settings read back: out-of-range numbers give the defaults.
WizRange WizRangeFromSettings(int start, int end, int fixed, int width);
// Automatic mode clears "Finish with this step" and "Ignore unity notes".
void SetWizRangeMode(WizRange& range, bool fixed);
// Leaving page 2: the width and note ranges, then the note order.
std::optional<WizRefusal> CheckWizRange(const WizRange& range);
// Some region of the instrument overlaps start-end (the question 3010 before leaving).
bool WizRangeOverlaps(const WizRange& range, const CVoxInstrument& instrument);

// --- Page 3: the dimension layout ---------------------------------------------------------------
struct WizRow {
    int code = 0;  // DimensionController; 0 none
    int bits = 0;
    std::string description;
    std::vector<std::string> stateNames;
};

class WizLayoutModel {
public:
    const WizRow& Row(int r) const { return m_rows[static_cast<std::size_t>(r)]; }
    bool Stereo() const { return m_stereo; }
    // Bits the rows may share: 5, or 4 with Stereo.
    int Available() const { return m_stereo ? kWizMaxBits - 1 : kWizMaxBits; }
    int FreeBits() const;
    // A Layer row's most bits: 3, or 2 with Stereo.
    int LayerLimit() const { return m_stereo ? 2 : 3; }
    // The row's splits as its edit shows them: 2^bits, 0 without bits.
    int Splits(int r) const { return Row(r).bits > 0 ? 1 << Row(r).bits : 0; }

    // The codes a row's combo box offers when its list opens: 0, then every named controller
    // but 11, 128 and the other rows' codes, in code order.
    std::vector<int> ControllerChoices(int r) const;
    // A controller chosen in row r. None is forced when no bit is left for the row.
    void ChooseController(int r, int code);
    // The row's spin asks for `bits`; false (nothing changes) when refused.
    bool SpinTo(int r, int bits);
    void SetStereo(bool on);
    void SetDescription(int r, const std::string& text);
    void SetStateNames(int r, std::vector<std::string> names);

    // Enabling.
    bool StereoEnabled() const;
    bool RowEnabled(int r) const { return !(m_stereo && r == kWizRows - 1); }  // combo box and spin
    bool SplitsEnabled(int r) const { return RowEnabled(r) && Row(r).code != 0; }
    bool DescriptionEnabled(int r) const { return Row(r).code != 130; }

    // Leaving the page: a row without a controller keeps no description.
    void Leave();

private:
    std::array<WizRow, kWizRows> m_rows{};
    bool m_stereo = false;
};

// --- Page 4: the sample group of every case -----------------------------------------------------
struct WizEntry {
    int code = 0;
    int bits = 0;
    std::string description;
    std::vector<std::string> stateNames;
    int firstBit = 0;
    unsigned mask = 0;
};

// A sample group the list box offers: a group with at least one member.
struct WizGroup {
    int index = 0;
    std::string name;
};
std::vector<WizGroup> WizGroups(const CVoxFile& file);

inline constexpr char kWizNoSplitsText[] = "No splits defined";
inline constexpr char kWizAssignedText[] = "Assigned to";

class WizAssignModel {
public:
    WizAssignModel() { m_assigned.fill(-1); }
    // The page shown: the entries from the layout's rows with bits (the first four with
    // Stereo). Assignments of cases that still exist are kept; the others are dropped.
    void Activate(const WizLayoutModel& layout);
    const std::vector<WizEntry>& Entries() const { return m_entries; }
    int CaseCount() const { return m_caseCount; }

    // Column titles: one per entry (its description, else the controller's short name), or
    // "No splits defined"; then "Assigned to".
    std::vector<std::string> ColumnTitles() const;
    // Column widths for a list of that client width.
    std::vector<int> ColumnWidths(int clientWidth) const;
    // Entry k's state of case i and the text its cell shows.
    int State(int caseIndex, int entry) const;
    std::string CellText(int caseIndex, int entry) const;
    // The cases in the order of a click on entry k's heading.
    std::vector<int> SortedBy(int entry) const;

    void Assign(int caseIndex, int group);
    void Clear(int caseIndex) { Assign(caseIndex, -1); }
    int Assigned(int caseIndex) const;

    // Finish: with Stereo a stereo entry of one bit is added and every case i + n takes the
    // group of case i.
    void Finish(bool stereo);

private:
    std::vector<WizEntry> m_entries;
    int m_caseCount = 1;
    std::array<int, kWizMaxCases> m_assigned{};
};

// --- The build ------------------------------------------------------------------------------------
struct WizPlan {
    InstrumentFields header;
    WizRange range;
    std::vector<WizEntry> entries;  // after WizAssignModel::Finish
    int caseCount = 1;
    std::array<int, kWizMaxCases> assigned{};  // group per case, -1 none
};
WizPlan MakeWizPlan(const InstrumentFields& header, const WizRange& range, const WizAssignModel& assign);

inline constexpr char kWizNoUnityText[] = "One or more samples had no unity note and therefore could not be auto-mapped.";
inline constexpr unsigned IDS_WIZ_UNMAPPED = 3004;

struct WizBuildResult {
    int regionsMade = 0;
    int unmapped = 0;  // as the message counts them
    bool noUnityNote = false;
    bool moved = false;
};
// Builds the plan into the instrument (the document's current one) and tells the user what
// did not map. The document is marked, its size counted and its views updated.
WizBuildResult BuildWizInstrument(CZrDoc& doc, CVoxInstrument& instrument, const WizPlan& plan);

}  // namespace orbiedit
