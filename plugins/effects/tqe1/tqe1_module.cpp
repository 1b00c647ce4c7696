// The TQE1 component library: the reverb editor on the effect-editor framework. Exports only
// the component entry points.
#include "plugins/effects/framework/fx_module.h"
#include "plugins/effects/tqe1/tqe1_ui.h"

ORBI_FX_EDITOR_EXPORTS(orbi::tqe1::Identity)
