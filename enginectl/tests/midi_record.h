// MIDI recorded where it enters the engine link library: a test binary that links this
// defines SendRiverlinkMidi itself, notes every call of this process and passes it on to the
// link library's own entry point, so the events still reach the engine.
#pragma once

#include <cstdint>
#include <vector>

namespace orbi::testing::kxctl {

struct MidiCall {
    std::uint32_t port, status, data1, data2;
    bool operator==(const MidiCall&) const = default;
};

// The calls since the last TakeMidiCalls (and forgets them).
std::vector<MidiCall> TakeMidiCalls();

}  // namespace orbi::testing::kxctl
