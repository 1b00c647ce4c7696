// Answers of the library's later parts until they land (rl_seams.h). Each definition goes
// when its part brings its own. Every answer is what that part gives when it has nothing
// to work on, never a pretended success:
//   - the MIDI entry points and SetRiverlinkControl: 0x107, not available;
//   - the General MIDI map: there is none;
//   - streaming, capture, the program-change service, the mixer state file: nothing to do;
//   - the legacy General MIDI set-up: with legacy mode off only byte 47919 is set; with it
//     on, the files it needs are missing (17), so the start fails as it would without them;
//   - the loopback thread: not built, so InitDriver logs nothing about it.
#include "enginelink/rl_seams.h"

#include <cstring>

#include "enginelink/rl_state.h"
#include "shared/kx_block.h"

namespace {
constexpr WORD kNotAvailable = 0x107;
}

// MIDI entry points and controls.
extern "C" WORD OpenRiverlinkMidiEx(DWORD, DWORD) { return kNotAvailable; }
extern "C" WORD CloseRiverlinkMidi(DWORD) { return kNotAvailable; }
extern "C" WORD SetRiverlinkControl(WORD, WORD, DWORD) { return kNotAvailable; }

namespace orbi::rl {

// The General MIDI map: none until the MIDI entry points load one.
bool RlGmMapLoaded() { return false; }
bool RlGmMapEntry(std::uint32_t, std::string&, kx::tagFileInfo&) { return false; }

// Capture writer.
void RlCaptureStart() {}
void RlCaptureStop() {}
void RlCaptureReset() {}

// Disk streaming.
void RlServiceStreams() {}

// Streaming configuration, program changes, legacy player.
void RlReadStreamConfig() {}
WORD RlInitLegacySynth()
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block)
        return 17;
    if (block->engineFlags & kx::kEngineGmSynth)
        return 17;
    block->gmState2[2] = 1;  // byte 47919
    return 0;
}
void RlServiceProgramChange(DWORD, DWORD, DWORD) {}
void RlReleaseLegacyBuffers() {}

// Mixer state file.
void RlLoadMixerState() {}
void RlSaveMixerState() {}

// MIDI loopback.
RlLoopbackStart RlCreateLoopbackThread() { return RlLoopbackStart::NotBuilt; }
void RlEndLoopbackThread() {}

}  // namespace orbi::rl
