// Writes a whole file through a new file beside it renamed over the old one: the old file
// stays whole until the new one is complete.
#pragma once

#include <cstddef>
#include <string>

namespace orbi::host::pages {

bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size);

}  // namespace orbi::host::pages
