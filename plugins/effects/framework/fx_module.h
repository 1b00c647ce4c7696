// The five entry points of an editor library, defined once per library over its identity
// (a function returning `const orbi::fxed::EditorIdentity&`). No exception leaves them.
#pragma once

#include "plugins/effects/framework/fx_ui.h"

// Expand this once per library, at file scope: the functions have fixed C names, so a second
// expansion would clash at link time. Pass the function's name without parentheses; the macro
// calls it inside the try blocks, so an exception thrown while the identity is built is caught
// too. After an exception the caller gets a null interface, 0 from registering or 1 from
// unregistering, while freeing ends silently. The version function has no try because it only
// returns a constant. Default visibility keeps the names exported when the library is built with
// hidden symbols.
#define ORBI_FX_EDITOR_EXPORTS(identity)                                                         \
    extern "C" __attribute__((visibility("default"))) CComponentInterface* TLXGetComponentInterface( \
        int category)                                                                            \
    {                                                                                            \
        try {                                                                                    \
            return orbi::fxed::GetComponentInterface(identity(), category);                     \
        } catch (...) {                                                                          \
            return nullptr;                                                                      \
        }                                                                                        \
    }                                                                                            \
    extern "C" __attribute__((visibility("default"))) void TLXFreeComponentInterface(          \
        CComponentInterface* component)                                                          \
    {                                                                                            \
        try {                                                                                    \
            orbi::fxed::FreeComponentInterface(component);                                      \
        } catch (...) {                                                                          \
        }                                                                                        \
    }                                                                                            \
    extern "C" __attribute__((visibility("default"))) std::uint32_t TLXComponentVersion()      \
    {                                                                                            \
        return kComponentVersion;                                                                \
    }                                                                                            \
    extern "C" __attribute__((visibility("default"))) int DllRegisterComponent()               \
    {                                                                                            \
        try {                                                                                    \
            return orbi::fxed::RegisterComponent(identity());                                   \
        } catch (...) {                                                                          \
            return 0;                                                                            \
        }                                                                                        \
    }                                                                                            \
    extern "C" __attribute__((visibility("default"))) int DllUnregisterComponent()             \
    {                                                                                            \
        try {                                                                                    \
            return orbi::fxed::UnregisterComponent(identity());                                 \
        } catch (...) {                                                                          \
            return 1;                                                                            \
        }                                                                                        \
    }
