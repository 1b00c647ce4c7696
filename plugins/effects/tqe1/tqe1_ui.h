// The reverb editor's identity: its texts, ids, sizes, panes and keyboard ring.
#pragma once

#include "plugins/effects/framework/fx_ui.h"

namespace orbi::tqe1 {

const fxed::EditorIdentity& Identity();

}  // namespace orbi::tqe1
