// The engine driver module kx.so ("...\drivers\kx.sys").
#include "engine/driver/kx_driver.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    return orbi::kx::KxDriverEntry(driver, registryPath);
}

// The outside kernel client's entry: answers KxDMusCallback.
extern "C" orbi::kx::KxDMusCallbackFn KxDMusGetCallback()
{
    return orbi::kx::KxDMusGetCallbackEntry();
}
