// Install scripts and logs as the reader meets them: whatever the bytes, the parse ends,
// and a script that parses writes a log that reads back with the same records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "setup/script/installscript.h"
#include "setup/script/tests/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orbi::setup::CInstallScript script;
  if (!script.ParseText(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  const std::string fault = orbi::setup::testing::LogRoundTripFault(script, false);
  if (!fault.empty()) {
    std::fprintf(stderr, "log round trip: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
