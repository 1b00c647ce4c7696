// The test component libraries as the installer's tests load them.
#pragma once

#include <dlfcn.h>

#include <string>

#include "setup/script/installscript.h"
#include "testing/build_paths.h"

namespace orbi::setup::testing {

// A test component library's path in script form.
inline std::string Component(const char* name) {
  return ToScriptPath(std::string(TEST_COMPONENT_DIR) + "/" + name + ".so");
}

// Registration loads and unloads each component library: the Qt libraries they bring are
// held loaded for the test process, so what Qt allocates when it loads stays reachable
// (a leak check would take it for a leak of the unloaded library).
inline void HoldComponentRuntime() {
  static void* const held = ::dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_GLOBAL);
  static_cast<void>(held);
}

}  // namespace orbi::setup::testing
