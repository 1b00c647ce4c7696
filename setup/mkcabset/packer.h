// Packing files into a set of MS-CAB cabinets, BASE1.Cab, BASE2.Cab, ...: one folder for
// the whole set, stored or MSZIP blocks of up to 32 KiB, the folder continued from
// cabinet to cabinet with a block split at each cut, previous and next cabinet names,
// the set identifier of the base name, and the executable attribute on files with an
// execute bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orbi::setup {

struct PackOptions {
  std::string base;               // folder and base name: "out/Setup" gives out/Setup1.Cab...
  std::vector<std::string> files; // stored under their last path component
  bool mszip = false;
  std::uint64_t maxBytes = 0;     // largest cabinet file; 0 for no limit
};

// Writes the set. False, with `error` set, when a file cannot be read, two names are equal
// but for case, a limit is too small to hold a cabinet's headers and some data, or a
// cabinet cannot be written. `written` gets the cabinet paths.
bool PackCabinetSet(const PackOptions& options, std::vector<std::string>& written, std::string& error);

}  // namespace orbi::setup
