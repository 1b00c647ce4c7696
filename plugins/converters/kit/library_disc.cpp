/*
 * Tells a library's disc by the files found in its folder.
 */
#include "plugins/converters/kit/library_disc.h"

#include "platform/drives/drives.h"

namespace orbi::conv {

bool IsLibraryDisc(const std::string& folder)
{
    // Discs after the first lack the descriptor, so the part suffix decides for them.
    return !folder.empty() && (!orbi::drives::FindOnMedium(folder, kLibraryDescriptorName).empty() ||
                               orbi::drives::HasFileEndingIn(folder, kLibraryPartSuffix));
}

}  // namespace orbi::conv
