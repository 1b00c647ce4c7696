#include "plugins/effects/tqe3/tqe3_ui.h"

#include "plugins/effects/tqe3/tqe3_panes.h"

namespace orbi::tqe3 {

const fxed::EditorIdentity& Identity()
{
    static const fxed::EditorIdentity id = [] {
        fxed::EditorIdentity i;
        i.spec = &orbi::tqe3::Spec();
        i.displayName = "Delay / Tap (TQE3)";
        i.frameName = "TQE 3";
        i.frameText = "TQE Tap/Delay Editor";
        i.viewName = "Corvane FX3";
        i.timerId = 3;
        i.makeMidiControl = [](fxed::CEffectEditorView* v) { return new CFXMidiControl(v); };
        i.makeBlockChange = [](fxed::CEffectEditorView* v) { return new CFXBlockChange(v); };
        return i;
    }();
    return id;
}

}  // namespace orbi::tqe3
