// A component library built against another contract revision: the host must not call it.
#include <cstdint>

#include "host/core/comp/component.h"

extern "C" {
CComponentInterface* TLXGetComponentInterface(int) { return nullptr; }
void TLXFreeComponentInterface(CComponentInterface*) {}
std::uint32_t TLXComponentVersion() { return kComponentVersion + 0x10000; }
}
