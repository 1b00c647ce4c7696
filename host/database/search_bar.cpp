/*
 * Turns typing, Enter and favourite picks in the search box into searches, and each search's
 * report into popup lines. Typing completes the text from the favourites and starts a one-shot
 * timer, whose tick runs the search; Enter searches at once and may record the text as a
 * favourite. m_text holds the line last taken from the field or the list, and the searches run on
 * it rather than on the field. Favourites live in a registry ring of kFavouriteSlots slots, with
 * m_top naming the newest, and the port's list mirrors that ring. Drawing, timing and the search
 * itself go through SearchBoxPort.
 */
#include "host/database/search_bar.h"

#include <algorithm>

#include "host/core/app/host_globals.h"
#include "host/database/keywords.h"

namespace orbi::db {

namespace {

std::string SlotName(int slot)
{
    return "MRUSearch" + std::to_string(slot);
}

// A stored top outside 0 to 19 falls back to 0, so slot numbers computed from it stay within the
// ring.
int ReadTop()
{
    const int top = host::GetRegistryInt(kSearchFavouritesKey, "MRUCurrentTop", 0);
    return top >= 0 && top < kFavouriteSlots ? top : 0;
}

}  // namespace

// Counts the bytes that do not have the form 10xxxxxx, since those only continue a character. "é"
// is C3 A9 in UTF-8 and counts as 1. Selection positions must come from here, not from size().
int TextLength(std::string_view text)
{
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::vector<std::string> HitsPopupLines(const SearchReport& report, bool verbose)
{
    std::vector<std::string> lines;
    // Entry 0 is the total, which goes last in the popup, so the loop starts at 1.
    for (std::size_t i = 1; i < report.size(); ++i) {
        const std::string& text = report[i]->text;
        const std::int32_t count = report[i]->value;
        const std::string number = std::to_string(count);
        // The two special counts must be tested before the number is used as one. A word "bass"
        // with count 1 becomes "bass 1 hit in database", or "bass (1)" when not verbose; text
        // starting with a dot is a file type and counts files instead.
        if (count == kHitsBracketed)
            lines.push_back("<" + text + ">");
        else if (count == kHitsIllegalWord)
            lines.push_back(verbose ? "[" + text + "] Illegal search word" : text);
        else if (!text.empty() && text[0] == '.')
            lines.push_back("<" + text + ">" +
                            (verbose ? " " + number + (count == 1 ? " file" : " files") + " under selected directory"
                                     : " (" + number + ")"));
        else
            lines.push_back(text + (verbose ? " " + number + (count == 1 ? " hit" : " hits") + " in database"
                                            : " (" + number + ")"));
    }
    // An empty report gives 0, and a negative total is also shown as 0.
    const std::int32_t total = report.empty() ? 0 : report.front()->value;
    lines.push_back("---------");
    lines.push_back("Total Hits: " + std::to_string(std::max(total, 0)));
    return lines;
}

// Verbose lines are measured one pixel per character narrower. With charWidth 8, a verbose line of
// 20 characters needs 21 * 7 = 147 pixels, against a minimum of 48. Five lines of height 16 give a
// height of 90, so a box top of 400 puts the popup's top at 307.
PopupRect HitsPopupShown(const std::vector<std::string>& lines, int charWidth, int lineHeight, bool verbose,
                         int boxLeft, int boxTop)
{
    int width = charWidth + 40;
    const int perChar = verbose ? charWidth - 1 : charWidth;
    for (const std::string& line : lines)
        width = std::max(width, (TextLength(line) + 1) * perChar);
    const int height = 10 + lineHeight * static_cast<int>(lines.size());
    return {boxLeft, boxTop - 3 - height, width, height};
}

// A popup 90 high gets top -100, which leaves its bottom edge at -10.
PopupRect HitsPopupHidden(const PopupRect& shown)
{
    return {shown.left, -10 - shown.height, shown.width, shown.height};
}

// ---------------------------------------------------------------------------
CSearchBoxModel::CSearchBoxModel(SearchBoxPort& port, bool shiftDown) : m_port(port)
{
    // The three flags count as on until a value has been written. The constructor makes no call on
    // the port: LoadFavourites fills the list and RestoreLastSearch puts the text in the field.
    m_showHits = host::GetProfileInt("DBShowHits", 1) != 0;
    m_verbose = host::GetProfileInt("DBHitsVerbose", 1) != 0;
    m_complete = host::GetProfileInt("DBCompleteSearches", 1) != 0;
    m_top = ReadTop();
    if (!shiftDown && host::GetProfileInt("StopLastSearch", 0) != 1)
        m_text = host::GetProfileString("LastSearch", "");
}

void CSearchBoxModel::LoadFavourites()
{
    m_port.ClearEntries();
    m_top = ReadTop();
    for (int i = 0; i < kFavouriteSlots; ++i) {
        // Walks back from the newest slot; adding kFavouriteSlots keeps the left side of % from
        // going negative. With m_top 2 the order is 2, 1, 0, 19, 18 and so on down to 3.
        const int slot = (m_top - i + kFavouriteSlots) % kFavouriteSlots;
        const std::string text = host::GetRegistryString(kSearchFavouritesKey, SlotName(slot).c_str(), "");
        if (TextLength(text) >= 2)
            m_port.InsertEntry(-1, text);
    }
}

void CSearchBoxModel::OnTyped()
{
    m_port.StopTimer();
    const std::string typed = m_port.EditText();
    // Only text longer than m_text is completed. Otherwise deleting the completed tail would bring
    // it straight back.
    if (m_complete && TextLength(typed) > TextLength(m_text)) {
        const int start = m_port.SelectionStart();
        const int end = m_port.SelectionEnd();
        const std::string lower = LowerCase(typed);
        int found = -1;
        // The first match wins, ignoring case as LowerCase does, and the list starts with the
        // newest favourite.
        for (int i = 0; i < m_port.EntryCount() && found < 0; ++i) {
            const std::string entry = m_port.Entry(i);
            if (entry.size() >= lower.size() && LowerCase(entry.substr(0, lower.size())) == lower)
                found = i;
        }
        if (found >= 0) {
            m_port.SelectEntry(found);
            // Selects just the added tail, so the next key typed replaces it. For "ba" completed
            // to "bass", the selection runs from 2 to 4.
            m_port.SetSelection(start, TextLength(m_port.Entry(found)));
        } else {
            // Setting the text can disturb the caret, so the selection read earlier is put back
            // after the lower-case text goes in.
            m_port.SetEditText(lower);
            m_port.SetSelection(start, end);
        }
    }
    // Read back from the field, because completion or lower-casing may have changed what was
    // typed.
    m_text = m_port.EditText();
    m_port.StartTimer(kSearchTypingDelayMs);
}

void CSearchBoxModel::OnEditNotice()
{
    if (m_showHits && !m_capturing)
        StartCapture();
}

void CSearchBoxModel::StartCapture()
{
    // The flag is set before the port call, so an edit notice arriving during that call does not
    // start a second capture.
    m_capturing = true;
    m_port.Capture(true);
}

void CSearchBoxModel::OnCapturedClick()
{
    if (!m_capturing)
        return;
    m_capturing = false;
    m_port.Capture(false);
    m_port.HidePopup();
}

void CSearchBoxModel::OnTimer()
{
    m_port.StopTimer();
    // A trailing space means another word is probably coming, so the search waits. After Enter,
    // m_searched lets one tick search even then, and is cleared by it.
    if (m_text.empty() || m_text.back() != ' ' || m_searched) {
        m_searched = false;
        RunSearch(false);
    }
    if (m_text.empty())
        m_port.HidePopup();
}

void CSearchBoxModel::OnEnter()
{
    m_port.StopTimer();
    RunSearch(true);
    // Set after the search so that the tick started below runs whatever the text ends with.
    m_searched = true;
    m_port.StartTimer(kSearchEnterDelayMs);
    CaretToEnd();
}

void CSearchBoxModel::OnChoose(int index)
{
    m_port.StopTimer();
    // Unlike RunSearch, this neither records the text nor starts a capture, as the entry is
    // already a favourite.
    if (index >= 0 && index < m_port.EntryCount()) {
        m_text = m_port.Entry(index);
        m_port.WaitCursor(true);
        const SearchReport* report = m_port.Search(m_text);
        m_port.WaitCursor(false);
        host::WriteProfileString("LastSearch", m_text.c_str());
        ShowHits(report);
    }
    CaretToEnd();
}

void CSearchBoxModel::CaretToEnd()
{
    const int end = TextLength(m_port.EditText());
    m_port.SetSelection(end, end);
}

void CSearchBoxModel::RunSearch(bool record)
{
    m_port.WaitCursor(true);
    if (m_showHits && !m_capturing)
        StartCapture();
    const SearchReport* report = m_port.Search(m_text);
    host::WriteProfileString("LastSearch", m_text.c_str());
    if (report) {
        const std::int32_t total = report->empty() ? 0 : report->front()->value;
        ShowHits(report);
        bool listed = false;
        // The comparison is exact, case included. A text already listed keeps its place and takes
        // no new slot.
        for (int i = 0; i < m_port.EntryCount() && !listed; ++i)
            listed = m_port.Entry(i) == m_text;
        if (record && total > 0 && !listed) {
            m_port.InsertEntry(0, m_text);
            // Advances to the oldest slot, wrapping from 19 to 0. The old value must be read
            // before the write below replaces it.
            m_top = m_top >= kFavouriteSlots - 1 ? 0 : m_top + 1;
            // The ring overwrites its oldest slot: that favourite leaves the list as well.
            const std::string old = host::GetRegistryString(kSearchFavouritesKey, SlotName(m_top).c_str(), "");
            // The new entry is already at index 0, so last > 0 keeps it from being removed. The
            // last entry goes only if it matches the overwritten slot, because short values are
            // skipped on loading and the list can hold fewer entries than the ring.
            if (const int last = m_port.EntryCount() - 1; last > 0 && TextLength(old) >= 2 && m_port.Entry(last) == old)
                m_port.RemoveEntry(last);
            host::WriteRegistryInt(kSearchFavouritesKey, "MRUCurrentTop", m_top);
            host::WriteRegistryString(kSearchFavouritesKey, SlotName(m_top).c_str(), m_text.c_str());
        }
    }
    m_port.WaitCursor(false);
}

void CSearchBoxModel::ShowHits(const SearchReport* report)
{
    if (!m_showHits)
        return;
    if (report && !report->empty())
        m_port.FillPopup(*report, m_verbose);
    else
        m_port.HidePopup();
}

void CSearchBoxModel::RestoreLastSearch()
{
    m_port.SetEditText(m_text);
    if (m_text.empty())
        return;
    // Searches through the port directly, so LastSearch is not rewritten and no capture starts.
    m_port.WaitCursor(true);
    m_port.Search(m_text);
    m_port.WaitCursor(false);
}

int CSearchBoxModel::Execute(int code)
{
    switch (code) {
    case kLoaderShowHits:
        m_showHits = !m_showHits;
        host::WriteProfileInt("DBShowHits", m_showHits ? 1 : 0);
        if (m_showHits)
            m_port.ShowPopupAgain();
        else
            m_port.EmptyPopup();
        return 1;
    case kLoaderVerbose:
        m_verbose = !m_verbose;
        host::WriteProfileInt("DBHitsVerbose", m_verbose ? 1 : 0);
        return 1;
    case kLoaderComplete:
        m_complete = !m_complete;
        host::WriteProfileInt("DBCompleteSearches", m_complete ? 1 : 0);
        return 1;
    case kLoaderClearFavourites:
        m_port.ClearEntries();
        // m_top is left where it is; the next recorded search simply takes the slot after it.
        for (int slot = 0; slot < kFavouriteSlots; ++slot)
            host::WriteRegistryString(kSearchFavouritesKey, SlotName(slot).c_str(), "");
        return 1;
    default:
        return 0;
    }
}

int CSearchBoxModel::State(int code) const
{
    switch (code) {
    case kLoaderShowHits: return m_showHits ? 3 : 1;
    case kLoaderVerbose: return m_verbose ? 3 : 1;
    case kLoaderComplete: return m_complete ? 3 : 1;
    default: return 0;
    }
}

}  // namespace orbi::db
