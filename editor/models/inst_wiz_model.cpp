/*
 * Holds the logic of a four-page wizard that fills a key range of an existing instrument with new
 * regions and maps wave groups to them. The pages check the header fields, the note range and the
 * dimension layout, and then give each case a group. WizAssignModel::Activate packs the layout
 * rows into entries with bit positions, Finish adds the stereo half once the assignments are done,
 * and MakeWizPlan copies everything into a plan. Up to there the document is only read;
 * BuildWizInstrument makes the changes in a fixed order, from the header through regions and
 * layout to the mapping.
 */
#include "editor/models/inst_wiz_model.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"
#include "instfile/instrument.h"
#include "instfile/region.h"
#include "instfile/subregion.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/base/base.h"

namespace orbiedit {
namespace {

constexpr int kMaxNote = 127;
constexpr int kExpressionController = 11;  // never a wizard dimension

void WizPrompt(const std::string& text)
{
    orbi::UserPrompt(text, EditorString(IDS_EDITOR_TITLE), MB_OK | MB_ICONEXCLAMATION);
}

// Both ends are inclusive, so one shared key is enough: a region on 60 to 64 overlaps the range 64
// to 70.
bool Overlaps(const CVoxRegion& region, int low, int high)
{
    return region.GetMaxKey() >= low && region.GetMinKey() <= high;
}

// A region starts with one subregion and a case count of 1, so the two agree before any layout is
// applied. The caller receives a raw pointer and hands it on to AddRegion.
CVoxRegion* NewRegion(int low, int high)
{
    auto* region = new CVoxRegion;
    region->AddSubregion(new CVoxSubregion);
    region->SetCaseCount(1);
    region->SetKeyRange(static_cast<WORD>(low), static_cast<WORD>(high));
    return region;
}

// Step 3: the new regions, added to the instrument; the first one made (the lowest) is the
// template.
CVoxRegion* MakeRegions(CZrDoc& doc, CVoxInstrument& inst, const WizRange& range, WizBuildResult& result)
{
    // Made and widened apart from the instrument's other regions: those lie outside the range
    // (step 2 took the others away) and neither grow into it nor take its keys.
    CVoxInstrument made;
    if (range.fixed) {
        // A width below 1 would keep the loop from advancing. The last region is cut at the
        // range's end: 36 to 47 in steps of 5 gives 36-40, 41-45 and 46-47.
        const int width = std::max(range.width, 1);
        for (int start = range.start; start <= range.end; start += width)
            made.AddRegion(NewRegion(start, std::min(start + width - 1, range.end)));
    } else {
        // Collecting the notes in a table first gives one region per note, however many waves
        // share it, and adds the regions in ascending order.
        std::array<bool, kMaxNote + 1> marked{};
        const CVoxFile& file = doc.File();
        for (int i = 0; i < file.GetWaveCount(); ++i) {
            const CVoxWave* wave = file.GetWave(i);
            // A deleted wave is no sample: it neither maps nor asks for a unity note.
            if (!wave || wave->IsDeleted())
                continue;
            if (wave->GetUnityNote() == kNoUnityNote) {
                result.noUnityNote = true;
                continue;
            }
            // More than 50 cents of fine tuning counts as the next note: unity 60 with 51 cents
            // gives 61, with 50 cents it stays 60. The clamp keeps 127 plus one inside the table.
            int note = static_cast<int>(wave->GetUnityNote()) + (wave->GetFineTuningCents() > 50 ? 1 : 0);
            note = std::clamp(note, 0, kMaxNote);
            if (note >= range.start && note <= range.end)
                marked[static_cast<std::size_t>(note)] = true;
        }
        for (int note = 0; note <= kMaxNote; ++note)
            if (marked[static_cast<std::size_t>(note)])
                made.AddRegion(NewRegion(note, note));
        made.InflateRegions(range.start, range.end);
        if (result.noUnityNote)
            WizPrompt(kWizNoUnityText);
    }
    // Stays null when no wave's note fell into the range, and the caller then skips the mapping.
    CVoxRegion* templ = nullptr;
    for (int i = 0; i < made.GetRegionCount(); ++i) {
        // The instrument gets copies because `made` is a local that ends with this function.
        auto* region = new CVoxRegion(*made.GetRegion(i));
        inst.AddRegion(region);
        if (!templ)
            templ = region;
    }
    result.regionsMade = made.GetRegionCount();
    return templ;
}

// Step 5: the layout on one region.
void LayOut(CVoxRegion& region, const WizPlan& plan)
{
    // `first` is the lowest bit of the next dimension. Entries of 2 and 1 bits start at bits 0 and
    // 2, and 3 bits in total give 8 cases. Slots beyond the plan's entries are written with code 0
    // and no bits, so nothing of an earlier layout remains in their records.
    int first = 0, position = 0;
    for (int j = 0; j < kRegionDimensions; ++j) {
        const WizEntry none{};
        const WizEntry& e = j < static_cast<int>(plan.entries.size()) ? plan.entries[static_cast<std::size_t>(j)] : none;
        region.SetDimensionRecord(j, static_cast<BYTE>(e.code), static_cast<BYTE>(e.bits), static_cast<BYTE>(first));
        region.FixupDimensionMask(j);
        first += e.bits;
        region.SetDimensionName(j, e.description.c_str());
        for (int s = 0; s < static_cast<int>(e.stateNames.size()); ++s)
            region.SetStateName(j, s, e.stateNames[static_cast<std::size_t>(s)].c_str());
        // Only dimensions other than stereo and velocity get a display position, numbered without
        // gaps; the rest get -1.
        if (e.code != 0 && e.code != DIMCTRL_STEREO && e.code != DIMCTRL_VELOCITY)
            region.SetDimDisplayPos(j, position++);
        else
            region.SetDimDisplayPos(j, -1);
    }
    const int cases = 1 << std::min(first, kRegionMaxBits);
    // Exactly one case per index: a region that had more keeps none beyond them.
    region.SetSubregionCount(cases);
    region.SetCaseCount(static_cast<ULONG>(cases));
    // Velocity bounds completed in every column of the velocity slot.
    for (int j = 0; j < kRegionDimensions; ++j) {
        const auto dim = region.GetDimension(j);
        if (dim.controller != DIMCTRL_VELOCITY || dim.bitCount == 0)
            continue;
        // A case with all velocity bits clear stands for its whole column, so each column is
        // handled once. With a velocity mask of binary 110 and 8 cases, only cases 0 and 1 pass.
        for (int c = 0; c < cases; ++c)
            if ((static_cast<unsigned>(c) & dim.mask) == 0)
                region.ValidateVelocitySplits(j, c);
    }
}

// The edit is kept: marked (resized: regions came and went), its size counted, the views told.
void Conclude(CZrDoc& doc)
{
    doc.SetModified(1, 1, 0);
    doc.UpdateCommittedSize();
    doc.UpdateAllViews();
}

std::string Between(long low, long high)
{
    char text[96];
    std::snprintf(text, sizeof text, "Please enter an integer between %ld and %ld.", low, high);
    return text;
}

}  // namespace

std::optional<std::string> WizardStartRefusal(const CVoxFile& file)
{
    if (file.GetWaveGroupCount() == 0)
        return std::string(kWizNoGroupText);
    if (file.GetWaveCount() == 0)
        return std::string(kWizNoWaveText);
    return std::nullopt;
}

// --- Page 1 ---------------------------------------------------------------------------------------

InstrumentFields WizHeaderFrom(const CVoxInstrument& inst)
{
    InstrumentFields f;
    f.name = inst.GetName();
    // The low 16 bits leave out the drum flag, which sits in the top bit of the stored bank and is
    // shown as its own field.
    f.bank = static_cast<long>(inst.GetBank() & 0xFFFFu);
    f.drum = inst.IsDrums() != 0;
    f.patch = static_cast<long>(inst.GetPatch());
    f.effectsSend = inst.m_effectsSend;
    // A negative stored attenuation means boost. The attenuation field then reads 0, so the amount
    // is not carried in it.
    f.boost = inst.m_attenuation < 0;
    f.attenuation = f.boost ? 0 : inst.m_attenuation;
    f.tuning = inst.m_tuning;
    SetBendRangeField(f, inst.m_bendRange);
    f.pianoRelease = inst.m_pianoRelease != 0;
    f.keyStart = inst.m_keyStart;
    f.keyEnd = inst.m_keyEnd;
    return f;
}

std::optional<WizRefusal> CheckWizHeader(const InstrumentFields& f, const CVoxInstrument& inst, const CVoxFile& file)
{
    // The checks stop at the first refusal, which names the control at fault. Ranges come first,
    // so the later comparisons work on values that passed them.
    if (const auto refusal = CheckFieldRanges(f))
        return WizRefusal{refusal->controlId, refusal->text};
    if (f.keyEnd < f.keyStart)
        return WizRefusal{1727, kKeyOrderText};
    // The drum flag is taken from the instrument and not from the header's own drum field. The
    // location is tested only when it changed, with the instrument itself left out, so keeping the
    // old place is not refused here.
    const ULONG bank = BankValue(f.bank, inst.IsDrums() != 0), patch = static_cast<ULONG>(f.patch);
    if ((bank != inst.GetBank() || patch != inst.GetPatch()) && file.LocationOccupied(bank, patch, &inst))
        return WizRefusal{1083, EditorString(3003)};
    return std::nullopt;
}

// --- Page 2 ---------------------------------------------------------------------------------------

WizRange WizRangeFromSettings(int start, int end, int fixed, int width)
{
    // Each setting falls back to its own default without regard to the others. Start and end can
    // therefore still come out in the wrong order, which CheckWizRange catches.
    const WizRange defaults;
    WizRange r;
    r.start = start >= 0 && start <= kMaxNote ? start : defaults.start;
    r.end = end >= 0 && end <= kMaxNote ? end : defaults.end;
    r.fixed = fixed != 0;
    r.width = width >= 1 && width <= kMaxNote ? width : defaults.width;
    return r;
}

void SetWizRangeMode(WizRange& range, bool fixed)
{
    range.fixed = fixed;
    // Both options belong to fixed-width regions, so they are cleared and do not come back when
    // fixed mode is chosen again.
    if (!fixed) {
        range.finishHere = false;
        range.ignoreUnity = false;
    }
}

std::optional<WizRefusal> CheckWizRange(const WizRange& r)
{
    if (r.width < 1 || r.width > kMaxNote)
        return WizRefusal{1132, Between(1, kMaxNote)};
    if (r.end < r.start)
        return WizRefusal{1134, kWizNoteOrderText};
    return std::nullopt;
}

bool WizRangeOverlaps(const WizRange& range, const CVoxInstrument& inst)
{
    for (int i = 0; i < inst.GetRegionCount(); ++i)
        if (Overlaps(*inst.GetRegion(i), range.start, range.end))
            return true;
    return false;
}

// --- Page 3 ---------------------------------------------------------------------------------------

int WizLayoutModel::FreeBits() const
{
    int used = 0;
    for (const WizRow& row : m_rows)
        used += row.bits;
    return Available() - used;
}

std::vector<int> WizLayoutModel::ControllerChoices(int r) const
{
    // Code 0, no controller, heads the list in every case. The row's own code is not counted as
    // taken, so its current choice stays in the list. Stereo is left out because SetStereo
    // switches it.
    std::vector<int> codes{0};
    for (int code : NamedControllerCodes()) {
        if (code == 0 || code == kExpressionController || code == DIMCTRL_STEREO || code >= DIMCTRL_FIRST_INVALID)
            continue;
        bool taken = false;
        for (int other = 0; other < kWizRows; ++other)
            taken = taken || (other != r && Row(other).code == code);
        if (!taken)
            codes.push_back(code);
    }
    return codes;
}

void WizLayoutModel::ChooseController(int r, int code)
{
    WizRow& row = m_rows[static_cast<std::size_t>(r)];
    // The row's own bits count as used in FreeBits, so they are added back. A full layout thus
    // still lets a row change its controller, while an empty row is put back to none.
    if (FreeBits() + row.bits == 0)
        code = 0;
    row.code = code;
    if (code == 0) {
        row.bits = 0;
        return;
    }
    // A row that had no split starts with one bit; a row that had one keeps its size, subject to
    // the layer limit below.
    if (row.bits < 1)
        row.bits = 1;
    if (code == DIMCTRL_LAYER)
        row.bits = std::min(row.bits, LayerLimit());
    if (code == DIMCTRL_VELOCITY) {
        row.description.clear();
        row.stateNames.clear();
    }
}

bool WizLayoutModel::SpinTo(int r, int bits)
{
    WizRow& row = m_rows[static_cast<std::size_t>(r)];
    // A row without a controller has no dimension to split.
    if (row.code == 0 || !RowEnabled(r))
        return false;
    // The upper limit is what is free plus what the row already holds: with 2 bits in the row and
    // 1 free, 3 is accepted and 4 refused.
    if (bits <= 0 || bits > FreeBits() + row.bits)
        return false;
    if (row.code == DIMCTRL_LAYER && bits > LayerLimit())
        return false;
    row.bits = bits;
    return true;
}

void WizLayoutModel::SetStereo(bool on)
{
    if (on && !m_stereo && !StereoEnabled())
        return;
    m_stereo = on;
    if (on) {
        // Stereo takes the place of the last row, which gives up its controller and bits. Activate
        // skips that row as well while stereo is on.
        WizRow& last = m_rows[kWizRows - 1];
        last.code = 0;
        last.bits = 0;
    }
}

bool WizLayoutModel::StereoEnabled() const
{
    // Once on, stereo has to stay available, or it could not be switched off when the bits are
    // used up.
    if (m_stereo)
        return true;
    for (const WizRow& row : m_rows)
        if (row.code == DIMCTRL_LAYER && row.bits > 2)
            return false;
    return FreeBits() > 0;
}

void WizLayoutModel::SetDescription(int r, const std::string& text)
{
    m_rows[static_cast<std::size_t>(r)].description = text.substr(0, kWizDescriptionChars);
}

void WizLayoutModel::SetStateNames(int r, std::vector<std::string> names)
{
    m_rows[static_cast<std::size_t>(r)].stateNames = std::move(names);
}

void WizLayoutModel::Leave()
{
    // Rows that make no split and velocity rows keep no description. ChooseController leaves the
    // text of a row set to none, so it lasts until this call.
    for (WizRow& row : m_rows)
        if (row.code == 0 || row.code == DIMCTRL_VELOCITY)
            row.description.clear();
}

// --- Page 4 ---------------------------------------------------------------------------------------

std::vector<WizGroup> WizGroups(const CVoxFile& file)
{
    // Empty groups are left out, so a position in this list can differ from the group's index in
    // the file. The index is stored with the name for that reason.
    std::vector<WizGroup> groups;
    for (int g = 0; g < file.GetWaveGroupCount(); ++g)
        if (file.GetWaveGroupMemberCount(g) > 0) {
            const char* name = file.GetWaveGroupName(g);
            groups.push_back({g, name ? name : ""});
        }
    return groups;
}

void WizAssignModel::Activate(const WizLayoutModel& layout)
{
    // Rebuilt from the layout on each call, which also removes a stereo entry that Finish added
    // earlier.
    m_entries.clear();
    const int rows = layout.Stereo() ? kWizRows - 1 : kWizRows;
    int first = 0;
    for (int r = 0; r < rows; ++r) {
        const WizRow& row = layout.Row(r);
        if (row.bits <= 0 || row.code == 0)
            continue;
        WizEntry e;
        e.code = row.code;
        e.bits = row.bits;
        if (row.code != DIMCTRL_VELOCITY) {
            e.description = row.description;
            e.stateNames = row.stateNames;
        }
        // Entries are packed without gaps, whatever rows were skipped. Rows of 2 and 1 bits get
        // the masks binary 011 and 100, and the case count becomes 8.
        e.firstBit = first;
        e.mask = ((1u << row.bits) - 1u) << first;
        first += row.bits;
        m_entries.push_back(std::move(e));
    }
    m_caseCount = 1 << std::min(first, kWizMaxBits);
    // Assignments below the new case count are kept. Those above it are cleared, so they cannot
    // reappear if the layout grows again later.
    for (int i = m_caseCount; i < kWizMaxCases; ++i)
        m_assigned[static_cast<std::size_t>(i)] = -1;
}

std::vector<std::string> WizAssignModel::ColumnTitles() const
{
    std::vector<std::string> titles;
    for (const WizEntry& e : m_entries)
        titles.push_back(!e.description.empty() ? e.description : DimensionName(e.code, true));
    // Without entries a placeholder column takes their place. ColumnWidths adds a matching width,
    // so both lists have the same length.
    if (m_entries.empty())
        titles.push_back(kWizNoSplitsText);
    titles.push_back(kWizAssignedText);
    return titles;
}

std::vector<int> WizAssignModel::ColumnWidths(int clientWidth) const
{
    // The last column takes what the others leave. A client width of 320 gives 50 per entry, so
    // two entries leave 220; with no entries the placeholder and the last column get 160 each.
    const int each = (clientWidth - 20) / 6;
    std::vector<int> widths(m_entries.size(), each);
    int rest = clientWidth - each * static_cast<int>(m_entries.size());
    if (m_entries.empty()) {
        widths.push_back(rest / 2);
        rest -= rest / 2;
    }
    widths.push_back(rest);
    return widths;
}

int WizAssignModel::State(int caseIndex, int entry) const
{
    const WizEntry& e = m_entries[static_cast<std::size_t>(entry)];
    // Picks the entry's bits out of the case number. For case 6 and an entry with mask binary 110
    // and first bit 1, the state is 3.
    return static_cast<int>((static_cast<unsigned>(caseIndex) & e.mask) >> e.firstBit);
}

std::string WizAssignModel::CellText(int caseIndex, int entry) const
{
    const WizEntry& e = m_entries[static_cast<std::size_t>(entry)];
    const int s = State(caseIndex, entry);
    if (s < static_cast<int>(e.stateNames.size()) && !e.stateNames[static_cast<std::size_t>(s)].empty())
        return e.stateNames[static_cast<std::size_t>(s)];
    // Without a state name the cell shows the share of the 128 controller values that the state
    // covers. With 2 bits, state 1 reads 32-63.
    const int n = 1 << e.bits;
    char text[32];
    std::snprintf(text, sizeof text, "%d-%d", s * 128 / n, (s + 1) * 128 / n - 1);
    return text;
}

std::vector<int> WizAssignModel::SortedBy(int entry) const
{
    std::vector<int> order(static_cast<std::size_t>(m_caseCount));
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so cases with equal state keep their numeric order: with two 1-bit
    // entries, sorting by the first gives 0, 2, 1, 3. An entry out of range leaves the plain case
    // order.
    if (entry >= 0 && entry < static_cast<int>(m_entries.size()))
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return State(a, entry) < State(b, entry); });
    return order;
}

void WizAssignModel::Assign(int caseIndex, int group)
{
    if (caseIndex >= 0 && caseIndex < m_caseCount)
        m_assigned[static_cast<std::size_t>(caseIndex)] = group;
}

int WizAssignModel::Assigned(int caseIndex) const
{
    return caseIndex >= 0 && caseIndex < m_caseCount ? m_assigned[static_cast<std::size_t>(caseIndex)] : -1;
}

void WizAssignModel::Finish(bool stereo)
{
    // Has to run after the last assignment, because it copies the groups as they stand. Without a
    // free dimension or bit nothing is added. Each successful call appends an entry, so Activate
    // has to come before the next one.
    if (!stereo || m_entries.size() >= static_cast<std::size_t>(kRegionDimensions))
        return;
    int first = 0;
    for (const WizEntry& e : m_entries)
        first += e.bits;
    if (first >= kWizMaxBits)
        return;
    WizEntry e;
    e.code = DIMCTRL_STEREO;
    e.bits = 1;
    e.firstBit = first;
    e.mask = 1u << first;
    m_entries.push_back(e);
    // Stereo takes the highest bit, so case i and case i + n are the two channels of one split and
    // share a group. With 4 cases, the group of case 1 is copied to case 5.
    const int n = m_caseCount;
    for (int i = 0; i < n; ++i)
        m_assigned[static_cast<std::size_t>(i + n)] = m_assigned[static_cast<std::size_t>(i)];
    m_caseCount = 2 * n;
}

// --- Build ----------------------------------------------------------------------------------------

WizPlan MakeWizPlan(const InstrumentFields& header, const WizRange& range, const WizAssignModel& assign)
{
    WizPlan plan;
    plan.header = header;
    plan.range = range;
    plan.entries = assign.Entries();
    plan.caseCount = assign.CaseCount();
    // Assigned answers -1 past the case count, so the unused tail of the plan holds no group.
    // Finish has to come first for the stereo half to be included.
    for (int i = 0; i < kWizMaxCases; ++i)
        plan.assigned[static_cast<std::size_t>(i)] = assign.Assigned(i);
    return plan;
}

WizBuildResult BuildWizInstrument(CZrDoc& doc, CVoxInstrument& inst, const WizPlan& plan)
{
    WizBuildResult result;
    CVoxFile& file = doc.File();
    const WizRange& range = plan.range;
    const InstrumentFields& h = plan.header;

    // Like every edit: the live link checked, then the one undo step.
    doc.VerifyLiveLink();
    doc.SaveInstrumentUndo(0, 1);

    // 1. Header; a location taken since page 1 is passed over.
    const ULONG bank = BankValue(h.bank, inst.IsDrums() != 0), patch = static_cast<ULONG>(h.patch);
    if ((bank != inst.GetBank() || patch != inst.GetPatch()) && !file.LocationOccupied(bank, patch, &inst)) {
        const ULONG oldBank = inst.GetBank(), oldPatch = inst.GetPatch();
        // The instrument leaves the file before its location changes and is then added under the
        // new one. If the file refuses it, the old location is restored and `moved` stays false,
        // but the build goes on.
        file.RemoveInstrument(&inst);
        inst.SetBankPatch(bank, patch, inst.IsDrums());
        if (!file.AddInstrument(&inst, 0)) {
            inst.SetBankPatch(oldBank, oldPatch, (oldBank & 0x80000000u) != 0);
            file.AddInstrument(&inst, 1);
        } else {
            result.moved = true;
            // The undo copy keeps the old location, which another instrument may take.
            doc.ClearUndo();
        }
    }
    inst.SetName(h.name.c_str());
    inst.m_effectsSend = static_cast<short>(h.effectsSend);
    inst.m_attenuation = static_cast<std::int32_t>(StoredAttenuation(h));
    inst.m_tuning = static_cast<short>(h.tuning);
    inst.m_bendRange = StoredBendRange(h);
    inst.m_pianoRelease = h.pianoRelease ? 1 : 0;
    inst.m_keyStart = static_cast<BYTE>(h.keyStart);
    inst.m_keyEnd = static_cast<BYTE>(h.keyEnd);

    // 2. The regions in the range go, highest index first.
    for (int i = inst.GetRegionCount() - 1; i >= 0; --i) {
        // Going downwards keeps the remaining indexes valid while regions are deleted.
        CVoxRegion* region = inst.GetRegion(i);
        if (!Overlaps(*region, range.start, range.end))
            continue;
        // The document must not go on pointing to a region that is about to be deleted. A region
        // partly in the range goes as a whole: with the range 60 to 72, a region on 50 to 62 is
        // removed, keys 50 to 59 included.
        if (doc.GetCurrentRegion() == region)
            doc.SetCurrentRegion(nullptr);
        inst.DeleteRegion(i);
    }

    // 3. New regions.
    CVoxRegion* templ = MakeRegions(doc, inst, range, result);

    // 4. Done here: pitch tracking off everywhere when unity notes are ignored.
    if (range.fixed && range.finishHere) {
        if (range.ignoreUnity)
            for (int i = 0; i < inst.GetRegionCount(); ++i) {
                CVoxRegion* region = inst.GetRegion(i);
                for (int c = 0; c < region->GetSubregionCount(); ++c)
                    region->SetPitchTracking(c, 1);
            }
        // Ending here leaves the new regions with their single case: no layout is applied and no
        // group is mapped.
        Conclude(doc);
        return result;
    }

    // 5. The layout on every region in the range.
    for (int i = 0; i < inst.GetRegionCount(); ++i)
        if (CVoxRegion* region = inst.GetRegion(i); Overlaps(*region, range.start, range.end))
            LayOut(*region, plan);

    // 6. The groups mapped case by case.
    int unmapped = 0;
    // `templ` is null when step 3 made no region. The case numbers follow the bit order that
    // LayOut has just written, so the mapping runs before step 7 changes the dimension order.
    if (templ && inst.GetRegionCount() > 0) {
        for (int c = 0; c < plan.caseCount && c < kWizMaxCases; ++c) {
            const int group = plan.assigned[static_cast<std::size_t>(c)];
            if (group < 0)
                continue;
            unmapped += inst.MapGroupToRegions(templ, group, c, &file, range.ignoreUnity ? 1 : 0, range.start, range.end);
            doc.SetModified(1, 0, 0);
        }
    }
    if (unmapped > 0) {
        const bool stereo = templ->IsStereo() != 0;
        // Finish gave both stereo cases the same group, so each wave left over is counted twice: a
        // sum of 6 is reported as 3. `templ` cannot be null here, because only the mapping above
        // raises the count.
        result.unmapped = stereo ? unmapped / 2 : unmapped;
        WizPrompt(FormatEditorString(IDS_WIZ_UNMAPPED, result.unmapped, stereo ? "stereo" : "mono",
                                     stereo ? "mono" : "stereo"));
    }

    // 7. The canonical order.
    for (int i = 0; i < inst.GetRegionCount(); ++i)
        inst.GetRegion(i)->FixupDimensionOrder();
    Conclude(doc);
    return result;
}

}  // namespace orbiedit
