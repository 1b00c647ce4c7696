// This target's version block (see platform/version/version.h). ORBI_VERSION_MAJOR, _MINOR, _PATCH
// and ORBI_VERSION come from the build.
#include "platform/version/version.h"

// The casts come first so the shift works on an unsigned DWORD: 3 and 2 give 0x00030002. Each part
// has to fit in 16 bits.
#define ORBI_VERSION_DWORD(hi, lo) ((static_cast<DWORD>(hi) << 16) | static_cast<DWORD>(lo))

// Nothing here reads the constant, so gnu::used keeps the compiler from dropping it. The text is a
// run of null-ended name and value pairs.
[[gnu::used, gnu::section(".orbi_version")]] static const OrbiVersionBlock kVersionBlock = {
    "OrbiVersionInfo",
    sizeof(OrbiVersionBlock),
    {
        kFixedFileInfoSignature,
        0x00010000,
        ORBI_VERSION_DWORD(ORBI_VERSION_MAJOR, ORBI_VERSION_MINOR),
        ORBI_VERSION_DWORD(ORBI_VERSION_PATCH, 0),
        ORBI_VERSION_DWORD(ORBI_VERSION_MAJOR, ORBI_VERSION_MINOR),
        ORBI_VERSION_DWORD(ORBI_VERSION_PATCH, 0),
        0x3F, 0, 0, 0, 0, 0, 0,
    },
    0x0409,
    65001,
    "ProductName\0OrbiStudio\0"
    "ProductVersion\0" ORBI_VERSION "\0"
    "FileVersion\0" ORBI_VERSION "\0"
    "InternalVersion\0" ORBI_VERSION "\0",
};
