// Common ground of the engine control library KXCTL32: the export mark, the engine result
// codes its classes answer (shared/kx_results.h), and the window ids notifications go to.
#pragma once

#include <cstdint>

#include "platform/base/base.h"
#include "shared/kx_results.h"

// Classes and functions of the library's public headers; everything else stays inside.
#define KXCTL_API __attribute__((visibility("default")))

// A window that receives WM_KX_NOTIFY: the id of a window-notification endpoint
// (platform/ipc), 0 = none.
using HWND = DWORD;
