// The loader pane's search bar without windows: the search box's flags and favourite searches
// in the registry, completion from the favourites, the one-shot search timer, Enter, choosing a
// favourite, running a search and showing its keyword report; the hits popup's lines and
// place. The windows (host/database/ui) hand in the box, its timer, its popup and the pane's
// search through SearchBoxPort; tests hand in a scripted one. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/database/loader_logic.h"
#include "host/database/search.h"

namespace orbi::db {

using SearchReport = std::vector<QueryItemPtr>;

inline constexpr int kSearchTimerId = 62038;
inline constexpr int kSearchTypingDelayMs = 400;
inline constexpr int kSearchEnterDelayMs = 50;
inline constexpr int kFavouriteSlots = 20;  // MRUSearch0 .. MRUSearch19, a ring
inline constexpr int kSearchHelpBase = 0x70000;
inline constexpr int kSearchDropDownHeight = 200;  // pixels, the box with its list dropped
inline constexpr int kHitsPopupDialog = 179;
inline constexpr int kHitsPopupList = 1176;
// Report counts with a meaning of their own.
inline constexpr std::int32_t kHitsBracketed = -1;
inline constexpr std::int32_t kHitsIllegalWord = INT32_MIN;  // 0x80000000

inline constexpr const char* kSearchFavouritesKey = "Software\\Corvane\\DataBase";

// The popup's lines for a report: one per entry after the total, "---------", then the total.
std::vector<std::string> HitsPopupLines(const SearchReport& report, bool verbose);

struct PopupRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const PopupRect&) const = default;
};
// Where the popup shows: as wide as its longest line, one `lineHeight` per line and 10 more,
// its left edge at the box's, its bottom 3 pixels above the box's top (frame coordinates).
PopupRect HitsPopupShown(const std::vector<std::string>& lines, int charWidth, int lineHeight, bool verbose,
                         int boxLeft, int boxTop);
// Out of view: the same size, its bottom 10 pixels above the frame's top.
PopupRect HitsPopupHidden(const PopupRect& shown);

// Characters of UTF-8 text (what the edit field counts).
int TextLength(std::string_view text);

// The box, its timer, its popup and the pane's search as the rules use them.
class SearchBoxPort {
public:
    virtual ~SearchBoxPort() = default;
    // The drop-down list of favourites.
    virtual int EntryCount() const = 0;
    virtual std::string Entry(int index) const = 0;
    virtual void InsertEntry(int index, const std::string& text) = 0;  // -1 appends
    virtual void RemoveEntry(int index) = 0;
    virtual void ClearEntries() = 0;
    // The edit field; positions count characters.
    virtual std::string EditText() const = 0;
    virtual void SetEditText(const std::string& text) = 0;
    // The entry becomes the current one: the field shows its text.
    virtual void SelectEntry(int index) = 0;
    virtual int SelectionStart() const = 0;
    virtual int SelectionEnd() const = 0;
    virtual void SetSelection(int start, int end) = 0;
    // Timer 62038, one shot: a start replaces the running one.
    virtual void StartTimer(int milliseconds) = 0;
    virtual void StopTimer() = 0;
    // CLoaderPane::Search: the keyword report, null while the database is not shown.
    virtual const SearchReport* Search(const std::string& text) = 0;
    // The popup: filled and shown; hidden; emptied and hidden; shown again when it holds lines.
    virtual void FillPopup(const SearchReport& report, bool verbose) = 0;
    virtual void HidePopup() = 0;
    virtual void EmptyPopup() = 0;
    virtual void ShowPopupAgain() = 0;
    // A click anywhere ends the capture (the popup hides; the click goes on).
    virtual void Capture(bool on) = 0;
    virtual void WaitCursor(bool on) = 0;
};

class CSearchBoxModel {
public:
    // Reads DBShowHits, DBHitsVerbose, DBCompleteSearches and the favourite top; the text is
    // LastSearch unless `shiftDown` or StopLastSearch is 1.
    CSearchBoxModel(SearchBoxPort& port, bool shiftDown);

    // The list emptied and filled from the ring, newest first; values under two characters
    // skipped.
    void LoadFavourites();
    // The field's text changed by typing: completion, then the timer (400 ms).
    void OnTyped();
    // Any other notice of the edit field: the capture starts while hits are shown.
    void OnEditNotice();
    void OnTimer();
    // The Return key in the field: searches at once, records, and searches again at the 50 ms
    // tick.
    void OnEnter();
    // A favourite chosen from the list (-1: none).
    void OnChoose(int index);
    // The caret to the end of the field.
    void CaretToEnd();
    void RunSearch(bool record);
    void ShowHits(const SearchReport* report);
    // From the pane's initial update: the text in the box and searched, no report shown.
    void RestoreLastSearch();
    // A mouse button went down anywhere while capturing.
    void OnCapturedClick();

    // Codes 13, 14, 16 and 17: toggle and write, or clear the favourites; 1. Others 0.
    int Execute(int code);
    // Codes 13, 14 and 16: 3 on, 1 off; others 0.
    int State(int code) const;

    const std::string& Text() const { return m_text; }
    bool ShowHitsOn() const { return m_showHits; }
    bool Verbose() const { return m_verbose; }
    bool Complete() const { return m_complete; }
    bool Capturing() const { return m_capturing; }
    bool Searched() const { return m_searched; }
    int FavouriteTop() const { return m_top; }

private:
    void StartCapture();

    SearchBoxPort& m_port;
    std::string m_text;
    bool m_showHits = true;
    bool m_verbose = true;
    bool m_complete = true;
    bool m_capturing = false;
    bool m_searched = false;
    int m_top = 0;
};

}  // namespace orbi::db
