// The TQE2 component library: the chorus/flanger editor on the effect-editor framework. Exports only
// the component entry points.
#include "plugins/effects/framework/fx_module.h"
#include "plugins/effects/tqe2/tqe2_ui.h"

ORBI_FX_EDITOR_EXPORTS(orbi::tqe2::Identity)
