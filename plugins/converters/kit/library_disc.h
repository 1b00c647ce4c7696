// The discs of a library shipped on several CD-ROMs: disc 1 carries the library's descriptor
// at its root, every disc a part file ("*.or!") there. The multi-disc converter, which joins
// the parts, serves them; no other converter claims one, whatever order the converters were
// registered in (the host gives a drive to the first converter that accepts it).
#pragma once

#include <string>

namespace orbi::conv {

inline constexpr const char* kLibraryDescriptorName = "ZRImport.INI";
inline constexpr const char* kLibraryPartSuffix = ".or!";

// Whether the disc mounted at `folder` is one of a library's discs.
bool IsLibraryDisc(const std::string& folder);

}  // namespace orbi::conv
