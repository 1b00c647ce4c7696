// The macro dialogs' rules: the save checks in order, the list's texts, sorting, renaming and
// deleting, the hot-key control's chords and the frame's match.
#include <gtest/gtest.h>

#include "editor/models/macro_rules.h"

namespace {

using namespace orbiedit;

constexpr std::uint16_t kRight = 0x27;

std::unique_ptr<CArtMacro> Macro(const std::string& name, std::uint32_t mask = 63, std::uint16_t key = 0,
                                 std::uint16_t mods = 0)
{
    auto m = std::make_unique<CArtMacro>();
    m->name = name;
    m->includeMask = mask;
    m->hotKey = key;
    m->modifiers = mods;
    return m;
}

struct Asker {
    bool answer = true;
    std::vector<std::string> asked;
    std::function<bool(const std::string&)> fn()
    {
        return [this](const std::string& q) {
            asked.push_back(q);
            return answer;
        };
    }
};

TEST(MacroSave, TheFiveChecksInOrder)
{
    MacroList list;
    list.push_back(Macro("Strings", 63, 'S', kHotCtrl | kHotShift));
    list.push_back(Macro("Brass", 1, 'B', kHotShift));
    Asker ask;
    const auto check = [&](std::string name, std::uint32_t mask, std::uint16_t key, std::uint16_t mods) {
        return CheckSaveMacro(list, {std::move(name), mask, key, mods}, ask.fn());
    };

    SaveMacroVerdict v = check("", 63, 0, 0);
    EXPECT_FALSE(v.accepted);
    EXPECT_EQ(v.message, "To save a macro you must give it a name.");
    EXPECT_EQ(v.focus, SaveFocus::Name);

    // Another letter case asks and replaces; the question names the stored macro.
    v = check("STRINGS", 63, 'S', kHotCtrl | kHotShift);
    EXPECT_TRUE(v.accepted) << v.message;
    EXPECT_EQ(v.replaceIndex, 0) << "its own hot key is no conflict";
    ASSERT_EQ(ask.asked.size(), 1u);
    EXPECT_EQ(ask.asked[0], "Replace existing macro \"Strings\"?");
    ask.answer = false;
    v = check("strings", 63, 0, 0);
    EXPECT_FALSE(v.accepted);
    EXPECT_TRUE(v.message.empty()) << "No keeps the dialog open without a message";

    // A name that only begins an existing one adds a macro without asking.
    ask.asked.clear();
    v = check("Str", 63, 0, 0);
    EXPECT_TRUE(v.accepted);
    EXPECT_EQ(v.replaceIndex, -1);
    EXPECT_TRUE(ask.asked.empty());

    // Bare arrows (with or without the extended bit) are refused, Shift plus an arrow is not.
    for (std::uint16_t mods : {std::uint16_t(0), kHotExtended}) {
        v = check("New", 63, kRight, mods);
        EXPECT_EQ(v.message, "The arrow keys are reserved for window navigation.");
    }
    EXPECT_TRUE(check("New", 63, kRight, kHotShift | kHotExtended).accepted);

    // A key in use by another macro; the extended bit does not tell two chords apart.
    v = check("New", 63, 'B', kHotShift | kHotExtended);
    EXPECT_EQ(v.message, "That hotkey is already in use by another macro (\"Brass\").");
    EXPECT_TRUE(check("New", 63, 'B', kHotCtrl).accepted);

    v = check("New", 0, 0, 0);
    EXPECT_EQ(v.message, "You must check at least one parameter set.");
    EXPECT_EQ(v.focus, SaveFocus::FirstBox);
    // The order: the name comes before the arrow, the arrow before the mask.
    EXPECT_EQ(check("", 0, kRight, 0).message, "To save a macro you must give it a name.");
    EXPECT_EQ(check("New", 0, kRight, 0).message, "The arrow keys are reserved for window navigation.");
}

TEST(MacroSave, StoringReplacesByNameInAnyCaseAndTakesTheNameAsTyped)
{
    MacroList list;
    list.push_back(Macro("Strings", 1, 'S', kHotCtrl));
    CVoxSubregion cell;
    cell.Eg1().attack = 2.5;
    EXPECT_EQ(StoreMacro(list, {"STRINGS", 6, 'T', kHotShift}, cell), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name, "STRINGS");
    EXPECT_EQ(list[0]->includeMask, 6u);
    EXPECT_EQ(list[0]->hotKey, 'T');
    EXPECT_EQ(list[0]->modifiers, kHotShift);
    EXPECT_DOUBLE_EQ(list[0]->articulation.Eg1().attack, 2.5);
    EXPECT_EQ(StoreMacro(list, {"STRING", 1, 0, 0}, cell), 1);
    EXPECT_EQ(list.size(), 2u);
}

TEST(MacroList, HotKeyAndIncludesTexts)
{
    EXPECT_EQ(HotKeyText(kRight, kHotShift | kHotExtended), "Shift+Right");
    EXPECT_EQ(HotKeyText('M', kHotCtrl | kHotShift | kHotAlt), "Ctrl+Shift+Alt+M");
    EXPECT_EQ(HotKeyText(0x70, 0), "F1");
    EXPECT_EQ(HotKeyText(0, kHotCtrl), "");
    struct Case {
        std::uint32_t mask;
        const char* text;
    };
    for (const Case& c : {Case{63, "All"}, Case{kMacroEg1Lfo1 | kMacroFilter, "EG1/LFO1,Filter"},
                          Case{kMacroMixLayer | kMacroEg2Lfo2, "EG2/LFO2,Layer/mix"},
                          Case{kMacroResponse | kMacroFilter | kMacroEg3Lfo3, "EG3/LFO3,Filter,Response"}, Case{0, ""}})
        EXPECT_EQ(IncludesText(c.mask), c.text) << c.mask;
}

TEST(MacroList, SortOrders)
{
    MacroList list;
    list.push_back(Macro("beta", 3, 'B', kHotCtrl));
    list.push_back(Macro("Alpha", 3, 'Z', 0));
    list.push_back(Macro("gamma", 1, 'C', kHotShift));
    list.push_back(Macro("delta", 63, 'A', 0));
    const auto names = [&](MacroColumn column) {
        std::vector<const CArtMacro*> rows;
        for (const auto& m : list)
            rows.push_back(m.get());
        SortMacroRows(rows, column);
        std::string out;
        for (const CArtMacro* m : rows)
            out += m->name + " ";
        return out;
    };
    EXPECT_EQ(names(MacroColumn::Name), "Alpha beta delta gamma ");
    EXPECT_EQ(names(MacroColumn::HotKey), "delta Alpha gamma beta ") << "no modifiers first, by key code";
    EXPECT_EQ(names(MacroColumn::Includes), "gamma Alpha beta delta ");
}

TEST(MacroList, RenameRules)
{
    MacroList list;
    list.push_back(Macro("One", 63, 'A', kHotShift));
    list.push_back(Macro("Two", 63, 'B', kHotShift));
    list.push_back(Macro("Three", 63, 0, 0));
    Asker ask;
    std::vector<std::string> told;
    const auto tell = [&](const std::string& s) { told.push_back(s); };

    // Another macro's name in other case: no question.
    EXPECT_TRUE(RenameMacro(list, 2, "TWO", 0, 0, ask.fn(), tell));
    EXPECT_TRUE(ask.asked.empty());
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]->name, "TWO");

    // A hot key in use refuses before the name is looked at.
    EXPECT_FALSE(RenameMacro(list, 2, "One", 'A', kHotShift, ask.fn(), tell));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "That hotkey is already in use by another macro (\"One\").");
    EXPECT_TRUE(ask.asked.empty());

    // The same case asks; No changes nothing, Yes removes the other macro.
    ask.answer = false;
    EXPECT_FALSE(RenameMacro(list, 2, "One", 'Q', 0, ask.fn(), tell));
    ASSERT_EQ(ask.asked.size(), 1u);
    EXPECT_EQ(ask.asked[0], "Overwrite existing macro \"One\"?");
    EXPECT_EQ(list[2]->name, "TWO");
    ask.answer = true;
    EXPECT_TRUE(RenameMacro(list, 2, "One", 'Q', 0, ask.fn(), tell));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, "Two");
    EXPECT_EQ(list[1]->name, "One");
    EXPECT_EQ(list[1]->hotKey, 'Q');
}

TEST(MacroList, DeleteSelectsTheNextOrTheNewLastRow)
{
    MacroList list;
    for (const char* n : {"a", "b", "c"})
        list.push_back(Macro(n));
    std::vector<const CArtMacro*> rows = {list[2].get(), list[0].get(), list[1].get()};  // sorted some way
    EXPECT_EQ(DeleteMacroRow(list, rows, 0), 0);  // "c" goes, "a" is now row 0
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(rows[0]->name, "a");
    EXPECT_EQ(DeleteMacroRow(list, rows, 1), 0) << "the last row: the new last is selected";
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name, "a");
    EXPECT_EQ(DeleteMacroRow(list, rows, 0), -1) << "the only row leaves an empty list";
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(rows.empty());
}

TEST(MacroHotKeys, ChordRulesAndMatching)
{
    // The save dialog takes Ctrl alone and Alt alone as no modifier; the edit dialog any chord.
    EXPECT_EQ(FilterHotKeyModifiers(kHotCtrl, true), 0);
    EXPECT_EQ(FilterHotKeyModifiers(kHotAlt | kHotExtended, true), kHotExtended);
    EXPECT_EQ(FilterHotKeyModifiers(kHotCtrl | kHotShift, true), kHotCtrl | kHotShift);
    EXPECT_EQ(FilterHotKeyModifiers(kHotCtrl, false), kHotCtrl);

    MacroList list;
    list.push_back(Macro("first", 63, kRight, kHotShift | kHotExtended));
    list.push_back(Macro("second", 63, kRight, kHotShift));
    list.push_back(Macro("ctrl", 63, 'K', kHotCtrl));
    // Shift+Right as typed: the stored extended bit does not keep it from firing; list order.
    EXPECT_EQ(MatchHotKey(list, kRight, kHotShift), 0);
    EXPECT_EQ(MatchHotKey(list, kRight, 0), -1);
    EXPECT_EQ(MatchHotKey(list, kRight, kHotShift | kHotCtrl), -1);
    EXPECT_EQ(MatchHotKey(list, 'K', kHotCtrl), 2);
    EXPECT_EQ(MatchHotKey(list, 0, 0), -1);

    EXPECT_FALSE(HotKeyMayFire(true, false, kHotCtrl)) << "never under a modal dialog";
    EXPECT_FALSE(HotKeyMayFire(false, true, kHotShift)) << "Shift in a text field types";
    EXPECT_TRUE(HotKeyMayFire(false, true, kHotCtrl));
    EXPECT_TRUE(HotKeyMayFire(false, true, kHotAlt));
    EXPECT_TRUE(HotKeyMayFire(false, false, kHotShift));
}

}  // namespace
