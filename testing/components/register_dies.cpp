// A converter library whose registration entry records it and then kills its own process:
// a run cut off inside a registration, after the library wrote its value.
#include <dlfcn.h>

#include <csignal>

#include "host/core/comp/component_registry.h"

extern "C" int DllRegisterComponent()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&DllRegisterComponent), &info) == 0 || !info.dli_fname)
        return 0;
    RegisterSamplerConverter("Test Register Dies", info.dli_fname);
    std::raise(SIGKILL);
    return 1;
}

extern "C" int DllUnregisterComponent() { return 1; }
