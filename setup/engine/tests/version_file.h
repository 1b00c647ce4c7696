// A program file for the installer's tests: ELF bytes carrying this build's version block.
#pragma once

#include <cstring>
#include <string>

#include "platform/version/version.h"

namespace orbi::setup::testing {

// A program file carrying a version block with the FileVersion text given.
inline std::string ProgramWithVersion(const char* fileVersion) {
  OrbiVersionBlock block{};
  std::memcpy(block.tag, kVersionBlockTag, sizeof block.tag);
  block.blockSize = sizeof block;
  block.fixed.dwSignature = kFixedFileInfoSignature;
  const std::string strings = std::string("FileVersion") + '\0' + fileVersion + '\0';
  std::memcpy(block.strings, strings.data(), strings.size());
  return std::string("\x7f" "ELF", 4) + std::string(300, '\0') +
         std::string(reinterpret_cast<const char*>(&block), sizeof block);
}

}  // namespace orbi::setup::testing
