// Each converter library names the help document the build puts beside it, written for that
// converter, and the desktop's open verb hands that document to the desktop's opener.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "host/core/comp/component.h"
#include "host/core/comp/component_registry.h"
#include "platform/base/base.h"
#include "platform/process/process.h"
#include "testing/build_paths.h"
#include "testing/desktop_opener.h"

namespace {

TEST(ConverterHelp, EachConverterOpensTheDocumentBesideItsLibrary)
{
    const struct {
        const char* library;
        const char* file;
        const char* title;
    } converters[] = {{SMPCONV_LIBRARY, "Smpconv.html", "<title>Akai S1000/S3000 converter (Smpconv)</title>"},
                      {ORBCONV_LIBRARY, "Orbconv.html", "<title>T-Import (Orbconv)</title>"},
                      {AUDCONV_LIBRARY, "Audconv.html", "<title>Audio CD converter (Audconv)</title>"},
                      {DISKIMPORT_LIBRARY, "Diskimport.html", "<title>Multi-disc library importer (Diskimport)</title>"}};
    // Made before the first ShellOpen and kept past the loop, so that it records the opens of
    // every converter.
    orbi::testing::DesktopOpenerDouble opener;
    std::vector<std::string> expected;
    for (const auto& c : converters) {
        SCOPED_TRACE(c.library);
        // Every converter exports the same two entry names; RTLD_LOCAL keeps each library's out of
        // the global scope, and RTLD_NOW makes an unresolved symbol fail here, where dlerror tells
        // why.
        void* library = ::dlopen(c.library, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        auto get = reinterpret_cast<TLXGetComponentInterfaceProc>(::dlsym(library, "TLXGetComponentInterface"));
        auto release = reinterpret_cast<TLXFreeComponentInterfaceProc>(::dlsym(library, "TLXFreeComponentInterface"));
        ASSERT_TRUE(get && release);
        CComponentInterface* component = get(kComponentSampleConverters);
        ASSERT_NE(component, nullptr);
        // The capabilities are a bit set: 6 & 2 gives 2 and passes, 5 & 2 gives 0 and fails.
        EXPECT_EQ(component->GetCaps() & 2, 2) << "the converter says it has no help";
        char help[kComponentTextChars];
        // Compares pointers, not text: the converter must return the very buffer it was given. A
        // null result stops the test before the uninitialised buffer is read.
        ASSERT_EQ(component->GetHelpFile(help), help);
        const std::string document = help;
        EXPECT_EQ(document, orbi::PathJoin(orbi::PathFolder(orbi::CanonicalPath(c.library)), c.file));
        // A missing document leaves the text empty, so the title search below fails and prints the
        // path.
        std::ifstream in(document);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(c.title), std::string::npos) << document;
        EXPECT_TRUE(orbi::ShellOpen(document));
        expected.push_back(document);
        release(component);
    }
    // The openers run on their own and may log in any order, so both lists are sorted before they
    // are compared.
    std::vector<std::string> opened = opener.WaitForOpened(expected.size());
    std::sort(opened.begin(), opened.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
}

}  // namespace
