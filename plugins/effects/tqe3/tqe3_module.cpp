// The TQE3 component library: the tap delay / auto-pan editor on the effect-editor framework.
// Exports only the component entry points; no exception leaves them.
#include "plugins/effects/framework/fx_ui.h"
#include "plugins/effects/tqe3/tqe3_panes.h"

#define TQE3_EXPORT extern "C" __attribute__((visibility("default")))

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

TQE3_EXPORT CComponentInterface* TLXGetComponentInterface(int category)
{
    try {
        return orbi::fxed::GetComponentInterface(Identity(), category);
    } catch (...) {
        return nullptr;
    }
}

TQE3_EXPORT void TLXFreeComponentInterface(CComponentInterface* component)
{
    try {
        orbi::fxed::FreeComponentInterface(component);
    } catch (...) {
    }
}

TQE3_EXPORT std::uint32_t TLXComponentVersion() { return kComponentVersion; }

TQE3_EXPORT int DllRegisterComponent()
{
    try {
        return orbi::fxed::RegisterComponent(Identity());
    } catch (...) {
        return 0;
    }
}

TQE3_EXPORT int DllUnregisterComponent()
{
    try {
        UnregisterEffects(Identity().displayName, orbi::fxed::LibraryPath().c_str());
    } catch (...) {
    }
    return 1;
}
