/*
 * Asks the dynamic loader which file holds this code, then derives from that one path both the
 * help file's name and the path given to the component registry. An empty path is the failure
 * signal that both users of it check.
 */
#include "plugins/converters/kit/component_files.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

#include "host/core/comp/component_registry.h"
#include "platform/base/base.h"

namespace orbi::conv {

std::string OwnLibraryPath()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&OwnLibraryPath), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    return ::realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string();
}

char* HelpFileBeside(char* buffer)
{
    std::string path = OwnLibraryPath();
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, not an extension: "/opt/a.b/conv" gives
    // null, while "/opt/a.b/conv.so" gives "/opt/a.b/conv.html".
    if (!buffer || path.empty() || dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    path = path.substr(0, dot) + ".html";
    return orbi::CopyPathToField(buffer, kComponentTextChars, path) ? buffer : nullptr;
}

int RegisterConverterLibrary(const char* displayName, const char* caption)
{
    const std::string path = OwnLibraryPath();
    if (path.empty() || path.size() >= kComponentTextChars) {
        orbi::UserPrompt("Problem registering component", caption ? caption : "", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    RegisterSamplerConverter(displayName, path.c_str());
    return 1;
}

}  // namespace orbi::conv
