/*
 * Describes the chorus editor to the shared effect-editor framework as one filled-in record: the
 * parameter table, window and dialog texts, dialog control ids, layout numbers, focus order, and
 * two factories for the panes that depend on the effect. The record is built on the first call of
 * Identity() and the same object is handed out on each later call. The factories only create a
 * pane when they are called with a view, so building the record makes no windows.
 */
#include "plugins/effects/tqe2/tqe2_ui.h"

#include "plugins/effects/framework/fx_modfx_ui.h"
#include "plugins/effects/tqe2/tqe2_effect.h"

namespace orbi::tqe2 {

using namespace orbi::fxed;

const EditorIdentity& Identity()
{
    static const EditorIdentity id = [] {
        EditorIdentity i;
        i.spec = &orbi::tqe2::Spec();
        i.displayName = "Chorus (TQE2)";
        i.frameName = "TQE 2";
        i.frameText = "TQE Chorus Editor";
        i.viewName = "Corvane FX2";
        i.timerId = 2;
        i.frameSize = {583, 410};
        // The lambda captures nothing, so it stays valid for as long as the static record. Row
        // positions come from kRowY because the spacing is uneven: 38, 73, 105 and 138 are 35, 32
        // and 33 apart.
        i.makeMidiControl = [](CEffectEditorView* v) -> FxSkinnedWnd* {
            using orbi::tqe2::kRowY;
            return new modfx::CFXRowPane(v, orbi::tqe2::Spec(),
                                         {{"Speed", kRowY[0], 3, "Speed"},
                                          {"Depth", kRowY[1], 0, "Depth"},
                                          {"Feedback", kRowY[2], 0, "FeedBack"},
                                          {"Delay", kRowY[3], 0, "Delay"}});
        };
        i.makeBlockChange = [](CEffectEditorView* v) -> FxSkinnedWnd* {
            return new modfx::CFXProgramPane(v, orbi::tqe2::Spec(), false, 126);
        };
        i.popupSlider = false;
        using P = modfx::CFXProgramPane;
        // The order of this list matters. It starts and ends in the program pane, and its row pane
        // entries 0 to 3 match the four rows built in makeMidiControl, so the two lists must
        // change together.
        i.focusRing = {{kPaneBlockChange, P::kUp},       {kPaneBlockChange, P::kRight},        {kPaneMidiControl, 0},
                       {kPaneMidiControl, 1},            {kPaneMidiControl, 2},                {kPaneMidiControl, 3},
                       {kPaneContour, CFXContour::kSplit}, {kPaneContour, CFXContour::kHigh}, {kPaneContour, CFXContour::kMid},
                       {kPaneContour, CFXContour::kLow}, {kPaneMixer, CStereoDryMixer::kDry}, {kPaneMixer, CStereoDryMixer::kEffect},
                       {kPaneMixer, CStereoDryMixer::kInput}, {kPaneBlockChange, P::kDown},   {kPaneBlockChange, P::kLeft}};
        i.nameCut = 20;
        i.chooserId = 218;
        i.chooserListId = 1029;
        i.chooserText = "Choose Reverb Preset";
        i.chooserTitle = "Choose Chorus Preset...";
        i.menuShowSelections = "Show Controller Selections...";
        i.menuConfigure = "Choose Controller...";
        i.automationCaption = "Select Controller";
        i.automationPortId = 1028;
        i.automationChannelId = 1029;
        i.automationControllerId = 1015;
        i.automationTexts = {"Remove Automation", "Sorry, Could not map controller", "Effect Interface Pointer not valid"};
        i.selectionsCaption = "Chorus Controller Selections";
        i.selectionsResetId = 1027;
        i.selectionsResetText = "&Reset All";
        i.saveEnterText = "Please Enter a name to create a new patch of the current settings";
        i.saveOverwriteText = "Or highlight an existing patch to Overwrite";
        i.loadText = "Highlight the patch name and hit the OK Button";
        i.inputZones = {43, 55, 68, 86};
        i.switchCell = QRect(0, 38, 16, 16);
        return i;
    }();
    return id;
}

}  // namespace orbi::tqe2
