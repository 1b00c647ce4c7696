// The TQE3 component library: the tap delay / auto-pan editor on the effect-editor framework.
// Exports only the component entry points.
#include "plugins/effects/framework/fx_module.h"
#include "plugins/effects/tqe3/tqe3_ui.h"

ORBI_FX_EDITOR_EXPORTS(orbi::tqe3::Identity)
