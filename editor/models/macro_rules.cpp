/*
 * Decides what the macro dialogs and hot keys may do to a macro list, with plain functions whose
 * only stored data is one constant table. Saving takes two steps: CheckSaveMacro judges the input
 * without touching the list, then StoreMacro changes it, looking the name up again instead of
 * taking the verdict's index. Renaming and deleting check and change in a single call. Questions
 * and refusals leave through callbacks or a returned message. Conflict checks and key-press
 * matching compare chords by the same masked modifier bits, so a chord refused as a duplicate is
 * one that would also match.
 */
#include "editor/models/macro_rules.h"

#include <algorithm>
#include <cctype>

#include "host/core/ui/rules/menu_rules.h"

namespace orbiedit {
namespace {

// Three-way compare giving -1, 0 or 1. The shared length is compared first; if it is equal, the
// shorter string sorts first, so "Pad" comes before "pad 2".
int CompareNoCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // std::tolower is undefined for negative values other than EOF, so bytes above 127 go
        // through unsigned char first.
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Key 0 means no hot key, so macros without one do not conflict with each other.
bool SameChord(std::uint16_t key, std::uint16_t modifiers, const CArtMacro& other)
{
    return key != 0 && other.hotKey == key && (other.modifiers & kHotChordBits) == (modifiers & kHotChordBits);
}

std::string InUseText(const CArtMacro& other)
{
    return "That hotkey is already in use by another macro (\"" + other.name + "\").";
}

}  // namespace

bool SameMacroName(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

int FindMacroByName(const MacroList& list, std::string_view name)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (SameMacroName(list[i]->name, name))
            return static_cast<int>(i);
    return -1;
}

// Each listText must end in a comma, because IncludesText joins the texts by appending them and
// then drops the last character.
const std::vector<IncludeBox>& IncludeBoxes()
{
    static const std::vector<IncludeBox> boxes = {
        {kMacroEg1Lfo1, "EG1/LFO1", 1773, "EG1/LFO1,"}, {kMacroEg2Lfo2, "EG2/LFO2", 1775, "EG2/LFO2,"},
        {kMacroEg3Lfo3, "EG3/LFO3", 1777, "EG3/LFO3,"}, {kMacroFilter, "Filter", 1774, "Filter,"},
        {kMacroResponse, "Response", 1776, "Response,"}, {kMacroMixLayer, "Mix/layer", 1778, "Layer/mix,"},
    };
    return boxes;
}

// The replace question comes before the hot-key and parameter-set checks, so a Yes can still be
// followed by a refusal. In that case replaceIndex stays set; only `accepted` tells whether to
// store.
SaveMacroVerdict CheckSaveMacro(const MacroList& list, const SaveMacroInput& input,
                                const std::function<bool(const std::string&)>& askYesNo)
{
    SaveMacroVerdict verdict;
    if (input.name.empty()) {
        verdict.message = "To save a macro you must give it a name.";
        verdict.focus = SaveFocus::Name;
        return verdict;
    }
    verdict.replaceIndex = FindMacroByName(list, input.name);
    if (verdict.replaceIndex >= 0 &&
        !askYesNo("Replace existing macro \"" + list[static_cast<std::size_t>(verdict.replaceIndex)]->name + "\"?")) {
        verdict.replaceIndex = -1;
        return verdict;
    }
    // 37 to 40 are the virtual keys Left, Up, Right and Down. An arrow is refused when it has no
    // modifier besides the extended bit; Ctrl+Left passes this check.
    if (input.hotKey >= 37 && input.hotKey <= 40 && (input.modifiers & ~kHotExtended) == 0) {
        verdict.message = "The arrow keys are reserved for window navigation.";
        return verdict;
    }
    // The macro about to be replaced is skipped, so saving it again under its own hot key is no
    // conflict.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (static_cast<int>(i) != verdict.replaceIndex && SameChord(input.hotKey, input.modifiers, *list[i])) {
            verdict.message = InUseText(*list[i]);
            return verdict;
        }
    if ((input.includeMask & kMacroAllPages) == 0) {
        verdict.message = "You must check at least one parameter set.";
        verdict.focus = SaveFocus::FirstBox;
        return verdict;
    }
    verdict.accepted = true;
    return verdict;
}

// Runs none of CheckSaveMacro's checks, so call it only after an accepted verdict. An existing
// macro keeps its place in the list; a new one goes to the end.
int StoreMacro(MacroList& list, const SaveMacroInput& input, const CVoxSubregion& cell)
{
    int index = FindMacroByName(list, input.name);
    if (index < 0) {
        list.push_back(std::make_unique<CArtMacro>());
        index = static_cast<int>(list.size()) - 1;
    }
    CArtMacro& macro = *list[static_cast<std::size_t>(index)];
    macro.name = CutUtf8(input.name, kMacroNameBytes);
    macro.articulation = cell;
    macro.includeMask = input.includeMask;
    macro.hotKey = input.hotKey;
    macro.modifiers = input.modifiers;
    return index;
}

std::string HotKeyText(std::uint16_t key, std::uint16_t modifiers)
{
    if (key == 0)
        return {};
    std::string text;
    if (modifiers & kHotCtrl)
        text += "Ctrl+";
    if (modifiers & kHotShift)
        text += "Shift+";
    if (modifiers & kHotAlt)
        text += "Alt+";
    return text + orbi::host::VirtualKeyName(key).substr(0, 18);
}

// With only the Filter and Response bits set, the loop builds "Filter,Response," and the result is
// "Filter,Response".
std::string IncludesText(std::uint32_t mask)
{
    if ((mask & kMacroAllPages) == kMacroAllPages)
        return "All";
    std::string text;
    for (const IncludeBox& box : IncludeBoxes())
        if (mask & box.bit)
            text += box.listText;
    // A mask without a known bit leaves the text empty, and pop_back on an empty string is
    // undefined.
    if (!text.empty())
        text.pop_back();
    return text;
}

void SortMacroRows(std::vector<const CArtMacro*>& rows, MacroColumn column)
{
    // The stable sort keeps rows that compare equal in their previous order.
    std::stable_sort(rows.begin(), rows.end(), [column](const CArtMacro* a, const CArtMacro* b) {
        switch (column) {
        case MacroColumn::Name:
            return CompareNoCase(a->name, b->name) < 0;
        case MacroColumn::HotKey:
            // The modifier value is the first key and includes the extended bit, so rows group by
            // modifiers before they order by key code.
            if (a->modifiers != b->modifiers)
                return a->modifiers < b->modifiers;
            return a->hotKey < b->hotKey;
        case MacroColumn::Includes:
            if (a->includeMask != b->includeMask)
                return a->includeMask < b->includeMask;
            return CompareNoCase(a->name, b->name) < 0;
        }
        return false;
    });
}

bool RenameMacro(MacroList& list, int edited, const std::string& newName, std::uint16_t hotKey,
                 std::uint16_t modifiers, const std::function<bool(const std::string&)>& askYesNo,
                 const std::function<void(const std::string&)>& tell)
{
    if (edited < 0 || edited >= static_cast<int>(list.size()))
        return false;
    // Cut before comparing, because stored names are cut to the same length.
    const std::string name = CutUtf8(newName, kMacroNameBytes);
    int overwrite = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (static_cast<int>(i) == edited)
            continue;
        // For each macro the chord is tested before the name, so a macro that matches both refuses
        // the rename without asking to overwrite.
        if (SameChord(hotKey, modifiers, *list[i])) {
            tell(InUseText(*list[i]));
            return false;
        }
        if (list[i]->name == name) {
            if (!askYesNo("Overwrite existing macro \"" + name + "\"?"))
                return false;
            overwrite = static_cast<int>(i);
            break;
        }
    }
    CArtMacro& macro = *list[static_cast<std::size_t>(edited)];
    macro.name = name;
    macro.hotKey = hotKey;
    macro.modifiers = modifiers;
    // Erased last, since it shifts the later indexes. With edited 3 and overwrite 1 the renamed
    // macro ends up at 2, so callers must not reuse `edited` after a successful rename.
    if (overwrite >= 0)
        list.erase(list.begin() + overwrite);
    return true;
}

int DeleteMacroRow(MacroList& list, std::vector<const CArtMacro*>& rows, int row)
{
    // Nothing is deleted for a row out of range; the nearest valid row is returned. With three
    // rows, -1 gives 0 and 5 gives 2.
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return rows.empty() ? -1 : std::min(std::max(row, 0), static_cast<int>(rows.size()) - 1);
    const CArtMacro* gone = rows[static_cast<std::size_t>(row)];
    rows.erase(rows.begin() + row);
    // Matched by address, since sorted rows need not follow the list's order. The list owns the
    // macro, so this destroys it; its row pointer has to go as well.
    list.erase(std::remove_if(list.begin(), list.end(), [gone](const auto& m) { return m.get() == gone; }), list.end());
    if (rows.empty())
        return -1;
    return std::min(row, static_cast<int>(rows.size()) - 1);
}

std::uint16_t FilterHotKeyModifiers(std::uint16_t modifiers, bool refuseCtrlOrAltAlone)
{
    const std::uint16_t chord = modifiers & kHotChordBits;
    // Only exactly Ctrl or exactly Alt is stripped; Ctrl+Shift or Ctrl+Alt comes back unchanged.
    if (refuseCtrlOrAltAlone && (chord == kHotCtrl || chord == kHotAlt))
        return modifiers & kHotExtended;
    return modifiers;
}

int MatchHotKey(const MacroList& list, std::uint16_t key, std::uint16_t chord)
{
    // Macros without a hot key store 0 and would otherwise match.
    if (key == 0)
        return -1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->hotKey == key && (list[i]->modifiers & kHotChordBits) == (chord & kHotChordBits))
            return static_cast<int>(i);
    return -1;
}

// Shift alone does not count in a text field, where Shift with a key is ordinary typing.
bool HotKeyMayFire(bool modalUp, bool inTextField, std::uint16_t chord)
{
    if (modalUp)
        return false;
    return !inTextField || (chord & (kHotCtrl | kHotAlt)) != 0;
}

}  // namespace orbiedit
