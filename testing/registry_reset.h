// Empties both registry roots and makes the machine root writable again: a test whose
// checks read the registry as nobody wrote it calls this in its fixture's SetUp, since the
// cases of one test process share one registry.
#pragma once

#include "platform/registry/registry.h"

namespace orbi::testing {

inline void EmptyRegistry()
{
    orbi::reg::SetMachineRootWritable(true);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        char name[1024];
        for (;;) {
            DWORD size = sizeof name;
            if (RegEnumKeyEx(root, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
                RegDeleteTree(root, name) != ERROR_SUCCESS)
                break;
        }
        for (;;) {
            DWORD size = sizeof name;
            if (RegEnumValue(root, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
                RegDeleteValue(root, name) != ERROR_SUCCESS)
                break;
        }
    }
}

}  // namespace orbi::testing
