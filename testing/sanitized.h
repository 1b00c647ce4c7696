// Whether this test program runs with the address sanitizer's runtime. Test code is compiled
// alike in the plain and the sanitizer builds (only the rest is instrumented there, with its
// assertions on), so it cannot tell them apart at compile time.
#pragma once

#include <dlfcn.h>

namespace orbi::testing {

inline bool SanitizedBuild()
{
    static const bool sanitized = ::dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
    return sanitized;
}

}  // namespace orbi::testing
