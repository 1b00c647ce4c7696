// The TQE3 component library: the tap delay / auto-pan editor on the effect-editor framework.
// Exports only the component entry points.
#include "plugins/effects/framework/fx_module.h"
#include "plugins/effects/tqe3/tqe3_panes.h"

namespace {

const orbi::fxed::EditorIdentity& Identity()
{
    static const orbi::fxed::EditorIdentity id = [] {
        orbi::fxed::EditorIdentity i;
        i.spec = &orbi::tqe3::Spec();
        i.displayName = "Delay / Tap (TQE3)";
        i.frameName = "TQE 3";
        i.frameText = "TQE Tap/Delay Editor";
        i.viewName = "Corvane FX3";
        i.timerId = 3;
        i.makeMidiControl = [](orbi::fxed::CEffectEditorView* v) { return new orbi::tqe3::CFXMidiControl(v); };
        i.makeBlockChange = [](orbi::fxed::CEffectEditorView* v) { return new orbi::tqe3::CFXBlockChange(v); };
        return i;
    }();
    return id;
}

}  // namespace

ORBI_FX_EDITOR_EXPORTS(Identity)
