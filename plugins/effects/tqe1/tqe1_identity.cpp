/*
 * Builds the single EditorIdentity object that describes the reverb editor to the framework, from
 * window texts and control ids to the functions that create two of its panes. Those panes receive
 * the same Spec table that the identity points to, so what they show and what the preset record
 * stores stay matched. The module's export macro is given Identity itself, and the object is built
 * when that function is first called.
 */
#include "plugins/effects/tqe1/tqe1_ui.h"

#include "plugins/effects/framework/fx_modfx_ui.h"
#include "plugins/effects/tqe1/tqe1_effect.h"

namespace orbi::tqe1 {

using namespace orbi::fxed;

const EditorIdentity& Identity()
{
    // Running a lambda in the initialiser lets the object be filled in field by field and still be
    // const. It runs once, and later calls return the same object.
    static const EditorIdentity id = [] {
        EditorIdentity i;
        // Keeping the address works because Spec returns a function-level static, which is
        // finished before this object and therefore destroyed after it.
        i.spec = &orbi::tqe1::Spec();
        i.displayName = "Reverb (TQE1)";
        i.frameName = "TQE 1";
        i.frameText = "TQE Reverb Editor";
        i.viewName = "Corvane FX1";
        i.timerId = 1;
        i.frameSize = {582, 408};
        i.makeMidiControl = [](CEffectEditorView* v) -> FxSkinnedWnd* {
            using orbi::tqe1::kRowY;
            // The last string in each row must match a parameter name in Spec, so it is "RoomSize"
            // there although the label reads "Room Size". Row order matters too: the focus ring
            // and the Spec masks both count on it.
            return new modfx::CFXRowPane(v, orbi::tqe1::Spec(),
                                         {{"Room Size", kRowY[0], 0, "RoomSize"},
                                          {"Pre Delay", kRowY[1], 0, "PreDelay"},
                                          {"Damping", kRowY[2], 0, "Damping"},
                                          {"Decay", kRowY[3], 0, "Decay"},
                                          {"Diffusion", kRowY[4], 0, "Diffusion"}});
        };
        i.makeBlockChange = [](CEffectEditorView* v) -> FxSkinnedWnd* {
            return new modfx::CFXProgramPane(v, orbi::tqe1::Spec(), true, 127);
        };
        i.popupSlider = true;
        i.popupSize = {25, 122};
        using P = modfx::CFXProgramPane;
        // Numbers 0 to 4 for kPaneMidiControl are the row positions set above, Room Size to
        // Diffusion. The kPaneBlockChange stops are split between the start and the end of the
        // list, so they meet where the ring wraps from kLeft to kUp.
        i.focusRing = {{kPaneBlockChange, P::kUp},     {kPaneBlockChange, P::kRight},       {kPaneMidiControl, 0},
                       {kPaneMidiControl, 1},          {kPaneMidiControl, 2},               {kPaneMidiControl, 3},
                       {kPaneMidiControl, 4},          {kPaneContour, CFXContour::kSplit},  {kPaneContour, CFXContour::kHigh},
                       {kPaneContour, CFXContour::kMid}, {kPaneContour, CFXContour::kLow},  {kPaneMixer, CStereoDryMixer::kDry},
                       {kPaneMixer, CStereoDryMixer::kEffect}, {kPaneMixer, CStereoDryMixer::kInput},
                       {kPaneBlockChange, P::kSpeed},  {kPaneBlockChange, P::kDepth},       {kPaneBlockChange, P::kDown},
                       {kPaneBlockChange, P::kLeft}};
        i.registerFailure = "Problem regi stering component";
        i.nameCut = 17;
        i.chooserId = 220;
        i.chooserListId = 1036;
        i.chooserText = "Choose Reverb Preset";
        i.chooserTitle = "Choose Reverb Preset...";
        i.menuShowSelections = "Display Automation Settings...";
        i.menuConfigure = "Configure Automation...";
        i.automationCaption = "MIDI Automation Configuration";
        i.automationPortId = 1031;
        i.automationChannelId = 1032;
        i.automationControllerId = 1034;
        i.selectionsCaption = "Present Controller Selections";
        // Spec's selection entries use ids 1014 to 1026, so this is the next number after them.
        i.selectionsResetId = 1027;
        i.selectionsResetText = "Reset A&ll";
        i.saveEnterText = "Please Enter a name to create a new patch of the current settings";
        i.saveOverwriteText = "Or Select an existing patch to overwrite";
        i.loadText = "Highlight the patch name and hit the OK Button";
        i.quietSelectedOverwrite = true;
        i.inputZones = kInputZones;
        i.paddedGainText = true;
        i.switchCell = QRect(0, 36, 17, 16);
        return i;
    }();
    return id;
}

}  // namespace orbi::tqe1
