// Fuzzes the macros file reader: any bytes as the file; what reads must write back and read
// again to the same macros.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "editor/document/macro_file.h"
#include "platform/base/base.h"
#include "platform/riff/riff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The static initializer runs once per process. Load and save report problems through a user
    // prompt, so a handler answers them and no input waits for a dialog.
    static const bool quiet = [] {
        orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDOK; });
        return true;
    }();
    (void)quiet;
    // The process id keeps fuzzers running side by side from overwriting one another's file.
    static const std::string path = orbi::PathJoin(orbi::TempDirectory(), "macro_fuzz_" + std::to_string(::getpid()) + ".");
    if (!orbi::riff::ReplaceFileContents(path, data, size))
        return 0;
    orbiedit::MacroList list;
    // The result is left unchecked because a damaged file can still yield the macros read before
    // the damage, and those must survive the round trip too.
    orbiedit::LoadMacros(path, list);
    for (const auto& macro : list)
        if (macro->name.size() > orbiedit::kMacroNameBytes)
            std::abort();
    if (!orbiedit::SaveMacros(path, list))
        return 0;
    // A fresh list is needed because LoadMacros appends to the one it is given.
    orbiedit::MacroList again;
    if (!orbiedit::LoadMacros(path, again) || again.size() != list.size())
        std::abort();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (again[i]->name != list[i]->name || again[i]->includeMask != list[i]->includeMask ||
            again[i]->hotKey != list[i]->hotKey || again[i]->modifiers != list[i]->modifiers)
            std::abort();
    return 0;
}
