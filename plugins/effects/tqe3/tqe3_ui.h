// The tap delay editor's identity: its texts, ids and panes.
#pragma once

#include "plugins/effects/framework/fx_ui.h"

namespace orbi::tqe3 {

const fxed::EditorIdentity& Identity();

}  // namespace orbi::tqe3
