// A library whose registration entries both answer 0, and which says on standard error when
// it is unloaded (so a test sees what a registration tool printed before and after).
#include <cstdio>

extern "C" int DllRegisterComponent() { return 0; }
extern "C" int DllUnregisterComponent() { return 0; }

__attribute__((destructor)) static void Unloaded()
{
    std::fputs("TestRegisterFails unloaded\n", stderr);
    std::fflush(stderr);
}
