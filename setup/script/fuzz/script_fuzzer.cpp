// Install scripts and logs as the reader meets them: whatever the bytes, the parse ends,
// and a script that parses writes a log that reads back with the same records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "setup/script/installscript.h"
#include "setup/script/tests/round_trip.h"

// No input keeps memory: what is live stays at some 25 MB (most of it libFuzzer's own
// tables) however many inputs run, and the first 100,000 inputs held 35 KB at most. What
// grew was the address sanitizer's allocator: every chunk freed waits in its quarantine,
// and each size class keeps the memory of the most chunks it ever held there. As the
// inputs change, the quarantine fills with one size and then another, and the allocator's
// heap climbed without end (with a 4 MB quarantine, 37 MB at 20,000 runs and 85 MB at
// 600,000, the live memory flat at 25 MB; without a quarantine, flat at 29-32 MB). A
// quarantine of 1 MB (256 KB of it per thread) still holds the frees of some thirty inputs,
// far more than a use after free within one input needs. Free pages go back to the system
// twice a second; allocation stacks are kept 8 frames deep, which names the parser's call
// well enough.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=1:thread_local_quarantine_size_kb=256:allocator_release_to_os_interval_ms=500:"
         "malloc_context_size=8";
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
