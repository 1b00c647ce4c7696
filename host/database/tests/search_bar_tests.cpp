// The search bar's rules over a scripted box: completion, the search timer, Enter, the
// favourites' ring in the registry, the options, and the hits popup's lines and place.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/app/host_globals.h"
#include "host/database/search_bar.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbi::db;
using orbi::host::GetProfileInt;
using orbi::host::GetProfileString;
using orbi::host::GetRegistryInt;
using orbi::host::GetRegistryString;
using orbi::host::WriteProfileInt;
using orbi::host::WriteProfileString;
using orbi::host::WriteRegistryInt;
using orbi::host::WriteRegistryString;

// Reads one stored favourite straight from the registry, past the model and the box. A value that
// is absent and one that was emptied both come back as "", so a check for "" can't tell them
// apart.
std::string Slot(int slot)
{
    return GetRegistryString(kSearchFavouritesKey, ("MRUSearch" + std::to_string(slot)).c_str(), "");
}

// The box as the rules see it; the database answers each text with `hits[text]` hits (a
// report of the total and one word), or nothing while it is not shown.
struct ScriptBox final : SearchBoxPort {
    std::vector<std::string> entries;
    std::string text;
    // Changes only in SelectEntry, so -1 after typing means the model selected no favourite.
    int current = -1;
    int selStart = 0, selEnd = 0;
    // Holds the delay last asked for in milliseconds. No clock runs behind it: a test plays the
    // tick by calling OnTimer itself, so a delay can be checked without waiting.
    int timer = 0;  // 0: stopped
    std::vector<std::string> searches;
    std::map<std::string, int> hits;
    bool databaseShown = true;
    // Owned by the box. Search hands out a pointer to it, and the next search that gets an answer
    // destroys the items it held.
    SearchReport report;
    std::vector<std::string> popup;  // "fill", "fill short", "hide", "empty", "again"
    bool capturing = false;
    // Goes up on each WaitCursor(true) and down on each WaitCursor(false), so 0 after a search
    // means the calls were paired. waitSeen stays true once set and shows that the cursor was
    // there in between.
    int waitDepth = 0;
    bool waitSeen = false;

    int EntryCount() const override { return static_cast<int>(entries.size()); }
    // at() throws on a bad index, so a model that asks for a missing entry fails the test instead
    // of reading past the list.
    std::string Entry(int index) const override { return entries.at(static_cast<std::size_t>(index)); }
    void InsertEntry(int index, const std::string& t) override
    {
        // A negative index appends; 0 puts the text in front, where the newest favourite belongs.
        entries.insert(index < 0 ? entries.end() : entries.begin() + index, t);
    }
    void RemoveEntry(int index) override { entries.erase(entries.begin() + index); }
    void ClearEntries() override { entries.clear(); }
    std::string EditText() const override { return text; }
    // Leaves the selection as it was, so a caret a test expects elsewhere must come from a
    // SetSelection call by the model.
    void SetEditText(const std::string& t) override { text = t; }
    void SelectEntry(int index) override
    {
        // Selecting also replaces the field's text with the entry, which is how a completed
        // favourite appears in full.
        current = index;
        text = Entry(index);
    }
    int SelectionStart() const override { return selStart; }
    int SelectionEnd() const override { return selEnd; }
    void SetSelection(int start, int end) override
    {
        selStart = start;
        selEnd = end;
    }
    void StartTimer(int ms) override { timer = ms; }
    void StopTimer() override { timer = 0; }
    const SearchReport* Search(const std::string& t) override
    {
        // Logged before the check below, so a search for the empty text or with the database
        // hidden still counts as a search made.
        searches.push_back(t);
        if (!databaseShown || t.empty())
            return nullptr;
        report.clear();
        // The total comes first and the word after it, the order the popup's lines rely on. A text
        // without an entry in hits gets 0, because the map's operator[] inserts it.
        report.push_back(std::make_unique<QueryItem>("            ", hits[t]));
        report.push_back(std::make_unique<QueryItem>(t, hits[t]));
        return &report;
    }
    void FillPopup(const SearchReport&, bool verbose) override { popup.push_back(verbose ? "fill" : "fill short"); }
    void HidePopup() override { popup.push_back("hide"); }
    void EmptyPopup() override { popup.push_back("empty"); }
    void ShowPopupAgain() override { popup.push_back("again"); }
    void Capture(bool on) override { capturing = on; }
    void WaitCursor(bool on) override
    {
        waitDepth += on ? 1 : -1;
        waitSeen = waitSeen || on;
    }

    // A user types: the field's text and the caret at its end.
    void Type(CSearchBoxModel& model, const std::string& t)
    {
        // The text and caret are in place before OnTyped, since the model is told of the key after
        // the field has changed. current and timer are left alone, so what they hold afterwards is
        // the model's doing.
        text = t;
        selStart = selEnd = TextLength(t);
        model.OnTyped();
    }
};

class SearchBar : public ::testing::Test {
protected:
    // Registry values outlive a test, so the tree is dropped before each one; otherwise favourites
    // from an earlier test would fill the ring. The result is not checked, as the key may not
    // exist yet.
    void SetUp() override { RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane"); }
    ScriptBox box;
};

// Completion needs the option on, a text that is not a shortened one, and a favourite that begins
// with it in either case. Without the second condition, deleting the tail of a completed text
// would bring it straight back.
TEST_F(SearchBar, TypingCompletesFromTheFavouritesAndRestartsTheTimer)
{
    struct Case {
        const char* name;
        // Written as LastSearch, which the model takes as its text on construction; that is what
        // the typed text is compared with. "strin" followed by "stri" therefore counts as a
        // deletion.
        const char* stored;  // the text before the key
        const char* typed;
        bool complete;
        const char* shown;
        int selStart, selEnd, current;
    };
    const Case cases[] = {
        {"a favourite's beginning", "st", "str", true, "Strings Warm", 3, 12, 1},
        {"upper case matches too", "", "STR", true, "Strings Warm", 3, 12, 1},
        {"no favourite: lower case", "xy", "XYZ", true, "xyz", 3, 3, -1},
        {"a shorter text", "strin", "stri", true, "stri", 4, 4, -1},
        {"completion off", "st", "STR", false, "STR", 3, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        WriteProfileString("LastSearch", c.stored);
        WriteProfileInt("DBCompleteSearches", c.complete ? 1 : 0);
        // Top 1 makes slot 1 the newest and slot 0 the next, so "Strings Warm" loads at index 1,
        // the current expected in the first two rows.
        WriteRegistryInt(kSearchFavouritesKey, "MRUCurrentTop", 1);
        WriteRegistryString(kSearchFavouritesKey, "MRUSearch1", "Piano Soft");
        WriteRegistryString(kSearchFavouritesKey, "MRUSearch0", "Strings Warm");
        ScriptBox b;
        // Must follow the registry writes: the last search is read during construction.
        CSearchBoxModel model(b, false);
        model.LoadFavourites();
        ASSERT_EQ(b.entries, (std::vector<std::string>{"Piano Soft", "Strings Warm"}));
        b.Type(model, c.typed);
        EXPECT_EQ(b.text, c.shown);
        EXPECT_EQ(b.selStart, c.selStart);
        // "Strings Warm" has 12 characters. After "str" the selection runs from 3 to 12 over the
        // completed tail, so the next key typed replaces it.
        EXPECT_EQ(b.selEnd, c.selEnd);
        EXPECT_EQ(b.current, c.current);
        EXPECT_EQ(model.Text(), c.shown);
        EXPECT_EQ(b.timer, kSearchTypingDelayMs);
        EXPECT_TRUE(b.searches.empty()) << "typing searches only at the tick";
    }
}

TEST_F(SearchBar, TheTimerSkipsATrailingSpaceAndEnterSearchesRecordsAndSearchesAgain)
{
    box.hits = {{"piano ", 3}, {"piano s", 2}, {"pia", 4}};
    CSearchBoxModel model(box, false);
    box.Type(model, "piano ");
    model.OnTimer();
    EXPECT_TRUE(box.searches.empty()) << "a text ending in a space waits";
    // The tick stops the timer even when it skips the search, so a waiting text is not polled; the
    // next key starts it again.
    EXPECT_EQ(box.timer, 0);
    box.Type(model, "piano s");
    model.OnTimer();
    EXPECT_EQ(box.searches, std::vector<std::string>{"piano s"});
    EXPECT_EQ(GetProfileString("LastSearch", ""), "piano s");
    EXPECT_EQ(box.popup, std::vector<std::string>{"fill"});
    EXPECT_TRUE(box.entries.empty()) << "the tick records nothing";
    EXPECT_TRUE(box.waitSeen);
    EXPECT_EQ(box.waitDepth, 0);

    // Enter on a text ending in a space: at once, recorded, caret at the end, and the 50 ms
    // tick searches again.
    box.searches.clear();
    box.Type(model, "piano ");
    // The caret is moved into the text, so the 6 expected below, the length of "piano ", can only
    // come from Enter.
    box.selStart = box.selEnd = 2;
    model.OnEnter();
    EXPECT_EQ(box.searches, std::vector<std::string>{"piano "});
    EXPECT_EQ(box.entries, std::vector<std::string>{"piano "});
    EXPECT_EQ(box.timer, kSearchEnterDelayMs);
    EXPECT_EQ(box.selStart, 6);
    EXPECT_EQ(box.selEnd, 6);
    // The flag that lets the next tick search in spite of the trailing space. That tick clears it,
    // so a further one skips the text again.
    EXPECT_TRUE(model.Searched());
    model.OnTimer();
    EXPECT_EQ(box.searches, (std::vector<std::string>{"piano ", "piano "}));
    EXPECT_FALSE(model.Searched());
    model.OnTimer();
    EXPECT_EQ(box.searches.size(), 2u) << "after the second tick the space waits again";

    // An emptied box searches the empty text and hides the popup.
    box.popup.clear();
    box.Type(model, "");
    model.OnTimer();
    EXPECT_EQ(box.searches.back(), "");
    // The search for the empty text returns no report, and a missing report hides the popup.
    EXPECT_EQ(box.popup, std::vector<std::string>{"hide"});
}

TEST_F(SearchBar, FavouritesLoadNewestFirstAndRecordAroundTheRing)
{
    // The order: top, down to 0, then 19 down to top + 1; values under two characters skipped.
    WriteRegistryInt(kSearchFavouritesKey, "MRUCurrentTop", 2);
    for (int slot = 0; slot < kFavouriteSlots; ++slot)
        WriteRegistryString(kSearchFavouritesKey, ("MRUSearch" + std::to_string(slot)).c_str(),
                            slot == 5 ? "x" : ("s" + std::to_string(slot)).c_str());
    CSearchBoxModel model(box, false);
    model.LoadFavourites();
    // Top 2 gives slots 2, 1, 0, and the loop adds 19 down to 3 without slot 5, whose value "x" is
    // too short: 19 entries from 20 slots.
    std::vector<std::string> order = {"s2", "s1", "s0"};
    for (int slot = 19; slot > 2; --slot)
        if (slot != 5)
            order.push_back("s" + std::to_string(slot));
    EXPECT_EQ(box.entries, order);

    // Two recorded searches from top 18: slots 19, then 0 (the ring), each replacing the
    // favourite the slot held.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    // The slot for a new favourite is the one after the top: 18 leads to 19, and 19 wraps to 0.
    WriteRegistryInt(kSearchFavouritesKey, "MRUCurrentTop", 18);
    for (int slot = 0; slot < kFavouriteSlots; ++slot)
        WriteRegistryString(kSearchFavouritesKey, ("MRUSearch" + std::to_string(slot)).c_str(),
                            ("old" + std::to_string(slot)).c_str());
    ScriptBox ring;
    ring.hits = {{"new a", 1}, {"new b", 7}};
    CSearchBoxModel around(ring, false);
    around.LoadFavourites();
    for (const char* text : {"new a", "new b"}) {
        ring.Type(around, text);
        around.OnEnter();
    }
    EXPECT_EQ(around.FavouriteTop(), 0);
    EXPECT_EQ(GetRegistryInt(kSearchFavouritesKey, "MRUCurrentTop", -1), 0);
    EXPECT_EQ(Slot(19), "new a");
    EXPECT_EQ(Slot(0), "new b");
    // Still 20, because an entry leaves the list when its slot is overwritten. The list loaded as
    // old18 down to old0, then old19; without old19 and old0 it ends in old1.
    EXPECT_EQ(ring.entries.size(), 20u);
    EXPECT_EQ(ring.entries.front(), "new b");
    EXPECT_EQ(ring.entries.back(), "old1") << "old19 and old0 left with their slots";

    // 21 recorded searches from empty values: the 21st goes to the slot after the newest, the
    // first one's.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    ScriptBox many;
    CSearchBoxModel fresh(many, false);
    fresh.LoadFavourites();
    // With no stored top the ring starts at 0, so word1 goes to slot 1, word19 to slot 19, word20
    // to slot 0 and word21 to slot 1 over word1. That leaves word2 as the oldest.
    for (int i = 1; i <= 21; ++i) {
        const std::string text = "word" + std::to_string(i);
        // Set before Enter, since a search with 0 hits is not recorded.
        many.hits[text] = i;
        many.Type(fresh, text);
        fresh.OnEnter();
    }
    EXPECT_EQ(fresh.FavouriteTop(), 1);
    EXPECT_EQ(Slot(1), "word21");
    EXPECT_EQ(Slot(0), "word20");
    EXPECT_EQ(Slot(2), "word2");
    EXPECT_EQ(many.entries.size(), 20u);
    EXPECT_EQ(many.entries.front(), "word21");
    EXPECT_EQ(many.entries.back(), "word2");

    // Clear Favorites: the list and the 20 values emptied, the top kept; the next search goes
    // to the slot after it.
    EXPECT_EQ(fresh.Execute(kLoaderClearFavourites), 1);
    EXPECT_TRUE(many.entries.empty());
    for (int slot = 0; slot < kFavouriteSlots; ++slot)
        EXPECT_EQ(Slot(slot), "") << slot;
    // Keeping the top matters for the next record: from 1 it goes to slot 2, not back to slot 1.
    EXPECT_EQ(GetRegistryInt(kSearchFavouritesKey, "MRUCurrentTop", -1), 1);
    many.Type(fresh, "after");
    many.hits["after"] = 2;
    fresh.OnEnter();
    EXPECT_EQ(Slot(2), "after");
    EXPECT_EQ(many.entries, std::vector<std::string>{"after"});

    // Not recorded: a search without hits, a text already listed, no report (the database
    // not shown).
    struct NotRecorded {
        const char* text;
        int hits;
        bool shown;
    };
    // The last row has 5 hits scripted but the database hidden, so Search returns no report and
    // the hits don't count. The top must stay at 2 too: moving it without writing a slot would
    // leave a gap in the ring.
    for (const NotRecorded& c : {NotRecorded{"nothing", 0, true}, NotRecorded{"after", 5, true},
                                 NotRecorded{"hidden", 5, false}}) {
        SCOPED_TRACE(c.text);
        many.hits[c.text] = c.hits;
        many.databaseShown = c.shown;
        many.Type(fresh, c.text);
        fresh.OnEnter();
        EXPECT_EQ(many.entries, std::vector<std::string>{"after"});
        EXPECT_EQ(fresh.FavouriteTop(), 2);
    }
    // An out-of-range top starts the ring at 0.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    // 4000 lies outside the 20 slots. It is taken as 0, so the first record goes to slot 1.
    WriteRegistryInt(kSearchFavouritesKey, "MRUCurrentTop", 4000);
    ScriptBox odd;
    odd.hits["tune"] = 1;
    CSearchBoxModel wild(odd, false);
    wild.LoadFavourites();
    odd.Type(wild, "tune");
    wild.OnEnter();
    EXPECT_EQ(Slot(1), "tune");
}

// Shift held at the start and a StopLastSearch of 1 each leave the model with an empty text,
// although LastSearch is still stored.
TEST_F(SearchBar, ConstructionTakesTheLastSearchUnlessShiftOrStopLastSearch)
{
    WriteProfileString("LastSearch", "warm pad");
    struct Case {
        bool shift;
        int stop;
        const char* text;
    };
    for (const Case& c : {Case{false, 0, "warm pad"}, Case{true, 0, ""}, Case{false, 1, ""}}) {
        SCOPED_TRACE(std::to_string(c.shift) + " " + std::to_string(c.stop));
        WriteProfileInt("StopLastSearch", c.stop);
        ScriptBox b;
        CSearchBoxModel model(b, c.shift);
        EXPECT_EQ(model.Text(), c.text);
        model.RestoreLastSearch();
        EXPECT_EQ(b.text, c.text);
        // An empty text is not searched at all here, unlike an emptied box at the timer's tick, so
        // neither a search nor the wait cursor is expected for it.
        EXPECT_EQ(b.searches, *c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{});
        EXPECT_TRUE(b.popup.empty()) << "the restore shows no report";
        EXPECT_EQ(b.waitSeen, *c.text != 0);
    }
}

TEST_F(SearchBar, OptionsToggleWriteAndShowTheirState)
{
    box.hits["pia"] = 3;
    CSearchBoxModel model(box, false);
    for (auto [code, value] : {std::pair{kLoaderShowHits, "DBShowHits"}, std::pair{kLoaderVerbose, "DBHitsVerbose"},
                               std::pair{kLoaderComplete, "DBCompleteSearches"}}) {
        SCOPED_TRACE(value);
        // State gives 3 while an option is on and 1 while it is off. With nothing stored, the
        // three options start on.
        EXPECT_EQ(model.State(code), 3);
        EXPECT_EQ(model.Execute(code), 1);
        EXPECT_EQ(model.State(code), 1);
        // The default 7 is neither 0 nor 1, so a value that was not written can't pass for either
        // state.
        EXPECT_EQ(GetProfileInt(value, 7), 0);
        // A second model reads the options afresh, which shows that the switch was stored and not
        // just kept in the first one.
        CSearchBoxModel reread(box, false);
        EXPECT_EQ(reread.State(code), 1);
        // Switches the option back on, so the steps after the loop start with all three on.
        model.Execute(code);
        EXPECT_EQ(GetProfileInt(value, 7), 1);
    }
    // Clearing favourites is a command without an on or off state.
    EXPECT_EQ(model.State(kLoaderClearFavourites), 0);

    // Hits shown: a search captures and fills; a click anywhere ends the capture and hides.
    box.popup.clear();
    box.Type(model, "pia");
    model.OnTimer();
    EXPECT_TRUE(box.capturing);
    model.OnCapturedClick();
    EXPECT_FALSE(box.capturing);
    EXPECT_EQ(box.popup, (std::vector<std::string>{"fill", "hide"}));
    // Turned off: emptied; a search neither captures nor fills; turned on: shown again.
    box.popup.clear();
    model.Execute(kLoaderShowHits);
    // The field still holds "pia", which has hits, so only the option keeps this tick and the edit
    // notice from filling the popup. Either one would add an entry between "empty" and "again".
    model.OnTimer();
    model.OnEditNotice();
    EXPECT_FALSE(box.capturing);
    model.Execute(kLoaderShowHits);
    EXPECT_EQ(box.popup, (std::vector<std::string>{"empty", "again"}));
    // Short wording once verbose is off.
    box.popup.clear();
    model.Execute(kLoaderVerbose);
    model.OnTimer();
    EXPECT_EQ(box.popup, std::vector<std::string>{"fill short"});
    // Choosing a favourite searches it at once; without the database the popup hides.
    box.entries = {"pia", "strings"};
    box.popup.clear();
    box.searches.clear();
    model.OnChoose(1);
    EXPECT_EQ(box.searches, std::vector<std::string>{"strings"});
    EXPECT_EQ(GetProfileString("LastSearch", ""), "strings");
    box.databaseShown = false;
    model.OnChoose(0);
    // "strings" has 0 hits yet fills the popup, while "pia" with 3 hits hides it once the database
    // is gone: a missing report hides, not a count of 0.
    EXPECT_EQ(box.popup, (std::vector<std::string>{"fill short", "hide"}));
}

TEST(HitsPopup, LinesVerboseAndShort)
{
    SearchReport report;
    const auto add = [&](const char* text, std::int32_t count) {
        report.push_back(std::make_unique<QueryItem>(text, count));
    };
    // The report's first item is the total and becomes the last line, after the dashes. Its -3 is
    // shown as 0, so a negative marker does not reach the user.
    add("            ", -3);
    add("choir", kHitsBracketed);
    add("xq", kHitsIllegalWord);
    // A word that begins with a dot is a file type: it is shown in angle brackets and counted in
    // files. Counts of 1 and 5 cover the singular and the plural; the short form drops the noun.
    add(".WAV", 1);
    add(".WAV", 5);
    add("piano", 1);
    add("piano", 12);
    EXPECT_EQ(HitsPopupLines(report, true),
              (std::vector<std::string>{"<choir>", "[xq] Illegal search word", "<.WAV> 1 file under selected directory",
                                        "<.WAV> 5 files under selected directory", "piano 1 hit in database",
                                        "piano 12 hits in database", "---------", "Total Hits: 0"}));
    EXPECT_EQ(HitsPopupLines(report, false),
              (std::vector<std::string>{"<choir>", "xq", "<.WAV> (1)", "<.WAV> (5)", "piano (1)", "piano (12)", "---------",
                                        "Total Hits: 0"}));
    // The total line follows the first item, not the sum of the words: their counts 1, 5, 1 and 12
    // make 19, yet 17 is shown.
    report.front()->value = 17;
    EXPECT_EQ(HitsPopupLines(report, false).back(), "Total Hits: 17");
}

TEST(HitsPopup, PlaceAboveTheBox)
{
    // The first line is the longest with 25 characters: 26 x 6 = 156 wide when verbose, 26 x 7 =
    // 182 when short. The height is 3 x 13 + 10 = 49, and the popup ends 3 above the box: 200 - 3
    // - 49 = 148. For "a" alone 2 x 7 = 14 is too narrow, so the minimum 7 + 40 = 47 applies.
    const std::vector<std::string> lines = {"piano 12 hits in database", "---------", "Total Hits: 12"};
    // Verbose: (25 + 1) x (7 - 1) wide; short: the longest line at 7; three lines of 13, and 10.
    EXPECT_EQ(HitsPopupShown(lines, 7, 13, true, 60, 200), (PopupRect{60, 200 - 3 - 49, 156, 49}));
    EXPECT_EQ(HitsPopupShown(lines, 7, 13, false, 60, 200), (PopupRect{60, 148, 182, 49}));
    // A narrow report: the character width plus 40.
    EXPECT_EQ(HitsPopupShown({"a"}, 7, 13, false, 0, 100), (PopupRect{0, 100 - 3 - 23, 47, 23}));
    // Without a font: 3 and 14.
    EXPECT_EQ(HitsPopupShown(lines, 3, 14, false, 5, 300), (PopupRect{5, 300 - 3 - 52, 78, 52}));
    // Hiding keeps the left edge and the size and only moves the popup up: with its top at -59 and
    // a height of 49 it ends at -10, above the visible area.
    EXPECT_EQ(HitsPopupHidden(PopupRect{60, 148, 182, 49}), (PopupRect{60, -59, 182, 49}));
}

}  // namespace
