// Answers of the library's later parts until they land (rl_seams.h). Each definition goes
// when its part brings its own. Every answer is what that part gives when it has nothing
// to work on, never a pretended success:
//   - streaming, capture, the mixer state file: nothing to do;
//   - the program-change service: the change is only counted serviced;
//   - the legacy General MIDI set-up: with legacy mode off only byte 47919 is set; with it
//     on, the files it needs are missing (17), so the start fails as it would without them;
#include "enginelink/rl_seams.h"

#include <cstring>

#include "enginelink/rl_midi.h"
#include "enginelink/rl_state.h"
#include "shared/kx_block.h"

namespace orbi::rl {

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
// Without the legacy player the service only marks the change serviced.
void RlServiceProgramChange(DWORD channel, DWORD, DWORD count)
{
    if (tagKXGlobal_Objs* block = RlMappedBlock())
        RlProgramChangesServiced(*block, channel, count);
}
void RlReleaseLegacyBuffers() {}

// Mixer state file.
void RlLoadMixerState() {}
void RlSaveMixerState() {}

}  // namespace orbi::rl
