// A component library whose registration entries answer zero (it refuses to be registered)
// and count their calls, for the installer's tests.
#include <atomic>

namespace {
std::atomic<int> g_calls{0};
}

extern "C" __attribute__((visibility("default"))) int DllRegisterComponent()
{
    ++g_calls;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int DllUnregisterComponent()
{
    ++g_calls;
    return 0;
}
