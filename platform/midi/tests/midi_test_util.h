// Small helpers of the MIDI device tests.
#pragma once

#include <string>

#include "platform/midi/midi.h"

namespace orbi::midi::testing {

// The output device of that name, or 0xFFFF.
inline UINT OutputId(const std::string& name)
{
    const UINT n = midiOutGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        MIDIOUTCAPS caps{};
        if (midiOutGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
            return i;
    }
    return 0xFFFF;
}

}  // namespace orbi::midi::testing
