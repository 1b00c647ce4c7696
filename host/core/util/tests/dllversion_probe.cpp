// A module answering "DllGetVersion" with version 5.80, build 2600, for records of 20 bytes.
#include "host/core/util/utilities.h"

extern "C" __attribute__((visibility("default"))) LONG DllGetVersion(DLLVERSIONINFO* info)
{
    if (!info || info->cbSize != sizeof(DLLVERSIONINFO))
        return static_cast<LONG>(0x80070057);  // invalid argument
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 80;
    info->dwBuildNumber = 2600;
    info->dwPlatformID = 2;
    return 0;
}
