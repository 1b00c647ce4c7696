// The logic of the mixer pages' popups: effect choice, aux send level, MIDI automation and
// output choice. Each popup's window (Qt) shows these lists and feeds the user's input here;
// a popup that loses the focus hides and applies nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/ports/dsp/dsp_common.h"
#include "host/ports/dsp/dsp_engine.h"

namespace orbi::dsp {

// --- Effect choice -------------------------------------------------------------------------------
inline constexpr int kChoiceLastInsertOnly = -2;  // "You can only modify the last insert."
inline constexpr int kChoiceRemove = -1;           // "Remove...."
inline constexpr int kChoiceNone = 0;              // "Sorry no effects available" / no change
inline constexpr int kChoiceEffect = 1;            // an installed effect

struct EffectChoiceItem {
    int data = kChoiceNone;
    EffectRef effect = nullptr;  // the installed effect for kChoiceEffect
    std::string text;
};

enum class PageVariant { Inputs, AuxBusses };

// The list for slot `slot` of `stage`: only effects an installed editor component edits.
std::vector<EffectChoiceItem> BuildEffectChoice(const CDspEngine* engine, const CDspEditorList* editors,
                                                StageRef stage, int slot, PageVariant variant);

// What the popup does with its list; `apply` is the page's apply (strip, slot, item).
class CEffectChoicePopup {
public:
    using Apply = std::function<void(int strip, int slot, const EffectChoiceItem& item)>;

    void Show(std::vector<EffectChoiceItem> items, int strip, int slot);
    void KeyStep() { m_keyStep = true; }
    void SelectionChanged(int index);
    void Activate(int index);  // double click, Enter
    void CloseOrOutside();
    void FocusLost();

    bool visible = false;
    int selection = -1;
    const std::vector<EffectChoiceItem>& items() const { return m_items; }
    Apply apply;

private:
    void Finish(const EffectChoiceItem& item);
    std::vector<EffectChoiceItem> m_items;
    int m_strip = -1, m_slot = 0;
    bool m_keyStep = false, m_handled = false;
};

// --- Aux send level ------------------------------------------------------------------------------
// The level a drag to client y sets with the fader travel (the quotient truncated toward
// zero), before clamping.
inline int SendLevelFromY(int y, int travel) { return travel > 0 ? (8 - y) * 127 / travel + 127 : 0; }
// The travel for a client height.
inline int SendLevelTravel(int clientHeight, int knobHeight) { return clientHeight - knobHeight - 22; }

class CAuxSendLevelPopup {
public:
    // Target: send k of the shown block; with Link both blocks.
    void Show(kx::tagVChannel* shown, kx::tagVChannel* left, kx::tagVChannel* right, int k, bool link);
    void SetLevel(int level);
    int Level() const;
    bool PreTicked() const;   // mode byte 81 + k of the shown block is 0
    void TogglePre();
    void Key(orbi::dsp::Key key);
    void FocusLost();

    bool visible = false;
    CDspHost* host = nullptr;
    std::function<void()> repaint;

private:
    kx::tagVChannel* m_shown = nullptr;
    kx::tagVChannel* m_left = nullptr;
    kx::tagVChannel* m_right = nullptr;
    int m_k = 0;
    bool m_link = false;
};

// --- MIDI automation -------------------------------------------------------------------------------
struct AutomationTarget {
    StageRef stage;
    kx::tagMAREG* reg = nullptr;
};

class CMidiAutomationPopup {
public:
    // The MIDI controller table's long names in table order (the MIDI mixer's table; set by
    // the program, empty until then).
    static std::function<std::vector<std::string>()> controllerNames;
    // "None" then the controller table's long names (item i + 1 is controller i).
    static std::vector<std::string> ControllerItems();

    void Show(CDspEngine* engine, AutomationTarget first, AutomationTarget second);
    // OK with list item c, port p, channel m: false when nothing was changed and the popup
    // stays open (the first register already has that controller, port and channel).
    bool Ok(int c, int p, int m);
    void Cancel() { visible = false; }

    bool visible = false;
    int controller = 0, port = 0, channel = 0;  // the selections Show made
    CDspHost* host = nullptr;

private:
    bool Apply(const AutomationTarget& target, int c, int p, int m);
    CDspEngine* m_engine = nullptr;
    AutomationTarget m_first, m_second;
};

// --- Output choice -------------------------------------------------------------------------------
struct OutputChoiceItem {
    int data = 0;  // 1 an output line, 0 "Sorry no outputs available"
    std::string text;
};

std::vector<OutputChoiceItem> BuildOutputChoice(const CDspEngine* engine);

class COutputChoicePopup {
public:
    using Apply = std::function<void(int strip, int index)>;
    // `current` the target's output (selected when `hasBlock`).
    void Show(std::vector<OutputChoiceItem> items, int strip, DWORD current, bool hasBlock);
    void KeyStep() { m_keyStep = true; }
    void SelectionChanged(int index);
    void Activate(int index);
    void FocusLost();

    bool visible = false;
    int selection = -1;
    const std::vector<OutputChoiceItem>& items() const { return m_items; }
    Apply apply;

private:
    void Finish(int index);
    std::vector<OutputChoiceItem> m_items;
    int m_strip = -1;
    bool m_keyStep = false, m_handled = false;
};

// Where a popup goes: its top-left at the control's right (or left) edge and bottom, in page
// coordinates less the scroll offset, kept inside the page.
struct PopupPlace {
    int x, y;
};
PopupPlace PlacePopup(int anchorX, int anchorBottom, int scroll, int pageWidth, int pageHeight, int popupWidth,
                      int popupHeight);

}  // namespace orbi::dsp
