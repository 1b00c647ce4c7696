// A stand-in for rivlink32.so (built as rivlink32.so in a test folder of its own, beside a
// copy of orbimidi.so) for the faults the engine cannot be made to show on demand: an engine
// that refuses a port, and one that is not there (IsSynthesizerLoaded answers 0 while the
// environment holds kFakeLinkAbsent). It records what the driver calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace orbi::midiout::testing {

struct FakeLink {
    std::mutex lock;
    std::uint16_t openAnswer = 0;  // what OpenRiverlinkMidiEx answers
    unsigned loadedCalls = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> opens;  // (port and cap, flags)
    std::vector<std::uint32_t> closes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sends;  // (port, message)
};

using FakeLinkFn = FakeLink* (*)();
inline constexpr const char* kFakeLinkAbsent = "ORBI_FAKE_LINK_ABSENT";

}  // namespace orbi::midiout::testing
