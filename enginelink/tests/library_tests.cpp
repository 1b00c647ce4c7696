// rivlink32 as programs load it by name: its entry points, and nothing of its inside.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(RivlinkLibrary, ExportsTheEntryPointsAndNothingOfItsInside)
{
    void* library = dlopen(RIVLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"InitDriver", "CleanupDriver", "MessageHandler", "IsSynthesizerLoaded", "KillMsg"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    for (const char* name : {"RlSendCommand", "RlLoadDrivers", "RlNotifyWindows", "RlLogPrintf"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;

    // A process without a server: no engine, and nothing to stop.
    auto loaded = reinterpret_cast<int (*)()>(dlsym(library, "IsSynthesizerLoaded"));
    auto kill = reinterpret_cast<int (*)()>(dlsym(library, "KillMsg"));
    ASSERT_TRUE(loaded && kill);
    EXPECT_EQ(loaded(), 0);
    EXPECT_EQ(kill(), 0);
    dlclose(library);
}

}  // namespace
