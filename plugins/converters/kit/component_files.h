// What every converter library does with its own file: its path (for the registration), the
// help file beside it, and DllRegisterComponent through the component registry functions.
// The code runs inside the library it is linked into.
#pragma once

#include <string>

namespace orbi::conv {

// The canonical path of the library this code is linked into; empty when it cannot be had.
std::string OwnLibraryPath();
// The help file beside the library (its extension swapped for ".html") into `buffer` of 260
// bytes; the buffer, or null when the path cannot be had or does not fit.
char* HelpFileBeside(char* buffer);
// Registers the library as a sample converter named `displayName`; 1. Without its own path:
// "Problem registering component" (with the caption) and 0.
int RegisterConverterLibrary(const char* displayName, const char* caption);

}  // namespace orbi::conv
