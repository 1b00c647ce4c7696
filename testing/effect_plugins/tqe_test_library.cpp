// An effect plug-in library for tests: the three exports of an outside effect plug-in;
// DllQueryComponent names the kernel driver TQE_TEST_DRIVER.
#include <cstring>

#include "enginectl/tqe_installer.h"

namespace {
void Put(char (&field)[260], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, strnlen(text, sizeof field - 1));
}
}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllQueryComponent(tagTQEPluginRecord* record)
{
    Put(record->name, TQE_TEST_NAME);
    Put(record->path, "");
    Put(record->driver, TQE_TEST_DRIVER);
    record->flags = 0;
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) BOOL DllRegisterComponent(DWORD) { return TRUE; }
extern "C" __attribute__((visibility("default"))) BOOL DllUnregisterComponent(DWORD) { return TRUE; }
