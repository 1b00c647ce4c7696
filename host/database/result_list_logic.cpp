/*
 * Keeps a flat list of rows in step with records that may have instruments, and turns an activated
 * row into a host load, a callback or a started program. Rows are given bare record pointers, so
 * the tree or m_owned must keep a record alive while a row shows it. An expanded Orb file is
 * simply one with its indented instrument rows directly below, which is why Sort collapses the
 * list before it reorders anything. Double clicks and drops both end in ActivateRecord, drops by
 * way of DropSteps, which settles the channels and the notify flags first.
 */
#include "host/database/result_list_logic.h"

#include <algorithm>
#include <filesystem>
#include <strings.h>

#include "host/core/util/settings.h"
#include "host/database/loader_logic.h"

namespace orbi::db {

namespace {

// Null comes back for a null record, for kinds without a file and for an instrument whose file
// pointer is null, so the result needs a test before use. The casts are unchecked and rely on the
// kind test before each.
const SoundseekFileRecord* FileOf(const SoundseekRecord* record)
{
    if (!record)
        return nullptr;
    if (record->IsFile())
        return static_cast<const SoundseekFileRecord*>(record);
    if (record->kind == kKindInstrument)
        return static_cast<const SoundseekInstrumentRecord*>(record)->file;
    return nullptr;
}

// Needs a record that is not null. Only file records heed nameMode; with mode 1 their path is the
// sort key while folders and instruments still give their names.
std::string NameOf(const SoundseekRecord* record, int nameMode)
{
    if (record->IsFile()) {
        const auto* file = static_cast<const SoundseekFileRecord*>(record);
        return nameMode == 1 ? file->path : file->fileName;
    }
    if (record->kind == kKindFolder)
        return static_cast<const SoundseekFolderRecord*>(record)->Name();
    if (record->kind == kKindInstrument)
        return static_cast<const SoundseekInstrumentRecord*>(record)->name;
    return record->item.name;
}

std::uint32_t SizeOf(const SoundseekRecord* record)
{
    return record->IsFile() ? static_cast<std::uint32_t>(static_cast<const SoundseekFileRecord*>(record)->size) : 0;
}

// Records that are no files count as time 0, so ascending order puts them ahead of files with a
// real time.
std::uint64_t TimeOf(const SoundseekRecord* record)
{
    if (!record->IsFile())
        return 0;
    const FILETIME& t = static_cast<const SoundseekFileRecord*>(record)->fileTime;
    // Joins the two halves so that one comparison orders the times: high 1, low 0 gives
    // 4294967296, above every value whose high half is 0.
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Compares rather than subtracts, because sizes and times are unsigned and 2 - 3 would wrap to a
// huge positive number.
template <typename T>
int Order(T a, T b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

// Waves are loaded without a channel, so DropSteps keeps them even where the raised channel has
// passed 15.
bool TakesChannel(const SoundseekRecord* record)
{
    return record->kind == kTypeOrb || record->kind == kKindInstrument;
}

}  // namespace

std::int32_t DragFormatOf(const SoundseekRecord* record)
{
    if (!record)
        return 0;
    switch (record->kind) {
    case kTypeOrb:
    case kKindInstrument: return kResultDragInstrument;
    case kTypeCrv:
    case kTypeWave: return kResultDragWave;
    case kTypeArticulation: return kResultDragArticulation;
    case kTypePerformance:
    case kTypeOldPerformance: return kResultDragPerformance;
    default: return 0;
    }
}

std::string DetailsFileOf(const SoundseekRecord* record)
{
    if (!record || (record->kind != kTypeOrb && record->kind != kKindInstrument))
        return {};
    const SoundseekFileRecord* file = FileOf(record);
    // A path shorter than three characters would make size() - 3 wrap around, so it is turned away
    // before the cut.
    if (!file || file->path.size() < 3)
        return {};
    // The dot stays in the stem: "piano.xyz" gives "piano.", then "piano.chm" and "piano.hlp" are
    // tried in that order.
    const std::string stem = file->path.substr(0, file->path.size() - 3);
    for (const char* extension : {"chm", "hlp"}) {
        // With the error_code overload an unreadable path counts as no file instead of throwing.
        std::error_code error;
        const std::string candidate = stem + extension;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    }
    return {};
}

bool ResultMenuState::Enabled(int command) const
{
    switch (command) {
    case kCmdLoad: return load;
    case kCmdCopyToPalette: return copyToPalette;
    case kCmdEdit: return edit;
    case kCmdProperties: return properties;
    case kCmdDetails: return details;
    case kCmdSyncDirectory: return syncDirectory;
    case kCmdConvert: return convert;
    default: return false;
    }
}

// Null records are dropped before counting, so one record beside nulls still counts as a single
// selection. With nothing left, each command stays disabled.
ResultMenuState MenuStateFor(const std::vector<SoundseekRecord*>& selected, bool details)
{
    ResultMenuState state;
    std::vector<const SoundseekRecord*> records;
    for (const SoundseekRecord* record : selected)
        if (record)
            records.push_back(record);
    if (records.empty())
        return state;
    // These defaults hold for a mixed selection and for kinds the switch does not name: a opens
    // load, edit and properties, c the copy to the palette, d the conversion. One Orb file gets a
    // and d but not c; one folder gets only d, so convert is its sole enabled command.
    bool a = true, c = true, d = false;
    const bool sameKind = std::all_of(records.begin(), records.end(),
                                      [&](const SoundseekRecord* r) { return r->kind == records.front()->kind; });
    if (sameKind) {
        switch (records.front()->kind) {
        case kTypeOrb: c = false, d = true; break;
        case kKindInstrument: c = false; break;
        case kKindFolder: a = false, c = false, d = true; break;
        case kKindCdDrive: a = false, c = false, d = false; break;
        default: break;
        }
    }
    const bool one = records.size() == 1;
    state.load = state.edit = state.properties = a;
    state.copyToPalette = c;
    state.details = a && details && one;
    state.syncDirectory = a && one;
    state.convert = d && one;
    return state;
}

// Fills launch only on success; on failure the caller's value is left as it was. A false return
// with missing still false means that the record has no editor at all, which lets Edit show its
// message only when a setting is empty.
bool EditorFor(const SoundseekRecord* record, const std::string& patchEditor, const std::string& waveEditor,
               const std::string& installDirectory, EditorLaunch& launch, bool& missing)
{
    missing = false;
    if (!record)
        return false;
    const std::string* editor = nullptr;
    std::vector<std::string> args;
    switch (record->kind) {
    case kTypeOrb:
        editor = &patchEditor;
        args = {static_cast<const SoundseekFileRecord*>(record)->path};
        break;
    case kKindInstrument: {
        const auto* instrument = static_cast<const SoundseekInstrumentRecord*>(record);
        if (!instrument->file)
            return false;
        editor = &patchEditor;
        // Instrument 3 of a file gives the arguments path, "-i3" and "-d".
        args = {instrument->file->path, "-i" + std::to_string(instrument->index), "-d"};
        break;
    }
    case kTypeWave:
        editor = &waveEditor;
        args = {static_cast<const SoundseekFileRecord*>(record)->path};
        break;
    default: return false;
    }
    if (editor->empty()) {
        missing = true;
        return false;
    }
    launch = {*editor, std::move(args), installDirectory};
    return true;
}

// Works out the whole drop before anything is activated; the steps borrow the record pointers.
std::vector<ActivationStep> DropSteps(const std::vector<SoundseekRecord*>& selected, SoundseekRecord* dragged,
                                      int channel, bool shift)
{
    std::vector<ActivationStep> steps;
    // With nothing selected the dragged record goes as a plain activation, dropped being false, so
    // ActivateRecord opens a performance as a document. If rows are selected but none is of the
    // three kinds below, dropped is true and a performance is loaded on the channel.
    if (selected.empty()) {
        if (dragged)
            steps.push_back({dragged, channel, true, false});
        return steps;
    }
    std::vector<SoundseekRecord*> rows;
    for (SoundseekRecord* record : selected)
        if (record && (record->kind == kTypeOrb || record->kind == kKindInstrument || record->kind == kTypeWave))
            rows.push_back(record);
    if (rows.empty()) {
        if (dragged)
            steps.push_back({dragged, channel, true, true});
        return steps;
    }
    // Only real channels 0 to 15 are counted upwards; special values such as
    // kResultChannelHostChoice go to each row unchanged.
    const bool raise = shift && channel >= 0 && channel <= 15;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The row's position sets the channel, so waves use up numbers too: from channel 14, an
        // Orb file, a wave and an Orb file get 14, 15 and 16, and the last is left out.
        const int ch = raise ? channel + static_cast<int>(i) : channel;
        if (raise && ch > 15 && TakesChannel(rows[i]))
            continue;
        steps.push_back({rows[i], ch, false, true});
    }
    // Set after the loop because the last selected row may have been left out; the flag must fall
    // on the last step that is kept.
    if (!steps.empty())
        steps.back().notify = true;
    return steps;
}

// Fills in setting, shellOpen and startProgram when they are unset, so Edit and Execute call them
// without a test. The other callbacks may stay empty and are tested where they are used.
CResultListModel::CResultListModel(ResultRowsPort& rows, ResultListEnvironment environment)
    : m_rows(rows), m_env(std::move(environment))
{
    if (!m_env.setting)
        m_env.setting = [](const char* name) { return orbi::host::ReadSettingString(name, ""); };
    if (!m_env.shellOpen)
        m_env.shellOpen = [](const std::string& path) { return orbi::ShellOpen(path); };
    // The lambda holds this, which stays valid because the model cannot be copied and the lambda
    // lives in its own m_env.
    if (!m_env.startProgram)
        m_env.startProgram = [this](const EditorLaunch& launch) {
            // Children that ended are reaped; the others run on while the list lives.
            std::erase_if(m_programs, [](orbi::Process& p) { return p.Wait(0).kind != ProcessExit::kTimedOut; });
            orbi::Process process;
            if (!process.Start(launch.program, launch.args, launch.directory))
                return false;
            m_programs.push_back(std::move(process));
            return true;
        };
}

CResultListModel::~CResultListModel() = default;

// Returns the row of the last instrument inserted, or row itself if there was none. Each insertion
// goes below the one before, which keeps the order of children.
int CResultListModel::InsertInstruments(int row, SoundseekRecord* record)
{
    if (record->kind != kTypeOrb)
        return row;
    auto* file = static_cast<SoundseekFileRecord*>(record);
    for (auto& instrument : file->children)
        row = m_rows.Insert(instrument.get(), row + 1, 1);
    return row;
}

// Keeps deleting at row + 1, since the rows below move up after each deletion, and stops at the
// first row that is no instrument.
void CResultListModel::DeleteInstruments(int row)
{
    while (row + 1 < m_rows.Count()) {
        SoundseekRecord* next = m_rows.At(row + 1);
        if (!next || next->kind != kKindInstrument)
            break;
        m_rows.Delete(row + 1);
    }
}

void CResultListModel::InsertRecord(SoundseekRecord* record, bool showInstruments)
{
    if (!record)
        return;
    record->expanded = showInstruments ? 1 : 0;
    const int row = m_rows.Insert(record, -1, 0);
    if (showInstruments)
        InsertInstruments(row, record);
}

void CResultListModel::InsertFile(std::unique_ptr<SoundseekFileRecord> file, bool showInstruments)
{
    if (!file)
        return;
    // The raw pointer is taken before the move empties file, and m_owned holds the record before a
    // row shows it.
    SoundseekFileRecord* record = file.get();
    m_owned.push_back(std::move(file));
    InsertRecord(record, showInstruments);
}

// Rows go before m_owned is cleared, so no row is left pointing at a destroyed record. Deleting
// from the bottom keeps the indexes still to be visited valid.
void CResultListModel::Clear()
{
    m_rows.SetRedraw(false);
    for (int row = m_rows.Count() - 1; row >= 0; --row)
        m_rows.Delete(row);
    m_rows.SetRedraw(true);
    m_owned.clear();
}

// Compares pointers only and does not read the record.
void CResultListModel::RemoveRows(const SoundseekRecord* record)
{
    for (int row = m_rows.Count() - 1; row >= 0; --row)
        if (m_rows.At(row) == record)
            m_rows.Delete(row);
}

// Walks upwards because instruments are inserted below the current row, which leaves the indexes
// of the rows above unchanged.
void CResultListModel::ExpandAll()
{
    m_rows.SetRedraw(false);
    for (int row = m_rows.Count() - 1; row >= 0; --row) {
        SoundseekRecord* record = m_rows.At(row);
        if (!record || record->kind != kTypeOrb)
            continue;
        // A following instrument row of this same file means that the file is already expanded;
        // inserting again would show its instruments twice.
        SoundseekRecord* next = row + 1 < m_rows.Count() ? m_rows.At(row + 1) : nullptr;
        record->expanded = 1;
        if (!(next && next->kind == kKindInstrument &&
              static_cast<SoundseekInstrumentRecord*>(next)->file == record))
            InsertInstruments(row, record);
    }
    m_rows.SetRedraw(true);
}

void CResultListModel::CollapseAll()
{
    m_rows.SetRedraw(false);
    for (int row = m_rows.Count() - 1; row >= 0; --row) {
        SoundseekRecord* record = m_rows.At(row);
        if (!record)
            continue;
        if (record->kind == kTypeOrb)
            record->expanded = 0;
        else if (record->kind == kKindInstrument)
            m_rows.Delete(row);
    }
    m_rows.SetRedraw(true);
}

bool CResultListModel::ToggleRow(int row)
{
    SoundseekRecord* record = row >= 0 && row < m_rows.Count() ? m_rows.At(row) : nullptr;
    if (!record || record->kind != kTypeOrb || !record->hasChildren)
        return false;
    if (record->ToggleExpanded())
        DeleteInstruments(row);
    else
        InsertInstruments(row, record);
    return true;
}

// Gives -1, 0 or 1. Folders come after other records in both directions, since that test precedes
// the swap; a null on either side compares as equal.
int CResultListModel::Compare(const SoundseekRecord* a, const SoundseekRecord* b) const
{
    if (!a || !b)
        return 0;
    const bool folderA = a->kind == kKindFolder, folderB = b->kind == kKindFolder;
    if (folderA != folderB)
        return folderA ? 1 : -1;
    // Descending order swaps the operands, so each column below needs only its ascending rule. For
    // sizes 100 and 300 ascending, Order(300, 100) is 1 and the 300 goes first.
    const SoundseekRecord* first = m_ascending ? a : b;
    const SoundseekRecord* second = m_ascending ? b : a;
    switch (m_sortColumn) {
    case kColumnName: {
        const int c = ::strcasecmp(NameOf(first, m_nameMode).c_str(), NameOf(second, m_nameMode).c_str());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // Ascending puts the larger size and the higher kind first.
    case kColumnSize: return Order(SizeOf(second), SizeOf(first));
    case kColumnType:
        if (first->kind != second->kind)
            return Order(second->kind, first->kind);
        return Order(second->subKind, first->subKind);
    case kColumnModified: return Order(TimeOf(first), TimeOf(second));
    default: return 0;
    }
}

// Collapsing first leaves only top-level records to sort, since the rows are put back with indent
// 0. It also resets the expanded flags, so files opened by hand stay closed unless expandOnDisplay
// asks for all of them.
void CResultListModel::Sort(int column, bool keepDirection)
{
    CollapseAll();
    // With keepDirection the column argument is not used and the earlier order is applied again.
    // Otherwise the same column flips the direction: a new model sorts by column 0 ascending, so a
    // first Sort(0, false) gives descending.
    if (!keepDirection) {
        if (column == m_sortColumn)
            m_ascending = !m_ascending;
        else {
            m_ascending = true;
            m_sortColumn = column;
        }
    }
    std::vector<SoundseekRecord*> records;
    for (int row = 0; row < m_rows.Count(); ++row)
        records.push_back(m_rows.At(row));
    // A stable sort keeps equal records, such as two folders under the size column, in the order
    // they had.
    std::stable_sort(records.begin(), records.end(),
                     [this](const SoundseekRecord* a, const SoundseekRecord* b) { return Compare(a, b) < 0; });
    m_rows.SetRedraw(false);
    for (int row = m_rows.Count() - 1; row >= 0; --row)
        m_rows.Delete(row);
    for (SoundseekRecord* record : records)
        m_rows.Insert(record, -1, 0);
    m_rows.SetRedraw(true);
    if (m_env.expandOnDisplay && m_env.expandOnDisplay())
        ExpandAll();
}

// Only stores the mode for the next Compare; the rows keep their order until Sort runs.
bool CResultListModel::SetFirstColumnMode(int mode)
{
    if (mode == m_nameMode)
        return false;
    m_nameMode = mode;
    return true;
}

std::vector<SoundseekRecord*> CResultListModel::Selected() const
{
    std::vector<SoundseekRecord*> records;
    for (int row = 0; row < m_rows.Count(); ++row)
        if (m_rows.IsSelected(row))
            records.push_back(m_rows.At(row));
    return records;
}

int CResultListModel::SelectedCount() const
{
    int count = 0;
    for (int row = 0; row < m_rows.Count(); ++row)
        count += m_rows.IsSelected(row) ? 1 : 0;
    return count;
}

// The result is no plain success flag: a performance returns false even after it was handed on,
// and a folder or CD drive returns true even without a selectInTree callback.
bool CResultListModel::ActivateRecord(SoundseekRecord* record, int port, int channel, bool notify, bool dropped)
{
    if (!record)
        return false;
    const auto load = [&](const std::string& path, int index) {
        if (!m_env.host)
            return false;
        // Auditioning replaces the requested channel, so a double click on the only selected row
        // asks for 250 instead of 255. A drop keeps the channel it was aimed at.
        if (SelectedCount() == 1 && !dropped && m_env.audition && m_env.audition())
            channel = kResultChannelCurrent;
        return m_env.host->LoadInstrument(path, index, channel, port, notify);
    };
    switch (record->kind) {
    case kTypeOrb:
        if (m_clickOnIcon)
            return false;
        return load(static_cast<SoundseekFileRecord*>(record)->path, -1);
    case kKindInstrument: {
        const auto* instrument = static_cast<SoundseekInstrumentRecord*>(record);
        if (!instrument->file)
            return false;
        return load(instrument->file->path, instrument->index);
    }
    case kTypeWave: {
        if (!m_env.host)
            return false;
        return m_env.host->AddWave(static_cast<SoundseekFileRecord*>(record)->path, notify);
    }
    case kTypePerformance:
    case kTypeOldPerformance: {
        const std::string& path = static_cast<SoundseekFileRecord*>(record)->path;
        if (!dropped) {
            if (m_env.openDocument)
                m_env.openDocument(path);
        } else if (m_env.loadPerformance) {
            // Channels outside 0 to 15 become -1, so a drop with 250 or 255 loads on all channels.
            m_env.loadPerformance(path, channel >= 0 && channel <= 15 ? channel : -1);
        }
        return false;
    }
    case kKindFolder:
    case kKindCdDrive:
        if (m_env.selectInTree)
            m_env.selectInTree(record);
        return true;
    default: return false;
    }
}

void CResultListModel::DoubleClick(int row)
{
    if (row >= 0 && row < m_rows.Count())
        ActivateRecord(m_rows.At(row), kResultPortCurrent, kResultChannelHostChoice, true, false);
}

// The steps are fixed before the first activation, so a selection changed by a callback does not
// alter which rows follow.
void CResultListModel::Drop(SoundseekRecord* dragged, int port, int channel, bool shift)
{
    for (const ActivationStep& step : DropSteps(Selected(), dragged, channel, shift))
        ActivateRecord(step.record, port, step.channel, step.notify, step.dropped);
}

ResultMenuState CResultListModel::MenuState() const
{
    const std::vector<SoundseekRecord*> selected = Selected();
    // The size test comes first, so the disk is searched for a details file only for a single
    // selected row.
    const bool details = selected.size() == 1 && !DetailsFileOf(selected.front()).empty();
    return MenuStateFor(selected, details);
}

// Reads the settings on each call, so a changed editor path counts from the next edit on.
bool CResultListModel::Edit(SoundseekRecord* record)
{
    EditorLaunch launch;
    bool missing = false;
    if (EditorFor(record, m_env.setting("PatchEditor"), m_env.setting("WaveEditor"),
                  m_env.setting("InstallDirectory"), launch, missing))
        return m_env.startProgram(launch);
    if (missing && m_env.message)
        m_env.message(kNoEditorText);
    return false;
}

// True means that the command belongs here, not that it worked: a load that fails or a missing
// details file still gives true.
bool CResultListModel::Execute(int command, int row)
{
    SoundseekRecord* record = row >= 0 && row < m_rows.Count() ? m_rows.At(row) : nullptr;
    if (!record)
        return false;
    switch (command) {
    case kCmdLoad: DoubleClick(row); return true;
    case kCmdEdit: Edit(record); return true;
    case kCmdDetails: {
        const std::string details = DetailsFileOf(record);
        if (!details.empty())
            m_env.shellOpen(details);
        return true;
    }
    default: return false;
    }
}

}  // namespace orbi::db
