// A rivlink32.so for the message server's fault tests: it forwards to the real library and
// injects what the environment asks for, recording every call in the state folder
// ("rivlink-calls.txt": "InitDriver <LoadingDrivers at the call, or none>", "CleanupDriver").
//   ORBI_FAULT_INIT_FAILS=n     the first n InitDriver calls fail without starting anything
//   ORBI_FAULT_HANDLER_TOKEN=1  the started block names a token that is no handler's
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "shared/kx_block.h"
#include "testing/build_paths.h"

namespace {

using orbi::kx::tagKXGlobal_Objs;

int g_initCalls = 0;
void* g_real = nullptr;

void* Real(const char* name)
{
    if (!g_real)
        g_real = dlopen(RIVLINK_REAL, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);  // as the server loads it
    return g_real ? dlsym(g_real, name) : nullptr;
}

void Record(const std::string& line)
{
    if (FILE* f = std::fopen(orbi::PathJoin(orbi::HomeDirectory(), "rivlink-calls.txt").c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

int EnvNumber(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) tagKXGlobal_Objs* InitDriver()
{
    const DWORD loading = orbi::reg::ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings",
                                               "LoadingDrivers", 0xFFFFFFFF);
    Record("InitDriver " + (loading == 0xFFFFFFFF ? std::string("none") : std::to_string(loading)));
    if (++g_initCalls <= EnvNumber("ORBI_FAULT_INIT_FAILS"))
        return nullptr;
    auto init = reinterpret_cast<tagKXGlobal_Objs* (*)()>(Real("InitDriver"));
    tagKXGlobal_Objs* block = init ? init() : nullptr;
    if (block && EnvNumber("ORBI_FAULT_HANDLER_TOKEN") != 0)
        block->mailbox.handlerToken = block->linkModuleToken;  // a live token of another kind
    return block;
}

extern "C" __attribute__((visibility("default"))) int CleanupDriver()
{
    Record("CleanupDriver");
    auto cleanup = reinterpret_cast<int (*)()>(Real("CleanupDriver"));
    return cleanup ? cleanup() : 1;
}
