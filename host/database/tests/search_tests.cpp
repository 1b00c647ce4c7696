/*
 * Drives the query tree with in-memory data: a line becomes items through Feed or the real
 * ParseQuery, Lookup fills the pending words from a map of text sets and evaluates, and Result
 * turns the root's set back into text for comparison. The usual order is line, scope set, lookup,
 * result. The scope set follows the line because a changed file type drops the one already set,
 * and it precedes Lookup because Lookup ends with the evaluation. The flat cases work on file ids
 * alone, the others on files with their instruments.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "host/database/database.h"
#include "host/database/search.h"
#include "host/database/tests/set_text.h"

namespace {

using namespace orbi::db;
using orbi::db::testing::Describe;
using orbi::db::testing::Make;

// Feeds a line of space-separated tokens as the parser would: "(" ")" AND OR NOT, "*X" for
// words starting with X, ".WAV" the wave type, "#X" an ignored word, else a keyword.
void Feed(CSoundseekSearch& search, const std::string& line)
{
    // Splitting is by white space alone, so parentheses need blanks around them: "( PIANO )" is
    // three tokens, while "(PIANO" would be fed as a single keyword.
    std::istringstream in(line);
    std::string token;
    while (in >> token) {
        if (token == "(")
            search.OpenSet();
        else if (token == ")")
            search.CloseSet();
        else if (token == "AND" || token == "OR" || token == "NOT")
            search.AddOperator(std::make_unique<QueryItem>(token, token == "AND" ? 3 : token == "OR" ? 4 : 5));
        else if (token[0] == '*') {
            // A prefix word takes two calls, and the operator goes first so that the node holding
            // the word carries it when Lookup tests node->op.
            search.AddOperator(std::make_unique<QueryItem>("STARTS WITH", 6));
            search.AddWord(std::make_unique<QueryItem>(token.substr(1), 0));
        } else if (token == ".WAV")
            search.AddFileType(std::make_unique<QueryItem>(token, 70));
        else if (token[0] == '#')
            search.AddWord(std::make_unique<QueryItem>(token.substr(1), kNone));
        else
            search.AddWord(std::make_unique<QueryItem>(token, 0));
    }
}

// Looks the pending words up in `sets` (a prefix word's set under "*WORD") and evaluates.
void Lookup(CSoundseekSearch& search, const std::map<std::string, std::string>& sets)
{
    // NextPendingWord also leaves the node in search.pendingWord, which is where CombineInto puts
    // its result. The two calls must therefore alternate, one combined list for each node.
    while (CQueryTermNode* node = search.NextPendingWord()) {
        CResultSetList list;
        for (auto& word : node->words) {
            // The star keeps the two kinds of lookup apart: PIA as a prefix asks for "*PIA", as a
            // plain word for "PIA".
            const auto key = (node->op == kQueryContains ? "*" : "") + word->text;
            const auto it = sets.find(key);
            // A word missing from the map still adds an empty set, so the list holds one set per
            // word and an unknown word takes part in the AND or OR.
            auto set = Make(it == sets.end() ? "" : it->second);
            // The hit count goes to the twin, from where the report shows it, such as 3 for PIANO.
            // It has to be read before the move below, which leaves `set` null.
            if (word->twin)
                word->twin->value = set->Size();
            list.Append(std::move(set));
        }
        list.CombineInto(search);
    }
    // Needed even when the loop never ran: a line holding just a file type has no pending word,
    // yet its result is the scope set.
    search.Evaluate();
}

// No result at all gives "none", which keeps it distinct from an empty set, described as "".
std::string Result(CSoundseekSearch& search)
{
    CResultSet* result = search.GetResult();
    return result ? Describe(*result) : "none";
}

// The overlaps make each operator visible: PIANO and GRAND share 2 and 3, PIANO and ORGAN share 3,
// and FLUTE shares nothing. "*PIA" has file 8 beyond PIANO's own, so a prefix lookup can't pass
// for an exact one.
const std::map<std::string, std::string> kFlatWords = {
    {"PIANO", "1,2,3"}, {"ORGAN", "3,4"}, {"GRAND", "2,3,5"}, {"FLUTE", "6"}, {"*PIA", "1,2,3,8"},
};

TEST(QueryTree, EvaluatesLeftToRightWithSetsAndScope)
{
    struct Case {
        const char* line;
        const char* scope;
        const char* expected;
    };
    // Without parentheses the tree works from left to right: FLUTE OR ( PIANO ) GRAND is ({6} or
    // {1,2,3}) and {2,3,5}, giving 2,3, while nesting the right side keeps 6. Words after an
    // operator stay with it until something new starts, so PIANO NOT ORGAN FLUTE removes {3,4} and
    // {6} together. A leading NOT has nothing to subtract from and yields its own word's set.
    const Case cases[] = {
        {"PIANO", "1,2,3,4,5,6,7,8", "1,2,3"},
        {"PIANO GRAND", "1,2,3,4,5,6,7,8", "2,3"},
        {"PIANO AND GRAND", "1,2,3,4,5,6,7,8", "2,3"},
        {"*PIA", "1,2,3,4,5,6,7,8", "1,2,3,8"},
        {"PIANO OR ORGAN", "1,2,3,4,5,6,7,8", "1,2,3,4"},
        {"PIANO NOT GRAND", "1,2,3,4,5,6,7,8", "1"},
        {"( PIANO OR ORGAN ) GRAND", "1,2,3,4,5,6,7,8", "2,3"},
        {"GRAND ( PIANO OR ORGAN )", "1,2,3,4,5,6,7,8", "2,3"},
        {"FLUTE OR ( ( PIANO ) GRAND )", "1,2,3,4,5,6,7,8", "2,3,6"},
        {"FLUTE OR ( PIANO ) GRAND", "1,2,3,4,5,6,7,8", "2,3"},
        {"PIANO OR ORGAN FLUTE", "1,2,3,4,5,6,7,8", "1,2,3,4,6"},
        {"PIANO NOT ORGAN FLUTE", "1,2,3,4,5,6,7,8", "1,2"},
        {"PIANO NOT ( ORGAN )", "1,2,3,4,5,6,7,8", "1,2"},
        {"NOT ORGAN", "1,2,3,4,5,6,7,8", "3,4"},
        {"#THE PIANO", "1,2,3,4,5,6,7,8", "1,2,3"},
        {"PIANO ) ) GRAND", "1,2,3,4,5,6,7,8", "2,3"},
        // A plain line is limited to the scope; a structured one only by a leading file type.
        {"PIANO", "2,3,4", "2,3"},
        {"PIANO OR ORGAN", "2,3,4", "1,2,3,4"},
        {".WAV PIANO", "2,3,4", "2,3"},
        {"PIANO .WAV", "2,3,4", "1,2,3"},
        {".WAV", "2,4", "2,4"},
        {"NOT .WAV", "5,7", "5,7"},
    };
    for (const Case& c : cases) {
        CSoundseekSearch search;
        Feed(search, c.line);
        // Set after Feed: a line with .WAV changes the file type, which would discard a scope set
        // given earlier.
        search.SetScopeSet(Make(c.scope));
        Lookup(search, kFlatWords);
        EXPECT_EQ(Result(search), c.expected) << c.line;
    }
}

TEST(QueryTree, ReportListsTokensWithHitsAndTheNormalizedTotalFirst)
{
    CSoundseekSearch search;
    Feed(search, "#THE PIANO OR ORGAN .WAV");
    EXPECT_EQ(search.fileType, 70);
    EXPECT_EQ(search.fileTypeNegated, 0);
    EXPECT_TRUE(search.IsQuery());
    // Five files, so that the count shown for .WAV below, which is the size of the scope set,
    // differs from the other counts.
    search.SetScopeSet(Make("1,2,3,4,9"));
    Lookup(search, kFlatWords);
    // PIANO and ORGAN share file 3: the flat OR holds it twice until the root normalizes.
    EXPECT_EQ(Result(search), "1,2,3,4");
    std::vector<std::pair<std::string, std::int32_t>> report;
    for (const auto& item : search.GetReport())
        report.emplace_back(item->text, item->value);
    // The summary comes first under a blank text, followed by the items in typed order. The
    // ignored word keeps kNone and the operator -1, as neither is looked up. The total is 4 and
    // not 3 + 2, since the shared file counts once.
    const std::vector<std::pair<std::string, std::int32_t>> expected = {
        {"            ", 4}, {"THE", kNone}, {"PIANO", 3}, {"OR", -1}, {"ORGAN", 2}, {".WAV", 5}};
    EXPECT_EQ(report, expected);

    // A second evaluation keeps one summary.
    search.Evaluate();
    // Evaluating again must replace the summary; adding another would make seven entries.
    EXPECT_EQ(search.GetReport().size(), expected.size());
}

TEST(QueryTree, FileTypeAfterNotIsNegatedAndAChangeDropsTheScopeSet)
{
    CSoundseekSearch search;
    // The scope number goes first, because a change of number discards the scope set, as shown
    // further down.
    search.SetScope(7);
    search.SetScopeSet(Make("1,2"));
    EXPECT_FALSE(search.scopeStale);
    // The new type with its negation makes the held set obsolete: it is dropped, marked stale, and
    // the scope number falls back from 7 to the root.
    Feed(search, "NOT .WAV");
    EXPECT_EQ(search.fileTypeNegated, 1);
    EXPECT_TRUE(search.scopeStale);
    EXPECT_EQ(search.scope, kRootNumber);
    EXPECT_EQ(search.root->ScopeSet(), nullptr);

    search.SetScopeSet(Make("3"));
    search.SetFileTypeFilter(70, true);  // unchanged: kept
    EXPECT_NE(search.root->ScopeSet(), nullptr);
    search.SetScope(kRootNumber);  // same scope: kept
    EXPECT_NE(search.root->ScopeSet(), nullptr);
    // A different number drops the set and takes its count back to 0.
    search.SetScope(9);
    EXPECT_EQ(search.root->ScopeSet(), nullptr);
    EXPECT_EQ(search.scope, 9);
    EXPECT_EQ(search.scopeCount, 0);

    search.SetScopeSet(Make("3"));
    // Removing the type discards the set as well. The NOT left over from the line does not make a
    // query on its own.
    search.ClearFileType();
    EXPECT_EQ(search.root->ScopeSet(), nullptr);
    EXPECT_FALSE(search.fileTypeGiven);
    EXPECT_FALSE(search.IsQuery());

    // A keyword between NOT and the type: the type is not negated.
    CSoundseekSearch other;
    Feed(other, "NOT ORGAN .WAV");
    EXPECT_EQ(other.fileTypeNegated, 0);
}

TEST(QueryTree, NestingIsBoundedAndDeepLinesStillEvaluate)
{
    CSoundseekSearch search;
    std::string line;
    // No set is closed afterwards, so this also covers evaluating sets that are still open.
    for (int i = 0; i < 20000; ++i)
        line += "( ";
    Feed(search, line + "PIANO");
    int depth = 0;
    // Follows the chain of open sets down from the root. The type is tested before the cast, which
    // makes the cast valid; the walk ends at the first node that is not a set.
    for (CQueryNode* node = search.root->current; node && node->type == kSetNode;
         node = static_cast<CQuerySetNode*>(node)->current)
        ++depth;
    // Openings beyond the limit add no level, yet PIANO still lands in the innermost set and is
    // found below.
    EXPECT_EQ(depth, kMaxQueryNesting);
    search.SetScopeSet(Make("1,2,3"));
    Lookup(search, kFlatWords);
    EXPECT_EQ(Result(search), "1,2,3");
    // Printing has to cope with the deepest permitted tree too.
    EXPECT_FALSE(search.Dump().empty());
}

TEST(QueryTree, PerInstrumentNotRemovesMatchingInstrumentsThenTheFile)
{
    const std::map<std::string, std::string> words = {
        {"PIANO", "1:10,11;2:20;4:"}, {"GRAND", "1:11;2:20;3:30"}, {"ORGAN", "4:"}};
    struct Case {
        const char* line;
        const char* expected;
    };
    // PIANO NOT GRAND takes instrument 11 from file 1, leaving 1:10. File 2 loses 20, its sole
    // instrument, and disappears; file 4 is not in GRAND and stays. In PIANO NOT ORGAN, file 4 has
    // no instruments on either side, so the match removes the file itself.
    const Case cases[] = {
        {"PIANO", "1:10,11;2:20;4:"},
        {"PIANO GRAND", "1:11;2:20"},
        {"PIANO NOT GRAND", "1:10;4:"},
        {"PIANO NOT ORGAN", "1:10,11;2:20"},
        {"GRAND OR ORGAN", "1:11;2:20;3:30;4:"},
    };
    for (const Case& c : cases) {
        CSoundseekSearch search;
        // Turned off before the lookup, so that sets are combined by instrument and not by file.
        search.showAllInstruments = false;
        Feed(search, c.line);
        search.SetScopeSet(Make("1:10,11;2:20;3:30;4:"));
        Lookup(search, words);
        EXPECT_EQ(Result(search), c.expected) << c.line;
    }
}

TEST(ResultSetList, CombineIntoUsesTheNodesOperatorWithNotAsOr)
{
    struct Case {
        const char* line;
        bool showAll;
        std::vector<std::string> sets;
        const char* expected;
    };
    // The sets are handed over directly, so the words of a line matter just by their number and
    // operator. A single set comes out sorted and without duplicates, "7,5,7" becoming "5,7". OR
    // and NOT append flat sets and keep duplicates, "5,7,7,9", while per-instrument sets merge by
    // file: 1:10 and 1:11 give 1:10,11.
    const Case cases[] = {
        {"A", true, {"7,5,7"}, "5,7"},
        {"A B", true, {"9,5,7", "7,9,11"}, "7,9"},
        {"NOT A B", true, {"5,7", "7,9"}, "5,7,7,9"},
        {"OR A B", true, {"5,7", "7,9"}, "5,7,7,9"},
        {"NOT A B", false, {"1:10;2:20", "1:11;3:"}, "1:10,11;2:20;3:"},
        {"A B", false, {"1:10,11;2:20", "1:11;3:"}, "1:11"},
    };
    for (const Case& c : cases) {
        CSoundseekSearch search;
        search.showAllInstruments = c.showAll;
        Feed(search, c.line);
        // Must run before CombineInto, which works on the pending node this call selects.
        ASSERT_NE(search.NextPendingWord(), nullptr) << c.line;
        CResultSetList list;
        for (const auto& text : c.sets)
            list.Append(Make(text));
        list.CombineInto(search);
        ASSERT_NE(search.pendingWord->Result(), nullptr) << c.line;
        EXPECT_EQ(Describe(*search.pendingWord->Result()), c.expected) << c.line;
    }
}

using Report = std::vector<std::pair<std::string, std::int32_t>>;

// Copies text and value out of the items, which are held by pointer, so that a comparison looks at
// contents and not at addresses.
Report ReportOf(CSoundseekSearch& search)
{
    Report report;
    for (const auto& item : search.GetReport())
        report.emplace_back(item->text, item->value);
    return report;
}

TEST(ParseQuery, TokensBecomeItemsAndTheTreeEvaluatesThem)
{
    constexpr std::int32_t kOff = kNone;
    // A token of this length ends the parse: in the cases below neither it nor anything after it
    // becomes an item. As the first token it leaves an empty query, whose result is the whole
    // scope.
    const std::string longToken(65, 'X');
    struct Case {
        std::string line;
        Report report;  // after the lookups, summary first
        const char* expected;
    };
    // Three spellings of a prefix give the same two items. Comma and slash separate like a blank,
    // so piano,grand/organ is {1,2,3} and {2,3,5} and {3,4}, which is 3. An ignored word shows in
    // the report when it stands in the line, but not when it is alone in parentheses. Of two file
    // types the first counts and the second leaves no item.
    const Case cases[] = {
        {"piano", {{"            ", 3}, {"PIANO", 3}}, "1,2,3"},
        {"PIA*", {{"            ", 4}, {"STARTS WITH", -1}, {"PIA", 4}}, "1,2,3,8"},
        {"*pia", {{"            ", 4}, {"STARTS WITH", -1}, {"PIA", 4}}, "1,2,3,8"},
        {"CONTAINS PIA", {{"            ", 4}, {"STARTS WITH", -1}, {"PIA", 4}}, "1,2,3,8"},
        {"(PIANO OR ORGAN) GRAND", {{"            ", 2}, {"PIANO", 3}, {"OR", -1}, {"ORGAN", 2}, {"GRAND", 3}},
            "2,3"},
        {"FLUTE OR ((PIANO) GRAND)", {{"            ", 3}, {"FLUTE", 1}, {"OR", -1}, {"PIANO", 3}, {"GRAND", 3}},
            "2,3,6"},
        {"piano,grand/organ", {{"            ", 1}, {"PIANO", 3}, {"GRAND", 3}, {"ORGAN", 2}}, "3"},
        {"THE PIANO", {{"            ", 3}, {"THE", kOff}, {"PIANO", 3}}, "1,2,3"},
        {"X PIANO", {{"            ", 3}, {"X", kOff}, {"PIANO", 3}}, "1,2,3"},
        {"PIANO (THE)", {{"            ", 3}, {"PIANO", 3}}, "1,2,3"},
        {"PIANO .WAV .ORB", {{"            ", 3}, {"PIANO", 3}, {".WAV", 8}}, "1,2,3"},
        {"PIANO " + longToken + " GRAND", {{"            ", 3}, {"PIANO", 3}}, "1,2,3"},
        {longToken + " PIANO", {{"            ", 8}}, "1,2,3,4,5,6,7,8"},
    };
    for (const Case& c : cases) {
        CSoundseekSearch search;
        CSoundseekDatabase::ParseQuery(c.line, search);
        search.SetScopeSet(Make("1,2,3,4,5,6,7,8"));
        Lookup(search, kFlatWords);
        EXPECT_EQ(ReportOf(search), c.report) << c.line;
        EXPECT_EQ(Result(search), c.expected) << c.line;
    }
}

TEST(ParseQuery, FileTypeOfTheLine)
{
    CSoundseekSearch search;
    CSoundseekDatabase::ParseQuery("NOT *.wav", search);
    EXPECT_EQ(search.fileType, 70);
    EXPECT_EQ(search.fileTypeNegated, 1);
    EXPECT_TRUE(search.IsQuery());

    // The next line keeps a file type; then one without drops it.
    search.ClearWords();
    // The first of two types wins, here 30 over 70, and the negation left by the previous line is
    // reset with it.
    CSoundseekDatabase::ParseQuery(".ORB .WAV PIANO", search);
    EXPECT_EQ(search.fileType, 30);
    EXPECT_EQ(search.fileTypeNegated, 0);
    search.ClearWords();
    CSoundseekDatabase::ParseQuery("PIANO", search);
    EXPECT_FALSE(search.fileTypeGiven);
    EXPECT_EQ(search.fileType, 0);

    // An empty line changes nothing; a line of one unknown type adds no file type.
    CSoundseekDatabase::ParseQuery("", search);
    // Still true because the PIANO of the line before is in the tree; the empty line did not clear
    // it.
    EXPECT_TRUE(search.IsQuery());
    search.ClearWords();
    CSoundseekDatabase::ParseQuery(".XYZ", search);
    // The unknown type does not turn into a keyword either, so nothing is left to search for.
    EXPECT_FALSE(search.IsQuery());
}

TEST(QueryTree, OperatorNames)
{
    // The error cases take gaps within the range, 1 and 7, and a value beyond each end, -1 and 13.
    const std::pair<int, const char*> names[] = {{0, "NONE"}, {2, "UNCONDITIONAL"}, {3, "AND"}, {4, "OR"},
        {5, "NOT"}, {6, "CONTAINS"}, {9, "BEFORE"}, {10, "AFTER"}, {11, "OPEN SET"}, {12, "CLOSE SET"},
        {1, "Error"}, {7, "Error"}, {13, "Error"}, {-1, "Error"}};
    for (const auto& [code, name] : names)
        EXPECT_STREQ(QueryOperatorName(code), name) << code;
}

}  // namespace
