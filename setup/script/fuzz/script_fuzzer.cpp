// Install scripts and logs as the reader meets them: whatever the bytes, the parse ends,
// and a script that parses writes a log that reads back with the same records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "setup/script/installscript.h"
#include "setup/script/tests/round_trip.h"

// No input keeps memory (what is live stays at the same figure however many inputs run),
// but each one frees some 18 KB of token expansions and log text. The address sanitizer
// keeps freed memory back in its quarantine, 256 MB by default, and its allocator keeps
// the pages of every size class that quarantine ever filled: a long run grew past 800 MB.
// 4 MB still holds the frees of some two hundred inputs, far more than a use after free
// within one input needs. Past the quarantine, the allocator kept the pages of what it
// freed and climbed again once the inputs grew longer (from 71 MB to 140 MB within 560,000
// runs): its free pages now go back to the system twice a second. Allocation stacks are
// kept 8 frames deep, which names the parser's call well enough.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=4:allocator_release_to_os_interval_ms=500:malloc_context_size=8";
}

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
