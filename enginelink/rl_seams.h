// What the frame of the link library calls in its other parts: the wave memory manager, the
// MIDI entry points and the loopback, the download and the instrument list, the streaming,
// capture and General MIDI services, the mixer state file. Each is declared under the name
// its part gives it and defined in that part's source.
#pragma once

#include <cstdint>

#include "platform/base/base.h"
#include "shared/kx_instrument.h"

namespace orbi::rl {

// Wave memory manager. mode 0: every value to its start value; 1: only drop notification
// windows that no longer exist. Both empty the instrument and pool-table lists.
void RlResetWaveManager(std::uint32_t mode);

// Loaded-instrument list.
WORD RlFreeInstrument(DWORD handle);     // 0, or 0x15 when no record has this handle
WORD RlFreeAllInstruments();             // 0
WORD RlPreloadInstruments(DWORD payload);

// Capture writer.
// 0 when the capture started (or waits for MIDI), else why not (a system error code).
WORD RlCaptureStart();
void RlCaptureStop();
void RlCaptureReset();

// Disk streaming service: one pass.
void RlServiceStreams();

// Stream buffers for `voices` voices (RLC_POLYPHONY): true with the number of voices that
// have them, false (words 49 and 53 left alone) while no stream buffers exist.
bool RlSetStreamVoices(WORD voices, WORD* withBuffers);
// The loading requirements of an Orb file or one of its instruments (RLC_GET_LOADING_REQUIREMENTS),
// in any process with the block mapped: the file read by the caller, `info` filled (and the
// arena bitmap it refers to); 0, 0x107 without the block, or the computation's code.
WORD RlLoadingRequirements(const char* path, kx::tagFileInfo* info, DWORD scope);
// The same for another process (KXCMD_LOADING_REQUIREMENTS): the request and its bitmap in an
// arena payload (kx::KxLoadReqCommand at `payload`), answered in place; 0, 0x15 for a request
// that is not sound, or the computation's code.
WORD RlServeLoadingRequirements(DWORD payload);

// Streaming configuration, program-change service, legacy General MIDI player.
void RlReadStreamConfig();
WORD RlInitLegacySynth();  // 0, or 17 / 5 (the start then fails)
// Its last step lowers the channel's queued count with RlProgramChangesServiced (rl_midi.h).
void RlServiceProgramChange(DWORD channel, DWORD program, DWORD count);
void RlReleaseLegacyBuffers();

// Mixer state file kx.dat.
void RlLoadMixerState();
// 0 when the state was kept (or there is no block), else the errno of the failed write, which
// is logged; the old file stays as it was.
int RlSaveMixerState();

// MIDI loopback thread, between the two named events InitDriver creates.
enum class RlLoopbackStart { Started, Failed, NotBuilt };
RlLoopbackStart RlCreateLoopbackThread();
void RlEndLoopbackThread();  // sends the end command and waits until the thread has ended

}  // namespace orbi::rl
