// The articulation macros' dialog rules without Qt: the save dialog's checks, the list
// dialog's texts, sorting, renaming and deleting, the hot-key control's chord rules and the
// main frame's hot-key match.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/document/macro_file.h"

namespace orbiedit {

// Names compared without regard to (ASCII) case.
bool SameMacroName(std::string_view a, std::string_view b);
// The first macro of that name without regard to case; -1 when none.
int FindMacroByName(const MacroList& list, std::string_view name);

// The six check boxes in the save dialog's order (also the order of the "Includes" texts).
struct IncludeBox {
    std::uint32_t bit;
    const char* label;  // check box
    int id;
    const char* listText;  // "Includes" column
};
const std::vector<IncludeBox>& IncludeBoxes();

// --- Save dialog (272) ---------------------------------------------------------------------
struct SaveMacroInput {
    std::string name;
    std::uint32_t includeMask = 0;
    std::uint16_t hotKey = 0;
    std::uint16_t modifiers = 0;
};
enum class SaveFocus { None, Name, FirstBox };
struct SaveMacroVerdict {
    bool accepted = false;
    std::string message;  // shown when refused (empty after a "No" to the replace question)
    SaveFocus focus = SaveFocus::None;
    int replaceIndex = -1;  // the macro that is replaced, -1 for a new one
};
// The five checks of "Save" in order; `askYesNo` asks the replace question (true = Yes).
SaveMacroVerdict CheckSaveMacro(const MacroList& list, const SaveMacroInput& input,
                                const std::function<bool(const std::string&)>& askYesNo);
// What the main frame does after "Save": reuses the macro of that name (any case) or adds
// one; it takes the name as typed, a copy of `cell`, mask, hot key and modifiers. Returns
// the macro's index.
int StoreMacro(MacroList& list, const SaveMacroInput& input, const CVoxSubregion& cell);

// --- List dialog (271) ---------------------------------------------------------------------
// "Ctrl+", "Shift+", "Alt+" (those set) and the key's name (at most 18 characters); empty
// without a key.
std::string HotKeyText(std::uint16_t key, std::uint16_t modifiers);
// "All", or the set bits' texts in the table's order joined by commas.
std::string IncludesText(std::uint32_t mask);

enum class MacroColumn { Name = 0, HotKey = 1, Includes = 2 };
// Sorts rows (macros of the working list) ascending by the column's order.
void SortMacroRows(std::vector<const CArtMacro*>& rows, MacroColumn column);

// After the edit dialog's OK on macro `edited` of the working list: the first rule that
// applies decides (a hot key in use refuses; the exact name of another macro asks to
// overwrite and removes it on Yes). `tell` shows a refusal. True when the list changed.
bool RenameMacro(MacroList& list, int edited, const std::string& newName, std::uint16_t hotKey,
                 std::uint16_t modifiers, const std::function<bool(const std::string&)>& askYesNo,
                 const std::function<void(const std::string&)>& tell);

// Removes the macro shown in `row` of `rows` from the list and the rows; returns the row to
// select next (the same position, or the new last row; -1 when none is left).
int DeleteMacroRow(MacroList& list, std::vector<const CArtMacro*>& rows, int row);

// --- Hot keys ------------------------------------------------------------------------------
// A chord typed into the hot-key control. With `refuseCtrlOrAltAlone` (the save dialog) a key
// typed with only Ctrl or only Alt is taken without modifier (the extended bit stays).
std::uint16_t FilterHotKeyModifiers(std::uint16_t modifiers, bool refuseCtrlOrAltAlone);

// The first macro, in list order, whose key is `key` and whose Shift, Ctrl and Alt bits equal
// `chord`'s (the extended-key bit is not compared); -1 when none.
int MatchHotKey(const MacroList& list, std::uint16_t key, std::uint16_t chord);

// Whether a key press may fire a macro at all: never while a modal dialog is up; in a text
// field only with Ctrl or Alt.
bool HotKeyMayFire(bool modalUp, bool inTextField, std::uint16_t chord);

}  // namespace orbiedit
