/*
 * Keeps two wave lists in step with their views: the palette, owned here and stored as a
 * collection file, and the loaded waves, which belong to the engine. List rows are not list
 * indexes, so selections pass through DWaveRows before an entry is touched. Changes set repaint
 * flags that stay until the view clears them, and Notify asks for a repaint only when flags appear
 * where none were pending. The highlighted wave is an index into the engine's list, so it is
 * dropped whenever that list is cleared. Engine and keyboard may both be missing.
 */
#include "host/ports/pages/dwave_page.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "host/ports/pages/dwc_file.h"
#include "platform/base/base.h"

namespace orbi::host::pages {

namespace {

constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr const char* kFaderLabelTexts[6] = {"FILTER CUTOFF", "FILTER LFO",  "AMPL. LFO",
                                             "AMPL. ENV.",    "FILTER ENV.", "FILTER RESO."};
constexpr int kKeyboardHeight = 63;
constexpr int kStripHeight = 20;

bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

const std::vector<LoadedWave>& NoWaves()
{
    // Static, because LoadedWaves returns a reference that must stay valid after the call.
    static const std::vector<LoadedWave> none;
    return none;
}

}  // namespace

DWaveLayout DWaveLayoutFor(int w, int cy)
{
    // The 103 pixels are the keyboard (63) and two strips (20 each); the lists share the rest
    // equally. For cy = 503, h is 200: the palette list spans 20 to 220, the loaded strip 220 to
    // 240, the loaded list 240 to 440 and the keyboard 440 to 503. An odd remainder leaves one row
    // of pixels unused above the keyboard.
    const int h = (cy - 103) / 2;
    DWaveLayout l;
    l.paletteStrip = {0, 0, w, kStripHeight};
    l.paletteList = {0, kStripHeight, w, kStripHeight + h};
    l.loadedStrip = {0, h + 20, w, h + 40};
    l.loadedList = {0, h + 40, w, h + 40 + h};
    l.keyboard = {0, cy - kKeyboardHeight, w, cy};
    const int paletteX[5] = {100, 164, 228, 292, 356};
    for (int i = 0; i < 5; ++i)
        l.paletteButtons[static_cast<std::size_t>(i)] = {paletteX[i], 0, paletteX[i] + 54, 20};
    l.loadedButtons[0] = {120, h + 20, 174, h + 40};
    l.loadedButtons[1] = {184, h + 20, 238, h + 40};
    return l;
}

std::string DWaveRowText(const LoadedWave& entry)
{
    // Adding 12 before the second remainder keeps the name index within 0 to 11 even for a
    // negative key. Key 61 gives note 1 and octave 5, shown as "C#5".
    const int note = ((entry.key % 12) + 12) % 12;
    // A longer text is cut by snprintf to fit the buffer, terminator included.
    char text[400];
    if (entry.path.empty())
        std::snprintf(text, sizeof text, "%s%d", kNoteNames[note], entry.key / 12);
    else
        std::snprintf(text, sizeof text, "%s%d - %s", kNoteNames[note], entry.key / 12, entry.path.c_str());
    return text;
}

std::vector<int> DWaveRows(const std::vector<LoadedWave>& entries)
{
    std::vector<int> rows;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].downloaded)
            continue;
        const int key = entries[i].key;
        // The key is a wished-for row, limited to the current end, so the result depends on entry
        // order too. Keys 60, 62, 0 give the rows 2, 0, 1: the first two are appended and the
        // third goes in at row 0. With equal keys that are both within the list, the later entry
        // lands in front.
        const std::size_t at = key < 0 ? rows.size() : std::min(static_cast<std::size_t>(key), rows.size());
        rows.insert(rows.begin() + static_cast<long>(at), static_cast<int>(i));
    }
    return rows;
}

void SortPaletteKeys(std::vector<LoadedWave>& palette, int startPoint)
{
    int key = startPoint;
    for (LoadedWave& e : palette) {
        // Keys follow the order of the vector, whatever they were before. Once the last key is
        // reached it repeats: starting at 118, three entries get 118, 119, 119.
        e.key = std::min(key, kWaveLastKey);
        if (key < kWaveLastKey)
            ++key;
    }
}

CDistributedWaveLogic::CDistributedWaveLogic(int port, CPagesEngine* engine, CDWaveKeyboard* keyboard,
                                             CDWaveView& view, CPromptSeam* prompt)
    : m_port(port), m_engine(engine), m_keyboard(keyboard), m_view(view), m_prompt(prompt),
      m_fileName(HostString(IDS_DWAVE_NO_FILE))
{
}

const std::vector<LoadedWave>& CDistributedWaveLogic::LoadedWaves() const
{
    CLoadedWaveList* list = m_engine ? m_engine->LoadedWaves() : nullptr;
    return list ? list->Waves() : NoWaves();
}

std::string CDistributedWaveLogic::LoadedStripText() const
{
    const auto& waves = LoadedWaves();
    // The engine's list can shrink before FollowKeys next corrects the highlight, so the index is
    // checked against the current size.
    if (m_highlighted < 0 || m_highlighted >= static_cast<int>(waves.size()))
        return HostString(IDS_DWAVE_NO_WAVE);
    return DWaveRowText(waves[static_cast<std::size_t>(m_highlighted)]);
}

// Records a state change, flags the strip that holds the button and has the button redrawn; an
// unchanged state costs nothing. `button` indexes the array directly, so it must not be
// kDWaveLoad, which is -1 and has no entry.
void CDistributedWaveLogic::SetButton(int button, bool on)
{
    auto& state = m_buttons[static_cast<std::size_t>(button)];
    if (state == on)
        return;
    state = on;
    m_repaint |= button >= kDWaveAdd ? kDWaveRepaintLoaded : kDWaveRepaintPalette;
    m_view.InvalidateButton(button);
}

void CDistributedWaveLogic::Notify(int code, long argument)
{
    // Remembered so that the end of the function can tell newly raised flags from ones still
    // pending.
    const int before = m_repaint;
    switch (code) {
    case 1:
        m_view.FillLoadedList();
        break;
    case 6:
        // Button states are derived from what the view shows at this moment. Save is not among
        // them; New, Add and LoadCollection set it.
        SetButton(kDWaveDelete, !m_view.SelectedPaletteRows().empty());
        SetButton(kDWaveNew, m_view.PaletteRowCount() > 0);
        SetButton(kDWaveSort, m_view.PaletteRowCount() > 0);
        SetButton(kDWaveAdd, !m_view.SelectedLoadedRows().empty());
        SetButton(kDWaveReset, m_view.LoadedRowCount() > 0);
        FollowKeys();
        break;
    case 7:
        // A channel out of range is ignored and the previous selection stays.
        if (argument >= 0 && argument < kChannels)
            m_channel = static_cast<int>(argument);
        break;
    case 8:
        if (m_engine && m_engine->FaderLabels()) {
            if (FaderLabelRecord* r = m_engine->FaderLabels()->Find(GUID{}))
                for (int f = 0; f < 6; ++f)
                    SetFaderLabel(*r, static_cast<std::size_t>(f), kFaderLabelTexts[f]);
        }
        break;
    case 12:
        AssignWaveInstrument();
        break;
    default:
        break;
    }
    // While earlier flags wait to be cleared, no further immediate repaint is requested. The flags
    // start out set, so this stays quiet until the view first calls ClearRepaintFlags.
    if (m_repaint != 0 && before == 0)
        m_view.RepaintNow();
}

// Moves the highlight to the loaded wave whose key is sounding and selects its row. Without a
// monitor no wave is found, which clears the highlight as silence does.
void CDistributedWaveLogic::FollowKeys()
{
    const BYTE* monitor = m_engine ? m_engine->NoteOnMonitor() : nullptr;
    const auto& waves = LoadedWaves();
    if (m_highlighted >= static_cast<int>(waves.size()))
        m_highlighted = -1;
    // The lowest sounding key that has a loaded wave: keys other instruments sound (a lower
    // note held on another channel) do not hide the wave being played.
    int wave = -1;
    if (monitor)
        for (int k = 0; k < 128 && wave < 0; ++k)
            if (monitor[k])
                for (std::size_t i = 0; i < waves.size(); ++i)
                    if (waves[i].key == k) {
                        // When several waves share the key, the first in the list wins.
                        wave = static_cast<int>(i);
                        break;
                    }
    if (wave < 0) {
        if (m_highlighted >= 0) {
            m_highlighted = -1;
            m_repaint |= kDWaveRepaintLoaded;
        }
        return;
    }
    // A held key is seen again on each call; returning here avoids selecting the same row over and
    // over.
    if (m_highlighted == wave)
        return;
    m_highlighted = wave;
    m_repaint |= kDWaveRepaintLoaded;
    const auto rows = DWaveRows(waves);
    // `wave` is a list index while the view wants a row, so its position in the row order is
    // looked up. An entry not marked downloaded has no row, and the selection then stays as it is.
    const auto at = std::find(rows.begin(), rows.end(), wave);
    if (at != rows.end())
        m_view.SelectLoadedRow(static_cast<int>(at - rows.begin()));
}

void CDistributedWaveLogic::AssignWaveInstrument()
{
    if (!m_engine)
        return;
    m_view.SetWaitCursor(true);
    for (const PagesInstrument& i : m_engine->LoadedInstruments()) {
        if (!IsNullGuid(i.guid))
            continue;
        // Zero means that no channel of this port has the instrument.
        if (i.channels[static_cast<std::size_t>(m_port)] == 0) {
            // The bank goes first because in MIDI a bank selection takes effect with the next
            // program change.
            m_engine->SetChannelBank(m_port, m_channel, static_cast<DWORD>(i.bank));
            m_engine->ProgramChange(m_port, m_channel, static_cast<int>(i.program));
        }
        // Only the first instrument with a null guid is considered, whether or not it was
        // assigned.
        break;
    }
    // The keyboard is told and the list refilled even when no assignment was needed.
    if (m_keyboard)
        m_keyboard->Notify(7, m_channel);
    m_view.FillLoadedList();
    m_view.SetWaitCursor(false);
}

void CDistributedWaveLogic::Delete()
{
    const auto rows = DWaveRows(m_palette);
    std::vector<int> doomed;
    for (int row : m_view.SelectedPaletteRows())
        if (row >= 0 && row < static_cast<int>(rows.size()))
            doomed.push_back(rows[static_cast<std::size_t>(row)]);
    if (doomed.empty())
        return;
    // Erasing from the highest index down keeps the remaining indexes valid, and removing
    // duplicates prevents a second erase from hitting a neighbour. Selected indexes 1, 3, 3 become
    // 3, 1.
    std::sort(doomed.begin(), doomed.end(), std::greater<int>());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    for (int i : doomed)
        m_palette.erase(m_palette.begin() + i);
    m_view.FillPaletteList();
}

void CDistributedWaveLogic::New()
{
    m_palette.clear();
    m_fileName = HostString(IDS_DWAVE_NO_FILE);
    SetButton(kDWaveSave, false);
    SetButton(kDWaveSort, false);
    m_repaint |= kDWaveRepaintPalette;
    m_view.FillPaletteList();
}

void CDistributedWaveLogic::Sort()
{
    // Only the keys are rewritten; the entries keep their order. Without a keyboard the numbering
    // starts at 0.
    SortPaletteKeys(m_palette, m_keyboard ? m_keyboard->GetWaveStartPoint() : 0);
    m_view.FillPaletteList();
}

void CDistributedWaveLogic::Add()
{
    const auto& waves = LoadedWaves();
    const auto rows = DWaveRows(waves);
    bool added = false;
    for (int row : m_view.SelectedLoadedRows()) {
        if (row < 0 || row >= static_cast<int>(rows.size()))
            continue;
        const LoadedWave& w = waves[static_cast<std::size_t>(rows[static_cast<std::size_t>(row)])];
        const std::string canonical = CanonicalPath(w.path);
        // The test also sees entries pushed earlier in this loop, so two selected rows naming the
        // same file add it once.
        const bool known = std::any_of(m_palette.begin(), m_palette.end(),
                                       [&](const LoadedWave& p) { return CanonicalPath(p.path) == canonical; });
        if (known)
            continue;
        // The whole entry is copied, so the wave keeps its key in the palette.
        m_palette.push_back(w);
        added = true;
    }
    if (!added)
        return;
    m_view.FillPaletteList();
    SetButton(kDWaveSave, true);
    SetButton(kDWaveSort, true);
}

void CDistributedWaveLogic::Reset()
{
    if (m_engine && m_engine->LoadedWaves())
        m_engine->LoadedWaves()->Clear();
    m_highlighted = -1;
    m_view.FillLoadedList();
    SetButton(kDWaveAdd, false);
    SetButton(kDWaveReset, false);
    m_repaint |= kDWaveRepaintLoaded;
    if (m_keyboard)
        m_keyboard->Notify(7, m_channel);
}

bool CDistributedWaveLogic::LoadCollection(const std::string& path)
{
    // Only the last three characters count, in either case, and a dot is not required.
    if (path.size() < 3 || AsciiLower(path.substr(path.size() - 3)) != "dwc") {
        AskUser(m_prompt, MakePrompt(IDS_DWAVE_NOT_A_COLLECTION, HostString(IDS_DWAVE_NOT_A_COLLECTION),
                                     MB_OK | MB_ICONEXCLAMATION, 0));
        return false;
    }
    // The file is read and checked before either list changes.
    std::vector<DwcEntry> entries;
    const DwcStatus status = ReadDwcFile(path, entries);
    // A missing file fails silently, unlike the other errors, which show a message.
    if (status == DwcStatus::kNotFound)
        return false;
    if (status != DwcStatus::kOk) {
        AskUser(m_prompt, MakePrompt(IDS_DWAVE_NOT_A_COLLECTION, HostString(IDS_DWAVE_NOT_A_COLLECTION),
                                     MB_OK | MB_ICONEXCLAMATION, 0));
        return false;
    }

    CLoadedWaveList* list = m_engine ? m_engine->LoadedWaves() : nullptr;
    if (list)
        list->Clear();
    m_highlighted = -1;
    m_palette.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Only for the final entry does AddWave receive true here.
        const bool last = i + 1 == entries.size();
        // Without engine host the palette still shows the collection.
        if (!list || list->AddWave(entries[i].path, entries[i].key, last))
            m_palette.push_back(LoadedWave{entries[i].path, entries[i].key, true});
    }
    m_fileName = path;
    SetButton(kDWaveSave, true);
    SetButton(kDWaveSort, true);
    m_repaint |= kDWaveRepaintPalette | kDWaveRepaintLoaded;
    // Runs after the waves are in place; with an engine it also refills the loaded list, so only
    // the palette list is left to refresh.
    AssignWaveInstrument();
    m_view.FillPaletteList();
    return true;
}

bool CDistributedWaveLogic::SaveCollection(const std::string& path)
{
    std::vector<DwcEntry> entries;
    entries.reserve(m_palette.size());
    for (const LoadedWave& e : m_palette)
        entries.push_back(DwcEntry{e.key, e.path});
    // A path that does not fit, too many entries and a failed write all end in the same message.
    if (WriteDwcFile(path, entries) != DwcStatus::kOk) {
        AskUser(m_prompt, MakePrompt(IDS_DWAVE_SAVE_FAILED, FormatHostString(IDS_DWAVE_SAVE_FAILED, path.c_str()),
                                     MB_OK | MB_ICONEXCLAMATION, 0));
        return false;
    }
    m_fileName = path;
    m_repaint |= kDWaveRepaintPalette | kDWaveRepaintLoaded;
    return true;
}

std::string CDistributedWaveLogic::LastDirectory()
{
    const std::string folder = ReadSettingString("LastDWCDirectory", "");
    // A remembered folder that no longer exists yields an empty string.
    return !folder.empty() && IsFolder(folder) ? folder : std::string();
}

void CDistributedWaveLogic::RememberDirectory(const std::string& chosenFile)
{
    const std::string folder = PathFolder(chosenFile);
    // A bare file name without a folder leaves the stored value alone.
    if (!folder.empty())
        WriteSettingString("LastDWCDirectory", folder);
}

bool CDistributedWaveLogic::CanBuildFromLoaded() const
{
    return m_engine && m_engine->LoadedWaves() && m_engine->LoadedWaves()->GetCount() > 0;
}

bool CDistributedWaveLogic::SynthFiltersChecked() const { return m_engine && m_engine->IsUsingSynthFilters(); }

void CDistributedWaveLogic::ToggleSynthFilters()
{
    if (m_engine)
        m_engine->UseSynthFilters(!m_engine->IsUsingSynthFilters());
}

}  // namespace orbi::host::pages
