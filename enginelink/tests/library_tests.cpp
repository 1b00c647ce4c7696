// rivlink32 as programs load it by name: its entry points, and nothing of its inside.
#include <cstdint>
#include <dlfcn.h>

#include <gtest/gtest.h>
#include "testing/build_paths.h"

namespace {

using WordFn = std::uint16_t (*)(std::uint16_t, std::uint16_t, void*);

TEST(RivlinkLibrary, ExportsTheEntryPointsAndNothingOfItsInside)
{
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the
    // load rather than a later call. RTLD_LOCAL keeps its symbols out of the global scope.
    void* library = dlopen(RIVLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"InitDriver", "CleanupDriver", "MessageHandler", "IsSynthesizerLoaded", "KillMsg",
                             "OpenRiverlinkMidiEx", "CloseRiverlinkMidi", "SendRiverlinkMidi", "SendRiverlinkMidiEx",
                             "SetRiverlinkControl", "GetRiverlinkControl", "kxDownLoadInstrument", "AdvancePastList",
                             "DescendIntoList", "AscendOutOfList", "ReadDataChunk"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // The last name is a mangled C++ function, which carries its parameter types: change the
    // signature and this string has to follow, or the lookup fails for the wrong reason and the
    // check proves nothing.
    for (const char* name : {"RlSendCommand", "RlLoadDrivers", "RlNotifyWindows", "RlLogPrintf",
                             "_ZN4orbi2kx14KxMidiRingPostERKNS_5ArenaERNS0_16tagKXGlobal_ObjsERKNS0_14tagKXMidiEventEl"})
        EXPECT_EQ(dlsym(library, name), nullptr) << name;

    // A process without a server: no engine, and nothing to stop.
    auto loaded = reinterpret_cast<int (*)()>(dlsym(library, "IsSynthesizerLoaded"));
    auto kill = reinterpret_cast<int (*)()>(dlsym(library, "KillMsg"));
    ASSERT_TRUE(loaded && kill);
    EXPECT_EQ(loaded(), 0);
    EXPECT_EQ(kill(), 0);
    auto version = reinterpret_cast<WordFn>(dlsym(library, "GetRiverlinkControl"));
    ASSERT_TRUE(version);
    // The return value is only the status; the answer arrives through the pointer. Starting from 0
    // shows that the call wrote 1876.
    std::uint16_t v = 0;
    EXPECT_EQ(version(0x1016, 0, &v), 0);
    EXPECT_EQ(v, 1876);
    auto download = reinterpret_cast<unsigned (*)()>(dlsym(library, "kxDownLoadInstrument"));
    ASSERT_TRUE(download);
    EXPECT_EQ(download(), 0x107u) << "downloads run only in the server";
    // This comes last because the function pointers taken above may dangle once the library is
    // unloaded.
    dlclose(library);
}

}  // namespace
