// Answers of the library's later parts until they land (rl_seams.h). Each definition goes
// when its part brings its own. Every answer is what that part gives when it has nothing
// to work on, never a pretended success:
//   - the download: 0x107, not available; the loading requirements too;
//   - stream buffers: none exist until an instrument is loaded;
//   - the instrument list: nothing can be loaded yet, so no handle is on it (0x15) and
//     freeing all of an empty list answers 0;
#include "enginelink/rl_seams.h"

#include <cstring>

#include "enginelink/rl_midi.h"
#include "enginelink/rl_state.h"
#include "shared/kx_block.h"

namespace {
constexpr WORD kNotAvailable = 0x107;
}

// Instrument download.
extern "C" DWORD kxDownLoadInstrument() { return kNotAvailable; }

namespace orbi::rl {

// Wave memory manager: only the tables the start must not find stale.
void RlResetWaveManager(std::uint32_t mode)
{
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block)
        return;
    kx::tagKXWaveManager& wm = block->waveManager;
    wm.loadedInstruments = 0;
    wm.lpRootKX_u = ServerAddr();
    wm.lpRootKX_k = KernelAddr();
    wm.wavePoolList = ServerAddr();
    if (mode == 0)
        std::memset(wm.notifyWindows, 0, sizeof wm.notifyWindows);
    wm.sampleInUse = 0;
    wm.percentFree = 100;
}

// Loaded-instrument list.
WORD RlFreeInstrument(DWORD) { return 0x15; }
WORD RlFreeAllInstruments() { return 0; }
WORD RlPreloadInstruments(DWORD) { return 0x12; }

// Stream buffers and loading requirements (wave memory manager, download).
bool RlSetStreamVoices(WORD, WORD*) { return false; }
WORD RlLoadingRequirements(const char*, kx::tagFileInfo*, DWORD) { return kNotAvailable; }

}  // namespace orbi::rl
