// TLXReg32: registers or unregisters one component library through its own entry point.
//   TLXReg32 <library>            DllRegisterComponent
//   TLXReg32 \u <library>         DllUnregisterComponent ("\U" alike)
// Windowless: a failure is told through orbi::UserPrompt (standard error, default answer) and
// ends with status 1; success shows nothing and ends with 0.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/core/comp/component.h"
#include "platform/base/base.h"

namespace {

constexpr char kUsage[] = "usage: TLXReg32 [\\u|\\U] <library>\n";
constexpr char kError[] = "Error Registering Component";

int Fail(const std::string& text)
{
    orbi::UserPrompt(text, "TLXReg32", MB_OK);
    return 1;
}

bool IsUnregisterSwitch(const std::string& arg) { return arg == "\\u" || arg == "\\U"; }

// The program's own file; empty when /proc cannot tell it.
std::string OwnPath()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, std::size_t(n));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (OwnPath().empty())
        return Fail("Problem registering component");
    int at = 1;
    const bool unregister = argc > 1 && IsUnregisterSwitch(argv[1]);
    if (unregister)
        at = 2;
    const std::string library = at < argc ? argv[at] : "";
    if (library.empty())
        return 1;
    struct stat st{};
    if (::stat(library.c_str(), &st) != 0) {
        char text[4200];
        std::snprintf(text, sizeof text, "%s does not exist", library.c_str());
        return Fail(text);
    }
    // The component registers the path it was loaded by: make it canonical and absolute.
    const std::string path = orbi::CanonicalPath(library);
    void* handle = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return Fail(kError);
    auto entry = reinterpret_cast<DllRegisterComponentProc>(
        ::dlsym(handle, unregister ? "DllUnregisterComponent" : "DllRegisterComponent"));
    if (!entry) {
        ::dlclose(handle);
        return Fail(kError);
    }
    const int result = entry();
    ::dlclose(handle);
    return result ? 0 : Fail(kError);
}
