// The scripted MIDI output driver module of the tests (mididrv_script.so): two devices, one
// named with characters beyond ASCII; what the layer asks of it is logged, and a test sets
// how it answers. The test reaches both through ScriptDriverState().
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/midi.h"

namespace orbi::midi::testing {

struct ScriptCall {
    UINT device;
    UINT message;
    DWORD_PTR instance;
    DWORD_PTR p1;
    DWORD_PTR p2;
};

struct ScriptOpen {
    HMIDIOUT handle;
    DWORD_PTR callback;
    DWORD_PTR instance;
    DWORD flags;
    DWORD_PTR stored;  // the value the driver stored in the layer's instance slot
};

struct ScriptDriver {
    std::mutex lock;
    std::vector<UINT> driverMessages;     // DriverProc messages in order
    std::vector<ScriptCall> calls;        // modMessage calls but device listing
    std::vector<ScriptOpen> opens;
    MMRESULT openAnswer = MMSYSERR_NOERROR;  // device 1 answers this to opens
    MMRESULT closeAnswer = MMSYSERR_NOERROR;
    // Short messages per instance value, in the order they came.
    std::vector<std::pair<DWORD_PTR, DWORD>> data;
};

inline constexpr const char* kScriptDriverName = "mididrv_script";
// Device 0 and 1 names (the second with a character beyond the basic plane).
inline constexpr const char* kScriptName0 = "Script Out A";
inline constexpr const char* kScriptName1 = "Scr\xC3\xAEpt \xF0\x9D\x84\x9E B";

using ScriptStateFn = ScriptDriver* (*)();

}  // namespace orbi::midi::testing
