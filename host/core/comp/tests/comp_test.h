// Helpers of the component tests: test component libraries registered as an installer would
// (their own DllRegisterComponent), their paths, and a clean component registry.
#pragma once

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "host/core/comp/component.h"
#include "platform/registry/registry.h"
#include "testing/build_paths.h"
#include "testing/components/test_component.h"

namespace orbi::comp::testing {

inline std::string TestComponentPath(const std::string& name)
{
    return std::string(TEST_COMPONENT_DIR) + "/" + name + ".so";
}

// Calls the library's DllRegisterComponent, as the registration tool does.
inline void RegisterTestComponent(const std::string& name)
{
    void* library = ::dlopen(TestComponentPath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<DllRegisterComponentProc>(::dlsym(library, "DllRegisterComponent"));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg(), 1);
    ::dlclose(library);
}

// Forgets the calls the test components loaded in this process received so far (they stay
// loaded for the process's life).
inline void ResetTestComponentCalls()
{
    for (const char* name : {"TestWaveEditor", "TestWaveEditorNoPane", "TestConverter", "TestEffectEditor",
                             "TestEffectEditor257"})
        orbi::testing::TestComponentEntries(TestComponentPath(name)).ResetCalls();
}

inline void ClearComponentRegistry()
{
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Components");
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane\\Kestrel\\Components");
    ResetTestComponentCalls();
}

}  // namespace orbi::comp::testing
