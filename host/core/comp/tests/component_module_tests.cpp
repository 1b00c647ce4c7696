// The component module loader on the test component libraries.
#include "host/core/comp/component_module.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/base.h"
#include "testing/build_paths.h"
#include "testing/components/test_component.h"

namespace {

using orbi::comp::CComponentModule;
using orbi::testing::TestComponentEntries;

// Drives the module loader with real shared libraries made for the tests. A module first loads a
// library by path, then hands out interfaces by category id, and takes each one back through the
// same module. The libraries count their live objects and write down the calls they receive, which
// lets a test tell a request refused by the loader from one refused by the library.
std::string Library(const char* name) { return std::string(TEST_COMPONENT_DIR) + "/" + name + ".so"; }

TEST(ComponentModule, LoadsALibraryAndAsksOnlyForCategories)
{
    CComponentModule module;
    ASSERT_NE(module.Load(Library("TestConverter")), nullptr) << module.LoadError();
    EXPECT_EQ(module.LoadedPath(), Library("TestConverter"));
    const TestComponentEntries entries(Library("TestConverter"));
    ASSERT_TRUE(entries.Loaded());
    // The library may hold calls from earlier tests in this process, and the whole text is
    // compared below.
    entries.ResetCalls();

    EXPECT_EQ(module.GetComponentInterface(0x11060), nullptr);  // no category: the library is not asked
    EXPECT_EQ(module.GetComponentInterface(0x11040), nullptr);  // not the converter's category
    CComponentInterface* component = module.GetComponentInterface(0x11030);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->GetCaps(), 3);
    auto* converter = static_cast<CConverterComponent*>(component);
    char name[kComponentTextChars];
    EXPECT_TRUE(converter->GetName(name, sizeof name));
    EXPECT_STREQ(name, "Test CDRom");
    EXPECT_EQ(entries.LiveObjects(), 1);
    module.FreeComponentInterface(component);
    // Freeing null is allowed and does not reach the library: the text below has a single Free.
    module.FreeComponentInterface(nullptr);
    EXPECT_EQ(entries.LiveObjects(), 0);
    // 69696 is 0x11040, which the library was asked for and refused; 69680 is 0x11030. The request
    // for 0x11060 would read 69728 and is absent.
    EXPECT_EQ(entries.Calls(), "Get(69696);Get(69680);GetCaps;GetName;Free");
}

TEST(ComponentModule, FallsBackToThePathBesideTheProgram)
{
    // The build puts a copy of a test component into "beside/" next to this test program.
    EXPECT_EQ(orbi::comp::PathBesideProgram("/beside/TestWaveEditor.so"),
              orbi::ModuleDirectory() + "/beside/TestWaveEditor.so");
    // With or without the leading slash the result is the same, with one separator between folder
    // and name.
    EXPECT_EQ(orbi::comp::PathBesideProgram("beside/TestWaveEditor.so"),
              orbi::ModuleDirectory() + "/beside/TestWaveEditor.so");
    CComponentModule module;
    ASSERT_NE(module.Load("/beside/TestWaveEditor.so"), nullptr) << module.LoadError();
    EXPECT_EQ(module.LoadedPath(), orbi::ModuleDirectory() + "/beside/TestWaveEditor.so");
    CComponentInterface* editor = module.GetComponentInterface(0x11000);
    ASSERT_NE(editor, nullptr);
    module.FreeComponentInterface(editor);
}

TEST(ComponentModule, RefusesWhatItCannotOrMustNotCall)
{
    // The process id keeps test runs at the same time from sharing the file.
    const std::string notALibrary = orbi::TempDirectory() + "/orbi-not-a-library-" + std::to_string(::getpid()) + ".so";
    // The temporary stream closes at the end of the statement, so the text is on disk before Load
    // reads it.
    std::ofstream(notALibrary) << "not an ELF file";
    struct Case {
        const char* what;
        std::string path;
        const char* errorHas;
    };
    const Case cases[] = {
        {"missing file", "/nowhere/TestConverter.so", ""},
        {"not a library", notALibrary, ""},
        {"bare name never searched in the system's folders", "libc.so.6", ""},
        {"another contract version", Library("TestOldContract"), "contract version"},
        {"empty path", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new module for each case, so an error text cannot be left over from the case before.
        CComponentModule module;
        EXPECT_EQ(module.Load(c.path), nullptr);
        EXPECT_EQ(module.Handle(), nullptr);
        EXPECT_FALSE(module.LoadError().empty());
        // Searching for an empty text succeeds at position 0, so those cases accept any message;
        // just the contract case checks the wording.
        EXPECT_NE(module.LoadError().find(c.errorHas), std::string::npos) << module.LoadError();
        EXPECT_EQ(module.GetComponentInterface(0x11030), nullptr);
    }
    std::remove(notALibrary.c_str());
}

TEST(ComponentModule, ALibraryWithoutEntryPointsGivesNoInterface)
{
    CComponentModule module;
    // Missing entry points do not make Load fail. They show up later, as a null interface, so a
    // successful Load is no promise of a component.
    ASSERT_NE(module.Load(Library("TestNoEntries")), nullptr) << module.LoadError();
    EXPECT_EQ(module.GetComponentInterface(0x11000), nullptr);
    module.FreeComponentInterface(nullptr);
}

}  // namespace
